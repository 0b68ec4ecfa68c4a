#include "platform/posix_file_system.h"
#include "platform/posix_interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "platform/errno_text.h"
#include "platform/listing_order.h"

namespace dirtally {

namespace {

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

Status errnoStatus() { return Status::error(errno); }

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Runs `open`, which returns a descriptor or -1 with errno set; when
// descriptors have run out, runs `relieve` to let some go and, if it did,
// `open` once more.
template <class Open, class Relieve>
int openRelieved(Open open, Relieve relieve) {
  const int fd = open();
  if (fd >= 0 || !outOfDescriptors(errno)) return fd;
  const int error = errno;
  if (relieve()) return open();
  errno = error;
  return -1;
}

bool identify(int fd, DirectoryId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace

// One open directory descriptor, shared by the stack level that opened it and
// by every handle given out for it; closed when the last of them lets go.
class PosixDirectory final : public DirectoryHandle {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}
  ~PosixDirectory() override { closeQuietly(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

int fdOf(const DirectoryHandle& directory) {
  return static_cast<const PosixDirectory&>(directory).fd();
}

class PosixListing final : public Listing {
 public:
  explicit PosixListing(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  bool listNext(DirEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = std::move(entries_[next_++]);
    return true;
  }

 private:
  std::vector<DirEntry> entries_;
  std::size_t next_ = 1;  // entry 0 went out with listFirst
};

class PosixOpenFile final : public OpenFile {
 public:
  PosixOpenFile(int fd, std::uint64_t size, bool leased) : fd_(fd), size_(size), leased_(leased) {}
  ~PosixOpenFile() override { closeQuietly(fd_); }  // closing also ends a lease
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  std::uint64_t size() const override { return size_; }

  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return delivered(got, n, count);
      if (errno != EINTR) return failed(count);
    }
  }

  Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                std::size_t* count) const override {
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (got >= 0) return delivered(got, n, count);
      if (errno != EINTR) return failed(count);
    }
  }

 private:
  Status delivered(ssize_t got, std::size_t n, std::size_t* count) const {
    *count = static_cast<std::size_t>(got);
    if (*count == n) noteLargeFile();
    return {};
  }
  static Status failed(std::size_t* count) {
    *count = 0;
    return errnoStatus();
  }

  // A first full chunk shows the file is large. Only now is the read lease
  // given back and the sequential hint given: a small file is read whole in
  // its first chunk and closed at once, which ends the lease too, and for it
  // both calls would be syscalls that change nothing. A writer that opens the
  // file meanwhile waits for at most that one chunk.
  void noteLargeFile() const {
    if (large_.exchange(true, std::memory_order_relaxed)) return;
    if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  int fd_;
  std::uint64_t size_;
  bool leased_;
  mutable std::atomic<bool> large_{false};
};

class PosixSavedDirectory final : public SavedDirectory {
 public:
  PosixSavedDirectory(int fd, DirectoryId id) : fd_(fd), id_(id) {}
  ~PosixSavedDirectory() override { closeQuietly(fd_); }
  PosixSavedDirectory(const PosixSavedDirectory&) = delete;
  PosixSavedDirectory& operator=(const PosixSavedDirectory&) = delete;
  int fd() const { return fd_; }
  DirectoryId id() const { return id_; }

 private:
  int fd_;
  DirectoryId id_;
};

// The new catalogue takes over the old file's owner and group where this
// process may give them (root may, others only a group of their own), then
// its permission bits, which a change of owner can clear: what writing into
// the old file would have kept. Set-ID bits go, as a write clears them. A
// file system that keeps no owners or modes is no reason to fail the write.
void takeOverOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The new file stays this process's own, as any new file would.
  }
  ::fchmod(fd, old.st_mode & 0777);
}

// Fills the type and size of one listed name, following symbolic links. The
// size of a plain regular file is left to the opened file, which learns it
// from its descriptor without a second lookup by name.
void describeEntry(int dirFd, const dirent& raw, DirEntry* entry) {
  if (raw.d_type == DT_DIR) {
    entry->attributes = kDirectoryAttribute;
    return;
  }
  if (raw.d_type == DT_REG) {
    entry->sizeListed = false;
    return;
  }
  struct stat st;
  if (::fstatat(dirFd, raw.d_name, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) {
      entry->attributes = kDirectoryAttribute;
    } else {
      entry->setSize(static_cast<std::uint64_t>(st.st_size));
    }
  }
  // Otherwise a dangling link, or a name that vanished since readdir: a file
  // of size 0, which will fail to open and be reported there.
}

// Descriptors this process holds now: those inherited, as a rule the three
// standard streams, but a parent may have left more.
std::size_t descriptorsOpen() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // not the listing's own
}

}  // namespace

