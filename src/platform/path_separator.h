// The character that joins the parts of a path on this platform: '/' on
// POSIX, '\' on Windows. Messages join the directory argument and the path
// below it with it, so that a user can paste the path back.
#pragma once

namespace dirtally {

char pathSeparator();

}  // namespace dirtally
