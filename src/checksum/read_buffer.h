// The buffer file contents are read into: 1 MiB, one for each thread that
// reads (the walker's own when it reads alone, each reader's in a pool),
// allocated once when that thread starts and reused for every file. It is
// aligned to a page, because a read() into a buffer that starts a few bytes
// past a page boundary copies out of the page cache several times slower on
// some processors, and it has room for one byte past a chunk, so that the
// read that ends a file can also tell that the file goes on.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace dirtally {

class ReadBuffer {
 public:
  static constexpr std::size_t kSize = 1 << 20;
  static constexpr std::size_t kAlignment = 4096;
  // What one takes: the chunk and a page, for the byte past it and so that
  // the next one in a block starts on a page too.
  static constexpr std::size_t kSpan = kSize + kAlignment;

  ReadBuffer();  // memory of its own
  char* data() { return data_; }
  // The chunk read at once; data() holds one byte more.
  static constexpr std::size_t size() { return kSize; }

 private:
  friend class ReadBuffers;
  struct Free {
    void operator()(char* p) const;
  };
  explicit ReadBuffer(char* within) : data_(within) {}
  std::unique_ptr<char, Free> own_;
  char* data_;
};

// The buffers of several threads in one allocation, given back at once: the
// memory a thread frees while others run costs a round of interrupts to every
// processor that ran one of them, about a tenth of a millisecond a round on
// a virtual machine, which a pool of many readers would pay for each of its
// buffers at its end.
class ReadBuffers {
 public:
  explicit ReadBuffers(std::size_t count);  // throws std::bad_alloc
  std::size_t size() const { return buffers_.size(); }
  ReadBuffer& operator[](std::size_t i) { return buffers_[i]; }

 private:
  std::unique_ptr<char, ReadBuffer::Free> block_;
  std::vector<ReadBuffer> buffers_;
};

}  // namespace dirtally
