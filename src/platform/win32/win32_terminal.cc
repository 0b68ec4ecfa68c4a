#include <windows.h>

#include <algorithm>

#include "platform/terminal.h"
#include "platform/win32/win32_file_system.h"

namespace dirtally {

namespace {

// A console handle takes console modes; a file or a pipe refuses them.
bool isConsole(DWORD stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(stream), &mode) != 0;
}

}  // namespace

bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }
bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

// A process has at most one console: two console handles show the same one.
bool standardOutputIsSameTerminal() {
  return isConsole(STD_OUTPUT_HANDLE) && isConsole(STD_ERROR_HANDLE);
}

unsigned terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<unsigned>(columns);
  }
  return 80;
}

// A console takes no escape sequences unless asked to: the line is
// overwritten with blanks, never more than fit in one row now, so that they
// cannot wrap.
std::string lineEraser(std::size_t shown) {
  const std::size_t columns = terminalColumns();
  const std::size_t blanks = std::min(shown, columns > 1 ? columns - 1 : 0);
  return "\r" + std::string(blanks, ' ') + "\r";
}

// The console is written in UTF-16, converted from the ANSI code page, and
// the conversion shows C1 controls as '?' (win32_console.h).
bool terminalReadsUtf8() { return false; }

// The console's code page may hold no ellipsis character.
Ellipsis ellipsis() { return {"...", 3}; }

int lastWriteError() { return static_cast<int>(::GetLastError()); }

std::string writeErrorText(int code) { return win32ErrorText(static_cast<std::uint32_t>(code)); }

}  // namespace dirtally
