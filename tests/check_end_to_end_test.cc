// Runs the built program's check of a tree against its catalogue on real
// temporary trees: a tree is catalogued, changed, and checked against the
// catalogue it had, and standard output, standard error and the exit status
// are compared with literal text.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/terminal.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::consoleText;
using testing::readFile;
using testing::runDirtally;
using testing::SystemError;
using testing::systemErrorText;
using testing::TempDir;
using testing::writeFile;

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes the files below t/ (a path ending in '/' is an empty directory).
void makeTree(const TempDir& dir, const Files& files) {
  for (const auto& [path, content] : files) {
    if (path.ends_with("/")) {
      testing::makeDirectories(dir / ("t/" + path));
    } else {
      writeFile(dir / ("t/" + path), content);
    }
  }
}

// Catalogues t/ with `switches` and returns the catalogue's name.
std::string catalogue(const TempDir& dir, const std::vector<std::string>& switches) {
  std::vector<std::string> args{"t"};
  args.insert(args.end(), switches.begin(), switches.end());
  const auto r = runDirtally(args, dir.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  for (const std::string& name : testing::directoryNames(dir.path())) {
    if (name.ends_with(".csv")) return name;
  }
  ADD_FAILURE() << "no catalogue written";
  return "";
}

testing::ProcessResult check(const TempDir& dir, const std::string& csv,
                             const std::vector<std::string>& switches = {}) {
  std::vector<std::string> args{"--check", csv, "t"};
  args.insert(args.end(), switches.begin(), switches.end());
  return runDirtally(args, dir.path());
}

// A tree with what the duplicate pass moves into virtual folders, real
// directories that carry their names, and names and a directory with commas.
// Catalogued in this order:
//   a.txt,3,352441C2,\,            b.txt,3,352441C2,\dupes\,
//   e2.dat,0,00000000,\bad\bad\,   x.txt,1,8CDC1683,\bad\,
//   e,5,f.txt,5,...,\c,d\,         a.txt,3,352441C2,\dupes\dupes\,
//   e.dat,0,00000000,\dupes\bad\,  x.txt,1,8CDC1683,\sub\dupes\,
//   Thumbs.db,1,62D277AF,\bad\,
const Files kTree = {
    {"a.txt", "abc"},   {"b.txt", "abc"},           {"bad/e2.dat", ""},
    {"bad/x.txt", "x"}, {"c,d/e,5,f.txt", "comma"}, {"dupes/a.txt", "abc"},
    {"e.dat", ""},      {"sub/x.txt", "x"},         {"Thumbs.db", "z"},
};

struct CheckCase {
  const char* name;
  Files before;                       // the tree when it is catalogued
  std::vector<std::string> switches;  // of both runs
  // Then each file is written anew, or removed where there is no content.
  std::vector<std::pair<std::string, std::optional<std::string>>> after;
  std::string out;  // with '\n' line ends
  int exitStatus;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const CheckCase kCheckCases[] = {
    {"AnUnchangedTreePrintsOnlyTheSummary",
     kTree,
     {},
     {},
     "checked 9 files: 9 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
     0},
    {"EveryKindOfDifferenceInCatalogueOrderThenTheNewFiles",
     kTree,
     {},
     {{"a.txt", "abd"},  // same size, other content
      {"b.txt", "ab"},   // truncated
      {"bad/x.txt", "y"},
      {"e.dat", std::nullopt},
      {"c,d/e,5,f.txt", std::nullopt},
      {"c,d/g,h.txt", "comma"},  // renamed
      {"new.txt", "new"}},
     "CHANGED \\a.txt: CRC 352441C2 -> AB40D461\n"
     "CHANGED \\b.txt: size 3 -> 2, CRC 352441C2 -> 9E83486D\n"
     "CHANGED \\bad\\x.txt: CRC 8CDC1683 -> FBDB2615\n"  // a real bad\, with a file x.txt in \ too
     "MOVED \\c,d\\e,5,f.txt -> \\c,d\\g,h.txt\n"
     "MISSING \\e.dat\n"
     "NEW \\new.txt\n"
     "checked 9 files: 4 unchanged, 3 changed, 1 moved, 1 missing, 0 unreadable, 1 new\n",
     1},
    {"TheFirstCopyOfADuplicateDeletedLeavesTheOtherMatched",
     {{"a.txt", "abc"}, {"b.txt", "abc"}},
     {},
     {{"a.txt", std::nullopt}},
     "MISSING \\a.txt\n"
     "checked 2 files: 1 unchanged, 0 changed, 0 moved, 1 missing, 0 unreadable, 0 new\n",
     1},
    {"AFileInARealDirectoryNamedBadIsNotTakenForItsParents",
     {{"bad/x.txt", "x"}, {"bad/e.dat", ""}},
     {},
     {{"bad/x.txt", std::nullopt}, {"x.txt", "x"}, {"bad/e.dat", std::nullopt}, {"e.dat", ""}},
     "MISSING \\bad\\e.dat\n"
     "MOVED \\bad\\x.txt -> \\x.txt\n"
     "NEW \\e.dat\n"
     "checked 2 files: 0 unchanged, 0 changed, 1 moved, 1 missing, 0 unreadable, 1 new\n",
     1},
    {"ALineReadTwoWaysIsTheFileTheTreeHolds",
     // Also the file "f.txt,3,352441C2,\\q" of a size 1 and a CRC 0000ABCD in \\.
     {{"q,1,0000ABCD,/f.txt", "abc"}},
     {},
     {{"q,1,0000ABCD,/f.txt", "abd"}},
     "CHANGED \\q,1,0000ABCD,\\f.txt: CRC 352441C2 -> AB40D461\n"
     "checked 1 file: 0 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
     1},
    // Copies whose checksum is FFFFFFFF are duplicates like any others.
    {"ACopyOfChecksumFFFFFFFFIsMatchedThroughItsDupesFolder",
     {{"a.bin", "hello\x79\x59\xEF\xC9"}, {"s/b.bin", "hello\x79\x59\xEF\xC9"}},
     {},
     {},
     "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
     0},
    // dupes/f shares the checksum 12345678 with a, not its size: no copy of
    // it, and its line names the real directory.
    {"AFileInARealDupesDirectoryWithOnlyTheChecksumOfAnotherStaysThere",
     {{"a", "abc\x70\x46\x3A\x82"}, {"dupes/f", "a\xF1\xB9\xA9\x5F"}},
     {},
     {{"dupes/f", "zzzzz"}, {"f", "new"}},
     "CHANGED \\dupes\\f: CRC 12345678 -> 4DA4AB53\n"
     "NEW \\f\n"
     "checked 2 files: 1 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 1 new\n",
     1},
    {"ARenamedFileIsOneMove",
     {{"a.txt", "abc"}, {"b.txt", "xyz"}},
     {},
     {{"a.txt", std::nullopt}, {"c.txt", "abc"}},
     "MOVED \\a.txt -> \\c.txt\n"
     "checked 2 files: 1 unchanged, 0 changed, 1 moved, 0 missing, 0 unreadable, 0 new\n",
     1},
    {"ARenamedFolderGivesOneMovedLinePerFile",
     {{"d/x", "1"}, {"d/y", "22"}, {"d/sub/z", "333"}},
     {},
     {{"d/x", std::nullopt},
      {"d/y", std::nullopt},
      {"d/sub/z", std::nullopt},
      {"e/x", "1"},
      {"e/y", "22"},
      {"e/sub/z", "333"}},
     "MOVED \\d\\sub\\z -> \\e\\sub\\z\n"
     "MOVED \\d\\x -> \\e\\x\n"
     "MOVED \\d\\y -> \\e\\y\n"
     "checked 3 files: 0 unchanged, 0 changed, 3 moved, 0 missing, 0 unreadable, 0 new\n",
     1},
    // b.txt went into dupes\ as the copy of a.txt; its content is back
    // under a name of its own.
    {"ADeletedCopyWhoseContentReappearsUnderANewNameIsAMove",
     {{"a.txt", "abc"}, {"b.txt", "abc"}},
     {},
     {{"b.txt", std::nullopt}, {"z.txt", "abc"}},
     "MOVED \\b.txt -> \\z.txt\n"
     "checked 2 files: 1 unchanged, 0 changed, 1 moved, 0 missing, 0 unreadable, 0 new\n",
     1},
    {"ANewCopyOfAKeptFileNamesTheFirstLineOfItsContent",
     {{"a.txt", "abc"}, {"b.txt", "abc"}, {"e.dat", ""}},
     {},
     {{"sub/c.txt", "abc"}, {"sub/e.dat", ""}},
     "NEW \\sub\\c.txt: same as \\a.txt\n"
     "NEW \\sub\\e.dat\n"  // empty: no content to be the same as
     "checked 3 files: 3 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 2 new\n",
     1},
    {"WithNoLowerTheNamesAreComparedLowercased",
     {{"Sub/Photo.JPG", "jpg"}, {"README", "text"}},
     {"/nolower"},
     {{"Sub/Photo.JPG", "JPG"}},
     "CHANGED \\Sub\\photo.jpg: CRC 46E81AE9 -> D04F5863\n"
     "checked 2 files: 1 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
     1},
};

class EndToEndCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(EndToEndCheck, PrintsTheDifferencesExactly) {
  const CheckCase& c = GetParam();
  TempDir dir;
  makeTree(dir, c.before);
  const std::string csv = catalogue(dir, c.switches);
  const std::string written = readFile(dir / csv);
  for (const auto& [path, content] : c.after) {
    if (content) {
      writeFile(dir / ("t/" + path), *content);
    } else {
      std::filesystem::remove(dir / ("t/" + path));
    }
  }
  const auto r = check(dir, csv, c.switches);
  EXPECT_EQ(r.out, consoleText(c.out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, c.exitStatus);
  // Nothing is written: the catalogue is as it was, and no other one appears.
  EXPECT_EQ(readFile(dir / csv), written);
  int catalogues = 0;
  for (const std::string& name : testing::directoryNames(dir.path())) {
    catalogues += name.ends_with(".csv");
  }
  EXPECT_EQ(catalogues, 1);

  // The catalogue of the tree as it is now, compared with the old one, says
  // the same, with no tree to walk.
  std::filesystem::rename(dir / csv, dir / "old.kept");
  const std::string now = catalogue(dir, c.switches);
  std::filesystem::remove_all(dir / "t");
  const auto compared = runDirtally({"--compare", "old.kept", now}, dir.path());
  std::string expected = c.out;
  expected.replace(expected.rfind("checked "), 7, "compared");
  EXPECT_EQ(compared.out, consoleText(expected));
  EXPECT_EQ(compared.err, "");
  EXPECT_EQ(compared.exitStatus, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Checks, EndToEndCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A catalogue written with /nolower holds lowercased names: checked without
// the switch, each file whose name has an upper-case letter is gone from the
// catalogue's place and new in the tree, and one line at the end says why.
TEST(EndToEndCheckCatalogue, ALowercasedCatalogueCheckedWithoutNoLowerSaysSo) {
  TempDir dir;
  makeTree(dir, {{"README", "text"}, {"Sub/Photo.JPG", "jpg"}, {"Sub/Empty.TXT", ""}, {"a", "a"}});
  const std::string csv = catalogue(dir, {"/nolower"});
  const auto r = check(dir, csv);
  EXPECT_EQ(r.out, consoleText("MOVED \\readme -> \\README\n"
                               "MISSING \\Sub\\empty.txt\n"
                               "MOVED \\Sub\\photo.jpg -> \\Sub\\Photo.JPG\n"
                               "NEW \\Sub\\Empty.TXT\n"
                               "checked 4 files: 1 unchanged, 0 changed, 2 moved, 1 missing, 0 "
                               "unreadable, 1 new\n"));
  EXPECT_EQ(r.err,
            consoleText("dirtally: 3 files differ only in the case of A-Z in their names, as "
                        "when a catalogue written with /nolower, which lowercases names, is "
                        "checked without it\n"));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(check(dir, csv, {"/nolower"}).exitStatus, 0);
}

TEST(EndToEndCheckCatalogue, ANewCatalogueWithoutTheDupesFolderMatchesToo) {
  TempDir dir;
  makeTree(dir, {{"a.txt", "abc"}, {"b.txt", "abc"}});
  catalogue(dir, {});
  std::filesystem::remove(dir / "t/a.txt");
  std::filesystem::remove(dir / "t_2.csv");
  ASSERT_EQ(catalogue(dir, {}), "t_1.csv");
  EXPECT_EQ(readFile(dir / "t_1.csv"), "b.txt,3,352441C2,\\,\r\n");
  const auto r = check(dir, "t_1.csv");
  EXPECT_EQ(
      r.out,
      consoleText(
          "checked 1 file: 1 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"));
  EXPECT_EQ(r.exitStatus, 0);
}

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Catalogues written by hand, checked against the tree a.txt ("abc"), b.txt ("x").
TEST(EndToEndCheckCatalogue, ReadsLinesAsTheyComeAndNamesTheFirstBrokenOne) {
  struct Case {
    std::string csv;
    std::string out;
    std::string err;
    int exitStatus;
  };
  const Case cases[] = {
      // A line broken by hand: its CRC has lost the comma after it. The
      // message says what is wrong, and quotes the line as a path is quoted.
      {"a.txt,3,352441C2,\\,\r\nb.txt,1,8CDC1683\\,\r\n", "",
       "dirtally: not a catalogue 'list.csv': line 2, no directory starting with a backslash: "
       "'b.txt,1,8CDC1683\\,'\n",
       2},
      {"a.txt,3,352441C2,\\,\r\n\r\n", "",
       "dirtally: not a catalogue 'list.csv': line 2, the line is empty: ''\n", 2},
      // Far enough into the file to be found only once the tree is scanned.
      {repeated("a.txt,3,352441C2,\\,\r\n", 4000) + "a.txt,3,352441C2,\\\r\n", "",
       "dirtally: not a catalogue 'list.csv': line 4001, the line does not end with a comma: "
       "'a.txt,3,352441C2,\\'\n",
       2},
      // Bytes that would act on a terminal are written as the shell's $'...'
      // takes them, and of a long line only its first 60 bytes are shown.
      {"evil\x1b[2J\x1b[H\a" + std::string(80, 'x') + ",3,3524Z1C2,\\,\r\n", "",
       "dirtally: not a catalogue 'list.csv': line 1, the checksum is not 8 hex digits: "
       "'evil'$'\\033''[2J'$'\\033''[H'$'\\a''" +
           std::string(48, 'x') + "'" + std::string(ellipsis().text) + "\n",
       2},
      // Lines ended by line feeds alone, the last by nothing.
      {"a.txt,3,352441C2,\\,\nb.txt,1,8CDC1683,\\,",
       "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n", "", 0},
      {"",
       "NEW \\a.txt\nNEW \\b.txt\nchecked 0 files: 0 unchanged, 0 changed, 0 moved, 0 missing, 0 "
       "unreadable, 2 new\n",
       "", 1},
  };
  TempDir dir;
  makeTree(dir, {{"a.txt", "abc"}, {"b.txt", "x"}, {"sub/", ""}});
  for (const Case& c : cases) {
    writeFile(dir / "list.csv", c.csv);
    const auto r = check(dir, "list.csv");
    EXPECT_EQ(r.out, consoleText(c.out)) << c.csv;
    EXPECT_EQ(r.err, consoleText(c.err)) << c.csv;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.csv;
  }
}

// Two catalogues written by hand: no tree is looked at.
TEST(EndToEndCompare, ComparesTheLinesOfTwoCatalogues) {
  struct Case {
    std::string older;
    std::string newer;
    std::string out;
    std::string err;
    int exitStatus;
  };
  const Case cases[] = {
      // Written on Windows and on a POSIX system, the virtual folders both ways.
      {"a.txt,3,352441C2,\\,\r\nb.txt,3,352441C2,\\dupes\\,\r\ne,0,00000000,\\bad\\,\r\n",
       "e,0,00000000,\\,\nb.txt,3,352441C2,\\,\na.txt,3,352441C2,\\dupes\\,\n",
       "compared 3 files: 3 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n", "",
       0},
      // A line of checksum 0 and a size above 0: a file that could not be
      // read when the new one was written; no reason is known.
      {"a.txt,3,352441C2,\\,\r\nb.txt,5,00000000,\\bad\\,\r\n",
       "a.txt,3,00000000,\\bad\\,\r\nb.txt,5,00000000,\\bad\\,\r\nc.txt,3,352441C2,\\,\r\n",
       "UNREADABLE \\a.txt\nNEW \\c.txt: same as \\a.txt\n"
       "compared 2 files: 1 unchanged, 0 changed, 0 moved, 0 missing, 1 unreadable, 1 new\n",
       "", 1},
      // Lowercased in the old one only.
      {"readme,3,352441C2,\\,\r\n", "README,3,352441C2,\\,\r\n",
       "MOVED \\readme -> \\README\n"
       "compared 1 file: 0 unchanged, 0 changed, 1 moved, 0 missing, 0 unreadable, 0 new\n",
       "dirtally: 1 file differs only in the case of A-Z in its name, as when 'old.csv' was "
       "written with /nolower, which lowercases names, and 'new.csv' without it\n",
       1},
      {"a.txt,3,352441C2,\\,\r\n", "a.txt,3,352441C2,\\\r\n", "",
       "dirtally: not a catalogue 'new.csv': line 1, the line does not end with a comma: "
       "'a.txt,3,352441C2,\\'\n",
       2},
      {"a.txt,3,352441C2\r\n", "a.txt,3,352441C2,\\,\r\n", "",
       "dirtally: not a catalogue 'old.csv': line 1, the line does not end with a comma: "
       "'a.txt,3,352441C2'\n",
       2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir / "old.csv", c.older);
    writeFile(dir / "new.csv", c.newer);
    const auto r = runDirtally({"--compare", "old.csv", "new.csv"}, dir.path());
    EXPECT_EQ(r.out, consoleText(c.out)) << c.newer;
    EXPECT_EQ(r.err, consoleText(c.err)) << c.newer;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.newer;
  }
  const auto none = runDirtally({"--compare", "old.csv", "none.csv"}, dir.path());
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, consoleText("dirtally: cannot read catalogue 'none.csv': " +
                                  systemErrorText(SystemError::kNoSuchFile) + "\n"));
  EXPECT_EQ(none.exitStatus, 2);
}

// A line millions of directories deep: each directory on its path is found
// from its parent, so the comparison takes time in the line's length, a
// fraction of a second here, where hashing every directory's path anew would
// take about twenty minutes.
TEST(EndToEndCompare, ALineMillionsOfLevelsDeepTakesTimeInItsLength) {
  std::string deep = "\\";
  for (int level = 0; level < (1 << 21); ++level) deep += "a\\";
  TempDir dir;
  writeFile(dir / "old.csv", "f,1,8CDC1683," + deep + ",\r\n");
  writeFile(dir / "new.csv", "g,1,8CDC1683," + deep + ",\r\n");
  testing::ChildSetup setup;
  setup.timeoutSeconds = 20;
  const auto r = runDirtally({"--compare", "old.csv", "new.csv"}, dir.path(), setup);
  ASSERT_NE(r.exitStatus, -1) << "ended after " << *setup.timeoutSeconds << " s";
  EXPECT_TRUE(r.out == consoleText("MOVED " + deep + "f -> " + deep + "g\n"
                                   "compared 1 file: 0 unchanged, 0 changed, 1 moved, 0 missing, "
                                   "0 unreadable, 0 new\n"))
      << r.out.substr(0, 200);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(EndToEndCheckCatalogue, ArgumentsAfterTheDirectoryAreReadAsInACatalogueRun) {
  TempDir dir;
  makeTree(dir, {{"a.txt", "abc"}});
  writeFile(dir / "t_1.csv", "a.txt,3,352441C2,\\,\r\n");
  const auto r = check(dir, "t_1.csv", {"/0ok", "extra", "/bogus"});
  EXPECT_EQ(
      r.out,
      consoleText(
          "checked 1 file: 1 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"));
  EXPECT_EQ(r.err, consoleText("dirtally: warning: ignoring extra argument 'extra'\n"
                               "dirtally: warning: ignoring unknown switch '/bogus'\n"));
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(EndToEndCheckCatalogue, TheCatalogueIsFoundByAnyPathAsTyped) {
  TempDir dir;
  makeTree(dir, {{"a.txt", "abc"}});
  writeFile(dir / "lists/old/t_1.csv", "a.txt,3,352441C2,\\,\r\n");
  for (const std::string& path :
       {std::string("lists/old/t_1.csv"), std::string("lists/../lists/old/t_1.csv"),
        dir / "lists/old/t_1.csv"}) {
    const auto r = check(dir, path);
    EXPECT_EQ(
        r.out,
        consoleText(
            "checked 1 file: 1 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"))
        << path << r.err;
    EXPECT_EQ(r.exitStatus, 0) << path;
  }
}

TEST(EndToEndCheckCatalogue, WhatCannotBeUsedEndsWithStatusTwo) {
  TempDir dir;
  makeTree(dir, {{"a.txt", "abc"}});
  writeFile(dir / "t_1.csv", "a.txt,3,352441C2,\\,\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--check", "none.csv", "t"},
       "dirtally: cannot read catalogue 'none.csv': " + systemErrorText(SystemError::kNoSuchFile) +
           "\n"},
      {{"--check", "t", "t"}, ""},  // a directory is no catalogue; its reason is the system's
      {{"--check", "t_1.csv", "none"},
       "dirtally: cannot enter directory 'none': " + systemErrorText(SystemError::kNoSuchFile) +
           "\n"},
      {{"--check", "t_1.csv"},
       "dirtally: --check needs a catalogue and a directory: dirtally --check CATALOGUE.csv "
       "DIRECTORY\n"},
  };
  for (const Case& c : cases) {
    const auto r = runDirtally(c.args, dir.path());
    EXPECT_EQ(r.exitStatus, 2) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    if (c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with("dirtally: cannot read catalogue 't': ")) << r.err;
    } else {
      EXPECT_EQ(r.err, consoleText(c.err));
    }
  }
}

// "--" after --check or --compare ends the options: the two operands after it
// are taken as they are, names that begin with '-' included.
TEST(EndToEndCheckCatalogue, ADoubleDashBeforeTheOperandsEndsTheOptions) {
  TempDir dir;
  writeFile(dir / "-w/a.txt", "abc");
  ASSERT_EQ(runDirtally({"--", "-w"}, dir.path()).exitStatus, 0);
  ASSERT_EQ(readFile(dir / "-w_1.csv"), "a.txt,3,352441C2,\\,\r\n");
  const auto checked = runDirtally({"--check", "--", "-w_1.csv", "-w"}, dir.path());
  EXPECT_EQ(checked.out, consoleText("checked 1 file: 1 unchanged, 0 changed, 0 moved, 0 missing, "
                                     "0 unreadable, 0 new\n"));
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.exitStatus, 0);
  const auto compared = runDirtally({"--compare", "--", "-w_1.csv", "-w_1.csv"}, dir.path());
  EXPECT_EQ(compared.out, consoleText("compared 1 file: 1 unchanged, 0 changed, 0 moved, 0 "
                                      "missing, 0 unreadable, 0 new\n"));
  EXPECT_EQ(compared.err, "");
  EXPECT_EQ(compared.exitStatus, 0);
}

// A catalogue written into the tree it catalogues, with its times file, and
// checked there, is no file of that tree; a file of the same name elsewhere
// in the tree is.
TEST(EndToEndCheckCatalogue, TheCatalogueBeingCheckedIsNoFileOfTheTree) {
  TempDir dir;
  writeFile(dir / "photos/a.jpg", "abc");
  writeFile(dir / "photos/sub/b.jpg", "x");
  const std::string photos = dir / "photos";
  const auto written = runDirtally({"--update", "."}, photos);
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  ASSERT_EQ(readFile(dir / "photos/photos_2.csv"),
            "a.jpg,3,352441C2,\\,\r\nb.jpg,1,8CDC1683,\\sub\\,\r\n");
  ASSERT_TRUE(testing::fileExists(dir / "photos/photos_2.times"));
  const auto quiet = runDirtally({"--check", "photos_2.csv", "."}, photos);
  EXPECT_EQ(quiet.out, consoleText("checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, "
                                   "0 unreadable, 0 new, 0 damaged\n"));
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.exitStatus, 0);
  // Reached by another path, from outside the tree, it is the same file.
  const auto outside = runDirtally({"--check", "photos/photos_2.csv", "photos"}, dir.path());
  EXPECT_EQ(outside.out, quiet.out);
  EXPECT_EQ(outside.exitStatus, 0);

  writeFile(dir / "photos/sub/photos_2.csv", "copy");
  const auto copied = runDirtally({"--check", "photos_2.csv", "."}, photos);
  EXPECT_EQ(copied.out, consoleText("NEW \\sub\\photos_2.csv\n"
                                    "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, "
                                    "0 unreadable, 1 new, 0 damaged\n"));
  EXPECT_EQ(copied.exitStatus, 1);
}

}  // namespace
}  // namespace dirtally
