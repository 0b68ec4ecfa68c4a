#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cstring>

#include "platform/interrupt.h"
#include "platform/posix/posix_interrupt.h"
#include "platform/progress_line_state.h"

namespace dirtally {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The registry. The handler may run on any thread at any moment, also while
// another thread changes it: it reads only lock-free atomics and a name that
// is written while `armed` is false. Arming and disarming come from one
// thread at a time, the one making a temporary: the run's own for the probe
// before the scan, then the writer's for the catalogue, started after it.
ProgressLineState progressLine;
// The thread of the draw under way, if any: written before each draw begins,
// by the one thread drawing at a time. A handler that runs on that thread has
// stopped the draw itself and must not wait for it.
std::atomic<pid_t> drawingThread{0};
std::atomic<bool> armed{false};
std::atomic<int> temporaryDirectory{-1};
char temporaryName[256];

static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: gettid, nanosleep, write, unlinkat, signal,
// raise.
extern "C" void onInterrupt(int signal) {
  const int savedErrno = errno;
  if (progressLine.interrupt() && drawingThread.load() != ::gettid()) {
    // Another thread is drawing the line: it reaches the terminal first, then
    // goes. A terminal that takes nothing (stopped by ^S) is waited for a
    // second at most.
    for (int waited = 0; waited < 1000 && progressLine.drawing(); ++waited) {
      const struct timespec millisecond = {0, 1000000};
      ::nanosleep(&millisecond, nullptr);
    }
  }
  if (progressLine.columns() != 0) {
    static const char kErase[] = "\r\x1b[K";
    if (::write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
      // Nothing more can be done about a terminal that is gone.
    }
  }
  if (armed.load()) ::unlinkat(temporaryDirectory.load(), temporaryName, 0);
  // The same signal again, now with its default action: it is blocked while
  // this handler runs and ends the process as soon as the handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  // One interrupt is handled at a time: the others wait, and end the process
  // by their default action if the first has not.
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

bool beginProgressLine(std::size_t columns) {
  drawingThread.store(::gettid());
  return progressLine.beginDraw(columns);
}

void noteProgressLine(std::size_t columns) { progressLine.settle(columns); }

void armTemporaryRemoval(int directoryFd, const char* name) {
  armed.store(false);
  const std::size_t length = std::strlen(name);
  if (length >= sizeof temporaryName) return;  // never for the program's own short names
  std::memcpy(temporaryName, name, length + 1);
  temporaryDirectory.store(directoryFd);
  armed.store(true);
}

void disarmTemporaryRemoval() { armed.store(false); }

}  // namespace dirtally
