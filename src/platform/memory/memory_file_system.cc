/*
 * Keeps a whole directory tree in memory and serves it through the file system interface, so that
 * tests can plant files, links, clocks and failures and then see which calls were made. The tree
 * of nodes hangs from `root_` and is guarded by `treeMutex_`; directory handles and open files
 * keep plain pointers into it, so `remove` parks nodes in `removed_` instead of destroying them.
 * An operation tells `log` its name while the tree is unlocked, because the test's hook may change
 * the tree from there. Planted failures lie dormant in nodes or in the file system until the
 * matching call meets them.
 */
#include "platform/memory/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/errno_text.h"
#include "platform/listing_order.h"

namespace dirtally {

// A parent owns its children through `unique_ptr`, so a node keeps its address when it is renamed
// or its siblings are reallocated; open handles depend on that. `listedSize` is held apart from
// `content` so that the size the system reports can disagree with what a read delivers.
struct MemoryFileSystem::Node {
  std::string name;
  bool directory = false;
  bool special = false;  // neither a file nor a directory
  Node* linkTarget = nullptr;  // set for a directory link
  std::string content;
  std::uint64_t listedSize = 0;
  std::uint64_t id = 0;
  FileTime modified;
  FileTime changed;
  std::vector<std::unique_ptr<Node>> children;
  int listError = 0;
  int enterError = 0;
  int openError = 0;
  int readError = 0;
  bool readThrows = false;  // instead of readError
  // Bytes that can be read before `readError` or `readThrows` takes effect; without one of those
  // two it is ignored.
  std::size_t readGoodBytes = 0;

  // A linear search with exact comparison of case, giving null when there is no such child. A
  // link's own node is searched, not its target, so callers go through `resolved` first.
  Node* child(std::string_view childName) const {
    for (const auto& c : children) {
      if (c->name == childName) return c.get();
    }
    return nullptr;
  }
  // Follows one step only: a link whose target is itself a link ends at that second link.
  Node* resolved() { return linkTarget != nullptr ? linkTarget : this; }
};

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b", while "" and "/" give nothing, which
// `find` and `make` take as the root. "." and ".." come through as ordinary parts. The views point
// into `path`, which must outlive them.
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

// The size is that of the real content, not `listedSize`, so a size planted by `setListedSize`
// does not show in a stamp. The caller holds the tree's lock.
FileStamp stampOf(const MemoryFileSystem::Node& node) {
  FileStamp stamp;
  stamp.modified = node.modified;
  stamp.changed = node.changed;
  stamp.fileId = node.id;
  stamp.size = node.content.size();
  return stamp;
}

// Refers to its node without owning it. The node outlives a `remove` or `rename` of its path, so
// reading goes on as from a file held open.
class MemoryOpenFile final : public OpenFile {
 public:
  // `claimed` false: opened ahead, its claim still to come.
  // `sizeTaken` false: the size left to the first read.
  MemoryOpenFile(const MemoryFileSystem::Node& node, const MemoryFileSystem& fs, bool claimed,
                 bool sizeTaken)
      : node_(node), fs_(fs), claimed_(claimed), sizeTaken_(sizeTaken) {}
  std::uint64_t size() const override;
  bool sizeTaken() const override { return sizeTaken_; }
  Status takeSize() override {
    sizeTaken_ = true;
    return {};
  }
  Status claim() override;
  Status stamp(FileStamp* stamp) const override;
  // Turns a file made by `openForReading`, which counts as claimed at once, into one opened ahead,
  // whose `claim` is then logged and can fail.
  void leaveClaim() { claimed_ = false; }
  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override;
  Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                std::size_t* count) const override;

 private:
  Status copy(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* count,
              const std::string& where) const;

  const MemoryFileSystem::Node& node_;
  const MemoryFileSystem& fs_;
  std::size_t position_ = 0;
  bool claimed_;
  bool sizeTaken_;
};

}  // namespace

