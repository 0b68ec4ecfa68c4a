// What a scan tells about how far it has come, for a display that a user
// watches while it runs. Counting a file, and each chunk of its content as it
// is read, is one relaxed atomic addition; only console output and a change
// of directory take the display's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace dirtally {

class ScanProgress {
 public:
  virtual ~ScanProgress() = default;

  // One more file recorded. Any thread.
  void fileDone() { files_.fetch_add(1, std::memory_order_relaxed); }
  // `bytes` more of the files' content read, told as each chunk comes in, so
  // that the figure moves while one large file is read. Any thread.
  void bytesRead(std::uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  std::uint64_t files() const { return files_.load(std::memory_order_relaxed); }
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The bytes the whole scan is expected to read, once known (a check learns
  // them from its catalogue); 0 while unknown. Any thread.
  void setTotalBytes(std::uint64_t bytes) { total_.store(bytes, std::memory_order_relaxed); }
  std::uint64_t totalBytes() const { return total_.load(std::memory_order_relaxed); }

  // The scan starts and ends: a display shows itself only in between, and
  // has left the terminal when scanEnded returns.
  virtual void scanStarted() = 0;
  virtual void scanEnded() = 0;

  // The walk has entered the directory `relPath` (as the catalogue shows it).
  virtual void enterDirectory(std::string_view relPath) = 0;

  // Where console text goes.
  enum class Stream { kStandardOutput, kStandardError };

  // Console text is about to be written to `stream`: the display leaves the
  // terminal if the text would land on it, and is back in endOutput, once
  // what was written has reached the terminal.
  virtual void beginOutput(Stream stream) = 0;
  virtual void endOutput(Stream stream) = 0;

 private:
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> total_{0};
};

// Brackets console output to `stream` for a display, if there is one.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(ScanProgress* progress,
                         ScanProgress::Stream stream = ScanProgress::Stream::kStandardOutput)
      : progress_(progress), stream_(stream) {
    if (progress_ != nullptr) progress_->beginOutput(stream_);
  }
  ~ConsoleOutput() {
    if (progress_ != nullptr) progress_->endOutput(stream_);
  }
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

 private:
  ScanProgress* progress_;
  ScanProgress::Stream stream_;
};

}  // namespace dirtally
