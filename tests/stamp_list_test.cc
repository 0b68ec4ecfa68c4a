// The stamps kept in a few bytes each: every stamp reads back as it was
// given, at any place in the list and whatever its values.
#include "platform/stamp_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace dirtally {
namespace {

// Stamps as a scan meets them (close together), the farthest apart values
// can be, and stamps not taken, mixed.
std::vector<std::optional<FileStamp>> someStamps(std::size_t count) {
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  const FileStamp extremes[] = {
      {{kLow, 999'999'999}, {kHigh, 0}, kTop, kTop},
      {{kHigh, 0}, {kLow, 999'999'999}, 0, 0},
      {{-1, 1}, {-1, 1}, kTop - 1, 1},
      {{0, 0}, {0, 0}, 0, 0},
  };
  std::vector<std::optional<FileStamp>> stamps;
  FileStamp near{{1'700'000'000, 500}, {1'700'000'000, 500}, 1000, 10};
  for (std::size_t k = 0; k < count; ++k) {
    if (k % 7 == 3) {
      stamps.push_back(std::nullopt);
    } else if (k % 3 == 1) {
      stamps.push_back(extremes[(k / 3) % 4]);
    } else {
      near.modified.nanoseconds = static_cast<std::uint32_t>((near.modified.nanoseconds + 15'013) % 1'000'000'000);
      near.changed = k % 3 == 0 ? near.modified : FileTime{near.modified.seconds + 2, 7};
      near.fileId += 1 + k % 4;
      near.size = k * 37 % 101;
      stamps.push_back(near);
    }
  }
  return stamps;
}

TEST(StampList, EveryStampReadsBackAsGiven) {
  // Enough stamps for many groups and several blocks.
  const std::vector<std::optional<FileStamp>> stamps = someStamps(80'000);
  StampList list;
  for (const auto& stamp : stamps) list.push_back(stamp);
  ASSERT_EQ(list.size(), stamps.size());
  ASSERT_GT(list.bytes(), 3u << 18);  // more than three blocks
  StampList::Cursor cursor(list);
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    ASSERT_EQ(list[k], stamps[k]) << k;
    ASSERT_EQ(cursor.next(), stamps[k]) << k;
  }
  // A place of one's own reads on from the stamp it was left at, and finds
  // any other from its group: in order, by jumps, across groups and blocks.
  StampList::Place place;
  for (std::size_t k = 0; k < stamps.size(); ++k) ASSERT_EQ(list.read(k, &place), stamps[k]) << k;
  for (std::size_t k : {std::size_t{5}, std::size_t{6}, std::size_t{3}, std::size_t{16},
                        std::size_t{47}, std::size_t{48}, std::size_t{79'999}}) {
    ASSERT_EQ(list.read(k, &place), stamps[k]) << k;
  }
  EXPECT_EQ(list.read(stamps.size(), &place), std::nullopt);
  // A cursor from any place reads on from there.
  for (std::size_t from : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                           std::size_t{79'999}}) {
    StampList::Cursor later(list, from);
    for (std::size_t k = from; k < std::min(stamps.size(), from + 40); ++k) {
      ASSERT_EQ(later.next(), stamps[k]) << from << " " << k;
    }
  }
}

TEST(StampList, StampsOfAScanTakeAFewBytesEach) {
  // Not a tight bound: a list that kept every stamp whole (48 bytes and
  // more) is many times past it.
  StampList list;
  FileStamp stamp{{1'700'000'000, 0}, {1'700'000'000, 0}, 5000, 0};
  for (std::size_t k = 0; k < 100'000; ++k) {
    stamp.modified.nanoseconds = static_cast<std::uint32_t>(k * 20'000 % 1'000'000'000);
    stamp.changed = stamp.modified;
    ++stamp.fileId;
    stamp.size = k % 100;
    list.push_back(stamp);
  }
  EXPECT_LT(list.bytes(), 100'000u * 12);
}

TEST(StampList, ListsAreEqualWhereEveryStampIs) {
  StampList a{std::nullopt, FileStamp{{1, 2}, {3, 4}, 5, 6}};
  StampList b{std::nullopt, FileStamp{{1, 2}, {3, 4}, 5, 6}};
  StampList c{std::nullopt, FileStamp{{1, 2}, {3, 4}, 5, 7}};
  StampList d{std::nullopt};
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == d);
}

}  // namespace
}  // namespace dirtally
