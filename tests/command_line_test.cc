/*
 * Feeds whole argument lists, program name first, to parseCommandLine and compares each result
 * with a row of expected values. The parsed line is flattened by read() into a Reading, so one
 * EXPECT_EQ covers mode, operands, switches and warning text together. When a row fails, PrintTo
 * spells out both sides and the printed arguments tell which row it was.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace dirtally {
namespace {

using Mode = CommandLine::Mode;

// What a command line was read as, in one comparable value.
struct Reading {
  // read() and the table both fill these members by position; reordering neighbours of one type
  // still compiles, but PrintTo then labels them wrongly.
  Mode mode;
  std::string directory, catalogue, newCatalogue;
  bool noLower, dupesStay;
  // Whole warning lines, newlines included, in one string: a change in their wording or order
  // fails the row.
  std::string ignored;
  bool operator==(const Reading&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Reading;
// without it a failure would show raw bytes.
void PrintTo(const Reading& r, std::ostream* os) {
  *os << "mode " << static_cast<int>(r.mode) << " dir '" << r.directory << "' cat '"
      << r.catalogue << "' new '" << r.newCatalogue << "' noLower " << r.noLower
      << " dupesStay " << r.dupesStay << " ignored '" << r.ignored << "'";
}

Reading read(const std::vector<std::string>& args) {
  const CommandLine line = parseCommandLine(args);
  return {line.mode,          line.directory,      line.catalogue,
          line.newCatalogue,  line.options.noLower, line.dupesStay,
          line.ignoredArguments};
}

TEST(CommandLine, NamesTheModeItsOperandsAndItsSwitches) {
  struct Case {
    std::vector<std::string> args;
    Reading reading;
  };
  // The rows pin down rules that are easy to upset. Switches match in either case, and -- shields
  // the operand after it but not later switches: "-- -h /nolower" gives the directory -h and still
  // sets noLower. In first place /0ok is a directory, while /x after a directory is an unknown
  // switch.
  const Case cases[] = {
      {{"dirtally", "d", "/NOLOWER", "/dupesStay"},
       {Mode::kCatalogue, "d", "", "", true, true, ""}},
      {{"dirtally", "d", "e", "/x"},
       {Mode::kCatalogue, "d", "", "", false, false,
        "dirtally: warning: ignoring extra argument 'e'\n"
        "dirtally: warning: ignoring unknown switch '/x'\n"}},
      {{"dirtally", "--check", "c.csv", "d", "/nolower", "x"},
       {Mode::kCheck, "d", "c.csv", "", true, false,
        "dirtally: warning: ignoring extra argument 'x'\n"}},
      {{"dirtally", "--compare", "old.csv", "new.csv", "/nolower"},
       {Mode::kCompare, "", "old.csv", "new.csv", true, false, ""}},
      // --update with the directory alone, or with the older catalogue
      // first; a switch after the first operand is no second one.
      {{"dirtally", "--update", "d", "/nolower"}, {Mode::kUpdate, "d", "", "", true, false, ""}},
      {{"dirtally", "--update", "old.csv", "d", "x"},
       {Mode::kUpdate, "d", "old.csv", "", false, false,
        "dirtally: warning: ignoring extra argument 'x'\n"}},
      {{"dirtally", "--all", "--update", "--", "--old.csv", "-d"},
       {Mode::kUpdate, "-d", "--old.csv", "", false, false, ""}},
      {{"dirtally", "--update"}, {Mode::kUsageError, "", "", "", false, false, ""}},
      {{"dirtally", "--update", "--"}, {Mode::kUsageError, "", "", "", false, false, ""}},
      {{"dirtally", "--version"}, {Mode::kVersion, "", "", "", false, false, ""}},
      {{"dirtally", "--help"}, {Mode::kHelp, "", "", "", false, false, ""}},
      // Followed by anything, --help is the directory, as any other text is.
      {{"dirtally", "--help", "d"},
       {Mode::kCatalogue, "--help", "", "", false, false,
        "dirtally: warning: ignoring extra argument 'd'\n"}},
      {{"dirtally", "--version", "/dupesstay"},
       {Mode::kCatalogue, "--version", "", "", false, true, ""}},
      {{"dirtally", "--", "-h", "/nolower"}, {Mode::kCatalogue, "-h", "", "", true, false, ""}},
      {{"dirtally", "--"}, {Mode::kHelp, "", "", "", false, false, ""}},
      {{"dirtally", "/0ok"}, {Mode::kCatalogue, "/0ok", "", "", false, false, ""}},
      {{"dirtally", "-h"}, {Mode::kUsageError, "", "", "", false, false, ""}},
      {{"dirtally", "--check", "c.csv"}, {Mode::kUsageError, "", "", "", false, false, ""}},
      {{"dirtally", "--compare", "old.csv"}, {Mode::kUsageError, "", "", "", false, false, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.args), c.reading) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace dirtally
