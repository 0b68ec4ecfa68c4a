// The Win32 backend's part of the interrupt registry (platform/interrupt.h):
// the temporary file it is writing, to be removed if the console is
// interrupted (Ctrl-C, Ctrl-Break, the window closed) before the file is
// renamed or removed. The console's handler runs on a thread of its own, so
// the registry has a lock; each step that makes, closes, renames or removes
// the temporary runs under it, so the handler never sees a step half done,
// and the handler keeps it until the process ends.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace dirtally {

// What an interrupt removes: the file at `path` while `armed`, closing
// `file` first where it is still open (a file open for writing cannot be
// removed).
struct InterruptedTemporary {
  bool armed = false;
  std::wstring path;
  HANDLE file = INVALID_HANDLE_VALUE;
};

// Runs `step` with the registry held, for it to do one step of the
// temporary's life and to record in the registry what is left. What `step`
// throws goes on to the caller, with the registry released.
void withTemporary(const std::function<void(InterruptedTemporary&)>& step);

}  // namespace dirtally
