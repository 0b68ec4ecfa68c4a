#include "app/progress_display.h"

#include "app/terminal_text.h"

#include <array>
#include <cstdio>
#include <new>
#include <system_error>
#include <vector>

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

// 0:07, 1:07, 61:07 would be 1:01:07.
std::string elapsed(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

void RecentRates::add(double seconds, std::uint64_t files, std::uint64_t bytes,
                      ProgressFigures* figures) {
  samples_.push_back({seconds, files, bytes});
  // The oldest sample kept is the newest that is at least a window old.
  while (samples_.size() > 2 && seconds - samples_[1].seconds >= window_) samples_.pop_front();
  const Sample& from = samples_.front();
  const double span = seconds - from.seconds;
  figures->filesPerSecond = span > 0 ? static_cast<double>(files - from.files) / span : 0;
  figures->bytesPerSecond = span > 0 ? static_cast<double>(bytes - from.bytes) / span : 0;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, std::ostream& err, bool outIsSameTerminal,
                                 ProgressTerminal terminal)
    : out_(out), err_(err), outIsSameTerminal_(outIsSameTerminal), terminal_(std::move(terminal)) {}

ProgressDisplay::~ProgressDisplay() { scanEnded(); }

std::string ProgressDisplay::composeLine(const ProgressFigures& figures,
                                         std::string_view directory, unsigned columns,
                                         Ellipsis ellipsis, std::size_t* width) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.0f files/s", figures.filesPerSecond);
  // In the order shown, each with its rank: the higher gives way first when
  // the line is too narrow for all of them.
  struct Field {
    std::string text;
    std::size_t rank;
  };
  std::vector<Field> fields;
  const std::uint64_t total = figures.totalBytes;
  // With a total, the share and the time left rank right after the files.
  const std::size_t later = total > 0 ? 2 : 0;
  fields.push_back({std::to_string(figures.files) + (figures.files == 1 ? " file" : " files"), 0});
  fields.push_back({rate, 4 + later});
  fields.push_back({withUnit(static_cast<double>(figures.bytes), "B"), 2 + later});
  if (total > 0) {
    const std::uint64_t done = std::min(figures.bytes, total);
    char share[48];
    std::snprintf(share, sizeof share, "%llu%% of ",
                  static_cast<unsigned long long>(done * 100.0 / static_cast<double>(total)));
    fields.push_back({share + withUnit(static_cast<double>(total), "B"), 1});
  }
  fields.push_back({withUnit(figures.bytesPerSecond, "B/s"), 3 + later});
  fields.push_back({elapsed(figures.seconds), 1 + later});
  if (total > 0 && figures.bytesPerSecond > 0) {
    const double left = static_cast<double>(total - std::min(figures.bytes, total));
    fields.push_back({elapsed(left / figures.bytesPerSecond) + " left", 2});
  }
  // The last three columns stay free: a line that filled the last one would
  // wrap on some terminals, and the two before it take the ^C that the
  // terminal echoes when the run is interrupted, which would otherwise wrap
  // onto the next row and leave the line above the one the interrupt erases.
  const std::size_t room = columns > kColumnsKeptFree ? columns - kColumnsKeptFree : 0;
  std::string line;
  for (std::size_t shown = 5 + later; shown >= 1; --shown) {
    line = " ";
    for (const Field& field : fields) {
      if (field.rank < shown) line.append(line.size() == 1 ? " " : ", ").append(field.text);
    }
    if (line.size() <= room) break;
  }
  if (line.size() >= room) {
    line.resize(room);
    if (width != nullptr) *width = line.size();
    return line;
  }
  std::size_t lineColumns = line.size();
  const std::size_t left = room - line.size() - 2;  // after two blanks
  if (directory.empty()) {
    // Not yet in a directory.
  } else if (line.size() + 2 <= room && directory.size() <= left) {
    line.append("  ").append(directory);
    lineColumns = line.size();
  } else if (line.size() + 2 <= room && left >= kDirectoryColumns) {
    // The end of a long path says most: where in the tree the walk is now.
    std::string_view tail(directory);
    tail.remove_prefix(directory.size() - (left - ellipsis.columns));
    // Never half a character of a multi-byte name.
    while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) {
      tail.remove_prefix(1);
    }
    line.append("  ").append(ellipsis.text).append(tail);
    lineColumns += 2 + ellipsis.columns + tail.size();
  }
  if (width != nullptr) *width = lineColumns;
  return line;
}

