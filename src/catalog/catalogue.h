// The catalogue: one record line and one checksum per file in scan order, the
// count of files per extension, and the counters the report prints. The scan
// fills it, the duplicate pass edits its lines, the report and the writer read
// it.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/arena.h"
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

// Where the names of files being recorded may already be held: the text of
// a catalogue read beside the scan, whose lines, where the tree has not
// changed, are the very lines being made. A name found there is kept by its
// position in that text, not copied.
class NameSource {
 public:
  virtual ~NameSource() = default;
  // Where the text holds the line of this file, "name,size,CRC,relPath,"
  // with no virtual folders, ended by its line end: the position of its
  // name; none where it does not (or not yet). Asked for every file in line
  // order, by one thread, so it may look from where the line found last ends.
  virtual std::optional<std::uint64_t> lineOf(std::string_view name, std::string_view relPath,
                                              std::uint64_t size, std::uint32_t crc) = 0;
};

// What stands between a record line's name and its path: ",size,CRC,", the
// whole size in decimal.
class RecordFields {
 public:
  RecordFields(std::uint64_t size, std::uint32_t crc) {
    char* end = text_;
    *end++ = ',';
    end = std::to_chars(end, text_ + sizeof text_, size).ptr;
    *end++ = ',';
    crcDigits(crc, end);
    end += 8;
    *end++ = ',';
    length_ = static_cast<std::size_t>(end - text_);
  }
  std::string_view text() const { return {text_, length_}; }

 private:
  char text_[32];
  std::size_t length_;
};

