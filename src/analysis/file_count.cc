#include "analysis/file_count.h"

namespace dirtally {

void reportFileCount(const RunState& state, std::ostream& out) {
  out << "  File count:\n";
  for (const auto& [key, count] : state.csvExtension) {
    out << "    " << (key == " " ? "" : key) << ": " << count << '\n';
  }
  out << '\n' << std::flush;
}

}  // namespace dirtally
