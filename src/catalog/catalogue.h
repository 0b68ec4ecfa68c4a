// The catalogue: one record line and one checksum per file in scan order, the
// count of files per extension, and the counters the report prints. The scan
// fills it, the duplicate pass edits its lines, the report and the writer read
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

struct Catalogue {
  std::int64_t fileCount = 0;
  std::int64_t bytesUsed = 0;  // sum of (record line length + 1) as first built

  // Record lines, each "name,size,CRC,path,\n", and the checksum of each at
  // the same index.
  std::vector<std::string> csvLines;
  std::vector<std::uint32_t> csvCrcs;
  // Byte-wise ordered (std::string compares unsigned bytes); transparent so a
  // lookup needs no temporary string.
  std::map<std::string, std::int64_t, std::less<>> csvExtension;
};

// Inserts `folder` ("bad\\" or "dupes\\") behind the path column of a record
// line, that is two characters before its end; repeated insertions stack in
// order. The only edit ever made to a stored line.
inline void insertVirtualFolder(std::string& line, std::string_view folder) {
  line.insert(line.size() - 2, folder);
}

}  // namespace dirtally
