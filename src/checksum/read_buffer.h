// The one buffer that file contents are read into: 1 MiB, allocated once per
// run and aligned to a page, because a read() into a buffer that starts a few
// bytes past a page boundary copies out of the page cache several times slower
// on some processors.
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
  static constexpr std::size_t size() { return kSize; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
};

}  // namespace dirtally
