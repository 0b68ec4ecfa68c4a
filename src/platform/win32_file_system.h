// FileSystem on Windows, on the ANSI forms of the Win32 file functions: names
// are the bytes of the system's ANSI code page as the listing gives them, and
// listings come in the platform's own order. The current directory is the
// process's own, moved with SetCurrentDirectoryA, and files are opened by
// name relative to it; so opensFilesConcurrently() is false and every call
// but describeError belongs to the walk's thread.
//
// Paths are held to the Win32 limits instead of being cut short: a directory
// whose full path would be longer than MAX_PATH - 2 characters is not entered,
// and a file whose full path would be longer than MAX_PATH - 1 is not opened,
// each failing with ERROR_FILENAME_EXCED_RANGE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond the system's own.
inline constexpr int kWin32NotRegularFile = -1;       // a device or a pipe, never read
inline constexpr int kWin32NotCurrentDirectory = -2;  // a handle of another directory

// The system's text for a Win32 error code, on one line; "error <code>" for a
// code the system has no text for. Safe from any thread.
std::string win32ErrorText(std::uint32_t code);

class Win32Directory;

class Win32FileSystem final : public FileSystem {
 public:
  // Starts in the process's current directory.
  Win32FileSystem();
  // Makes `startDirectory` the process's current directory and starts there;
  // the directory current before is made current again when the object goes.
  explicit Win32FileSystem(const std::string& startDirectory);
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  Result<Listing> listFirst(DirEntry* first) override;
  Status setCurrentDirectory(const std::string& path) override;
  Result<SavedDirectory> getCurrentDirectory() override;
  Status setCurrentDirectory(const SavedDirectory& saved) override;
  Status currentDirectoryId(DirectoryId* id) override;
  std::shared_ptr<const DirectoryHandle> currentDirectoryHandle() override;
  bool opensFilesConcurrently() const override { return false; }
  // `directory` must be a handle of the current directory.
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const std::string& name) override;
  Status fileSize(const DirectoryHandle& directory, const std::string& name,
                  std::uint64_t* size) override;
  using FileSystem::replaceFile;
  Status replaceFile(const std::string& name, const ContentSource& content) override;
  std::string describeError(int code) const override;

 private:
  void start();
  Status checkCurrent(const DirectoryHandle& directory, const std::string& name) const;
  void moveTo(std::string path);

  std::shared_ptr<const Win32Directory> current_;  // null when the start failed
  // Full paths of the directories that entering a directory left, innermost
  // last: ".." goes back to exactly the one it came from.
  std::vector<std::string> left_;
  std::string restoreOnExit_;  // empty unless a start directory was given
  int startError_ = 0;
};

}  // namespace dirtally
