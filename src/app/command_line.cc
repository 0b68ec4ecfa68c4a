#include "app/command_line.h"

#include "app/switches.h"
#include "catalog/message_text.h"

namespace dirtally {

CommandLine parseCommandLine(const std::vector<std::string>& given) {
  CommandLine line;
  using Mode = CommandLine::Mode;
  std::vector<std::string> args = given;
  while (args.size() >= 2 && args[1] == kAllArgument) {
    line.options.all = true;
    args.erase(args.begin() + 1);
  }
  if (args.size() < 2) return line;
  const std::string& first = args[1];
  // Alone on the command line, --help and --version answer and end the run;
  // anywhere else they are arguments like any other.
  if (args.size() == 2 && first == kHelpArgument) return line;
  if (args.size() == 2 && first == kVersionArgument) {
    line.mode = Mode::kVersion;
    return line;
  }
  // The arguments after the operands are read as those after a catalogue
  // run's directory.
  std::size_t afterOperands = 2;
  // Check and compare take two operands, after a "--" if one follows the
  // mode, named in `forms` when they are missing.
  std::size_t operand = 2;
  const auto twoOperands = [&](Mode mode, std::string_view forms) {
    if (args.size() > 2 && args[2] == kEndOfOptions) operand = 3;
    if (args.size() < operand + 2) {
      line.mode = Mode::kUsageError;
      line.problem = "dirtally: " + std::string(first) + " needs " + std::string(forms) + "\n";
      return false;
    }
    line.mode = mode;
    afterOperands = operand + 2;
    return true;
  };
  if (first == kCheckArgument) {
    if (!twoOperands(Mode::kCheck, "a catalogue and a directory: dirtally --check CATALOGUE.csv "
                                   "DIRECTORY")) {
      return line;
    }
    line.catalogue = args[operand];
    line.directory = args[operand + 1];
  } else if (first == kCompareArgument) {
    if (!twoOperands(Mode::kCompare, "two catalogues: dirtally --compare OLD.csv NEW.csv")) {
      return line;
    }
    line.catalogue = args[operand];
    line.newCatalogue = args[operand + 1];
  } else if (first == kUpdateArgument) {
    // One operand, the directory, or two: the older catalogue and the
    // directory. A switch after the first is no second operand.
    if (args.size() > 2 && args[2] == kEndOfOptions) operand = 3;
    if (args.size() < operand + 1) {
      line.mode = Mode::kUsageError;
      line.problem =
          "dirtally: --update needs a directory: dirtally --update [OLD.csv] DIRECTORY\n";
      return line;
    }
    line.mode = Mode::kUpdate;
    if (args.size() >= operand + 2 && !isSwitch(args[operand + 1])) {
      line.catalogue = args[operand];
      line.directory = args[operand + 1];
      afterOperands = operand + 2;
    } else {
      line.directory = args[operand];
      afterOperands = operand + 1;
    }
  } else if (first == kEndOfOptions) {
    if (args.size() < 3) return line;  // no directory: as without arguments
    line.mode = Mode::kCatalogue;
    line.directory = args[2];
    afterOperands = 3;
  } else if (first.starts_with('-') && first != kHelpArgument && first != kVersionArgument) {
    // Scanned, it would only fail to be entered and leave a catalogue named
    // like an option behind, one that is hard to remove.
    line.mode = Mode::kUsageError;
    line.problem = "dirtally: unknown option " + shellQuoted(first) +
                   " (a directory of that name is reached as " + shellQuoted("./" + first) +
                   ")\n";
    line.showUsage = true;
    return line;
  } else {
    line.mode = Mode::kCatalogue;
    line.directory = first;
  }
  parseSwitches(args, &line.options, &line.dupesStay);
  line.ignoredArguments = ignoredArgumentWarnings(args, afterOperands);
  return line;
}

}  // namespace dirtally
