/*
 * Composes the line in the caller's string, lowercasing while it holds just the name, before the
 * other fields are appended.
 */
#include "scan/record_line.h"

#include "catalog/catalogue.h"
#include "catalog/name_text.h"

namespace dirtally {

void buildRecordLine(std::string* line, std::string_view name, std::uint64_t size,
                     std::uint32_t crc, std::string_view relPath, bool noLower) {
  line->assign(name);
  if (noLower) asciiLowerInPlace(*line);
  appendRecordFields(line, size, crc, relPath, {});
}

}  // namespace dirtally
