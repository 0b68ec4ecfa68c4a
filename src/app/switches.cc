#include "app/switches.h"

#include "scan/ascii.h"

namespace dirtally {

void parseSwitches(const std::vector<std::string>& args, RunState& state, bool* dupesStay) {
  *dupesStay = false;
  for (const std::string& arg : args) {
    if (asciiEqualsIgnoreCase(arg, "/dupesstay")) *dupesStay = true;
    if (asciiEqualsIgnoreCase(arg, "/5Fok")) state.fiveFOk = true;
    if (asciiEqualsIgnoreCase(arg, "/nolower")) state.noLower = true;
    if (asciiEqualsIgnoreCase(arg, "/0ok")) state.zeroOk = true;
    if (asciiEqualsIgnoreCase(arg, "/commonsOk")) state.commonsOk = true;
  }
}

}  // namespace dirtally
