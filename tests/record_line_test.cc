#include "scan/record_line.h"

#include "catalog/catalogue.h"

#include <gtest/gtest.h>

namespace dirtally {
namespace {

TEST(RecordLine, FormatsNameSizeChecksumAndPath) {
  struct Case {
    bool noLower;
    std::string name;
    std::uint32_t sizeLow;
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
  };
  for (const Case& c : cases) {
    std::string line = "left over from the last file";
    buildRecordLine(&line, c.name, c.sizeLow, c.crc, c.relPath, c.noLower);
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

}  // namespace
}  // namespace dirtally
