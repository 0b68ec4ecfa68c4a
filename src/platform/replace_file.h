// Replacing a file all or nothing, the one way the program writes a file: the
// content goes to a temporary beside the target, named
// ".dirtally-<process id>-<attempt>.tmp", which is renamed over the target
// only once it is complete and on stable storage. The backends provide the
// steps (FileSystem::startReplacing); the order, the names and the clean-up
// are here, once.
#pragma once

#include <functional>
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

// Whether `directory` takes a new file: creates a temporary there by the same
// steps replaceFile takes, and removes it again. The reason, when it does not
// (no write or search permission, a read-only file system). Nothing is left
// behind either way. Any thread.
Status probeNewFile(FileSystem& fs, const DirectoryHandle& directory);

// The name of the temporary of attempt `attempt` of process `processId`.
std::string temporaryName(std::uint64_t processId, int attempt);

}  // namespace dirtally