PosixFileSystem::PosixFileSystem(const std::string& startDirectory) {
  struct rlimit limit;
  levelBudget_ = std::numeric_limits<std::size_t>::max();
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    levelBudget_ = std::max<std::size_t>(limit.rlim_cur / 2, 2);
    // Beside the levels: what the process holds already (the standard streams
    // at least), a directory being listed, the catalogue's temporary and one
    // to be safe.
    const std::size_t others = levelBudget_ + descriptorsOpen() + 3;
    descriptorsToSpare_ = limit.rlim_cur > others ? limit.rlim_cur - others : 0;
  }
  // O_PATH: the starting directory may be one this process can enter and
  // write but not read, such as a drop folder.
  const int fd = ::open(startDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    startError_ = errno;
    return;
  }
  Level start{std::make_shared<PosixDirectory>(fd), "", {}};
  if (!identify(fd, &start.id)) {
    startError_ = errno;
    return;
  }
  stack_.push_back(std::move(start));
}

PosixFileSystem::~PosixFileSystem() = default;

int PosixFileSystem::top() const { return stack_.back().directory->fd(); }

std::size_t PosixFileSystem::heldLevels() const {
  std::size_t held = 0;
  for (const Level& level : stack_) held += level.directory != nullptr;
  return held;
}

// The farther half of the levels held between the first one (from which the
// others are found again) and the current one goes. A level's descriptor
// closes unless a DirectoryHandle still holds it. False when none was held.
bool PosixFileSystem::releaseFarLevels() {
  const std::size_t held = stack_.size() < 3 ? 0 : heldLevels() - 2;
  std::size_t release = (held + 1) / 2;
  for (std::size_t i = 1; release > 0; ++i) {
    if (stack_[i].directory != nullptr) {
      stack_[i].directory.reset();
      --release;
    }
  }
  return held > 0;
}

// Opens the directory level->name of `at` into *level, with its identity.
Status PosixFileSystem::openLevel(const PosixDirectory& at, Level* level) {
  // The "/." makes the open look inside the directory, which needs search
  // permission on it, as `cd` does; an O_PATH open of the name alone needs
  // none. Listing it later needs read permission, as `ls` does.
  const std::string inside = level->name + "/.";
  const int fd = openRelieved(
      [&] { return ::openat(at.fd(), inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); },
      [this] { return releaseFarLevels(); });
  if (fd < 0) return errnoStatus();
  level->directory = std::make_shared<PosixDirectory>(fd);
  if (!identify(fd, &level->id)) {
    const Status failure = errnoStatus();
    level->directory.reset();
    return failure;
  }
  return {};
}

