/*
 * Pins down where listsBefore places one name against another, pair by pair from a table and then
 * as the comparator of a std::sort.
 */
#include "platform/listing_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dirtally {
namespace {

TEST(ListingOrder, FoldsLettersToUpperCaseAndLetsRawBytesBreakTies) {
  struct Case {
    std::string a, b;
    bool before;  // a lists before b
  };
  // Folding up rather than down decides where '_' goes: 0x5F lies above 'Z' (0x5A) but below 'a'
  // (0x61). Raw bytes count only between names that fold alike, so "abc" precedes "ABD" although
  // 'a' is the greater byte.
  const Case cases[] = {
      {"a", "b", true},     {"B", "a", false},      {"a", "B", true},         {"A", "a", true},
      {"a", "A", false},    {"a", "a", false},      {"a", "a1", true},        {"a1", "B", true},
      {"Z", "_x", true},  // '_' after the letters
      {"_x", "\xC4", true}, {"\xC4", "\xE4", true}, {".", "..", true},        {"..", "A", true},
      {"", "a", true},      {"abc", "ABD", true},   {"x.TXT", "x.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listsBefore(c.a, c.b), c.before) << '"' << c.a << "\" before \"" << c.b << '"';
  }
}

TEST(ListingOrder, IsAStrictOrderThatSortsNamesAsAFolderShowsThem) {
  std::vector<std::string> names = {"b", "A", "a", "_x", "Z", "B", "\xC4", "a1", ".", ".."};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return listsBefore(a, b); });
  EXPECT_EQ(names,
            (std::vector<std::string>{".", "..", "A", "a", "a1", "B", "b", "Z", "_x", "\xC4"}));
  // std::sort is not stable, so distinct names must not tie: "A" and "a" fold alike, yet exactly
  // one comes first.
  for (const std::string& a : names) {
    EXPECT_FALSE(listsBefore(a, a)) << a;
    for (const std::string& b : names) {
      if (a != b) {
        EXPECT_NE(listsBefore(a, b), listsBefore(b, a)) << a << " / " << b;
      }
    }
  }
}

}  // namespace
}  // namespace dirtally
