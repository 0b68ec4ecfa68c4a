#include "scan/record_line.h"

#include "catalog/catalogue.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace dirtally {
namespace {

TEST(RecordLine, FormatsNameSizeChecksumAndPath) {
  struct Case {
    bool noLower;
    std::string name;
    std::uint64_t size;
    std::uint32_t crc;
    std::string relPath;
    std::string line;
  };
  const Case cases[] = {
      {false, "Readme.TXT", 5, 0x1A2B3C4D, "\\Docs\\", "Readme.TXT,5,1A2B3C4D,\\Docs\\,\n"},
      {true, "Readme.TXT", 5, 0x1A2B3C4D, "\\Docs\\", "readme.txt,5,1A2B3C4D,\\Docs\\,\n"},
      {false, "e.dat", 0, 0, "\\", "e.dat,0,00000000,\\,\n"},
      {false, "a,b.txt", 4294967295u, 0xABC, "\\A B\\", "a,b.txt,4294967295,00000ABC,\\A B\\,\n"},
      {true, "\xC4PFEL.JPG", 1, 0xFFFFFFFF, "\\Caps\\", "\xC4pfel.jpg,1,FFFFFFFF,\\Caps\\,\n"},
      // Whole sizes, 4 GiB and more included: nothing is cut to 32 bits.
      {false, "disk.img", 4294967296u, 0x1, "\\", "disk.img,4294967296,00000001,\\,\n"},
      {false, "video.mkv", 5242880000u, 0x2, "\\", "video.mkv,5242880000,00000002,\\,\n"},
      {false, "max", UINT64_MAX, 0x3, "\\", "max,18446744073709551615,00000003,\\,\n"},
  };
  for (const Case& c : cases) {
    std::string line = "left over from the last file";
    buildRecordLine(&line, c.name, c.size, c.crc, c.relPath, c.noLower);
    EXPECT_EQ(line, c.line);
  }
}

TEST(RecordLine, VirtualFoldersStackBehindThePath) {
  std::string line = "x,1,0000ABCD,\\Docs\\,\n";
  insertVirtualFolder(line, "dupes\\");
  EXPECT_EQ(line, "x,1,0000ABCD,\\Docs\\dupes\\,\n");
  insertVirtualFolder(line, "bad\\");
  EXPECT_EQ(line, "x,1,0000ABCD,\\Docs\\dupes\\bad\\,\n");
}

// A catalogue moved over another, as a scan made again is kept in the place
// of the one before: the old lines go while their arena is still there, the
// new ones stay in the arena that came with them, and a catalogue moved from
// can take lines again.
TEST(Catalogue, MovedOverAnotherKeepsEachLineInTheArenaThatHoldsIt) {
  // Lines longer than any text kept inside the string itself.
  const auto lineOf = [](int round, int k) {
    return "file-" + std::to_string(round) + "-" + std::to_string(k) +
           "-with-a-long-name.txt,1,0000ABCD,\\some\\directory\\,\n";
  };
  Catalogue kept;
  for (int round = 0; round < 20; ++round) {
    Catalogue next;
    for (int k = 0; k < 200; ++k) next.add(lineOf(round, k), 0xABCD, 1);
    kept = std::move(next);
    next.add(lineOf(round, -1), 0xABCD, 1);
    ASSERT_EQ(next.csvLines.size(), 1u);
    EXPECT_EQ(std::string_view(next.csvLines[0]), lineOf(round, -1));
    ASSERT_EQ(kept.csvLines.size(), 200u);
    for (int k = 0; k < 200; ++k) {
      EXPECT_EQ(std::string_view(kept.csvLines[k]), lineOf(round, k));
      EXPECT_EQ(kept.csvLines[k].get_allocator().resource(), kept.csvLines.arena());
    }
  }
  Catalogue moved(std::move(kept));
  ASSERT_EQ(moved.csvLines.size(), 200u);
  EXPECT_EQ(std::string_view(moved.csvLines[199]), lineOf(19, 199));
}

}  // namespace
}  // namespace dirtally
