#include "app/switches.h"

#include "catalog/name_text.h"

namespace dirtally {

void parseSwitches(const std::vector<std::string>& args, Options* options, bool* dupesStay) {
  *dupesStay = false;
  for (const std::string& arg : args) {
    if (asciiEqualsIgnoreCase(arg, "/dupesstay")) *dupesStay = true;
    if (asciiEqualsIgnoreCase(arg, "/5Fok")) options->fiveFOk = true;
    if (asciiEqualsIgnoreCase(arg, "/nolower")) options->noLower = true;
    if (asciiEqualsIgnoreCase(arg, "/0ok")) options->zeroOk = true;
    if (asciiEqualsIgnoreCase(arg, "/commonsOk")) options->commonsOk = true;
  }
}

}  // namespace dirtally
