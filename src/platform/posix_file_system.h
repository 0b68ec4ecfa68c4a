// FileSystem on POSIX. The current directory is a stack of open directory
// descriptors and everything is opened relative to the top one, so the
// process's own working directory never changes, no path is ever assembled and
// no path length limits the walk.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond errno values.
inline constexpr int kErrorNotRegularFile = -1;
inline constexpr int kErrorOpenForWriting = -2;

class PosixFileSystem final : public FileSystem {
 public:
  // Starts in `startDirectory` (the process's current directory for ".").
  explicit PosixFileSystem(const std::string& startDirectory = ".");
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // False if the starting directory could not be opened; every operation then fails.
  bool ok() const { return !stack_.empty(); }

  std::unique_ptr<Listing> listFirst(DirEntry* first) override;
  bool setCurrentDirectory(const std::string& path) override;
  std::unique_ptr<SavedDirectory> getCurrentDirectory() override;
  bool setCurrentDirectory(const SavedDirectory& saved) override;
  bool currentDirectoryId(DirectoryId* id) override;
  using FileSystem::openForReading;
  std::unique_ptr<OpenFile> openForReading(DirEntry* entry) override;
  bool replaceFile(const std::string& name, std::string_view content) override;
  int lastError() const override { return lastError_; }
  std::string describeError(int code) const override;

 private:
  int top() const { return stack_.back(); }
  bool fail(int code);

  std::vector<int> stack_;  // open directory descriptors, innermost last
  int lastError_ = 0;
};

}  // namespace dirtally
