// The few operating-system services the program uses: listing the current
// directory, moving the current directory, reading files and replacing the
// catalogue file. Everything above this interface is platform-neutral; each
// backend (POSIX today) lives in its own file and turns its OS error codes into
// text in exactly one place, describeError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dirtally {

// Attribute bit of DirEntry::attributes that marks a directory.
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;

// One entry of a directory listing.
struct DirEntry {
  std::string name;  // the entry's own name, no directory part
  std::uint32_t attributes = 0;
  std::uint32_t sizeHigh = 0;
  std::uint32_t sizeLow = 0;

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

// A file opened for sequential reading. Destruction closes it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Reads up to n bytes into buffer. Returns true and stores the count (0 at end
  // of file) on success; false on failure, with lastError() telling why.
  virtual bool readChunk(char* buffer, std::size_t n, std::size_t* count) = 0;
  virtual int lastError() const = 0;
};

// A remembered current directory that can be made current again.
class SavedDirectory {
 public:
  virtual ~SavedDirectory() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Lists the current directory. Every entry is delivered, "." and ".."
  // included, the first one in *first. Returns null on failure (lastError()).
  virtual std::unique_ptr<Listing> listFirst(DirEntry* first) = 0;

  // Makes `path` current: a name relative to the current directory, a path as
  // the user typed it, or "..", which returns to the directory that was current
  // before the last directory was entered (also when that one was entered
  // through a symbolic link). On failure the current directory is unchanged.
  virtual bool setCurrentDirectory(const std::string& path) = 0;

  // Remembers the current directory, whatever its path length; null on failure.
  virtual std::unique_ptr<SavedDirectory> getCurrentDirectory() = 0;
  // Makes a remembered directory current again. Returns false on failure.
  virtual bool setCurrentDirectory(const SavedDirectory& saved) = 0;

  // Identity of the current directory; false on failure.
  virtual bool currentDirectoryId(DirectoryId* id) = 0;

  // Opens the listed file `entry` of the current directory for reading. Fails
  // (null, lastError()) for anything that is not a regular file and while
  // another process holds the file open for writing; never blocks, never
  // creates a file. A backend whose listing leaves the size of regular files
  // to be read from the opened file (cheaper than a lookup by name) fills
  // entry's size here, whether the open succeeds or not.
  virtual std::unique_ptr<OpenFile> openForReading(DirEntry* entry) = 0;
  // The same for a bare name.
  std::unique_ptr<OpenFile> openForReading(const std::string& name) {
    DirEntry entry;
    entry.name = name;
    return openForReading(&entry);
  }

  // Replaces the file `name` of the current directory with `content`, all or
  // nothing: the old file stays untouched unless the new one is complete.
  // Returns false on failure (lastError()).
  virtual bool replaceFile(const std::string& name, std::string_view content) = 0;

  // The error code of the last failed operation of this object.
  virtual int lastError() const = 0;
  // Text for an error code of this backend, for messages to the user.
  virtual std::string describeError(int code) const = 0;
};

}  // namespace dirtally

namespace dirtally {
// The backend of the platform the program was built for, with the process's
// current directory as its starting directory. Null if that cannot be opened.
std::unique_ptr<FileSystem> makeSystemFileSystem();

// Sets the process up so that a failed write to standard output (a closed
// pipe) shows as a stream error instead of ending the process unseen.
void prepareStandardStreams();
}  // namespace dirtally
