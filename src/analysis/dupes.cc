#include "analysis/dupes.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/ascii.h"
#include "scan/record_line.h"

namespace dirtally {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

constexpr std::array<std::string_view, 3> kUnwantedNames = {"descr.wd3", "thumbs.db",
                                                            "descript.ion"};

// For every record the position of the next record with the same checksum,
// and whether it is the first of its checksum in list order. Built with an
// open-addressing table from checksum to the last position seen, so every
// checksum value, FFFFFFFF included, groups like any other.
struct Groups {
  std::vector<std::uint32_t> next;
  std::vector<bool> first;
};

Groups groupByChecksum(const std::vector<std::uint32_t>& crcs) {
  const std::size_t n = crcs.size();
  Groups groups{std::vector<std::uint32_t>(n, kNone), std::vector<bool>(n, false)};
  // Each slot holds its checksum beside the last position, so a probe touches
  // one cache line and never the checksum array at a random place.
  struct Slot {
    std::uint32_t crc = 0;
    std::uint32_t last = kNone;
  };
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, n * 2));
  const int shift = 64 - std::countr_zero(slots);
  std::vector<Slot> table(slots);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t crc = crcs[k];
    std::size_t i = static_cast<std::size_t>((crc * 0x9E3779B97F4A7C15ull) >> shift);
    while (table[i].last != kNone && table[i].crc != crc) i = (i + 1) & (slots - 1);
    Slot& slot = table[i];
    if (slot.last == kNone) {
      groups.first[k] = true;
      slot.crc = crc;
    } else {
      groups.next[slot.last] = static_cast<std::uint32_t>(k);
    }
    slot.last = static_cast<std::uint32_t>(k);
  }
  return groups;
}

// True when the line's name field, the text before its first comma, is one of
// the unwanted names in any ASCII case.
bool hasUnwantedName(std::string_view line, std::string_view unwanted) {
  const std::string_view name = line.substr(0, line.find(','));
  return asciiEqualsIgnoreCase(name, unwanted);
}

}  // namespace

void relocateAndReportDupes(RunState& state, bool dupesStay, std::ostream& out) {
  std::vector<std::string>& lines = state.csvLines;
  const Groups groups = groupByChecksum(state.csvCrcs);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (!state.commonsOk) {
      for (std::string_view unwanted : kUnwantedNames) {
        if (hasUnwantedName(line, unwanted)) insertVirtualFolder(line, "bad\\");
      }
    }
    // A checksum of 0 (empty or unreadable) is recognised in the text of the line.
    if (!state.zeroOk && line.find(",00000000,") != std::string::npos) {
      insertVirtualFolder(line, "bad\\");
    }
    if (!groups.first[i] || groups.next[i] == kNone) continue;
    // Later members are printed before their own dupes\ and bad\ edits; the
    // first one after its bad\ edits, as its line stands now.
    out << "\n  DUPE ALERT:\n    " << i + 1 << ": " << line;
    for (std::uint32_t j = groups.next[i]; j != kNone; j = groups.next[j]) {
      out << "    " << j + 1 << ": " << lines[j];
      if (!dupesStay) insertVirtualFolder(lines[j], "dupes\\");
    }
    out << '\n' << std::flush;
  }
}

}  // namespace dirtally
