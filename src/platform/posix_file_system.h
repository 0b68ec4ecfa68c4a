// FileSystem on POSIX. The current directory is a stack of directory
// descriptors and everything is opened relative to one of them, so the
// process's own working directory never changes, no path is ever assembled and
// no path length limits the walk. A DirectoryHandle shares the descriptor of
// its stack level, so files can be opened in it from any thread.
//
// Directories are held with O_PATH descriptors, which stand for a directory
// without reading it: entering needs search permission, as `cd` does, and only
// a listing needs read permission, as `ls` does. When descriptors run out, the
// levels farthest from the current directory are let go and found again by
// name when the walk comes back to them, each checked by device and inode, so
// the open-file limit bounds no depth.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond errno values.
inline constexpr int kErrorNotRegularFile = -1;
inline constexpr int kErrorOpenForWriting = -2;
// A directory that was let go and looked for again is no longer the one the
// walk entered: the tree was changed meanwhile.
inline constexpr int kErrorTreeChanged = -3;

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
  std::size_t descriptorsToSpare() const override { return descriptorsToSpare_; }
  bool opensFilesConcurrently() const override { return true; }
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const std::string& name) override;
  Status fileSize(const DirectoryHandle& directory, const std::string& name,
                  std::uint64_t* size) override;
  using FileSystem::replaceFile;
  Status replaceFile(const std::string& name, const ContentSource& content) override;
  std::string describeError(int code) const override;

 private:
  // One level of the current-directory stack. `directory` is null while the
  // level is let go; `name` (relative to the level below) and `id` find it again.
  struct Level {
    std::shared_ptr<PosixDirectory> directory;
    std::string name;
    DirectoryId id;
  };

  // All of these expect levelsMutex_ held.
  int top() const;
  std::size_t heldLevels() const;
  bool releaseFarLevels();
  Status openLevel(const PosixDirectory& at, Level* level);
  Status findAgain(std::size_t index);

  // Guards stack_: the walk's thread moves it, and a file opened on any thread
  // may let go of far levels when descriptors run out.
  mutable std::mutex levelsMutex_;
  std::vector<Level> stack_;  // innermost last; the first and the last are always held
  // How many levels may be held before far ones are let go: half the
  // open-file limit, the other half left to the files being read.
  std::size_t levelBudget_ = 0;
  std::size_t descriptorsToSpare_ = SIZE_MAX;
  int startError_ = 0;  // why the starting directory could not be opened
};

}  // namespace dirtally
