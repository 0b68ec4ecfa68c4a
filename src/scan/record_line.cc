#include "scan/record_line.h"

#include <charconv>

#include "catalog/catalogue.h"
#include "catalog/name_text.h"

namespace dirtally {

void buildRecordLine(std::string* line, std::string_view name, std::uint64_t size,
                     std::uint32_t crc, std::string_view relPath, bool noLower) {
  line->assign(name);
  if (noLower) asciiLowerInPlace(*line);
  char digits[20];
  const auto sizeEnd = std::to_chars(digits, digits + sizeof digits, size).ptr;
  line->push_back(',');
  line->append(digits, sizeEnd);
  line->push_back(',');
  char hex[8];
  crcDigits(crc, hex);
  line->append(hex, sizeof hex);
  line->push_back(',');
  line->append(relPath);
  line->append(",\n");
}

}  // namespace dirtally
