#include "output/times_file.h"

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

std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return value;
}

void putRecord(std::string& out, const std::optional<FileStamp>& stamp) {
  const FileStamp s = stamp.value_or(FileStamp{});
  put(out, static_cast<std::uint64_t>(s.modified.seconds), 8);
  put(out, static_cast<std::uint64_t>(s.changed.seconds), 8);
  put(out, s.modified.nanoseconds, 4);
  put(out, s.changed.nanoseconds, 4);
  put(out, s.fileId, 8);
  put(out, s.size, 8);
  put(out, stamp ? kTakenFlag : 0, 4);
  put(out, 0, 4);
}

}  // namespace

bool CatalogueTimes::trusted(std::size_t k) const {
  if (k >= stamps.size() || !stamps[k]) return false;
  const FileTime latest{scanStart.seconds - kTrustMarginSeconds, scanStart.nanoseconds};
  return stamps[k]->modified <= latest && stamps[k]->changed <= latest;
}

std::string timesFileName(std::string_view catalogueName) {
  std::string name(catalogueName);
  if (name.size() > 4 && name.ends_with(".csv")) name.resize(name.size() - 4);
  return name + ".times";
}

TimesEncoder::TimesEncoder(const CatalogueTimes& times, std::size_t piece)
    : times_(times), piece_(piece) {
  buffer_.reserve(piece_ + kTimesRecordSize + kTimesHeaderSize);
}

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
    putRecord(buffer_, times_.stamps[nextRecord_++]);
  }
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

std::string decodeTimes(std::string_view bytes, std::string_view catalogue, std::size_t lines,
                        CatalogueTimes* times) {
  *times = CatalogueTimes{};
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return "it is no times file";
  }
  if (bytes.size() < kTimesHeaderSize + kTrailerSize) return "it is cut short";
  if (const std::uint64_t version = get(bytes, 8, 4); version != kTimesVersion) {
    return "it is of version " + std::to_string(version) + ", not " +
           std::to_string(kTimesVersion);
  }
  if (get(bytes, 12, 4) != kTimesRecordSize) return "its records are not of the size of version 1";
  const std::uint64_t count = get(bytes, 40, 8);
  const std::uint64_t records = (bytes.size() - kTimesHeaderSize - kTrailerSize) / kTimesRecordSize;
  if (count > records) return "it is cut short";
  if (kTimesHeaderSize + count * kTimesRecordSize + kTrailerSize != bytes.size()) {
    return "it is longer than its records";
  }
  const std::size_t body = bytes.size() - kTrailerSize;
  if (crc32Extend(0, bytes.data(), body) != get(bytes, body, 4)) {
    return "it is damaged: its checksum does not match";
  }
  const std::uint32_t catalogueCrc = static_cast<std::uint32_t>(get(bytes, 28, 4));
  const std::uint64_t catalogueLength = get(bytes, 32, 8);
  if (catalogueLength != catalogue.size() ||
      catalogueCrc != crc32Extend(0, catalogue.data(), catalogue.size()) || count != lines) {
    return "it belongs to other catalogue bytes";
  }
  CatalogueTimes read;
  read.scanStart = {static_cast<std::int64_t>(get(bytes, 16, 8)),
                    static_cast<std::uint32_t>(get(bytes, 24, 4))};
  read.catalogueCrc = catalogueCrc;
  read.catalogueLength = catalogueLength;
  read.stamps.resize(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < read.stamps.size(); ++k) {
    const std::size_t at = kTimesHeaderSize + k * kTimesRecordSize;
    if ((get(bytes, at + 40, 4) & kTakenFlag) == 0) continue;
    FileStamp& stamp = read.stamps[k].emplace();
    stamp.modified = {static_cast<std::int64_t>(get(bytes, at, 8)),
                      static_cast<std::uint32_t>(get(bytes, at + 16, 4))};
    stamp.changed = {static_cast<std::int64_t>(get(bytes, at + 8, 8)),
                     static_cast<std::uint32_t>(get(bytes, at + 20, 4))};
    stamp.fileId = get(bytes, at + 24, 8);
    stamp.size = get(bytes, at + 32, 8);
  }
  *times = std::move(read);
  return {};
}

}  // namespace dirtally
