// Replacing a file all or nothing, the one way the program writes a file: the
// content goes to a temporary beside the target, named
// ".dirtally-<process id>-<attempt>.tmp", which is renamed over the target
// only once it is complete and on stable storage. The backends provide the
// steps (FileSystem::startReplacing); the order, the names and the clean-up
// are here, once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dirtally {

// A file's content handed over in pieces: each call returns the next piece,
// valid until the next call; an empty piece ends the content.
using ContentSource = std::function<std::string_view()>;

// Replaces the file `name` of `directory` with the pieces of `content`: the
// old file stays untouched unless the new one is complete. The pieces are
// written as they come, so the whole content never needs to be in memory at
// once. An existing file is replaced only where this process may write it,
// and the new one keeps its mode (and its owner where this process may give
// it); a link of that name is replaced, never followed. On failure, and when
// `content` throws (std::bad_alloc), no temporary is left behind; what
// `content` throws goes on to the caller. Any thread.
Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   const ContentSource& content);
// The same for a name that has a form of the file system's own beside the
// shown one (FileSystem::startReplacingNative); by `name` where it is empty.
Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   const std::string& nativeName, const ContentSource& content);
// The same with the content in one piece.
Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   std::string_view content);

// A replacement made in two steps, so that a file that must not take its
// place before another may be written while that one is: the temporary is
// written whole and put on stable storage at once (prepareReplacement), and
// renamed over the target only by commit(), on whatever thread; one never
// committed is removed when it goes. status() is the first step's outcome;
// commit() after a failed first step gives that failure again.
class PreparedReplacement {
 public:
  PreparedReplacement(PreparedReplacement&&) noexcept = default;
  PreparedReplacement& operator=(PreparedReplacement&&) = delete;
  ~PreparedReplacement();
  Status status() const { return status_; }
  Status commit();

 private:
  friend PreparedReplacement prepareReplacement(FileSystem&, const DirectoryHandle&,
                                                const std::string&, const std::string&,
                                                const ContentSource&);
  PreparedReplacement() = default;

  std::unique_ptr<FileReplacement> replacement_;  // null where none was started
  Status status_;
  bool committed_ = false;
};
// The first step of replaceFile, with the same arguments: everything but the
// rename. What `content` throws goes on to the caller, with no temporary
// left behind.
PreparedReplacement prepareReplacement(FileSystem& fs, const DirectoryHandle& directory,
                                       const std::string& name, const std::string& nativeName,
                                       const ContentSource& content);

// Whether `directory` takes a new file: creates a temporary there by the same
// steps replaceFile takes, and removes it again. The reason, when it does not
// (no write or search permission, a read-only file system). Nothing is left
// behind either way. Any thread.
Status probeNewFile(FileSystem& fs, const DirectoryHandle& directory);

// The name of the temporary of attempt `attempt` of process `processId`.
std::string temporaryName(std::uint64_t processId, int attempt);

}  // namespace dirtally
