#include "check/catalogue_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace dirtally {
namespace {

// The lines of `text`, each looked up by its number.
std::vector<std::string_view> cut(std::string_view text) {
  const CatalogueLines lines = catalogueLines(text);
  std::vector<std::string_view> all;
  for (std::size_t i = 0; i < lines.size(); ++i) all.push_back(lines[i]);
  return all;
}

TEST(CatalogueLines, CutsAtLineFeedsWithOrWithoutCarriageReturns) {
  EXPECT_EQ(cut("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(cut("a\r\n\r\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(cut(""), (std::vector<std::string_view>{}));
  // A carriage return is only taken off before a line feed.
  EXPECT_EQ(cut("a\r"), (std::vector<std::string_view>{"a\r"}));
  // Lines are found from every eighth line's start, at any number.
  std::string text;
  for (int k = 0; k < 100; ++k) text += std::string(k % 13, 'x') + (k % 3 == 0 ? "\r\n" : "\n");
  const std::vector<std::string_view> lines = cut(text);
  ASSERT_EQ(lines.size(), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(lines[k], std::string(k % 13, 'x')) << k;
  // A place of one's own reads on from the line it was left at, and finds
  // any other from its eighth line: in order and by jumps.
  const CatalogueLines all = catalogueLines(text);
  CatalogueLines::Place place;
  for (int k = 0; k < 100; ++k) EXPECT_EQ(all.line(k, &place), std::string(k % 13, 'x')) << k;
  for (int k : {3, 4, 2, 8, 15, 16, 99, 0}) {
    EXPECT_EQ(all.line(k, &place), std::string(k % 13, 'x')) << k;
  }
  const CatalogueLines unended = catalogueLines("a\nlast");
  CatalogueLines::Place end;
  EXPECT_EQ(unended.line(0, &end), "a");
  EXPECT_EQ(unended.line(1, &end), "last");
}

// Each reading as "name|size|CRC|path".
std::vector<std::string> readings(std::string_view line) {
  // Only the first `count` slots are read below; a line that is no record gives 0 and so an empty
  // list.
  LineSplit splits[kMaxSplits];
  const std::size_t count = lineSplits(line, splits);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < count; ++i) {
    // Eight hex digits and the terminating null.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", splits[i].crc);
    shown.push_back(std::string(splits[i].name) + "|" + std::to_string(splits[i].size) + "|" + crc +
                    "|" + std::string(splits[i].path));
  }
  return shown;
}

struct SplitCase {
  std::string_view line;
  std::vector<std::string> readings;
  // Rows with a reading leave this out, and the test still compares it, so a readable line must
  // report no problem.
  std::string_view problem = {};  // lineProblem: empty exactly where there is a reading
};

TEST(CatalogueLines, ReadsALineFromItsFixedEndEveryWayItCanBeRead) {
  const SplitCase cases[] = {
      {"a.txt,3,352441C2,\\,", {"a.txt|3|352441C2|\\"}},
      {"a,b.txt,4,90C1667D,\\Sub\\Deeper\\,", {"a,b.txt|4|90C1667D|\\Sub\\Deeper\\"}},
      {"e,5,f.txt,5,D11C0182,\\c,d\\,", {"e,5,f.txt|5|D11C0182|\\c,d\\"}},
      {"f.txt,3,352441C2,\\q,1,0000ABCD,\\,",
       {"f.txt|3|352441C2|\\q,1,0000ABCD,\\", "f.txt,3,352441C2,\\q|1|0000ABCD|\\"}},
      {"big,4294967295,FFFFFFFF,\\,", {"big|4294967295|FFFFFFFF|\\"}},
      {"video,5242880000,81AF0D5C,\\,", {"video|5242880000|81AF0D5C|\\"}},
      {"max,18446744073709551615,00000001,\\,", {"max|18446744073709551615|00000001|\\"}},
      // Not record lines: fields missing or out of form, and what is wrong
      // as seen from the fixed end.
      {"", {}, "the line is empty"},
      {"a.txt,3,352441C2,\\", {}, "the line does not end with a comma"},
      {"a.txt,3,352441C2,,", {}, "the directory does not end with a backslash"},
      {",3,352441C2,\\,", {}, "the name is empty"},
      {"a.txt,03,352441C2,\\,", {}, "the size has a leading zero"},
      {"a.txt,18446744073709551616,352441C2,\\,", {}, "the size is larger than 18446744073709551615"},
      {"a.txt,99999999999999999999,352441C2,\\,", {}, "the size is larger than 18446744073709551615"},
      {"a.txt,3k,352441C2,\\,", {}, "the size is not a whole number"},
      {"a.txt,,352441C2,\\,", {}, "the size is not a whole number"},
      {"352441C2,\\,", {}, "no size before the checksum"},
      {"3,352441C2,\\,", {}, "no name before the size"},
      {"a.txt,3,352441c2,\\,", {}, "the checksum's hex digits are not upper-case"},
      {"a.txt,3,352441C,\\,", {}, "the checksum is not 8 hex digits"},
      {"a.txt,3,352441CX,\\,", {}, "the checksum is not 8 hex digits"},
      {"\\a\\,", {}, "no directory starting with a backslash"},
      {",\\a\\,", {}, "no checksum before the directory"},
      {"a.txt,3,352441C2,\\x,", {}, "the directory does not end with a backslash"},
      {"a.txt,3,352441C2,x\\,", {}, "no directory starting with a backslash"},
      // The reading that comes farthest tells: here the one whose size is wrong.
      {"b,x,00000001,\\c,12,\\,", {}, "the size is not a whole number"},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(readings(c.line), c.readings) << c.line;
    EXPECT_EQ(lineProblem(c.line), c.problem) << c.line;
  }
  // Lines of many commas, in names and folders: every reading is found.
  for (const std::size_t commas : {28u, 29u, 30u, 60u}) {
    const std::string name = "n" + std::string(commas, ',') + "x";
    EXPECT_EQ(readings(name + ",3,352441C2,\\,"),
              (std::vector<std::string>{name + "|3|352441C2|\\"}))
        << commas + 3 << " commas";
  }
  for (const std::size_t commas : {25u, 26u, 27u, 60u}) {
    const std::string name = "n" + std::string(commas, ',') + "x";
    EXPECT_EQ(readings("a,3,352441C2,\\" + name + ",3,352441C2,\\,"),
              (std::vector<std::string>{"a|3|352441C2|\\" + name + ",3,352441C2,\\",
                                        "a,3,352441C2,\\" + name + "|3|352441C2|\\"}))
        << commas + 6 << " commas";
  }
}

TEST(CatalogueLines, FindsTheFirstLineThatIsNoRecord) {
  EXPECT_EQ(surveyLines(CatalogueLines(
                            std::vector<std::string_view>{"a,1,00000000,\\,", "b,1,00000000,\\,"}))
                .firstBad,
            2u);
  EXPECT_EQ(
      surveyLines(CatalogueLines(std::vector<std::string_view>{"a,1,00000000,\\,", "b,1,\\,", "c"}))
          .firstBad,
      1u);
}

TEST(CatalogueLines, AReadingMayBeADupeWhereALineBeforeHasItsChecksumAndSize) {
  const std::vector<std::string_view> lines = {
      "a,1,0000ABCD,\\,",
      "b,1,0000ABCD,\\dupes\\,",
      "c,1,FFFFFFFF,\\,",
      "d,1,FFFFFFFF,\\dupes\\,",                     // FFFFFFFF groups like any other
      "f.txt,1,0000ABCD,\\q,3,12345678,\\dupes\\,",  // read two ways, the first a dupe
      "g,3,12345678,\\dupes\\,",                     // a second reading's checksum counts too
      "h,2,0000ABCD,\\dupes\\,",                     // the same checksum, another size: no group
      "y,0,00000000,\\bad\\,",
      "z,5,00000000,\\dupes\\bad\\,",  // checksum 0 groups whatever the size
      "i,1,0000ABCD,\\,",              // no dupes\ to take off: no bit
      "j,1,0000ABCD,\\xdupes\\,",      // nor here
  };
  const std::vector<std::uint8_t> bits = {0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0};
  // Each line's bits, in a catalogue where most lines have some, and where
  // few do (the same lines behind 100 that carry no dupes\).
  const auto bitsOf = [](const DupeReadings& readings) {
    std::vector<std::uint8_t> all;
    for (std::size_t i = 0; i < readings.size(); ++i) all.push_back(readings[i]);
    return all;
  };
  EXPECT_EQ(bitsOf(surveyLines(CatalogueLines(lines)).dupeReadings), bits);
  std::vector<std::string> plain;
  for (int k = 0; k < 100; ++k) plain.push_back("p" + std::to_string(k) + ",1,0000ABCD,\\p\\,");
  std::vector<std::string_view> many(plain.begin(), plain.end());
  many.insert(many.end(), lines.begin(), lines.end());
  std::vector<std::uint8_t> manyBits(100 + bits.size(), 0);
  std::copy(bits.begin(), bits.end(), manyBits.begin() + 100);
  EXPECT_EQ(bitsOf(surveyLines(CatalogueLines(many)).dupeReadings), manyBits);
}

// Surveyed by parts on several threads, a catalogue of many lines gives what
// one pass gives: the same dupe bits (a line's group met in an earlier part
// too), the same first line that is no record line wherever it is (in the
// first part, in a later one, at a part's first line, the last line), and
// the bytes of the lines before it.
TEST(CatalogueLines, ASurveyOnManyThreadsIsTheSurveyOfOne) {
  std::mt19937 random(7);
  std::vector<std::string> text;
  for (int k = 0; k < 90'000; ++k) {
    char line[96];
    const unsigned crc = random() % 4000;
    const char* path = random() % 10 == 0 ? "\\d\\dupes\\"
                       : random() % 50 == 0 ? "\\d\\dupes\\bad\\"
                                            : "\\d\\";
    if (random() % 200 == 0) {
      std::snprintf(line, sizeof line, "f%d,%u,%08X,\\q,2,%08X,%s,", k, 1 + crc % 3, crc,
                    crc / 2, path);
    } else {
      std::snprintf(line, sizeof line, "f%d,%u,%08X,%s,", k, 1 + crc % 3, crc, path);
    }
    text.push_back(line);
  }
  // 54,000: where the fourth of five parts starts, for five threads.
  for (const std::size_t bad : {SIZE_MAX, std::size_t{5}, std::size_t{40'001},
                                std::size_t{54'000}, text.size() - 1}) {
    std::vector<std::string_view> lines(text.begin(), text.end());
    if (bad != SIZE_MAX) lines[bad] = "no record";
    const CatalogueLines cut(lines);
    const LineSurvey one = surveyLines(cut, 1);
    ASSERT_EQ(one.firstBad, bad == SIZE_MAX ? text.size() : bad);
    for (const unsigned threads : {2u, 5u, 64u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, bad line " + std::to_string(bad));
      const LineSurvey many = surveyLines(cut, threads);
      EXPECT_EQ(many.firstBad, one.firstBad);
      EXPECT_EQ(many.bytes, one.bytes);
      std::size_t carried = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_EQ(many.dupeReadings[i], one.dupeReadings[i]) << i;
        carried += one.dupeReadings[i] != 0;
      }
      // Nothing is surveyed past the first line that is no record line.
      if (one.firstBad > 10'000) {
        EXPECT_GT(carried, 1000u);
      }
    }
  }
}

TEST(CatalogueLines, AllowsOneBadFolderForEachReasonTheLineGives) {
  EXPECT_EQ(badFoldersAllowed("a.txt,3,352441C2,\\,"), 0);
  EXPECT_EQ(badFoldersAllowed("a.txt,0,00000000,\\,"), 1);
  EXPECT_EQ(badFoldersAllowed("Thumbs.db,3,352441C2,\\,"), 1);
  // The name counts in any case, and its reason adds to that of the zero size and checksum: 1 + 1
  // = 2.
  EXPECT_EQ(badFoldersAllowed("THUMBS.DB,0,00000000,\\,"), 2);
}

struct DirectoryCase {
  std::string_view path;
  bool mayBeDupe;
  // The most `bad\` folders that may be taken off the end of the path.
  int badAllowed;
  std::vector<std::string_view> directories;
};

TEST(CatalogueLines, OffersTheDirectoriesAPathMayBeWithoutItsVirtualFolders) {
  // The full path is always offered, as its folders may be real. With two allowed,
  // `\x\dupes\bad\bad\` loses `bad\` twice, then `dupes\`, down to `\x\`.
  const DirectoryCase cases[] = {
      {"\\", true, 2, {"\\"}},
      {"\\bad\\", false, 0, {"\\bad\\"}},
      {"\\bad\\", false, 1, {"\\", "\\bad\\"}},
      {"\\x\\bad\\bad\\", false, 2, {"\\x\\", "\\x\\bad\\", "\\x\\bad\\bad\\"}},
      {"\\x\\bad\\bad\\", false, 1, {"\\x\\bad\\", "\\x\\bad\\bad\\"}},
      {"\\dupes\\", true, 0, {"\\", "\\dupes\\"}},
      {"\\dupes\\", false, 0, {"\\dupes\\"}},
      {"\\x\\dupes\\bad\\", true, 2, {"\\x\\", "\\x\\dupes\\", "\\x\\dupes\\bad\\"}},
      {"\\x\\dupes\\bad\\bad\\",
       true,
       2,
       {"\\x\\", "\\x\\dupes\\", "\\x\\dupes\\bad\\", "\\x\\dupes\\bad\\bad\\"}},
      // bad\ is never put in before dupes\.
      {"\\x\\bad\\dupes\\", true, 1, {"\\x\\bad\\", "\\x\\bad\\dupes\\"}},
      // A name that only ends like a folder is no folder.
      {"\\xbad\\", false, 1, {"\\xbad\\"}},
  };
  for (const DirectoryCase& c : cases) {
    // Enough for the longest result here: the path itself, two `bad\` taken off and one `dupes\`.
    std::string_view directories[4];
    const std::size_t count = directoryReadings(c.path, c.mayBeDupe, c.badAllowed, directories);
    EXPECT_EQ(std::vector<std::string_view>(directories, directories + count), c.directories)
        << c.path << " " << c.mayBeDupe << " " << c.badAllowed;
  }
}

}  // namespace
}  // namespace dirtally