// Holds level `index` again, which was let go, while the level above it is
// current. Its parent is the quick way back, and the level wanted unless the
// one above was entered through a link; otherwise it is found by name from the
// nearest level held below it. Each directory on the way must be the one the
// walk entered, by device and inode, or nothing is read from it.
Status PosixFileSystem::findAgain(std::size_t index) {
  Level parent{nullptr, "..", {}};
  if (openLevel(*stack_[index + 1].directory, &parent).ok() && parent.id == stack_[index].id) {
    stack_[index].directory = std::move(parent.directory);
    return {};
  }
  std::size_t from = index;
  while (stack_[from].directory == nullptr) --from;  // the first level is always held
  // A copy, so that letting go of far levels on the way cannot close it.
  std::shared_ptr<PosixDirectory> at = stack_[from].directory;
  for (std::size_t i = from + 1; i <= index; ++i) {
    Level step{nullptr, stack_[i].name, {}};
    if (const Status opened = openLevel(*at, &step); !opened.ok()) return opened;
    if (step.id != stack_[i].id) return Status::error(kErrorTreeChanged);
    at = std::move(step.directory);
  }
  stack_[index].directory = std::move(at);
  return {};
}

Result<Listing> PosixFileSystem::listFirst(DirEntry* first) {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return Status::error(startError_);
  // A descriptor of its own that can read: fdopendir takes it over, and the
  // level's own one must keep working for the openat calls of this directory.
  const int fd =
      openRelieved([&] { return ::openat(top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
                   [this] { return releaseFarLevels(); });
  if (fd < 0) return errnoStatus();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const Status failure = errnoStatus();
    closeQuietly(fd);
    return failure;
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* raw = ::readdir(dir);
    if (raw == nullptr) break;
    DirEntry& entry = entries.emplace_back();
    entry.name = raw->d_name;
    if (entry.name == "." || entry.name == "..") {
      entry.attributes = kDirectoryAttribute;
    } else {
      describeEntry(fd, *raw, &entry);
    }
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return Status::error(readError);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return listsBefore(a.name, b.name); });
  if (entries.empty()) return Status::error(ENOENT);  // Linux lists "." and "..", a listing may not
  *first = std::move(entries.front());
  return std::make_unique<PosixListing>(std::move(entries));
}

Status PosixFileSystem::setCurrentDirectory(const std::string& path) {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return Status::error(startError_);
  if (path == ".." && stack_.size() > 1) {
    const std::size_t parent = stack_.size() - 2;
    if (stack_[parent].directory == nullptr) {
      if (const Status found = findAgain(parent); !found.ok()) return found;
    }
    stack_.pop_back();
    return {};
  }
  if (path.empty()) return Status::error(ENOENT);
  Level level{nullptr, path, {}};
  if (const Status opened = openLevel(*stack_.back().directory, &level); !opened.ok()) {
    return opened;
  }
  stack_.push_back(std::move(level));
  // Checked only once the stack is deep enough to matter.
  if (stack_.size() > levelBudget_ && heldLevels() > levelBudget_) releaseFarLevels();
  return {};
}

Result<SavedDirectory> PosixFileSystem::getCurrentDirectory() {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return Status::error(startError_);
  const int fd = openRelieved([&] { return ::fcntl(top(), F_DUPFD_CLOEXEC, 0); },
                              [this] { return releaseFarLevels(); });
  if (fd < 0) return errnoStatus();
  return std::make_unique<PosixSavedDirectory>(fd, stack_.back().id);
}

Status PosixFileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  std::lock_guard lock(levelsMutex_);
  const auto& remembered = static_cast<const PosixSavedDirectory&>(saved);
  const int fd = openRelieved([&] { return ::fcntl(remembered.fd(), F_DUPFD_CLOEXEC, 0); },
                              [this] { return releaseFarLevels(); });
  if (fd < 0) return errnoStatus();
  stack_.clear();
  stack_.push_back(Level{std::make_shared<PosixDirectory>(fd), "", remembered.id()});
  return {};
}

Status PosixFileSystem::currentDirectoryId(DirectoryId* id) {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return Status::error(startError_);
  *id = stack_.back().id;
  return {};
}

std::shared_ptr<const DirectoryHandle> PosixFileSystem::currentDirectoryHandle() {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return std::make_shared<PosixDirectory>(-1);  // every open in it fails
  return stack_.back().directory;
}

