#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dirtally {

struct MemoryFileSystem::Node {
  std::string name;
  bool directory = false;
  Node* linkTarget = nullptr;  // set for a directory link
  std::string content;
  std::uint64_t listedSize = 0;
  std::uint64_t id = 0;
  std::vector<std::unique_ptr<Node>> children;
  int listError = 0;
  int enterError = 0;
  int openError = 0;
  int readError = 0;
  std::size_t readGoodBytes = 0;
  bool returnFails = false;

  Node* child(std::string_view childName) const {
    for (const auto& c : children) {
      if (c->name == childName) return c.get();
    }
    return nullptr;
  }
  Node* resolved() { return linkTarget != nullptr ? linkTarget : this; }
};

namespace {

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
  std::size_t next_ = 1;
};

class MemoryOpenFile final : public OpenFile {
 public:
  MemoryOpenFile(const MemoryFileSystem::Node& node, std::vector<std::string>* calls)
      : node_(node), calls_(calls) {}
  bool readChunk(char* buffer, std::size_t n, std::size_t* count) override;
  int lastError() const override { return lastError_; }

 private:
  const MemoryFileSystem::Node& node_;
  std::vector<std::string>* calls_;
  std::size_t position_ = 0;
  int lastError_ = 0;
};

class MemorySavedDirectory final : public SavedDirectory {
 public:
  using Path = std::vector<std::pair<MemoryFileSystem::Node*, std::string>>;
  explicit MemorySavedDirectory(Path path) : path(std::move(path)) {}
  Path path;
};

}  // namespace

bool MemoryOpenFile::readChunk(char* buffer, std::size_t n, std::size_t* count) {
  std::size_t end = node_.content.size();
  if (node_.readError != 0) {
    if (position_ >= node_.readGoodBytes) {
      calls_->push_back("read " + node_.name + " failed");
      lastError_ = node_.readError;
      *count = 0;
      return false;
    }
    end = std::min(end, node_.readGoodBytes);
  }
  const std::size_t take = std::min(n, end - std::min(end, position_));
  std::memcpy(buffer, node_.content.data() + position_, take);
  position_ += take;
  *count = take;
  calls_->push_back("read " + node_.name + " " + std::to_string(take));
  return true;
}

MemoryFileSystem::MemoryFileSystem() : root_(std::make_unique<Node>()) {
  root_->directory = true;
  root_->id = nextId_++;
  current_.push_back({root_.get(), ""});
}

MemoryFileSystem::~MemoryFileSystem() = default;

MemoryFileSystem::Node* MemoryFileSystem::find(std::string_view path) const {
  Node* node = root_.get();
  for (std::string_view part : split(path)) {
    node = node->resolved()->child(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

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
  node.linkTarget = find(target);
}

void MemoryFileSystem::setListedSize(std::string_view path, std::uint64_t size) {
  make(path, false).listedSize = size;
}

void MemoryFileSystem::failListing(std::string_view path, int error) {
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

bool MemoryFileSystem::fail(int error) {
  lastError_ = error;
  return false;
}

std::string MemoryFileSystem::currentPath() const {
  std::string path;
  for (std::size_t i = 1; i < current_.size(); ++i) path += "/" + current_[i].name;
  return path.empty() ? "/" : path;
}

std::unique_ptr<Listing> MemoryFileSystem::listFirst(DirEntry* first) {
  calls_.push_back("list " + currentPath());
  const Node* dir = current_.back().node;
  if (dir->listError != 0) {
    fail(dir->listError);
    return nullptr;
  }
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
  *first = entries.front();
  return std::make_unique<MemoryListing>(std::move(entries));
}

bool MemoryFileSystem::setCurrentDirectory(const std::string& path) {
  if (path == "..") {
    calls_.push_back("leave");
    if (current_.back().node->returnFails) return fail(EIO);
    if (current_.size() > 1) {
      current_.pop_back();
      return true;
    }
    return fail(ENOENT);
  }
  calls_.push_back("enter " + path);
  Path walked = path.starts_with('/') ? Path{current_.front()} : current_;
  const std::vector<std::string_view> parts = split(path);
  if (parts.empty()) return fail(ENOENT);
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    Node* node = walked.back().node->child(part);
    if (node == nullptr) return fail(ENOENT);
    if (!node->directory) return fail(ENOTDIR);
    if (node->enterError != 0) return fail(node->enterError);
    walked.push_back({node->resolved(), std::string(part)});
  }
  current_ = std::move(walked);
  return true;
}

std::unique_ptr<SavedDirectory> MemoryFileSystem::getCurrentDirectory() {
  MemorySavedDirectory::Path path;
  for (const Step& step : current_) path.emplace_back(step.node, step.name);
  return std::make_unique<MemorySavedDirectory>(std::move(path));
}

bool MemoryFileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  calls_.push_back("restore");
  current_.clear();
  for (const auto& [node, name] : static_cast<const MemorySavedDirectory&>(saved).path) {
    current_.push_back({node, name});
  }
  return true;
}

bool MemoryFileSystem::currentDirectoryId(DirectoryId* id) {
  id->device = 1;
  id->inode = current_.back().node->id;
  return true;
}

std::unique_ptr<OpenFile> MemoryFileSystem::openForReading(DirEntry* entry) {
  calls_.push_back("open " + entry->name);
  const Node* node = current_.back().node->child(entry->name);
  const int error = node == nullptr        ? ENOENT
                    : node->directory      ? EISDIR
                    : node->openError != 0 ? node->openError
                                           : 0;
  if (error != 0) {
    fail(error);
    return nullptr;
  }
  return std::make_unique<MemoryOpenFile>(*node, &calls_);
}

bool MemoryFileSystem::replaceFile(const std::string& name, std::string_view content) {
  calls_.push_back("replace " + name);
  if (replaceError_ != 0) return fail(replaceError_);
  Node* dir = current_.back().node;
  Node* node = dir->child(name);
  if (node != nullptr && node->directory) return fail(EISDIR);
  if (node == nullptr) {
    auto fresh = std::make_unique<Node>();
    fresh->name = name;
    fresh->id = nextId_++;
    node = fresh.get();
    dir->children.push_back(std::move(fresh));
  }
  node->content = std::string(content);
  node->listedSize = content.size();
  return true;
}

std::string MemoryFileSystem::describeError(int code) const { return std::strerror(code); }

}  // namespace dirtally
