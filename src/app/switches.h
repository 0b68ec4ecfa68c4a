// The command-line switches. Every argument, the program name and the directory
// argument included, is compared with each switch text, ignoring ASCII case.
#pragma once

#include <string>
#include <vector>

#include "catalog/options.h"

namespace dirtally {

// Sets the switch flags of *options and *dupesStay from `args` (argv as given,
// the program name first). Unknown arguments are ignored.
void parseSwitches(const std::vector<std::string>& args, Options* options, bool* dupesStay);

}  // namespace dirtally
