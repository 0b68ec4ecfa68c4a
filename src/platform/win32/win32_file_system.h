// FileSystem on Windows, on the wide-character Win32 file functions. Every
// directory handle holds its directory's full "\\?\" path, and every entry is
// listed, entered, opened and sized by its UTF-16 name below that path, so a
// name is opened exactly as it was listed: whatever its characters, with its
// trailing dots and blanks, at any depth. What the program shows and stores is
// the ANSI form of each name (win32_text.h), the very bytes the ANSI functions
// give; where that form stands for another name too, the entry carries its own
// name beside it (DirEntry::nativeName).
//
// A handle also keeps its directory open without letting others delete it,
// which on Windows also keeps it from being renamed or moved while the handle
// lives. Nothing here depends on the process's current directory after the
// start, so every operation may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond the system's own.
inline constexpr int kWin32NotRegularFile = -1;  // a device or a pipe, never read
inline constexpr int kWin32DanglingLink = -2;    // a symbolic link whose target does not exist

// The system's text for a Win32 error code, on one line; "error <code>" for a
// code the system has no text for. Safe from any thread.
std::string win32ErrorText(std::uint32_t code);

// The kind of storage behind `path`, a prefixed full path ("\\?\C:\dir" or
// "\\?\UNC\server\share\dir"): a share for a UNC path and for a drive the
// system calls remote, local for the rest.
StorageKind win32StorageKind(const std::wstring& path);

class Win32FileSystem final : public FileSystem {
 public:
  // Starts in the process's current directory.
  Win32FileSystem();
  // Starts in `startDirectory`, a path as typed, without making it current.
  explicit Win32FileSystem(const std::string& startDirectory);

  Result<DirectoryHandle> openStartingDirectory() override;
  // `path` is taken as the user typed it where it is the ANSI form of an
  // argument of the process's command line: by that argument's UTF-16 text.
  Result<DirectoryHandle> openDirectory(const DirectoryHandle& base,
                                        const std::string& path) override;
  Result<DirectoryHandle> openSubdirectory(const DirectoryHandle& parent,
                                           const DirEntry& entry) override;
  Status list(const DirectoryHandle& directory, Listing* listing) override;
  StorageKind storageKind(const DirectoryHandle& directory) override;
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const DirEntry& entry) override;
  Status fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                  std::uint64_t* size) override;
  Status fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                   FileStamp* stamp) override;
  FileTime now() const override;
  Result<FileReplacement> startReplacing(const DirectoryHandle& directory,
                                         const std::string& name) override;
  Result<FileReplacement> startReplacingNative(const DirectoryHandle& directory,
                                               const std::string& name,
                                               const std::string& nativeName) override;
  // The typed argument's own form where its ANSI form stands for another text too.
  std::string nativePath(const std::string& path) const override;
  Status nameFits(const DirectoryHandle& directory, const std::string& name,
                  const std::string& nativeName) override;
  // By the system's full path of the typed path, as openDirectory makes it.
  bool directoryName(const DirectoryHandle& base, const std::string& path, std::string* name,
                     std::string* nativeName) override;
  std::string describeError(int code) const override;

 private:
  // The UTF-16 text of a path the user typed.
  std::wstring typedPath(const std::string& path) const;
  // The prefixed full path of `path` as typed, relative to `base`; empty
  // when the system cannot make one.
  std::wstring fullTypedPath(const DirectoryHandle& base, const std::string& path) const;

  std::wstring start_;  // full path of the starting directory; empty when it could not be had
  int startError_ = 0;
  std::vector<std::wstring> arguments_;  // the command line's arguments after the program's name
};

}  // namespace dirtally
