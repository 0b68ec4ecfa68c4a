#include "scan/file_crc32.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/memory_file_system.h"
#include "scan/crc32.h"

namespace dirtally {
namespace {

DirEntry listed(const std::string& name, std::uint64_t size) {
  DirEntry entry;
  entry.name = name;
  entry.setSize(size);
  return entry;
}

TEST(FileCrc32, ReadsInChunksOfTheBufferAndChainsThem) {
  struct Case {
    std::size_t size;
    std::uint64_t listedSize;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {0, 0, {"read f 0"}},
      {1 << 20, 1 << 20, {"read f 1048576", "read f 0"}},
      {(1 << 20) + 1, (1 << 20) + 1, {"read f 1048576", "read f 1"}},
      {100, 100, {"read f 100"}},
      {100, 0, {"read f 100"}},                // grew since the listing
      {100, 200, {"read f 100", "read f 0"}},  // short of the listed size: read on to the end
  };
  ReadBuffer buffer;
  for (const Case& c : cases) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    MemoryFileSystem fs;
    fs.addFile("f", content);
    std::uint32_t crc = 1;
    DirEntry entry = listed("f", c.listedSize);
    EXPECT_EQ(fileCrc32(fs, &entry, buffer, &crc), 0);
    EXPECT_EQ(crc, crc32ExtendWith(Crc32Kernel::kPortable, 0, content.data(), content.size()));
    std::vector<std::string> reads(fs.calls().begin() + 1, fs.calls().end());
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
  DirEntry missingEntry = listed("missing", 0);
  DirEntry lockedEntry = listed("locked", 3);
  DirEntry tornEntry = listed("torn", 3 << 20);
  std::uint32_t crc = 1;
  EXPECT_EQ(fileCrc32(fs, &missingEntry, buffer, &crc), ENOENT);
  EXPECT_EQ(crc, 0u);
  crc = 1;
  EXPECT_EQ(fileCrc32(fs, &lockedEntry, buffer, &crc), EACCES);
  EXPECT_EQ(crc, 0u);
  crc = 1;
  EXPECT_EQ(fileCrc32(fs, &tornEntry, buffer, &crc), EIO);
  EXPECT_EQ(crc, 0u);
}

TEST(ReadBufferTest, IsOneMebibyteOnAPageBoundary) {
  ReadBuffer buffer;
  EXPECT_EQ(ReadBuffer::size(), 1u << 20);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0u);
}

}  // namespace
}  // namespace dirtally
