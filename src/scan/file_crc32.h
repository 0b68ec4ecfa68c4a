// The checksum of one file's content, read front to back in chunks of the run's
// one read buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "scan/read_buffer.h"

namespace dirtally {

// Reads the file `name` of the current directory through `buffer` and stores
// its CRC-32 in *crc. Returns 0 on success. On failure, to open or to read at
// any point, stores 0 in *crc (so the file counts as empty or unreadable, never
// with the checksum of a part of it) and returns the backend's error code.
int fileCrc32(FileSystem& fs, std::string_view name, ReadBuffer& buffer, std::uint32_t* crc);

}  // namespace dirtally
