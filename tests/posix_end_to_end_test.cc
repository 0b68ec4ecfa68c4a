// The end-to-end tree cases of POSIX systems only: names that Windows cannot
// hold, such as one ending in a dot.
#include "end_to_end_cases.h"

namespace dirtally {

std::vector<TreeCase> platformTreeCases() {
  return {
      {"ExtensionKeysNestedPathsCommasAndHighBytes",
       {{"archive.tar.gz", "one"},
        {"e.", "two"},
        {"photo.JPG", "photo"},
        {"README", "three"},
        {"Sub/Deeper/a,b.txt", "four"},
        {"Sub/\xC4pfel.TXT", "doc"},
        {"Sub/Empty Dir/", ""}},
       {},
       "  Processing: \\Sub\\\n"
       "  Processing: \\Sub\\Deeper\\\n"
       "  Processing: \\Sub\\Empty Dir\\\n"
       "Scanning for dupes and errors....\n"
       "  File count:\n    : 1\n    .: 1\n    .gz: 1\n    .jpg: 1\n    .txt: 2\n\n"
       "  158 bytes used\n  Written: t_6.csv\n",
       "t_6.csv",
       "archive.tar.gz,3,7A6C86F1,\\,\r\ne.,3,11CA8A66,\\,\r\nphoto.JPG,5,14B78418,\\,\r\n"
       "README,5,46C5D8F5,\\,\r\na,b.txt,4,90C1667D,\\Sub\\Deeper\\,\r\n"
       "\xC4pfel.TXT,3,8641FD64,\\Sub\\,\r\n"},
  };
}

}  // namespace dirtally

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

// The root of the file system has no name: its catalogue is "_N.csv", typed
// as "/" or with "." or ".." after it. The run sees a directory of its own as
// the root, in which only its copy of the program (in a dot directory, which
// the scan skips) and the tree stand.
TEST(EndToEndPosix, ARootGivesTheEmptyBaseName) {
  // The sanitizers' runtime reads /proc, which that root has not; their
  // test presets set their options in the environment.
  if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr) {
    GTEST_SKIP() << "a sanitizer's runtime needs /proc";
  }
  for (const std::string typed : {"/", "//", "/.", "/.."}) {
    SCOPED_TRACE(typed);
    TempDir root;
    writeFile(root / "photos/a.txt", "abc");
    testing::ChildSetup setup;
    setup.root = root.path();
    const auto r = runDirtally({typed}, "/", setup);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "dirtally: 1 folder whose name begins with a dot was left out; --all "
                     "includes it\n");
    EXPECT_EQ(r.out, std::string(testing::kBanner) +
                         "  Handling: \n"
                         "  Processing: \\photos\\\n"
                         "Scanning for dupes and errors....\n"
                         "  File count:\n    .txt: 1\n\n"
                         "  28 bytes used\n"
                         "  Written: _1.csv\n");
    EXPECT_EQ(testing::readFile(root / "_1.csv"), "a.txt,3,352441C2,\\photos\\,\r\n");
  }
}

// A check of a tree whose names Windows cannot hold, and of a file that
// cannot be read any more.
TEST(EndToEndCheckPosix, ALineBreakShownAsAQuestionMarkMatchesTheNameHoldingIt) {
  TempDir dir;
  writeFile(dir / "t/a\nb.txt", "abc");
  writeFile(dir / "t/sub\r/c.txt", "x");
  ASSERT_EQ(runDirtally({"t"}, dir.path()).exitStatus, 0);
  ASSERT_EQ(testing::readFile(dir / "t_2.csv"),
            "a?b.txt,3,352441C2,\\,\r\nc.txt,1,8CDC1683,\\sub?\\,\r\n");
  auto r = runDirtally({"--check", "t_2.csv", "t"}, dir.path());
  EXPECT_EQ(r.out,
            "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n");
  EXPECT_EQ(r.exitStatus, 0);
  writeFile(dir / "t/sub\r/c.txt", "y");
  r = runDirtally({"--check", "t_2.csv", "t"}, dir.path());
  EXPECT_EQ(r.out,
            "CHANGED \\sub?\\c.txt: CRC 8CDC1683 -> FBDB2615\n"
            "checked 2 files: 1 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n");
  EXPECT_EQ(r.exitStatus, 1);
}

