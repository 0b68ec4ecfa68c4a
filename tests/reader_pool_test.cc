// Reading on many threads must give exactly what one thread gives: the same
// console text in the same order, the same warnings, the same catalogue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/memory_file_system.h"
#include "platform/posix_file_system.h"
#include "scan/reader_pool.h"
#include "scan/scan_directory.h"
#include "test_support.h"

namespace dirtally {
namespace {

struct Scan {
  std::string out;
  std::string err;
  Catalogue catalogue;
};

Scan scanWith(FileSystem& fs, unsigned readers, const Options& options = {}) {
  Scan scan;
  std::ostringstream out, err;
  const auto scanned = testing::openPath(fs, "t");
  EXPECT_TRUE(scanned);
  if (scanned) scanDirectory(options, scan.catalogue, fs, scanned, "t", out, err, {readers});
  scan.out = out.str();
  scan.err = err.str();
  return scan;
}

void expectSame(const Scan& one, const Scan& many) {
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
  EXPECT_EQ(many.catalogue.csvLines, one.catalogue.csvLines);
  EXPECT_EQ(many.catalogue.csvCrcs, one.catalogue.csvCrcs);
  EXPECT_EQ(many.catalogue.csvExtension, one.catalogue.csvExtension);
  EXPECT_EQ(many.catalogue.bytesUsed, one.catalogue.bytesUsed);
  EXPECT_EQ(many.catalogue.fileCount, one.catalogue.fileCount);
}

std::string patterned(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return content;
}

// Many small files over many directories with every kind of trouble: empty
// files, files that cannot be opened, reads that fail part-way (in a piece of
// a large file too), large files read in pieces, directories that cannot be
// listed or entered, text between the files, and more files than the window.
void buildStressTree(MemoryFileSystem& fs) {
  for (unsigned d = 0; d < 40; ++d) {
    const std::string dir = "t/d" + std::to_string(d) + (d % 7 == 0 ? "/x  y" : "");
    for (unsigned f = 0; f < 150; ++f) {
      const std::string path = dir + "/f" + std::to_string(f) + (f % 5 == 0 ? ".5f" : ".txt");
      fs.addFile(path, f % 13 == 0 ? "" : patterned(f * 37 % 3000, d * 1000 + f % 50));
      if (f % 31 == 0) fs.failOpen(path, EACCES);
      if (f % 47 == 0) fs.failReadAfter(path, 100, EIO);
    }
    if (d % 9 == 0) fs.failListing(dir, EACCES);
    if (d % 11 == 5) fs.failEnter("t/d" + std::to_string(d) + "/locked", EACCES);
  }
  const std::size_t piece = ReaderPool::kPieceSize;
  fs.addFile("t/big/a.bin", patterned(3 * piece + 12345, 7));
  fs.addFile("t/big/b.bin", patterned(3 * piece + 12345, 7));  // a duplicate of a.bin
  fs.addFile("t/big/c.bin", patterned(2 * piece, 8));          // ends on a piece boundary
  fs.addFile("t/big/d.bin", patterned(piece + 1, 9));
  fs.addFile("t/big/torn.bin", patterned(2 * piece + 5, 10));
  fs.failReadAfter("t/big/torn.bin", piece + 100, EIO);  // in the second piece
  fs.addFile("t/thumbs.db", "z");
}

TEST(ReaderPool, ManyReadersGiveExactlyWhatOneGivesUnderStress) {
  MemoryFileSystem fs;
  buildStressTree(fs);
  const Scan one = scanWith(fs, 1);
  ASSERT_GT(one.catalogue.fileCount, static_cast<std::int64_t>(ReaderPool::kWindow));
  ASSERT_NE(one.err.find("cannot read 't/big/torn.bin': Input/output error"), std::string::npos);
  ASSERT_NE(one.err.find("cannot list directory"), std::string::npos);
  ASSERT_NE(one.out.find("DOUBLE-SPACE ALERT"), std::string::npos);
  for (int round = 0; round < 5; ++round) {
    for (unsigned readers : {2u, 16u}) {
      SCOPED_TRACE(std::to_string(readers) + " readers, round " + std::to_string(round));
      expectSame(one, scanWith(fs, readers));
    }
  }
}

// Each level's files form a run of their own, with a directory handle: far
// more runs than may be in flight at once, from the very first files on.
TEST(ReaderPool, ManyShortRunsOfFilesGoThroughTheWindow) {
  MemoryFileSystem fs;
  std::string path = "t";
  for (int level = 0; level < 300; ++level) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      fs.addFile(path + "/" + name, std::to_string(level) + name);
    }
    path += "/d";
  }
  const Scan one = scanWith(fs, 1);
  ASSERT_EQ(one.catalogue.fileCount, 900);
  for (unsigned readers : {2u, 4u, 16u}) expectSame(one, scanWith(fs, readers));
}

TEST(ReaderPool, LargeFilesReadInPiecesGetTheirWholeChecksum) {
  MemoryFileSystem fs;
  const std::string content = patterned(2 * ReaderPool::kPieceSize + 777, 3);
  fs.addFile("t/large.bin", content);
  const Scan many = scanWith(fs, 4);
  char expected[64];
  std::snprintf(expected, sizeof expected, "large.bin,%zu,%08X,\\,\n", content.size(),
                crc32Extend(0, content.data(), content.size()));
  ASSERT_EQ(many.catalogue.csvLines.size(), 1u);
  EXPECT_EQ(many.catalogue.csvLines[0], expected);
  // Read in three pieces, at their own offsets, never front to back.
  std::size_t pieceReads = 0;
  for (const std::string& call : fs.calls()) {
    if (!call.starts_with("read large.bin")) continue;
    EXPECT_NE(call.find(" at "), std::string::npos) << call;
    ++pieceReads;
  }
  EXPECT_GE(pieceReads, 3u);
}

// The real backend: FIFOs, dangling links, a file held open for writing, a
// file larger than a piece, and directories, on 16 readers against one.
TEST(ReaderPool, ManyReadersOnARealTreeGiveWhatOneGives) {
  testing::TempDir dir;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 60; ++f) {
      testing::writeFile(dir / ("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".dat"),
                         f % 9 == 0 ? "" : patterned(f * 101, d * 100 + f));
    }
  }
  testing::writeFile(dir / "t/large.bin", patterned(ReaderPool::kPieceSize * 2 + 3, 5));
  ASSERT_EQ(::mkfifo((dir / "t/d3/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "t/d4/dangling").c_str()), 0);
  testing::writeFile(dir / "t/d5/busy.txt", "abc");
  const int writer = ::open((dir / "t/d5/busy.txt").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  PosixFileSystem fs(dir.path());
  const Scan one = scanWith(fs, 1);
  ASSERT_NE(one.err.find("open for writing by another process"), std::string::npos);
  for (int round = 0; round < 3; ++round) expectSame(one, scanWith(fs, 16));
  ::close(writer);
}

}  // namespace
}  // namespace dirtally
