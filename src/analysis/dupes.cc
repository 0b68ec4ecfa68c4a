#include "analysis/dupes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/alert_block.h"
#include "catalog/name_text.h"

namespace dirtally {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// The groups are found by a stable radix sort of (checksum, position) pairs:
// four passes over the records, each sequential, so the cost grows linearly
// and stays in step with memory bandwidth rather than with cache misses.
// Every checksum value, FFFFFFFF included, groups like any other.
void groupByChecksum(const std::vector<std::uint32_t>& crcs, std::vector<std::uint32_t>* next,
                     std::vector<bool>* first) {
  const std::size_t n = crcs.size();
  next->assign(n, kNone);
  first->assign(n, false);
  std::vector<std::uint64_t> keys(n);
  for (std::size_t k = 0; k < n; ++k) keys[k] = (std::uint64_t{crcs[k]} << 32) | k;
  std::vector<std::uint64_t> scratch(n);
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<std::size_t, 257> start{};
    for (std::uint64_t key : keys) ++start[((key >> shift) & 0xFF) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (std::uint64_t key : keys) scratch[start[(key >> shift) & 0xFF]++] = key;
    keys.swap(scratch);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto position = static_cast<std::uint32_t>(keys[k]);
    if (k == 0 || (keys[k - 1] >> 32) != (keys[k] >> 32)) {
      (*first)[position] = true;
    } else {
      (*next)[static_cast<std::uint32_t>(keys[k - 1])] = position;
    }
  }
}

// How many times a line with these marks goes into bad\: once for an
// unwanted name, once for a checksum of 0 (recognised in the text of the line).
int badFolders(std::uint8_t marks, const Options& options) {
  return int{!options.commonsOk && (marks & kUnwantedNameMark) != 0} +
         int{!options.zeroOk && (marks & kZeroChecksumMark) != 0};
}

constexpr std::string_view kBad = "bad\\";
constexpr std::string_view kDupes = "dupes\\";

}  // namespace

DupePass::DupePass(Catalogue& catalogue, const Options& options, bool dupesStay)
    : catalogue_(catalogue), options_(options), dupesStay_(dupesStay) {
  groupByChecksum(catalogue.csvCrcs, &next_, &first_);
  auto& lines = catalogue.csvLines;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A later member of a group has dupes\ before its bad\ folders:
    // \sub\dupes\bad\.
    if (!first_[k] && !dupesStay) insertVirtualFolder(lines[k], kDupes);
    for (int n = badFolders(catalogue.csvMarks[k], options); n > 0; --n) {
      insertVirtualFolder(lines[k], kBad);
    }
  }
}

std::size_t DupePass::foldersAdded(std::size_t k) const {
  const std::size_t dupes = first_[k] || dupesStay_ ? 0 : kDupes.size();
  return dupes + kBad.size() * badFolders(catalogue_.csvMarks[k], options_);
}

void DupePass::report(std::ostream& out) const {
  const auto& lines = catalogue_.csvLines;
  std::string shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!first_[i] || next_[i] == kNone) continue;
    // The first member is printed after its bad\ edits, as its line stands;
    // later members before any edit of theirs, so without the folders that
    // went in just before the line's last two characters.
    writeAlertOpening(out, "DUPE ALERT", i + 1, lines[i]);
    for (std::uint32_t j = next_[i]; j != kNone; j = next_[j]) {
      const std::string_view line = lines[j];
      shown.assign(line.substr(0, line.size() - 2 - foldersAdded(j)));
      shown.append(line.substr(line.size() - 2));
      writeAlertMember(out, j + 1, shown);
    }
    endAlertBlock(out);
  }
}

void relocateAndReportDupes(Catalogue& catalogue, const Options& options, bool dupesStay,
                            std::ostream& out) {
  DupePass(catalogue, options, dupesStay).report(out);
}

}  // namespace dirtally
