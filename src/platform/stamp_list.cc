/*
 * Packs optional file stamps into bytes spread over fixed-size blocks and decodes them again.
 * push_back writes a flag byte, then variable-length differences, and read takes them back field
 * by field, so the two must change together. Both pass positions through placed, so a reader skips
 * the same gap at a block's end that the writer left. Indexing replays a group from its start,
 * while a Place or Cursor carries on where it stopped.
 */
#include "platform/stamp_list.h"

namespace dirtally {
namespace {

constexpr std::uint8_t kTaken = 1;
constexpr std::uint8_t kChangedIsModified = 2;

// A difference as an unsigned number, small for small differences either
// way (0, -1, 1, -2, ... as 0, 1, 2, 3, ...), seven bits a byte.
std::uint8_t* putDifference(std::uint8_t* out, std::uint64_t now, std::uint64_t before) {
  // The subtraction wraps modulo 2^64 and getDifference adds the same way, so any pair of values
  // comes back exactly. A difference of 100 becomes 200, written as 0xC8 0x01.
  const auto difference = static_cast<std::int64_t>(now - before);
  std::uint64_t value = (static_cast<std::uint64_t>(difference) << 1) ^
                        static_cast<std::uint64_t>(difference >> 63);
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

std::uint64_t getDifference(const std::uint8_t** in, std::uint64_t before) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *(*in)++;
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) break;
  }
  // The second operand is 0 for an even value and all ones for an odd one: 3 gives 1 with every
  // bit flipped, which is -2.
  const std::uint64_t difference = (value >> 1) ^ (~(value & 1) + 1);
  return before + difference;
}

std::uint64_t bits(std::int64_t value) { return static_cast<std::uint64_t>(value); }

}  // namespace

std::uint64_t StampList::placed(std::uint64_t at) {
  // Position 262100 has 44 bytes left in its block, fewer than the 61 a stamp may need, so it
  // moves to 262144.
  const std::uint64_t left = kBlock - at % kBlock;
  return left < kMostBytes ? at + left : at;
}

void StampList::push_back(const std::optional<FileStamp>& stamp) {
  const std::uint64_t at = placed(end_);
  if (size_ % kGroup == 0) {
    groups_.push_back(at);
    last_ = FileStamp{};
  }
  // placed goes no further than the next block's start, so at most one block is lacking.
  if (at / kBlock == blocks_.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
  }
  std::uint8_t* const start = blocks_[at / kBlock].get() + at % kBlock;
  std::uint8_t* out = start + 1;
  std::uint8_t flags = 0;
  if (stamp) {
    const FileStamp& s = *stamp;
    flags = kTaken;
    out = putDifference(out, bits(s.modified.seconds), bits(last_.modified.seconds));
    out = putDifference(out, s.modified.nanoseconds, last_.modified.nanoseconds);
    if (s.changed == s.modified) {
      flags |= kChangedIsModified;
    } else {
      out = putDifference(out, bits(s.changed.seconds), bits(s.modified.seconds));
      out = putDifference(out, s.changed.nanoseconds, s.modified.nanoseconds);
    }
    out = putDifference(out, s.fileId, last_.fileId);
    out = putDifference(out, s.size, last_.size);
    // A missing stamp leaves last_ alone, so the next is measured from the last one taken; read
    // does likewise.
    last_ = s;
  }
  *start = flags;
  end_ = at + static_cast<std::uint64_t>(out - start);
  ++size_;
}

std::optional<FileStamp> StampList::read(std::uint64_t* at, FileStamp* last) const {
  *at = placed(*at);
  const std::uint8_t* const start = bytesAt(*at);
  const std::uint8_t* in = start + 1;
  const std::uint8_t flags = *start;
  std::optional<FileStamp> stamp;
  if ((flags & kTaken) != 0) {
    FileStamp& s = stamp.emplace();
    s.modified.seconds = static_cast<std::int64_t>(getDifference(&in, bits(last->modified.seconds)));
    s.modified.nanoseconds =
        static_cast<std::uint32_t>(getDifference(&in, last->modified.nanoseconds));
    if ((flags & kChangedIsModified) != 0) {
      s.changed = s.modified;
    } else {
      s.changed.seconds = static_cast<std::int64_t>(getDifference(&in, bits(s.modified.seconds)));
      s.changed.nanoseconds =
          static_cast<std::uint32_t>(getDifference(&in, s.modified.nanoseconds));
    }
    s.fileId = getDifference(&in, last->fileId);
    s.size = getDifference(&in, last->size);
    *last = s;
  }
  *at += static_cast<std::uint64_t>(in - start);
  return stamp;
}

std::optional<FileStamp> StampList::operator[](std::size_t k) const {
  Place place;
  return read(k, &place);
}

std::optional<FileStamp> StampList::read(std::size_t k, Place* place) const {
  if (k >= size_) return std::nullopt;
  // A group's first stamp needs the reset even when reading in order, since push_back cleared
  // last_ there. A jump to k = 37 decodes 32 to 36 first.
  if (place->index != k || k % kGroup == 0) {
    place->at = groups_[k / kGroup];
    place->last = FileStamp{};
    for (std::size_t j = k - k % kGroup; j < k; ++j) read(&place->at, &place->last);
  }
  place->index = k + 1;
  return read(&place->at, &place->last);
}

bool StampList::operator==(const StampList& other) const {
  if (size_ != other.size_) return false;
  Cursor mine(*this);
  Cursor theirs(other);
  for (std::size_t k = 0; k < size_; ++k) {
    if (mine.next() != theirs.next()) return false;
  }
  return true;
}

}  // namespace dirtally
