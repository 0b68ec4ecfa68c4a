// The record line: one CSV line per file, "name,size,CRC,path,\n". Nothing is
// quoted; the line always ends with a comma and a line feed, which the
// virtual-folder edit relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/run_state.h"

namespace dirtally {

// Formats the line for a file into state.lineBuf from `name` (lowercased A-Z
// first when state.noLower is set), the low half of its size,
// state.currentCrc as eight upper-case hex digits and state.relPath.
void buildRecordLine(RunState& state, std::string_view name, std::uint32_t sizeLow);

// Inserts `folder` ("bad\\" or "dupes\\") behind the path column, that is two
// characters before the end of the line; repeated insertions stack in order.
void insertVirtualFolder(std::string& line, std::string_view folder);

}  // namespace dirtally
