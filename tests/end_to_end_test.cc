// Runs the built program on real temporary trees and compares its standard
// output, standard error, exit status and the CSV bytes with literal text.
// These runs are the same on every platform: their trees list in one order
// whether names are compared as on POSIX or without regard to case as on
// Windows, console line ends are the platform's, and error texts the system's.

#include <gtest/gtest.h>

#include <chrono>

#include "end_to_end_cases.h"
#include "test_support.h"

namespace dirtally {
namespace {

using testing::consoleText;
using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::emptyRunText;
using testing::SystemError;
using testing::systemErrorText;
using testing::TempDir;
using testing::writeFile;

// Without arguments and for --help alone the one usage text, and --version
// alone the version; each answers and writes nothing.
TEST(EndToEnd, HelpAndVersionAnswerAndWriteNothing) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, testing::fullUsage()},
      {{"--help"}, testing::fullUsage()},
      {{"--version"}, "dirtally 0.9.0\n"},
  };
  for (const auto& c : cases) {
    const std::string args = ::testing::PrintToString(c.args);
    TempDir dir;
    const auto r = runDirtally(c.args, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << args;
    EXPECT_EQ(r.out, consoleText(c.out)) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_EQ(testing::directoryNames(dir.path()), std::vector<std::string>{}) << args;
  }
}

// In the directory's place an argument that begins with '-' and names no
// mode is refused with the usage text: nothing is scanned or written.
TEST(EndToEnd, AnUnknownOptionIsAUsageError) {
  for (const std::string option : {"-h", "--verbose", "-", "-x"}) {
    TempDir dir;
    writeFile(dir / (option + "/a.txt"), "abc");
    const auto r = runDirtally({option, "/0ok"}, dir.path());
    EXPECT_EQ(r.exitStatus, 2) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_EQ(r.err, consoleText("dirtally: unknown option '" + option +
                                 "' (a directory of that name is reached as './" + option +
                                 "')\n" + testing::fullUsage()))
        << option;
    EXPECT_EQ(testing::directoryNames(dir.path()), std::vector<std::string>{option}) << option;
  }
}

