#include "scan/paired_reader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <new>
#include <system_error>

#include "checksum/crc32.h"
#include "platform/spin_pause.h"
#include "scan/stall_hook.h"

namespace dirtally {

#ifdef DIRTALLY_STALL_HOOKS
namespace {
StallHook<PairStallPoint> stallHook;
}  // namespace
void setPairStallHook(void (*hook)(PairStallPoint)) { stallHook.set(hook); }
#endif
#define DIRTALLY_STALL(point) DIRTALLY_STALL_AT(stallHook, PairStallPoint::point)

namespace {

// How long a thread looks again and again at what it waits for before it
// sleeps until that changes. The other thread's read of a chunk from the
// page cache takes a few tens of microseconds, and the wake-up from a sleep
// about as long again, which would stand between every two reads: looking
// on for a while costs a processor that is to spare anyway. A file read
// from a disk takes longer a chunk, and then the threads sleep.
constexpr auto kLookFor = std::chrono::microseconds(200);

}  // namespace

template <class T, class Ready>
T PairedReader::await(const std::atomic<T>& value, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  for (unsigned look = 1;; ++look) {
    const T seen = value.load();
    if (ready(seen)) return seen;
    spinPause();
    if (look % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  // Counted as sleeping before the last look, so that a change made after it
  // is told: whoever changes a value looks at sleepers_ after the change.
  sleepers_.fetch_add(1);
  std::unique_lock lock(sleep_);
  T seen = value.load();
  while (!ready(seen)) {
    woken_.wait(lock);
    seen = value.load();
  }
  lock.unlock();
  sleepers_.fetch_sub(1);
  return seen;
}

template <class T>
void PairedReader::publish(std::atomic<T>& value, T to) {
  value.store(to);
  if (sleepers_.load() == 0) return;
  // Under the lock, so that the sleeper is either still to look or waiting.
  { const std::lock_guard lock(sleep_); }
  woken_.notify_all();
}

std::unique_ptr<PairedReader> PairedReader::start() {
  std::unique_ptr<PairedReader> paired;
  try {
    paired.reset(new PairedReader());
    paired->thread_ = std::thread([raw = paired.get()] { raw->loop(); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
  return paired;
}

PairedReader::~PairedReader() {
  if (!thread_.joinable()) return;
  // No span is offered now: read() returns only once the thread is idle.
  publish(part_, int{kStopping});
  thread_.join();
}

void PairedReader::loop() {
  for (;;) {
    const int seen = await(part_, [](int part) { return part == kOffered || part == kStopping; });
    if (seen == kStopping) return;
    DIRTALLY_STALL(kJoining);
    // The reader may have taken the offer back meanwhile, having read the
    // span alone; it may even offer the next one.
    int offered = kOffered;
    if (!part_.compare_exchange_strong(offered, kTaking, std::memory_order_acq_rel)) continue;
    takeTurns(buffer_);
    publish(part_, int{kIdle});
  }
}

PieceChecksum PairedReader::read(OpenFile& file, std::uint64_t length, ReadBuffer& own,
                                 const ReadSoFar& first, ScanProgress* progress) {
  // Nobody else touches the span now: the thread is idle.
  file_ = &file;
  length_ = length;
  progress_ = progress;
  read_ = first.length;
  longer_ = false;
  ended_ = false;
  status_ = Status{};
  chunks_ = 0;
  crc_ = first.crc;
  joined_.store(0, std::memory_order_relaxed);
  publish(part_, int{kOffered});
  takeTurns(own);
  // Every chunk is read by now (the turn showed the end); chunks_ stays as it
  // is. Their checksums are joined once the other thread has joined its own.
  const std::uint64_t chunks = chunks_;
  await(joined_, [&](std::uint64_t joined) { return joined == chunks; });
  int offered = kOffered;
  if (!part_.compare_exchange_strong(offered, kIdle, std::memory_order_acq_rel)) {
    await(part_, [](int part) { return part == kIdle; });
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  PieceChecksum span;
  span.length = read_;
  span.longer = longer_;
  span.status = status_;
  span.crc = status_.ok() ? crc_ : 0;
  return span;
}

void PairedReader::takeTurns(ReadBuffer& buffer) {
  for (;;) {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      await(taken_, [](bool taken) { return !taken; });
    }
    if (ended_) {
      publish(taken_, false);
      return;
    }
    // As checksumWholeFile asks alone: the chunk that would end the span asks
    // for one byte more, which tells a file that grew.
    const std::uint64_t left = length_ - read_;
    std::size_t ask = ReadBuffer::size();
    if (left <= ReadBuffer::size()) ask = static_cast<std::size_t>(left) + 1;
    std::size_t count = 0;
    Status status;
    try {
      status = file_->readChunk(buffer.data(), ask, &count);
    } catch (...) {
      // Such as running out of memory: the reader throws it on, once the
      // other thread is out of the span.
      failure_ = std::current_exception();
      ended_ = true;
      publish(taken_, false);
      continue;
    }
    std::uint64_t chunk = 0;
    if (!status.ok()) {
      status_ = status;
      ended_ = true;
      count = 0;
    } else if (count == 0) {
      ended_ = true;
    } else {
      if (count > left) {
        longer_ = true;
        count = static_cast<std::size_t>(left);
      }
      read_ += count;
      // Short of the span, a short read may be a file system's own chunking:
      // read on until it says 0. At its end, a short read is the file's end.
      if (longer_ || (read_ == length_ && count < ask)) ended_ = true;
      if (count > 0) chunk = chunks_++;
    }
    publish(taken_, false);
    if (count == 0) continue;
    DIRTALLY_STALL(kChunkRead);
    const std::uint32_t crc = crc32Extend(0, buffer.data(), count);
    if (progress_ != nullptr) progress_->bytesRead(count);
    await(joined_, [&](std::uint64_t joined) { return joined == chunk; });
    crc_ = crc32Combine(crc_, crc, count);
    publish(joined_, chunk + 1);
  }
}

}  // namespace dirtally
