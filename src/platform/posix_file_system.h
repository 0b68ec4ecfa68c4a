// FileSystem on POSIX. The current directory is a stack of open directory
// descriptors and everything is opened relative to one of them, so the
// process's own working directory never changes, no path is ever assembled and
// no path length limits the walk. A DirectoryHandle shares the descriptor of
// its stack level, so files can be opened in it from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond errno values.
inline constexpr int kErrorNotRegularFile = -1;
inline constexpr int kErrorOpenForWriting = -2;

class PosixDirectory;

class PosixFileSystem final : public FileSystem {
 public:
  // Starts in `startDirectory` (the process's current directory for ".").
  explicit PosixFileSystem(const std::string& startDirectory = ".");
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Result<Listing> listFirst(DirEntry* first) override;
  Status setCurrentDirectory(const std::string& path) override;
  Result<SavedDirectory> getCurrentDirectory() override;
  Status setCurrentDirectory(const SavedDirectory& saved) override;
  Status currentDirectoryId(DirectoryId* id) override;
  std::shared_ptr<const DirectoryHandle> currentDirectoryHandle() override;
  bool opensFilesConcurrently() const override { return true; }
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const std::string& name) override;
  Status fileSize(const DirectoryHandle& directory, const std::string& name,
                  std::uint64_t* size) override;
  Status replaceFile(const std::string& name, std::string_view content) override;
  std::string describeError(int code) const override;

 private:
  bool ok() const { return !stack_.empty(); }
  int top() const;

  std::vector<std::shared_ptr<PosixDirectory>> stack_;  // innermost last
  int startError_ = 0;  // why the starting directory could not be opened
};

}  // namespace dirtally
