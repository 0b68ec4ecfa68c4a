// The times file beside a catalogue (photos_1240.times beside
// photos_1240.csv): for each catalogue line, in line order, the stamp of its
// file (modification and change time, identity, whole size), and once the
// time the scan began and the length and CRC-32 of the catalogue file it
// belongs to. An update trusts a line's checksum, and a check tells damage
// from an edit, only through a times file that is whole and bound to the
// catalogue's bytes.
//
// The format is the program's own, fixed-width and little-endian:
//   header, 48 bytes:
//     0  8  the magic "DTTIMES\x1a"
//     8  4  the version, 1
//    12  4  the size of one record, 48
//    16  8  the scan's start, seconds since 1970-01-01 UTC (signed)
//    24  4  its nanoseconds
//    28  4  the catalogue's CRC-32
//    32  8  the catalogue's length in bytes
//    40  8  the number of records, one per catalogue line
//   one record per line, 48 bytes each:
//     0  8  the modification time's seconds (signed)
//     8  8  the change time's seconds (signed)
//    16  4  the modification time's nanoseconds
//    20  4  the change time's nanoseconds
//    24  8  the file's identity (inode number, file index)
//    32  8  the file's size in bytes
//    40  4  flags: bit 0 set when the stamp was taken (else the rest is 0)
//    44  4  0
//   and last, 4 bytes: the CRC-32 of everything before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/stamp_list.h"

namespace dirtally {

inline constexpr std::uint32_t kTimesVersion = 1;
inline constexpr std::size_t kTimesHeaderSize = 48;
inline constexpr std::size_t kTimesRecordSize = 48;

// A recorded time counts only when it lies at least this long before the
// start of its scan: a file written in the same moment as it was read, or
// stamped by a clock that ticks coarsely, may show the same time after a
// later write.
inline constexpr std::int64_t kTrustMarginSeconds = 2;

struct CatalogueTimes {
  FileTime scanStart;
  std::uint32_t catalogueCrc = 0;
  std::uint64_t catalogueLength = 0;
  // One per catalogue line; empty where the stamp could not be taken.
  StampList stamps;

  // Whether stamps[k] proves that its file was not written since its scan,
  // if the file's stamp is the same now: taken, and both its times at least
  // kTrustMarginSeconds before the scan began.
  bool trusted(std::size_t k) const { return k < stamps.size() && trusted(stamps[k]); }
  // The same for a stamp read from stamps.
  bool trusted(const std::optional<FileStamp>& stamp) const;
};

// The name of the times file of the catalogue `catalogueName`: its ".csv"
// replaced by ".times", or ".times" added to a name without it.
std::string timesFileName(std::string_view catalogueName);

// The times file's bytes, in pieces of about `piece` bytes: next() returns
// the next piece, empty at the end. `times` must outlive it.
class TimesEncoder {
 public:
  explicit TimesEncoder(const CatalogueTimes& times, std::size_t piece = std::size_t{1} << 20);
  std::string_view next();

 private:
  const CatalogueTimes& times_;
  const std::size_t piece_;
  std::size_t nextRecord_ = 0;
  StampList::Cursor cursor_;
  bool headerDone_ = false;
  bool ended_ = false;
  std::uint32_t crc_ = 0;
  std::string buffer_;
};

// The whole file in one string.
std::string encodeTimes(const CatalogueTimes& times);

// Reads a times file piece by piece, keeping only its stamps. finish()
// tells whether it is whole and belongs to the catalogue of
// `catalogueLength` bytes whose CRC-32 is `catalogueCrc` and which has
// `lines` lines, as decodeTimes does.
class TimesDecoder {
 public:
  // The next bytes of the file.
  void add(std::string_view piece);
  // Once every byte was added: see decodeTimes.
  std::string finish(std::uint64_t catalogueLength, std::uint32_t catalogueCrc, std::size_t lines,
                     CatalogueTimes* times);

 private:
  std::string header_;  // the first kTimesHeaderSize bytes, as they come
  std::string record_;  // the bytes of a record not whole yet
  char last_[4] = {};   // the last 4 bytes so far: the checksum, at the end
  std::uint64_t bytes_ = 0;
  std::uint32_t crc_ = 0;  // of every byte but the last 4 so far
  std::uint64_t count_ = 0;  // the records the header tells of
  CatalogueTimes read_;
};

// Reads the times file `bytes` of the catalogue whose bytes are `catalogue`
// and which has `lines` lines into *times. Empty when it is whole and
// belongs to that catalogue; otherwise why it is not to be used, in words
// ("it is cut short", "it belongs to other catalogue bytes", ...), and
// *times is left empty.
std::string decodeTimes(std::string_view bytes, std::string_view catalogue, std::size_t lines,
                        CatalogueTimes* times);

}  // namespace dirtally
