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

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
    EXPECT_EQ(r.err, "");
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
  EXPECT_EQ(r.err,
            "dirtally: warning: cannot read 't/a.txt': not a regular file\n"
            "dirtally: warning: cannot read 't/e.dat': not a regular file\n");
  EXPECT_EQ(r.exitStatus, 1);
}

}  // namespace
}  // namespace dirtally
