#include "scan/file_crc32.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/memory/memory_file_system.h"
#include "test_support.h"

namespace dirtally {
namespace {

DirEntry listed(const std::string& name, std::uint64_t size) {
  DirEntry entry;
  entry.name = name;
  entry.setSize(size);
  return entry;
}

// Reading stops at the size recorded (the listed one here): the chunk that
// ends it asks for one byte more, which tells a file that grew without a
// read of its own. A file found longer keeps the checksum of its first bytes,
// one found shorter gets 0; both are told as changed.
TEST(FileCrc32, ReadsTheRecordedSizeInChunksOfTheBufferAndChainsThem) {
  struct Case {
    std::size_t size;
    std::uint64_t listedSize;
    std::vector<std::string> reads;
  };
  constexpr std::size_t k = ReadBuffer::size();
  const std::string whole = "read f " + std::to_string(k);
  const Case cases[] = {
      {0, 0, {"read f 0"}},
      {k, k, {whole}},
      {k + 1, k + 1, {whole, "read f 1"}},
      {2 * k + 5, k + 1, {whole, "read f 2"}},  // grew
      {100, 100, {"read f 100"}},
      {100, 0, {"read f 1"}},                  // grew since the listing
      {100, 60, {"read f 61"}},                // grew since the listing
      {100, 200, {"read f 100", "read f 0"}},  // shrank: read on to the end
  };
  ReadBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " listed as " + std::to_string(c.listedSize));
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    MemoryFileSystem fs;
    fs.addFile("f", content);
    const FileChecksum sum =
        fileCrc32(fs, *testing::openPath(fs), listed("f", c.listedSize), buffer);
    EXPECT_TRUE(sum.status.ok());
    const std::uint32_t expected =
        c.listedSize > c.size
            ? 0
            : crc32ExtendWith(Crc32Kernel::kPortable, 0, content.data(), c.listedSize);
    EXPECT_EQ(sum.crc, expected);
    EXPECT_EQ(sum.size, c.listedSize);
    EXPECT_EQ(sum.changed, c.listedSize != c.size);
    // After "start" and "open f".
    std::vector<std::string> reads(fs.calls().begin() + 2, fs.calls().end());
    EXPECT_EQ(reads, c.reads) << c.size << " listed as " << c.listedSize;
  }
}

TEST(FileCrc32, FailuresGiveZeroAndTheErrorCode) {
  ReadBuffer buffer;
  MemoryFileSystem fs;
  fs.addFile("locked", "abc");
  fs.failOpen("locked", EACCES);
  fs.addFile("torn", std::string(3 << 20, 'x'));
  fs.failReadAfter("torn", 1 << 20, EIO);
  const auto directory = testing::openPath(fs);
  const FileChecksum missing = fileCrc32(fs, *directory, listed("missing", 0), buffer);
  EXPECT_EQ(missing.status.code(), ENOENT);
  EXPECT_EQ(missing.crc, 0u);
  const FileChecksum locked = fileCrc32(fs, *directory, listed("locked", 3), buffer);
  EXPECT_EQ(locked.status.code(), EACCES);
  EXPECT_EQ(locked.crc, 0u);
  const FileChecksum torn = fileCrc32(fs, *directory, listed("torn", 3 << 20), buffer);
  EXPECT_EQ(torn.status.code(), EIO);
  EXPECT_EQ(torn.crc, 0u);
  // Without a size from the listing, a file that cannot be opened is looked up by name.
  DirEntry unlisted = listed("locked", 0);
  unlisted.sizeListed = false;
  EXPECT_EQ(fileCrc32(fs, *directory, unlisted, buffer).size, 3u);
  unlisted.name = "missing";
  EXPECT_EQ(fileCrc32(fs, *directory, unlisted, buffer).size, 0u);
}

// A listing that leaves sizes to the opened file, which leaves them to the
// first read: where that read fails, the file is recorded with the size the
// system tells of it, not with the 0 bytes read.
TEST(FileCrc32, AFileWhoseFirstReadFailsKeepsTheSizeTheSystemTells) {
  const std::size_t chunk = ReadBuffer::size();
  const std::size_t sizes[] = {3, chunk - 1, chunk, 3 * chunk + 5};
  ReadBuffer buffer;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    MemoryFileSystem fs;
    fs.setLeavesSizes(true);
    fs.addFile("f", std::string(size, 'f'));
    fs.failReadAfter("f", 0, EIO);
    const auto directory = testing::openPath(fs);
    Listing listing;
    ASSERT_TRUE(fs.list(*directory, &listing).ok());
    ASSERT_EQ(listing.entries.size(), 3u);
    const DirEntry& entry = listing.entries[2];
    ASSERT_FALSE(entry.sizeListed);
    const FileChecksum sum = fileCrc32(fs, *directory, entry, buffer);
    EXPECT_EQ(sum.status.code(), EIO);
    EXPECT_EQ(sum.crc, 0u);
    EXPECT_EQ(sum.size, size);
  }
}

TEST(ReadBufferTest, IsAQuarterMebibyteOnAPageBoundary) {
  ReadBuffer buffer;
  EXPECT_EQ(ReadBuffer::size(), 256u << 10);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0u);
}

// The buffers of a pool that ended are not given back to the system (which
// costs every processor that ran a reader an interrupt) but kept, as they
// are, for the next pool that fits in them.
TEST(ReadBufferTest, ThePoolsBuffersAreKeptForTheNextPool) {
  const char* first = nullptr;
  {
    ReadBuffers buffers(3);
    first = buffers[0].data();
    buffers[1].data()[0] = 'k';
    EXPECT_EQ(buffers[1].data() - first, static_cast<std::ptrdiff_t>(ReadBuffer::kSpan));
  }
  ReadBuffers again(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].data(), first);
  EXPECT_EQ(again[1].data()[0], 'k');
  // Taken: a pool beside it has a block of its own.
  ReadBuffers beside(1);
  EXPECT_NE(beside[0].data(), first);
}

}  // namespace
}  // namespace dirtally
