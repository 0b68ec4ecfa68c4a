// Names that begin with a dot, run by the built program on a real home
// folder: left out of a catalogue, but never silently, and walked like any
// other name with --all; a check of them with and without --all.

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::consoleText;
using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

// Runs the built program over one small home folder and compares its output, standard error, exit
// status and catalogue bytes with literal text. gtest builds a new fixture for each test, so SetUp
// writes the same six files every time and a test may delete some without upsetting the others.
// The program starts in the temporary folder that holds home, so catalogues land beside the
// scanned tree and not in it. A check needs an earlier run in the same test to have written the
// catalogue it names.
class DotNames : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_ / "home/.bashrc", "alias");
    // Has no dot of its own: it is left out only because its folder is.
    writeFile(dir_ / "home/.ssh/id_rsa", "key");
    // Starts with two dots but is an ordinary file, not the parent entry, so a walk must not drop
    // it by its prefix.
    writeFile(dir_ / "home/..x", "dots");
    writeFile(dir_ / "home/notes.txt", "abc");
    // A dot name inside a folder that is walked, so the count of names left out has to reach below
    // the top.
    writeFile(dir_ / "home/sub/.hidden.jpg", "jpg");
    writeFile(dir_ / "home/sub/photo.jpg", "xyz");
  }
  testing::ProcessResult run(const std::vector<std::string>& args) {
    return runDirtally(args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(DotNames, AreLeftOutAndCountedOrWithAllWalkedLikeAnyOther) {
  const auto plain = run({"home"});
  EXPECT_EQ(plain.exitStatus, 0);
  // The bytes used are the length of the catalogue with CR LF line ends: 25 for notes.txt and 29
  // for photo.jpg make 54. The 2 in home_2.csv is the number of files listed.
  EXPECT_EQ(plain.out, consoleText(std::string(kBanner) +
                                   "  Handling: home\n"
                                   "  Processing: \\sub\\\n"
                                   "Scanning for dupes and errors....\n"
                                   "  File count:\n    .jpg: 1\n    .txt: 1\n\n"
                                   "  54 bytes used\n"
                                   "  Written: home_2.csv\n"));
  // What is below the folder left out (.ssh/id_rsa) is not counted.
  EXPECT_EQ(plain.err, consoleText("dirtally: 3 files and 1 folder whose names begin with a dot "
                                   "were left out; --all includes them\n"));
  EXPECT_EQ(readFile(dir_ / "home_2.csv"),
            "notes.txt,3,352441C2,\\,\r\nphoto.jpg,3,EB8EBA67,\\sub\\,\r\n");

  const auto all = run({"--all", "home"});
  EXPECT_EQ(all.exitStatus, 0);
  // The extension starts at the last dot, even a leading one: .bashrc is counted under its whole
  // name, ..x under .x, and id_rsa under the empty extension.
  EXPECT_EQ(all.out, consoleText(std::string(kBanner) +
                                 "  Handling: home\n"
                                 "  Processing: \\.ssh\\\n"
                                 "  Processing: \\sub\\\n"
                                 "Scanning for dupes and errors....\n"
                                 "  File count:\n    : 1\n    .bashrc: 1\n    .jpg: 2\n"
                                 "    .txt: 1\n    .x: 1\n\n"
                                 "  154 bytes used\n"
                                 "  Written: home_6.csv\n"));
  EXPECT_EQ(all.err, "");
  // A folder's files stand where the folder's own name sorts, so id_rsa comes between .bashrc and
  // notes.txt.
  EXPECT_EQ(readFile(dir_ / "home_6.csv"),
            "..x,4,54D4AF21,\\,\r\n"
            ".bashrc,5,E16C6B94,\\,\r\n"
            "id_rsa,3,8A90ABA9,\\.ssh\\,\r\n"
            "notes.txt,3,352441C2,\\,\r\n"
            ".hidden.jpg,3,46E81AE9,\\sub\\,\r\n"
            "photo.jpg,3,EB8EBA67,\\sub\\,\r\n");
}

TEST_F(DotNames, ACheckWalksThemWithAllAndOtherwiseSaysWhyTheyAreMissing) {
  // ASSERT, not EXPECT: without both catalogues each case below would fail for the wrong reason.
  ASSERT_EQ(run({"home"}).exitStatus, 0);
  ASSERT_EQ(run({"--all", "home"}).exitStatus, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitStatus;
  };
  // The exit status is 1 as soon as a file is missing or new, even if the rest is unchanged. New
  // files are not part of the checked number: the last case checks 2 and finds 4 more.
  const Case cases[] = {
      {{"--check", "home_2.csv", "home"},
       "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
       "",
       0},
      {{"--all", "--check", "home_6.csv", "home"},
       "checked 6 files: 6 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n",
       "",
       0},
      // Made with --all, checked without it: everything --all walked is
      // missing, and the hint says why.
      {{"--check", "home_6.csv", "home"},
       "MISSING \\..x\n"
       "MISSING \\.bashrc\n"
       "MISSING \\.ssh\\id_rsa\n"
       "MISSING \\sub\\.hidden.jpg\n"
       "checked 6 files: 2 unchanged, 0 changed, 0 moved, 4 missing, 0 unreadable, 0 new\n",
       "dirtally: 4 files of the catalogue are in folders or have names that begin with a dot, "
       "which only --all walks, as when a catalogue written with --all is checked without it\n",
       1},
      {{"--all", "--check", "home_2.csv", "home"},
       "NEW \\..x\n"
       "NEW \\.bashrc\n"
       "NEW \\.ssh\\id_rsa\n"
       "NEW \\sub\\.hidden.jpg\n"
       "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 4 new\n",
       "",
       1},
  };
  for (const Case& c : cases) {
    const std::string args = ::testing::PrintToString(c.args);
    const auto r = run(c.args);
    EXPECT_EQ(r.out, consoleText(c.out)) << args;
    EXPECT_EQ(r.err, consoleText(c.err)) << args;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << args;
  }
}

// Deleted, a file that only --all catalogued is missed by a check with it.
TEST_F(DotNames, ACheckWithAllFindsADeletedDotFile) {
  ASSERT_EQ(run({"--all", "home"}).exitStatus, 0);
  // The folder .ssh stays, now empty, so the file must be missed on its own account.
  std::filesystem::remove(dir_ / "home/.ssh/id_rsa");
  std::filesystem::remove(dir_ / "home/.bashrc");
  const auto r = run({"--all", "--check", "home_6.csv", "home"});
  EXPECT_EQ(r.out, consoleText("MISSING \\.bashrc\n"
                               "MISSING \\.ssh\\id_rsa\n"
                               "checked 6 files: 4 unchanged, 0 changed, 0 moved, 2 missing, 0 "
                               "unreadable, 0 new\n"));
  // No hint here: --all did walk the dot names, so the files are really gone.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

}  // namespace
}  // namespace dirtally