// A file the catalogue records with its content is unreadable now; one it
// records as empty (or as unread) that cannot be read now either is as it was.
TEST(EndToEndCheckPosix, AFileThatCannotBeReadNowIsUnreadableAndSaysWhy) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  writeFile(dir / "t/e.dat", "");
  ASSERT_EQ(runDirtally({"t"}, dir.path()).exitStatus, 0);
  for (const char* name : {"a.txt", "e.dat"}) {
    std::filesystem::remove(dir / ("t/" + std::string(name)));
    ASSERT_EQ(::mkfifo((dir / ("t/" + std::string(name))).c_str(), 0600), 0);
  }
  const auto r = runDirtally({"--check", "t_2.csv", "t"}, dir.path());
  EXPECT_EQ(r.out,
            "UNREADABLE \\a.txt: not a regular file\n"
            "checked 2 files: 1 unchanged, 0 changed, 0 moved, 0 missing, 1 unreadable, 0 new\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 1);
}

// A limit on the size of files (ulimit -f) that the catalogue would pass: the
// write fails, the run says why and ends with status 1, and the catalogue of
// an earlier run stays as it was, with no temporary file left beside it.
TEST(EndToEndPosix, ACatalogueBeyondTheLimitOnFileSizesIsNotWrittenAndTheOldOneKept) {
  TempDir dir;
  for (int k = 0; k < 300; ++k) {
    char name[32], content[8];
    std::snprintf(name, sizeof name, "t/f%03d.txt", k);
    std::snprintf(content, sizeof content, "%04d", k);
    writeFile(dir / name, content);
  }
  writeFile(dir / "t_300.csv", "old\r\n");
  testing::ChildSetup setup;
  setup.fileSizeLimit = 4096;  // more than the console text, less than the 7,200-byte catalogue
  const testing::ProcessResult r = runDirtally({"t"}, dir.path(), setup);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, std::string(testing::kBanner) +
                       "  Handling: t\n"
                       "Scanning for dupes and errors....\n"
                       "  File count:\n    .txt: 300\n\n"
                       "  7200 bytes used\n");
  EXPECT_EQ(r.err, "dirtally: cannot write 't_300.csv': File too large\n");
  EXPECT_EQ(testing::readFile(dir / "t_300.csv"), "old\r\n");
  EXPECT_EQ(testing::directoryNames(dir.path()), (std::vector<std::string>{"t", "t_300.csv"}));
}

// The processes whose current directory is `path`.
std::vector<int> processesIn(const std::string& path) {
  std::vector<int> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "cwd", error) == path) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// A test ended from outside (a test runner's timeout) ends the program it
// had started: nothing of it runs on, whatever the program was doing.
TEST(TestHarness, ARunEndsWithTheTestThatStartedIt) {
  TempDir dir;
  for (int k = 0; k < 3000; ++k) writeFile(dir / ("t/e" + std::to_string(k) + ".txt"), "");
  const pid_t test = ::fork();
  if (test == 0) {
    testing::ChildSetup setup;
    setup.stdoutTo = testing::Stdout::kPipeNeverRead;
    runDirtally({"t"}, dir.path(), setup);  // never returns by itself
    ::_exit(0);
  }
  ASSERT_GT(test, 0);
  const auto waitFor = [&](bool running) {
    for (int i = 0; i < 1000 && processesIn(dir.path()).empty() == running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return processesIn(dir.path()).empty() != running;
  };
  EXPECT_TRUE(waitFor(true)) << "the program did not start";
  ::kill(test, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  EXPECT_TRUE(waitFor(false)) << "still running: " << processesIn(dir.path()).size();
  for (const int pid : processesIn(dir.path())) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace dirtally
