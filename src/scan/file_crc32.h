// The checksum of one file's content: the bytes of the size recorded for it,
// read front to back in chunks of the reader's buffer, or in pieces that
// several readers read at once. One function reads a span of a file for both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/progress.h"
#include "checksum/read_buffer.h"
#include "platform/file_system.h"
#include "platform/stamp_list.h"

namespace dirtally {

class PairedReader;

// What reading one file found.
struct FileChecksum {
  // The CRC-32 of exactly `size` bytes; 0 unless all of them were read.
  std::uint32_t crc = 0;
  Status status;  // why it could not be opened or read
  // The size recorded for the file: the listing's where it gives one, else
  // the opened file's, else, when it could not be opened, what a lookup by
  // name finds (0 if that fails). Reading stops there. Where the open left
  // the size to the first read (sizeLeft), that read decides it.
  std::uint64_t size = 0;
  bool sizeLeft = false;
  // The file turned out longer or shorter than `size` while it was read. A
  // longer one keeps the checksum of its first `size` bytes, a shorter one
  // gets 0, as a read that fails part-way.
  bool changed = false;
  // Where stamps are taken (ScanStamps): the file's stamp, taken before it
  // was opened; empty where it could not be taken.
  std::optional<FileStamp> stamp;
  // The checksum was taken from an older catalogue: the file was not read.
  bool known = false;
};

// A line of an older catalogue that may be a file's: its index (kNoLine for
// none), the checksum it records, and the stamp recorded for it, found with
// the line so that the threads that read need not look for it again.
struct KnownLine {
  static constexpr std::size_t kNoLine = SIZE_MAX;
  std::size_t line = kNoLine;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // the size it records
  std::optional<FileStamp> recorded;
};

// A caller's own place in an older catalogue, for KnownFiles::lineOf: the
// line after the one it found last, and where that line's text and stamp
// are kept, which only the catalogue reads, so that the next file of an
// unchanged tree is matched without a search.
struct KnownCursor {
  std::size_t next = 0;
  std::size_t textLine = SIZE_MAX;  // the line textStart is the start of; SIZE_MAX: none
  std::size_t textStart = 0;
  StampList::Place stamp;
};

// What an update knows of the files of an older catalogue.
class KnownFiles {
 public:
  virtual ~KnownFiles() = default;
  // The line of the older catalogue for the file `entry` of the directory
  // `relPath` ("\\" or "\\dir\\sub\\", as lines show it), where one is there
  // whose checksum may be taken; none otherwise. Concurrent: next->next is the
  // caller's own, the line after the one it found last, and is tried first,
  // then `hint`, the file's place among the files the scan handed on (its
  // line, where the tree did not change), so that an unchanged tree is
  // matched by callers that each take runs of files in listing order with
  // no index; the index is made once, by the first caller that needs it.
  virtual KnownLine lineOf(std::string_view relPath, const DirEntry& entry, std::size_t hint,
                           KnownCursor* next) const = 0;
  // Whether `stamp`, the file's now, is the one recorded for `known`'s line:
  // the file was not written since. Concurrent.
  virtual bool unchanged(const KnownLine& known, const FileStamp& stamp) const = 0;
};

// The stamps a scan takes, for a times file or a check that tells damage,
// and the files it need not read.
struct ScanStamps {
  // One per catalogue line, in line order; filled by the thread that
  // records (Recorder::commit).
  StampList stamps;
  KnownFiles* known = nullptr;  // null: every file is read
  std::int64_t knownFiles = 0;  // files not read, their checksum known
  // A check's stamps, which tell damage from an edit: every file is read,
  // known or not, and stamped from its open file once it is read (a write
  // while it was read has moved a time by then), and only where the check
  // may ask: with `known`, where the file's line there records other content
  // than was read; without, every file. Otherwise (a times file) each file
  // is stamped before its first byte is read.
  bool forCheck = false;
};

// Whether the files are stamped as they are opened, before they are read:
// stamps are taken, and not for a check.
inline bool stampsBeforeRead(const ScanStamps* stamps) {
  return stamps != nullptr && !stamps->forCheck;
}

// For a check (ScanStamps::forCheck): takes the stamp of `file`, read into
// *result and not yet closed, into result->stamp where the check may ask it
// (see forCheck), `known` being the file's line. Otherwise nothing.
// Concurrent.
void stampOnceRead(const OpenFile& file, const ScanStamps* stamps, const KnownLine& known,
                   FileChecksum* result);

// For a file that the older catalogue's line `known` may be: takes the stamp
// of the listed file `entry` of `directory`, by its name, into
// result->stamp and, where it shows the file unchanged since the line was
// written, the line's checksum and the size: true, *result final and
// nothing opened. False, and nothing asked, where there is no such line.
// False: the file is to be read (and stamped as it is opened). Concurrent.
bool takeStamp(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
               const ScanStamps& stamps, const KnownLine& known, FileChecksum* result);

// Opens the listed file `entry` of `directory` and fills result->size, or
// sets result->sizeLeft where the open left the size to the first read. When
// it cannot be opened, fills *result for that and returns null. With
// `stamp`, the opened file's stamp goes to result->stamp, taken before any
// byte is read. Concurrent where the file system opens files concurrently.
std::unique_ptr<OpenFile> openListedFile(FileSystem& fs, const DirectoryHandle& directory,
                                         const DirEntry& entry, FileChecksum* result,
                                         bool stamp = false);
// The same for a file opened ahead (FileSystem::openAhead gave `opened`):
// claimed now, before it is read.
std::unique_ptr<OpenFile> claimListedFile(FileSystem& fs, const DirectoryHandle& directory,
                                          const DirEntry& entry, Result<OpenFile> opened,
                                          FileChecksum* result, bool stamp = false);

// What reading one span of a file found: a piece, or the whole file.
struct PieceChecksum {
  std::uint32_t crc = 0;
  std::uint64_t length = 0;  // bytes read, at most the length asked
  bool longer = false;       // a byte past the span came in
  Status status;
};

// What was read of a file before the rest: the running checksum and length.
using ReadSoFar = PieceChecksum;

// For a file whose size the open left (result->sizeLeft): reads its first
// chunk. One short of the buffer is the whole file, whose bytes then give
// both the size and the checksum: true, *result final. A file that fills it
// has its size taken now: true when that ends it too (a failure, no regular
// file, a file already read to its size); otherwise false, with the chunk in
// *first for the rest of the reading to go on from.
// Every function that reads tells `progress`, if given, of each chunk's bytes
// as they come in.
bool readFirstChunk(OpenFile& file, ReadBuffer& buffer, FileChecksum* result, ReadSoFar* first,
                    ScanProgress* progress = nullptr);

// Reads an opened file front to back through `buffer`, from the end of
// `first` (what readFirstChunk read; nothing by default) up to result->size
// bytes and one byte past it (that byte, if it comes, tells a file that grew),
// into result's crc, status and changed. A regular file delivers less than
// asked only at its end, so a file of the expected size takes no read beyond
// the one that delivers its last bytes. With `paired`, its thread takes turns
// with this one at reading and checksumming the chunks.
void checksumWholeFile(OpenFile& file, ReadBuffer& buffer, FileChecksum* result,
                       const ReadSoFar& first = {}, ScanProgress* progress = nullptr,
                       PairedReader* paired = nullptr);

// Both: the checksum of one listed file, as one reader computes it, and its
// stamp where `stamps` asks for it (before it is read, or for a check once
// it is read, `known` being its line).
FileChecksum fileCrc32(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                       ReadBuffer& buffer, ScanProgress* progress = nullptr,
                       const ScanStamps* stamps = nullptr, const KnownLine& known = {});

// Reads `length` bytes from `offset` (fewer where the file ends first) and,
// for the last piece of a file, looks one byte past them as checksumWholeFile
// does; the piece's start was read already where `first` holds it.
// Concurrent: pieces of one file may be read at once.
PieceChecksum checksumPiece(const OpenFile& file, std::uint64_t offset, std::uint64_t length,
                            bool last, ReadBuffer& buffer, const ReadSoFar& first = {},
                            ScanProgress* progress = nullptr);

}  // namespace dirtally
