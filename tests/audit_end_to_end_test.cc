// The check as a nightly audit on POSIX trees, run by the built program as
// an ordinary user (uid and gid 65534, whom permissions stop): what could not
// be read when the tree was catalogued and still cannot is no difference;
// what could be read then and cannot now is UNREADABLE, with the reason; a
// directory that cannot be listed hides its files, which are UNREADABLE too,
// and the scanned directory itself unlisted leaves nothing to check (status 2).
// What the scan warns of when it catalogues is no news to a check: a check
// writes nothing to standard error but what stops it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::ChildSetup;
using testing::kNobody;
using testing::runDirtally;
using testing::setMode;
using testing::TempDir;
using testing::writeFile;

// What the scan says of the files it cannot read, in listing order.
const char kUnreadWarnings[] =
    "dirtally: warning: cannot read 't/dangling': dangling symbolic link\n"
    "dirtally: warning: cannot read 't/fifo': not a regular file\n"
    "dirtally: warning: cannot read 't/null': not a regular file\n"
    "dirtally: warning: cannot read 't/secret': Permission denied\n";

class EndToEndAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    setMode(dir_.path(), 0755);
    writeFile(at("t/a.txt"), "abc");
    writeFile(at("t/sub/b.txt"), "x");
    writeFile(at("t/sub/deeper/c.txt"), "yz");
    // Not to be read by the user: a file of root's own.
    writeFile(at("t/secret"), "hidden");
    ASSERT_EQ(::mkfifo(at("t/fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink("gone", at("t/dangling"));
    std::filesystem::create_symlink("/dev/null", at("t/null"));
    // A link back up the tree, and one to a folder met before.
    std::filesystem::create_symlink("..", at("t/sub/up"));
    std::filesystem::create_symlink("sub", at("t/zlink"));
    testing::setTreeOwner(at(""), kNobody);
    testing::setOwner(at("t/secret"), {0, 0});
    setMode(at("t/secret"), 0600);
  }

  std::string at(const std::string& relative) const { return dir_ / ("start/" + relative); }
  testing::ProcessResult asUser(const std::vector<std::string>& args) {
    ChildSetup setup;
    setup.runAs = kNobody;
    setup.environment = {"DIRTALLY_PROGRESS=0"};
    return runDirtally(args, at(""), setup);
  }
  // Catalogues the tree as the user: t_7.csv, with the scan's warnings.
  void catalogue() {
    const auto r = asUser({"t"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_TRUE(testing::fileExists(at("t_7.csv"))) << r.out;
    EXPECT_EQ(r.err, std::string(kUnreadWarnings) +
                         "dirtally: warning: not entering directory 't/sub/up': it leads back "
                         "into the tree\n"
                         "dirtally: warning: not entering directory 't/zlink': already "
                         "catalogued as 't/sub'\n"
                         "dirtally: 4 files could not be read\n");
  }
  testing::ProcessResult check() { return asUser({"--check", "t_7.csv", "t"}); }

  TempDir dir_;
};

TEST_F(EndToEndAudit, AnUntouchedTreeWithFilesThatCannotBeReadPasses) {
  catalogue();
  const auto r = check();
  EXPECT_EQ(r.out,
            "checked 7 files: 7 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(EndToEndAudit, AFileMadeUnreadableAfterCataloguingIsUnreadable) {
  catalogue();
  testing::setOwner(at("t/sub/b.txt"), {0, 0});
  setMode(at("t/sub/b.txt"), 0600);
  const auto r = check();
  EXPECT_EQ(r.out,
            "UNREADABLE \\sub\\b.txt: Permission denied\n"
            "checked 7 files: 6 unchanged, 0 changed, 0 moved, 0 missing, 1 unreadable, 0 new\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(EndToEndAudit, FilesBelowASubdirectoryThatCannotBeListedAreUnreadable) {
  catalogue();
  // Entered, but not listed: neither its file nor what is below it is seen.
  testing::setOwner(at("t/sub"), {0, 0});
  setMode(at("t/sub"), 0711);
  const auto r = check();
  EXPECT_EQ(r.out,
            "UNREADABLE \\sub\\b.txt: Permission denied\n"
            "UNREADABLE \\sub\\deeper\\c.txt: Permission denied\n"
            "checked 7 files: 5 unchanged, 0 changed, 0 moved, 0 missing, 2 unreadable, 0 new\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

// A line two million directories below one that cannot be listed: the
// directories on its way are found each from its parent, not by every path
// above it hashed anew, which would take twenty minutes.
TEST_F(EndToEndAudit, ALineFarBelowADirectoryThatCannotBeListedIsFoundInTimeInItsDepth) {
  catalogue();
  std::string deep = "\\sub\\";
  for (int level = 0; level < (1 << 21); ++level) deep += "a\\";
  writeFile(at("t_7.csv"), testing::readFile(at("t_7.csv")) + "f,1,8CDC1683," + deep + ",\r\n");
  // More such directories than a small table would go through one by one.
  for (const std::string name : {"sub", "u00", "u01", "u02", "u03", "u04", "u05", "u06", "u07",
                                 "u08", "u09", "u10", "u11", "u12", "u13", "u14", "u15", "u16",
                                 "u17", "u18", "u19", "u20", "u21", "u22", "u23"}) {
    testing::makeDirectories(at("t/" + name));
    testing::setOwner(at("t/" + name), {0, 0});
    setMode(at("t/" + name), 0711);
  }
  ChildSetup setup;
  setup.runAs = kNobody;
  setup.environment = {"DIRTALLY_PROGRESS=0"};
  setup.timeoutSeconds = 20;
  const auto r = runDirtally({"--check", "t_7.csv", "t"}, at(""), setup);
  ASSERT_NE(r.exitStatus, -1) << "ended after " << *setup.timeoutSeconds << " s";
  EXPECT_TRUE(r.out ==
              "UNREADABLE \\sub\\b.txt: Permission denied\n"
              "UNREADABLE \\sub\\deeper\\c.txt: Permission denied\n"
              "UNREADABLE " + deep + "f: Permission denied\n"
              "checked 8 files: 5 unchanged, 0 changed, 0 moved, 0 missing, 3 unreadable, 0 new\n")
      << r.out.substr(0, 300);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(EndToEndAudit, AScannedDirectoryThatCannotBeListedLeavesNothingToCheck) {
  catalogue();
  testing::setOwner(at("t"), {0, 0});
  setMode(at("t"), 0711);
  const auto r = check();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dirtally: cannot list directory 't': Permission denied\n");
  EXPECT_EQ(r.exitStatus, 2);
}

// A check whose lines cannot all be written was not made, whatever it found.
TEST(EndToEndAuditOutput, AFailedStandardOutputEndsWithStatusTwo) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "same.csv", "a.txt,3,352441C2,\\,\r\n");
  writeFile(dir / "other.csv", "b.txt,3,352441C2,\\,\r\n");
  for (const char* csv : {"same.csv", "other.csv"}) {
    const auto r = runDirtally({"--check", csv, "t"}, dir.path(), testing::Stdout::kDevFull);
    EXPECT_EQ(r.err, "dirtally: cannot write to standard output: No space left on device\n") << csv;
    EXPECT_EQ(r.exitStatus, 2) << csv;
  }
  const auto r =
      runDirtally({"--compare", "same.csv", "other.csv"}, dir.path(), testing::Stdout::kDevFull);
  EXPECT_EQ(r.exitStatus, 2);
}

}  // namespace
}  // namespace dirtally
