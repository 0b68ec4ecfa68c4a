// The checksum of one file's content, read front to back in chunks of the run's
// one read buffer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "scan/read_buffer.h"

namespace dirtally {

// Reads the listed file `entry` of the current directory through `buffer` and
// stores its CRC-32 in *crc; the backend may complete entry's size on the way.
// Reading ends at a read of 0 bytes, or at a short read once the listed size
// has come in: a regular file delivers less than
// asked only at its end, and that saves one syscall per small file. Returns 0
// on success. On failure, to open or to read at
// any point, stores 0 in *crc (so the file counts as empty or unreadable, never
// with the checksum of a part of it) and returns the backend's error code.
int fileCrc32(FileSystem& fs, DirEntry* entry, ReadBuffer& buffer, std::uint32_t* crc);

}  // namespace dirtally
