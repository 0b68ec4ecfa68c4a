/*
 * Puts extension counts into a catalogue by hand and compares the printed block, byte for byte,
 * with literal text.
 */
#include "analysis/file_count.h"

#include <sstream>

#include <gtest/gtest.h>

namespace dirtally {
namespace {

TEST(FileCount, PrintsKeysInByteOrderWithTheBlankKeyAsEmptyText) {
  struct Case {
    std::vector<std::pair<std::string, std::int64_t>> counts;
    std::string out;
  };
  // The key " " prints nothing before its colon, while "." prints as itself. The byte E9 sorts
  // after the ASCII letters, as an unsigned byte does.
  const Case cases[] = {
      {{}, "  File count:\n\n"},
      {{{".txt", 1}, {".jpg", 2}, {".", 1}, {" ", 1}},
       "  File count:\n    : 1\n    .: 1\n    .jpg: 2\n    .txt: 1\n\n"},
      {{{".avi", 3}, {".7z", 1}, {".tar2", 1}, {".tar", 12345678901}, {".\xE9t\xE9", 1}},
       "  File count:\n    .7z: 1\n    .avi: 3\n    .tar: 12345678901\n    .tar2: 1\n    "
       ".\xE9t\xE9: 1\n\n"},
  };
  for (const Case& c : cases) {
    Catalogue catalogue;
    for (const auto& [key, count] : c.counts) catalogue.csvExtension[key] = count;
    std::ostringstream out;
    reportFileCount(catalogue, out);
    EXPECT_EQ(out.str(), c.out);
  }
}

}  // namespace
}  // namespace dirtally
