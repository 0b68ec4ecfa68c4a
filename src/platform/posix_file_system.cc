#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dirtally {
namespace {

unsigned char foldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The order a Windows user sees: bytes compared with a-z folded to A-Z, the raw
// bytes deciding between names that differ only in case.
bool listsBefore(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = foldUpper(static_cast<unsigned char>(a[i]));
    const unsigned char y = foldUpper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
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
  PosixOpenFile(int fd, bool leased) : fd_(fd), leased_(leased) {}
  ~PosixOpenFile() override { closeQuietly(fd_); }  // closing also ends a lease
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  bool readChunk(char* buffer, std::size_t n, std::size_t* count) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) {
        *count = static_cast<std::size_t>(got);
        if (*count == n) noteLargeFile();
        return true;
      }
      if (errno != EINTR) {
        lastError_ = errno;
        *count = 0;
        return false;
      }
    }
  }
  int lastError() const override { return lastError_; }

 private:
  // A first full chunk shows the file is large. Only now is the read lease
  // given back and the sequential hint given: a small file is read whole in
  // its first chunk and closed at once, which ends the lease too, and for it
  // both calls would be syscalls that change nothing. A writer that opens the
  // file meanwhile waits for at most that one chunk.
  void noteLargeFile() {
    if (large_) return;
    large_ = true;
    if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  int fd_;
  bool leased_;
  bool large_ = false;
  int lastError_ = 0;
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
// size of a plain regular file is left to openForReading, which learns it
// from the opened descriptor without a second lookup by name.
void describeEntry(int dirFd, const dirent& raw, DirEntry* entry) {
  if (raw.d_type == DT_DIR) {
    entry->attributes = kDirectoryAttribute;
    return;
  }
  if (raw.d_type == DT_REG) return;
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
  // A writer that opens a file while this process holds a read lease on it
  // makes the kernel send SIGIO, whose default action ends the process. The
  // lease is only a test for writers; its break needs no notice.
  struct sigaction current {};
  if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGIO, SIG_IGN);
  }
  const int fd = ::open(startDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    stack_.push_back(fd);
  } else {
    lastError_ = errno;
  }
}

PosixFileSystem::~PosixFileSystem() {
  for (int fd : stack_) closeQuietly(fd);
}

bool PosixFileSystem::fail(int code) {
  lastError_ = code;
  return false;
}

std::unique_ptr<Listing> PosixFileSystem::listFirst(DirEntry* first) {
  if (!ok()) return nullptr;
  // A fresh descriptor: fdopendir takes it over, and the stack's own one must
  // keep working for the openat calls of this directory.
  const int fd = ::openat(top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    fail(errno);
    closeQuietly(fd);
    return nullptr;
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
  if (readError != 0) {
    fail(readError);
    return nullptr;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return listsBefore(a.name, b.name); });
  if (entries.empty()) {  // Linux always lists "." and "..", but a listing may not
    fail(ENOENT);
    return nullptr;
  }
  *first = std::move(entries.front());
  return std::make_unique<PosixListing>(std::move(entries));
}

bool PosixFileSystem::setCurrentDirectory(const std::string& path) {
  if (!ok()) return fail(lastError_);
  if (path == ".." && stack_.size() > 1) {
    closeQuietly(stack_.back());
    stack_.pop_back();
    return true;
  }
  if (path.empty()) return fail(ENOENT);
  const int fd = ::openat(top(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  stack_.push_back(fd);
  return true;
}

std::unique_ptr<SavedDirectory> PosixFileSystem::getCurrentDirectory() {
  if (!ok()) return nullptr;
  const int fd = ::fcntl(top(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  return std::make_unique<PosixSavedDirectory>(fd);
}

bool PosixFileSystem::setCurrentDirectory(const SavedDirectory& saved) {
  const int fd = ::fcntl(static_cast<const PosixSavedDirectory&>(saved).fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  for (int open : stack_) closeQuietly(open);
  stack_.assign(1, fd);
  return true;
}

bool PosixFileSystem::currentDirectoryId(DirectoryId* id) {
  if (!ok()) return fail(lastError_);
  struct stat st;
  if (::fstat(top(), &st) != 0) return fail(errno);
  id->device = static_cast<std::uint64_t>(st.st_dev);
  id->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

std::unique_ptr<OpenFile> PosixFileSystem::openForReading(DirEntry* entry) {
  if (!ok()) return nullptr;
  // Non-blocking, so that a FIFO or a device never holds the walk; whatever it
  // turns out to be, only a regular file is ever read.
  const int fd = ::openat(top(), entry->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (::fstatat(top(), entry->name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
      entry->setSize(static_cast<std::uint64_t>(st.st_size));
    }
    fail(error);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail(errno);
    closeQuietly(fd);
    return nullptr;
  }
  entry->setSize(static_cast<std::uint64_t>(st.st_size));
  if (!S_ISREG(st.st_mode)) {
    fail(kErrorNotRegularFile);
    closeQuietly(fd);
    return nullptr;
  }
  // A read lease is refused while anyone holds the file open for writing: the
  // answer the Windows share mode gives. Where leases are not granted for
  // other reasons (not the owner, a file system without them) the file is
  // read all the same.
  const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (!leased && errno == EAGAIN) {
    fail(kErrorOpenForWriting);
    closeQuietly(fd);
    return nullptr;
  }
  return std::make_unique<PosixOpenFile>(fd, leased);
}

bool PosixFileSystem::replaceFile(const std::string& target, std::string_view content) {
  if (!ok()) return fail(lastError_);
  // The new content goes to a hidden temporary beside the target and is renamed
  // over it only once complete, so a failed or interrupted run leaves the old
  // file as it was.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = "." + target + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
    fd = ::openat(top(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(errno);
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
    return fail(error);
  }
  return true;
}

std::string PosixFileSystem::describeError(int code) const {
  switch (code) {
    case kErrorNotRegularFile:
      return "not a regular file";
    case kErrorOpenForWriting:
      return "open for writing by another process";
    default:
      return std::strerror(code);
  }
}

std::unique_ptr<FileSystem> makeSystemFileSystem() {
  auto fs = std::make_unique<PosixFileSystem>(".");
  if (!fs->ok()) return nullptr;
  return fs;
}

void prepareStandardStreams() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace dirtally
