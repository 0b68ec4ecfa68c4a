/*
 * Runs whole argument lists through parseSwitches and compares the resulting options, together
 * with the separate dupesStay result, against a table of expected flags.
 */
#include "app/switches.h"

#include <gtest/gtest.h>

namespace dirtally {
namespace {

// The field order matters: the table's brace lists fill these by position, so reordering them
// changes what each row expects.
struct Flags {
  bool noLower, fiveFOk, zeroOk, commonsOk, dupesStay;
  bool operator==(const Flags&) const = default;
};

// dupesStay starts out true, so a row expecting false also proves that parseSwitches clears it
// when the switch is absent.
Flags parse(const std::vector<std::string>& args) {
  Options options;
  bool dupesStay = true;
  parseSwitches(args, &options, &dupesStay);
  return {options.noLower, options.fiveFOk, options.zeroOk, options.commonsOk, dupesStay};
}

TEST(Switches, AreRecognisedInAnyCaseAndAnywhere) {
  struct Case {
    std::vector<std::string> args;
    Flags flags;
  };
  const Case cases[] = {
      {{"dirtally", "D:\\x"}, {false, false, false, false, false}},
      {{"dirtally", "D:\\x", "/NOLOWER"}, {true, false, false, false, false}},
      {{"dirtally", "D:\\x", "/NoLoWeR", "/nolower"}, {true, false, false, false, false}},
      {{"dirtally", "D:\\x", "/5fOK", "/0OK"}, {false, true, true, false, false}},
      {{"dirtally", "D:\\x", "/commonsok", "/dupesStay"}, {false, false, false, true, true}},
      {{"dirtally", "/DUPESSTAY"},
       {false, false, false, false, true}},            // the directory argument too
      {{"/0ok"}, {false, false, true, false, false}},  // the program name too
      {{"dirtally", "D:\\x", "/nolower=1", "-nolower", "/nolowe", "nolower", "/0okk"},
       {false, false, false, false, false}},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed arguments tell which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args), c.flags) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace dirtally
