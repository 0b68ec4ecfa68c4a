// The command-line switches. Every argument, the program name and the directory
// argument included, is compared with each switch text, ignoring ASCII case.
#pragma once

#include <string>
#include <vector>

#include "app/run_state.h"

namespace dirtally {

// Sets the switch flags of `state` and *dupesStay from `args` (argv as given,
// the program name first). Unknown arguments are ignored.
void parseSwitches(const std::vector<std::string>& args, RunState& state, bool* dupesStay);

}  // namespace dirtally
