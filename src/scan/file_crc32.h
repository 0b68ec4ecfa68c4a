// The checksum of one file's content, read front to back in chunks of the
// reader's buffer.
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

}  // namespace dirtally
