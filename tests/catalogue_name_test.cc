// The catalogue's file name in whole runs of the built program: a long name
// is written whenever it fits the file system's limit of 255 bytes (and one
// that cannot is refused before the scan), and a
// line break in the scanned folder's name shows as '?' on the console while
// the file keeps the real name.
#include <gtest/gtest.h>

#include "test_support.h"

namespace dirtally {
namespace {

using testing::kBanner;
using testing::readFile;
using testing::runDirtally;
using testing::TempDir;
using testing::writeFile;

std::string oneFileReport(const std::string& shownBase) {
  return std::string(kBanner) + "  Handling: " + shownBase +
         "\n"
         "Scanning for dupes and errors....\n"
         "  File count:\n    .txt: 1\n\n"
         "  21 bytes used\n";
}

TEST(CatalogueName, IsWrittenWheneverItFits) {
  struct Case {
    std::size_t baseLength;
    bool fits;  // base name, "_1.csv": 255 bytes at most
  };
  for (const Case c : {Case{238, true}, Case{249, true}, Case{250, false}}) {
    TempDir dir;
    const std::string base(c.baseLength, 'n');
    const std::string name = base + "_1.csv";
    writeFile(dir / (base + "/a.txt"), "abc");
    const auto r = runDirtally({base}, dir.path());
    SCOPED_TRACE(c.baseLength);
    EXPECT_EQ(r.exitStatus, c.fits ? 0 : 1);
    // One that cannot fit is refused before the scan.
    EXPECT_EQ(r.out, c.fits ? oneFileReport(base) + "  Written: " + name + "\n" : kBanner);
    EXPECT_EQ(r.err, c.fits ? ""
                            : "dirtally: cannot name the catalogue after '" + base +
                                  "': File name too long\n");
    std::vector<std::string> left{base};
    if (c.fits) left.push_back(name);
    EXPECT_EQ(testing::directoryNames(dir.path()), left);
    if (c.fits) {
      EXPECT_EQ(readFile(dir / name), "a.txt,3,352441C2,\\,\r\n");
    }
  }
}

TEST(CatalogueName, ALineBreakInTheFolderNameShowsAsAQuestionMark) {
  TempDir dir;
  writeFile(dir / "a\nb/a.txt", "abc");
  const auto r = runDirtally({"a\nb"}, dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, oneFileReport("a?b") + "  Written: a?b_1.csv\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::directoryNames(dir.path()), (std::vector<std::string>{"a\nb", "a\nb_1.csv"}));
  EXPECT_EQ(readFile(dir / "a\nb_1.csv"), "a.txt,3,352441C2,\\,\r\n");
}

TEST(CatalogueName, ALineBreakInAFolderThatCannotBeEnteredShowsAsAQuestionMark) {
  TempDir dir;
  const auto r = runDirtally({"x\r\ny"}, dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, testing::emptyRunText("x??y"));
  // The message names it as a shell takes it back.
  EXPECT_EQ(r.err, "dirtally: cannot enter directory 'x'$'\\r\\n''y': No such file or directory\n");
  EXPECT_EQ(testing::directoryNames(dir.path()), std::vector<std::string>{"x\r\ny_0.csv"});
}

}  // namespace
}  // namespace dirtally
