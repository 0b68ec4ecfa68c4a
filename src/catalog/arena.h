// Storage for one entry a file at the scale of millions of files: text in
// blocks that never move, and arrays of fixed-width records in chunks that
// never move. Neither grows by copying what it holds, so that its peak in
// memory is what it holds (and one block), not twice that at a reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace dirtally {

// Text kept piece by piece, each piece whole in one place, found again by
// the position append() gave it. Blocks of kBlock bytes are taken as they
// fill; a piece that does not fit in what is left of one starts the next,
// and a piece larger than a block gets blocks of its own.
class TextArena {
 public:
  static constexpr unsigned kBlockBits = 20;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;

  // Keeps a copy of `text` and returns its position.
  std::uint64_t append(std::string_view text) {
    const std::size_t room = blocks_.size() * kBlock - end_;
    if (text.size() > room) {
      // Whole blocks for it, from the next one on; what was left is not used.
      const std::size_t count = text.empty() ? 1 : (text.size() + kBlock - 1) / kBlock;
      owned_.push_back(std::make_unique_for_overwrite<char[]>(count * kBlock));
      end_ = blocks_.size() * kBlock;
      for (std::size_t b = 0; b < count; ++b) blocks_.push_back(owned_.back().get() + b * kBlock);
    }
    const std::uint64_t at = end_;
    if (!text.empty()) std::memcpy(pointer(at), text.data(), text.size());
    end_ += text.size();
    return at;
  }
  std::string_view view(std::uint64_t at, std::size_t length) const {
    return {length == 0 ? nullptr : pointer(at), length};
  }
  std::size_t bytes() const { return owned_.size() * kBlock; }

 private:
  char* pointer(std::uint64_t at) const { return blocks_[at >> kBlockBits] + (at & (kBlock - 1)); }

  std::vector<std::unique_ptr<char[]>> owned_;
  std::vector<char*> blocks_;  // the start of every block, those of a large piece one after another
  std::uint64_t end_ = 0;      // where the next piece goes, if it fits
};

// An array of T that grows by whole chunks of kChunk entries.
template <class T>
class ChunkedArray {
 public:
  static constexpr unsigned kChunkBits = 16;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;

  void push_back(const T& value) {
    if ((size_ & (kChunk - 1)) == 0 && size_ / kChunk == chunks_.size()) {
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
    }
    chunks_[size_ >> kChunkBits][size_ & (kChunk - 1)] = value;
    ++size_;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t k) { return chunks_[k >> kChunkBits][k & (kChunk - 1)]; }
  const T& operator[](std::size_t k) const { return chunks_[k >> kChunkBits][k & (kChunk - 1)]; }
  const T& back() const { return (*this)[size_ - 1]; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace dirtally
