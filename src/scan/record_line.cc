#include "scan/record_line.h"

#include <charconv>

#include "scan/ascii.h"

namespace dirtally {

void buildRecordLine(RunState& state, std::string_view name, std::uint32_t sizeLow) {
  std::string& line = state.lineBuf;
  line.assign(name);
  if (state.noLower) asciiLowerInPlace(line);
  char digits[16];
  const auto sizeEnd = std::to_chars(digits, digits + sizeof digits, sizeLow).ptr;
  line.push_back(',');
  line.append(digits, sizeEnd);
  line.push_back(',');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4)
    line.push_back(kHex[(state.currentCrc >> shift) & 0xF]);
  line.push_back(',');
  line.append(state.relPath);
  line.append(",\n");
}

void insertVirtualFolder(std::string& line, std::string_view folder) {
  line.insert(line.size() - 2, folder);
}

}  // namespace dirtally
