// The order in which directory listings reach the walker on POSIX, where the
// file system delivers entries in no useful order: the order a Windows user
// sees in a folder sorted by name, so that two runs over the same tree give the
// same catalogue. The in-memory file system of the tests lists in this order too.
#pragma once

#include <string_view>

namespace dirtally {

// True when `a` lists before `b`: bytes compared with a-z folded to A-Z (so
// '_' comes after the letters), a name before any longer name it starts, and
// the raw bytes deciding between names that differ only in case.
bool listsBefore(std::string_view a, std::string_view b);

}  // namespace dirtally
