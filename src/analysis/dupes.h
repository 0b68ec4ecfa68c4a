// The pass over all records after the scan: moves unwanted and empty or
// unreadable files into the virtual folder bad\, reports each group of files
// with the same checksum once in a DUPE ALERT block and moves every later
// member of a group into dupes\. Only the record lines change; no file on disk.
#pragma once

#include <ostream>

#include "catalog/catalogue.h"
#include "catalog/options.h"

namespace dirtally {

// Edits catalogue.csvLines in place and prints the DUPE ALERT blocks to `out`.
// options.zeroOk and options.commonsOk keep lines out of bad\; with dupesStay
// the groups are reported but no line gets dupes\. Groups are found by a
// radix sort of the checksums, so the cost grows with the number of records,
// not with its square.
void relocateAndReportDupes(Catalogue& catalogue, const Options& options, bool dupesStay,
                            std::ostream& out);

}  // namespace dirtally
