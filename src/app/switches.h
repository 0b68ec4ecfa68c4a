// The command-line switches. Every argument, the program name and the directory
// argument included, is compared with each switch text, ignoring ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/options.h"

namespace dirtally {

// Sets the switch flags of *options and *dupesStay from `args` (argv as given,
// the program name first). Unknown arguments are ignored.
void parseSwitches(const std::vector<std::string>& args, Options* options, bool* dupesStay);

// Whether `arg` is one of the switches, in any case.
bool isSwitch(std::string_view arg);

// One warning line for each argument from args[first] on that is none of the
// switches: "ignoring unknown switch" for what looks like one (a '/' or '-'
// first, no further '/' or '\'), "ignoring extra argument" for anything
// else, such as a second directory. Empty when there is none.
std::string ignoredArgumentWarnings(const std::vector<std::string>& args, std::size_t first);

}  // namespace dirtally