Result<OpenFile> PosixFileSystem::openForReading(const DirectoryHandle& directory,
                                                 const std::string& name) {
  // Non-blocking, so that a FIFO or a device never holds the walk; whatever it
  // turns out to be, only a regular file is ever read.
  const int fd = openRelieved(
      [&] {
        return ::openat(fdOf(directory), name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      },
      [this] {
        std::lock_guard lock(levelsMutex_);
        return releaseFarLevels();
      });
  if (fd < 0) return errnoStatus();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const Status failure = errnoStatus();
    closeQuietly(fd);
    return failure;
  }
  if (!S_ISREG(st.st_mode)) {
    closeQuietly(fd);
    return Status::error(kErrorNotRegularFile);
  }
  // A read lease is refused while anyone holds the file open for writing: the
  // answer the Windows share mode gives. Where leases are not granted for
  // other reasons (not the owner, a file system without them) the file is
  // read all the same.
  const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (!leased && errno == EAGAIN) {
    closeQuietly(fd);
    return Status::error(kErrorOpenForWriting);
  }
  return std::make_unique<PosixOpenFile>(fd, static_cast<std::uint64_t>(st.st_size), leased);
}

Status PosixFileSystem::fileSize(const DirectoryHandle& directory, const std::string& name,
                                 std::uint64_t* size) {
  struct stat st;
  if (::fstatat(fdOf(directory), name.c_str(), &st, 0) != 0) return errnoStatus();
  if (S_ISDIR(st.st_mode)) return Status::error(EISDIR);
  *size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Status PosixFileSystem::replaceFile(const std::string& target, const ContentSource& content) {
  std::lock_guard lock(levelsMutex_);
  if (stack_.empty()) return Status::error(startError_);
  const int dir = top();
  // An existing file is replaced only where writing into it would be
  // allowed, and the new one keeps its owner and mode. A link of that name is
  // replaced itself, never followed: whoever can plant a link in a shared
  // directory must not choose which file the run overwrites.
  struct stat old;
  bool replacing = false;
  if (::fstatat(dir, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(old.st_mode)) {
      if (::faccessat(dir, target.c_str(), W_OK, AT_EACCESS) != 0) return errnoStatus();
      replacing = true;
    }
  } else if (errno != ENOENT) {
    return errnoStatus();
  }
  // The new content goes to a hidden temporary beside the target and is
  // renamed over it only once complete, so a failed or interrupted run leaves
  // the old file as it was. The temporary's name is short and of its own, so
  // it fits wherever the target's does.
  // Until it has the old file's mode it is created no more open than that.
  const mode_t mode = replacing ? old.st_mode & 0777 : 0666;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = ".dirtally-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    armTemporaryRemoval(dir, temp.c_str());
    fd = openRelieved(
        [&] { return ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); },
        [this] { return releaseFarLevels(); });
    if (fd < 0) disarmTemporaryRemoval();
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errnoStatus();
  }
  if (replacing) takeOverOwnerAndMode(fd, old);
  int error = 0;
  for (std::string_view piece = content(); !piece.empty() && error == 0; piece = content()) {
    while (!piece.empty() && error == 0) {
      const ssize_t put = ::write(fd, piece.data(), piece.size());
      if (put > 0) {
        piece.remove_prefix(static_cast<std::size_t>(put));
      } else if (put < 0 && errno != EINTR) {
        error = errno;
      }
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) error = errno;
  if (error != 0) ::unlinkat(dir, temp.c_str(), 0);
  disarmTemporaryRemoval();
  return error != 0 ? Status::error(error) : Status();
}

std::string PosixFileSystem::describeError(int code) const {
  switch (code) {
    case kErrorNotRegularFile:
      return "not a regular file";
    case kErrorOpenForWriting:
      return "open for writing by another process";
    case kErrorTreeChanged:
      return "a directory above it was moved or replaced during the scan";
    default:
      return errnoText(code);
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>(".");
}

}  // namespace dirtally
