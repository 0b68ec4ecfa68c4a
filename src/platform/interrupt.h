// Ending the process when the user interrupts it (SIGINT, SIGTERM and SIGHUP
// on POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows): the
// progress line is taken off the terminal, the temporary catalogue being
// written, if any, is removed, and the process ends as the interrupt would
// have ended it, so its exit status tells what happened. What is to be undone
// is kept in a small registry that the handler reads without locks or memory
// allocation; the backends arm it for the life of a temporary file
// (platform/posix/posix_interrupt.h, platform/win32/win32_interrupt.h).
#pragma once

#include <cstddef>

namespace dirtally {

// Installs the handlers. Called once by main; an interrupt the process was
// started to ignore (nohup, a background job) stays ignored.
void catchInterrupts();

// A draw of the progress line that leaves it `columns` columns wide on
// standard error's terminal is about to begin: false, and nothing may be
// drawn, once an interrupt has begun. An interrupt that comes during the draw
// waits for it to end (noteProgressLine) before it erases the line, so the
// erase is the last the terminal gets. Any thread; never blocks.
bool beginProgressLine(std::size_t columns);

// The progress line now takes `columns` columns; 0 when it is off. Told
// after each draw, which it ends, and after the line has left. Any thread;
// never blocks.
void noteProgressLine(std::size_t columns);

}  // namespace dirtally
