#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/interrupt.h"
#include "platform/progress_line_state.h"
#include "platform/terminal.h"
#include "platform/win32/win32_interrupt.h"

namespace dirtally {
namespace {

// The registry, under `lock`. The progress line has a lock-free state of its
// own, told far more often.
SRWLOCK lock = SRWLOCK_INIT;
InterruptedTemporary temporary;
ProgressLineState progressLine;

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The handler has a thread of its own, never the one drawing: a draw under
  // way reaches the console first, then goes. A console that takes nothing
  // is waited for a second at most.
  if (progressLine.interrupt()) {
    for (int waited = 0; waited < 1000 && progressLine.drawing(); ++waited) ::Sleep(1);
  }
  if (const std::size_t shown = progressLine.columns(); shown != 0) {
    // The handler runs on a thread of its own, which an exception would end
    // with the whole process: without memory for the eraser the line stays.
    try {
      const std::string eraser = lineEraser(shown);
      DWORD written = 0;
      ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), eraser.data(),
                  static_cast<DWORD>(eraser.size()), &written, nullptr);
    } catch (const std::bad_alloc&) {
    }
  }
  // Kept until the process ends: the writer must not rename the temporary
  // after it was removed, nor close a handle closed here.
  ::AcquireSRWLockExclusive(&lock);
  if (temporary.armed) {
    if (temporary.file != INVALID_HANDLE_VALUE) ::CloseHandle(temporary.file);
    ::DeleteFileW(temporary.path.c_str());
  }
  // Not handled here: the next handler, the system's, ends the process with
  // the status of an interrupted console program.
  return FALSE;
}

}  // namespace

void catchInterrupts() { ::SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool beginProgressLine(std::size_t columns) { return progressLine.beginDraw(columns); }

void noteProgressLine(std::size_t columns) { progressLine.settle(columns); }

void withTemporary(const std::function<void(InterruptedTemporary&)>& step) {
  // Released also when `step` throws, or the next step, and the handler,
  // would wait for it for ever.
  struct Held {
    Held() { ::AcquireSRWLockExclusive(&lock); }
    ~Held() { ::ReleaseSRWLockExclusive(&lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  } held;
  step(temporary);
}

}  // namespace dirtally
