#include "analysis/dupes.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalog/alert_block.h"
#include "catalog/name_text.h"

namespace dirtally {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// For every record the position of the next record with the same checksum,
// and whether it is the first of its checksum in list order. Found by a
// stable radix sort of (checksum, position) pairs: four passes over the
// records, each sequential, so the cost grows linearly and stays in step with
// memory bandwidth rather than with cache misses. Every checksum value,
// FFFFFFFF included, groups like any other.
struct Groups {
  std::vector<std::uint32_t> next;
  std::vector<bool> first;
};

Groups groupByChecksum(const std::vector<std::uint32_t>& crcs) {
  const std::size_t n = crcs.size();
  Groups groups{std::vector<std::uint32_t>(n, kNone), std::vector<bool>(n, false)};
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
      groups.first[position] = true;
    } else {
      groups.next[static_cast<std::uint32_t>(keys[k - 1])] = position;
    }
  }
  return groups;
}

}  // namespace

void relocateAndReportDupes(Catalogue& catalogue, const Options& options, bool dupesStay,
                            std::ostream& out) {
  auto& lines = catalogue.csvLines;
  const Groups groups = groupByChecksum(catalogue.csvCrcs);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    // Lines put in without their marks are looked at here.
    const std::uint8_t marks =
        i < catalogue.csvMarks.size() ? catalogue.csvMarks[i] : recordMarks(line);
    if (!options.commonsOk && (marks & kUnwantedNameMark) != 0) insertVirtualFolder(line, "bad\\");
    // A checksum of 0 (empty or unreadable) is recognised in the text of the line.
    if (!options.zeroOk && (marks & kZeroChecksumMark) != 0) insertVirtualFolder(line, "bad\\");
    if (!groups.first[i] || groups.next[i] == kNone) continue;
    // Later members are printed before their own dupes\ and bad\ edits; the
    // first one after its bad\ edits, as its line stands now.
    writeAlertOpening(out, "DUPE ALERT", i + 1, line);
    for (std::uint32_t j = groups.next[i]; j != kNone; j = groups.next[j]) {
      writeAlertMember(out, j + 1, lines[j]);
      if (!dupesStay) insertVirtualFolder(lines[j], "dupes\\");
    }
    endAlertBlock(out);
  }
}

}  // namespace dirtally
