#include "scan/file_crc32.h"

#include "scan/crc32.h"

namespace dirtally {

int fileCrc32(FileSystem& fs, DirEntry* entry, ReadBuffer& buffer, std::uint32_t* crc) {
  *crc = 0;
  const std::unique_ptr<OpenFile> file = fs.openForReading(entry);
  if (!file) return fs.lastError();
  std::uint32_t running = 0;
  const std::uint64_t listedSize = entry->size();
  std::uint64_t total = 0;
  for (;;) {
    std::size_t count = 0;
    if (!file->readChunk(buffer.data(), buffer.size(), &count)) return file->lastError();
    if (count == 0) break;
    running = crc32Extend(running, buffer.data(), count);
    total += count;
    // Short of the listed size, a short read may be a file system's own
    // chunking: read on until it says 0.
    if (count < buffer.size() && total >= listedSize) break;
  }
  *crc = running;
  return 0;
}

}  // namespace dirtally
