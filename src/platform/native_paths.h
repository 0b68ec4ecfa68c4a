// Paths as the user types them on this platform, for messages: the character
// that joins the parts of a path ('/' on POSIX, '\' on Windows), and the
// process's current directory. Messages join the directory argument and the
// path below it with the separator, so that a user can paste the path back.
#pragma once

#include <string>

namespace dirtally {

char pathSeparator();

// The process's current directory as an absolute path; "." when the system
// cannot tell it (it was removed, or it is out of reach).
std::string currentDirectoryText();

}  // namespace dirtally
