// The command line read once: which mode the run is in, the operands of that
// mode, the switches, and what is said of the arguments that are ignored.
// run() reads it and hands the one value to the mode it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/options.h"

namespace dirtally {

// The arguments that name a mode in the directory's place.
inline constexpr std::string_view kHelpArgument = "--help";
inline constexpr std::string_view kVersionArgument = "--version";
inline constexpr std::string_view kCheckArgument = "--check";
inline constexpr std::string_view kCompareArgument = "--compare";
inline constexpr std::string_view kUpdateArgument = "--update";
// Ends the options: the argument after it is the directory, whatever it is;
// after --check, --compare or --update, the operands after it are taken as
// they are.
inline constexpr std::string_view kEndOfOptions = "--";
// Before the directory or the mode: names that begin with a dot are walked too.
inline constexpr std::string_view kAllArgument = "--all";

struct CommandLine {
  enum class Mode {
    kCatalogue,   // dirtally [--all] DIRECTORY [switches]
    kCheck,       // dirtally [--all] --check [--] CATALOGUE.csv DIRECTORY [switches]
    kCompare,     // dirtally --compare [--] OLD.csv NEW.csv [switches]
    // dirtally [--all] --update [--] [OLD.csv] DIRECTORY [switches]: a
    // catalogue run that also writes the times file, and takes what OLD.csv
    // proves unchanged.
    kUpdate,
    kHelp,        // no argument, or --help alone: the usage text
    kVersion,     // --version alone
    kUsageError,  // nothing is run: `problem` says why
  };
  Mode mode = Mode::kHelp;
  // kCatalogue, kCheck and kUpdate: the directory as typed.
  std::string directory;
  // kCheck: the catalogue; kCompare and kUpdate: the older catalogue,
  // OLD.csv (for kUpdate, empty where none is given).
  std::string catalogue;
  // kCompare: the newer catalogue, NEW.csv.
  std::string newCatalogue;
  Options options;
  bool dupesStay = false;  // "/dupesStay": report duplicates, move none into dupes\.
  // One warning line for each argument after the operands that is none of
  // the switches; empty when there is none.
  std::string ignoredArguments;
  // kUsageError: the line that tells what is wrong, and whether the usage
  // text follows it on standard error.
  std::string problem;
  bool showUsage = false;
};

// Reads `args` (argv as given, the program name first). "--all" first, once or
// more, sets Options::all, and the rest is read as if it were not there.
// Every argument, the program's name and the operands included, is tested
// for the switches. In
// the directory's place, an argument that begins with '-' and names no mode
// is a usage error (a directory of that name is reached as "./-x", or after
// "--"); one that begins with '/' is the directory, and a switch too.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace dirtally
