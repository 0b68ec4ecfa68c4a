#include "check/tree_check.h"

#include "check/catalogue_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dirtally {
namespace {

struct File {
  std::string directory;
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
  bool unreadable = false;
};

struct MatchCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<File> tree;
  std::string out;
  // Directories that could not be listed, with their reasons.
  std::vector<std::pair<std::string, std::string>> unlisted = {};
  std::size_t caseOnly = 0;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

const MatchCase kMatchCases[] = {
    {"AnEmptyCatalogueAndAnEmptyTree",
     {},
     {},
     "checked 0 files: 0 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"},
    // Whole sizes, and the sizes modulo 2^32 that earlier versions recorded
    // of files of 4 GiB and more: the same size, also for a move; any other
    // size is a change.
    {"SizesOfFourGibibytesAndMoreWholeOrModuloTwoToThe32",
     {"four,4294967296,CC7C0CC3,\\,", "more,1,8C5669A7,\\,", "video,947912704,81AF0D5C,\\,",
      "gone,947912704,0000ABCD,\\,", "small,2,00000001,\\,", "big,5,00000002,\\,"},
     {{"\\", "four", 4294967296u, 0xCC7C0CC3},
      {"\\", "more", 4294967297u, 0x8C5669A7},
      {"\\", "video", 5242880000u, 0x81AF0D5C},
      {"\\", "moved", 5242880000u, 0x0000ABCD},
      {"\\", "small", 4294967297u, 0x00000001},
      {"\\", "big", 4294967296u + 6, 0x00000002}},
     "MOVED \\gone -> \\moved\n"
     "CHANGED \\small: size 2 -> 4294967297\n"
     "CHANGED \\big: size 5 -> 4294967302\n"
     "checked 6 files: 3 unchanged, 2 changed, 1 moved, 0 missing, 0 unreadable, 0 new\n"},
    {"OnlyTheFieldsThatDiffer",
     {"a,12,1234ABCD,\\,", "b,12,1234ABCD,\\,", "c,12,1234ABCD,\\,"},
     {{"\\", "a", 14, 0x99887766}, {"\\", "b", 14, 0x1234ABCD}, {"\\", "c", 12, 0x99887766}},
     "CHANGED \\a: size 12 -> 14, CRC 1234ABCD -> 99887766\n"
     "CHANGED \\b: size 12 -> 14\n"
     "CHANGED \\c: CRC 1234ABCD -> 99887766\n"
     "checked 3 files: 0 unchanged, 3 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"},
    // e was empty or could not be read then, and cannot be read now; f
    // was read then. g could not be read then, but is now.
    {"AFileThatCannotBeReadNowIsUnreadableWhereItWasReadThen",
     {"e,0,00000000,\\bad\\,", "f,3,352441C2,\\,", "g,5,00000000,\\bad\\,",
      "h,5,00000000,\\bad\\,"},
     {{"\\", "e", 0, 0, true},
      {"\\", "f", 3, 0, true},
      {"\\", "g", 5, 0x12345678},
      {"\\", "h", 6, 0, true}},
     "UNREADABLE \\f\n"
     "CHANGED \\g: CRC 00000000 -> 12345678\n"
     "CHANGED \\h: size 5 -> 6\n"
     "checked 4 files: 1 unchanged, 2 changed, 0 moved, 0 missing, 1 unreadable, 0 new\n"},
    {"TwoPlacesForALineLeaveTheOnlyPlaceOfAnotherToIt",
     // \x\e went into bad\ as empty; \x\bad\e, also empty, into bad\ and,
     // as its copy, into dupes\ before that. Both \x\e and \x\bad\e are in
     // the tree, and the first line could be either.
     {"e,0,00000000,\\x\\bad\\,", "e,0,00000000,\\x\\bad\\dupes\\bad\\,"},
     {{"\\x\\", "e", 0, 0}, {"\\x\\bad\\", "e", 0, 0}},
     "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 0 new\n"},
    {"OfTwoPlacesTheOneWithTheRecordedContentIsTaken",
     {"Thumbs.db,1,8CDC1683,\\bad\\,"},
     {{"\\", "Thumbs.db", 1, 0x11111111}, {"\\bad\\", "Thumbs.db", 1, 0x8CDC1683}},
     "NEW \\Thumbs.db\n"
     "checked 1 file: 1 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 1 new\n"},
    {"DupesIsVirtualOnlyAfterALineWithTheSameChecksum",
     {"a,1,8CDC1683,\\dupes\\,", "b,1,8CDC1683,\\dupes\\,", "c,1,FFFFFFFF,\\,",
      "d,1,FFFFFFFF,\\dupes\\,"},
     {{"\\", "a", 1, 0x8CDC1683}, {"\\", "b", 1, 0x8CDC1683}, {"\\", "d", 1, 0xFFFFFFFF}},
     "MOVED \\dupes\\a -> \\a\n"
     "MISSING \\c\n"
     "checked 4 files: 2 unchanged, 0 changed, 1 moved, 1 missing, 0 unreadable, 0 new\n"},
    // A real directory named dupes: the file in it has the checksum of a
    // line before, by chance, but not its size.
    {"DupesIsVirtualOnlyAfterALineOfTheSameSizeToo",
     {"a,7,12345678,\\,", "f,5,12345678,\\dupes\\,"},
     {{"\\", "a", 7, 0x12345678}, {"\\dupes\\", "f", 5, 0x4DA4AB53}, {"\\", "f", 3, 0x6BE34445}},
     "CHANGED \\dupes\\f: CRC 12345678 -> 4DA4AB53\n"
     "NEW \\f\n"
     "checked 2 files: 1 unchanged, 1 changed, 0 moved, 0 missing, 0 unreadable, 1 new\n"},
    {"AMissingFileInARealDupesDirectoryIsShownThere",
     {"a,7,12345678,\\,", "f,5,12345678,\\dupes\\,"},
     {{"\\", "a", 7, 0x12345678}},
     "MISSING \\dupes\\f\n"
     "checked 2 files: 1 unchanged, 0 changed, 0 moved, 1 missing, 0 unreadable, 0 new\n"},
    {"AMissingFileIsShownWithItsVirtualFoldersTakenOff",
     {"e,0,00000000,\\x\\bad\\,", "f,0,00000000,\\y\\bad\\,", "g,0,00000000,\\z\\bad\\,"},
     {{"\\x\\", "other", 1, 1}, {"\\y\\bad\\", "other", 1, 1}},
     "MISSING \\x\\e\n"
     "MISSING \\y\\f\n"
     "MISSING \\z\\g\n"
     "NEW \\x\\other\n"
     "NEW \\y\\bad\\other\n"
     "checked 3 files: 0 unchanged, 0 changed, 0 moved, 3 missing, 0 unreadable, 2 new\n"},
    {"AMissingFileReadTwoWaysIsShownInItsFirstReading",
     {"f.txt,3,352441C2,\\q,1,0000ABCD,\\,"},
     {},
     "MISSING \\q,1,0000ABCD,\\f.txt\n"
     "checked 1 file: 0 unchanged, 0 changed, 0 moved, 1 missing, 0 unreadable, 0 new\n"},
    {"AMissingFileReadTwoWaysIsShownInARealDirectory",
     {"f.txt,3,352441C2,\\q,1,0000ABCD,\\,"},
     {{"\\", "other", 1, 1}},
     "MISSING \\f.txt,3,352441C2,\\q\n"
     "NEW \\other\n"
     "checked 1 file: 0 unchanged, 0 changed, 0 moved, 1 missing, 0 unreadable, 1 new\n"},
    // z takes zz, listed after b\y, since y, before it, takes the new file of its name.
    {"MovesPairInCatalogueOrderTheSameNameFirst",
     {"x,1,8CDC1683,\\a\\,", "y,1,8CDC1683,\\a\\,", "z,1,8CDC1683,\\a\\,"},
     {{"\\a\\", "x", 1, 0x8CDC1683}, {"\\a\\", "zz", 1, 0x8CDC1683}, {"\\b\\", "y", 1, 0x8CDC1683}},
     "MOVED \\a\\y -> \\b\\y\n"
     "MOVED \\a\\z -> \\a\\zz\n"
     "checked 3 files: 1 unchanged, 0 changed, 2 moved, 0 missing, 0 unreadable, 0 new\n"},
    // Below \\x\\ nothing could be seen: its files are neither missing nor
    // moved (the copy of a in \\z\\ stays new); \\xy\\ is another directory.
    {"FilesBelowADirectoryThatCannotBeListedAreUnreadableForItsReason",
     {"a,1,8CDC1683,\\x\\,", "b,1,FBDB2615,\\x\\y\\dupes\\,", "c,1,8CDC1683,\\xy\\,"},
     {{"\\z\\", "a", 1, 0x8CDC1683}},
     "UNREADABLE \\x\\a: Permission denied\n"
     "UNREADABLE \\x\\y\\dupes\\b: Permission denied\n"
     "MOVED \\xy\\c -> \\z\\a\n"
     "checked 3 files: 0 unchanged, 0 changed, 1 moved, 0 missing, 2 unreadable, 0 new\n",
     {{"\\x\\", "Permission denied"}}},
    // The first line of the content, in catalogue order, whether it is kept,
    // changed or gone; empty and unreadable files have no content to share.
    {"ANewCopyNamesTheFirstLineOfItsContent",
     {"a,1,8CDC1683,\\,", "b,1,FBDB2615,\\,", "c,1,FBDB2615,\\dupes\\,", "d,2,12345678,\\,",
      "e,0,00000000,\\bad\\,"},
     {{"\\", "a", 1, 0x11111111},
      {"\\", "c", 1, 0xFBDB2615},
      {"\\n\\", "a2", 1, 0x8CDC1683},
      {"\\n\\", "b2", 1, 0xFBDB2615},
      {"\\n\\", "d2", 2, 0x12345678},
      {"\\n\\", "d3", 2, 0x12345678},
      {"\\n\\", "e2", 0, 0},
      {"\\n\\", "u", 1, 0, true}},
     "CHANGED \\a: CRC 8CDC1683 -> 11111111\n"
     "MOVED \\b -> \\n\\b2\n"
     "MOVED \\d -> \\n\\d2\n"
     "MISSING \\e\n"
     "NEW \\n\\a2: same as \\a\n"
     "NEW \\n\\d3: same as \\d\n"
     "NEW \\n\\e2\n"
     "NEW \\n\\u\n"
     "checked 5 files: 1 unchanged, 1 changed, 2 moved, 1 missing, 0 unreadable, 4 new\n"},
    // Of two lines of a's content, the first is named, and the content of
    // c, after both, is named too.
    {"TwoNewCopiesNameTheFirstLineOfEachContent",
     {"a,1,8CDC1683,\\,", "b,1,8CDC1683,\\dupes\\,", "c,1,FBDB2615,\\,"},
     {{"\\", "a", 1, 0x8CDC1683},
      {"\\", "b", 1, 0x8CDC1683},
      {"\\", "c", 1, 0xFBDB2615},
      {"\\n\\", "a2", 1, 0x8CDC1683},
      {"\\n\\", "c2", 1, 0xFBDB2615}},
     "NEW \\n\\a2: same as \\a\n"
     "NEW \\n\\c2: same as \\c\n"
     "checked 3 files: 3 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 2 new\n"},
    // Lowercased in the catalogue, not in the tree; "b" is in another
    // directory, and "c" not lowercased in the catalogue.
    {"NamesThatDifferOnlyInTheCaseOfALowercasedCatalogueAreCounted",
     {"readme,1,8CDC1683,\\Sub\\,", "e.txt,0,00000000,\\,", "b,1,FBDB2615,\\x\\,",
      "C,1,12345678,\\,"},
     {{"\\Sub\\", "README", 1, 0x8CDC1683},
      {"\\", "E.txt", 0, 0},
      {"\\y\\", "B", 1, 0xFBDB2615},
      {"\\", "c", 1, 0x12345678}},
     "MOVED \\Sub\\readme -> \\Sub\\README\n"
     "MISSING \\e.txt\n"
     "MOVED \\x\\b -> \\y\\B\n"
     "MOVED \\C -> \\c\n"
     "NEW \\E.txt\n"
     "checked 4 files: 0 unchanged, 0 changed, 3 moved, 1 missing, 0 unreadable, 1 new\n",
     {},
     2},
    {"EachFileMatchesOneLineAtMost",
     {"a,1,8CDC1683,\\,", "a,1,8CDC1683,\\,"},
     {{"\\", "a", 1, 0x8CDC1683}},
     "MISSING \\a\n"
     "checked 2 files: 1 unchanged, 0 changed, 0 moved, 1 missing, 0 unreadable, 0 new\n"},
    {"NamesThatShowTheSameMatchInListingOrder",
     {"a?b,1,8CDC1683,\\,", "a?b,1,FBDB2615,\\,"},
     {{"\\", "a?b", 1, 0x8CDC1683}, {"\\", "a?b", 1, 0xFBDB2615}, {"\\", "a?b", 1, 0}},
     "NEW \\a?b\n"
     "checked 2 files: 2 unchanged, 0 changed, 0 moved, 0 missing, 0 unreadable, 1 new\n"},
};

class TreeCheck : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TreeCheck, ReportsExactly) {
  const MatchCase& c = GetParam();
  const CatalogueLines lines(std::vector<std::string_view>(c.lines.begin(), c.lines.end()));
  std::vector<ScannedFile> files;
  for (const File& f : c.tree) files.push_back({f.directory, f.name, f.size, f.crc, f.unreadable});
  const ScannedFileList tree(std::move(files));
  std::ostringstream out;
  std::vector<UnlistedDirectory> unlisted;
  for (const auto& [directory, reason] : c.unlisted) unlisted.push_back({directory, reason});
  const CheckCounts counts =
      checkTree(lines, surveyLines(lines).dupeReadings, tree, unlisted, "checked", out);
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(counts.unchanged + counts.changed + counts.moved + counts.missing + counts.unreadable,
            lines.size());
  EXPECT_EQ(counts.caseOnly, c.caseOnly);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeCheck, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeCheckDirectories, HoldingFilesMeansEveryDirectoryAbove) {
  const ScannedFileList tree({{"\\a\\b\\", "x", 0, 0},
                              {"\\a\\b\\", "y", 0, 0},
                              {"\\a\\c,d\\", "z", 0, 0},
                              {"\\", "w", 0, 0}});
  const DirectoryTable held = directoriesHolding(tree);
  EXPECT_EQ(held.size(), 4u);
  // Numbered as first met, each directory after those above it.
  const std::pair<std::string_view, std::uint32_t> kHeld[] = {
      {"\\", 0}, {"\\a\\", 1}, {"\\a\\b\\", 2}, {"\\a\\c,d\\", 3}};
  for (const auto& [path, number] : kHeld) EXPECT_EQ(held.find(path), number) << path;
  for (const std::string_view other : {"\\b\\", "\\a\\c\\", "\\a\\b\\x\\", "\\a", "a\\", ""}) {
    EXPECT_EQ(held.find(other), DirectoryTable::kNone) << other;
  }
}

