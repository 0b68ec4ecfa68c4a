// A thread that checksums the chunks one reader reads, while the reader reads
// the next: the reader reads into its own buffer and this one's in turn, hands
// each chunk over, and goes on reading, so that a file costs its reading plus
// the checksum of its last chunk, not the two added up. Used where a single
// reader reads and a processor is to spare beside it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "checksum/read_buffer.h"

namespace dirtally {

class ChecksumBeside {
 public:
  // Starts the thread with a buffer of its own; null where the system gives
  // no thread or no memory for one (the reader then checksums as it reads).
  static std::unique_ptr<ChecksumBeside> start();
  ~ChecksumBeside();  // waits for the chunk handed over, then stops the thread
  ChecksumBeside(const ChecksumBeside&) = delete;
  ChecksumBeside& operator=(const ChecksumBeside&) = delete;

  // The reader's side, all from one thread.
  // The second buffer, which the reader reads into every other chunk.
  ReadBuffer& buffer() { return buffer_; }
  // The buffer to read the next chunk into, after one was read into `last`.
  char* other(const char* last, ReadBuffer& own) {
    return last == own.data() ? buffer_.data() : own.data();
  }
  // Sets the running checksum, which nothing may be handed over to extend.
  void begin(std::uint32_t crc);
  // Waits until the chunk handed over before is checksummed (so that its
  // buffer may be read into again), then hands over data[0, n) to extend the
  // running checksum. The bytes must stay as they are until the next call.
  void add(const char* data, std::size_t n);
  // Waits until the chunk handed over is checksummed; the running checksum.
  std::uint32_t end();

 private:
  ChecksumBeside() = default;
  void loop();
  void waitForIdle(std::unique_lock<std::mutex>& lock);

  ReadBuffer buffer_;
  // One guard, mutex_, for all below. While pending_, the chunk data_[0, n_)
  // and crc_ belong to the thread, which checksums the chunk outside the
  // lock and clears pending_ once crc_ is extended by it; otherwise they are
  // the reader's, which sets pending_ to hand a chunk over. So the reader
  // never reads into a buffer still being checksummed, nor takes crc_ half
  // done.
  std::mutex mutex_;
  std::condition_variable handed_;  // the thread waits for a chunk or the stop
  std::condition_variable done_;    // the reader waits for the chunk to be done
  const char* data_ = nullptr;
  std::size_t n_ = 0;
  std::uint32_t crc_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

#ifdef DIRTALLY_STALL_HOOKS
// Test builds only: where the checksumming thread may be held up on purpose,
// after it took a chunk and before it checksums it, so that the reader runs
// on ahead to the hand-over that must wait for it; null: none.
enum class BesideStallPoint { kChunkTaken };
void setBesideStallHook(void (*hook)(BesideStallPoint));
#endif

}  // namespace dirtally
