// Ending the process when the user interrupts it (SIGINT, SIGTERM and SIGHUP
// on POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows): the
// progress line is taken off the terminal, the temporary catalogue being
// written, if any, is removed, and the process ends as the interrupt would
// have ended it, so its exit status tells what happened. What is to be undone
// is kept in a small registry that the handler reads without locks or memory
// allocation; the backends arm it for the life of a temporary file
// (posix_interrupt.h, win32_interrupt.h).
#pragma once

#include <cstddef>

namespace dirtally {

// Installs the handlers. Called once by main; an interrupt the process was
// started to ignore (nohup, a background job) stays ignored.
void catchInterrupts();

// The progress line now takes `columns` columns of standard error's
// terminal; 0 when it is off. Told before the line goes on screen and after
// it has left. Any thread; never blocks.
void noteProgressLine(std::size_t columns);

}  // namespace dirtally
