// Two threads taking turns at reading one file: whichever reads a chunk
// checksums it, and the checksums are joined in the order of the reads. Every
// file, whatever it did while it was read, gets what one thread reading it
// alone gets, however the two threads are held up.
#include "scan/paired_reader.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "platform/memory/memory_file_system.h"
#include "scan/file_crc32.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::patterned;

// How the threads are held up: the test's own thread is the reader.
enum class Hold { kNone, kBesideAtEachChunk, kBesideBeforeJoining, kReaderAtEachChunk };

std::atomic<Hold> hold{Hold::kNone};
std::thread::id readerThread;
std::atomic<unsigned> chunksBeside{0};
std::atomic<unsigned> joinsHeld{0};
std::atomic<unsigned> readsDone{0};  // files read by the pair

// Yields until `done()`, for `within` at most.
template <class Done>
void yieldUntil(Done done, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void holdUp(PairStallPoint point) {
  const bool beside = std::this_thread::get_id() != readerThread;
  if (point == PairStallPoint::kChunkRead && beside) chunksBeside.fetch_add(1);
  switch (hold.load()) {
    case Hold::kNone:
      break;
    case Hold::kBesideAtEachChunk:
      // Long enough that the reader reads the next chunks and comes to join
      // its own before this one is joined; the reader, after each of its
      // chunks, lets the other thread read one first (or waits a while where
      // its own was the last).
      if (point == PairStallPoint::kChunkRead && beside) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      if (point == PairStallPoint::kChunkRead && !beside) {
        const unsigned at = chunksBeside.load();
        yieldUntil([&] { return chunksBeside.load() != at; }, std::chrono::milliseconds(50));
      }
      break;
    case Hold::kBesideBeforeJoining:
      // The reader, after its chunks, waits until the thread has seen an
      // offer once: on a busy machine the thread may otherwise wake only
      // after every offer was taken back.
      if (point == PairStallPoint::kChunkRead && !beside) {
        yieldUntil([] { return joinsHeld.load() != 0; }, std::chrono::seconds(5));
      }
      // Until the reader has read the whole file alone and taken its offer
      // back; the thread then finds the next file's offer, or none.
      if (point == PairStallPoint::kJoining) {
        joinsHeld.fetch_add(1);
        const unsigned at = readsDone.load();
        yieldUntil([&] { return readsDone.load() != at; }, std::chrono::seconds(5));
      }
      break;
    case Hold::kReaderAtEachChunk:
      // The other thread reads on meanwhile, and its checksums wait to be
      // joined after this one's.
      if (point == PairStallPoint::kChunkRead && !beside) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      break;
  }
}

struct Case {
  std::string name;
  std::size_t size;      // the bytes it holds
  std::uint64_t listed;  // the size it is read to
  std::size_t failAfter;  // 0: none
};

class PairedReaderTest : public ::testing::TestWithParam<Hold> {
 protected:
  void SetUp() override {
    readerThread = std::this_thread::get_id();
    chunksBeside = 0;
    joinsHeld = 0;
    readsDone = 0;
    hold = GetParam();
    setPairStallHook(holdUp);
  }
  void TearDown() override {
    setPairStallHook(nullptr);
    hold = Hold::kNone;
  }
};

// Each file read through one pair, one after the other as a reader does, and
// alone: the same checksum, length, growth and failure. The first chunk may
// have been read already (as readFirstChunk leaves it), or not.
TEST_P(PairedReaderTest, GivesWhatReadingAloneGives) {
  const std::size_t chunk = ReadBuffer::size();
  const Case cases[] = {
      {"a.bin", 5 * chunk + 5, 5 * chunk + 5, 0},
      {"b.bin", 4 * chunk, 4 * chunk, 0},  // ends on a chunk
      {"c.bin", chunk + 1, chunk + 1, 0},
      {"d.bin", 2, 2, 0},
      {"grown.bin", 5 * chunk, 3 * chunk + 9, 0},
      {"shrunk.bin", 3 * chunk + 3, 5 * chunk, 0},
      {"torn.bin", 5 * chunk, 5 * chunk, 3 * chunk + 100},
      {"empty.bin", 0, 0, 0},
  };
  MemoryFileSystem fs;
  for (const Case& c : cases) {
    fs.addFile("t/" + c.name, patterned(c.size, static_cast<unsigned>(c.size)));
    if (c.failAfter != 0) fs.failReadAfter("t/" + c.name, c.failAfter, EIO);
  }
  const auto directory = testing::openPath(fs, "t");
  const std::unique_ptr<PairedReader> paired = PairedReader::start();
  ASSERT_NE(paired, nullptr);
  ReadBuffer own;
  for (const bool firstRead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (firstRead ? ", its first chunk read before" : ""));
      const auto readWith = [&](PairedReader* pair) {
        Result<OpenFile> file = testing::openByName(fs, *directory, c.name);
        EXPECT_TRUE(file.ok());
        FileChecksum result;
        result.size = c.listed;
        ReadSoFar first;
        if (firstRead) {
          std::size_t count = 0;
          EXPECT_TRUE(file->readChunk(own.data(), chunk, &count).ok());
          first.crc = crc32Extend(0, own.data(), count);
          first.length = count;
        }
        checksumWholeFile(*file, own, &result, first, nullptr, pair);
        if (pair != nullptr) readsDone.fetch_add(1);
        return result;
      };
      const FileChecksum alone = readWith(nullptr);
      const FileChecksum pair = readWith(paired.get());
      EXPECT_EQ(pair.crc, alone.crc);
      EXPECT_EQ(pair.changed, alone.changed);
      EXPECT_EQ(pair.status.ok(), alone.status.ok());
      EXPECT_EQ(pair.status.code(), alone.status.code());
    }
  }
  // The thread beside read and checksummed chunks of most files.
  if (GetParam() == Hold::kBesideAtEachChunk || GetParam() == Hold::kReaderAtEachChunk) {
    EXPECT_GE(chunksBeside.load(), 10u);
  }
  if (GetParam() == Hold::kBesideBeforeJoining) {
    EXPECT_GE(joinsHeld.load(), 1u);
  }
}

