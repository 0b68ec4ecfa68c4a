/*
 * Checks the name order of a listing in two layers. Fixed pairs and a short sorted list pin down
 * what listsBefore answers; random listings then check that sortListing agrees with a standard
 * sort driven by listsBefore. The random test takes its expected order from listsBefore itself, so
 * only the fixed cases would notice a change in the order as such.
 */
#include "platform/listing_order.h"

#include <algorithm>
#include <random>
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
  // Folding to upper case is what puts '_' (0x5F) after "Z" (0x5A) and after "a", which counts as
  // 0x41. The "\xC4" rows need bytes compared as unsigned, or they would sort before the letters.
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
  for (const std::string& a : names) {
    EXPECT_FALSE(listsBefore(a, a)) << a;
    for (const std::string& b : names) {
      if (a != b) {
        // Of two different names exactly one comes first, even when they differ only in case.
        EXPECT_NE(listsBefore(a, b), listsBefore(b, a)) << a << " / " << b;
      }
    }
  }
}

// A listing is sorted into the order listsBefore gives, also where names
// share their first eight bytes or more, differ only in case, or start one
// another.
TEST(ListingOrder, AListingIsSortedAsTheOrderSays) {
  // The fixed seed gives the same names on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  const std::string letters = "aAbB_.0~\xC4\xE4";
  for (int round = 0; round < 50; ++round) {
    Listing listing;
    std::vector<std::string> names;
    const int count = 1 + static_cast<int>(random() % 300);
    for (int k = 0; k < count; ++k) {
      // A shared stem of 0 to 12 bytes, then 0 to 3 bytes of its own.
      std::string name = std::string("fileName0123").substr(0, random() % 13);
      for (unsigned i = random() % 4; i > 0; --i) name += letters[random() % letters.size()];
      if (name.empty()) name = "x";
      if (random() % 2 == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      names.push_back(name);
      DirEntry& entry = listing.entries.emplace_back();
      entry.name = name;
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return listsBefore(a, b); });
    sortListing(&listing);
    // Stops here on a mismatch, since the loop below indexes entries by the size of names.
    ASSERT_EQ(listing.entries.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(listing.entries[k].name, names[k]) << "round " << round << ", entry " << k;
    }
  }
}

}  // namespace
}  // namespace dirtally
