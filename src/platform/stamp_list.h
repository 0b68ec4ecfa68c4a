// The stamps of a scan or of a times file, one a file (or none where it
// could not be taken), kept in a few bytes each at the scale of millions of
// files: each stamp is written as its differences from the one before, in
// as few bytes as they need (files of one folder, written one after another,
// have times and identities close together), and every kGroup-th stamp
// starts afresh, so that one stamp is found by reading at most a group.
// Exact for every value: a stamp read back is the one given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_system.h"

namespace dirtally {

class StampList {
 public:
  StampList() = default;
  StampList(std::initializer_list<std::optional<FileStamp>> stamps) {
    for (const std::optional<FileStamp>& stamp : stamps) push_back(stamp);
  }
  StampList(StampList&&) noexcept = default;
  StampList& operator=(StampList&&) noexcept = default;
  StampList(const StampList&) = delete;
  StampList& operator=(const StampList&) = delete;

  void push_back(const std::optional<FileStamp>& stamp);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Stamp k, read from the start of its group.
  std::optional<FileStamp> operator[](std::size_t k) const;
  // A reader's own place in the list: where stamp `index` is written, and
  // the stamp before it in its group.
  struct Place {
    std::size_t index = SIZE_MAX;  // none
    std::uint64_t at = 0;
    FileStamp last;
  };
  // Stamp k, read on from *place where it is k's, else from the start of
  // its group; *place is then k + 1's.
  std::optional<FileStamp> read(std::size_t k, Place* place) const;
  bool operator==(const StampList& other) const;
  // The bytes the stamps take.
  std::uint64_t bytes() const { return end_; }

  // The stamps in order from the k-th, each read once: next() gives them
  // one after another. The list must not grow meanwhile.
  class Cursor {
   public:
    explicit Cursor(const StampList& list, std::size_t from = 0) : list_(list), next_(from) {}
    std::size_t position() const { return next_; }
    std::optional<FileStamp> next() { return list_.read(next_++, &place_); }

   private:
    const StampList& list_;
    std::size_t next_;
    Place place_;
  };

 private:
  static constexpr std::size_t kGroup = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << 18;
  static constexpr std::size_t kMostBytes = 1 + 6 * 10;  // a flag byte and six numbers

  // Where a stamp written at `at` or after it goes: at `at`, or at the
  // start of the next block where what is left of this one might not hold it.
  static std::uint64_t placed(std::uint64_t at);
  // Decodes the stamp at *at (or where it was placed) after `last`, moving
  // both past it.
  std::optional<FileStamp> read(std::uint64_t* at, FileStamp* last) const;
  const std::uint8_t* bytesAt(std::uint64_t at) const {
    return blocks_[at / kBlock].get() + at % kBlock;
  }

  // Blocks that never move; a stamp is never split between two of them
  // (see placed).
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint64_t end_ = 0;               // where the next stamp goes
  std::vector<std::uint64_t> groups_;   // where each group starts
  FileStamp last_;                      // the last stamp given in the current group
  std::size_t size_ = 0;
};

}  // namespace dirtally
