// What the program needs to know about the console: whether standard error is
// a terminal a user watches (where a progress line may be drawn), whether
// standard output goes to that same terminal, and how wide it is.
#pragma once

namespace dirtally {

bool standardErrorIsTerminal();
// True when standard output is the very terminal standard error is.
bool standardOutputIsSameTerminal();
// Columns of standard error's terminal; 80 when it cannot be told.
unsigned terminalColumns();

}  // namespace dirtally
