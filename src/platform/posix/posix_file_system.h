// FileSystem on POSIX. Every directory handle holds a descriptor of its
// directory and everything is opened relative to one, so the process's own
// working directory never changes, no path is ever assembled and no path
// length limits the walk. Files and subdirectories can be opened in a handle
// from any thread.
//
// Directories are held with O_PATH descriptors, which stand for a directory
// without reading it: opening one needs search permission, as `cd` does, and
// only a listing needs read permission, as `ls` does. When descriptors run
// out, or the levels' share of the descriptor budget is used up, the handles
// farthest from the directory the walk is in let their descriptors go, and
// each is found again by name when it is used next, checked by device and
// inode on the way, so the open-file limit bounds no depth. The starting
// directory and the directory the walk opened or listed last are never let
// go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/descriptor_budget.h"
#include "platform/file_system.h"

namespace dirtally {

// Error codes of this backend beyond errno values.
inline constexpr int kErrorNotRegularFile = -1;
inline constexpr int kErrorOpenForWriting = -2;
// A directory that was let go and looked for again is no longer the one the
// walk opened: the tree was changed meanwhile.
inline constexpr int kErrorTreeChanged = -3;
// A symbolic link whose target does not exist.
inline constexpr int kErrorDanglingLink = -4;

// The kind of storage behind a file system of the type statfs reports in
// f_type on Linux: a share for the network file systems (NFS, SMB and CIFS,
// 9P, Ceph, AFS, Coda, Lustre and their like) and FUSE; local for the rest.
StorageKind storageKindOfFileSystemType(std::uint64_t type);

class PosixFileSystem final : public FileSystem {
 public:
  // Starts in `startDirectory` (the process's current directory for ".").
  explicit PosixFileSystem(const std::string& startDirectory = ".");
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  Result<DirectoryHandle> openStartingDirectory() override;
  Result<DirectoryHandle> openDirectory(const DirectoryHandle& base,
                                        const std::string& path) override;
  Result<DirectoryHandle> openSubdirectory(const DirectoryHandle& parent,
                                           const DirEntry& entry) override;
  Status list(const DirectoryHandle& directory, Listing* listing) override;
  StorageKind storageKind(const DirectoryHandle& directory) override;
  DescriptorBudget* descriptorBudget() override { return budget_ ? &*budget_ : nullptr; }
  void takeOwnDescriptors() override;
  bool opensAhead() const override { return true; }
  Result<OpenFile> openAhead(const DirectoryHandle& directory, const DirEntry& entry) override;
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const DirEntry& entry) override;
  Status fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                  std::uint64_t* size) override;
  Status fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                   FileStamp* stamp) override;
  FileTime now() const override;
  Result<FileReplacement> startReplacing(const DirectoryHandle& directory,
                                         const std::string& name) override;
  Status nameFits(const DirectoryHandle& directory, const std::string& name,
                  const std::string& nativeName) override;
  // By the full path the system keeps for the directory's descriptor; for
  // a directory that cannot be opened, by the starting directory's full path
  // and `path` read part by part.
  bool directoryName(const DirectoryHandle& base, const std::string& path, std::string* name,
                     std::string* nativeName) override;
  std::string describeError(int code) const override;

 private:
  struct Descriptor;  // an open descriptor, closed when the last holder lets go
  struct Level;       // one open directory behind its handles
  class Handle;
  class Replacement;

  // A descriptor of `level`'s directory, found again if it was let go; it
  // stays open while *fd is held.
  Status descriptorOf(Level& level, std::shared_ptr<const Descriptor>* fd);
  // openForReading, with the check of writers made now or left to claim().
  Result<OpenFile> open(const DirectoryHandle& directory, const DirEntry& entry, bool claimNow);
  // The descriptor of `directory` the calling thread opens files through:
  // the level's own (held in *at) or, on a thread with a table of its own,
  // that thread's copy.
  Status directoryHere(const DirectoryHandle& directory, std::shared_ptr<const Descriptor>* at,
                       int* fd);
  Result<DirectoryHandle> openBelow(const std::shared_ptr<Level>& parent, const std::string& name);
  // Lets far levels go (releaseFarLevels) with levelsMutex_ taken.
  bool relieve();
  // Called by a Level as it goes.
  void forget(Level& level);

  // All of these expect levelsMutex_ held.
  bool releaseFarLevels();
  Status findAgain(Level& level, std::shared_ptr<const Descriptor>* fd);
  // The levels from `level` up to the first one held, not included, into
  // *way, and that one's descriptor.
  static std::shared_ptr<const Descriptor> wayUp(const Level& level,
                                                 std::vector<const Level*>* way);
  // Opens the way down from the directory `from` (left open) through `way`,
  // as wayUp gave it, by name, each directory on the way checked to be the
  // one the walk opened, by device and inode, or nothing is read from it:
  // the last one's descriptor (O_PATH), or -1 with *why set. Needs no lock.
  static int openWayDown(int from, const std::vector<const Level*>& way,
                         const std::function<bool()>& relieve, Status* why);
  // `level`, let go or new, holds `fd` from now on, with a level's share.
  void hold(Level& level, std::shared_ptr<const Descriptor> fd);

  // Null where the open-file limit is none. Declared before anything that
  // may hold a share of it.
  std::optional<DescriptorBudget> budget_;

  // Guards levels_, current_ and every Level's descriptor: any thread may
  // open a directory, and a file opened on any thread may let go of far
  // levels when descriptors run out. A Level's descriptor is null exactly
  // while it is let go; the starting directory's never is. A Level holds a
  // share of budget_ exactly while it holds a descriptor.
  mutable std::mutex levelsMutex_;
  std::unordered_set<Level*> levels_;  // every Level alive, held or let go
  // The directory the walk is in: the one opened or listed last, or the
  // parent of that one once it went. Never let go.
  const Level* current_ = nullptr;
  std::shared_ptr<const Descriptor> start_;  // null when the start could not be opened
  DirectoryId startId_;
  int startError_ = 0;  // why the starting directory could not be opened
};

}  // namespace dirtally
