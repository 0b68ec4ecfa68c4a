// The comparison of a tree as it is now with the catalogue written of it
// earlier: each catalogue line is matched with a file by its real path (its
// directory relative to the scanned one and its name), and every difference
// is reported in the catalogue's own path form, "\dir\name".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"

namespace dirtally {

// A file as the scan found it now, in the form its record line shows it.
struct ScannedFile {
  std::string_view directory;  // "\" or "\dir\sub\"
  std::string_view name;       // a line break shown as '?'
  std::uint32_t size = 0;      // the low 32 bits, as recorded
  std::uint32_t crc = 0;
  bool unreadable = false;  // could not be read now: its reason was told at the scan
};

// The files of `catalogue`, scanned with a layout, in scan order; they point
// into its lines.
std::vector<ScannedFile> scannedFiles(const Catalogue& catalogue);

// The directories that hold `tree`'s files, and every directory above them.
std::vector<std::string_view> directoriesHolding(const std::vector<ScannedFile>& tree);

struct CheckCounts {
  std::size_t unchanged = 0;
  std::size_t changed = 0;
  std::size_t missing = 0;
  std::size_t added = 0;
  bool differs() const { return changed + missing + added != 0; }
};

// Compares the catalogue's `lines` (record lines without their line ends,
// each with at least one reading: see lineSplits) with `tree` (the files in
// listing order) and writes to `out` one line per difference, catalogue
// order first, then the new files in listing order:
//   "CHANGED \dir\name: size 12 -> 14, CRC 1234ABCD -> 99887766" (the fields
//   that differ; "cannot be read" where the file could not be read and
//   neither does), "MISSING \dir\name", "NEW \dir\name",
// and then "checked N files: N unchanged, N changed, N missing, N new".
// `directories` are the real directories of the tree now: where a missing
// file's line could name more than one place, a real one is shown.
// A line that could be read several ways is matched with the file the tree
// holds; each file matches one line at most.
CheckCounts checkTree(const std::vector<std::string_view>& lines,
                      const std::vector<ScannedFile>& tree,
                      const std::vector<std::string_view>& directories, std::ostream& out);

}  // namespace dirtally
