#include "output/csv_writer.h"

#include <cerrno>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.h"
#include "test_support.h"

namespace dirtally {
namespace {

// Written at once, or on a thread of its own while the console goes on: the
// same file and the same text either way.
class CsvWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  bool finishWriting(const Catalogue& catalogue, FileSystem& fs, std::string_view baseName,
                     std::ostream& out, std::ostream& err) {
    if (!GetParam()) {
      out << "(report)\n";
      return writeCsvFile(catalogue, fs, *testing::openPath(fs), baseName, out, err);
    }
    CsvWriter writer(catalogue, fs, testing::openPath(fs), Status(), baseName, true);
    out << "(report)\n";
    return writer.finish(out, err);
  }
};

INSTANTIATE_TEST_SUITE_P(Writing, CsvWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InBackground" : "AtOnce"; });

TEST_P(CsvWriterTest, WritesEveryLineWithCrLfAndReportsIt) {
  MemoryFileSystem fs;
  Catalogue catalogue;
  catalogue.csvLines = {"a.txt,3,352441C2,\\,\n", "b.txt,3,352441C2,\\dupes\\,\n",
                        "c,0,00000000,\\bad\\,\n"};
  catalogue.fileCount = 3;
  catalogue.bytesUsed = 61;
  std::ostringstream out, err;
  EXPECT_TRUE(finishWriting(catalogue, fs, "holiday", out, err));
  EXPECT_EQ(out.str(), "(report)\n  61 bytes used\n  Written: holiday_3.csv\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(fs.fileContent("holiday_3.csv"),
            "a.txt,3,352441C2,\\,\r\nb.txt,3,352441C2,\\dupes\\,\r\nc,0,00000000,\\bad\\,\r\n");
}

TEST_P(CsvWriterTest, ACatalogueOfManyMegabytesIsWrittenWhole) {
  // About 10 MB of lines of up to 3 KiB, and one line of 1.5 MiB, longer than
  // a piece of what is written at a time.
  MemoryFileSystem fs;
  Catalogue catalogue;
  std::string expected;
  for (int k = 0; catalogue.csvLines.size() < 6000; ++k) {
    const std::string line = std::to_string(k) + std::string(k == 100 ? 3 << 19 : k * 7 % 3000, 'x') + ",1,00000001,\\,";
    catalogue.add(line + "\n", 1, 1);
    expected += line + "\r\n";
  }
  catalogue.fileCount = 6000;
  std::ostringstream out, err;
  EXPECT_TRUE(finishWriting(catalogue, fs, "big", out, err));
  ASSERT_GT(expected.size(), std::size_t{8} << 20);
  EXPECT_TRUE(fs.fileContent("big_6000.csv") == expected);
}

TEST_P(CsvWriterTest, AFailedWriteIsToldAndNotCalledWritten) {
  MemoryFileSystem fs;
  fs.failReplace(EROFS);
  Catalogue catalogue;
  std::ostringstream out, err;
  EXPECT_FALSE(finishWriting(catalogue, fs, "x", out, err));
  EXPECT_EQ(out.str(), "(report)\n  0 bytes used\n");
  EXPECT_EQ(err.str(), "dirtally: cannot write 'x_0.csv': Read-only file system\n");
}

TEST_P(CsvWriterTest, RunningOutOfMemoryLeavesTheOldFileAndNoTemporary) {
  // On the writer's own thread too: what it throws comes to the one that waits.
  MemoryFileSystem fs;
  fs.addFile("x_1.csv", "old");
  fs.failWriteWithoutMemory();
  Catalogue catalogue;
  catalogue.csvLines = {"a,1,E8B7BE43,\\,\n"};
  catalogue.fileCount = 1;
  std::ostringstream out, err;
  EXPECT_THROW(finishWriting(catalogue, fs, "x", out, err), std::bad_alloc);
  EXPECT_EQ(fs.fileContent("x_1.csv"), "old");
  EXPECT_EQ(testing::describeListing(fs, *testing::openPath(fs)),
            (std::vector<std::string>{"./", "../", "x_1.csv:3"}));
}

TEST(CsvWriter, NamesTheFileAfterBaseNameAndCount) {
  EXPECT_EQ(csvFileName("holiday", 57), "holiday_57.csv");
  EXPECT_EQ(csvFileName("", 0), "_0.csv");
  EXPECT_EQ(csvFileName("D:", 5000000000), "D:_5000000000.csv");
}

}  // namespace
}  // namespace dirtally
