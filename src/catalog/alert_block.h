// The console form of a per-file alert: a line feed, two blanks, the title and
// a colon, a line feed, four blanks, the file's position number (1-based in
// scan order), ": " and its record line, which brings its own line feed.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace dirtally {

// Writes the opening of an alert block for one record; the caller adds any
// further members and ends the block with a line feed and a flush.
inline void writeAlertOpening(std::ostream& out, std::string_view title, std::size_t position,
                              std::string_view line) {
  out << "\n  " << title << ":\n    " << position << ": " << line;
}

// Writes one further member of a block.
inline void writeAlertMember(std::ostream& out, std::size_t position, std::string_view line) {
  out << "    " << position << ": " << line;
}

// Ends a block: one more line feed, and the block reaches the console whole.
inline void endAlertBlock(std::ostream& out) { out << '\n' << std::flush; }

}  // namespace dirtally
