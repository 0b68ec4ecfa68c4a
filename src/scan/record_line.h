// The record line: one CSV line per file, "name,size,CRC,path,\n". Nothing is
// quoted; the line always ends with a comma and a line feed, which the
// virtual-folder edit relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dirtally {

// Formats the line for a file into *line from `name` (lowercased A-Z first
// when noLower is set), its whole size in decimal, its checksum as eight
// upper-case hex digits and its directory relative to the scanned one.
void buildRecordLine(std::string* line, std::string_view name, std::uint64_t size,
                     std::uint32_t crc, std::string_view relPath, bool noLower);

}  // namespace dirtally
