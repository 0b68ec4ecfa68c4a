// Where the progress line stands on the terminal, as the interrupt handlers
// see it: one lock-free word shared by the thread drawing the line (one at a
// time, under the display's own lock) and the handler, which may run on any
// thread at any moment (a signal handler on POSIX, a thread of its own on
// Windows). The handshake keeps the last thing on the terminal the handler's
// erase: once an interrupt has begun no draw starts, and a draw under way is
// waited for before the line is erased.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dirtally {

class ProgressLineState {
 public:
  // Claims a draw that leaves the line `columns` wide; false, and nothing may
  // be drawn, once an interrupt has begun.
  bool beginDraw(std::size_t columns) noexcept {
    std::uint64_t word = word_.load();
    do {
      if ((word & kInterrupted) != 0) return false;
    } while (!word_.compare_exchange_weak(word, kDrawing | columns));
    return true;
  }

  // The line now takes `columns` columns (0: it is off); ends a draw begun.
  void settle(std::size_t columns) noexcept {
    std::uint64_t word = word_.load();
    while (!word_.compare_exchange_weak(word, (word & kInterrupted) | columns)) {
    }
  }

  // Marks the interrupt, for the handler: no draw starts from here on.
  // Returns whether one was under way then.
  bool interrupt() noexcept { return (word_.fetch_or(kInterrupted) & kDrawing) != 0; }

  // Whether a draw is under way.
  bool drawing() const noexcept { return (word_.load() & kDrawing) != 0; }

  // The columns the line takes, or will take once the draw under way is done.
  std::size_t columns() const noexcept {
    return static_cast<std::size_t>(word_.load() & ~(kInterrupted | kDrawing));
  }

 private:
  static constexpr std::uint64_t kInterrupted = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kDrawing = std::uint64_t{1} << 62;
  // kInterrupted | kDrawing | columns. Written by the drawing thread and by
  // the handler only through the atomic operations above.
  std::atomic<std::uint64_t> word_{0};

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace dirtally
