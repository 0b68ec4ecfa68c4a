/*
 * Turns a CatalogueTimes into fixed-width bytes closed by a checksum, and back. Encoding pulls:
 * TimesEncoder::next() hands out pieces until an empty one. Decoding pushes: TimesDecoder::add()
 * takes the bytes cut at arbitrary places, and finish(), called once after the last of them,
 * decides whether the result may be used. Both sides rely on the same offsets, so a change to the
 * order or width of a field on one side needs the same on the other.
 */
#include "output/times_file.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"

namespace dirtally {
namespace {

constexpr char kMagic[8] = {'D', 'T', 'T', 'I', 'M', 'E', 'S', '\x1a'};
constexpr std::size_t kTrailerSize = 4;
constexpr std::uint32_t kTakenFlag = 1;

// Little-endian whatever the processor's order, byte by byte.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller sees to it that at + bytes lies within `in`. The cast to unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher ones.
std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return value;
}

static_assert(kTimesRecordSize == 8 + 8 + 4 + 4 + 8 + 8 + 4 + 4);

// A record is put together in place and appended at once: a byte at a time
// into the string, a million records took tens of milliseconds.
void putRecord(std::string& out, const std::optional<FileStamp>& stamp) {
  // A missing stamp still takes a whole record, all zero with the flag clear, so record k stays
  // that of line k.
  const FileStamp s = stamp.value_or(FileStamp{});
  char record[kTimesRecordSize];
  char* at = record;
  const auto field = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  field(static_cast<std::uint64_t>(s.modified.seconds), 8);
  field(static_cast<std::uint64_t>(s.changed.seconds), 8);
  field(s.modified.nanoseconds, 4);
  field(s.changed.nanoseconds, 4);
  field(s.fileId, 8);
  field(s.size, 8);
  field(stamp ? kTakenFlag : 0, 4);
  field(0, 4);
  out.append(record, sizeof record);
}

}  // namespace

bool CatalogueTimes::trusted(const std::optional<FileStamp>& stamp) const {
  if (!stamp) return false;
  // With a scan begun at 100 s and 5 ns, latest is 98 s and 5 ns: a time of exactly that still
  // passes, 98 s and 6 ns does not.
  const FileTime latest{scanStart.seconds - kTrustMarginSeconds, scanStart.nanoseconds};
  return stamp->modified <= latest && stamp->changed <= latest;
}

std::string timesFileName(std::string_view catalogueName) {
  std::string name(catalogueName);
  if (name.size() > 4 && name.ends_with(".csv")) name.resize(name.size() - 4);
  return name + ".times";
}

TimesEncoder::TimesEncoder(const CatalogueTimes& times, std::size_t piece)
    : times_(times), piece_(piece), cursor_(times.stamps) {
  buffer_.reserve(piece_ + kTimesRecordSize + kTimesHeaderSize);
}

// The view returned points into buffer_ and holds only until the next call. With no stamps, the
// first piece is still header and checksum, 52 bytes.
std::string_view TimesEncoder::next() {
  buffer_.clear();
  if (ended_) return {};
  if (!headerDone_) {
    buffer_.append(kMagic, sizeof kMagic);
    put(buffer_, kTimesVersion, 4);
    put(buffer_, kTimesRecordSize, 4);
    put(buffer_, static_cast<std::uint64_t>(times_.scanStart.seconds), 8);
    put(buffer_, times_.scanStart.nanoseconds, 4);
    put(buffer_, times_.catalogueCrc, 4);
    put(buffer_, times_.catalogueLength, 8);
    put(buffer_, times_.stamps.size(), 8);
    headerDone_ = true;
  }
  while (nextRecord_ < times_.stamps.size() && buffer_.size() < piece_) {
    putRecord(buffer_, cursor_.next());
    ++nextRecord_;
  }
  // Taken before the checksum is appended, which does not cover itself.
  crc_ = crc32Extend(crc_, buffer_.data(), buffer_.size());
  if (nextRecord_ == times_.stamps.size()) {
    put(buffer_, crc_, 4);
    ended_ = true;
  }
  return buffer_;
}

std::string encodeTimes(const CatalogueTimes& times) {
  TimesEncoder encoder(times);
  std::string whole;
  for (std::string_view piece = encoder.next(); !piece.empty(); piece = encoder.next()) {
    whole.append(piece);
  }
  return whole;
}

