// The progress line a user sees on a terminal while the tree is scanned: files
// and bytes so far with their rates over the last few seconds, the time since
// the scan began, and the directory the walk is in, on one line of standard
// error that is never wider than the terminal is at that moment. Console text
// that lands on the same terminal takes the line off first and brings it back
// right after, so the line is on screen nearly all the time, and what stays
// on the screen in the end is exactly what a run without it would leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <algorithm>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/progress.h"
#include "platform/terminal.h"

namespace dirtally {

// What the line shows.
struct ProgressFigures {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  double filesPerSecond = 0;
  double bytesPerSecond = 0;
  double seconds = 0;  // since the scan began
  // The bytes the whole scan is to read, where known (0 where not): then the
  // share done and the time left are shown too.
  std::uint64_t totalBytes = 0;
};

// Rates over the last `window` seconds, from running totals sampled now and
// then: the rate between the newest sample and the newest one that is at
// least `window` old (the first sample, while the run is younger than that).
class RecentRates {
 public:
  explicit RecentRates(double window = 3.0) : window_(window) {}
  // Adds the totals at `seconds` (never earlier than the last sample) and
  // stores the files and bytes per second into *figures.
  void add(double seconds, std::uint64_t files, std::uint64_t bytes, ProgressFigures* figures);

 private:
  struct Sample {
    double seconds;
    std::uint64_t files, bytes;
  };
  double window_;
  std::deque<Sample> samples_;
};

// How the display reaches the terminal: its width now, the text that erases
// a line, the mark of a cut directory, and whom to tell how many columns the
// line takes on screen (0 once it is gone) before each change.
struct ProgressTerminal {
  std::function<unsigned()> columns;
  std::function<std::string(std::size_t)> eraser;
  Ellipsis ellipsis;
  std::function<void(std::size_t)> shown;
  // Asked before each draw, with the columns the line will take, in place of
  // `shown`: false where nothing may be drawn any more (the run is being
  // interrupted). Not given: every draw goes ahead.
  std::function<bool(std::size_t)> drawing;
  // Whether the terminal reads UTF-8 (terminalReadsUtf8): the directory is
  // shown as TerminalBytes says for that terminal.
  bool utf8 = true;
  // Where the line is drawn, when not into the buffer of `err`: beneath the
  // filter that keeps controls of console text off the terminal
  // (TerminalText), since the line's erasure may be an escape sequence.
  std::streambuf* line = nullptr;
};

class ProgressDisplay final : public ScanProgress {
 public:
  // Draws on `err`. `outIsSameTerminal`: standard output goes to the same
  // terminal, so the line gives way to its text too, and that text must
  // reach the terminal before the line returns.
  ProgressDisplay(std::ostream& out, std::ostream& err, bool outIsSameTerminal,
                  ProgressTerminal terminal);
  ~ProgressDisplay() override;
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void scanStarted() override;
  void scanEnded() override;
  void enterDirectory(std::string_view relPath) override;
  void beginOutput(Stream stream) override;
  void endOutput(Stream stream) override;

  // The line for these figures, at most `columns` - kColumnsKeptFree columns
  // wide (room for the ^C a terminal echoes on an interrupt, without a wrap): the
  // figures that fit (the rates give way first, then the bytes, then the
  // time, then the time left, then the share done), then the directory
  // (shown already as the terminal is to show it: see terminalShown), cut
  // at its start behind `ellipsis` where it is too long, and left out where
  // less than kDirectoryColumns would remain. *width, if given, receives the
  // columns the line takes.
  static constexpr std::size_t kDirectoryColumns = 16;
  static constexpr std::size_t kColumnsKeptFree = 3;
  static std::string composeLine(const ProgressFigures& figures, std::string_view directory,
                                 unsigned columns, Ellipsis ellipsis, std::size_t* width = nullptr);

 private:
  bool landsOnTerminal(Stream stream) const {
    return stream == Stream::kStandardError || outIsSameTerminal_;
  }
  void tick();
  void drawLocked() noexcept;
  void composeAndDrawLocked();
  void eraseLocked() noexcept;
  void writeLocked(std::string_view text);

  std::ostream& out_;
  std::ostream& err_;
  const bool outIsSameTerminal_;
  const ProgressTerminal terminal_;

  // Everything below is guarded by mutex_, which is also held from
  // beginOutput to endOutput, so the clock never draws into console text.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::string directory_;
  std::chrono::steady_clock::time_point start_;
  RecentRates rates_;
  // The line as last composed, for `composedColumns_`, at `composedAt_`:
  // drawn again as it is after console text within the same tenth of a
  // second, so the figures change at most ten times a second.
  std::string line_;
  std::size_t lineColumns_ = 0;
  unsigned composedColumns_ = 0;
  std::chrono::steady_clock::time_point composedAt_;
  std::size_t shown_ = 0;  // columns of the line now on the terminal, 0 when it is off

  // The clock that redraws the line. Not under mutex_: the thread that starts
  // and ends the scan owns it, starting it in scanStarted and joining it in
  // scanEnded, which must let the lock go first for the clock to stop.
  std::thread ticker_;
};

}  // namespace dirtally
