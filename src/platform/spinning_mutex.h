// A mutex for state that many threads take for short stretches each: a
// thread that finds it taken tries again for a while before it sleeps. With
// a plain mutex every meeting of two threads at the lock put one of them to
// sleep and had it woken again, which cost far more than the stretch it
// waited for.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/spin_pause.h"

namespace dirtally {

class SpinningMutex {
 public:
  // Turns of spinPause() a thread tries for the lock before it sleeps.
  static constexpr int kTries = 1000;

  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
      spinPause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // Waits on `cv` as std::condition_variable::wait does, `lock` holding
  // this mutex: the lock is given up while it waits and held again after.
  template <class... Predicate>
  static void wait(std::condition_variable& cv, std::unique_lock<SpinningMutex>& lock,
                   Predicate... predicate) {
    std::unique_lock<std::mutex> inner(lock.mutex()->mutex_, std::adopt_lock);
    struct Release {
      std::unique_lock<std::mutex>& inner;
      ~Release() { inner.release(); }  // still held, by `lock`
    } release{inner};
    cv.wait(inner, predicate...);
  }

 private:
  std::mutex mutex_;
};

}  // namespace dirtally
