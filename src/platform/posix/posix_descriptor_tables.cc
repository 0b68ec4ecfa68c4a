#include "platform/posix/posix_descriptor_tables.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <linux/close_range.h>
#endif

namespace dirtally::posix {

// The race detector models one table of descriptors per process: the same
// number in two tables looks to it like one descriptor closed under a reader
// of it. Under it, readers share the process's table.
#if defined(__linux__) && defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd) && \
    defined(CLOSE_RANGE_UNSHARE) && !defined(__SANITIZE_THREAD__)
#define DIRTALLY_OWN_TABLES 1
#endif

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL  // a descriptor of one thread, not of its process
#endif

class OwnTable {
 public:
  explicit OwnTable(int tid) : tid(tid) {}
  const int tid;  // the thread whose table it is
  std::mutex mutex;
  // Guarded by mutex: set by the thread as it leaves, after which nothing
  // is copied out of its table (the thread's number may soon name another)
  // and nothing is left to it to close; `later` holds what other threads
  // left to it to close meanwhile.
  bool ended = false;
  std::vector<int> later;
  std::atomic<bool> anyLater{false};  // `later` is not empty, for a look without the lock
};

namespace {

void closeAll(std::vector<int>* fds) {
  for (const int fd : *fds) ::close(fd);
  fds->clear();
}

// What a thread of its own table knows of it; that thread's alone.
struct ThreadTable {
  std::shared_ptr<OwnTable> own;   // never null
  int process = -1;                // a pidfd of the process, whose table the walk's is
  std::uint64_t directoryKey = 0;  // 0: none
  int directory = -1;              // this thread's copy of the directory directoryKey
  std::uint64_t fileKey = 0;       // 0: none
  int file = -1;                   // its copy of the file fileKey it borrowed last
};

// The calling thread's, made by takeOwnTable; null on a thread of the
// process's table. A plain pointer, which costs no registration at the
// thread's start (that needs memory, and fails fatally without it); the
// table is let go by the key's destructor as the thread ends.
thread_local ThreadTable* thisThread = nullptr;
const std::shared_ptr<OwnTable> kProcessTable;  // currentTable() there

#ifdef DIRTALLY_OWN_TABLES
void threadEnds(void* table) {
  auto* here = static_cast<ThreadTable*>(table);
  {
    // The descriptors themselves go with the thread's table.
    const std::lock_guard lock(here->own->mutex);
    here->own->ended = true;
    here->own->later.clear();
  }
  thisThread = nullptr;
  delete here;
}

// The key whose destructor ends a thread's table; false where none could be had.
bool endKey(pthread_key_t* key) {
  static pthread_key_t made;
  static const bool ok = ::pthread_key_create(&made, threadEnds) == 0;
  *key = made;
  return ok;
}
#endif

// What threads of their own tables left to the threads of the process's to
// close: the descriptors of a file opened on one of those and let go on one
// of these (where some readers could not take a table of their own).
std::mutex processLaterMutex;
std::vector<int> processLater;          // guarded by processLaterMutex
std::atomic<bool> anyProcessLater{false};  // processLater is not empty

// The files open for reading in the process's table, and how many were
// given back so far: both guarded by givenBackMutex, whose waiters are woken
// by givenBack at every one given back.
std::mutex givenBackMutex;
std::condition_variable givenBack;
std::size_t filesOpenInProcess = 0;
std::uint64_t filesGivenBack = 0;
// filesGivenBack when a wait last found none given back in time: until one
// is, nobody waits again, so that a stall costs its one wait, not one a file.
std::uint64_t stalledAt = UINT64_MAX;

#ifdef DIRTALLY_OWN_TABLES
int pidfdOpen(int pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfdGetfd(int pidfd, int fd) { return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0)); }

// Whether a thread could copy descriptors out of the process's table and out
// of another thread's, asked before the thread leaves the shared table, where
// nothing is lost by asking.
bool copiesWork(int tid) {
  const int process = pidfdOpen(::getpid(), 0);
  if (process < 0) return false;
  const int thread = pidfdOpen(tid, PIDFD_THREAD);
  const int copy = thread < 0 ? -1 : pidfdGetfd(thread, process);
  const int processCopy = copy < 0 ? -1 : pidfdGetfd(process, process);
  for (const int fd : {processCopy, copy, thread, process}) {
    if (fd >= 0) ::close(fd);
  }
  return processCopy >= 0;
}
#endif

}  // namespace

