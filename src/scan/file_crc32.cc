#include "scan/file_crc32.h"

#include <algorithm>

#include "checksum/crc32.h"
#include "scan/paired_reader.h"

namespace dirtally {
namespace {

// Reads `length` bytes through `read(offset, buffer, n, &count)`, from the
// span's own offset 0 on, in chunks of the buffer, where `first` holds what
// was read of it already. With `lookPast`, the chunk that would end the span
// asks for one byte more. (PairedReader::read reads a whole file the same
// way on two threads.)
template <class Read>
PieceChecksum readSpan(std::uint64_t length, bool lookPast, ReadBuffer& buffer,
                       const ReadSoFar& first, ScanProgress* progress, Read read) {
  PieceChecksum span = first;
  char* into = buffer.data();
  for (;;) {
    const std::uint64_t left = length - span.length;
    if (left == 0 && !lookPast) break;
    std::size_t ask = ReadBuffer::size();
    if (left < ask) ask = static_cast<std::size_t>(left);
    if (lookPast && left <= ReadBuffer::size()) ask = static_cast<std::size_t>(left) + 1;
    std::size_t count = 0;
    span.status = read(span.length, into, ask, &count);
    if (!span.status.ok()) {
      span.crc = 0;
      return span;
    }
    if (count == 0) break;
    if (count > left) {
      span.longer = true;
      count = static_cast<std::size_t>(left);
    }
    span.crc = crc32Extend(span.crc, into, count);
    span.length += count;
    if (progress != nullptr) progress->bytesRead(count);
    // Short of the span, a short read may be a file system's own chunking:
    // read on until it says 0. At its end, a short read is the file's end.
    if (span.longer || (span.length == length && count < ask)) break;
  }
  return span;
}

}  // namespace

bool takeStamp(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
               const ScanStamps& stamps, const KnownLine& known, FileChecksum* result) {
  if (stamps.known == nullptr || stamps.forCheck || known.line == KnownLine::kNoLine) return false;
  FileStamp stamp;
  if (!fs.fileStamp(directory, entry, &stamp).ok()) return false;
  result->stamp = stamp;
  if (!stamps.known->unchanged(known, stamp)) return false;
  result->crc = known.crc;
  result->size = stamp.size;
  result->known = true;
  return true;
}

std::unique_ptr<OpenFile> openListedFile(FileSystem& fs, const DirectoryHandle& directory,
                                         const DirEntry& entry, FileChecksum* result, bool stamp) {
  return claimListedFile(fs, directory, entry, fs.openForReading(directory, entry), result, stamp);
}

std::unique_ptr<OpenFile> claimListedFile(FileSystem& fs, const DirectoryHandle& directory,
                                          const DirEntry& entry, Result<OpenFile> file,
                                          FileChecksum* result, bool stamp) {
  if (file.ok()) {
    if (const Status claimed = file->claim(); !claimed.ok()) file = claimed;
  }
  if (!file.ok()) {
    result->status = file.status;
    result->size = entry.size();
    if (!entry.sizeListed) (void)fs.fileSize(directory, entry, &result->size);
    return nullptr;
  }
  // Asked of the open file, which costs no lookup by name, before a byte is
  // read: a write after it moves a time past what is recorded.
  if (FileStamp taken; stamp && file->stamp(&taken).ok()) result->stamp = taken;
  if (entry.sizeListed) {
    result->size = entry.size();
  } else if (file->sizeTaken()) {
    result->size = file->size();
  } else {
    result->sizeLeft = true;
  }
  return std::move(file.value);
}

bool readFirstChunk(OpenFile& file, ReadBuffer& buffer, FileChecksum* result, ReadSoFar* first,
                    ScanProgress* progress) {
  std::size_t count = 0;
  result->status = file.readChunk(buffer.data(), ReadBuffer::size(), &count);
  if (!result->status.ok()) {
    result->size = file.size();
    return true;
  }
  if (progress != nullptr) progress->bytesRead(count);
  if (count < ReadBuffer::size()) {
    // The bytes read are the bytes checksummed: the size is theirs.
    result->size = count;
    result->crc = crc32Extend(0, buffer.data(), count);
    return true;
  }
  result->status = file.takeSize();
  if (!result->status.ok()) return true;
  result->size = file.size();
  if (result->size < count) {
    // Shorter now than what was read: the first bytes of its size count,
    // as for any file found longer than its size.
    result->crc = crc32Extend(0, buffer.data(), static_cast<std::size_t>(result->size));
    result->changed = true;
    return true;
  }
  first->crc = crc32Extend(0, buffer.data(), count);
  first->length = count;
  return false;
}

void checksumWholeFile(OpenFile& file, ReadBuffer& buffer, FileChecksum* result,
                       const ReadSoFar& first, ScanProgress* progress,
                       PairedReader* paired) {
  const PieceChecksum span =
      paired != nullptr
          ? paired->read(file, result->size, buffer, first, progress)
          : readSpan(result->size, true, buffer, first, progress,
                     [&](std::uint64_t, char* data, std::size_t n, std::size_t* count) {
                       return file.readChunk(data, n, count);
                     });
  result->status = span.status;
  result->changed = span.status.ok() && (span.longer || span.length < result->size);
  result->crc = span.status.ok() && span.length == result->size ? span.crc : 0;
}

void stampOnceRead(const OpenFile& file, const ScanStamps* stamps, const KnownLine& known,
                   FileChecksum* result) {
  if (stamps == nullptr || !stamps->forCheck) return;
  // A file read as its line records it is unchanged, and no line, none the
  // check could judge damaged.
  if (stamps->known != nullptr &&
      (known.line == KnownLine::kNoLine ||
       (result->status.ok() && !result->changed && result->crc == known.crc &&
        result->size == known.size))) {
    return;
  }
  if (FileStamp taken; file.stamp(&taken).ok()) result->stamp = taken;
}

FileChecksum fileCrc32(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                       ReadBuffer& buffer, ScanProgress* progress, const ScanStamps* stamps,
                       const KnownLine& known) {
  FileChecksum result;
  if (const std::unique_ptr<OpenFile> file =
          openListedFile(fs, directory, entry, &result, stampsBeforeRead(stamps))) {
    ReadSoFar first;
    if (!result.sizeLeft || !readFirstChunk(*file, buffer, &result, &first, progress)) {
      checksumWholeFile(*file, buffer, &result, first, progress);
    }
    stampOnceRead(*file, stamps, known, &result);
  }
  return result;
}

PieceChecksum checksumPiece(const OpenFile& file, std::uint64_t offset, std::uint64_t length,
                            bool last, ReadBuffer& buffer, const ReadSoFar& first,
                            ScanProgress* progress) {
  return readSpan(length, last, buffer, first, progress,
                  [&](std::uint64_t at, char* data, std::size_t n, std::size_t* count) {
                    return file.readAt(offset + at, data, n, count);
                  });
}

}  // namespace dirtally
