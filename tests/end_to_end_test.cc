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
using testing::kUsage;
using testing::readFile;
using testing::runDirtally;
using testing::emptyRunText;
using testing::SystemError;
using testing::systemErrorText;
using testing::TempDir;
using testing::writeFile;

TEST(EndToEnd, WithoutArgumentsPrintsBannerAndUsage) {
  TempDir dir;
  const auto r = runDirtally({}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + kUsage));
  EXPECT_EQ(r.err, "");
}

// Alone on the command line, --help and --version answer and write nothing.
TEST(EndToEnd, HelpAndVersionAloneAnswerAndWriteNothing) {
  const struct {
    const char* arg;
    std::string out;
  } cases[] = {
      {"--help", std::string(kBanner) + kUsage +
                     "\n"
                     "Checking:\n"
                     "  dirtally --check CATALOGUE.csv DIRECTORY [/nolower]\n"
                     "  scans DIRECTORY and compares it with the catalogue written of it\n"
                     "  earlier: each file that is CHANGED, MISSING or NEW, then a summary.\n"
                     "  Nothing is written. Exit status 0 when nothing differs, 1 when\n"
                     "  something does, 2 when the catalogue or DIRECTORY cannot be used.\n"},
      {"--version", "dirtally 0.9.0\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = runDirtally({c.arg}, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << c.arg;
    EXPECT_EQ(r.out, consoleText(c.out)) << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    EXPECT_EQ(testing::directoryNames(dir.path()), std::vector<std::string>{}) << c.arg;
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
    {"ATrailingSeparatorGivesAnEmptyBaseName",
     "photos/a.txt",
     "abc",
     {"photos/", "/0ok"},
     "",
     "",
     "_1.csv",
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
  EXPECT_EQ(r.err, "");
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
     "a.txt,3,352441C2,\\,\r\n"},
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
