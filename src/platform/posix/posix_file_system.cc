#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errno_text.h"
#include "platform/listing_order.h"
#include "platform/posix/posix_descriptor_tables.h"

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
#ifdef STATX_INO
  // A directory's device and inode never change while it is open, so what
  // the system holds of them will do: a file share is not asked again.
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
      (sx.stx_mask & STATX_INO) != 0) {
    id->device = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id->inode = static_cast<std::uint64_t>(sx.stx_ino);
    return true;
  }
#endif
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// The size of the regular file open at `fd`.
Status regularFileSize(int fd, std::uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errnoStatus();
  if (!S_ISREG(st.st_mode)) return Status::error(kErrorNotRegularFile);
  *size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// The stamp of `name` in the directory `dirFd` (with AT_EMPTY_PATH in
// `flags`, of the open file `dirFd` itself), links followed.
Status stampAt(int dirFd, const char* name, int flags, FileStamp* stamp) {
#ifdef STATX_INO
  // Only the fields wanted. Brought up to date as stat would be: on a file
  // share, attributes cached from before another client wrote the file
  // would vouch for content it no longer has.
  constexpr unsigned kWanted = STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE;
  struct statx sx;
  if (::statx(dirFd, name, flags, kWanted, &sx) == 0) {
    if ((sx.stx_mask & kWanted) != kWanted) return Status::error(ENODATA);
    stamp->modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    stamp->changed = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    stamp->fileId = sx.stx_ino;
    stamp->size = sx.stx_size;
    return {};
  }
  if (errno != ENOSYS) return errnoStatus();
#endif
  struct stat st;
  if (::fstatat(dirFd, name, &st, flags) != 0) return errnoStatus();
  stamp->modified = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  stamp->changed = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  stamp->fileId = static_cast<std::uint64_t>(st.st_ino);
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// A read lease is refused while anyone holds the file open for writing: the
// answer the Windows share mode gives. Where leases are not granted for other
// reasons (not the owner, a file system without them) the file is read all
// the same. Sets *leased to whether it was granted.
Status takeReadLease(int fd, bool* leased) {
  *leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (!*leased && errno == EAGAIN) return Status::error(kErrorOpenForWriting);
  return {};
}

// A file open for reading. Its descriptor is in the table of the thread that
// opened it (posix::currentTable() then); any other thread reaches it
// through that table, and leaves its closing to that thread.
class PosixOpenFile final : public OpenFile {
 public:
  // `size` is empty where the open did not take it; `claimed` false where the
  // lease is left to claim().
  PosixOpenFile(int fd, std::optional<std::uint64_t> size, bool leased, bool claimed)
      : fd_(fd), home_(posix::currentTable()), size_(size), leased_(leased), claimed_(claimed) {
    posix::countOpened(home_);
  }
  ~PosixOpenFile() override {
    posix::closeIn(home_, fd_);  // closing also ends a lease
    posix::countClosed(home_);
  }
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  std::uint64_t size() const override {
    if (!size_) {
      std::uint64_t size = 0;
      (void)regularFileSize(posix::Borrowed(home_, fd_, key_).fd(), &size);
      size_ = size;
    }
    return *size_;
  }
  bool sizeTaken() const override { return size_.has_value(); }
  Status takeSize() override {
    if (size_) return {};
    std::uint64_t size = 0;
    const Status taken = regularFileSize(posix::Borrowed(home_, fd_, key_).fd(), &size);
    if (taken.ok()) size_ = size;
    return taken;
  }

  // Where no lease is granted, the file is proved regular as the open
  // proves one it claims at once; its size is still left to the first read.
  Status claim() override {
    if (claimed_) return {};
    claimed_ = true;
    const posix::Borrowed fd(home_, fd_, key_);
    if (const Status claimed = takeReadLease(fd.fd(), &leased_); !claimed.ok()) return claimed;
    if (leased_ || size_) return {};
    std::uint64_t size = 0;
    return regularFileSize(fd.fd(), &size);
  }

  Status stamp(FileStamp* stamp) const override {
    return stampAt(posix::Borrowed(home_, fd_, key_).fd(), "", AT_EMPTY_PATH, stamp);
  }

  Status readChunk(char* buffer, std::size_t n, std::size_t* count) override {
    const posix::Borrowed fd(home_, fd_, key_);
    for (;;) {
      const ssize_t got = ::read(fd.fd(), buffer, n);
      if (got >= 0) return delivered(fd.fd(), got, n, count);
      if (errno != EINTR) return failed(count);
    }
  }

  Status readAt(std::uint64_t offset, char* buffer, std::size_t n,
                std::size_t* count) const override {
    const posix::Borrowed fd(home_, fd_, key_);
    for (;;) {
      const ssize_t got = ::pread(fd.fd(), buffer, n, static_cast<off_t>(offset));
      if (got >= 0) return delivered(fd.fd(), got, n, count);
      if (errno != EINTR) return failed(count);
    }
  }

 private:
  // `fd` is the descriptor as the calling thread has it.
  Status delivered(int fd, ssize_t got, std::size_t n, std::size_t* count) const {
    *count = static_cast<std::size_t>(got);
    if (*count == n) noteLargeFile(fd);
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
  void noteLargeFile(int fd) const {
    if (large_.exchange(true, std::memory_order_relaxed)) return;
    if (leased_) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  const int fd_;
  const std::shared_ptr<posix::OwnTable> home_;
  // A number no other open file of the process has, for the copies that
  // other threads keep of it (posix::Borrowed).
  const std::uint64_t key_ = nextKey.fetch_add(1, std::memory_order_relaxed);
  static inline std::atomic<std::uint64_t> nextKey{1};
  // Taken at open or, where the open left it, by the one thread reading.
  mutable std::optional<std::uint64_t> size_;
  // Both set before the first read, by the thread that opened or claimed it.
  bool leased_;
  bool claimed_;
  mutable std::atomic<bool> large_{false};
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

// Fills the type and size of one listed name, following symbolic links.
// The size of a plain regular file is left to the opened file, which learns
// it from its descriptor without a second lookup by name. Anything else is
// asked what it is (without following a link, then, for a link, following
// it): what is neither a regular file nor a directory, or a link that leads
// nowhere, is marked never to be opened, with its size as the system gives
// it.
void describeEntry(int dirFd, const char* name, unsigned char type, DirEntry* entry) {
  if (type == DT_DIR) {
    entry->attributes = kDirectoryAttribute;
    return;
  }
  if (type == DT_REG) {
    entry->sizeListed = false;
    return;
  }
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    entry->unopenable = errnoStatus();  // a name that vanished since readdir
    return;
  }
  if (S_ISLNK(st.st_mode) && ::fstatat(dirFd, name, &st, 0) != 0) {
    entry->unopenable = errno == ENOENT ? Status::error(kErrorDanglingLink) : errnoStatus();
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    entry->attributes = kDirectoryAttribute;
    return;
  }
  entry->setSize(static_cast<std::uint64_t>(st.st_size));
  if (!S_ISREG(st.st_mode)) entry->unopenable = Status::error(kErrorNotRegularFile);
}

// Why the file `name` of the directory `dirFd` could not be opened for
// reading, errno being the open's: told by what the name is where the system's
// reason would mislead. A link to nothing is no missing file (ls lists it),
// and a socket is not a regular file, as a FIFO or a device is.
Status whyNotOpened(int dirFd, const std::string& name) {
  const int error = errno;
  struct stat st;
  if ((error == ENOENT || error == ENXIO) &&
      ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (error == ENOENT && S_ISLNK(st.st_mode)) return Status::error(kErrorDanglingLink);
    if (error == ENXIO && S_ISSOCK(st.st_mode)) return Status::error(kErrorNotRegularFile);
  }
  return Status::error(error);
}

// Reads every entry of the directory open for reading at `fd`, from its
// current position, straight from the kernel in large blocks: no descriptor
// of its own, and no fstat, as opendir would take.
Status readEntries(int fd, std::vector<DirEntry>* entries) {
  constexpr std::size_t kBlock = 32 * 1024;
  const std::unique_ptr<char[]> block(new char[kBlock]);
  for (;;) {
    const ssize_t got = ::getdents64(fd, block.get(), kBlock);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return errnoStatus();
    }
    for (ssize_t at = 0; at < got;) {
      const auto* raw = reinterpret_cast<const dirent64*>(block.get() + at);
      at += raw->d_reclen;
      DirEntry& entry = entries->emplace_back();
      entry.name = raw->d_name;
      if (entry.name == "." || entry.name == "..") {
        entry.attributes = kDirectoryAttribute;
      } else {
        describeEntry(fd, raw->d_name, raw->d_type, &entry);
      }
    }
  }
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

struct PosixFileSystem::Descriptor {
  Descriptor(int fd, bool readable) : fd(fd), readable(readable) {}
  ~Descriptor() { closeQuietly(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
  // Opened for reading, not only with O_PATH: the directory can be listed
  // through it, once, by whoever claims `listed` first (a listing moves the
  // descriptor's position; opening names through it does not care).
  const bool readable;
  mutable std::atomic<bool> listed{false};
};

// One directory opened by name below its parent (or the starting directory,
// which has none). Its handles and its subdirectories' levels share it.
struct PosixFileSystem::Level {
  Level(PosixFileSystem& fs, std::shared_ptr<Level> parent, std::string name, DirectoryId id)
      : fs(fs),
        parent(std::move(parent)),
        name(std::move(name)),
        id(id),
        depth(this->parent ? this->parent->depth + 1 : 0),
        key(nextKey.fetch_add(1, std::memory_order_relaxed)) {}
  // The levels above that nobody else holds any more go here too, one after
  // the other: each inside its child's destructor, a chain thousands of
  // levels deep would take as many stack frames.
  ~Level() {
    fs.forget(*this);
    std::shared_ptr<Level> above = std::move(parent);
    while (above.use_count() == 1) {  // this is the last holder: nobody can take it now
      above->fs.forget(*above);       // while its parent is known
      std::shared_ptr<Level> next = std::move(above->parent);
      above.reset();  // forgotten already, and no parent to let go
      above = std::move(next);
    }
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  PosixFileSystem& fs;
  // Null for the starting directory; set when made, taken only by the
  // destructor.
  std::shared_ptr<Level> parent;
  const std::string name;               // how it is found again from the parent
  const DirectoryId id;
  const std::size_t depth;              // levels between it and its root
  // A number no other level of the process ever has: what a reader's copy
  // of its directory is kept by (posix::directoryCopy).
  const std::uint64_t key;
  static inline std::atomic<std::uint64_t> nextKey{1};
  std::shared_ptr<const Descriptor> fd;  // under fs.levelsMutex_; null while let go
  DescriptorBudget::Share share;         // under fs.levelsMutex_; held with fd
};

class PosixFileSystem::Handle final : public DirectoryHandle {
 public:
  explicit Handle(std::shared_ptr<Level> level)
      : DirectoryHandle(level->id), level_(std::move(level)) {}
  const std::shared_ptr<Level>& level() const { return level_; }

 private:
  std::shared_ptr<Level> level_;
};

PosixFileSystem::PosixFileSystem(const std::string& startDirectory) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // What the process holds already: the standard streams at least.
    budget_.emplace(static_cast<std::size_t>(limit.rlim_cur), descriptorsOpen());
  }
  // O_PATH: the starting directory may be one this process can enter and
  // write but not read, such as a drop folder.
  const int fd = ::open(startDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    startError_ = errno;
    return;
  }
  auto start = std::make_shared<const Descriptor>(fd, false);
  if (!identify(fd, &startId_)) {
    startError_ = errno;
    return;
  }
  start_ = std::move(start);
}

PosixFileSystem::~PosixFileSystem() = default;

void PosixFileSystem::forget(Level& level) {
  std::lock_guard lock(levelsMutex_);
  levels_.erase(&level);
  if (current_ != &level) return;
  // The walk is back in the parent. Should that have been let go, its
  // child's ".." is the quick way to it, unless the child was reached
  // through a link: the identity tells.
  current_ = level.parent.get();
  Level* parent = level.parent.get();
  if (parent == nullptr || parent->fd != nullptr || level.fd == nullptr) return;
  const int fd = ::openat(level.fd->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  auto up = std::make_shared<const Descriptor>(fd, false);
  DirectoryId id;
  if (identify(fd, &id) && id == parent->id) hold(*parent, std::move(up));
}

// When no level's share is to be had, the far levels are let go first, as
// when descriptors run out; the level is held all the same, beyond the
// limit, should none of them be free to go.
void PosixFileSystem::hold(Level& level, std::shared_ptr<const Descriptor> fd) {
  if (budget_) {
    level.share = budget_->tryTake(DescriptorBudget::Holder::kLevel);
    if (!level.share && releaseFarLevels()) {
      level.share = budget_->tryTake(DescriptorBudget::Holder::kLevel);
    }
    if (!level.share) level.share = budget_->take(DescriptorBudget::Holder::kLevel);
  }
  level.fd = std::move(fd);
}

// The farther half of the levels that may go let go of their descriptors:
// not the starting directory and the scanned directory's other roots (from
// which the others are found again), not the current one, and none whose
// descriptor is in use this moment, which closing would not free. A
// descriptor closes once no handle's operation holds it any more.
bool PosixFileSystem::releaseFarLevels() {
  std::vector<Level*> candidates;
  for (Level* level : levels_) {
    if (level->parent != nullptr && level != current_ && level->fd != nullptr &&
        level->fd.use_count() == 1) {
      candidates.push_back(level);
    }
  }
  if (candidates.empty()) return false;
  std::sort(candidates.begin(), candidates.end(),
            [](const Level* a, const Level* b) { return a->depth < b->depth; });
  const std::size_t release = (candidates.size() + 1) / 2;
  for (std::size_t i = 0; i < release; ++i) {
    candidates[i]->fd.reset();
    candidates[i]->share.reset();
  }
  return true;
}

bool PosixFileSystem::relieve() {
  std::lock_guard lock(levelsMutex_);
  return releaseFarLevels();
}

namespace {

// Opens `name` below the directory of `at`, which needs search permission on
// it: the "/." makes the open look inside, as `cd` does; an O_PATH open of
// the name alone needs none. `access` is O_PATH, or O_RDONLY for a
// descriptor that lists the directory too.
template <class Relieve>
int openDirectoryAt(int at, const std::string& name, int access, Relieve relieve) {
  if (name.empty()) {
    errno = ENOENT;  // "/." alone would be the root
    return -1;
  }
  const std::string inside = name + "/.";
  return openRelieved(
      [&] { return ::openat(at, inside.c_str(), access | O_DIRECTORY | O_CLOEXEC); }, relieve);
}

}  // namespace

std::shared_ptr<const PosixFileSystem::Descriptor> PosixFileSystem::wayUp(
    const Level& level, std::vector<const Level*>* way) {
  const Level* held = &level;
  while (held->fd == nullptr) {
    way->push_back(held);
    held = held->parent.get();  // a root is always held
  }
  return held->fd;
}

int PosixFileSystem::openWayDown(int from, const std::vector<const Level*>& way,
                                 const std::function<bool()>& relieve, Status* why) {
  int at = from;
  for (auto step = way.rbegin(); step != way.rend(); ++step) {
    const int next = openDirectoryAt(at, (*step)->name, O_PATH, relieve);
    *why = next < 0 ? errnoStatus() : Status{};
    if (at != from) closeQuietly(at);
    if (next < 0) return -1;
    DirectoryId id;
    if (!identify(next, &id)) {
      *why = errnoStatus();
    } else if (id != (*step)->id) {
      *why = Status::error(kErrorTreeChanged);
    }
    if (!why->ok()) {
      closeQuietly(next);
      return -1;
    }
    at = next;
  }
  return at;
}

// Finds `level` again, which was let go: by name from the nearest level held
// above it, each step checked (openWayDown).
Status PosixFileSystem::findAgain(Level& level, std::shared_ptr<const Descriptor>* fd) {
  std::vector<const Level*> way;
  // A copy, so that letting go of far levels on the way cannot close it.
  const std::shared_ptr<const Descriptor> at = wayUp(level, &way);
  Status why;
  const int opened = openWayDown(at->fd, way, [this] { return releaseFarLevels(); }, &why);
  if (opened < 0) return why;
  auto found = std::make_shared<const Descriptor>(opened, false);
  hold(level, found);
  *fd = std::move(found);
  return {};
}

Status PosixFileSystem::descriptorOf(Level& level, std::shared_ptr<const Descriptor>* fd) {
  std::lock_guard lock(levelsMutex_);
  if (level.fd != nullptr) {
    *fd = level.fd;
    return {};
  }
  return findAgain(level, fd);
}

Result<DirectoryHandle> PosixFileSystem::openStartingDirectory() {
  if (start_ == nullptr) return Status::error(startError_);
  auto level = std::make_shared<Level>(*this, nullptr, "", startId_);
  std::lock_guard lock(levelsMutex_);
  levels_.insert(level.get());
  if (current_ == nullptr) current_ = level.get();
  hold(*level, start_);
  return std::make_unique<Handle>(std::move(level));
}

Result<DirectoryHandle> PosixFileSystem::openBelow(const std::shared_ptr<Level>& parent,
                                                   const std::string& name) {
  std::shared_ptr<const Descriptor> at;
  if (const Status found = descriptorOf(*parent, &at); !found.ok()) return found;
  // One open for entering and listing, which on a file share is one round
  // trip where two would be two. A directory this process may enter but not
  // read is entered all the same, as `cd` would, and fails at its listing.
  bool readable = true;
  int fd = openDirectoryAt(at->fd, name, O_RDONLY, [this] { return relieve(); });
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = openDirectoryAt(at->fd, name, O_PATH, [this] { return relieve(); });
  }
  if (fd < 0) return errnoStatus();
  auto opened = std::make_shared<const Descriptor>(fd, readable);
  DirectoryId id;
  if (!identify(fd, &id)) return errnoStatus();
  auto level = std::make_shared<Level>(*this, parent, name, id);
  std::lock_guard lock(levelsMutex_);
  levels_.insert(level.get());
  current_ = level.get();
  hold(*level, std::move(opened));
  return std::make_unique<Handle>(std::move(level));
}

Result<DirectoryHandle> PosixFileSystem::openDirectory(const DirectoryHandle& base,
                                                       const std::string& path) {
  return openBelow(static_cast<const Handle&>(base).level(), path);
}

Result<DirectoryHandle> PosixFileSystem::openSubdirectory(const DirectoryHandle& parent,
                                                          const DirEntry& entry) {
  return openBelow(static_cast<const Handle&>(parent).level(), entry.openName());
}

Status PosixFileSystem::list(const DirectoryHandle& directory, Listing* listing) {
  listing->entries.clear();
  Level& level = *static_cast<const Handle&>(directory).level();
  std::shared_ptr<const Descriptor> at;
  if (const Status found = descriptorOf(level, &at); !found.ok()) return found;
  {
    std::lock_guard lock(levelsMutex_);
    current_ = &level;
  }
  // The level's own descriptor where it can read and no listing used it
  // yet; otherwise one of its own, closed after.
  int fd = at->fd;
  int own = -1;
  if (!at->readable || at->listed.exchange(true)) {
    own = openRelieved([&] { return ::openat(at->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
                       [this] { return relieve(); });
    if (own < 0) return errnoStatus();
    fd = own;
  }
  const Status read = readEntries(fd, &listing->entries);
  closeQuietly(own);
  if (!read.ok()) {
    listing->entries.clear();
    return read;
  }
  sortListing(listing);
  return {};
}

void PosixFileSystem::takeOwnDescriptors() { posix::takeOwnTable(); }

Status PosixFileSystem::directoryHere(const DirectoryHandle& directory,
                                      std::shared_ptr<const Descriptor>* at, int* fd) {
  Level& level = *static_cast<const Handle&>(directory).level();
  if (posix::currentTable() == nullptr) {
    if (const Status found = descriptorOf(level, at); !found.ok()) return found;
    *fd = (*at)->fd;
    return {};
  }
  if ((*fd = posix::directoryCopy(level.key)) >= 0) return {};
  // This thread's copy: of the level's descriptor or, where that was let go,
  // of the nearest level held above it, from which the rest of the way is
  // opened here as findAgain opens it. Nothing opened here goes back into
  // the levels, whose descriptors are the process's. The levels on the way
  // live as long as the handle, which holds its parents.
  std::vector<const Level*> way;
  {
    std::lock_guard lock(levelsMutex_);
    *at = wayUp(level, &way);
  }
  int here = posix::copyFromProcess((*at)->fd);
  if (here < 0) return errnoStatus();
  if (!way.empty()) {
    Status why;
    const int found = openWayDown(here, way, [] { return false; }, &why);
    closeQuietly(here);
    if (found < 0) return why;
    here = found;
  }
  posix::keepDirectory(here, level.key);
  *fd = here;
  return {};
}

Result<OpenFile> PosixFileSystem::openForReading(const DirectoryHandle& directory,
                                                 const DirEntry& entry) {
  return open(directory, entry, true);
}

Result<OpenFile> PosixFileSystem::openAhead(const DirectoryHandle& directory,
                                            const DirEntry& entry) {
  return open(directory, entry, false);
}

Result<OpenFile> PosixFileSystem::open(const DirectoryHandle& directory, const DirEntry& entry,
                                       bool claimNow) {
  if (!entry.unopenable.ok()) return entry.unopenable;
  posix::closeLeftHere();
  std::shared_ptr<const Descriptor> at;
  int dirFd = -1;
  if (const Status found = directoryHere(directory, &at, &dirFd); !found.ok()) return found;
  // Non-blocking, so that a FIFO or a device put in the file's place since
  // the listing never holds the walk; whatever it turns out to be, only a
  // regular file is ever read. Where no descriptor is free and no level can
  // go, the file waits for one that another thread reads to be given back:
  // it is no file that cannot be read.
  const auto openFile = [&] {
    return openRelieved(
        [&] {
          return ::openat(dirFd, entry.openName().c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        },
        [this] { return relieve(); });
  };
  int fd = openFile();
  while (fd < 0 && outOfDescriptors(errno)) {
    const int error = errno;
    if (!posix::awaitGivenBack()) {
      errno = error;
      break;
    }
    fd = openFile();
  }
  if (fd < 0) return whyNotOpened(dirFd, entry.openName());
  bool leased = false;
  if (claimNow) {
    if (const Status claimed = takeReadLease(fd, &leased); !claimed.ok()) {
      closeQuietly(fd);
      return claimed;
    }
  }
  // A lease is granted on nothing but a regular file: where one was, what
  // the listing showed as a plain regular file is one, and its size is left
  // to the reader, whose first read tells it for a small file. Anything else
  // is asked what it is now, and only a regular file is read.
  // The size so learned is taken only where the open takes it anyway.
  std::optional<std::uint64_t> size;
  if (entry.sizeListed || (claimNow && !leased)) {
    std::uint64_t taken = 0;
    if (const Status regular = regularFileSize(fd, &taken); !regular.ok()) {
      closeQuietly(fd);
      return regular;
    }
    if (entry.sizeListed) size = taken;
  }
  return std::make_unique<PosixOpenFile>(fd, size, leased, claimNow);
}

Status PosixFileSystem::fileSize(const DirectoryHandle& directory, const DirEntry& entry,
                                 std::uint64_t* size) {
  std::shared_ptr<const Descriptor> at;
  int dirFd = -1;
  if (const Status found = directoryHere(directory, &at, &dirFd); !found.ok()) return found;
  struct stat st;
  if (::fstatat(dirFd, entry.openName().c_str(), &st, 0) != 0) return errnoStatus();
  if (S_ISDIR(st.st_mode)) return Status::error(EISDIR);
  *size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Status PosixFileSystem::fileStamp(const DirectoryHandle& directory, const DirEntry& entry,
                                  FileStamp* stamp) {
  std::shared_ptr<const Descriptor> at;
  int dirFd = -1;
  if (const Status found = directoryHere(directory, &at, &dirFd); !found.ok()) return found;
  return stampAt(dirFd, entry.openName().c_str(), 0, stamp);
}

FileTime PosixFileSystem::now() const {
  struct timespec time;
  ::clock_gettime(CLOCK_REALTIME, &time);
  return {time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec)};
}

// The steps of replacing one file, all relative to the directory's
// descriptor, which stays open until the replacement is done.
class PosixFileSystem::Replacement final : public FileReplacement {
 public:
  Replacement(PosixFileSystem& fs, std::shared_ptr<const Descriptor> directory,
              std::string target, std::optional<struct stat> old)
      : fs_(fs), directory_(std::move(directory)), target_(std::move(target)), old_(old) {}
  ~Replacement() override { closeQuietly(fd_); }

  Status create(const std::string& temporaryName, bool* nameTaken) override {
    // Until it has the old file's mode the new one is created no more open
    // than that.
    const mode_t mode = old_ ? old_->st_mode & 0777 : 0666;
    // An interrupt from here on removes the temporary, until it is renamed
    // or removed.
    armTemporaryRemoval(directory_->fd, temporaryName.c_str());
    fd_ = openRelieved(
        [&] {
          return ::openat(directory_->fd, temporaryName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        },
        [this] { return fs_.relieve(); });
    if (fd_ < 0) {
      const Status failed = errnoStatus();
      disarmTemporaryRemoval();
      *nameTaken = failed.code() == EEXIST;
      return failed;
    }
    temporary_ = temporaryName;
    if (old_) takeOverOwnerAndMode(fd_, *old_);
    return {};
  }

  Status write(std::string_view piece) override {
    while (!piece.empty()) {
      const ssize_t put = ::write(fd_, piece.data(), piece.size());
      if (put > 0) {
        piece.remove_prefix(static_cast<std::size_t>(put));
      } else if (put < 0 && errno != EINTR) {
        return errnoStatus();
      }
    }
    return {};
  }

  Status finish() override {
    Status result;
    if (::fsync(fd_) != 0) result = errnoStatus();
    if (::close(fd_) != 0 && result.ok()) result = errnoStatus();
    fd_ = -1;
    return result;
  }

  Status commit() override {
    if (::renameat(directory_->fd, temporary_.c_str(), directory_->fd, target_.c_str()) != 0) {
      return errnoStatus();
    }
    disarmTemporaryRemoval();
    return {};
  }

  void discard() override {
    closeQuietly(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlinkat(directory_->fd, temporary_.c_str(), 0);
    disarmTemporaryRemoval();
  }

 private:
  PosixFileSystem& fs_;
  std::shared_ptr<const Descriptor> directory_;
  const std::string target_;
  const std::optional<struct stat> old_;  // the regular file replaced, if there is one
  std::string temporary_;                 // empty until it was created
  int fd_ = -1;
};

Result<FileReplacement> PosixFileSystem::startReplacing(const DirectoryHandle& directory,
                                                        const std::string& name) {
  std::shared_ptr<const Descriptor> at;
  if (const Status found = descriptorOf(*static_cast<const Handle&>(directory).level(), &at);
      !found.ok()) {
    return found;
  }
  // An existing file is replaced only where writing into it would be
  // allowed, and the new one keeps its owner and mode. A link of that name is
  // replaced itself, never followed: whoever can plant a link in a shared
  // directory must not choose which file the run overwrites.
  std::optional<struct stat> old;
  struct stat st;
  if (::fstatat(at->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (::faccessat(at->fd, name.c_str(), W_OK, AT_EACCESS) != 0) return errnoStatus();
      old = st;
    }
  } else if (errno != ENOENT) {
    return errnoStatus();
  }
  return std::make_unique<Replacement>(*this, std::move(at), name, old);
}

namespace {

// The full path the system keeps for the open directory `fd`; empty where it
// keeps none (no /proc) or the directory was removed.
std::string fullPathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.empty() || path[0] != '/' || path.ends_with(" (deleted)")) return {};
  return path;
}

// The name the open directory `fd` has in its parent, found by listing the
// parent, for where the system keeps no full path (no /proc); empty for a
// root, which is its own parent. Nothing when the parent cannot be listed.
std::optional<std::string> nameInParent(int fd) {
  struct stat self, parent;
  const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return std::nullopt;
  if (::fstat(fd, &self) != 0 || ::fstat(up, &parent) != 0) {
    closeQuietly(up);
    return std::nullopt;
  }
  if (self.st_dev == parent.st_dev && self.st_ino == parent.st_ino) {
    closeQuietly(up);
    return std::string();
  }
  DIR* dir = ::fdopendir(up);
  if (dir == nullptr) {
    closeQuietly(up);
    return std::nullopt;
  }
  std::optional<std::string> name;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(up, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == self.st_dev && st.st_ino == self.st_ino && entry->d_name[0] != '.') {
      name = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return name;
}

// The last part of the absolute path `path` once "." and ".." were taken as
// they come; empty for the root.
std::string lastPartOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts.empty() ? std::string() : std::string(parts.back());
}

}  // namespace

Status PosixFileSystem::nameFits(const DirectoryHandle& directory, const std::string& name,
                                 const std::string& nativeName) {
  (void)nativeName;
  std::shared_ptr<const Descriptor> at;
  if (const Status found = descriptorOf(*static_cast<const Handle&>(directory).level(), &at);
      !found.ok()) {
    return found;
  }
  // The limit is in bytes, whatever the name's characters.
  const long limit = ::fpathconf(at->fd, _PC_NAME_MAX);
  if (limit > 0 && name.size() > static_cast<std::size_t>(limit)) {
    return Status::error(ENAMETOOLONG);
  }
  return {};
}

bool PosixFileSystem::directoryName(const DirectoryHandle& base, const std::string& path,
                                    std::string* name, std::string* nativeName) {
  std::string full;
  if (const Result<DirectoryHandle> opened = openDirectory(base, path); opened.ok()) {
    std::shared_ptr<const Descriptor> fd;
    if (!descriptorOf(*static_cast<const Handle&>(*opened).level(), &fd).ok()) return false;
    full = fullPathOf(fd->fd);
    if (full.empty()) {
      std::optional<std::string> found = nameInParent(fd->fd);
      if (!found) return false;
      *name = std::move(*found);
      nativeName->clear();
      return true;
    }
  } else if (path.starts_with('/')) {
    full = path;
  } else {
    std::shared_ptr<const Descriptor> fd;
    if (descriptorOf(*static_cast<const Handle&>(base).level(), &fd).ok()) {
      full = fullPathOf(fd->fd);
      if (!full.empty()) full += "/" + path;
    }
  }
  if (full.empty()) return false;
  *name = lastPartOf(full);
  nativeName->clear();
  return true;
}

StorageKind storageKindOfFileSystemType(std::uint64_t type) {
  // The magic numbers Linux gives these file systems in f_type.
  static constexpr std::uint64_t kShares[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE (sshfs, rclone, virtiofs and every program-served one)
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x0BD00BD0,  // Lustre
      0x47504653,  // GPFS
      0x20030528,  // OrangeFS
  };
  for (const std::uint64_t share : kShares) {
    if (type == share) return StorageKind::kShare;
  }
  return StorageKind::kLocal;
}

StorageKind PosixFileSystem::storageKind(const DirectoryHandle& directory) {
  std::shared_ptr<const Descriptor> at;
  if (!descriptorOf(*static_cast<const Handle&>(directory).level(), &at).ok()) {
    return StorageKind::kLocal;
  }
  struct statfs st;
  if (::fstatfs(at->fd, &st) != 0) return StorageKind::kLocal;
  // f_type's own type differs between C libraries; only its bits matter.
  return storageKindOfFileSystemType(static_cast<std::uint32_t>(st.f_type));
}

std::string PosixFileSystem::describeError(int code) const {
  switch (code) {
    case kErrorNotRegularFile:
      return "not a regular file";
    case kErrorOpenForWriting:
      return "open for writing by another process";
    case kErrorTreeChanged:
      return "a directory above it was moved or replaced during the scan";
    case kErrorDanglingLink:
      return "dangling symbolic link";
    default:
      return errnoText(code);
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>(".");
}

}  // namespace dirtally
