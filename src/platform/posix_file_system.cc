#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/errno_text.h"
#include "platform/listing_order.h"

namespace dirtally {

namespace {

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

Status errnoStatus() { return Status::error(errno); }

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
  explicit PosixSavedDirectory(int fd) : fd_(fd) {}
  ~PosixSavedDirectory() override { closeQuietly(fd_); }
  PosixSavedDirectory(const PosixSavedDirectory&) = delete;
  PosixSavedDirectory& operator=(const PosixSavedDirectory&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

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

}  // namespace

PosixFileSystem::PosixFileSystem(const std::string& startDirectory) {
  const int fd = ::open(startDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    stack_.push_back(std::make_shared<PosixDirectory>(fd));
  } else {
    startError_ = errno;
  }
}

PosixFileSystem::~PosixFileSystem() = default;

int PosixFileSystem::top() const { return stack_.back()->fd(); }

Result<Listing> PosixFileSystem::listFirst(DirEntry* first) {
  if (!ok()) return Status::error(startError_);
  // A fresh descriptor: fdopendir takes it over, and the stack's own one must
  // keep working for the openat calls of this directory.
  const int fd = ::openat(top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  if (!ok()) return Status::error(startError_);
  if (path == ".." && stack_.size() > 1) {
    stack_.pop_back();
    return {};
  }
  if (path.empty()) return Status::error(ENOENT);
  const int fd = ::openat(top(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errnoStatus();
  stack_.push_back(std::make_shared<PosixDirectory>(fd));
  return {};
}

Result<SavedDirectory> PosixFileSystem::getCurrentDirectory() {
  if (!ok()) return Status::error(startError_);
  const int fd = ::fcntl(top(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errnoStatus();
  return std::make_unique<PosixSavedDirectory>(fd);
}

Status PosixFileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  const int fd = ::fcntl(static_cast<const PosixSavedDirectory&>(saved).fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errnoStatus();
  stack_.clear();
  stack_.push_back(std::make_shared<PosixDirectory>(fd));
  return {};
}

Status PosixFileSystem::currentDirectoryId(DirectoryId* id) {
  if (!ok()) return Status::error(startError_);
  struct stat st;
  if (::fstat(top(), &st) != 0) return errnoStatus();
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->inode = static_cast<std::uint64_t>(st.st_ino);
  return {};
}

std::shared_ptr<const DirectoryHandle> PosixFileSystem::currentDirectoryHandle() {
  if (!ok()) return std::make_shared<PosixDirectory>(-1);  // every open in it fails with EBADF
  return stack_.back();
}

Result<OpenFile> PosixFileSystem::openForReading(const DirectoryHandle& directory,
                                                 const std::string& name) {
  // Non-blocking, so that a FIFO or a device never holds the walk; whatever it
  // turns out to be, only a regular file is ever read.
  const int fd =
      ::openat(fdOf(directory), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

Status PosixFileSystem::replaceFile(const std::string& target, std::string_view content) {
  if (!ok()) return Status::error(startError_);
  // The new content goes to a hidden temporary beside the target and is renamed
  // over it only once complete, so a failed or interrupted run leaves the old
  // file as it was.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = "." + target + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
    fd = ::openat(top(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errnoStatus();
  }
  int error = 0;
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0 && error == 0) {
    const ssize_t put = ::write(fd, data, left);
    if (put > 0) {
      data += put;
      left -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(top(), temp.c_str(), top(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(top(), temp.c_str(), 0);
    return Status::error(error);
  }
  return {};
}

std::string PosixFileSystem::describeError(int code) const {
  switch (code) {
    case kErrorNotRegularFile:
      return "not a regular file";
    case kErrorOpenForWriting:
      return "open for writing by another process";
    default:
      return errnoText(code);
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>(".");
}

}  // namespace dirtally
