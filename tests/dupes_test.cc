/*
 * Checks how duplicate records of a catalogue are found, reported and moved, using record lines
 * built in memory. In the table cases records pass through buildRecordLine and Catalogue::add to
 * relocateAndReportDupes, and both the printed report and the final lines are compared. Records
 * form a group when checksum and size agree, or by checksum alone when it is zero. A move touches
 * no file: it appends dupes or bad to the path within the line. The two larger tests compute what
 * they expect in code.
 */
#include "analysis/dupes.h"

#include <sstream>

#include <gtest/gtest.h>

#include "scan/record_line.h"

namespace dirtally {
namespace {

// relPath starts and ends with a backslash and defaults to the top folder; being last, it can be
// omitted from the braces.
struct Record {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
  std::string relPath = "\\";
};

// The cases fill this by position, and three bools stand in a row: swapping two of them still
// compiles but tests something else.
struct DupesCase {
  const char* title;
  std::vector<Record> records;
  // Handed to the call as its own argument, not through Options. It stops the moves to dupes but
  // not those to bad.
  bool dupesStay;
  // Keeps lines with the zero checksum text in place. They still form groups, so dupes moves are a
  // separate matter.
  bool zeroOk;
  bool commonsOk;
  std::string out;
  std::vector<std::string> lines;  // the final lines, without their line feed
};

// gtest calls this to show the parameter in messages, which then carry the title instead of a dump
// of bytes.
void PrintTo(const DupesCase& c, std::ostream* os) { *os << c.title; }

class DupesTest : public ::testing::TestWithParam<DupesCase> {};

TEST_P(DupesTest, RelocatesAndReportsExactly) {
  const DupesCase& c = GetParam();
  Options options;
  options.zeroOk = c.zeroOk;
  options.commonsOk = c.commonsOk;
  Catalogue catalogue;
  for (const Record& r : c.records) {
    std::string line;
    buildRecordLine(&line, r.name, r.size, r.crc, r.relPath, false);
    // The checksum and size go in as numbers beside the text, and grouping works from these
    // numbers.
    catalogue.add(line, r.crc, r.size);
  }
  std::ostringstream out;
  relocateAndReportDupes(catalogue, options, c.dupesStay, out);
  EXPECT_EQ(out.str(), c.out);
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < catalogue.csvLines.size(); ++k) {
    const std::string line = catalogue.csvLines[k];
    // Drops the line feed that ends each record line, so the table can do without it.
    lines.emplace_back(line.substr(0, line.size() - 1));
  }
  EXPECT_EQ(lines, c.lines);
}

// Positions 1..7 with a.jpg at 3 and b.jpg at 7, the rest distinct.
std::vector<Record> sevenWithOnePair() {
  return {{"p1", 1, 1}, {"p2", 1, 2}, {"a.jpg", 100, 0xABCD}, {"p4", 1, 4},
          {"p5", 1, 5}, {"p6", 1, 6}, {"b.jpg", 100, 0xABCD}};
}

// Positions in a report count from 1. The first member keeps its place and later ones go to dupes.
// A report shows lines as they stand when the group's first member is reached: of two empty files,
// e1 already shows bad, while e2 still shows the top folder and ends in dupes\bad. Each reason for
// bad adds its own level, so an empty thumbs.db ends in bad\bad. The tests for bad read the line's
// text: a name containing ,00000000, is moved although its checksum is 1234, and thumbs.db,old
// matches up to its comma.
const DupesCase kCases[] = {
    {"APairIsReportedAndTheLaterOneMoved",
     sevenWithOnePair(),
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    3: a.jpg,100,0000ABCD,\\,\n    7: b.jpg,100,0000ABCD,\\,\n\n",
     {"p1,1,00000001,\\,", "p2,1,00000002,\\,", "a.jpg,100,0000ABCD,\\,", "p4,1,00000004,\\,",
      "p5,1,00000005,\\,", "p6,1,00000006,\\,", "b.jpg,100,0000ABCD,\\dupes\\,"}},
    {"DupesStayReportsButMovesNothing",
     sevenWithOnePair(),
     true,
     false,
     false,
     "\n  DUPE ALERT:\n    3: a.jpg,100,0000ABCD,\\,\n    7: b.jpg,100,0000ABCD,\\,\n\n",
     {"p1,1,00000001,\\,", "p2,1,00000002,\\,", "a.jpg,100,0000ABCD,\\,", "p4,1,00000004,\\,",
      "p5,1,00000005,\\,", "p6,1,00000006,\\,", "b.jpg,100,0000ABCD,\\,"}},
    {"AGroupOfThreeIsOneBlock",
     {{"x", 1, 9}, {"y", 1, 9}, {"o3", 1, 3}, {"o4", 1, 4}, {"z", 1, 9}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: x,1,00000009,\\,\n    2: y,1,00000009,\\,\n    5: "
     "z,1,00000009,\\,\n\n",
     {"x,1,00000009,\\,", "y,1,00000009,\\dupes\\,", "o3,1,00000003,\\,", "o4,1,00000004,\\,",
      "z,1,00000009,\\dupes\\,"}},
    {"TwoGroupsInTheOrderOfTheirFirstMembers",
     {{"b1", 1, 2}, {"a1", 1, 1}, {"a2", 1, 1}, {"b2", 1, 2}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: b1,1,00000002,\\,\n    4: b2,1,00000002,\\,\n\n"
     "\n  DUPE ALERT:\n    2: a1,1,00000001,\\,\n    3: a2,1,00000001,\\,\n\n",
     {"b1,1,00000002,\\,", "a1,1,00000001,\\,", "a2,1,00000001,\\dupes\\,",
      "b2,1,00000002,\\dupes\\,"}},
    {"AnEmptyFileAloneGoesToBad",
     {{"x.txt", 0, 0}},
     false,
     false,
     false,
     "",
     {"x.txt,0,00000000,\\bad\\,"}},
    {"ZeroOkKeepsEmptyFilesInPlace",
     {{"x.txt", 0, 0}},
     false,
     true,
     false,
     "",
     {"x.txt,0,00000000,\\,"}},
    {"TwoEmptyFilesEndInDupesBad",
     {{"e1", 0, 0}, {"e2", 0, 0}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: e1,0,00000000,\\bad\\,\n    2: e2,0,00000000,\\,\n\n",
     {"e1,0,00000000,\\bad\\,", "e2,0,00000000,\\dupes\\bad\\,"}},
    {"DupesStayStillMovesEmptyFilesToBad",
     {{"e1", 0, 0}, {"e2", 0, 0}},
     true,
     false,
     false,
     "\n  DUPE ALERT:\n    1: e1,0,00000000,\\bad\\,\n    2: e2,0,00000000,\\,\n\n",
     {"e1,0,00000000,\\bad\\,", "e2,0,00000000,\\bad\\,"}},
    {"UnwantedNamesGoToBadInAnyCase",
     {{"Thumbs.db", 1, 1},
      {"DESCRIPT.ION", 1, 2},
      {"descr.wd3", 1, 3},
      {"thumbs.db2", 1, 4},
      {"thumbs.db.bak", 1, 5},
      {"thumbs.db,old", 1, 6}},
     false,
     false,
     false,
     "",
     {"Thumbs.db,1,00000001,\\bad\\,", "DESCRIPT.ION,1,00000002,\\bad\\,",
      "descr.wd3,1,00000003,\\bad\\,", "thumbs.db2,1,00000004,\\,", "thumbs.db.bak,1,00000005,\\,",
      "thumbs.db,old,1,00000006,\\bad\\,"}},
    {"CommonsOkKeepsUnwantedNamesInPlace",
     {{"Thumbs.db", 1, 1}},
     false,
     false,
     true,
     "",
     {"Thumbs.db,1,00000001,\\,"}},
    {"TheZeroChecksumTextAnywhereInTheLineGoesToBad",
     {{"a,00000000,b.txt", 5, 0x1234}},
     false,
     false,
     false,
     "",
     {"a,00000000,b.txt,5,00001234,\\bad\\,"}},
    {"EmptyThumbsFilesEndInBadBadAndDupesBadBad",
     {{"thumbs.db", 0, 0}, {"thumbs.db", 0, 0, "\\sub\\"}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: thumbs.db,0,00000000,\\bad\\bad\\,\n    2: "
     "thumbs.db,0,00000000,\\sub\\,\n\n",
     {"thumbs.db,0,00000000,\\bad\\bad\\,", "thumbs.db,0,00000000,\\sub\\dupes\\bad\\bad\\,"}},
    {"ChecksumFFFFFFFFGroupsLikeAnyOther",
     {{"f1", 4, 0xFFFFFFFF}, {"f2", 4, 0xFFFFFFFF}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: f1,4,FFFFFFFF,\\,\n    2: f2,4,FFFFFFFF,\\,\n\n",
     {"f1,4,FFFFFFFF,\\,", "f2,4,FFFFFFFF,\\dupes\\,"}},
    {"EqualChecksumsOfDifferentSizesAreNoGroup",
     {{"a.dat", 3663, 0xA5672460}, {"b.dat", 2197, 0xA5672460}},
     false,
     false,
     false,
     "",
     {"a.dat,3663,A5672460,\\,", "b.dat,2197,A5672460,\\,"}},
    {"SizesThatDifferBeyondTheLowHalfAreNoGroup",
     {{"a.iso", 10, 0x51}, {"b.iso", (std::uint64_t{1} << 32) + 10, 0x51}},
     false,
     false,
     false,
     "",
     {"a.iso,10,00000051,\\,", "b.iso,4294967306,00000051,\\,"}},
    {"OneChecksumTwoSizesMakesTwoGroupsInTheOrderOfTheirFirstMembers",
     {{"s1", 20, 0x77}, {"t1", 10, 0x77}, {"u", 30, 0x77}, {"t2", 10, 0x77}, {"s2", 20, 0x77}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: s1,20,00000077,\\,\n    5: s2,20,00000077,\\,\n\n"
     "\n  DUPE ALERT:\n    2: t1,10,00000077,\\,\n    4: t2,10,00000077,\\,\n\n",
     {"s1,20,00000077,\\,", "t1,10,00000077,\\,", "u,30,00000077,\\,",
      "t2,10,00000077,\\dupes\\,", "s2,20,00000077,\\dupes\\,"}},
    {"ChecksumZeroGroupsWhateverTheSizes",
     {{"empty", 0, 0}, {"unreadable", 5000, 0}, {"x", 7, 0x12}, {"locked", 12, 0}},
     false,
     false,
     false,
     "\n  DUPE ALERT:\n    1: empty,0,00000000,\\bad\\,\n    2: unreadable,5000,00000000,\\,\n"
     "    4: locked,12,00000000,\\,\n\n",
     {"empty,0,00000000,\\bad\\,", "unreadable,5000,00000000,\\dupes\\bad\\,",
      "x,7,00000012,\\,", "locked,12,00000000,\\dupes\\bad\\,"}},
    {"ASingleFileIsNoGroup", {{"only", 1, 7}}, false, false, false, "", {"only,1,00000007,\\,"}},
    {"NoRecordsNothingPrinted", {}, false, false, false, "", {}},
};

// The titles become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DupesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(DupesScale, ThousandsOfPairsEachFormOneGroup) {
  // Thousands of checksums that differ only in their high bits, each present
  // twice and far apart: every pair is one group, whatever the table does.
  Catalogue catalogue;
  // The largest checksum, 4999 shifted left by 19, is 2620915712 and still fits 32 bits, so no two
  // of the 5000 values coincide.
  const std::uint32_t n = 5000;
  for (std::uint32_t k = 0; k < 2 * n; ++k) {
    // Record k and record k + 5000 share a checksum. The text is the same for all and does not
    // match the number passed, so grouping by text would give one block instead of 5000.
    catalogue.add("f,1,00000001,\\,\n", (k % n) << 19, 1);
  }
  Options options;
  options.zeroOk = true;
  std::ostringstream out;
  relocateAndReportDupes(catalogue, options, false, out);
  std::size_t blocks = 0;
  for (std::size_t at = out.str().find("DUPE ALERT"); at != std::string::npos;
       at = out.str().find("DUPE ALERT", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, n);
  for (std::uint32_t k = 0; k < 2 * n; ++k) {
    // The text added above has no dupes in it, so finding the word means the record was moved:
    // true for the second half only.
    EXPECT_EQ(catalogue.csvLines[k].find("dupes") != std::string::npos, k >= n) << k;
  }
}

// Many files of one checksum over a few sizes, mixed: each size is a group
// whose first file in list order keeps its place, and its block lists its
// files in list order, however many there are.
TEST(DupesScale, ManyFilesOfOneChecksumSplitBySizeKeepListOrder) {
  Catalogue catalogue;
  const std::uint64_t sizes[] = {30, 10, 20};
  const std::size_t n = 200;
  std::uint32_t x = 12345;
  std::vector<std::uint64_t> sizeOf;
  for (std::size_t k = 0; k < n; ++k) {
    // A xorshift step: the fixed seed gives the same mix in every run, and it must not be zero,
    // which would stay zero. The first step gives C6E5747A, whose remainder by 3 is 2, so f1 has
    // size 20.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    sizeOf.push_back(sizes[x % 3]);
    std::string line;
    buildRecordLine(&line, "f" + std::to_string(k + 1), sizeOf[k],
                    0x77, "\\", false);
    catalogue.add(line, 0x77, sizeOf[k]);
  }
  Options options;
  std::ostringstream out;
  relocateAndReportDupes(catalogue, options, false, out);
  // The expected blocks, in the order of their first members.
  std::string expected;
  // Marks the files that open a size group and so keep their place, also when they are alone in
  // it.
  std::vector<bool> first(n, false);
  std::vector<bool> reported(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    // This file is already in the block of an earlier one; going on would list its group twice.
    if (reported[k]) continue;
    first[k] = true;
    std::string block;
    std::size_t members = 0;
    // Starting at k is enough: an earlier file of this size would have marked this one as
    // reported.
    for (std::size_t j = k; j < n; ++j) {
      if (sizeOf[j] != sizeOf[k]) continue;
      reported[j] = true;
      ++members;
      // Only the first member brings the heading. Every path is still the top folder, because a
      // block is printed before its later members are moved.
      block += (members == 1 ? "\n  DUPE ALERT:\n    " : "    ") + std::to_string(j + 1) + ": f" +
               std::to_string(j + 1) + "," + std::to_string(sizeOf[j]) + ",00000077,\\,\n";
    }
    // A file whose size occurs once gets no block; otherwise a blank line closes it.
    if (members > 1) expected += block + "\n";
  }
  EXPECT_EQ(out.str(), expected);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_EQ(catalogue.csvLines[k].find("dupes") == std::string::npos, first[k]) << k + 1;
  }
}

}  // namespace
}  // namespace dirtally
