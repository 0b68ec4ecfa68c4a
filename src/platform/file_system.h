// The few operating-system services the program uses, on directory handles:
// opening the starting directory, the scanned directory and subdirectories,
// listing a directory, opening and reading its files, and the steps of
// replacing a file. Everything above this interface is platform-neutral; each
// backend lives in a folder of its own below this one (posix/, win32/, and
// memory/ for the tests' fake) and turns its error codes into text in exactly
// one place, describeError. What every backend shares stays here.
//
// No backend keeps a current directory of its own: whoever walks holds the
// handles of the directories it is in and knows its own path. A handle names
// one directory for as long as anyone holds it, whatever happens to the
// process's working directory.
//
// Every operation returns its own outcome (a Status, or a Result carrying the
// object it made), never a shared "last error", so that callers on different
// threads cannot see each other's failures.
//
// Threads: every operation of FileSystem may be called from several threads
// at once, on the same handle or on different ones. An OpenFile's readChunk
// and a FileReplacement belong to one thread at a time; OpenFile::readAt is
// concurrent. Handles, open files and replacements must all be gone before
// the FileSystem that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dirtally {

class DescriptorBudget;

// Where a directory's files are kept, which sets how fast they come: on a
// local disk the processors and the disk do, on a file share or a file system
// served by a program of its own (network, FUSE) every request waits for its
// answer, and speed is set by how many requests are in flight.
enum class StorageKind { kLocal, kShare };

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
  std::string name;  // the entry's own name, no directory part, as shown and catalogued
  // The backend's own name for opening the entry, where it differs from
  // `name` (on Windows, the wide name behind an ANSI one); empty otherwise.
  // Only the backend that listed the entry reads it.
  std::string nativeName;
  std::uint32_t attributes = 0;
  std::uint32_t sizeHigh = 0;
  std::uint32_t sizeLow = 0;
  // False where the listing leaves a file's size to the opened file (cheaper
  // there than a second lookup by name); the size fields are then 0. On
  // POSIX it is false exactly for what the listing shows as a plain regular
  // file, which openForReading then opens as one, proved so by the read
  // lease it takes or, where none is granted, by asking the opened file.
  bool sizeListed = true;
  // Why the entry is not to be opened for reading, where the listing (or
  // the backend's look at the name as it listed it) showed it to be neither
  // a regular file nor a directory: a FIFO, a device, a socket, a link to
  // nothing. openForReading then fails with it and opens nothing, since
  // opening a FIFO lets a writer waiting for a reader go on, and opening a
  // device can act on it. Only the backend that listed the entry reads it.
  Status unopenable;

  bool isDirectory() const { return (attributes & kDirectoryAttribute) != 0; }
  std::uint64_t size() const { return (std::uint64_t{sizeHigh} << 32) | sizeLow; }
  void setSize(std::uint64_t size) {
    sizeHigh = static_cast<std::uint32_t>(size >> 32);
    sizeLow = static_cast<std::uint32_t>(size);
  }
  // The name to open the entry by.
  const std::string& openName() const { return nativeName.empty() ? name : nativeName; }
};

// A point in time as the file system keeps it: seconds since 1970-01-01
// UTC and the nanoseconds within that second, on every platform.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
  auto operator<=>(const FileTime&) const = default;
};

// What tells later whether a file was written since: its modification and
// change times (POSIX st_mtim and st_ctim, Windows LastWriteTime and
// ChangeTime), its identity within its file system (inode number, file
// index; never the device, which changes when a disk is mounted again), and
// its whole size. Any write moves a time; a rename or a new link moves the
// change time too.
struct FileStamp {
  FileTime modified;
  FileTime changed;
  std::uint64_t fileId = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The entries of one directory, as FileSystem::list found them.
struct Listing {
  std::vector<DirEntry> entries;
};

// Identity of a directory: device and inode on POSIX, volume serial number
// and file index on Windows. Two handles of the same directory, reached by
// whatever path, have the same identity.
struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};

