// The comparison of a tree as it is now with the catalogue written of it
// earlier: each catalogue line is matched with a file by its real path (its
// directory relative to the scanned one and its name), and every difference
// is reported in the catalogue's own path form, "\dir\name".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalogue.h"
#include "check/catalogue_lines.h"
#include "check/directory_table.h"

namespace dirtally {

// A file as the scan found it now, in the form its record line shows it.
struct ScannedFile {
  std::string_view directory;  // "\" or "\dir\sub\"
  std::string_view name;       // a line break shown as '?'
  std::uint64_t size = 0;      // the whole size, as recorded
  std::uint32_t crc = 0;
  bool unreadable = false;  // could not be read now: its reason was told at the scan
};

// Whether a size a line records is that of a file of `size` bytes now: the
// same number, or, for a file of 4 GiB or more, its low 32 bits, which is
// all that catalogues of earlier versions recorded.
inline bool sameRecordedSize(std::uint64_t recorded, std::uint64_t size) {
  return recorded == size || (size > UINT32_MAX && recorded == (size & UINT32_MAX));
}

// The files of a tree as the scan found them, in listing order.
class ScannedTree {
 public:
  virtual ~ScannedTree() = default;
  virtual std::size_t size() const = 0;
  // File k, pointing into text the tree holds. Cheap: worked out when asked.
  virtual ScannedFile file(std::size_t k) const = 0;
  // Why file k, unreadable, could not be read; empty where that is not known.
  virtual std::string_view unreadableReason(std::size_t) const { return {}; }
};

// A tree given as a list of its files.
class ScannedFileList final : public ScannedTree {
 public:
  explicit ScannedFileList(std::vector<ScannedFile> files) : files_(std::move(files)) {}
  std::size_t size() const override { return files_.size(); }
  ScannedFile file(std::size_t k) const override { return files_[k]; }

 private:
  std::vector<ScannedFile> files_;
};

// The files of a catalogue just scanned with a layout, or read back from a
// catalogue's lines (catalogueOfLines), from its lines.
class CatalogueTree final : public ScannedTree {
 public:
  explicit CatalogueTree(const Catalogue& catalogue) : catalogue_(catalogue) {}
  std::size_t size() const override { return catalogue_.csvLines.size(); }
  ScannedFile file(std::size_t k) const override;
  std::string_view unreadableReason(std::size_t k) const override;

 private:
  const Catalogue& catalogue_;
};

// The directories that hold `tree`'s files, and every directory above them.
// The table keeps views into the tree's text, which must outlive it.
DirectoryTable directoriesHolding(const ScannedTree& tree);

// A directory of the tree that could not be entered or listed: the files the
// catalogue holds below it cannot be looked at.
struct UnlistedDirectory {
  std::string_view directory;  // "\dir\sub\"
  std::string_view reason;
};

struct CheckCounts {
  std::size_t unchanged = 0;
  std::size_t changed = 0;
  std::size_t moved = 0;
  std::size_t missing = 0;
  std::size_t unreadable = 0;
  std::size_t added = 0;
  // Changed files whose size and times are those recorded: damage, not an
  // edit (see DamageJudge).
  std::size_t damaged = 0;
  // Files gone from the catalogue's place and files new in the same
  // directory whose names differ only in the case of A-Z, the catalogue's
  // name being lowercased: as when a catalogue written with /nolower is
  // checked without it.
  std::size_t caseOnly = 0;
  bool differs() const { return changed + moved + missing + unreadable + added + damaged != 0; }
};

// Whether the file of catalogue line `line`, matched with the tree's file
// `file` and found with other content, kept its recorded size and times: its
// bytes changed with no write, as on a failing disk.
using DamageJudge = std::function<bool(std::size_t line, std::size_t file)>;

// Compares the catalogue's `lines` (record lines without their line ends,
// each with at least one reading: see lineSplits) with `tree` (the files in
// listing order) and writes to `out` one line per difference, catalogue
// order first, then the new files in listing order:
//   "CHANGED \dir\name: size 12 -> 14, CRC 1234ABCD -> 99887766" (the fields
//   that differ),
//   "UNREADABLE \dir\name: REASON" for a file the catalogue records with a
//   checksum other than 0 that cannot be read now, and for every file below
//   an `unlisted` directory (with that directory's reason; without ": REASON"
//   where none is known),
//   "MOVED \old\path -> \new\path" for a line whose file is gone and a new
//   file of the same size and checksum (not 0), where MISSING would stand,
//   "MISSING \dir\name", "NEW \dir\name", and "NEW \dir\name: same as
//   \first\path" for a new file of the size and checksum (not 0) of a line,
// and then "`verb` N files: U unchanged, C changed, V moved, M missing, R
// unreadable, W new". A line of checksum 0 whose file cannot be read now,
// of the same size, is unchanged: it could not be read then either, or was
// empty. Moves pair missing lines in catalogue order each with the first
// unpaired new file in listing order, one of the same name first.
// A line that could stand for several files is matched with the one the
// tree holds: the file next in listing order where it records its content,
// else the only one, else the first with its content; each file matches one
// line at most. Where a missing file's line could name several places, one
// in a directory that holds files now is shown.
// `dupeReadings` is surveyLines(lines).dupeReadings.
// With `damaged`, a changed file it judges damaged is "DAMAGED \dir\name:
// the content changed, its size and times did not" in place of its CHANGED
// line, counted apart, and the summary ends ", D damaged".
CheckCounts checkTree(const CatalogueLines& lines, const DupeReadings& dupeReadings,
                      const ScannedTree& tree, const std::vector<UnlistedDirectory>& unlisted,
                      std::string_view verb, std::ostream& out,
                      const DamageJudge* damaged = nullptr);

}  // namespace dirtally
