// The pass over all records after the scan: moves unwanted and empty or
// unreadable files into the virtual folder bad\, reports each group of
// duplicates (files of the same size and checksum; all files of checksum 0
// form one group) once in a DUPE ALERT block and moves every later member of a
// group into dupes\. Only the record lines change; no file on disk.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/options.h"

namespace dirtally {

// The pass in two steps: the constructor makes every edit, report() prints
// the blocks afterwards, each line as it stood when the block was reached.
// report() only reads the catalogue, so the writer may read the edited lines
// at the same time.
class DupePass {
 public:
  // Finds the groups and gives catalogue.csvLines their virtual folders.
  // options.zeroOk and options.commonsOk keep lines out of bad\; with
  // dupesStay no line gets dupes\. Groups are found by a radix sort of the
  // checksums, so the cost grows with the number of records, not with its
  // square. The pass keeps a reference to the catalogue.
  DupePass(Catalogue& catalogue, const Options& options, bool dupesStay);

  // Prints the DUPE ALERT blocks to `out`, each flushed.
  void report(std::ostream& out) const;

 private:
  const Catalogue& catalogue_;
  Options options_;
  bool dupesStay_;
  // For every record the position of the next record with the same
  // checksum, and whether it is the first of its checksum in list order.
  std::vector<std::uint32_t> next_;
  std::vector<bool> first_;
};

// Both steps at once: edits catalogue.csvLines and prints the blocks.
void relocateAndReportDupes(Catalogue& catalogue, const Options& options, bool dupesStay,
                            std::ostream& out);

}  // namespace dirtally
