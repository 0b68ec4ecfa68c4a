// The order in which directory listings reach the walker on POSIX, where the
// file system delivers entries in no useful order: a fixed order of bytes,
// letters compared without their case, so that two runs over the same tree
// give the same catalogue. It is close to a folder view sorted by name, but
// not the same: such a view orders runs of digits by their value ("file2"
// before "file10"), while this order compares byte by byte ("file10" before
// "file2"). The in-memory file system of the tests lists in this order too.
#pragma once

#include <string_view>

#include "platform/file_system.h"

namespace dirtally {

// True when `a` lists before `b`: bytes compared with a-z folded to A-Z (so
// '_' comes after the letters), a name before any longer name it starts, and
// the raw bytes deciding between names that differ only in case.
bool listsBefore(std::string_view a, std::string_view b);

// Puts the entries of `listing` in the order of listsBefore.
void sortListing(Listing* listing);

}  // namespace dirtally
