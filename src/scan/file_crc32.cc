#include "scan/file_crc32.h"

#include "checksum/crc32.h"

namespace dirtally {

FileChecksum fileCrc32(FileSystem& fs, const DirectoryHandle& directory, const DirEntry& entry,
                       ReadBuffer& buffer) {
  FileChecksum result;
  const Result<OpenFile> file = fs.openForReading(directory, entry.name);
  if (!file.ok()) {
    result.status = file.status;
    if (!entry.sizeListed) (void)fs.fileSize(directory, entry.name, &result.size);
    return result;
  }
  result.size = file->size();
  const std::uint64_t expected = entry.sizeListed ? entry.size() : result.size;
  std::uint32_t running = 0;
  std::uint64_t total = 0;
  for (;;) {
    std::size_t count = 0;
    if (const Status read = file->readChunk(buffer.data(), buffer.size(), &count); !read.ok()) {
      result.status = read;
      return result;
    }
    if (count == 0) break;
    running = crc32Extend(running, buffer.data(), count);
    total += count;
    // Short of the expected size, a short read may be a file system's own
    // chunking: read on until it says 0.
    if (count < buffer.size() && total >= expected) break;
  }
  result.crc = running;
  return result;
}

}  // namespace dirtally