// Only the first claim of a file opened ahead does anything; otherwise success is returned without
// a log entry. `openError` is looked at again because it may have been planted after the file was
// opened.
Status MemoryOpenFile::claim() {
  if (claimed_) return {};
  claimed_ = true;
  fs_.log("claim " + node_.name);
  const std::lock_guard lock(fs_.treeMutex());
  return node_.openError != 0 ? Status::error(node_.openError) : Status();
}

Status MemoryOpenFile::stamp(FileStamp* stamp) const {
  fs_.log("stamp open " + node_.name);
  const std::lock_guard lock(fs_.treeMutex());
  *stamp = stampOf(node_);
  return {};
}

// What the system tells of the file's size, as the listing does.
std::uint64_t MemoryOpenFile::size() const {
  const std::lock_guard lock(fs_.treeMutex());
  return node_.listedSize;
}

// Serves both kinds of read; `where` only adds the offset to the log entry. Ten bytes of content
// read at offset 8 with room for 5 give 2 bytes, and a read at or past the end gives success with
// a count of 0.
Status MemoryOpenFile::copy(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* count,
                            const std::string& where) const {
  // The log, and with it a test's hook, only once the tree is let go: the
  // hook may change it.
  int error = 0;
  {
    const std::lock_guard lock(fs_.treeMutex());
    std::size_t end = node_.content.size();
    if (node_.readError != 0 || node_.readThrows) {
      // With 10 bytes of content, 4 good ones and a buffer of 8, the first read gives 4 bytes and
      // the next, at offset 4, fails. If the good bytes exceed the content, the offset stops at
      // the content's end and the failure is never reached.
      if (offset >= node_.readGoodBytes) {
        // Leaves by exception: the lock is released on the way out, but nothing is logged and
        // `*count` is not set.
        if (node_.readThrows) throw std::bad_alloc();
        error = node_.readError;
      }
      end = std::min(end, node_.readGoodBytes);
    }
    if (error == 0) {
      // Compared in 64 bits before the cast, so a huge offset cannot wrap to a small one where
      // `size_t` is narrower. It also keeps `from` at or below `end`, so the subtraction below
      // cannot go under zero.
      const std::size_t from = offset < end ? static_cast<std::size_t>(offset) : end;
      *count = std::min(n, end - from);
      std::memcpy(buffer, node_.content.data() + from, *count);
    }
  }
  if (error != 0) {
    fs_.log("read " + node_.name + " failed" + where);
    *count = 0;
    return Status::error(error);
  }
  fs_.log("read " + node_.name + " " + std::to_string(*count) + where);
  return {};
}

// A failed read sets the count to 0, so the position stays put and a repeated call fails at the
// same place. `readAt` leaves the position alone.
Status MemoryOpenFile::readChunk(char* buffer, std::size_t n, std::size_t* count) {
  const Status status = copy(position_, buffer, n, count, "");
  position_ += *count;
  return status;
}

Status MemoryOpenFile::readAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::size_t* count) const {
  return copy(offset, buffer, n, count, " at " + std::to_string(offset));
}

MemoryFileSystem::MemoryFileSystem() : root_(std::make_unique<Node>()) {
  root_->directory = true;
  root_->id = nextId_++;
}

// Defined here because destroying the `unique_ptr` to the root needs `Node` to be a complete type.
MemoryFileSystem::~MemoryFileSystem() = default;

// Links are followed on the way but not at the last part, so a path naming a link gives the link's
// own node. The caller holds `treeMutex_`.
MemoryFileSystem::Node* MemoryFileSystem::find(std::string_view path) const {
  Node* node = root_.get();
  for (std::string_view part : split(path)) {
    node = node->resolved()->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Finds the node or creates it with whatever directories are missing: "a/b/c" as a file in an
// empty tree makes directories "a" and "b" and then file "c". `directory` matters only for a new
// last part; a node already there is returned as it is. Links are followed as in `find`, and the
// caller holds `treeMutex_`.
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
      fresh->id = newId();
      fresh->modified = fresh->changed = clock_;
      node = fresh.get();
      parent->children.push_back(std::move(fresh));
    }
  }
  return *node;
}

