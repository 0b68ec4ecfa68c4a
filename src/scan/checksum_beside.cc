/*
 * Runs crc32Extend on a second thread, one chunk at a time, through a single slot guarded by
 * mutex_. add() fills the slot and signals handed_; loop() empties it and signals done_, which
 * begin(), add() and end() wait for while a chunk is pending. The thread outlives end(), so
 * another begin() can follow.
 */
#include "scan/checksum_beside.h"

#include <new>
#include <system_error>

#include "checksum/crc32.h"
#include "scan/stall_hook.h"

namespace dirtally {

#ifdef DIRTALLY_STALL_HOOKS
namespace {
StallHook<BesideStallPoint> stallHook;
}  // namespace
void setBesideStallHook(void (*hook)(BesideStallPoint)) { stallHook.set(hook); }
#endif

std::unique_ptr<ChecksumBeside> ChecksumBeside::start() {
  std::unique_ptr<ChecksumBeside> beside;
  try {
    // Plain new, as std::make_unique cannot reach the private constructor.
    beside.reset(new ChecksumBeside());
    beside->thread_ = std::thread([raw = beside.get()] { raw->loop(); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
  return beside;
}

ChecksumBeside::~ChecksumBeside() {
  // Not joinable where std::thread threw in start(): the object is destroyed with no thread to
  // stop.
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handed_.notify_one();
  thread_.join();
}

void ChecksumBeside::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return pending_ || stopping_; });
    // A chunk handed over is checksummed even when the stop has come too:
    // the reader may be waiting for it.
    if (!pending_) return;
    const char* data = data_;
    const std::size_t n = n_;
    std::uint32_t crc = crc_;
    lock.unlock();
    DIRTALLY_STALL_AT(stallHook, BesideStallPoint::kChunkTaken);
    crc = crc32Extend(crc, data, n);
    lock.lock();
    crc_ = crc;
    pending_ = false;
    done_.notify_one();
  }
}

void ChecksumBeside::waitForIdle(std::unique_lock<std::mutex>& lock) {
  // Returns at once when nothing is pending, as on the first add().
  done_.wait(lock, [&] { return !pending_; });
}

void ChecksumBeside::begin(std::uint32_t crc) {
  std::unique_lock lock(mutex_);
  waitForIdle(lock);
  crc_ = crc;
}

void ChecksumBeside::add(const char* data, std::size_t n) {
  {
    std::unique_lock lock(mutex_);
    waitForIdle(lock);
    data_ = data;
    n_ = n;
    pending_ = true;
  }
  // Signalled after the unlock, so the woken thread need not block on mutex_.
  handed_.notify_one();
}

std::uint32_t ChecksumBeside::end() {
  std::unique_lock lock(mutex_);
  waitForIdle(lock);
  return crc_;
}

}  // namespace dirtally