// Followed by anything, --help and --version answer nothing: they are the
// directory, as any other text is, and what follows is an extra argument.
TEST(EndToEnd, HelpAndVersionFollowedByMoreAreTheDirectory) {
  for (const std::string first : {"--help", "--version"}) {
    TempDir dir;
    testing::makeDirectories(dir / "photos");
    const auto r = runDirtally({first, "photos"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1) << first;
    EXPECT_EQ(r.out, consoleText(emptyRunText(first))) << first;
    EXPECT_EQ(r.err, consoleText("dirtally: warning: ignoring extra argument 'photos'\n"
                                 "dirtally: cannot enter directory '" +
                                 first + "': " + systemErrorText(SystemError::kNoSuchFile) +
                                 "\n"))
        << first;
    EXPECT_EQ(readFile(dir / (first + "_0.csv")), "") << first;
  }
}

// Runs over one file whose report differs only in the base name that the
// directory argument gives, and in what standard error says of the arguments.
struct ArgumentCase {
  const char* name;
  const char* file;  // below the starting directory
  const char* content;
  std::vector<std::string> args;
  std::string err;  // with '\n' line ends
  const char* handled;
  const char* csvName;
  const char* csv;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

const ArgumentCase kArgumentCases[] = {
    {"ADirectoryNamedLikeAnOptionIsReachedThroughDot",
     "--help/a.txt",
     "abc",
     {"./--help"},
     "",
     "--help",
     "--help_1.csv",
     "a.txt,3,352441C2,\\,\r\n"},
    {"ADirectoryNamedLikeAnUnknownOptionIsReachedThroughDot",
     "-h/a.txt",
     "abc",
     {"./-h"},
     "",
     "-h",
     "-h_1.csv",
     "a.txt,3,352441C2,\\,\r\n"},
    {"ADoubleDashEndsTheOptions",
     "-h/a.txt",
     "abc",
     {"--", "-h", "/0ok", "x"},
     "dirtally: warning: ignoring extra argument 'x'\n",
     "-h",
     "-h_1.csv",
     "a.txt,3,352441C2,\\,\r\n"},
    // Every argument after the directory that is no switch is named once; the
    // run is the same as without them, the switches among them applied.
    {"ArgumentsThatAreNoSwitchAreNamedAndIgnored",
     "t/e.txt",
     "",
     {"t", "/dupes-stay", "/0OK", "--help", "other/dir", "-x", "/0ok=1"},
     "dirtally: warning: ignoring unknown switch '/dupes-stay'\n"
     "dirtally: warning: ignoring unknown switch '--help'\n"
     "dirtally: warning: ignoring extra argument 'other/dir'\n"
     "dirtally: warning: ignoring unknown switch '-x'\n"
     "dirtally: warning: ignoring unknown switch '/0ok=1'\n",
     "t",
     "t_1.csv",
     "e.txt,0,00000000,\\,\r\n"},
    // Followed by anything, --help and --version are directories like any other.
    {"HelpFollowedByASwitchIsADirectory",
     "--help/a.txt",
     "abc",
     {"--help", "/0ok"},
     "",
     "--help",
     "--help_1.csv",
     "a.txt,3,352441C2,\\,\r\n"},
    {"VersionFollowedByASwitchIsADirectory",
     "--version/a.txt",
     "abc",
     {"--version", "/5Fok"},
     "",
     "--version",
     "--version_1.csv",
     "a.txt,3,352441C2,\\,\r\n"},
};

class EndToEndArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(EndToEndArguments, PrintsAndWritesExactly) {
  const ArgumentCase& c = GetParam();
  TempDir dir;
  writeFile(dir / c.file, c.content);
  const auto r = runDirtally(c.args, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, consoleText(c.err));
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: " + c.handled +
                               "\n"
                               "Scanning for dupes and errors....\n"
                               "  File count:\n    .txt: 1\n\n"
                               "  21 bytes used\n"
                               "  Written: " + c.csvName + "\n"));
  EXPECT_EQ(readFile(dir / c.csvName), c.csv);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EndToEndArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Separators at the end of the directory argument, and "." and ".." in its
// last place, still name the catalogue after the directory itself: the same
// run over photos from wherever it is started.
TEST(EndToEnd, TheCatalogueIsNamedAfterTheDirectoryHoweverItIsTyped) {
  const struct {
    const char* cwd;  // below the temporary directory
    const char* directory;
  } cases[] = {
      {"", "photos/"}, {"", "photos//"},      {"photos", "."},    {"photos", "./"},
      {"photos/sub", ".."}, {"", "photos/sub/.."}, {"photos/sub", "../"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + ": " + c.directory);
    TempDir dir;
    writeFile(dir / "photos/a.txt", "abc");
    testing::makeDirectories(dir / "photos/sub");
    const std::string cwd = *c.cwd ? dir / c.cwd : dir.path();
    const auto r = runDirtally({c.directory}, cwd);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleText(std::string(kBanner) +
                                 "  Handling: photos\n"
                                 "  Processing: \\sub\\\n"
                                 "Scanning for dupes and errors....\n"
                                 "  File count:\n    .txt: 1\n\n"
                                 "  21 bytes used\n"
                                 "  Written: photos_1.csv\n"));
    EXPECT_EQ(readFile(cwd + "/photos_1.csv"), "a.txt,3,352441C2,\\,\r\n");
  }
}

// A folder whose name leaves no room for the count and ".csv" is refused
// before the scan, as a starting directory that takes no file is.
TEST(EndToEnd, ACatalogueNameTooLongForTheFileSystemEndsTheRunBeforeTheScan) {
  TempDir dir;
  const std::string folder(250, 'd');
  writeFile(dir / (folder + "/a.txt"), "abc");
  const auto r = runDirtally({folder}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, consoleText(kBanner));
  EXPECT_EQ(r.err, consoleText("dirtally: cannot name the catalogue after '" + folder + "': " +
                               systemErrorText(SystemError::kNameTooLong) + "\n"));
  EXPECT_EQ(testing::directoryNames(dir.path()), std::vector<std::string>{folder});
}

