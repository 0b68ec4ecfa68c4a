#include "scan/record_line.h"

#include <charconv>

#include "catalog/name_text.h"

namespace dirtally {

void buildRecordLine(std::string* line, std::string_view name, std::uint32_t sizeLow,
                     std::uint32_t crc, std::string_view relPath, bool noLower) {
  line->assign(name);
  if (noLower) asciiLowerInPlace(*line);
  char digits[16];
  const auto sizeEnd = std::to_chars(digits, digits + sizeof digits, sizeLow).ptr;
  line->push_back(',');
  line->append(digits, sizeEnd);
  line->push_back(',');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) line->push_back(kHex[(crc >> shift) & 0xF]);
  line->push_back(',');
  line->append(relPath);
  line->append(",\n");
}

}  // namespace dirtally
