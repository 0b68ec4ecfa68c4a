// Points where a test holds up a thread on purpose, to make the races of a
// hand-over between threads happen: compiled in only where
// DIRTALLY_STALL_HOOKS is defined (the test library's own copies of the
// threaded parts), nothing at all elsewhere.
#pragma once

#include <atomic>

namespace dirtally {

// The hook of one kind of point: null for none; runs on the thread at the
// point.
template <class Point>
class StallHook {
 public:
  void set(void (*hook)(Point)) { hook_.store(hook); }
  void at(Point point) const {
    if (auto* hook = hook_.load()) hook(point);
  }

 private:
  std::atomic<void (*)(Point)> hook_{nullptr};
};

}  // namespace dirtally

#ifdef DIRTALLY_STALL_HOOKS
#define DIRTALLY_STALL_AT(hook, point) (hook).at(point)
#else
#define DIRTALLY_STALL_AT(hook, point) \
  do {                                 \
  } while (0)
#endif