TEST(EndToEnd, AnEmptyDirectoryGivesTheEmptyReport) {
  TempDir dir;
  testing::makeDirectories(dir / "data/empty");
  const auto r = runDirtally({dir / "data/empty"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, consoleText(emptyRunText("empty")));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testing::fileExists(dir / "empty_0.csv"));
  EXPECT_EQ(readFile(dir / "empty_0.csv"), "");
}

TEST(EndToEnd, AMissingDirectoryWritesTheEmptyCatalogueAndFails) {
  TempDir dir;
  const auto r = runDirtally({"no/such/holiday"}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, consoleText(emptyRunText("holiday")));
  EXPECT_EQ(r.err, consoleText("dirtally: cannot enter directory 'no/such/holiday': " +
                               systemErrorText(SystemError::kNoSuchPath) + "\n"));
  EXPECT_EQ(readFile(dir / "holiday_0.csv"), "");
}

TEST(EndToEnd, ASwitchAloneIsAlsoTheDirectory) {
  TempDir dir;
  const auto r = runDirtally({"/0ok"}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, consoleText(emptyRunText("0ok")));
  EXPECT_EQ(r.err, consoleText("dirtally: cannot enter directory '/0ok': " +
                               systemErrorText(SystemError::kNoSuchFile) + "\n"));
  EXPECT_TRUE(testing::fileExists(dir / "0ok_0.csv"));
}

TEST(EndToEnd, TheWorkedExample) {
  TempDir dir;
  writeFile(dir / "D/t/a.txt", "abc");
  writeFile(dir / "D/t/b.txt", "abc");
  writeFile(dir / "D/t/sub/e.dat", "");
  const auto r = runDirtally({"D/t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: t\n"
                                                      "  Processing: \\sub\\\n"
                                                      "\n"
                                                      "  EMPTY-ALERT:\n"
                                                      "    3: e.dat,0,00000000,\\sub\\,\n"
                                                      "\n"
                                                      "Scanning for dupes and errors....\n"
                                                      "\n"
                                                      "  DUPE ALERT:\n"
                                                      "    1: a.txt,3,352441C2,\\,\n"
                                                      "    2: b.txt,3,352441C2,\\,\n"
                                                      "\n"
                                                      "  File count:\n"
                                                      "    .dat: 1\n"
                                                      "    .txt: 2\n"
                                                      "\n"
                                                      "  67 bytes used\n"
                                                      "  Written: t_3.csv\n"));
  EXPECT_EQ(
      readFile(dir / "t_3.csv"),
      "a.txt,3,352441C2,\\,\r\nb.txt,3,352441C2,\\dupes\\,\r\ne.dat,0,00000000,\\sub\\bad\\,\r\n");
}

class EndToEndTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(EndToEndTree, PrintsAndWritesExactly) {
  const TreeCase& c = GetParam();
  TempDir dir;
  testing::makeDirectories(dir / "t");
  for (const auto& [path, content] : c.files) {
    if (path.ends_with("/")) {
      testing::makeDirectories(dir / ("t/" + path));
    } else {
      writeFile(dir / ("t/" + path), content);
    }
  }
  std::vector<std::string> args{"t"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  const auto r = runDirtally(args, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, consoleText(c.err));
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: t\n" + c.out));
  EXPECT_EQ(readFile(dir / c.csvName), c.csv);
}

// Files that raise each scan-time alert, and a directory with two blanks.
const std::vector<std::pair<std::string, std::string>> kAlertTree = {
    {"A  B.txt", "x"},  {"empty.dat", ""},       {"PIC_5F.JPG", "y"},
    {"Thumbs.db", "z"}, {"x  y/k.txt", "hello"},
};
const char kDoubleSpaceFile[] = "\n  DOUBLE-SPACE ALERT:\n    1: A  B.txt,1,8CDC1683,\\,\n\n";
const char kEmpty[] = "\n  EMPTY-ALERT:\n    2: empty.dat,0,00000000,\\,\n\n";
const char kFiveF[] = "\n  5F-ALERT:\n    3: PIC_5F.JPG,1,FBDB2615,\\,\n\n";
const char kFileAlert[] = "\n  FILE-ALERT:\n    4: Thumbs.db,1,62D277AF,\\,\n\n";
const char kDirectory[] = "\n  DOUBLE-SPACE ALERT:\n    x  y\n  Processing: \\x  y\\\n";
const char kAlertTail[] =
    "Scanning for dupes and errors....\n"
    "  File count:\n    .dat: 1\n    .db: 1\n    .jpg: 1\n    .txt: 2\n\n"
    "  126 bytes used\n  Written: t_5.csv\n";

std::string str(const char* s) { return s; }

// The cases of every platform.
const TreeCase kTreeCases[] = {
    // Each file ends in the four bytes of its own CRC-32, which gives every
    // one the checksum 2144DF1C: only the two of the same size are duplicates.
    {"DuplicatesHaveTheSameSizeAndChecksum",
     {{"a.bin", "abc\xC2\x41\x24\x35"},
      {"b.bin", "hello\x86\xA6\x10\x36"},
      {"c.bin", "abcd\x11\xCD\x82\xED"},
      {"d.bin", "wxyz\x4C\x24\x63\xC3"}},
     {},
     "Scanning for dupes and errors....\n"
     "\n  DUPE ALERT:\n    3: c.bin,8,2144DF1C,\\,\n    4: d.bin,8,2144DF1C,\\,\n\n"
     "  File count:\n    .bin: 4\n\n"
     "  84 bytes used\n  Written: t_4.csv\n",
     "t_4.csv",
     "a.bin,7,2144DF1C,\\,\r\nb.bin,9,2144DF1C,\\,\r\nc.bin,8,2144DF1C,\\,\r\n"
     "d.bin,8,2144DF1C,\\dupes\\,\r\n"},
    {"AlertsInTheirOrder",
     kAlertTree,
     {},
     str(kDoubleSpaceFile) + kEmpty + kFiveF + kFileAlert + kDirectory + kAlertTail,
     "t_5.csv",
     "A  B.txt,1,8CDC1683,\\,\r\nempty.dat,0,00000000,\\bad\\,\r\nPIC_5F.JPG,1,FBDB2615,\\,\r\n"
     "Thumbs.db,1,62D277AF,\\bad\\,\r\nk.txt,5,3610A686,\\x  y\\,\r\n"},
    {"ZeroOkSilencesEmptyFiles",
     kAlertTree,
     {"/0OK"},
     str(kDoubleSpaceFile) + kFiveF + kFileAlert + kDirectory + kAlertTail,
     "t_5.csv",
     "A  B.txt,1,8CDC1683,\\,\r\nempty.dat,0,00000000,\\,\r\nPIC_5F.JPG,1,FBDB2615,\\,\r\n"
     "Thumbs.db,1,62D277AF,\\bad\\,\r\nk.txt,5,3610A686,\\x  y\\,\r\n"},
    {"FiveFOkSilencesFiveF",
     kAlertTree,
     {"/5fok"},
     str(kDoubleSpaceFile) + kEmpty + kFileAlert + kDirectory + kAlertTail,
     "t_5.csv",
     "A  B.txt,1,8CDC1683,\\,\r\nempty.dat,0,00000000,\\bad\\,\r\nPIC_5F.JPG,1,FBDB2615,\\,\r\n"
     "Thumbs.db,1,62D277AF,\\bad\\,\r\nk.txt,5,3610A686,\\x  y\\,\r\n"},
    {"CommonsOkKeepsOnlyTheDirectoryForm",
     kAlertTree,
     {"/commonsOk"},
     str(kEmpty) + kFiveF + kDirectory + kAlertTail,
     "t_5.csv",
     "A  B.txt,1,8CDC1683,\\,\r\nempty.dat,0,00000000,\\bad\\,\r\nPIC_5F.JPG,1,FBDB2615,\\,\r\n"
     "Thumbs.db,1,62D277AF,\\,\r\nk.txt,5,3610A686,\\x  y\\,\r\n"},
    {"NoLowerLowercasesNamesOnly",
     kAlertTree,
     {"/NoLower", "/0ok", "/5Fok", "/commonsOk"},
     str(kDirectory) + kAlertTail,
     "t_5.csv",
     "a  b.txt,1,8CDC1683,\\,\r\nempty.dat,0,00000000,\\,\r\npic_5f.jpg,1,FBDB2615,\\,\r\n"
     "thumbs.db,1,62D277AF,\\,\r\nk.txt,5,3610A686,\\x  y\\,\r\n"},
    {"DotNamesAreSkippedWithEverythingBelow",
     {{".gitignore", "x"},
      {".svn/x.txt", "y"},
      {".svn/deep/z.txt", "z"},
      {"a.txt", "abc"},
      {"sub/.hidden", ""}},
     {},
     "  Processing: \\sub\\\n"
     "Scanning for dupes and errors....\n"
     "  File count:\n    .txt: 1\n\n"
     "  21 bytes used\n  Written: t_1.csv\n",
     "t_1.csv",
     "a.txt,3,352441C2,\\,\r\n",
     "dirtally: 2 files and 1 folder whose names begin with a dot were left out; --all includes "
     "them\n"},
};

std::vector<TreeCase> allTreeCases() {
  std::vector<TreeCase> cases(std::begin(kTreeCases), std::end(kTreeCases));
  for (TreeCase& c : platformTreeCases()) cases.push_back(std::move(c));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Trees, EndToEndTree, ::testing::ValuesIn(allTreeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, FilesOfOneChunkAndOneByteMoreGetTheirTrueChecksums) {
  TempDir dir;
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  writeFile(dir / "t/m1.bin", content);
  writeFile(dir / "t/m2.bin", content + static_cast<char>((1 << 20) % 251));
  const auto r = runDirtally({"t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(dir / "t_2.csv"),
            "m1.bin,1048576,EF0E6054,\\,\r\nm2.bin,1048577,3E8E13CB,\\,\r\n");
}

TEST(EndToEnd, AnOlderCatalogueIsReplaced) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t_1.csv", "old content that is longer than the new one\r\n");
  const auto r = runDirtally({"t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(dir / "t_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

TEST(EndToEnd, AnUnwritableCatalogueFailsAndLeavesNothingBehind) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  testing::makeDirectories(dir / "t_1.csv");  // a directory where the file should go
  const auto r = runDirtally({"t"}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: t\n"
                                                      "Scanning for dupes and errors....\n"
                                                      "  File count:\n    .txt: 1\n\n"
                                                      "  21 bytes used\n"));
  EXPECT_EQ(r.err, consoleText("dirtally: cannot write 't_1.csv': " +
                               systemErrorText(SystemError::kTargetDirectory) + "\n"));
  EXPECT_EQ(testing::directoryNames(dir.path()), (std::vector<std::string>{"t", "t_1.csv"}));
}

// A run that cannot end (its standard output a pipe that fills and that
// nobody reads) is ended at its timeout, and the test goes on.
TEST(TestHarness, ARunThatNeverEndsIsEndedAtItsTimeout) {
  TempDir dir;
  for (int k = 0; k < 3000; ++k) writeFile(dir / ("t/e" + std::to_string(k) + ".txt"), "");
  testing::ChildSetup setup;
  setup.stdoutTo = testing::Stdout::kPipeNeverRead;
  setup.timeoutSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  const auto r = runDirtally({"t"}, dir.path(), setup);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(60));
}

}  // namespace
}  // namespace dirtally
