// How standard error speaks: every message is one line, "dirtally: what
// 'path': reason" or "dirtally: warning: what 'path': reason", and names a
// path the way a user can type it back into a shell: the directory argument
// as typed, joined with the path below it by the platform's separator, in
// single quotes.
#pragma once

#include <string>
#include <string_view>

namespace dirtally {

// `text` in single quotes, as a POSIX shell takes it back unchanged: a single
// quote inside becomes '\'', and control bytes (line feeds, tabs, escape
// sequences that would act on the terminal) are written as $'\n', $'\t' or
// $'\033' outside the quotes. The empty text is ''. Bytes above 127 are left
// as they are.
std::string shellQuoted(std::string_view text);

// The first at most `maxBytes` bytes of `text`, never half a UTF-8
// character: a cut before a continuation byte moves back to its lead byte.
std::string_view leadingBytes(std::string_view text, std::size_t maxBytes);

// The path a user can use for something `below` the scanned directory:
// `directoryText` as typed, then `separator` (unless the text is empty or
// already ends with one, or with '/', or, where the separator is a backslash,
// with a drive's colon: "c:" is the drive's current directory, and "c:a" a
// name in it), then `below`, whose parts are already joined by `separator`.
// Without `below`, the directory text itself.
std::string pathBelow(std::string_view directoryText, std::string_view below, char separator);

enum class Severity { kError, kWarning };

// One line of standard error: "dirtally: " ["warning: "] what " " quoted
// path ": " reason and a line feed. An empty reason leaves out ": reason".
std::string messageLine(Severity severity, std::string_view what, std::string_view path,
                        std::string_view reason);

}  // namespace dirtally
