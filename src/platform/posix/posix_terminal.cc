#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/terminal.h"

namespace dirtally {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardOutputIsSameTerminal() {
  struct stat out, err;
  return ::isatty(STDOUT_FILENO) == 1 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         ::fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

unsigned terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Erasing to the end of the line, not writing blanks over it: after the
// terminal was made narrower, blanks as many as the line was wide would wrap
// and leave a row behind.
std::string lineEraser(std::size_t) { return "\r\x1b[K"; }

// Terminals here take UTF-8.
bool terminalReadsUtf8() { return true; }
Ellipsis ellipsis() { return {"\xe2\x80\xa6", 1}; }
int lastWriteError() { return errno; }

std::string writeErrorText(int code) { return errnoText(code); }

}  // namespace dirtally
