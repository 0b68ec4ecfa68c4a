// A second thread that reads a large file with the one reader, the two taking
// turns: whichever is free reads the next chunk into its own buffer, hands
// the turn on, and checksums its chunk while the other reads the next, so
// that a file costs its reading plus the checksum of its last chunk, not the
// two added up. The reads stay one after the other, front to back, as one
// thread would make them; each chunk is checksummed where it was read, in
// that processor's cache, and the checksums of the chunks are joined in
// order. Used where a single reader reads and a processor is to spare beside
// it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "catalog/progress.h"
#include "checksum/read_buffer.h"
#include "platform/file_system.h"
#include "scan/file_crc32.h"

namespace dirtally {

class PairedReader {
 public:
  // Starts the thread with a buffer of its own; null where the system gives
  // no thread or no memory for one (the reader then reads alone).
  static std::unique_ptr<PairedReader> start();
  ~PairedReader();  // stops the thread, which takes part in no reading then
  PairedReader(const PairedReader&) = delete;
  PairedReader& operator=(const PairedReader&) = delete;

  // The reader's side, one call at a time. Reads `file` on from the end of
  // `first` (what was read of it already) up to `length` bytes and one byte
  // past them, as checksumWholeFile reads it alone, this thread into `own`
  // and the one beside it into its buffer, and gives what reading it whole
  // on one thread gives. Returns once the other thread is done with the file;
  // throws on what a read threw on either thread.
  PieceChecksum read(OpenFile& file, std::uint64_t length, ReadBuffer& own,
                     const ReadSoFar& first, ScanProgress* progress);

 private:
  PairedReader() = default;
  void loop();
  // What both threads do for the file of the span: take turns until it is
  // read to its end, each chunk checksummed and joined in order.
  void takeTurns(ReadBuffer& buffer);
  // Waits until `ready` holds for the value of `value` and returns that
  // value: looks again and again for a while, then sleeps until told of a
  // change. Every change to the three values below goes through publish.
  template <class T, class Ready>
  T await(const std::atomic<T>& value, Ready ready);
  template <class T>
  void publish(std::atomic<T>& value, T to);

  ReadBuffer buffer_;  // the thread's own

  // The span in hand, set by the reader before it offers the span: the file,
  // the bytes to read in all and where to tell of them. Neither thread
  // changes them while the span is read.
  OpenFile* file_ = nullptr;
  std::uint64_t length_ = 0;
  ScanProgress* progress_ = nullptr;

  // The turn: the thread that set taken_ from false to true owns the reading
  // state below until it sets it back to false; only that thread reads the
  // file. The next chunk is read from where the last one ended.
  std::atomic<bool> taken_{false};
  std::uint64_t read_ = 0;   // bytes read of the span so far
  bool longer_ = false;      // a byte past the span came in
  bool ended_ = false;       // nothing more is to be read
  Status status_;            // why the reading failed part-way
  std::exception_ptr failure_;  // what a read threw, which ended the span
  std::uint64_t chunks_ = 0; // chunks read, numbered in the order they were read

  // The checksum of the span's first bytes, up to the end of chunk
  // joined_ - 1: written only by the thread that joins chunk joined_, which
  // waits until joined_ says it is its turn and moves it on once crc_ holds
  // its chunk too.
  std::atomic<std::uint64_t> joined_{0};
  std::uint32_t crc_ = 0;

  // Whether the thread takes part: kIdle while there is no span to read;
  // the reader sets kOffered to offer one and, once it has read the span to
  // its end, takes the offer back (kOffered to kIdle) unless the thread took
  // it first (kOffered to kTaking), in which case the reader waits until the
  // thread has left the span and set kIdle again. So the thread touches the
  // span only between the reader's offer and the reader's return. kStopping
  // ends the thread.
  enum : int { kIdle, kOffered, kTaking, kStopping };
  std::atomic<int> part_{kIdle};

  // Where a thread sleeps that waited too long (await): sleepers_ counts
  // the threads about to sleep or asleep, so that a change wakes them only
  // where one may be; a sleeper looks at its value under sleep_.
  std::atomic<int> sleepers_{0};
  std::mutex sleep_;
  std::condition_variable woken_;

  std::thread thread_;
};

#ifdef DIRTALLY_STALL_HOOKS
// Test builds only: where either thread may be held up on purpose, to make
// the races of the turns happen; null: none. The hook runs on the thread at
// the point, either of the two at kChunkRead.
enum class PairStallPoint {
  kJoining,    // the thread beside has seen the offer, before it takes it
  kChunkRead,  // a thread has read a chunk and handed the turn on, before it checksums it
};
void setPairStallHook(void (*hook)(PairStallPoint));
#endif

}  // namespace dirtally
