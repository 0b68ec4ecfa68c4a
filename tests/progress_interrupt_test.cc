// The progress line and the interrupt handler: once an interrupt has begun no
// draw starts, a draw under way is waited for, and the handler's erase is the
// last the terminal gets, whichever thread draws and whichever takes the signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/interrupt.h"
#include "platform/progress_line_state.h"
#include "test_support.h"

namespace dirtally {
namespace {

TEST(ProgressLineState, NoDrawStartsOnceInterruptedAndADrawUnderWayIsSeen) {
  ProgressLineState state;
  EXPECT_TRUE(state.beginDraw(40));
  EXPECT_TRUE(state.drawing());
  EXPECT_EQ(state.columns(), 40u);
  state.settle(38);
  EXPECT_FALSE(state.drawing());
  EXPECT_EQ(state.columns(), 38u);
  EXPECT_FALSE(state.interrupt());  // no draw under way
  EXPECT_FALSE(state.beginDraw(40));
  EXPECT_EQ(state.columns(), 38u);  // the line the handler erases

  ProgressLineState during;
  ASSERT_TRUE(during.beginDraw(12));
  EXPECT_TRUE(during.interrupt());  // the handler waits for this draw
  EXPECT_TRUE(during.drawing());
  during.settle(12);  // the draw ends: the handler may erase
  EXPECT_FALSE(during.drawing());
  EXPECT_EQ(during.columns(), 12u);
  EXPECT_FALSE(during.beginDraw(12));
}

constexpr char kLine[] = "\r\x1b[K 12 files, 3 B";
constexpr char kHeldLine[] = "\r\x1b[K 13 files, 4 B";
constexpr char kErase[] = "\r\x1b[K";

// In a child with the program's handlers and standard error in a file: a
// thread draws the line again and again, as the clock or the committer do,
// while the main thread takes SIGINT: after the third draw, or, with `held`,
// while the fourth (kHeldLine) is held for 50 ms between its start and its
// write. The child's standard error and how it ended.
struct Interrupted {
  std::string err;
  int status = 0;
};
Interrupted interruptWhileDrawing(const std::string& errPath, bool held) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
    ::signal(SIGINT, SIG_DFL);
    catchInterrupts();
    std::atomic<int> draws{0};
    std::atomic<bool> holding{false};
    std::thread drawer([&] {
      while (beginProgressLine(sizeof kLine - 1)) {
        const bool hold = held && draws == 3;
        if (hold) {
          holding = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const char* line = hold ? kHeldLine : kLine;
        if (::write(STDERR_FILENO, line, sizeof kLine - 1) < 0) ::_exit(126);
        noteProgressLine(sizeof kLine - 1);
        ++draws;
      }
      // Told no more draw may start: it stops, as the display does.
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    while (held ? !holding : draws < 3) std::this_thread::yield();
    ::raise(SIGINT);
    ::_exit(125);  // not reached: the handler ends the process by the signal
  }
  Interrupted result;
  ::waitpid(pid, &result.status, 0);
  result.err = testing::readFile(errPath);
  return result;
}

TEST(ProgressInterrupt, TheEraseIsTheLastTheTerminalGetsWhileAnotherThreadDraws) {
  testing::TempDir dir;
  // Drawn back to back: no draw starts once the interrupt has begun. Held
  // inside a draw: the draw reaches the terminal, then the erase.
  for (const bool held : {false, false, false, false, false, false, false, false, true, true}) {
    SCOPED_TRACE(held ? "a draw held" : "draws back to back");
    const Interrupted run = interruptWhileDrawing(dir / "err", held);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    const std::string last = std::string(held ? kHeldLine : kLine) + kErase;
    EXPECT_TRUE(run.err.ends_with(last))
        << "standard error ends with '"
        << run.err.substr(run.err.size() - std::min<std::size_t>(run.err.size(), 40)) << "'";
  }
}

}  // namespace
}  // namespace dirtally