// The record lines of a catalogue in scan order, kept apart at the scale of
// millions of files: each file's name in one arena of text, its directory
// once for every run of files in it, and beside them a record of 16 bytes
// (where the name is, checksum, the size's low 32 bits, the name's length,
// marks and the virtual folders the duplicate pass gave it; the high
// bits of the few sizes of 4 GiB or more are kept apart). A line,
// "name,size,CRC,path,\n" with its folders behind the path, is put together
// when asked for. Line numbers are 32 bits: a catalogue holds fewer than 2^32
// files.
class RecordLines {
 public:
  RecordLines() = default;
  // Lines as a scan builds them (see add).
  RecordLines(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) add(line);
  }
  RecordLines(RecordLines&&) noexcept = default;
  RecordLines& operator=(RecordLines&&) noexcept = default;
  RecordLines(const RecordLines&) = delete;
  RecordLines& operator=(const RecordLines&) = delete;

  // Appends the line of a file named `name` (as the line shows it) in
  // directory `relPath` ("\" or "\dir\sub\"): a file's whole size, its
  // checksum, the line's marks (recordMarks) and whether it could not be read.
  void add(std::string_view name, std::string_view relPath, std::uint64_t size, std::uint32_t crc,
           std::uint8_t marks, bool unread);
  // Appends a record line as built ("name,size,CRC,path,\n"), its size and
  // checksum read from it; the name is taken to end at the first comma that
  // a size, a checksum and a path follow.
  void add(std::string_view line);
  // The same with the file's checksum and whole size given.
  void add(std::string_view line, std::uint32_t crc, std::uint64_t size);

  // From now on, names that `source` holds are kept as its positions, not
  // copied; namesIn() tells the text they are in, before any is read.
  void takeNamesFrom(NameSource* source) { source_ = source; }
  // The whole text of the source names were taken from; it must outlive
  // the lines. No names are taken from it after this.
  void namesIn(std::string_view text) {
    source_ = nullptr;
    sourceText_ = text;
  }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.size() == 0; }
  // Line k as it stands: with the virtual folders the duplicate pass gave it.
  std::string operator[](std::size_t k) const {
    std::string line;
    appendLine(k, true, &line);
    return line;
  }
  // Appends line k, ended by its line feed, with or without its folders.
  // Lines appended in order find their directories fastest by *run, the
  // number of the directory run the last line was in (0 at first).
  void appendLine(std::size_t k, bool withFolders, std::string* out,
                  std::size_t* run = nullptr) const;
  // Every line as it stands, one after another.
  std::string joined() const {
    std::string text;
    std::size_t run = 0;
    for (std::size_t k = 0; k < size(); ++k) appendLine(k, true, &text, &run);
    return text;
  }

  std::string_view name(std::size_t k) const;
  std::string_view directory(std::size_t k) const {
    const Directory& d = directories_[directoryNumber(k, directories_.size())];
    return text_.view(d.at, d.length);
  }
  std::uint32_t crc(std::size_t k) const { return records_[k].crc; }
  // The file's whole size, all 64 bits.
  std::uint64_t fileSize(std::size_t k) const;
  std::uint8_t marks(std::size_t k) const { return records_[k].marks; }
  bool unread(std::size_t k) const { return (records_[k].state & kUnread) != 0; }
  // The folders put behind line k's path ("", "bad\", "dupes\bad\", ...):
  // one of a few fixed texts, by the number setFolders was given.
  std::string_view folders(std::size_t k) const;
  // Gives line k folder text number `code` (see kFolderTexts).
  void setFolders(std::size_t k, std::uint8_t code) {
    records_[k].state = static_cast<std::uint8_t>((records_[k].state & ~kFolderMask) | code);
  }
  // The texts a line's folders can be: dupes\ stands before the bad\ folders.
  static constexpr std::string_view kFolderTexts[6] = {
      "", "bad\\", "bad\\bad\\", "dupes\\", "dupes\\bad\\", "dupes\\bad\\bad\\"};

  // The same lines, checksums, sizes and marks.
  bool operator==(const RecordLines& other) const;

 private:
  static constexpr std::uint8_t kFolderMask = 7;
  static constexpr std::uint8_t kUnread = 8;
  static constexpr std::uint8_t kNameInSource = 16;  // name: a position in sourceText_
  static constexpr std::uint16_t kLongName = UINT16_MAX;  // length in longNames_

  struct Record {
    std::uint32_t name;  // low 32 bits of the name's position in text_; see wraps_
    std::uint32_t crc;
    std::uint32_t sizeLow;
    std::uint16_t nameLength;  // kLongName: see longNames_
    std::uint8_t marks;
    std::uint8_t state;  // folder text number, kUnread, kNameInSource
  };
  static_assert(sizeof(Record) == 16);
  // A run of lines in one directory, from line firstLine to the next run's.
  struct Directory {
    std::uint64_t at;  // the directory's text
    std::uint32_t length;
    std::uint32_t firstLine;
  };
  std::uint64_t namePosition(std::size_t k) const;
  // The run line k is in; found from run `hint` on where that is at or
  // before it, else by halving.
  std::size_t directoryNumber(std::size_t k, std::size_t hint) const;

  TextArena text_;
  ChunkedArray<Record> records_;
  std::vector<Directory> directories_;  // in line order
  // Line numbers from which the names' positions are 2^32 higher, each one
  // more: empty below 4 GiB of names.
  std::vector<std::uint32_t> wraps_;
  // By line number, in order: the high half of each size of 4 GiB or more,
  // and the length of each name of kLongName bytes or more.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizeHighs_;
  std::vector<std::pair<std::uint32_t, std::size_t>> longNames_;
  NameSource* source_ = nullptr;
  std::string_view sourceText_;
};

struct Catalogue {
  // Appends the line of a file (see RecordLines::add) with the line's marks.
  void add(std::string_view name, std::string_view relPath, std::uint64_t size, std::uint32_t crc,
           std::uint8_t marks, bool unread) {
    csvLines.add(name, relPath, size, crc, marks, unread);
  }
  // Appends a record line as built, with its checksum and the file's whole size.
  void add(std::string_view line, std::uint32_t crc, std::uint64_t size) {
    csvLines.add(line, crc, size);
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

  // Record lines, each "name,size,CRC,path,\n", with what else is known of
  // each file: its checksum, its whole size (with the checksum, what makes
  // two files duplicates) and the line's marks.
  RecordLines csvLines;
  // Byte-wise ordered (std::string compares unsigned bytes); transparent so a
  // lookup needs no temporary string.
  std::map<std::string, std::int64_t, std::less<>> csvExtension;

  // What a check against an earlier catalogue needs beside the lines, kept
  // only when `layout` is made before the scan: why each unreadable file
  // could not be read, and the directories that could not be entered or
  // listed, with the reason each.
  struct Layout {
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

// Appends to *line what follows a record line's name: ",size,CRC,path",
// `folders` behind the path, and ",\n"; the whole size in decimal.
void appendRecordFields(std::string* line, std::uint64_t size, std::uint32_t crc,
                        std::string_view relPath, std::string_view folders);

}  // namespace dirtally
