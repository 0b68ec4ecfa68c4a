#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
}

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace dirtally
