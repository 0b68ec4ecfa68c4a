// The checksum beside a reader: chunks handed over in turn from two buffers
// give the checksum of all of them in order, also when the thread is slow.
#include "scan/checksum_beside.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "checksum/crc32.h"

namespace dirtally {
namespace {

std::atomic<unsigned> chunksHeld{0};

// Holds the thread up after it took a chunk, long enough that a reader not
// made to wait would read over that chunk before it is checksummed.
void holdTheChunk(BesideStallPoint) {
  chunksHeld.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class ChecksumBesideTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    chunksHeld = 0;
    if (GetParam()) setBesideStallHook(holdTheChunk);
  }
  void TearDown() override { setBesideStallHook(nullptr); }
};

// As a reader does: each chunk read into the buffer the last one did not use,
// handed over, and the buffer before it read into again as soon as the
// hand-over returns. Chunks of every size a read may give, from a running
// checksum that is not 0.
TEST_P(ChecksumBesideTest, ChunksFromBothBuffersGiveTheChecksumOfAllInOrder) {
  const std::unique_ptr<ChecksumBeside> beside = ChecksumBeside::start();
  ASSERT_NE(beside, nullptr);
  std::mt19937 random(35);
  ReadBuffer own;
  for (const std::vector<std::size_t>& chunks :
       {std::vector<std::size_t>{}, {1}, {ReadBuffer::size(), ReadBuffer::size(), 17},
        {ReadBuffer::size() + 1, 0, 3, ReadBuffer::size(), 64, 1, 4096, 5}}) {
    std::string all;
    const std::uint32_t start = crc32Extend(0, "before", 6);
    beside->begin(start);
    char* into = own.data();
    for (const std::size_t n : chunks) {
      for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<char>(random());
      all.append(into, n);
      beside->add(into, n);
      into = beside->other(into, own);
      // What was in this buffer is checksummed by now: it is read over at once.
      std::memset(into, 0x5A, ReadBuffer::size() + 1);
    }
    EXPECT_EQ(beside->end(), crc32Extend(start, all.data(), all.size()))
        << chunks.size() << " chunks";
  }
  if (GetParam()) {
    EXPECT_GE(chunksHeld.load(), 10u);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ChecksumBesideTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "HeldUpAtEachChunk" : "AsTheyCome");
                         });

}  // namespace
}  // namespace dirtally
