/*
 * Serves file system calls from a tree of nodes held in memory, keeping a stack of steps from the
 * root as the current directory. Builders and failure setters go through make(), which creates
 * what a path lacks; listing, entering and replacing work on the top of the stack, while opening
 * and sizing work on a directory handle, whatever the stack does meanwhile. Nodes are passed
 * around as raw pointers, which hold because the root owns them all and none is removed.
 * Operations append to a shared call log, the one thing here under a lock, so the tree must not
 * change while other threads read.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"
#include "platform/listing_order.h"

namespace dirtally {

struct MemoryFileSystem::Node {
  std::string name;
  bool directory = false;
  Node* linkTarget = nullptr;  // set for a directory link
  std::string content;
  // Kept apart from the content, so a listing can report one size while size() of the opened file
  // and fileSize() report the real one.
  std::uint64_t listedSize = 0;
  std::uint64_t id = 0;
  // Held by pointer so that a node keeps its address when the vector grows; handles, saved
  // directories, links and the current path all point at nodes.
  std::vector<std::unique_ptr<Node>> children;
  int listError = 0;
  int enterError = 0;
  int openError = 0;
  int readError = 0;
  // Counts only while readError is not 0.
  std::size_t readGoodBytes = 0;
  bool returnFails = false;

  Node* child(std::string_view childName) const {
    for (const auto& c : children) {
      if (c->name == childName) return c.get();
    }
    return nullptr;
  }
  // Follows one link and no further. For a plain file or directory it gives the node itself.
  Node* resolved() { return linkTarget != nullptr ? linkTarget : this; }
};

namespace {

// Skips empty parts, so "/a//b/" gives "a" and "b", and "" or "/" gives none. The parts are views
// into `path` and must not outlive its characters.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

class MemoryListing final : public Listing {
 public:
  explicit MemoryListing(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  bool listNext(DirEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = entries_[next_++];
    return true;
  }

 private:
  std::vector<DirEntry> entries_;
  // Starts at 1 because listFirst() has already handed out entry 0.
  std::size_t next_ = 1;
};

// Points straight at a node, so files can be opened through it after the current directory has
// moved on. It does not own the node and must not outlive the file system.
class MemoryDirectory final : public DirectoryHandle {
 public:
  explicit MemoryDirectory(const MemoryFileSystem::Node* node) : node(node) {}
  const MemoryFileSystem::Node* node;
};

class MemoryOpenFile final : public OpenFile {
 public:
  MemoryOpenFile(const MemoryFileSystem::Node& node, const MemoryFileSystem& fs)
      : node_(node), fs_(fs) {}
  std::uint64_t size() const override { return node_.content.size(); }
  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override;
  Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                std::size_t* count) const override;

 private:
  Status copy(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* count,
              const std::string& where) const;

  const MemoryFileSystem::Node& node_;
  const MemoryFileSystem& fs_;
  std::size_t position_ = 0;
};

// Holds pairs of its own because MemoryFileSystem::Step is private and can't be named here.
class MemorySavedDirectory final : public SavedDirectory {
 public:
  using Path = std::vector<std::pair<MemoryFileSystem::Node*, std::string>>;
  explicit MemorySavedDirectory(Path path) : path(std::move(path)) {}
  Path path;
};

}  // namespace

// Shared by both kinds of read; `where` only completes the log line. With 10 bytes of content,
// readGoodBytes 4 and a read error set, a read of 8 at offset 0 delivers 4 bytes, and the next
// one, at offset 4, fails.
Status MemoryOpenFile::copy(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* count,
                            const std::string& where) const {
  std::size_t end = node_.content.size();
  if (node_.readError != 0) {
    if (offset >= node_.readGoodBytes) {
      fs_.log("read " + node_.name + " failed" + where);
      *count = 0;
      return Status::error(node_.readError);
    }
    end = std::min(end, node_.readGoodBytes);
  }
  // An offset at or past the end becomes `end`, so `end - from` can't wrap around and the read
  // succeeds with 0 bytes. The cast is made only for offsets below `end`, which fit.
  const std::size_t from = offset < end ? static_cast<std::size_t>(offset) : end;
  const std::size_t take = std::min(n, end - from);
  std::memcpy(buffer, node_.content.data() + from, take);
  *count = take;
  fs_.log("read " + node_.name + " " + std::to_string(take) + where);
  return {};
}

Status MemoryOpenFile::readChunk(char* buffer, std::size_t n, std::size_t* count) {
  const Status status = copy(position_, buffer, n, count, "");
  // copy() sets the count to 0 on failure, so the position stays put and a repeated read fails
  // again.
  position_ += *count;
  return status;
}

Status MemoryOpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::size_t* count) const {
  return copy(offset, buffer, n, count, " at " + std::to_string(offset));
}

// The root takes id 1 and becomes the bottom step of the current path, which leaving a directory
// never pops.
MemoryFileSystem::MemoryFileSystem() : root_(std::make_unique<Node>()) {
  root_->directory = true;
  root_->id = nextId_++;
  current_.push_back({root_.get(), ""});
}

MemoryFileSystem::~MemoryFileSystem() = default;

// Links are followed on the way but not at the end: with a link "l" to "d", "l/f" finds the file
// in "d", while "l" finds the link itself.
MemoryFileSystem::Node* MemoryFileSystem::find(std::string_view path) const {
  Node* node = root_.get();
  for (std::string_view part : split(path)) {
    node = node->resolved()->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Returns the node at `path`, creating what is missing: for "a/b/c" with `directory` false, "a"
// and "b" become directories and "c" a file. A node that exists is returned as it is, whatever
// `directory` says.
MemoryFileSystem::Node& MemoryFileSystem::make(std::string_view path, bool directory) {
  Node* node = root_.get();
  const std::vector<std::string_view> parts = split(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Node* parent = node->resolved();
    node = parent->child(parts[i]);
    if (node == nullptr) {
      auto fresh = std::make_unique<Node>();
      fresh->name = std::string(parts[i]);
      fresh->directory = directory || i + 1 < parts.size();
      fresh->id = nextId_++;
      node = fresh.get();
      parent->children.push_back(std::move(fresh));
    }
  }
  return *node;
}

void MemoryFileSystem::addDirectory(std::string_view path) { make(path, true); }

void MemoryFileSystem::addFile(std::string_view path, std::string content) {
  Node& node = make(path, false);
  node.listedSize = content.size();
  node.content = std::move(content);
}

void MemoryFileSystem::addLink(std::string_view path, std::string_view target) {
  Node& node = make(path, true);
  // Looked up now, so the target has to be in the tree already; if it isn't, the pointer stays
  // null and the entry behaves as an empty directory.
  node.linkTarget = find(target);
}

void MemoryFileSystem::setListedSize(std::string_view path, std::uint64_t size) {
  make(path, false).listedSize = size;
}

void MemoryFileSystem::failListing(std::string_view path, int error) {
  // Set on the link's target, since listFirst() sees only resolved nodes: the listing fails by
  // whichever path the directory was entered. failEnter() marks the entry itself, so a link can
  // fail while its target can still be entered.
  make(path, true).resolved()->listError = error;
}
void MemoryFileSystem::failEnter(std::string_view path, int error) {
  make(path, true).enterError = error;
}
void MemoryFileSystem::failOpen(std::string_view path, int error) {
  make(path, false).openError = error;
}
void MemoryFileSystem::failReadAfter(std::string_view path, std::size_t goodBytes, int error) {
  Node& node = make(path, false);
  node.readGoodBytes = goodBytes;
  node.readError = error;
}
void MemoryFileSystem::failReturn(std::string_view path) { make(path, true).returnFails = true; }
void MemoryFileSystem::failReplace(int error) { replaceError_ = error; }

std::optional<std::string> MemoryFileSystem::fileContent(std::string_view path) const {
  const Node* node = find(path);
  if (node == nullptr || node->directory) return std::nullopt;
  return node->content;
}

void MemoryFileSystem::log(std::string call) const {
  const std::lock_guard lock(callsMutex_);
  calls_.push_back(std::move(call));
}

// Starts at step 1 because the root's name is empty. A directory entered through a link appears
// under the link's name.
std::string MemoryFileSystem::currentPath() const {
  std::string path;
  for (std::size_t i = 1; i < current_.size(); ++i) path += "/" + current_[i].name;
  return path.empty() ? "/" : path;
}

Result<Listing> MemoryFileSystem::listFirst(DirEntry* first) {
  log("list " + currentPath());
  const Node* dir = current_.back().node;
  if (dir->listError != 0) return Status::error(dir->listError);
  // "." and ".." are listed too, as in a real directory, so even an empty one has a first entry.
  std::vector<DirEntry> entries(2);
  entries[0].name.assign(1, '.');
  entries[1].name.assign(2, '.');
  entries[0].attributes = entries[1].attributes = kDirectoryAttribute;
  for (const auto& child : dir->children) {
    DirEntry& entry = entries.emplace_back();
    entry.name = child->name;
    if (child->directory) {
      entry.attributes = kDirectoryAttribute;
    } else {
      entry.setSize(child->listedSize);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return listsBefore(a.name, b.name); });
  *first = entries.front();
  return std::make_unique<MemoryListing>(std::move(entries));
}

// A bare ".." goes up one step and can be made to fail by failReturn(). Other paths are walked
// part by part, and there a ".." at the root stays at the root.
Status MemoryFileSystem::setCurrentDirectory(const std::string& path) {
  if (path == "..") {
    log("leave");
    if (current_.back().node->returnFails) return Status::error(EIO);
    if (current_.size() > 1) {
      current_.pop_back();
      return {};
    }
    return Status::error(ENOENT);
  }
  log("enter " + path);
  // Walks a copy, so a failure halfway leaves the current directory as it was.
  Path walked = path.starts_with('/') ? Path{current_.front()} : current_;
  const std::vector<std::string_view> parts = split(path);
  if (parts.empty()) return Status::error(ENOENT);
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    Node* node = walked.back().node->child(part);
    if (node == nullptr) return Status::error(ENOENT);
    if (!node->directory) return Status::error(ENOTDIR);
    if (node->enterError != 0) return Status::error(node->enterError);
    // Pairs the target's node with the link's name, so ".." later returns to the directory holding
    // the link, not to the target's parent.
    walked.push_back({node->resolved(), std::string(part)});
  }
  current_ = std::move(walked);
  return {};
}

Result<SavedDirectory> MemoryFileSystem::getCurrentDirectory() {
  MemorySavedDirectory::Path path;
  for (const Step& step : current_) path.emplace_back(step.node, step.name);
  return std::make_unique<MemorySavedDirectory>(std::move(path));
}

// Puts back the whole chain of steps without looking at enterError or returnFails. `saved` must
// come from getCurrentDirectory() of this class, as the cast is unchecked.
Status MemoryFileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  log("restore");
  current_.clear();
  for (const auto& [node, name] : static_cast<const MemorySavedDirectory&>(saved).path) {
    current_.push_back({node, name});
  }
  return {};
}

Status MemoryFileSystem::currentDirectoryId(DirectoryId* id) {
  id->device = 1;
  // The current node is already resolved, so a directory has the same identity whether entered
  // directly or through a link, which lets a caller recognise a cycle.
  id->inode = current_.back().node->id;
  return {};
}

std::shared_ptr<const DirectoryHandle> MemoryFileSystem::currentDirectoryHandle() {
  return std::make_shared<MemoryDirectory>(current_.back().node);
}

Result<OpenFile> MemoryFileSystem::openForReading(const DirectoryHandle& directory,
                                                  const std::string& name) {
  log("open " + name);
  const Node* node = static_cast<const MemoryDirectory&>(directory).node->child(name);
  // A missing entry or a directory is reported ahead of the error set by failOpen(). Links count
  // as directories here.
  const int error = node == nullptr        ? ENOENT
                    : node->directory      ? EISDIR
                    : node->openError != 0 ? node->openError
                                           : 0;
  if (error != 0) return Status::error(error);
  return std::make_unique<MemoryOpenFile>(*node, *this);
}

Status MemoryFileSystem::fileSize(const DirectoryHandle& directory, const std::string& name,
                                  std::uint64_t* size) {
  log("size " + name);
  const Node* node = static_cast<const MemoryDirectory&>(directory).node->child(name);
  if (node == nullptr) return Status::error(ENOENT);
  if (node->directory) return Status::error(EISDIR);
  *size = node->content.size();
  return {};
}

Status MemoryFileSystem::replaceFile(const std::string& name, const ContentSource& content) {
  log("replace " + name);
  // Checked before the tree is touched, so a failed replacement leaves the old content in place.
  if (replaceError_ != 0) return Status::error(replaceError_);
  Node* dir = current_.back().node;
  Node* node = dir->child(name);
  if (node != nullptr && node->directory) return Status::error(EISDIR);
  if (node == nullptr) {
    auto fresh = std::make_unique<Node>();
    fresh->name = name;
    fresh->id = nextId_++;
    node = fresh.get();
    dir->children.push_back(std::move(fresh));
  }
  node->content.clear();
  // An empty piece ends the content. An existing file keeps its node, and with it its id and any
  // failures set on it.
  for (std::string_view piece = content(); !piece.empty(); piece = content()) {
    node->content.append(piece);
  }
  // Overrides a size given earlier by setListedSize().
  node->listedSize = node->content.size();
  return {};
}

std::string MemoryFileSystem::describeError(int code) const { return errnoText(code); }

}  // namespace dirtally