struct DirectoryIdHash {
  std::size_t operator()(const DirectoryId& id) const {
    return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// An open directory. Files and subdirectories are opened in it by name from
// any thread, for as long as the handle is held; the directory it names does
// not change when the tree is renamed around it. Hold it in a shared_ptr to
// share it between threads.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(DirectoryId id) : id_(id) {}
  virtual ~DirectoryHandle() = default;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  // The directory's identity, learned when it was opened.
  DirectoryId id() const { return id_; }

 private:
  DirectoryId id_;
};

// A file opened for reading. Destruction closes it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // The file's size when it was opened, before any byte was read; where the
  // open left it (sizeTaken() false), taken at the first call as takeSize
  // does, 0 if that fails.
  virtual std::uint64_t size() const = 0;
  // False where the open did not take the size: for a file the listing
  // showed as a plain regular file, on a backend where asking costs a call
  // of its own, since a first read short of its buffer tells a small file's
  // size anyway.
  virtual bool sizeTaken() const { return true; }
  // Takes the size now where the open did not, for size() to give; fails for
  // anything that turned out to be no regular file. Where it was taken: none.
  virtual Status takeSize() { return {}; }
  // For a file FileSystem::openAhead opened: the check of writers that
  // openForReading makes as it opens, made now, before the first read; fails
  // as that would. Otherwise, or once made: nothing.
  virtual Status claim() { return {}; }
  // The open file's stamp (FileSystem::fileStamp's), asked of the open file
  // itself: no lookup by name. Concurrent.
  virtual Status stamp(FileStamp* stamp) const = 0;
  // Reads up to n bytes from the current position into buffer and stores the
  // count, 0 at end of file. One thread at a time.
  virtual Status readChunk(char* buffer, std::size_t n, std::size_t* count) = 0;
  // Reads up to n bytes from `offset`, leaving the current position alone, and
  // stores the count, 0 at or past end of file. Concurrent: several threads
  // may read pieces of one file at once.
  virtual Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                        std::size_t* count) const = 0;
};

// The backend's steps of replacing one file of a directory, made by
// FileSystem::startReplacing. replaceFile (platform/replace_file.h) runs them
// in order: create a temporary, write it, finish it, commit it; after any
// failure, or when the content source throws, it discards the temporary.
// One thread at a time.
class FileReplacement {
 public:
  // Closes the temporary if it is still open; never removes it.
  virtual ~FileReplacement() = default;
  // Creates the new file `temporaryName` beside the target, for writing,
  // with the target's mode where there is an old file, else the default a new
  // file gets. Fails with *nameTaken set when something of that name exists
  // already: the caller tries another name.
  virtual Status create(const std::string& temporaryName, bool* nameTaken) = 0;
  // Appends `piece` to the temporary.
  virtual Status write(std::string_view piece) = 0;
  // Brings the temporary to stable storage and closes it.
  virtual Status finish() = 0;
  // Renames the finished temporary over the target: a link of the target's
  // name is replaced itself, never followed.
  virtual Status commit() = 0;
  // Closes the temporary if still open and removes it; quiet on failure.
  virtual void discard() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The starting directory: the process's current directory when the
  // FileSystem was made (or the directory a test backend was started in).
  virtual Result<DirectoryHandle> openStartingDirectory() = 0;

  // The directory `path` as the user typed it: relative to `base` (the
  // starting directory) or absolute. Fails for an empty path, for anything
  // that is not a directory and for a directory this process may not enter.
  virtual Result<DirectoryHandle> openDirectory(const DirectoryHandle& base,
                                                const std::string& path) = 0;

  // The subdirectory `entry` (as `list` gave it) of `parent`, links followed.
  // Fails as openDirectory does.
  virtual Result<DirectoryHandle> openSubdirectory(const DirectoryHandle& parent,
                                                   const DirEntry& entry) = 0;

  // Lists `directory` into *listing, replacing what it held. Every entry is
  // delivered, "." and ".." included where the platform lists them, in the
  // order of listsBefore on POSIX and in the platform's own order elsewhere.
  virtual Status list(const DirectoryHandle& directory, Listing* listing) = 0;

  // Where the files of `directory` are kept. A directory whose kind cannot be
  // learned counts as local.
  virtual StorageKind storageKind(const DirectoryHandle& directory) = 0;

  // The one count of the descriptors this process may hold, which the
  // backend's own directory levels and the readers of files share; null
  // where nothing of the kind runs out.
  virtual DescriptorBudget* descriptorBudget() { return nullptr; }

