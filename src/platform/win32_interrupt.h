// The Win32 backend's part of the interrupt registry (platform/interrupt.h):
// the temporary file it is writing, to be removed if the console is
// interrupted (Ctrl-C, Ctrl-Break, the window closed) before the file is
// renamed or removed. The console's handler runs on a thread of its own, so
// the registry has a lock, which the handler keeps until the process ends.
#pragma once

#include <windows.h>

#include <string>

namespace dirtally {

// From now on an interrupt removes the file at `path`. Armed before the file
// is created.
void armTemporaryRemoval(const std::string& path);
// The temporary was created as `file`: an interrupt closes it before the
// removal, since a file open for writing cannot be removed.
void temporaryOpened(HANDLE file);
// The writer is about to close the temporary itself.
void temporaryClosing();
// After the file was renamed or removed.
void disarmTemporaryRemoval();

}  // namespace dirtally
