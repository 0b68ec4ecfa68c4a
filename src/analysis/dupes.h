// The pass over all records after the scan: moves unwanted and empty or
// unreadable files into the virtual folder bad\, reports each group of files
// with the same checksum once in a DUPE ALERT block and moves every later
// member of a group into dupes\. Only the record lines change; no file on disk.
#pragma once

#include <ostream>

#include "app/run_state.h"

namespace dirtally {

// Edits state.csvLines in place and prints the DUPE ALERT blocks to `out`.
// With dupesStay the groups are reported but no line gets dupes\. Groups are
// found in one pass over a table keyed by checksum, so the cost grows with the
// number of records, not with its square.
void relocateAndReportDupes(RunState& state, bool dupesStay, std::ostream& out);

}  // namespace dirtally
