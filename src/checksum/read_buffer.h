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

namespace dirtally {

class ReadBuffer {
 public:
  static constexpr std::size_t kSize = 1 << 20;
  static constexpr std::size_t kAlignment = 4096;

  ReadBuffer();
  char* data() { return data_.get(); }
  // The chunk read at once; data() holds one byte more.
  static constexpr std::size_t size() { return kSize; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
};

}  // namespace dirtally