void ProgressDisplay::scanStarted() {
  const std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  start_ = std::chrono::steady_clock::now();
  composeAndDrawLocked();  // at once, so that even a short scan shows where it is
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

// Text that does not land on the line's terminal (standard output sent to a
// file or a pipe) needs neither the lock nor the line out of its way.
void ProgressDisplay::beginOutput(Stream stream) {
  if (!landsOnTerminal(stream)) return;
  mutex_.lock();
  eraseLocked();
}

void ProgressDisplay::endOutput(Stream stream) {
  if (!landsOnTerminal(stream)) return;
  // What was written reaches the terminal before the line comes back.
  if (stream == Stream::kStandardOutput) out_.flush();
  err_.flush();
  if (running_) drawLocked();
  mutex_.unlock();
}

void ProgressDisplay::tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kInterval, [&] { return !running_; })) drawLocked();
}

// Neither drawing nor erasing lets an exception out: they run with mutex_
// held from beginOutput to endOutput, and endOutput runs in a destructor.
// Without memory for the text the terminal is left as it stands; the run,
// short of memory too, ends with its own message.
void ProgressDisplay::drawLocked() noexcept {
  try {
    composeAndDrawLocked();
  } catch (const std::bad_alloc&) {
  }
}

void ProgressDisplay::composeAndDrawLocked() {
  const auto now = std::chrono::steady_clock::now();
  // The width is asked at every drawing: the terminal may have been resized.
  const unsigned columns = terminal_.columns();
  if (line_.empty() || columns != composedColumns_ || now - composedAt_ >= kInterval) {
    ProgressFigures figures;
    figures.files = files();
    figures.bytes = bytes();
    figures.seconds = std::chrono::duration<double>(now - start_).count();
    figures.totalBytes = totalBytes();
    rates_.add(figures.seconds, figures.files, figures.bytes, &figures);
    // A name may hold bytes that a terminal would take as commands.
    line_ = composeLine(figures, terminalShown(directory_, terminal_.utf8), columns,
                        terminal_.ellipsis, &lineColumns_);
    composedColumns_ = columns;
    composedAt_ = now;
  }
  // One write, the old line's erasure and the new line together, so the
  // terminal never shows the line half drawn. The interrupt handler learns
  // of the line before it can be on screen; once it is being interrupted,
  // nothing more is drawn.
  const std::string text = terminal_.eraser(shown_) + line_;
  const std::size_t widest = std::max(shown_, lineColumns_);
  if (terminal_.drawing) {
    if (!terminal_.drawing(widest)) return;
  } else if (terminal_.shown) {
    terminal_.shown(widest);
  }
  writeLocked(text);
  shown_ = lineColumns_;
  if (terminal_.shown) terminal_.shown(shown_);
}

void ProgressDisplay::eraseLocked() noexcept {
  if (shown_ == 0) return;
  try {
    writeLocked(terminal_.eraser(shown_));
  } catch (const std::bad_alloc&) {
    return;  // still on screen, and erased when next there is memory
  }
  shown_ = 0;
  if (terminal_.shown) terminal_.shown(0);
}

// Into the stream's buffer, not through the stream: std::cerr is tied to
// std::cout, and every write through it would flush standard output first,
// from the ticker's thread too, while the scan writes standard output without
// mutex_ where it is not this terminal. Standard output is flushed where its
// text comes before the line, in endOutput, by the thread that wrote it.
// A line the terminal does not take is not worth a message: the next one
// is drawn over it.
void ProgressDisplay::writeLocked(std::string_view text) {
  std::streambuf* const buffer = terminal_.line != nullptr ? terminal_.line : err_.rdbuf();
  if (buffer == nullptr) return;
  buffer->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  buffer->pubsync();
}

}  // namespace dirtally
