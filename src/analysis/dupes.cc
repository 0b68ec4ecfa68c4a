#include "analysis/dupes.h"

#include <algorithm>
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

// Two files are duplicates when they have the same checksum and the same
// size. The checksum 0 of every empty and every unreadable file makes one
// group whatever the sizes, as the bad\ folder gathers them anyway.
bool sameSizeNeeded(std::uint32_t crc) { return crc != 0; }

// The groups are found by a stable radix sort of (checksum, position) pairs:
// four passes over the records, each sequential, so the cost grows linearly
// and stays in step with memory bandwidth rather than with cache misses. A run
// of one checksum whose files differ in size (a chance agreement of CRC-32) is
// then split by size, each part keeping list order. Every checksum value,
// FFFFFFFF included, groups like any other.
void groupFiles(const RecordLines& lines, std::vector<std::uint32_t>* next,
                std::vector<bool>* first) {
  const std::size_t n = lines.size();
  next->assign(n, kNone);
  first->assign(n, false);
  const auto sizes = [&](std::uint32_t k) { return lines.fileSize(k); };
  std::vector<std::uint64_t> keys(n);
  for (std::size_t k = 0; k < n; ++k) keys[k] = (std::uint64_t{lines.crc(k)} << 32) | k;
  std::vector<std::uint64_t> scratch(n);
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<std::size_t, 257> start{};
    for (std::uint64_t key : keys) ++start[((key >> shift) & 0xFF) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (std::uint64_t key : keys) scratch[start[(key >> shift) & 0xFF]++] = key;
    keys.swap(scratch);
  }
  std::vector<std::uint32_t> run;  // the positions of one checksum, split by size
  for (std::size_t begin = 0; begin < n;) {
    const auto crc = static_cast<std::uint32_t>(keys[begin] >> 32);
    std::size_t end = begin + 1;
    bool sizesDiffer = false;
    for (; end < n && static_cast<std::uint32_t>(keys[end] >> 32) == crc; ++end) {
      sizesDiffer = sizesDiffer || sizes(static_cast<std::uint32_t>(keys[end])) !=
                                       sizes(static_cast<std::uint32_t>(keys[begin]));
    }
    if (!sizesDiffer || !sameSizeNeeded(crc)) {
      // The common case: one group (or a file alone), already in list order.
      (*first)[static_cast<std::uint32_t>(keys[begin])] = true;
      for (std::size_t k = begin + 1; k < end; ++k) {
        (*next)[static_cast<std::uint32_t>(keys[k - 1])] = static_cast<std::uint32_t>(keys[k]);
      }
    } else {
      run.clear();
      for (std::size_t k = begin; k < end; ++k) run.push_back(static_cast<std::uint32_t>(keys[k]));
      std::stable_sort(run.begin(), run.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return sizes(a) < sizes(b); });
      (*first)[run[0]] = true;
      for (std::size_t k = 1; k < run.size(); ++k) {
        if (sizes(run[k - 1]) != sizes(run[k])) {
          (*first)[run[k]] = true;
        } else {
          (*next)[run[k - 1]] = run[k];
        }
      }
    }
    begin = end;
  }
}

// How many times a line with these marks goes into bad\: once for an
// unwanted name, once for a checksum of 0 (recognised in the text of the line).
int badFolders(std::uint8_t marks, const Options& options) {
  return int{!options.commonsOk && (marks & kUnwantedNameMark) != 0} +
         int{!options.zeroOk && (marks & kZeroChecksumMark) != 0};
}

}  // namespace

DupePass::DupePass(Catalogue& catalogue, const Options& options, bool dupesStay)
    : catalogue_(catalogue), options_(options), dupesStay_(dupesStay) {
  RecordLines& lines = catalogue.csvLines;
  groupFiles(lines, &next_, &first_);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A later member of a group that moves gets dupes\ before its bad\ folders,
    // as in \sub\dupes\bad\.
    const bool moved = !first_[k] && !dupesStay_;
    lines.setFolders(
        k, static_cast<std::uint8_t>((moved ? 3 : 0) + badFolders(lines.marks(k), options_)));
  }
}

void DupePass::report(std::ostream& out) const {
  const auto& lines = catalogue_.csvLines;
  std::string shown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!first_[i] || next_[i] == kNone) continue;
    // The first member is printed after its bad\ edits, as its line stands;
    // later members before any edit of theirs, as the line was first built.
    shown.clear();
    lines.appendLine(i, true, &shown);
    writeAlertOpening(out, "DUPE ALERT", i + 1, shown);
    for (std::uint32_t j = next_[i]; j != kNone; j = next_[j]) {
      shown.clear();
      lines.appendLine(j, false, &shown);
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