// Every part between two backslashes is a directory, an empty one too, as a
// hostile catalogue line may have it; and a table far past its first room
// still finds each directory from its parent.
TEST(TreeCheckDirectories, ATableFindsEachDirectoryFromItsParent) {
  DirectoryTable table;
  EXPECT_EQ(table.find("\\"), DirectoryTable::kNone);  // nothing added, nothing held
  EXPECT_EQ(table.size(), 0u);
  const std::uint32_t empty = table.add("\\x\\\\");
  EXPECT_EQ(table.find("\\x\\"), 1u);
  EXPECT_EQ(table.find("\\x\\\\"), empty);
  EXPECT_EQ(table.find("\\\\"), DirectoryTable::kNone);
  EXPECT_EQ(table.add("no path"), DirectoryTable::kNone);
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("\\x\\d" + std::to_string(i) + "\\");
  std::string deep = "\\";
  for (int i = 0; i < 5000; ++i) deep += "d\\";
  for (const std::string& name : names) table.add(name);
  const std::uint32_t bottom = table.add(deep);
  EXPECT_EQ(table.size(), 3u + 5000 + 5000);
  for (const std::string& name : names) EXPECT_NE(table.find(name), DirectoryTable::kNone);
  EXPECT_EQ(table.find(deep), bottom);
  std::vector<std::uint32_t> way;
  table.forEachOnTheWay(deep + "d\\", [&](std::uint32_t number) { way.push_back(number); });
  ASSERT_EQ(way.size(), 5001u);
  EXPECT_EQ(way.front(), DirectoryTable::kRoot);
  EXPECT_EQ(way.back(), bottom);
}

}  // namespace
}  // namespace dirtally
