#include "output/csv_writer.h"

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/memory_file_system.h"

namespace dirtally {
namespace {

TEST(CsvWriter, WritesEveryLineWithCrLfAndReportsIt) {
  MemoryFileSystem fs;
  Catalogue catalogue;
  catalogue.csvLines = {"a.txt,3,352441C2,\\,\n", "b.txt,3,352441C2,\\dupes\\,\n",
                        "c,0,00000000,\\bad\\,\n"};
  catalogue.fileCount = 3;
  catalogue.bytesUsed = 61;
  std::ostringstream out, err;
  EXPECT_TRUE(writeCsvFile(catalogue, fs, "holiday", out, err));
  EXPECT_EQ(out.str(), "  61 bytes used\n  Written: holiday_3.csv\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(fs.fileContent("holiday_3.csv"),
            "a.txt,3,352441C2,\\,\r\nb.txt,3,352441C2,\\dupes\\,\r\nc,0,00000000,\\bad\\,\r\n");
}

TEST(CsvWriter, NamesTheFileAfterBaseNameAndCount) {
  EXPECT_EQ(csvFileName("holiday", 57), "holiday_57.csv");
  EXPECT_EQ(csvFileName("", 0), "_0.csv");
  EXPECT_EQ(csvFileName("D:", 5000000000), "D:_5000000000.csv");
}

TEST(CsvWriter, AFailedWriteIsToldAndNotCalledWritten) {
  MemoryFileSystem fs;
  fs.failReplace(EROFS);
  Catalogue catalogue;
  std::ostringstream out, err;
  EXPECT_FALSE(writeCsvFile(catalogue, fs, "x", out, err));
  EXPECT_EQ(out.str(), "  0 bytes used\n");
  EXPECT_EQ(err.str(), "dirtally: cannot write x_0.csv: Read-only file system\n");
}

}  // namespace
}  // namespace dirtally
