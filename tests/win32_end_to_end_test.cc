// Runs of the Windows program that only Windows has: a file another process
// is writing, paths at the MAX_PATH limits, a standard output nobody reads;
// and the tree cases of Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include "end_to_end_cases.h"
#include "platform/win32_file_system.h"
#include "test_support.h"

namespace dirtally {

std::vector<TreeCase> platformTreeCases() {
  return {
      // As on POSIX, less the name ending in a dot, which Windows cannot hold.
      {"ExtensionKeysNestedPathsCommasAndHighBytes",
       {{"archive.tar.gz", "one"},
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
       "  File count:\n    : 1\n    .gz: 1\n    .jpg: 1\n    .txt: 2\n\n"
       "  140 bytes used\n  Written: t_5.csv\n",
       "t_5.csv",
       "archive.tar.gz,3,7A6C86F1,\\,\r\nphoto.JPG,5,14B78418,\\,\r\n"
       "README,5,46C5D8F5,\\,\r\na,b.txt,4,90C1667D,\\Sub\\Deeper\\,\r\n"
       "\xC4pfel.TXT,3,8641FD64,\\Sub\\,\r\n"},
  };
}

namespace {

using testing::consoleText;
using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

TEST(Win32EndToEnd, AFileAnotherProcessIsWritingGetsChecksumZeroAndAWarning) {
  TempDir dir;
  writeFile(dir / "t/busy.txt", "abc");
  writeFile(dir / "t/free.txt", "abc");
  // The test is the other process: the program runs as its child.
  const HANDLE writer =
      ::CreateFileA((dir / "t/busy.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const auto r = runDirtally({"t", "/0ok"}, dir.path());
  ::CloseHandle(writer);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, consoleText("dirtally: warning: cannot read \\busy.txt: " +
                               win32ErrorText(ERROR_SHARING_VIOLATION) + "\n"));
  EXPECT_EQ(readFile(dir / "t_2.csv"), "busy.txt,3,00000000,\\,\r\nfree.txt,3,352441C2,\\,\r\n");
}

TEST(Win32EndToEnd, PathsBeyondMaxPathAreWarnedAboutNotCut) {
  TempDir dir;
  // t\<deep> ends MAX_PATH - 10 characters into its full path: a file name
  // of 8 characters still fits below it, one of 9 does not, and neither does
  // a directory name of 8.
  const std::size_t used = dir.path().size() + 3;  // and "\t\"
  ASSERT_LT(used, 200u);
  const std::string deep(MAX_PATH - 10 - used, 'd');
  writeFile(dir / ("t/" + deep + "/12345678"), "eight");
  writeFile(dir / ("t/" + deep + "/123456789"), "nine");
  testing::makeDirectories(dir / ("t/" + deep + "/sub45678"));
  const auto r = runDirtally({"t", "/0ok"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  const std::string at = "\\" + deep + "\\";
  const std::string tooLong = win32ErrorText(ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(r.err, consoleText("dirtally: warning: cannot read " + at + "123456789: " + tooLong +
                               "\n" + "dirtally: warning: cannot enter directory " + at +
                               "sub45678\\: " + tooLong + "\n"));
  const std::string lines[] = {"12345678,5,660A3E86," + at + ",",
                               "123456789,4,00000000," + at + ","};
  EXPECT_EQ(r.out, consoleText(std::string(kBanner) + "  Handling: t\n  Processing: " + at +
                               "\n  Processing: " + at + "sub45678\\\n" +
                               "Scanning for dupes and errors....\n  File count:\n    : 2\n\n  " +
                               std::to_string(lines[0].size() + lines[1].size() + 4) +
                               " bytes used\n  Written: t_2.csv\n"));
  EXPECT_EQ(readFile(dir / "t_2.csv"), lines[0] + "\r\n" + lines[1] + "\r\n");
}

TEST(Win32EndToEnd, AStandardOutputNobodyReadsIsAnErrorWithItsReason) {
  TempDir dir;
  writeFile(dir / "t/a.txt", "abc");
  const auto r = runDirtally({"t"}, dir.path(), testing::Stdout::kClosedPipe);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, consoleText("dirtally: cannot write to standard output: " +
                               testing::systemErrorText(testing::SystemError::kPipeClosed) + "\n"));
  // The catalogue itself is still written.
  EXPECT_EQ(readFile(dir / "t_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

}  // namespace
}  // namespace dirtally
