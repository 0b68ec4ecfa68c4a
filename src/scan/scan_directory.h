// The directory walker: lists the current directory, descends depth-first in
// listing order, and for every file computes its checksum, stores its record
// line and extension count in the RunState and prints the scan-time alerts.
#pragma once

#include <ostream>

#include "app/run_state.h"
#include "platform/file_system.h"

namespace dirtally {

// Scans the current directory of `fs`, which must be the scanned directory,
// with state.relPath set to "\\". Alerts and Processing lines go to `out`;
// anything that leaves the catalogue incomplete (a directory that cannot be
// listed or entered, a file that cannot be read, a directory cycle) is told on
// `err` and absorbed. On return the current directory is the one it started in,
// unless a warning said it could not return.
void scanDirectory(RunState& state, FileSystem& fs, std::ostream& out, std::ostream& err);

}  // namespace dirtally
