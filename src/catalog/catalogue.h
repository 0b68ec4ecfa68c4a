// The catalogue: one record line and one checksum per file in scan order, the
// count of files per extension, and the counters the report prints. The scan
// fills it, the duplicate pass edits its lines, the report and the writer read
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/name_text.h"

namespace dirtally {

// What the duplicate pass looks for in a record line to move it into bad\: an
// unwanted name in its name field (the text before its first comma), and the
// text ",00000000," anywhere, which is how a checksum of 0 shows. Neither can
// change when virtual folders are inserted, so both are worked out once, when
// the line is first built.
enum RecordMark : std::uint8_t {
  kUnwantedNameMark = 1,
  kZeroChecksumMark = 2,
};

inline std::uint8_t recordMarks(std::string_view line) {
  std::uint8_t marks = 0;
  if (isUnwantedName(line.substr(0, line.find(',')))) marks |= kUnwantedNameMark;
  if (line.find(",00000000,") != std::string_view::npos) marks |= kZeroChecksumMark;
  return marks;
}

// The checksum as a record line shows it: eight upper-case hexadecimal
// digits, zero-padded, written to digits[0..7].
inline void crcDigits(std::uint32_t crc, char* digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) digits[i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
}

// The record lines of a catalogue, their text in one arena of their own, in
// scan order: read through once by the duplicate pass and once by the
// writer, and given back whole at the end instead of line by line. Every
// line's text is in this object's own arena, so the arena must outlive the
// lines: on destruction (the lines are declared after it, and go first) and
// on move assignment, written out below, which lets the old lines go while
// their arena is still there. A defaulted one would replace the arena first.
class RecordLines {
 public:
  using Line = std::pmr::string;
  RecordLines() = default;
  RecordLines(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) add(line);
  }
  // The arena and its lines move together.
  RecordLines(RecordLines&& other) noexcept = default;
  RecordLines& operator=(RecordLines&& other) noexcept {
    lines_ = std::move(other.lines_);  // the old lines go into the old arena
    arena_ = std::move(other.arena_);  // then the old arena goes
    return *this;
  }
  RecordLines(const RecordLines&) = delete;
  RecordLines& operator=(const RecordLines&) = delete;

  void add(std::string_view line) {
    if (!arena_) arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>();
    lines_.emplace_back(line, arena_.get());
  }
  void reserve(std::size_t n) { lines_.reserve(n); }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  Line& operator[](std::size_t k) { return lines_[k]; }
  const Line& operator[](std::size_t k) const { return lines_[k]; }
  const Line& back() const { return lines_.back(); }
  const Line* data() const { return lines_.data(); }
  auto begin() { return lines_.begin(); }
  auto end() { return lines_.end(); }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }
  bool operator==(const RecordLines& other) const { return lines_ == other.lines_; }

  // The arena the lines' text is in (null before the first line).
  const std::pmr::memory_resource* arena() const { return arena_.get(); }

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;  // before lines_: outlives them
  std::vector<Line> lines_;
};

struct Catalogue {
  // Appends a record line, its checksum, the file's whole size and the
  // line's marks (recordMarks of the line).
  void add(std::string_view line, std::uint32_t crc, std::uint64_t size, std::uint8_t marks) {
    csvLines.add(line);
    csvCrcs.push_back(crc);
    csvSizes.push_back(size);
    csvMarks.push_back(marks);
  }
  void add(std::string_view line, std::uint32_t crc, std::uint64_t size) {
    add(line, crc, size, recordMarks(line));
  }

  std::int64_t fileCount = 0;
  std::int64_t bytesUsed = 0;  // sum of (record line length + 1) as first built
  // What was left out: files that could not be read (their checksum is 0)
  // and directories that could not be entered or listed.
  std::int64_t filesUnread = 0;
  std::int64_t directoriesMissed = 0;
  // Names of files and directories in the lines whose shown form stands for
  // other names too, so that the catalogue shows them only approximately.
  std::int64_t approximateNames = 0;
  // Files and directories left out for a name that begins with a dot (what
  // is below such a directory is not counted).
  std::int64_t dotFilesLeftOut = 0;
  std::int64_t dotDirectoriesLeftOut = 0;

  // Record lines, each "name,size,CRC,path,\n", and what else is known of
  // each file at the same index.
  RecordLines csvLines;
  std::vector<std::uint32_t> csvCrcs;
  // The size of each file, all 64 bits (the line shows the low 32): with the
  // checksum, what makes two files duplicates.
  std::vector<std::uint64_t> csvSizes;
  std::vector<std::uint8_t> csvMarks;  // recordMarks of each line as first built
  // Byte-wise ordered (std::string compares unsigned bytes); transparent so a
  // lookup needs no temporary string.
  std::map<std::string, std::int64_t, std::less<>> csvExtension;

  // What a check against an earlier catalogue needs to take each line apart
  // again, kept only when `layout` is made before the scan: where each line's
  // path column starts, whether its file could not be read and why, and the
  // directories that could not be entered or listed, with the reason each.
  struct Layout {
    std::vector<std::uint32_t> pathStarts;
    std::vector<bool> unreadable;
    // The reason of each unreadable file by its line's index, in line order.
    std::vector<std::pair<std::uint32_t, std::string>> unreadReasons;
    struct Missed {
      std::string relPath;  // as the lines show it: "\" or "\dir\sub\"
      std::string reason;
    };
    std::vector<Missed> missedDirectories;  // in the order the walk met them
  };
  std::unique_ptr<Layout> layout;
};

// Inserts `folder` ("bad\\" or "dupes\\") behind the path column of a record
// line, that is two characters before its end; repeated insertions stack in
// order. The only edit ever made to a stored line.
template <class Line>
void insertVirtualFolder(Line& line, std::string_view folder) {
  line.insert(line.size() - 2, folder);
}

}  // namespace dirtally
