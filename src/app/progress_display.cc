#include "app/progress_display.h"

#include <cstdio>
#include <new>
#include <system_error>

namespace dirtally {
namespace {

constexpr std::chrono::milliseconds kInterval{100};

std::string withUnit(double value, const char* unit) {
  static const char* const kPrefixes[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi"};
  std::size_t prefix = 0;
  while (value >= 1024 && prefix + 1 < std::size(kPrefixes)) {
    value /= 1024;
    ++prefix;
  }
  char text[32];
  std::snprintf(text, sizeof text, prefix == 0 ? "%.0f %s%s" : "%.1f %s%s", value,
                kPrefixes[prefix], unit);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, std::ostream& err, bool outIsSameTerminal,
                                 unsigned columns)
    : out_(out), err_(err), outIsSameTerminal_(outIsSameTerminal), columns_(columns) {}

ProgressDisplay::~ProgressDisplay() { scanEnded(); }

std::string ProgressDisplay::composeLine(std::uint64_t files, std::uint64_t bytes, double seconds,
                                         std::string_view directory, unsigned columns) {
  std::string line = "  " + std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                     withUnit(static_cast<double>(bytes), "B");
  if (seconds > 0) line += ", " + withUnit(static_cast<double>(bytes) / seconds, "B/s");
  line += "  ";
  // The last column stays free: a full line would wrap on some terminals.
  const std::size_t width = columns > 1 ? columns - 1 : 0;
  if (line.size() >= width) return line.substr(0, width);
  const std::size_t room = width - line.size();
  if (directory.size() <= room) return line.append(directory);
  // The end of a long path says most: where in the tree the walk is now.
  if (room <= 3) return line.append(room, '.');
  return line.append("...").append(directory.substr(directory.size() - (room - 3)));
}

void ProgressDisplay::scanStarted() {
  const std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  start_ = std::chrono::steady_clock::now();
  drawLocked();  // at once, so that even a short scan shows where it is
  try {
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes): the line is not redrawn
    // on its own, only after console text.
  }
}

void ProgressDisplay::scanEnded() {
  {
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    eraseLocked();
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressDisplay::enterDirectory(std::string_view relPath) {
  const std::lock_guard lock(mutex_);
  directory_.assign(relPath);
}

void ProgressDisplay::beginOutput() {
  mutex_.lock();
  eraseLocked();
}

void ProgressDisplay::endOutput() {
  // What was written reaches the terminal before the line may come back.
  if (outIsSameTerminal_) out_.flush();
  err_.flush();
  mutex_.unlock();
}

void ProgressDisplay::tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kInterval, [&] { return !running_; })) {
    // Without memory for the line it is left as it stands; the run, short of
    // memory too, ends with its own message.
    try {
      drawLocked();
    } catch (const std::bad_alloc&) {
    }
  }
}

void ProgressDisplay::drawLocked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = composeLine(files(), bytes(), seconds, directory_, columns_);
  err_ << '\r' << line;
  if (shown_ > line.size()) err_ << std::string(shown_ - line.size(), ' ');
  err_ << '\r' << std::flush;
  shown_ = line.size();
}

void ProgressDisplay::eraseLocked() {
  if (shown_ == 0) return;
  err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

}  // namespace dirtally
