// The times file: what is written is read back the same, and a file that is
// cut short, damaged, of another version or of another catalogue is never
// used.
#include "output/times_file.h"

#include <gtest/gtest.h>

#include <string>

#include "checksum/crc32.h"

namespace dirtally {
namespace {

// Encodes a small set of file times once per test, then decodes intact, truncated, altered and
// mismatched copies of the bytes. The fixture ties the times to the two-line catalogue below by
// length and checksum, so a decode succeeds only with that catalogue and its line count. Refusals
// are compared by their message, and an empty message means success. The last tests leave the
// bytes aside: one moves a stamp around the scan start to find where it stops being trusted, the
// other derives file names.
const std::string kCatalogue = "a.txt,3,352441C2,\\,\r\nb.txt,1,E8B7BE43,\\sub\\,\r\n";

class TimesFileTest : public ::testing::Test {
 protected:
  // The first line gets a stamp with extreme values and the second gets none, so both kinds of
  // record pass through each round trip.
  TimesFileTest() {
    times_.scanStart = {1'700'000'100, 5};
    times_.catalogueLength = kCatalogue.size();
    times_.catalogueCrc = crc32Extend(0, kCatalogue.data(), kCatalogue.size());
    FileStamp a;
    a.modified = {-3, 999'999'999};  // before 1970: the seconds are signed
    a.changed = {1'700'000'000, 1};
    // Eight different bytes, so that a wrong byte order would show.
    a.fileId = 0x0102030405060708;
    a.size = 0x1'0000'0003;  // more than 32 bits
    times_.stamps = {a, std::nullopt};
    bytes_ = encodeTimes(times_);
  }
  std::string decode(std::string_view bytes, std::string_view catalogue = kCatalogue,
                     std::size_t lines = 2) {
    CatalogueTimes read;
    // Seven stale entries, more than the two lines need: a failed decode has to clear them, not
    // merely leave them alone.
    for (int k = 0; k < 7; ++k) read.stamps.push_back(std::nullopt);
    std::string problem = decodeTimes(bytes, catalogue, lines, &read);
    if (!problem.empty()) {
      EXPECT_TRUE(read.stamps.empty()) << problem;
    }
    return problem;
  }
  CatalogueTimes times_;
  std::string bytes_;
};

TEST_F(TimesFileTest, IsFixedWidthLittleEndianAndReadsBackAsWritten) {
  ASSERT_EQ(bytes_.size(), kTimesHeaderSize + 2 * kTimesRecordSize + 4);
  EXPECT_EQ(bytes_.substr(0, 8), std::string("DTTIMES\x1a", 8));
  // The explicit length keeps the zero bytes; without it the string would end after \x01.
  EXPECT_EQ(bytes_.substr(8, 8), std::string("\x01\0\0\0\x30\0\0\0", 8));
  // The first record's identity, lowest byte first.
  EXPECT_EQ(bytes_.substr(kTimesHeaderSize + 24, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  CatalogueTimes read;
  ASSERT_EQ(decodeTimes(bytes_, kCatalogue, 2, &read), "");
  EXPECT_EQ(read.scanStart, times_.scanStart);
  EXPECT_EQ(read.catalogueCrc, times_.catalogueCrc);
  EXPECT_EQ(read.catalogueLength, times_.catalogueLength);
  EXPECT_EQ(read.stamps, times_.stamps);
  // Written in small pieces, the bytes are the same.
  TimesEncoder encoder(times_, 10);
  std::string pieces;
  // An empty piece marks the end of the encoding.
  for (std::string_view piece = encoder.next(); !piece.empty(); piece = encoder.next()) {
    pieces.append(piece);
  }
  EXPECT_EQ(pieces, bytes_);
}

TEST_F(TimesFileTest, ReadInPiecesOfAnySizeItReadsTheSame) {
  const std::uint32_t crc = crc32Extend(0, kCatalogue.data(), kCatalogue.size());
  // Feeds one piece of `first` bytes, then pieces of `size`. With `first` 0 the decoder begins
  // with an empty piece; with the full length the loop adds nothing.
  const auto inPieces = [&](const std::string& bytes, std::size_t first, std::size_t size,
                            CatalogueTimes* read) {
    TimesDecoder decoder;
    decoder.add(std::string_view(bytes).substr(0, first));
    for (std::size_t at = first; at < bytes.size(); at += size) {
      decoder.add(std::string_view(bytes).substr(at, size));
    }
    return decoder.finish(kCatalogue.size(), crc, 2, read);
  };
  std::string damaged = bytes_;
  // The last byte belongs to the checksum itself, so the records are intact and only the final
  // comparison can fail.
  damaged[bytes_.size() - 1] ^= 1;
  for (std::size_t first = 0; first <= bytes_.size(); ++first) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{5}, bytes_.size()}) {
      CatalogueTimes read;
      ASSERT_EQ(inPieces(bytes_, first, size, &read), "") << first << " " << size;
      EXPECT_EQ(read.stamps, times_.stamps) << first << " " << size;
      EXPECT_EQ(inPieces(damaged, first, size, &read),
                "it is damaged: its checksum does not match")
          << first << " " << size;
    }
  }
}

TEST_F(TimesFileTest, AFileCutShortAnywhereIsNotUsed) {
  for (std::size_t length = 0; length < bytes_.size(); ++length) {
    // The message depends on where the cut falls: with no bytes left it is "it is no times file",
    // at 60 it is "it is cut short".
    EXPECT_NE(decode(bytes_.substr(0, length)), "") << length;
  }
  EXPECT_EQ(decode(bytes_.substr(0, 60)), "it is cut short");
  EXPECT_EQ(decode(bytes_ + "x"), "it is longer than its records");
}

TEST_F(TimesFileTest, AnyByteChangedIsFound) {
  for (std::size_t at = 0; at < bytes_.size(); ++at) {
    std::string damaged = bytes_;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    EXPECT_NE(decode(damaged), "") << at;
  }
  std::string damaged = bytes_;
  // A byte inside the first record, where any value could be a valid time, so only the checksum
  // tells.
  damaged[kTimesHeaderSize + 3] ^= 1;
  EXPECT_EQ(decode(damaged), "it is damaged: its checksum does not match");
}

TEST_F(TimesFileTest, AForeignFileIsNotUsed) {
  EXPECT_EQ(decode("photo.jpg holds no times"), "it is no times file");
  EXPECT_EQ(decode(""), "it is no times file");
  // Another catalogue, of the same length or not, or another line count.
  std::string other = kCatalogue;
  // The length and line count stay the same; only the catalogue's checksum differs.
  other[0] = 'c';
  EXPECT_EQ(decode(bytes_, other), "it belongs to other catalogue bytes");
  EXPECT_EQ(decode(bytes_, kCatalogue + "c.txt,0,00000000,\\,\r\n", 3),
            "it belongs to other catalogue bytes");
  EXPECT_EQ(decode(bytes_, kCatalogue, 3), "it belongs to other catalogue bytes");
  // A later version, whole and with its own checksum right.
  std::string later = bytes_.substr(0, bytes_.size() - 4);
  // Byte 8 is the lowest byte of the version. The checksum is then made anew and appended lowest
  // byte first, so the refusal comes from the version alone.
  later[8] = 2;
  const std::uint32_t crc = crc32Extend(0, later.data(), later.size());
  for (int i = 0; i < 4; ++i) later.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  EXPECT_EQ(decode(later), "it is of version 2, not 1");
}

// Both times must be at least two seconds before the scan start, the limit included. With a start
// of 1700000100 s and 5 ns the limit is 1700000098 s and 5 ns: a time exactly there counts, one
// nanosecond later does not, and 1700000097 s with 999999999 ns counts by 6 ns despite its larger
// nanoseconds.
TEST_F(TimesFileTest, TrustsOnlyTimesTwoSecondsBeforeTheScan) {
  struct Case {
    FileTime modified;
    FileTime changed;
    bool trusted;
  };
  const FileTime start = times_.scanStart;
  const Case cases[] = {
      {{start.seconds - 2, start.nanoseconds}, {start.seconds - 2, start.nanoseconds}, true},
      {{start.seconds - 100, 0}, {start.seconds - 2, start.nanoseconds + 1}, false},
      {{start.seconds - 1, 0}, {start.seconds - 100, 0}, false},
      {{start.seconds + 5, 0}, {start.seconds + 5, 0}, false},
      {{start.seconds - 3, 999'999'999}, {start.seconds - 3, 0}, true},
  };
  for (const Case& c : cases) {
    FileStamp stamp = *times_.stamps[0];
    stamp.modified = c.modified;
    stamp.changed = c.changed;
    times_.stamps = {stamp, std::nullopt};
    EXPECT_EQ(times_.trusted(0), c.trusted) << c.modified.seconds - start.seconds << " "
                                            << c.changed.seconds - start.seconds;
  }
  EXPECT_FALSE(times_.trusted(1));  // no stamp taken
  EXPECT_FALSE(times_.trusted(2));  // no such line
}

// Only a lower-case ".csv" with a name before it is replaced; otherwise ".times" is appended to
// the whole name.
TEST(TimesFileName, ReplacesTheCsvEndingOrAddsOne) {
  EXPECT_EQ(timesFileName("photos_1240.csv"), "photos_1240.times");
  EXPECT_EQ(timesFileName("dir/photos.CSV"), "dir/photos.CSV.times");
  EXPECT_EQ(timesFileName("list"), "list.times");
  EXPECT_EQ(timesFileName(".csv"), ".csv.times");
}

}  // namespace
}  // namespace dirtally
