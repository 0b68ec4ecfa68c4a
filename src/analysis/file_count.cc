/*
 * Walks the catalogue's extension counts in their stored order, printing each, and flushes once at
 * the end.
 */
#include "analysis/file_count.h"

namespace dirtally {

void reportFileCount(const Catalogue& catalogue, std::ostream& out) {
  out << "  File count:\n";
  for (const auto& [key, count] : catalogue.csvExtension) {
    out << "    " << (key == " " ? "" : key) << ": " << count << '\n';
  }
  out << '\n' << std::flush;
}

}  // namespace dirtally
