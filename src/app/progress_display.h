// The progress line a user sees on a terminal while the tree is scanned:
// files and bytes so far, the rate, and the directory the walk is in, redrawn
// on one line of standard error about ten times a second and taken off the
// terminal before anything else is written there, so that what stays on the
// screen is exactly what a run without it would leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/progress.h"

namespace dirtally {

class ProgressDisplay final : public ScanProgress {
 public:
  // Draws on `err`. `outIsSameTerminal`: standard output goes to the same
  // terminal, so what is written there must reach it before the line returns.
  ProgressDisplay(std::ostream& out, std::ostream& err, bool outIsSameTerminal, unsigned columns);
  ~ProgressDisplay() override;
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void scanStarted() override;
  void scanEnded() override;
  void enterDirectory(std::string_view relPath) override;
  void beginOutput() override;
  void endOutput() override;

  // The line for these figures, at most `columns` - 1 characters wide.
  static std::string composeLine(std::uint64_t files, std::uint64_t bytes, double seconds,
                                 std::string_view directory, unsigned columns);

 private:
  void tick();
  void drawLocked();
  void eraseLocked();

  std::ostream& out_;
  std::ostream& err_;
  const bool outIsSameTerminal_;
  const unsigned columns_;

  std::mutex mutex_;  // held while the line is drawn, erased, or output is written
  std::condition_variable wake_;
  bool running_ = false;
  std::string directory_;
  std::size_t shown_ = 0;  // characters of the line now on the terminal
  std::chrono::steady_clock::time_point start_;
  std::thread ticker_;
};

}  // namespace dirtally