void TimesDecoder::add(std::string_view piece) {
  // Every byte but the last 4 goes into the checksum: those 4 are held back
  // until more come, since at the end they are the checksum itself.
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_, kTrailerSize));
  // With 4 or more new bytes, none of the held ones can still be among the last 4, so they go into
  // the checksum first, in file order.
  if (piece.size() >= kTrailerSize) {
    crc_ = crc32Extend(crc_, last_, held);
    crc_ = crc32Extend(crc_, piece.data(), piece.size() - kTrailerSize);
    std::memcpy(last_, piece.data() + piece.size() - kTrailerSize, kTrailerSize);
  } else {
    // Say 4 bytes are held and 3 come: all is 7 and out is 3, so the 3 oldest are summed and the
    // other 4 kept. With 2 held and 1 come, out is 0 and all 3 stay.
    char joined[2 * kTrailerSize];
    std::memcpy(joined, last_, held);
    std::memcpy(joined + held, piece.data(), piece.size());
    const std::size_t all = held + piece.size();
    const std::size_t out = all > kTrailerSize ? all - kTrailerSize : 0;
    crc_ = crc32Extend(crc_, joined, out);
    std::memcpy(last_, joined + out, all - out);
  }
  bytes_ += piece.size();
  if (header_.size() < kTimesHeaderSize) {
    const std::size_t take = std::min(piece.size(), kTimesHeaderSize - header_.size());
    header_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    // Until the header is whole, count_ is 0 and the loop below takes no records.
    if (header_.size() == kTimesHeaderSize) count_ = get(header_, 40, 8);
  }
  // The records the header tells of, each once it is whole; what follows
  // them (the checksum) is looked at by finish().
  while (!piece.empty() && read_.stamps.size() < count_) {
    std::string_view record;
    // A record lying whole in the piece is read in place; one cut by a piece's end is gathered in
    // record_ over several calls.
    if (record_.empty() && piece.size() >= kTimesRecordSize) {
      record = piece.substr(0, kTimesRecordSize);
      piece.remove_prefix(kTimesRecordSize);
    } else {
      const std::size_t take = std::min(piece.size(), kTimesRecordSize - record_.size());
      record_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (record_.size() < kTimesRecordSize) break;
      record = record_;
    }
    std::optional<FileStamp> stamp;
    if ((get(record, 40, 4) & kTakenFlag) != 0) {
      FileStamp& s = stamp.emplace();
      s.modified = {static_cast<std::int64_t>(get(record, 0, 8)),
                    static_cast<std::uint32_t>(get(record, 16, 4))};
      s.changed = {static_cast<std::int64_t>(get(record, 8, 8)),
                   static_cast<std::uint32_t>(get(record, 20, 4))};
      s.fileId = get(record, 24, 8);
      s.size = get(record, 32, 8);
    }
    // An empty stamp is kept too, so that indexes match lines. `record` may point into record_,
    // which is why that is cleared last.
    read_.stamps.push_back(stamp);
    record_.clear();
  }
}

std::string TimesDecoder::finish(std::uint64_t catalogueLength, std::uint32_t catalogueCrc,
                                 std::size_t lines, CatalogueTimes* times) {
  *times = CatalogueTimes{};
  // With 8 bytes added, header_ holds the 8 that memcmp reads.
  if (bytes_ < sizeof kMagic || std::memcmp(header_.data(), kMagic, sizeof kMagic) != 0) {
    return "it is no times file";
  }
  // Past this the header is whole, and the subtraction below cannot wrap.
  if (bytes_ < kTimesHeaderSize + kTrailerSize) return "it is cut short";
  if (const std::uint64_t version = get(header_, 8, 4); version != kTimesVersion) {
    return "it is of version " + std::to_string(version) + ", not " +
           std::to_string(kTimesVersion);
  }
  if (get(header_, 12, 4) != kTimesRecordSize) return "its records are not of the size of version 1";
  // For 2 records the file has 48 + 96 + 4 = 148 bytes. At 140 only 1 fits, so it is cut short; at
  // 150, 2 fit but the exact length differs. Comparing count_ with what fits first keeps the
  // multiplication from overflowing.
  const std::uint64_t records = (bytes_ - kTimesHeaderSize - kTrailerSize) / kTimesRecordSize;
  if (count_ > records) return "it is cut short";
  if (kTimesHeaderSize + count_ * kTimesRecordSize + kTrailerSize != bytes_) {
    return "it is longer than its records";
  }
  // Only at the exact length are the bytes in last_ the stored checksum.
  if (crc_ != get(std::string_view(last_, kTrailerSize), 0, 4)) {
    return "it is damaged: its checksum does not match";
  }
  const std::uint32_t recordedCrc = static_cast<std::uint32_t>(get(header_, 28, 4));
  const std::uint64_t recordedLength = get(header_, 32, 8);
  if (recordedLength != catalogueLength || recordedCrc != catalogueCrc || count_ != lines) {
    return "it belongs to other catalogue bytes";
  }
  read_.scanStart = {static_cast<std::int64_t>(get(header_, 16, 8)),
                     static_cast<std::uint32_t>(get(header_, 24, 4))};
  read_.catalogueCrc = recordedCrc;
  read_.catalogueLength = recordedLength;
  *times = std::move(read_);
  return {};
}

std::string decodeTimes(std::string_view bytes, std::string_view catalogue, std::size_t lines,
                        CatalogueTimes* times) {
  TimesDecoder decoder;
  decoder.add(bytes);
  return decoder.finish(catalogue.size(), crc32Extend(0, catalogue.data(), catalogue.size()), lines,
                        times);
}

}  // namespace dirtally
