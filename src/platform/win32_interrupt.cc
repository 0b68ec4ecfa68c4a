#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/win32_interrupt.h"

namespace dirtally {
namespace {

// The registry, under `lock`: what the handler removes. The progress line's
// width is an atomic of its own, told far more often.
SRWLOCK lock = SRWLOCK_INIT;
bool armed = false;
std::string temporaryPath;
HANDLE temporaryFile = INVALID_HANDLE_VALUE;
std::atomic<std::size_t> progressColumns{0};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (const std::size_t shown = progressColumns.load(); shown != 0) {
    const std::string eraser = lineEraser(shown);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), eraser.data(),
                static_cast<DWORD>(eraser.size()), &written, nullptr);
  }
  // Kept until the process ends: the writer must not rename the temporary
  // after it was removed, nor close a handle closed here.
  ::AcquireSRWLockExclusive(&lock);
  if (armed) {
    if (temporaryFile != INVALID_HANDLE_VALUE) ::CloseHandle(temporaryFile);
    ::DeleteFileA(temporaryPath.c_str());
  }
  // Not handled here: the next handler, the system's, ends the process with
  // the status of an interrupted console program.
  return FALSE;
}

}  // namespace

void catchInterrupts() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }

void noteProgressLine(std::size_t columns) { progressColumns.store(columns); }

void armTemporaryRemoval(const std::string& path) {
  ::AcquireSRWLockExclusive(&lock);
  armed = true;
  temporaryPath = path;
  temporaryFile = INVALID_HANDLE_VALUE;
  ::ReleaseSRWLockExclusive(&lock);
}

void temporaryOpened(HANDLE file) {
  ::AcquireSRWLockExclusive(&lock);
  temporaryFile = file;
  ::ReleaseSRWLockExclusive(&lock);
}

void temporaryClosing() {
  ::AcquireSRWLockExclusive(&lock);
  temporaryFile = INVALID_HANDLE_VALUE;
  ::ReleaseSRWLockExclusive(&lock);
}

void disarmTemporaryRemoval() {
  ::AcquireSRWLockExclusive(&lock);
  armed = false;
  ::ReleaseSRWLockExclusive(&lock);
}

}  // namespace dirtally