// Freed identities are reused before new ones are drawn, the last freed first, so a new file can
// carry the identity of a removed one, as inode numbers can on a real system. The caller holds
// `treeMutex_`.
std::uint64_t MemoryFileSystem::newId() {
  if (freedIds_.empty()) return nextId_++;
  const std::uint64_t id = freedIds_.back();
  freedIds_.pop_back();
  return id;
}

void MemoryFileSystem::addDirectory(std::string_view path) {
  const std::lock_guard lock(treeMutex_);
  make(path, true);
}

// Removes the entry with everything below it; a path that does not exist is ignored. Removing a
// link leaves its target in place.
void MemoryFileSystem::remove(std::string_view path) {
  const std::lock_guard lock(treeMutex_);
  const std::size_t slash = path.rfind('/');
  Node* parent = slash == std::string_view::npos ? root_.get() : find(path.substr(0, slash));
  if (parent == nullptr) return;
  parent = parent->resolved();
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto& children = parent->children;
  const auto gone = std::find_if(children.begin(), children.end(),
                                 [&](const auto& child) { return child->name == name; });
  if (gone == children.end()) return;
  // Everything below first, then the entry itself: its identity is the one
  // handed out next.
  std::vector<Node*> freed{gone->get()};
  // The list grows while it is walked, hence the index. A link is not descended into, since what
  // lies behind it stays in the tree and must keep its identity.
  for (std::size_t i = 0; i < freed.size(); ++i) {
    if (freed[i]->linkTarget != nullptr) continue;
    for (const auto& child : freed[i]->children) freed.push_back(child.get());
  }
  // For a directory with identity 2 holding files 3 and 4, the list is 2, 3, 4 and is pushed as 4,
  // 3, 2. `newId` takes from the back, so it hands out 2 first.
  for (auto node = freed.rbegin(); node != freed.rend(); ++node) freedIds_.push_back((*node)->id);
  // Ownership moves here rather than ending, because handles and open files may still point at the
  // node or at something below it.
  removed_.push_back(std::move(*gone));
  children.erase(gone);
}

// `log` reads the hook without a lock, so it has to be set before other threads make calls.
void MemoryFileSystem::onCall(std::function<void(const std::string& call)> hook) {
  callHook_ = std::move(hook);
}

// A file already there gets new content and new times but keeps its identity, as when a file is
// overwritten in place.
void MemoryFileSystem::addFile(std::string_view path, std::string content) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.listedSize = content.size();
  node.content = std::move(content);
  node.modified = node.changed = clock_;
}

void MemoryFileSystem::setClock(FileTime time) {
  const std::lock_guard lock(treeMutex_);
  clock_ = time;
}

void MemoryFileSystem::advanceClock(std::int64_t seconds) {
  const std::lock_guard lock(treeMutex_);
  clock_.seconds += seconds;
}

// `changed` takes the clock's time, not the given one, so setting a file's modification time back
// still leaves a trace in its stamp.
void MemoryFileSystem::setModified(std::string_view path, FileTime time) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.modified = time;
  node.changed = clock_;
}

// Unlike `addFile`, leaves both times of an existing file alone. If the new content has the same
// length as the old, the file's stamp is unchanged and only reading it shows the difference.
void MemoryFileSystem::damage(std::string_view path, std::string content) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.listedSize = content.size();
  node.content = std::move(content);
}

