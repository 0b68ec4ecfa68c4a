/*
 * Turns command-line arguments into option flags and words a warning for those that match no
 * switch. Parsing and warning share one table lookup that ignores ASCII case, so an argument that
 * sets a flag is never also reported as ignored. The two passes keep no state between them and can
 * run in either order.
 */
#include "app/switches.h"

#include <array>

#include "catalog/message_text.h"
#include "catalog/name_text.h"

namespace dirtally {
namespace {

enum class Switch { kDupesStay, kFiveFOk, kNoLower, kZeroOk, kCommonsOk };

struct SwitchText {
  std::string_view text;
  Switch which;
};

constexpr std::array<SwitchText, 5> kSwitches = {{{"/dupesstay", Switch::kDupesStay},
                                                  {"/5Fok", Switch::kFiveFOk},
                                                  {"/nolower", Switch::kNoLower},
                                                  {"/0ok", Switch::kZeroOk},
                                                  {"/commonsOk", Switch::kCommonsOk}}};

// The switch `arg` names, in any case; null for none.
const SwitchText* findSwitch(std::string_view arg) {
  for (const SwitchText& s : kSwitches) {
    if (asciiEqualsIgnoreCase(arg, s.text)) return &s;
  }
  return nullptr;
}

bool looksLikeSwitch(std::string_view arg) {
  // Affects only the wording of a warning. A second separator marks a path: "/foo" and "-x" pass,
  // while "/usr/bin" and a lone "/" do not.
  return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') &&
         arg.find_first_of("/\\", 1) == std::string_view::npos;
}

}  // namespace

bool isSwitch(std::string_view arg) { return findSwitch(arg) != nullptr; }

// Clears *dupesStay first but only ever turns flags in *options on, so values already set there
// survive. Repeated switches are harmless, and unmatched arguments are skipped silently.
void parseSwitches(const std::vector<std::string>& args, Options* options, bool* dupesStay) {
  *dupesStay = false;
  for (const std::string& arg : args) {
    const SwitchText* s = findSwitch(arg);
    if (s == nullptr) continue;
    switch (s->which) {
      case Switch::kDupesStay:
        *dupesStay = true;
        break;
      case Switch::kFiveFOk:
        options->fiveFOk = true;
        break;
      case Switch::kNoLower:
        options->noLower = true;
        break;
      case Switch::kZeroOk:
        options->zeroOk = true;
        break;
      case Switch::kCommonsOk:
        options->commonsOk = true;
        break;
    }
  }
}

std::string ignoredArgumentWarnings(const std::vector<std::string>& args, std::size_t first) {
  std::string warnings;
  // Arguments before `first` are never reported; a `first` past the end gives an empty string.
  for (std::size_t k = first; k < args.size(); ++k) {
    if (findSwitch(args[k]) != nullptr) continue;
    warnings += messageLine(
        Severity::kWarning,
        looksLikeSwitch(args[k]) ? "ignoring unknown switch" : "ignoring extra argument", args[k],
        "");
  }
  return warnings;
}

}  // namespace dirtally
