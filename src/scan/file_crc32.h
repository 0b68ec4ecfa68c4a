// The checksum of one file's content, read front to back in chunks of the
// reader's buffer, or in pieces that several readers read at once.
#pragma once

#include <cstdint>

#include "checksum/read_buffer.h"
#include "platform/file_system.h"

namespace dirtally {

// What reading one file found.
struct FileChecksum {
  std::uint32_t crc = 0;  // 0 unless the file was read to its end
  Status status;          // why it could not be opened or read
  // The file's own size: when it was opened, or, when it could not be opened
  // and its listing gave none, as a lookup by name finds it (0 if that fails).
  std::uint64_t size = 0;
};

// Reads the listed file `entry` of `directory` through `buffer`. Reading ends
// at a read of 0 bytes, or at a short read once the expected size (the
// listed one, else the opened file's) has come in: a regular file delivers
// less than asked only at its end, and that saves one syscall per small file.
// A failure to open or to read at any point leaves crc 0, so the file counts
// as empty or unreadable, never with the checksum of a part of it.
// Concurrent where the file system opens files concurrently.
FileChecksum fileCrc32(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                       ReadBuffer& buffer);

// The result for a file that could not be opened: its status, and its size by
// name where the listing gave none.
FileChecksum unopenedFile(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                          Status status);

// The expected size of an opened file: the listed one where the listing gives it.
inline std::uint64_t expectedSize(const DirEntry& entry, const OpenFile& file) {
  return entry.sizeListed ? entry.size() : file.size();
}

// Reads an opened file front to back as fileCrc32 does, into *crc (0 on failure).
Status checksumOpenFile(OpenFile& file, std::uint64_t expected, ReadBuffer& buffer,
                        std::uint32_t* crc);

// One piece of a file read at its own offset.
struct PieceChecksum {
  std::uint32_t crc = 0;
  std::uint64_t length = 0;  // bytes read
  Status status;
};

// Reads `length` bytes from `offset`, fewer where the file ends first. With
// toEnd, reads on past `length` until the file ends (the last piece of a file
// that may have grown), stopping at a short read once `length` has come in.
PieceChecksum checksumPiece(const OpenFile& file, std::uint64_t offset, std::uint64_t length,
                            bool toEnd, ReadBuffer& buffer);

}  // namespace dirtally