void MemoryFileSystem::rename(std::string_view from, std::string_view to) {
  const std::lock_guard lock(treeMutex_);
  const auto parentOf = [&](std::string_view path, std::string_view* name) {
    const std::size_t slash = path.rfind('/');
    *name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return slash == std::string_view::npos ? root_.get() : make(path.substr(0, slash), true).resolved();
  };
  std::string_view fromName;
  std::string_view toName;
  Node* fromParent = parentOf(from, &fromName);
  auto& children = fromParent->children;
  const auto moved = std::find_if(children.begin(), children.end(),
                                  [&](const auto& child) { return child->name == fromName; });
  if (moved == children.end()) return;
  // The node is taken out and its slot erased before the destination is looked up, since `make`
  // may add to the same vector and invalidate `moved`. The node keeps its identity, content and
  // modification time; only `changed` moves.
  std::unique_ptr<Node> node = std::move(*moved);
  children.erase(moved);
  Node* toParent = parentOf(to, &toName);
  node->name = std::string(toName);
  node->changed = clock_;
  toParent->children.push_back(std::move(node));
}

// Handles already open keep the device they were opened with, as it is copied into their identity.
void MemoryFileSystem::setDevice(std::uint64_t device) {
  const std::lock_guard lock(treeMutex_);
  device_ = device;
}

// Skips the lookup `make` would do for each name, which for 10,000 files would mean some 50
// million comparisons. The names, `prefix` followed by 0 up to `count` - 1, must therefore not
// exist yet. The files' times are not set from the clock.
void MemoryFileSystem::addEmptyFiles(std::string_view path, std::size_t count,
                                     std::string_view prefix) {
  const std::lock_guard lock(treeMutex_);
  Node* directory = make(path, true).resolved();
  directory->children.reserve(directory->children.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    auto fresh = std::make_unique<Node>();
    fresh->name = std::string(prefix) + std::to_string(i);
    fresh->id = newId();
    directory->children.push_back(std::move(fresh));
  }
}

void MemoryFileSystem::addLink(std::string_view path, std::string_view target) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, true);
  // The target has to exist by now: if it is not found the pointer stays null and the new entry
  // acts as an ordinary empty directory.
  node.linkTarget = find(target);
}

// Changes only what the system claims: listings and an open file's `size` give this number, while
// `fileSize` and stamps go by the content.
void MemoryFileSystem::setListedSize(std::string_view path, std::uint64_t size) {
  const std::lock_guard lock(treeMutex_);
  make(path, false).listedSize = size;
}

void MemoryFileSystem::makeSpecial(std::string_view path) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.special = true;
  node.content.clear();
  node.listedSize = 0;
}

// Set on the link's target, because `list` works on the resolved directory. `failEnter` marks the
// link itself, since entering checks the node before resolving it; the target then stays enterable
// by its own path.
void MemoryFileSystem::failListing(std::string_view path, int error) {
  const std::lock_guard lock(treeMutex_);
  make(path, true).resolved()->listError = error;
}
void MemoryFileSystem::failEnter(std::string_view path, int error) {
  const std::lock_guard lock(treeMutex_);
  make(path, true).enterError = error;
}
void MemoryFileSystem::failOpen(std::string_view path, int error) {
  const std::lock_guard lock(treeMutex_);
  make(path, false).openError = error;
}
void MemoryFileSystem::failReadAfter(std::string_view path, std::size_t goodBytes, int error) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.readGoodBytes = goodBytes;
  node.readError = error;
}
void MemoryFileSystem::failReadWithoutMemory(std::string_view path, std::size_t goodBytes) {
  const std::lock_guard lock(treeMutex_);
  Node& node = make(path, false);
  node.readGoodBytes = goodBytes;
  node.readThrows = true;
}
void MemoryFileSystem::failReplace(int error) { replaceError_ = error; }
void MemoryFileSystem::failFinish(int error) { finishError_ = error; }
void MemoryFileSystem::failWriteWithoutMemory() { writeThrows_ = true; }

// Nothing for a missing path or a directory, which sets both apart from an empty file. The content
// is copied under the lock.
std::optional<std::string> MemoryFileSystem::fileContent(std::string_view path) const {
  const std::lock_guard lock(treeMutex_);
  const Node* node = find(path);
  if (node == nullptr || node->directory) return std::nullopt;
  return node->content;
}

