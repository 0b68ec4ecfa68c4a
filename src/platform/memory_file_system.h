// An in-memory FileSystem for tests: a tree of directories, files and
// directory links, failures that a test can switch on per entry, and a log of
// the calls, so a test can check the order of the walk and that it comes back
// to where it came from. Listings come in the order of listsBefore, as on
// POSIX. Errors are errno values described as the POSIX backend describes them.
// Files may be opened and read from several threads; the tree is built before.
#pragma once

#include <cstdint>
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
  // The size the listing reports, when it is to differ from the content.
  void setListedSize(std::string_view path, std::uint64_t size);

  // Failures, each with the errno value the operation reports.
  void failListing(std::string_view path, int error);
  void failEnter(std::string_view path, int error);
  void failOpen(std::string_view path, int error);
  // Reads deliver `goodBytes` bytes in all, then fail.
  void failReadAfter(std::string_view path, std::size_t goodBytes, int error);
  void failReturn(std::string_view path);  // ".." out of this directory fails
  void failReplace(int error);

  // "list <dir>", "enter <name>", "leave", "open <name>", "read <name> <count>",
  // "read <name> <count> at <offset>", "size <name>", "replace <name>", with
  // <dir> the path of the current directory. Not while files are being read.
  const std::vector<std::string>& calls() const { return calls_; }
  // Appends one line to the log; safe from any thread.
  void log(std::string call) const;
  // Content of a file, after replaceFile for example; nullopt if there is none.
  std::optional<std::string> fileContent(std::string_view path) const;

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
  using FileSystem::replaceFile;
  Status replaceFile(const std::string& name, const ContentSource& content) override;
  std::string describeError(int code) const override;

 private:
  struct Step {
    Node* node;
    std::string name;
  };
  using Path = std::vector<Step>;

  Node* find(std::string_view path) const;
  Node& make(std::string_view path, bool directory);
  std::string currentPath() const;

  std::unique_ptr<Node> root_;
  Path current_;
  int replaceError_ = 0;
  std::uint64_t nextId_ = 1;
  mutable std::mutex callsMutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace dirtally
