// The directory walker: lists the current directory, descends depth-first in
// listing order, and for every file computes its checksum, stores its record
// line and extension count in the catalogue and prints the scan-time alerts.
// Files may be read by a pool of reader threads; what is printed and stored
// is the same, in the same order, as when one thread reads them all.
#pragma once

#include <ostream>

#include "catalog/catalogue.h"
#include "catalog/options.h"
#include "catalog/progress.h"
#include "platform/file_system.h"

namespace dirtally {

struct ScanSettings {
  // With more than 1, and a file system that opens files concurrently, that
  // many threads read the files while this one walks; otherwise this thread
  // does everything.
  unsigned readers = 1;
  ScanProgress* progress = nullptr;  // told of every file, directory and console write
};

// Scans the current directory of `fs`, which must be the scanned directory,
// into `catalogue`. Alerts and Processing lines go to `out`; anything that
// leaves the catalogue incomplete (a directory that cannot be listed or
// entered, a file that cannot be read, a directory cycle) is told on `err` and
// absorbed. On return the current directory is the one it started in, unless
// a warning said it could not return.
void scanDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings = {});

}  // namespace dirtally
