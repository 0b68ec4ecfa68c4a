#include <signal.h>

#include "platform/process.h"

namespace dirtally {

void prepareProcess() {
  // A closed pipe on standard output must fail the write, which the run
  // reports, instead of ending the process unseen.
  ::signal(SIGPIPE, SIG_IGN);
  // A writer that opens a file while this process holds a read lease on it
  // makes the kernel send SIGIO, whose default action ends the process. The
  // lease is only a test for writers; its break needs no notice.
  struct sigaction current {};
  if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGIO, SIG_IGN);
  }
}

}  // namespace dirtally