  // Opens the file as openForReading does, all but its check of writers,
  // which OpenFile::claim makes before the first read: for a file opened
  // ahead of the thread that reads it, which holds no writer off meanwhile.
  // Where the backend has no such open (opensAhead() false), the reader opens
  // the file itself.
  virtual bool opensAhead() const { return false; }
  virtual Result<OpenFile> openAhead(const DirectoryHandle& directory, const DirEntry& entry) {
    return openForReading(directory, entry);
  }

  // Called on a thread that is to open files for reading beside others that
  // do so too, before its first open: the backend may give the thread
  // descriptors of its own, so that the threads' opens and closes do not
  // queue on one table. What a thread opens may be read and let go on any
  // thread all the same.
  virtual void takeOwnDescriptors() {}

  // Opens the file `entry` (as `list` gave it) of `directory` for reading.
  // Fails for anything that is not a regular file and while another process
  // holds the file open for writing; never blocks, never creates a file.
  // What the listing showed as no regular file (DirEntry::unopenable) is
  // never opened; what turns out not to be one once opened (a FIFO or a
  // device put in a file's place since the listing) is closed unread.
  virtual Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                          const DirEntry& entry) = 0;

  // The size of the file `entry` of `directory`, links followed: for a file
  // that could not be opened and whose listing gave no size.
  virtual Status fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                          std::uint64_t* size) = 0;

  // The stamp of the file `entry` (as `list` gave it) of `directory`, links
  // followed, taken by one metadata call (or from the listing, where it gave
  // all of it), without opening the file for reading. Fails for a file gone
  // or a dangling link. Concurrent.
  virtual Status fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                           FileStamp* stamp) = 0;

  // The time now on the clock file times are taken by.
  virtual FileTime now() const = 0;

  // Starts replacing the file `name` of `directory`. Fails when an existing
  // regular file of that name is one this process may not write; whatever
  // else stands there (a link, a directory) is left to the rename to replace
  // or to refuse. The steps are in FileReplacement; replaceFile runs them.
  virtual Result<FileReplacement> startReplacing(const DirectoryHandle& directory,
                                                 const std::string& name) = 0;
  // The same for a file whose name has a form of the backend's own beside
  // the shown `name`, as nativePath gives it (DirEntry::nativeName's kind);
  // where the backend has no such form, by `name`.
  virtual Result<FileReplacement> startReplacingNative(const DirectoryHandle& directory,
                                                       const std::string& name,
                                                       const std::string& nativeName) {
    (void)nativeName;
    return startReplacing(directory, name);
  }

  // Whether the file system of `directory` takes a file of the name `name`
  // (by its backend form `nativeName`, where that is not empty) as far as the
  // name goes: not longer than the longest name it holds. The reason when
  // not; success where the limit is not known.
  virtual Status nameFits(const DirectoryHandle& directory, const std::string& name,
                          const std::string& nativeName) {
    (void)directory;
    (void)name;
    (void)nativeName;
    return {};
  }

  // The backend's own form of `path`, a path the user typed, where it
  // differs from `path` as the program shows it (on Windows, the command
  // line's own text of an argument the ANSI code page could not hold);
  // empty otherwise. The base name of that form names the catalogue on disk.
  virtual std::string nativePath(const std::string& path) const {
    (void)path;
    return {};
  }

  // The name the directory `path` stands for goes by in its parent: `path`
  // as openDirectory takes it (relative to `base` or absolute), "." and ".."
  // in it read as the system reads them when it opens the directory, so the
  // last part of the directory's full path; empty for a root. Where that
  // name has a form of the backend's own beside the shown one (as nativePath
  // gives it), the form goes to *nativeName, which is cleared otherwise.
  // False, with both left alone, where the backend cannot tell.
  virtual bool directoryName(const DirectoryHandle& base, const std::string& path,
                             std::string* name, std::string* nativeName) {
    (void)base;
    (void)path;
    (void)name;
    (void)nativeName;
    return false;
  }

  // Text for an error code of this backend, for messages to the user.
  virtual std::string describeError(int code) const = 0;
  std::string describe(Status status) const { return describeError(status.code()); }
};

// The backend of the platform the program was built for, with the process's
// current directory as its starting directory. Never null: if the starting
// directory cannot be opened, openStartingDirectory fails with the reason.
std::unique_ptr<FileSystem> makeSystemFileSystem();

}  // namespace dirtally
