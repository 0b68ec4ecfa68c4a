// The buffer file contents are read into: 256 KiB, one for each thread that
// reads (the walker's own when it reads alone, each reader's in a pool),
// allocated once when that thread starts and reused for every file. Small
// enough that the bytes a read copies in are still in the processor's own
// cache when they are checksummed: with 1 MiB, 8 and 15 readers of large
// files took 1.05 and 1.09 times as long. It is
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
  static constexpr std::size_t kSize = 256 << 10;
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

// The buffers of several threads in one allocation: the memory a thread
// frees while others run costs a round of interrupts to every processor that
// ran one of them, about a tenth of a millisecond a round on a virtual
// machine, which a pool of many readers would pay for each of its buffers at
// its end. Even one block given back, once the readers have stopped, took
// 0.6 to 0.9 ms with 14 readers, a twentieth of reading 2 GiB of large
// files: so the block is not given back to the system but kept, for the
// next pool of the process to take, until the process ends, whose end frees
// it at no such cost. One block is kept at most, the largest given back;
// a pool takes it where it holds buffers enough.
class ReadBuffers {
 public:
  explicit ReadBuffers(std::size_t count);  // throws std::bad_alloc
  ~ReadBuffers();
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;
  std::size_t size() const { return buffers_.size(); }
  ReadBuffer& operator[](std::size_t i) { return buffers_[i]; }

 private:
  char* block_ = nullptr;
  std::size_t capacity_ = 0;  // buffers the block has room for
  std::vector<ReadBuffer> buffers_;
};

}  // namespace dirtally
