// What the walker hands on, and the step that turns a read file into the
// catalogue: its record line, its extension count and its scan-time alerts.
// The walker produces in listing order; a WalkSink delivers to the Recorder in
// that same order, whether the files are read on the walker's thread or by a
// pool of readers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "catalog/catalogue.h"
#include "catalog/options.h"
#include "catalog/progress.h"
#include "platform/file_system.h"
#include "scan/file_crc32.h"

namespace dirtally {

// The flag another thread raises to stop a scan (ScanSettings::stop), as the
// walker and the readers ask it; none where the scan runs to its end. Read
// relaxed: it orders nothing, and a reader that misses it by a moment opens
// one file more, whose record is let go with the rest.
class StopFlag {
 public:
  explicit StopFlag(const std::atomic<bool>* flag = nullptr) : flag_(flag) {}
  bool raised() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* flag_;
};

// A run of files listed one after another in one directory: where they are
// opened, the directory's path as the catalogue shows it, starting and ending
// with a backslash, and its path for messages.
struct FileRun {
  std::shared_ptr<const DirectoryHandle> directory;
  std::string relPath;
  // The directory as a user types it: the scanned directory as typed, then
  // the names below it joined by the platform's separator. Messages name the
  // files below it.
  std::string userPath;
};

// A read file as it goes into the catalogue: everything about it that needs
// no order, worked out by whichever thread read it.
struct PreparedRecord {
  std::string line;          // the record line
  std::string extensionKey;  // from the last dot of the lowercased name, or " "
  std::uint8_t alerts = 0;   // the scan-time alerts it raises, a bit each
  std::uint8_t marks = 0;    // recordMarks of the line
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // the size recorded
  std::uint32_t nameLength = 0;  // the length of the name the line starts with
  std::uint32_t pathStart = 0;  // where the path column begins in the line
  bool unread = false;          // it could not be opened or read
  std::string reason;           // why, when it could not
  std::string warning;  // the warning when it could not be read or changed, or empty
  std::optional<FileStamp> stamp;  // where stamps are taken
  bool known = false;              // not read: its checksum was known
};

// Fills the catalogue from read files and prints what it finds.
class Recorder {
 public:
  // `progress`, if any, counts the files and is told of every console write.
  // Without `consoleText`, alerts and the walker's text are left out;
  // without `warnings`, the warnings. With `stamps`, each file's stamp is
  // recorded there, in line order.
  Recorder(const Options& options, Catalogue& catalogue, const FileSystem& fs, std::ostream& out,
           std::ostream& err, ScanProgress* progress, bool consoleText = true,
           bool warnings = true, ScanStamps* stamps = nullptr)
      : options_(options),
        catalogue_(catalogue),
        fs_(fs),
        out_(out),
        err_(err),
        progress_(progress),
        consoleText_(consoleText),
        warnings_(warnings),
        stamps_(stamps) {}

  // Where the stamps go; null where none are taken.
  const ScanStamps* stamps() const { return stamps_; }

  // Works out the record of one file into *record. Any thread, concurrently.
  void prepare(const FileRun& run, const DirEntry& entry, const FileChecksum& sum,
               PreparedRecord* record) const;
  // Adds a prepared record to the catalogue, in listing order: its line,
  // checksum, size and extension count, the warning on `err` when it could
  // not be read or changed while it was read, and its alerts (on `out`, with
  // console text). Takes the line out of *record. One thread at a time, as
  // print and warn.
  void commit(PreparedRecord& record);
  // Both, on one thread.
  void record(const FileRun& run, const DirEntry& entry, const FileChecksum& sum);

  // The display told of the files and the bytes read, if any.
  ScanProgress* progress() const { return progress_; }

  // Where set, the scan stops once *stop is true (ScanSettings::stop): the
  // readers ask stopped() before they open a file, and record one they do not
  // open as read empty. Set before the scan.
  void setStop(const std::atomic<bool>* stop) { stop_ = StopFlag(stop); }
  bool stopped() const { return stop_.raised(); }

  // The walker's own console text, in its place among the files'; left out
  // without console text.
  void print(std::string_view text, bool flush);
  // A warning; standard output is flushed first, so that it follows what was
  // printed before it. Left out without warnings.
  void warn(std::string_view text);

 private:
  const Options& options_;
  Catalogue& catalogue_;
  const FileSystem& fs_;
  std::ostream& out_;
  std::ostream& err_;
  ScanProgress* progress_;
  const bool consoleText_;
  const bool warnings_;
  ScanStamps* const stamps_;  // written by commit alone
  StopFlag stop_;
  PreparedRecord scratch_;  // record's own, reused from file to file
};

// Where the walker sends what it meets, in listing order.
class WalkSink {
 public:
  virtual ~WalkSink() = default;
  virtual void file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) = 0;
  virtual void print(std::string_view text, bool flush) = 0;
  virtual void warn(std::string_view text) = 0;
  // The walker is about to list or to move: files handed on so far may start.
  virtual void publish() {}
};

}  // namespace dirtally