bool takeOwnTable() {
#ifdef DIRTALLY_OWN_TABLES
  if (thisThread != nullptr) return true;
  const int tid = static_cast<int>(::gettid());
  pthread_key_t key;
  if (!endKey(&key) || !copiesWork(tid)) return false;
  // Everything that takes memory first, while the thread may still go on as
  // it was.
  auto* here = new (std::nothrow) ThreadTable;
  if (here == nullptr) return false;
  try {
    here->own = std::make_shared<OwnTable>(tid);
  } catch (const std::bad_alloc&) {
    delete here;
    return false;
  }
  if (::pthread_setspecific(key, here) != 0) {
    delete here;
    return false;
  }
  // A copy of the shared table, every descriptor but the standard streams
  // closed in it (a report from a sanitizer, say, still reaches them).
  if (::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) != 0) {
    ::pthread_setspecific(key, nullptr);
    delete here;
    return false;
  }
  // Where even this fails, every open below a directory fails with its
  // reason: nothing is opened in the wrong table.
  here->process = pidfdOpen(::getpid(), 0);
  thisThread = here;
  return true;
#else
  return false;
#endif
}

const std::shared_ptr<OwnTable>& currentTable() {
  return thisThread != nullptr ? thisThread->own : kProcessTable;
}

int directoryCopy(std::uint64_t key) {
  const ThreadTable* here = thisThread;
  return here != nullptr && here->directoryKey == key ? here->directory : -1;
}

void keepDirectory(int fd, std::uint64_t key) {
  ThreadTable* here = thisThread;
  if (here->directory >= 0) ::close(here->directory);
  here->directory = fd;
  here->directoryKey = key;
}

int copyFromProcess(int fd) {
#ifdef DIRTALLY_OWN_TABLES
  if (thisThread != nullptr && thisThread->process >= 0) {
    return pidfdGetfd(thisThread->process, fd);
  }
#else
  (void)fd;
#endif
  errno = EBADF;
  return -1;
}

Borrowed::Borrowed(const std::shared_ptr<OwnTable>& home, int fd, std::uint64_t key) : fd_(fd) {
  if (home == currentTable()) return;
  ThreadTable* here = thisThread;
  if (here != nullptr && here->fileKey == key && here->file >= 0) {
    fd_ = here->file;
    return;
  }
#ifdef DIRTALLY_OWN_TABLES
  if (home == nullptr) {
    fd_ = copyFromProcess(fd);
  } else {
    const std::lock_guard lock(home->mutex);
    if (home->ended) {
      fd_ = -1;
      errno = EBADF;
    } else {
      const int thread = pidfdOpen(home->tid, PIDFD_THREAD);
      fd_ = thread < 0 ? -1 : pidfdGetfd(thread, fd);
      const int error = errno;
      if (thread >= 0) ::close(thread);
      errno = error;
    }
  }
  if (fd_ < 0 || here == nullptr) {
    copy_ = fd_ >= 0;  // a thread of the process's table keeps nothing
    return;
  }
  if (here->file >= 0) ::close(here->file);
  here->file = fd_;
  here->fileKey = key;
#endif
}

Borrowed::~Borrowed() {
  if (copy_ && fd_ >= 0) ::close(fd_);
}

void closeIn(const std::shared_ptr<OwnTable>& home, int fd) {
  if (fd < 0) return;
  if (home == currentTable()) {
    ::close(fd);
    return;
  }
  // Without memory to note it, a descriptor of a thread's own table is
  // closed as that thread ends; one of the process's stays open.
  try {
    if (home == nullptr) {
      const std::lock_guard lock(processLaterMutex);
      processLater.push_back(fd);
      anyProcessLater.store(true, std::memory_order_release);
      return;
    }
    const std::lock_guard lock(home->mutex);
    if (home->ended) return;
    home->later.push_back(fd);
    home->anyLater.store(true, std::memory_order_release);
  } catch (const std::bad_alloc&) {
  }
}

void closeLeftHere() {
  std::vector<int> fds;
  if (OwnTable* own = currentTable().get()) {
    if (!own->anyLater.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(own->mutex);
    fds.swap(own->later);
    own->anyLater.store(false, std::memory_order_relaxed);
  } else {
    if (!anyProcessLater.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(processLaterMutex);
    fds.swap(processLater);
    anyProcessLater.store(false, std::memory_order_relaxed);
  }
  closeAll(&fds);
}

void countOpened(const std::shared_ptr<OwnTable>& home) {
  if (home != nullptr) return;
  const std::lock_guard lock(givenBackMutex);
  ++filesOpenInProcess;
}

void countClosed(const std::shared_ptr<OwnTable>& home) {
  if (home != nullptr) return;
  {
    const std::lock_guard lock(givenBackMutex);
    --filesOpenInProcess;
    ++filesGivenBack;
  }
  givenBack.notify_all();
}

bool awaitGivenBack() {
  if (currentTable() != nullptr) return false;
  {
    std::unique_lock lock(givenBackMutex);
    if (filesOpenInProcess == 0 || filesGivenBack == stalledAt) return false;
    const std::uint64_t before = filesGivenBack;
    if (!givenBack.wait_for(lock, std::chrono::seconds(1),
                            [&] { return filesGivenBack != before; })) {
      stalledAt = before;
      return false;
    }
  }
  closeLeftHere();
  return true;
}

}  // namespace dirtally::posix
