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

TEST(RecordLine, VirtualFoldersStandBehindThePathAndTheLineAsFirstBuiltStays) {
  RecordLines lines{"x,1,0000ABCD,\\Docs\\,\n", "y,2,00000000,\\,\n"};
  const std::string_view expected[6] = {"x,1,0000ABCD,\\Docs\\,\n",
                                        "x,1,0000ABCD,\\Docs\\bad\\,\n",
                                        "x,1,0000ABCD,\\Docs\\bad\\bad\\,\n",
                                        "x,1,0000ABCD,\\Docs\\dupes\\,\n",
                                        "x,1,0000ABCD,\\Docs\\dupes\\bad\\,\n",
                                        "x,1,0000ABCD,\\Docs\\dupes\\bad\\bad\\,\n"};
  for (std::uint8_t code = 0; code < 6; ++code) {
    lines.setFolders(0, code);
    EXPECT_EQ(lines[0], expected[code]);
    std::string first;
    lines.appendLine(0, false, &first);
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(lines[1], "y,2,00000000,\\,\n");
  }
}

// The lines keep name, directory, checksum and whole size apart, and put the
// line together as it was built: names with commas, a name longer than the
// record's width for it, a line longer than a block of the text, sizes of
// 4 GiB and more, directories shared by a
// run of files and met again later.
TEST(Catalogue, LinesArePutTogetherAsBuiltAtAnyLengthAndSize) {
  struct Line {
    std::string name;
    std::string relPath;
    std::uint64_t size;
    std::uint32_t crc;
  };
  std::vector<Line> given;
  for (int k = 0; k < 3000; ++k) {
    const std::size_t length = k == 7 ? 70000 : k == 9 ? (3 << 19) : k % 40 + 1;
    given.push_back(
        {std::string(length, static_cast<char>('a' + k % 26)) + (k % 5 == 0 ? ",x" : ""),
         k % 100 < 50 ? "\\d" + std::to_string(k / 100) + "\\" : "\\",
         k % 3 == 0 ? (static_cast<std::uint64_t>(k) << 32) + 17 : static_cast<std::uint64_t>(k),
         static_cast<std::uint32_t>(k * 2654435761u)});
  }
  Catalogue catalogue;
  for (const Line& line : given) {
    std::string built = line.name;
    appendRecordFields(&built, line.size, line.crc, line.relPath, {});
    catalogue.add(line.name, line.relPath, line.size, line.crc, recordMarks(built), false);
  }
  Catalogue moved(std::move(catalogue));
  ASSERT_EQ(moved.csvLines.size(), given.size());
  for (std::size_t k = 0; k < given.size(); ++k) {
    std::string built = given[k].name;
    appendRecordFields(&built, given[k].size, given[k].crc, given[k].relPath, {});
    ASSERT_EQ(moved.csvLines[k], built) << k;
    EXPECT_EQ(moved.csvLines.name(k), given[k].name) << k;
    EXPECT_EQ(moved.csvLines.directory(k), given[k].relPath) << k;
    EXPECT_EQ(moved.csvLines.fileSize(k), given[k].size) << k;
    EXPECT_EQ(moved.csvLines.crc(k), given[k].crc) << k;
  }
  // A line read back from its text is the same line.
  RecordLines read;
  for (std::size_t k = 0; k < given.size(); ++k) read.add(moved.csvLines[k]);
  for (std::size_t k = 0; k < given.size(); ++k) ASSERT_EQ(read[k], moved.csvLines[k]) << k;
}

}  // namespace
}  // namespace dirtally
