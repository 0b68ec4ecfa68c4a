// The per-extension count report printed after the duplicate pass.
#pragma once

#include <ostream>

#include "catalog/catalogue.h"

namespace dirtally {

// Prints "  File count:", one line per extension key of catalogue.csvExtension in
// byte order (the blank key of names without a dot as empty text), and an
// empty line.
void reportFileCount(const Catalogue& catalogue, std::ostream& out);

}  // namespace dirtally
