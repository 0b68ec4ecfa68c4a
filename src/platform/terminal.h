// What the program needs to know about the console: whether standard error is
// a terminal a user watches (where a progress line may be drawn), whether
// standard output goes to that same terminal, how wide it is, and why a write
// to it failed.
#pragma once

#include <string>

namespace dirtally {

bool standardErrorIsTerminal();
// True when standard output is the very terminal standard error is.
bool standardOutputIsSameTerminal();
// Columns of standard error's terminal; 80 when it cannot be told.
unsigned terminalColumns();

// The system's code for why the last write of this thread failed (errno on
// POSIX, the last error on Windows), read at once after the failure; and its
// text.
int lastWriteError();
std::string writeErrorText(int code);

}  // namespace dirtally
