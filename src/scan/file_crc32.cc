#include "scan/file_crc32.h"

#include <algorithm>

#include "checksum/crc32.h"

namespace dirtally {

FileChecksum unopenedFile(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                          Status status) {
  FileChecksum result;
  result.status = status;
  if (!entry.sizeListed) (void)fs.fileSize(directory, entry, &result.size);
  return result;
}

Status checksumOpenFile(OpenFile& file, std::uint64_t expected, ReadBuffer& buffer,
                        std::uint32_t* crc) {
  *crc = 0;
  std::uint32_t running = 0;
  std::uint64_t total = 0;
  for (;;) {
    std::size_t count = 0;
    if (const Status read = file.readChunk(buffer.data(), buffer.size(), &count); !read.ok()) {
      return read;
    }
    if (count == 0) break;
    running = crc32Extend(running, buffer.data(), count);
    total += count;
    // Short of the expected size, a short read may be a file system's own
    // chunking: read on until it says 0.
    if (count < buffer.size() && total >= expected) break;
  }
  *crc = running;
  return {};
}

FileChecksum fileCrc32(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                       ReadBuffer& buffer) {
  const Result<OpenFile> file = fs.openForReading(directory, entry);
  if (!file.ok()) return unopenedFile(fs, directory, entry, file.status);
  FileChecksum result;
  result.size = file->size();
  result.status = checksumOpenFile(*file, expectedSize(entry, *file), buffer, &result.crc);
  return result;
}

PieceChecksum checksumPiece(const OpenFile& file, std::uint64_t offset, std::uint64_t length,
                            bool toEnd, ReadBuffer& buffer) {
  PieceChecksum piece;
  for (;;) {
    const std::uint64_t left = length > piece.length ? length - piece.length : 0;
    if (left == 0 && !toEnd) break;
    const std::size_t ask =
        toEnd ? buffer.size()
              : static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t count = 0;
    piece.status = file.readAt(offset + piece.length, buffer.data(), ask, &count);
    if (!piece.status.ok()) {
      piece.crc = 0;
      return piece;
    }
    if (count == 0) break;
    piece.crc = crc32Extend(piece.crc, buffer.data(), count);
    piece.length += count;
    if (toEnd && count < ask && piece.length >= length) break;
  }
  return piece;
}

}  // namespace dirtally
