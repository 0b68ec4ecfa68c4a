#include "platform/replace_file.h"

#include "platform/process.h"

namespace dirtally {
namespace {

// Tries this many names before giving up: only stale temporaries of earlier
// runs that had this process's id could take them.
constexpr int kAttempts = 100;

// Creates the temporary of `replacement` under the first free name of this
// process's names.
Status createTemporary(FileReplacement& replacement) {
  // The temporary's name is short and of its own, so it fits wherever the
  // target's does, and it starts with a dot, so a later scan skips it.
  const std::uint64_t process = processId();
  for (int attempt = 0;; ++attempt) {
    bool nameTaken = false;
    const Status created = replacement.create(temporaryName(process, attempt), &nameTaken);
    if (created.ok() || !nameTaken || attempt + 1 >= kAttempts) return created;
  }
}

}  // namespace

std::string temporaryName(std::uint64_t processId, int attempt) {
  return ".dirtally-" + std::to_string(processId) + "-" + std::to_string(attempt) + ".tmp";
}

Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   const ContentSource& content) {
  return replaceFile(fs, directory, name, std::string(), content);
}

Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   const std::string& nativeName, const ContentSource& content) {
  return prepareReplacement(fs, directory, name, nativeName, content).commit();
}

PreparedReplacement prepareReplacement(FileSystem& fs, const DirectoryHandle& directory,
                                       const std::string& name, const std::string& nativeName,
                                       const ContentSource& content) {
  PreparedReplacement prepared;
  Result<FileReplacement> replacement =
      nativeName.empty() ? fs.startReplacing(directory, name)
                         : fs.startReplacingNative(directory, name, nativeName);
  prepared.status_ = replacement.status;
  if (!replacement.ok()) return prepared;
  if (const Status created = createTemporary(*replacement); !created.ok()) {
    prepared.status_ = created;
    return prepared;
  }
  // From here the temporary is removed unless it is renamed, also when the
  // content source throws.
  prepared.replacement_ = std::move(replacement.value);
  for (std::string_view piece = content(); !piece.empty(); piece = content()) {
    if (const Status written = prepared.replacement_->write(piece); !written.ok()) {
      prepared.status_ = written;
      return prepared;
    }
  }
  prepared.status_ = prepared.replacement_->finish();
  return prepared;
}

PreparedReplacement::~PreparedReplacement() {
  if (replacement_ != nullptr && !committed_) replacement_->discard();
}

Status PreparedReplacement::commit() {
  if (!status_.ok() || committed_ || replacement_ == nullptr) return status_;
  status_ = replacement_->commit();
  committed_ = status_.ok();
  return status_;
}

Status replaceFile(FileSystem& fs, const DirectoryHandle& directory, const std::string& name,
                   std::string_view content) {
  bool given = false;
  return replaceFile(fs, directory, name, [&]() -> std::string_view {
    if (given) return {};
    given = true;
    return content;
  });
}

Status probeNewFile(FileSystem& fs, const DirectoryHandle& directory) {
  // The target is never reached: only the temporary is made, and removed.
  const Result<FileReplacement> replacement = fs.startReplacing(directory, ".dirtally-probe");
  if (!replacement.ok()) return replacement.status;
  const Status created = createTemporary(*replacement);
  if (created.ok()) replacement->discard();
  return created;
}

}  // namespace dirtally
