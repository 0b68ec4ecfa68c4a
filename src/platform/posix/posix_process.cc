#include <algorithm>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/native_paths.h"
#include "platform/process.h"

namespace dirtally {

char pathSeparator() { return '/'; }

std::string currentDirectoryText() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}
namespace {

// The walk holds a descriptor per directory level and lets far levels go only
// when descriptors run out, so a higher soft limit just means fewer levels to
// find again. The hard limit may be unlimited or above what the kernel grants
// (Linux refuses more than fs.nr_open): halve the wish until it is granted.
void raiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  for (rlim_t wish = limit.rlim_max; wish > limit.rlim_cur; wish /= 2) {
    const struct rlimit raised = {wish, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  }
}

// Under a limit on the address space (ulimit -v) what counts is what is
// reserved, not what is used. The C library gives every thread that
// allocates an arena of its own, up to eight for each processor, and each
// arena beside the first reserves 64 MiB: dozens of readers would reserve
// gigabytes for the little each allocates. A few arenas serve them all, and
// under a limit no more than take an eighth of it (the first alone, below
// 512 MiB): the reservations of threads starting at once would otherwise take
// what the rest of the run needs, and a thread's first allocation fails. And
// a thread's stack is reserved at the size of the main thread's limit (8 MiB
// as a rule), where the program's threads (readers, the committer, the
// catalogue's writer, the progress line's clock) use a few KiB: 256 KiB
// leaves room enough.
constexpr std::uint64_t kArenaReserve = std::uint64_t{64} << 20;
constexpr std::uint64_t kThreadStack = 256 << 10;

// The soft limit on the address space; UINT64_MAX without one.
std::uint64_t addressSpaceLimit() {
  struct rlimit space;
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return space.rlim_cur;
}

#ifdef __GLIBC__
// The arenas the allocator keeps under `limit` (UINT64_MAX: none).
std::uint64_t arenasWithin(std::uint64_t limit) {
  if (limit == UINT64_MAX) return 4;
  return std::clamp<std::uint64_t>(limit / 8 / kArenaReserve + 1, 1, 4);
}
#endif

void boundAddressSpace() {
#ifdef __GLIBC__
  ::mallopt(M_ARENA_MAX, static_cast<int>(arenasWithin(addressSpaceLimit())));
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer refuses to start a thread of less than 1 MiB, and
  // a sanitized build never runs under a limit on the address space.
  return;
#endif
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    ::pthread_attr_setstacksize(&attributes, kThreadStack);
    ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
#endif
}

}  // namespace

void prepareProcess() {
  // A closed pipe on standard output must fail the write, which the run
  // reports, instead of ending the process unseen.
  ::signal(SIGPIPE, SIG_IGN);
  // So must a write past the limit on file sizes (ulimit -f), whose signal
  // would end the process with its temporary catalogue left behind: the
  // write fails with EFBIG, the catalogue is not written and that is told.
  ::signal(SIGXFSZ, SIG_IGN);
  // A writer that opens a file while this process holds a read lease on it
  // makes the kernel send SIGIO, whose default action ends the process. The
  // lease is only a test for writers; its break needs no notice.
  struct sigaction current {};
  if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGIO, SIG_IGN);
  }
  raiseOpenFileLimit();
  boundAddressSpace();
}

// The readers take a quarter of the limit with the arenas they cause beside
// the first; the rest of the run, the catalogue above all, has the other
// three quarters, whatever the number of readers.
std::uint64_t addressSpaceForReaders() {
  const std::uint64_t limit = addressSpaceLimit();
  if (limit == UINT64_MAX) return UINT64_MAX;
  std::uint64_t arenas = 0;
#ifdef __GLIBC__
  arenas = (arenasWithin(limit) - 1) * kArenaReserve;
#endif
  const std::uint64_t quarter = limit / 4;
  return quarter > arenas ? quarter - arenas : 0;
}

// The stack and the guard page below it.
std::uint64_t threadStackReserve() { return kThreadStack + 4096; }

unsigned processorsAvailable() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // A machine of more processors than the set holds, or no affinity to ask.
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace dirtally
