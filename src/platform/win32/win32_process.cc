#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/native_paths.h"
#include "platform/process.h"
#include "platform/win32/win32_console.h"

namespace dirtally {

char pathSeparator() { return '\\'; }

std::string currentDirectoryText() {
  const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return ".";
  std::string path(needed, '\0');
  const DWORD length = ::GetCurrentDirectoryA(needed, path.data());
  if (length == 0 || length >= needed) return ".";
  path.resize(length);
  return path;
}

void prepareProcess() {
  // A drive without a medium or a failing device must fail the call that met
  // it, which the run reports, instead of waiting for a click in a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  // Console text is in the platform's text mode: each line feed reaches the
  // console or the file it is redirected to as CR LF. The catalogue does not
  // go through these streams; its CR LF are written as they are.
  for (FILE* stream : {stdout, stderr}) {
    const int fd = ::_fileno(stream);
    if (fd >= 0) ::_setmode(fd, _O_TEXT);  // a process without a console has none
  }
  // A console shows the text as its characters, whatever its code page.
  writeConsolesInUtf16();
}

// No limit on the address space is set on a process here.
std::uint64_t addressSpaceForReaders() { return UINT64_MAX; }

// A thread's stack as the program's threads are made: the size the
// executable names, 1 MiB unless told otherwise, reserved, of which little is
// committed.
std::uint64_t threadStackReserve() { return std::uint64_t{1} << 20; }

unsigned processorsAvailable() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return 1;
}

std::uint64_t processId() { return ::GetCurrentProcessId(); }

}  // namespace dirtally