void MemoryFileSystem::log(std::string call) const {
  // The hook runs with neither lock held, so it may call back into the file system. For calls
  // logged before they touch the tree it acts first: a hook that removes a file on "open" makes
  // that open fail with ENOENT.
  if (callHook_) callHook_(call);
  const std::lock_guard lock(callsMutex_);
  calls_.push_back(std::move(call));
}

// A directory as the walk reached it: every directory on the way from the
// root, links resolved, and the path it was reached by, for the log.
class MemoryFileSystem::Directory final : public DirectoryHandle {
 public:
  // The base class is initialized before the members, so `way.back()` is read before the vector is
  // moved from. The identity is that of the resolved node, so a directory reached through a link
  // compares equal to the same one reached directly.
  Directory(std::vector<Node*> way, std::string path, std::uint64_t device)
      : DirectoryHandle(DirectoryId{device, way.back()->id}),
        way(std::move(way)),
        path(std::move(path)) {}
  Node* node() const { return way.back(); }

  const std::vector<Node*> way;
  const std::string path;
};

namespace {

// The root already ends in a slash, so none is added: "/" and "a" give "/a", "/a" and "b" give
// "/a/b".
std::string below(const std::string& path, std::string_view name) {
  return (path == "/" ? path : path + "/") + std::string(name);
}

}  // namespace

Result<DirectoryHandle> MemoryFileSystem::openStartingDirectory() {
  log("start");
  const std::lock_guard lock(treeMutex_);
  return std::make_unique<Directory>(std::vector<Node*>{root_.get()}, "/", device_);
}

Result<DirectoryHandle> MemoryFileSystem::openDirectory(const DirectoryHandle& base,
                                                        const std::string& path) {
  log("enter " + path);
  const auto& from = static_cast<const Directory&>(base);
  const std::lock_guard lock(treeMutex_);
  std::vector<Node*> way = path.starts_with('/') ? std::vector<Node*>{root_.get()} : from.way;
  std::string shown = path.starts_with('/') ? "/" : from.path;
  const std::vector<std::string_view> parts = split(path);
  // An empty path is an error, while "/" also has no parts but names the root.
  if (parts.empty() && !path.starts_with('/')) return Status::error(ENOENT);
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // Goes back along the way taken, not to the node's parent in the tree: after entering a
      // link, ".." returns to the directory that holds the link. At the root it stays there.
      if (way.size() > 1) way.pop_back();
      const std::size_t slash = shown.rfind('/');
      // "/a/b" is cut to "/a"; for "/a" and "/" the slash is at 0 and one character is kept, so
      // the root never becomes an empty string.
      shown.resize(slash == 0 ? 1 : slash);
      continue;
    }
    Node* node = way.back()->child(part);
    if (node == nullptr) return Status::error(ENOENT);
    if (!node->directory) return Status::error(ENOTDIR);
    if (node->enterError != 0) return Status::error(node->enterError);
    way.push_back(node->resolved());
    shown = below(shown, part);
  }
  return std::make_unique<Directory>(std::move(way), std::move(shown), device_);
}

// One step of `openDirectory`, with the same checks in the same order. The name is looked up
// afresh, so an entry removed since the listing gives ENOENT.
Result<DirectoryHandle> MemoryFileSystem::openSubdirectory(const DirectoryHandle& parent,
                                                           const DirEntry& entry) {
  log("enter " + entry.openName());
  const auto& from = static_cast<const Directory&>(parent);
  const std::lock_guard lock(treeMutex_);
  Node* node = from.node()->child(entry.openName());
  if (node == nullptr) return Status::error(ENOENT);
  if (!node->directory) return Status::error(ENOTDIR);
  if (node->enterError != 0) return Status::error(node->enterError);
  std::vector<Node*> way = from.way;
  way.push_back(node->resolved());
  return std::make_unique<Directory>(std::move(way), below(from.path, entry.openName()),
                                     device_);
}