// What a read throws, on either thread, ends the file's reading and comes out
// on the reader's thread, once the other is out of it; the pair reads on.
TEST_P(PairedReaderTest, ThrowsWhatEitherThreadsReadThrew) {
  const std::size_t chunk = ReadBuffer::size();
  MemoryFileSystem fs;
  fs.addFile("t/a.bin", patterned(6 * chunk, 1));
  fs.addFile("t/b.bin", patterned(3 * chunk, 2));
  fs.failReadWithoutMemory("t/a.bin", 4 * chunk + 10);
  const auto directory = testing::openPath(fs, "t");
  const std::unique_ptr<PairedReader> paired = PairedReader::start();
  ASSERT_NE(paired, nullptr);
  ReadBuffer own;
  for (int round = 0; round < 3; ++round) {
    Result<OpenFile> a = testing::openByName(fs, *directory, "a.bin");
    ASSERT_TRUE(a.ok());
    FileChecksum result;
    result.size = 6 * chunk;
    EXPECT_THROW(checksumWholeFile(*a, own, &result, {}, nullptr, paired.get()),
                 std::bad_alloc);
    readsDone.fetch_add(1);
    Result<OpenFile> b = testing::openByName(fs, *directory, "b.bin");
    ASSERT_TRUE(b.ok());
    FileChecksum paired_result;
    paired_result.size = 3 * chunk;
    checksumWholeFile(*b, own, &paired_result, {}, nullptr, paired.get());
    readsDone.fetch_add(1);
    const std::string content = patterned(3 * chunk, 2);
    EXPECT_EQ(paired_result.crc, crc32Extend(0, content.data(), content.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, PairedReaderTest,
                         ::testing::Values(Hold::kNone, Hold::kBesideAtEachChunk,
                                           Hold::kBesideBeforeJoining,
                                           Hold::kReaderAtEachChunk),
                         [](const auto& info) {
                           switch (info.param) {
                             case Hold::kNone:
                               return std::string("AsTheyCome");
                             case Hold::kBesideAtEachChunk:
                               return std::string("BesideHeldAtEachChunk");
                             case Hold::kBesideBeforeJoining:
                               return std::string("BesideHeldBeforeJoining");
                             case Hold::kReaderAtEachChunk:
                               return std::string("ReaderHeldAtEachChunk");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace dirtally
