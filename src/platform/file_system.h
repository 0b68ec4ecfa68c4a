// The few operating-system services the program uses: listing the current
// directory, moving the current directory, opening and reading files, and
// replacing the catalogue file. Everything above this interface is
// platform-neutral; each backend lives in its own file and turns its error
// codes into text in exactly one place, describeError.
//
// Every operation returns its own outcome (a Status, or a Result carrying the
// object it made), never a shared "last error", so that callers on different
// threads cannot see each other's failures.
//
// Threads: the walk itself (listing, moving the current directory, remembering
// and restoring it, identifying it, taking a handle of it, replacing a file)
// belongs to one thread. What may be called from several threads at once is
// marked "concurrent" below: opening files in a DirectoryHandle and asking a
// file's size there, reading an OpenFile at an offset, and describeError. A
// backend that can open files only relative to a process-wide current
// directory says so through opensFilesConcurrently(), and then every call
// stays with the walk's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dirtally {

// The outcome of one operation: code 0 for success, otherwise an error code of
// the backend that made it, to be turned into text with its describeError.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status error(int code) { return Status(code); }
  bool ok() const { return code_ == 0; }
  int code() const { return code_; }

 private:
  explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

// An object an operation made, or the reason it could not make it.
template <class T>
struct [[nodiscard]] Result {
  std::unique_ptr<T> value;  // null exactly when !status.ok()
  Status status;

  template <class Made>
  Result(std::unique_ptr<Made> made) : value(std::move(made)) {}
  Result(Status failure) : status(failure) {}
  bool ok() const { return value != nullptr; }
  T* operator->() const { return value.get(); }
  T& operator*() const { return *value; }
};

// Attribute bit of DirEntry::attributes that marks a directory.
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;

// One entry of a directory listing.
struct DirEntry {
  std::string name;  // the entry's own name, no directory part
  std::uint32_t attributes = 0;
  std::uint32_t sizeHigh = 0;
  std::uint32_t sizeLow = 0;
  // False where the listing leaves a file's size to the opened file (cheaper
  // there than a second lookup by name); the size fields are then 0.
  bool sizeListed = true;

  bool isDirectory() const { return (attributes & kDirectoryAttribute) != 0; }
  std::uint64_t size() const { return (std::uint64_t{sizeHigh} << 32) | sizeLow; }
  void setSize(std::uint64_t size) {
    sizeHigh = static_cast<std::uint32_t>(size >> 32);
    sizeLow = static_cast<std::uint32_t>(size);
  }
};

// Identity of a directory (device and inode on POSIX), used to notice a walk
// that comes back to a directory it is already inside.
struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};

// An open enumeration of one directory.
class Listing {
 public:
  virtual ~Listing() = default;
  // Fills *entry with the next entry and returns true; false when none is left.
  virtual bool listNext(DirEntry* entry) = 0;
};

// A file opened for reading. Destruction closes it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // The file's size when it was opened, before any byte was read.
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes from the current position into buffer and stores the
  // count, 0 at end of file. One thread at a time.
  virtual Status readChunk(char* buffer, std::size_t n, std::size_t* count) = 0;
  // Reads up to n bytes from `offset`, leaving the current position alone, and
  // stores the count, 0 at or past end of file. Concurrent: several threads
  // may read pieces of one file at once.
  virtual Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                        std::size_t* count) const = 0;
};

// A remembered current directory that can be made current again.
class SavedDirectory {
 public:
  virtual ~SavedDirectory() = default;
};

// A directory that files can be opened in whatever the current directory is
// later, kept open for as long as anyone holds it.
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Lists the current directory. Every entry is delivered, "." and ".."
  // included, the first one in *first, in the order of listsBefore on POSIX
  // and in the platform's own order elsewhere.
  virtual Result<Listing> listFirst(DirEntry* first) = 0;

  // Makes `path` current: a name relative to the current directory, a path as
  // the user typed it, or "..", which returns to the directory that was current
  // before the last directory was entered (also when that one was entered
  // through a link). On failure the current directory is unchanged.
  virtual Status setCurrentDirectory(const std::string& path) = 0;

  // Remembers the current directory, whatever its path length.
  virtual Result<SavedDirectory> getCurrentDirectory() = 0;
  // Makes a remembered directory current again.
  virtual Status setCurrentDirectory(const SavedDirectory& saved) = 0;

  // Identity of the current directory.
  virtual Status currentDirectoryId(DirectoryId* id) = 0;

  // A handle of the current directory, for opening its files from any thread
  // after the walk has moved on. Cheap: no system call.
  virtual std::shared_ptr<const DirectoryHandle> currentDirectoryHandle() = 0;

  // True when files can be opened in a DirectoryHandle from several threads
  // while the walk moves the current directory; false when the backend opens
  // them relative to a process-wide current directory, and the handle passed
  // to openForReading must then be that of the current directory.
  virtual bool opensFilesConcurrently() const = 0;

  // How many descriptors files and directory handles may hold at once,
  // beside those the walk's own levels may take, before opening more would
  // fail for want of them; SIZE_MAX where nothing of the kind runs out.
  // Concurrent.
  virtual std::size_t descriptorsToSpare() const { return SIZE_MAX; }

  // Opens the file `name` of `directory` for reading. Fails for anything that
  // is not a regular file and while another process holds the file open for
  // writing; never blocks, never creates a file. Concurrent.
  virtual Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                          const std::string& name) = 0;

  // The size of the file `name` of `directory`, links followed: for a file
  // that could not be opened and whose listing gave no size. Concurrent.
  virtual Status fileSize(const DirectoryHandle& directory, const std::string& name,
                          std::uint64_t* size) = 0;

  // A file's content handed over in pieces: each call returns the next piece,
  // valid until the next call; an empty piece ends the content.
  using ContentSource = std::function<std::string_view()>;

  // Replaces the file `name` of the current directory with the pieces of
  // `content`, all or nothing: the old file stays untouched unless the new one
  // is complete. The pieces are written as they come, so the whole content
  // never needs to be in memory at once.
  virtual Status replaceFile(const std::string& name, const ContentSource& content) = 0;
  // The same with the content in one piece.
  Status replaceFile(const std::string& name, std::string_view content) {
    bool given = false;
    return replaceFile(name, [&]() -> std::string_view {
      if (given) return {};
      given = true;
      return content;
    });
  }

  // Text for an error code of this backend, for messages to the user. Concurrent.
  virtual std::string describeError(int code) const = 0;
  std::string describe(Status status) const { return describeError(status.code()); }
};

// The backend of the platform the program was built for, with the process's
// current directory as its starting directory. Never null: if the starting
// directory cannot be opened, the operations that need it fail with the reason.
std::unique_ptr<FileSystem> makeSystemFileSystem();

}  // namespace dirtally
