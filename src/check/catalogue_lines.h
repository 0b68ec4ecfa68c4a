// Reading a catalogue back: its text cut into lines, and each line taken
// apart into name, size, checksum and directory. Nothing in a line is quoted,
// so a name or a directory holding commas is found from the line's fixed end
// (",size,CRC,\path\,"), and a line may be read more than one way; the
// virtual folders bad\ and dupes\ that the duplicate pass put behind the path
// column may or may not be real directories. Every reading is offered; the
// tree decides which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"

namespace dirtally {

// The lines of a catalogue's text, each without its line end (LF or CR LF);
// a last line without a line end counts too. The text is not copied: where
// every eighth line starts is kept, 8 bytes for 8 lines, and a line is found
// from there. Line numbers are 32 bits.
class CatalogueLines {
 public:
  CatalogueLines() = default;
  // The lines of `text`, which must outlive them.
  explicit CatalogueLines(std::string_view text);
  // The lines given, each copied as if one text held them.
  explicit CatalogueLines(const std::vector<std::string_view>& lines);
  CatalogueLines(CatalogueLines&&) noexcept = default;
  CatalogueLines& operator=(CatalogueLines&&) noexcept = default;

  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const;
  // A reader's own place in the text: where line `index` starts.
  struct Place {
    std::size_t index = SIZE_MAX;  // none
    std::size_t start = 0;
  };
  // Line i, read from *place where it is i's, else found as operator[]
  // finds it; *place is then i + 1's.
  std::string_view line(std::size_t i, Place* place) const;
  // Calls visit(i, line) for every line in order, in one pass over the text;
  // or for lines [from, to) alone.
  static constexpr std::size_t kStride = std::size_t{1} << 3;
  template <class Visit>
  void forEach(Visit&& visit, std::size_t from = 0, std::size_t to = SIZE_MAX) const {
    Place place;
    for (std::size_t i = from; i < count_ && i < to; ++i) visit(i, line(i, &place));
  }

 private:
  static constexpr unsigned kStrideBits = 3;
  static_assert(kStride == std::size_t{1} << kStrideBits);
  void cut();

  std::unique_ptr<std::string> owned_;  // the text, where it is the lines' own
  std::string_view text_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> starts_;  // where lines 0, 8, 16, ... start
};

// Cuts `text` into its lines; `text` must outlive them.
inline CatalogueLines catalogueLines(std::string_view text) { return CatalogueLines(text); }

// One way to read a record line: name, size, checksum and the path column as
// written, virtual folders included.
struct LineSplit {
  std::string_view name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string_view path;  // starts and ends with a backslash
};

// The readings of `line` (without its line end), the shortest name first;
// none when it is not a record line. At most kMaxSplits are kept.
inline constexpr std::size_t kMaxSplits = 8;
std::size_t lineSplits(std::string_view line, LineSplit (&splits)[kMaxSplits]);

// What keeps `line` from being a record line, in words ("the checksum is not
// 8 hex digits", "no size before the checksum", "the line is empty", ...),
// as seen from its fixed end, for the reading that comes farthest; empty
// when it has a reading.
std::string_view lineProblem(std::string_view line);

// What one look at all lines of a catalogue finds: the first line that has
// no reading (lines.size() when every line is a record line), and for each
// line a bit for every reading, by number, that may carry dupes\: one of a
// line whose path column ends in dupes\ (before any bad\ folders) whose
// checksum and size a reading of a line before it has too, as the duplicate
// pass groups files (every checksum, FFFFFFFF included; checksum 0 whatever
// the size). Where a line has no reading, the look ends there. What it holds
// beside the bits grows with the lines that may carry dupes\, not with all.
// Also the sum of the lines' sizes as first read: the bytes the catalogue
// holds (but for the high bits of files of 4 GiB and more in a catalogue of
// an earlier version, which wrote only the low 32 bits).
//
// The bits are kept as they are met, in line order: few lines carry dupes\,
// so beside one bit a line that tells which have any, each of those is kept
// with its number (5 bytes a line that has bits), until they are many, when
// one byte a line is less.
class DupeReadings {
 public:
  DupeReadings() = default;
  explicit DupeReadings(std::size_t lines) : lines_(lines), any_(lines, false) {}
  // The bits of line i.
  std::uint8_t operator[](std::size_t i) const {
    if (!dense_.empty()) return dense_[i];
    return any_[i] ? sparse(i) : 0;
  }
  // Gives line i the bits `bits`; lines are given in increasing order.
  void set(std::size_t i, std::uint8_t bits);
  std::size_t size() const { return lines_; }

 private:
  std::uint8_t sparse(std::size_t i) const;

  std::size_t lines_ = 0;
  std::vector<bool> any_;  // per line, whether it has bits, while sparse
  // While sparse: the lines with bits, in order, and their bits; once
  // dense_ is used, one entry a line and the others are empty.
  std::vector<std::uint32_t> numbers_;
  std::vector<std::uint8_t> bits_;
  std::vector<std::uint8_t> dense_;
};

struct LineSurvey {
  std::size_t firstBad = 0;
  DupeReadings dupeReadings;
  std::uint64_t bytes = 0;
};
// The lines' first that is no record line (lines.size() where all are),
// the bytes the lines before it record, and which readings of the lines that
// may end in dupes\ have a line of their checksum and size before them. On
// up to `threads` threads for a catalogue of many lines, each surveying a
// part; the result is the same for any number.
LineSurvey surveyLines(const CatalogueLines& lines, unsigned threads = 1);

// The files of a catalogue's lines as a scan would have found them, for a
// comparison of two catalogues: each line read its first way, with every
// virtual folder it may carry taken off; a line of checksum 0 and a size
// above 0 stands for a file that could not be read. `dupeReadings` is
// surveyLines(lines).dupeReadings. Nothing of the result points into the
// lines' text, which may go once it is made.
Catalogue catalogueOfLines(const CatalogueLines& lines, const DupeReadings& dupeReadings);

// How many bad\ folders the duplicate pass may have put behind the path of
// `line`: one for an unwanted name in its first field, one for ",00000000,".
int badFoldersAllowed(std::string_view line);

// The directories a path column may stand for once its virtual folders are
// taken off: at most "dupes\" (a later copy of a file met before) followed by
// `badAllowed` times "bad\". The path itself comes last, the shortest first:
// the duplicate pass adds those folders whenever its rules say so, while a
// real directory of those names is rare.
std::size_t directoryReadings(std::string_view path, bool mayBeDupe, int badAllowed,
                              std::string_view (&directories)[4]);

}  // namespace dirtally