Status MemoryFileSystem::list(const DirectoryHandle& directory, Listing* listing) {
  const auto& dir = static_cast<const Directory&>(directory);
  log("list " + dir.path);
  // Cleared before anything can fail, so a failed listing does not leave the entries of an earlier
  // one.
  listing->entries.clear();
  const std::lock_guard lock(treeMutex_);
  const Node* node = dir.node();
  if (node->listError != 0) return Status::error(node->listError);
  std::vector<DirEntry>& entries = listing->entries;
  // Every directory lists "." and "..", the root included. They are sorted with the rest and need
  // not come first: '-' is a lower byte than '.', so "-x" precedes both.
  entries.resize(2);
  entries[0].name.assign(1, '.');
  entries[1].name.assign(2, '.');
  entries[0].attributes = entries[1].attributes = kDirectoryAttribute;
  for (const auto& child : node->children) {
    DirEntry& entry = entries.emplace_back();
    entry.name = child->name;
    if (child->directory) {
      entry.attributes = kDirectoryAttribute;
    } else if (child->special) {
      // The entry carries its error, which `openForReading` returns at once without logging an
      // open.
      entry.unopenable = Status::error(kNotRegularFile);
    } else if (leavesSizes_) {
      entry.sizeListed = false;
    } else {
      entry.setSize(child->listedSize);
    }
  }
  sortListing(listing);
  return {};
}

Result<OpenFile> MemoryFileSystem::openForReading(const DirectoryHandle& directory,
                                                  const DirEntry& entry) {
  if (!entry.unopenable.ok()) return entry.unopenable;
  log("open " + entry.openName());
  const std::lock_guard lock(treeMutex_);
  const Node* node = static_cast<const Directory&>(directory).node()->child(entry.openName());
  // The order matters: a missing node is caught before the later tests look into it. The special
  // kind is tested again because the entry may have been listed before the node became special.
  const int error = node == nullptr        ? ENOENT
                    : node->directory      ? EISDIR
                    : node->special        ? kNotRegularFile
                    : node->openError != 0 ? node->openError
                                           : 0;
  if (error != 0) return Status::error(error);
  // Counts as claimed, so a later `claim` does nothing. When the listing left the size out, the
  // open file reports it as not yet taken.
  return std::make_unique<MemoryOpenFile>(*node, *this, true, entry.sizeListed);
}

Result<OpenFile> MemoryFileSystem::openAhead(const DirectoryHandle& directory,
                                             const DirEntry& entry) {
  Result<OpenFile> file = openForReading(directory, entry);
  if (file.ok()) static_cast<MemoryOpenFile&>(*file).leaveClaim();
  return file;
}

// Gives the real length of the content, which can differ from the listed size after
// `setListedSize`.
Status MemoryFileSystem::fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                                  std::uint64_t* size) {
  log("size " + entry.openName());
  const std::lock_guard lock(treeMutex_);
  const Node* node = static_cast<const Directory&>(directory).node()->child(entry.openName());
  if (node == nullptr) return Status::error(ENOENT);
  if (node->directory) return Status::error(EISDIR);
  *size = node->content.size();
  return {};
}

Status MemoryFileSystem::fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                                   FileStamp* stamp) {
  log("stamp " + entry.openName());
  const std::lock_guard lock(treeMutex_);
  // A link is stamped as its target, so its stamp carries the target's identity and times.
  Node* node = static_cast<const Directory&>(directory).node()->child(entry.openName());
  if (node == nullptr) return Status::error(ENOENT);
  *stamp = stampOf(*node->resolved());
  return {};
}

FileTime MemoryFileSystem::now() const {
  const std::lock_guard lock(treeMutex_);
  return clock_;
}

// The temporary is an entry of the directory like any other while it is
// written, so a test sees what a failed replacement leaves behind.
class MemoryFileSystem::Replacement final : public FileReplacement {
 public:
  Replacement(MemoryFileSystem& fs, Node* directory, std::string target)
      : fs_(fs), directory_(directory), target_(std::move(target)) {}

