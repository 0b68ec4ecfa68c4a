// An in-memory FileSystem for tests: a tree of directories, files and
// directory links, failures that a test can switch on per entry, and a log of
// the calls, so a test can check the order of the walk. Listings come in the
// order of listsBefore, as on POSIX. Errors are errno values described as the
// POSIX backend describes them. Every builder and every operation takes the
// tree's lock, so operations may be called from several threads, and a test
// may change the tree while they run (onCall).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

class MemoryFileSystem final : public FileSystem {
 public:
  struct Node;

  MemoryFileSystem();
  ~MemoryFileSystem() override;

  // Builders. Paths are '/'-separated below the root, which is the starting
  // directory; missing parent directories are made.
  void addDirectory(std::string_view path);
  void addFile(std::string_view path, std::string content);
  // A directory link: entering `path` enters `target`.
  void addLink(std::string_view path, std::string_view target);
  // Adds `count` empty files named `prefix` and 0, 1, ... to the directory
  // `path` (made if missing), which holds none of those names yet: a listing
  // of any size, made without a look for each name.
  void addEmptyFiles(std::string_view path, std::size_t count, std::string_view prefix);
  // The size the listing reports, when it is to differ from the content.
  void setListedSize(std::string_view path, std::uint64_t size);
  // The clock file times are taken by (now()), which moves only when told:
  // every file made, written or renamed gets its time.
  void setClock(FileTime time);
  void advanceClock(std::int64_t seconds);
  // Sets the modification time of `path` (as touch -r does), which moves its
  // change time to the clock.
  void setModified(std::string_view path, FileTime time);
  // Changes the bytes of `path` beneath the file system, as a failing disk
  // does: no write, so neither time moves.
  void damage(std::string_view path, std::string content);
  // Renames `from` to `to`, keeping its identity, as rename(2) does: the
  // change time moves to the clock.
  void rename(std::string_view from, std::string_view to);
  // The device number every directory's identity carries (1 unless set), as
  // when a disk is mounted again elsewhere.
  void setDevice(std::uint64_t device);
  // Makes `path` (made if missing, a file if so) something that is neither a
  // file nor a directory, such as a FIFO or a device: listed with size 0 and
  // marked never to be opened (DirEntry::unopenable); one that came into a
  // listed file's place fails to open, with nothing read.
  void makeSpecial(std::string_view path);
  // Error code for what is not a regular file.
  static constexpr int kNotRegularFile = -1;
  // Removes `path` and everything below it. Their identities are handed out
  // again, the last freed first, to what is made next, as a file system
  // gives a freed inode to a new file. Handles and open files of what was
  // removed stay usable.
  void remove(std::string_view path);
  // Runs `hook` with every call as it is logged (see calls()), on the
  // calling thread, before the call looks at the tree (reads aside, which
  // are logged once done), with the tree not locked: where a test changes
  // the tree with the builders and remove(), as another process would
  // during the walk. Every builder and every call takes the tree's lock, so
  // the hook may change it while other threads read.
  void onCall(std::function<void(const std::string& call)> hook);

  // The storage every directory is on (local unless set): a share stands for
  // a network or FUSE mount.
  void setStorageKind(StorageKind kind) { storageKind_ = kind; }
  // Whether files may be opened ahead of their reading (openAhead: logged
  // "open <name>"; their claim, logged "claim <name>", fails with the error
  // failOpen set by then, as a writer that came meanwhile). Not unless set.
  void setOpensAhead(bool opens) { opensAhead_ = opens; }
  // Whether listings leave a file's size to the opened file (sizeListed
  // false), which leaves it to the first read (OpenFile::sizeTaken false),
  // as the POSIX backend does for what the listing shows as a regular file.
  // Not unless set.
  void setLeavesSizes(bool leaves) { leavesSizes_ = leaves; }

  // Failures, each with the errno value the operation reports.
  void failListing(std::string_view path, int error);
  void failEnter(std::string_view path, int error);
  void failOpen(std::string_view path, int error);
  // Reads deliver `goodBytes` bytes in all, then fail.
  void failReadAfter(std::string_view path, std::size_t goodBytes, int error);
  // Reads deliver `goodBytes` bytes in all, then throw std::bad_alloc, as
  // running out of memory while the file is read would.
  void failReadWithoutMemory(std::string_view path, std::size_t goodBytes);
  // Replacing a file fails at its start.
  void failReplace(int error);
  // Replacing a file fails when the temporary is finished, after it was written.
  void failFinish(int error);
  // Writing a replacement's temporary throws std::bad_alloc, as running out
  // of memory there would.
  void failWriteWithoutMemory();

  // "start", "enter <path as given>" for openDirectory, "enter <name>" for
  // openSubdirectory, "list <dir>", "open <name>", "read <name> <count>",
  // "read <name> <count> at <offset>", "size <name>", "replace <name>", with
  // <dir> the path by which the directory was reached. Not while files are
  // being read.
  const std::vector<std::string>& calls() const { return calls_; }
  // Appends one line to the log; safe from any thread.
  void log(std::string call) const;
  // Content of a file, after replaceFile for example; nullopt if there is none.
  std::optional<std::string> fileContent(std::string_view path) const;

  Result<DirectoryHandle> openStartingDirectory() override;
  Result<DirectoryHandle> openDirectory(const DirectoryHandle& base,
                                        const std::string& path) override;
  Result<DirectoryHandle> openSubdirectory(const DirectoryHandle& parent,
                                           const DirEntry& entry) override;
  Status list(const DirectoryHandle& directory, Listing* listing) override;
  StorageKind storageKind(const DirectoryHandle&) override { return storageKind_; }
  Result<OpenFile> openForReading(const DirectoryHandle& directory,
                                  const DirEntry& entry) override;
  bool opensAhead() const override { return opensAhead_; }
  Result<OpenFile> openAhead(const DirectoryHandle& directory, const DirEntry& entry) override;
  Status fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                  std::uint64_t* size) override;
  // Logged "stamp <name>".
  Status fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                   FileStamp* stamp) override;
  FileTime now() const override;
  Result<FileReplacement> startReplacing(const DirectoryHandle& directory,
                                         const std::string& name) override;
  // Names of up to 255 bytes, as most file systems hold.
  Status nameFits(const DirectoryHandle& directory, const std::string& name,
                  const std::string& nativeName) override;
  std::string describeError(int code) const override;

  // Held while the tree, or a file's content, is looked at or changed.
  std::mutex& treeMutex() const { return treeMutex_; }

 private:
  class Directory;
  class Replacement;

  Node* find(std::string_view path) const;
  Node& make(std::string_view path, bool directory);
  std::uint64_t newId();  // a freed identity if there is one, else a new one

  std::unique_ptr<Node> root_;
  StorageKind storageKind_ = StorageKind::kLocal;
  bool opensAhead_ = false;
  bool leavesSizes_ = false;
  int replaceError_ = 0;
  int finishError_ = 0;
  bool writeThrows_ = false;
  FileTime clock_{1'700'000'000, 0};  // guarded by treeMutex_
  std::uint64_t device_ = 1;             // guarded by treeMutex_
  std::uint64_t nextId_ = 1;
  std::vector<std::uint64_t> freedIds_;          // the last freed last
  std::vector<std::unique_ptr<Node>> removed_;   // kept for the handles that may point into them
  std::function<void(const std::string&)> callHook_;
  // Guards the tree once handles are open: replacing a file adds and removes
  // entries while other threads may list.
  mutable std::mutex treeMutex_;
  mutable std::mutex callsMutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace dirtally
