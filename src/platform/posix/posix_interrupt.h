// The POSIX backend's part of the interrupt registry (platform/interrupt.h):
// the temporary file it is writing, to be removed if the process is
// interrupted before the file is renamed or removed.
#pragma once

namespace dirtally {

// From now on an interrupt removes the file `name` of the directory
// `directoryFd`. Armed before the file is created, so that no moment of its
// life escapes; the only other file of that name it could meet is a stale
// temporary of an earlier process with this process id. One temporary at a
// time: arming again replaces it.
void armTemporaryRemoval(int directoryFd, const char* name);
// After the file was renamed or removed.
void disarmTemporaryRemoval();

}  // namespace dirtally
