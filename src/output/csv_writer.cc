#include "output/csv_writer.h"

#include "catalog/name_text.h"

namespace dirtally {

std::string csvFileName(std::string_view baseName, std::int64_t fileCount) {
  std::string name(baseName);
  name += '_';
  name += std::to_string(fileCount);
  name += ".csv";
  return name;
}

bool writeCsvFile(const Catalogue& catalogue, FileSystem& fs, std::string_view baseName,
                  std::ostream& out, std::ostream& err) {
  const std::string name = csvFileName(baseName, catalogue.fileCount);
  out << "  " << catalogue.bytesUsed << " bytes used\n";

  std::size_t size = 0;
  for (const auto& line : catalogue.csvLines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  // The file's line ends are CR LF on every platform, as a Windows text-mode
  // stream would store them. A record line's one line feed is its last byte:
  // line breaks inside names were shown as '?'.
  for (const auto& line : catalogue.csvLines) {
    text.append(line, 0, line.size() - 1);
    text.append("\r\n");
  }
  // The file keeps the name's real bytes; the console shows it by the one rule for names.
  std::string copy;
  const std::string_view shown = shownName(name, &copy);
  if (const Status written = fs.replaceFile(name, text); !written.ok()) {
    out << std::flush;
    err << "dirtally: cannot write " << shown << ": " << fs.describe(written) << '\n';
    return false;
  }
  out << "  Written: " << shown << '\n' << std::flush;
  return true;
}

}  // namespace dirtally
