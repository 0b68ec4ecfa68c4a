// Writes the catalogue: all record lines, each ended by CR LF, into
// <base name>_<file count>.csv in the directory it is given (the starting
// directory), through that directory's handle, replacing an older file only
// when the new one is complete.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "catalog/catalogue.h"
#include "platform/file_system.h"

namespace dirtally {

// The catalogue's file name: base name, "_", the file count, ".csv".
std::string csvFileName(std::string_view baseName, std::int64_t fileCount);

// Writing the catalogue, started once its lines are final and finished with
// the report's last lines. Started in the background, the file is written on
// a thread of its own while the console report goes on; the catalogue must
// not change until finish() (or the destructor) has waited for it.
class CsvWriter {
 public:
  // Writes into `directory`; when that is null, the file cannot be written,
  // and `whyNot` says why.
  CsvWriter(const Catalogue& catalogue, FileSystem& fs,
            std::shared_ptr<const DirectoryHandle> directory, Status whyNot,
            std::string_view baseName, bool inBackground,
            std::string_view nativeBaseName = {});
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Prints the bytes-used line, waits for the file (or writes it now) and
  // prints the Written line. Returns false, with one line on `err` and no
  // Written line, when the file could not be written. What writing threw
  // (std::bad_alloc), on whichever thread, is thrown again here, with no
  // temporary left behind and the old file untouched. Called once.
  bool finish(std::ostream& out, std::ostream& err);

  // Waits until the writer's thread has written every byte, not yet put the
  // file on stable storage nor in its place, and returns true: length() and
  // crc() are then final. False, at once, where the file is not written on
  // a thread of its own, and once its writing ended before its last byte.
  bool waitForContent();

  // Once finish() returned true, or waitForContent(): the file's name (and
  // its form in the file system's own terms, or empty), its length and the
  // CRC-32 of its bytes, which bind a times file to it.
  const std::string& name() const { return name_; }
  const std::string& nativeName() const { return nativeName_; }
  std::uint64_t length() const { return length_; }
  std::uint32_t crc() const { return crc_; }

 private:
  void write();

  const Catalogue& catalogue_;
  FileSystem& fs_;
  const std::shared_ptr<const DirectoryHandle> directory_;
  const std::string name_;
  // The file's name in the file system's own form, where the base name has
  // one (FileSystem::nativePath); empty otherwise.
  const std::string nativeName_;
  // Set by write(), on the writer's thread when there is one, and read by
  // finish() once that thread was joined; length_ and crc_ also once
  // waitForContent() saw allWritten_, after which write() leaves them.
  Status written_;
  std::uint64_t length_ = 0;
  std::uint32_t crc_ = 0;
  std::exception_ptr thrown_;
  // Where the writer has a thread: whether every byte was handed to the
  // file (length_ and crc_ final), and whether write() is over; set by that
  // thread under contentMutex_.
  std::mutex contentMutex_;
  std::condition_variable contentKnown_;
  bool allWritten_ = false;
  bool writeOver_ = false;
  std::thread thread_;
};

// Prints the bytes-used line, writes the file into `directory` and prints the
// Written line; the result as CsvWriter::finish.
bool writeCsvFile(const Catalogue& catalogue, FileSystem& fs, const DirectoryHandle& directory,
                  std::string_view baseName, std::ostream& out, std::ostream& err);

}  // namespace dirtally