  // A taken name is reported through `nameTaken` as well as EEXIST, so the caller can tell it from
  // other failures and try another name. `write` and `commit` rely on a successful call, since
  // they use `temporary_` unchecked.
  Status create(const std::string& temporaryName, bool* nameTaken) override {
    const std::lock_guard lock(fs_.treeMutex_);
    if (directory_->child(temporaryName) != nullptr) {
      *nameTaken = true;
      return Status::error(EEXIST);
    }
    auto fresh = std::make_unique<Node>();
    fresh->name = temporaryName;
    fresh->id = fs_.newId();
    fresh->modified = fresh->changed = fs_.clock_;
    temporary_ = fresh.get();
    directory_->children.push_back(std::move(fresh));
    return {};
  }

  Status write(std::string_view piece) override {
    if (fs_.writeThrows_) throw std::bad_alloc();
    const std::lock_guard lock(fs_.treeMutex_);
    temporary_->content.append(piece);
    temporary_->listedSize = temporary_->content.size();
    temporary_->modified = temporary_->changed = fs_.clock_;
    return {};
  }

  Status finish() override { return fs_.finishError_ != 0 ? Status::error(fs_.finishError_) : Status(); }

  // On failure `temporary_` stays set, so `discard` can still remove the temporary; after success
  // it is null and `discard` does nothing.
  Status commit() override {
    fs_.log("commit " + target_);
    const std::lock_guard lock(fs_.treeMutex_);
    Node* target = directory_->child(target_);
    if (target != nullptr && target->directory) return Status::error(EISDIR);
    if (target == nullptr) {
      // With nothing to replace, the temporary itself becomes the target, with its own identity
      // and the time of its last write.
      temporary_->name = target_;
    } else {
      // An existing target keeps its node and identity and only takes over the content, so files
      // open on it read the new bytes. The size is taken from the target, as the temporary's
      // string has been moved from.
      target->content = std::move(temporary_->content);
      target->listedSize = target->content.size();
      target->modified = target->changed = fs_.clock_;
      remove(temporary_);
    }
    temporary_ = nullptr;
    return {};
  }

  void discard() override {
    const std::lock_guard lock(fs_.treeMutex_);
    if (temporary_ != nullptr) remove(temporary_);
    temporary_ = nullptr;
  }

 private:
  // Destroys the node rather than parking it in `removed_`, and its identity is not handed out
  // again. The caller holds the lock, and the node must still be in `directory_`, because `erase`
  // may not be given the end.
  void remove(const Node* node) {
    auto& children = directory_->children;
    children.erase(std::find_if(children.begin(), children.end(),
                                [&](const auto& child) { return child.get() == node; }));
  }

  MemoryFileSystem& fs_;
  Node* directory_;
  const std::string target_;
  Node* temporary_ = nullptr;  // while it exists
};

Result<FileReplacement> MemoryFileSystem::startReplacing(const DirectoryHandle& directory,
                                                         const std::string& name) {
  log("replace " + name);
  if (replaceError_ != 0) return Status::error(replaceError_);
  return std::make_unique<Replacement>(*this, static_cast<const Directory&>(directory).node(),
                                       name);
}

Status MemoryFileSystem::nameFits(const DirectoryHandle& directory, const std::string& name,
                                  const std::string& nativeName) {
  (void)directory;
  (void)nativeName;
  // Counts bytes, not characters: a name of 255 bytes fits, one of 256 does not.
  return name.size() > 255 ? Status::error(ENAMETOOLONG) : Status();
}

std::string MemoryFileSystem::describeError(int code) const {
  // `kNotRegularFile` is this program's own code, so it gets its text here instead of from
  // `errnoText`.
  return code == kNotRegularFile ? "not a regular file" : errnoText(code);
}

}  // namespace dirtally
