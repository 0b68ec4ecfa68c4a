// What the program needs to know about the console: whether standard error is
// a terminal a user watches (where a progress line may be drawn), whether
// standard output goes to that same terminal, how wide it is now, how a line
// drawn there is taken off again, and why a write to it failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dirtally {

bool standardErrorIsTerminal();
// True when standard output is a terminal (a console on Windows).
bool standardOutputIsTerminal();
// True when standard output is the very terminal standard error is.
bool standardOutputIsSameTerminal();
// Columns of standard error's terminal as it is now (it may have been resized
// since the last call); 80 when it cannot be told. Any thread.
unsigned terminalColumns();

// The text that takes a line of `shown` columns off the terminal and leaves
// the cursor at the start of that line, whatever the terminal's width now.
std::string lineEraser(std::size_t shown);

// True where the terminal reads the bytes written to it as UTF-8 (POSIX): a
// C1 control (U+0080 to U+009F) then reaches it as two bytes of UTF-8, or as
// one byte 0x80 to 0x9F of no UTF-8 character, and the console text itself
// must keep them out. False where the console is given text converted from
// the ANSI code page, whose bytes 0x80 to 0x9F are letters and marks, and the
// conversion keeps C1 controls out (Windows).
bool terminalReadsUtf8();

// The mark of a text cut short at its start, and the columns it takes.
struct Ellipsis {
  std::string_view text;
  std::size_t columns;
};
Ellipsis ellipsis();

// The system's code for why the last write of this thread failed (errno on
// POSIX, the last error on Windows), read at once after the failure; and its
// text.
int lastWriteError();
std::string writeErrorText(int code);

}  // namespace dirtally
