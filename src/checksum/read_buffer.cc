#include "checksum/read_buffer.h"

#include <new>

namespace dirtally {

// A page more than the chunk: the byte past it, and the allocation stays a
// whole number of pages.
ReadBuffer::ReadBuffer()
    : own_(static_cast<char*>(::operator new (kSpan, std::align_val_t{kAlignment}))),
      data_(own_.get()) {}

ReadBuffers::ReadBuffers(std::size_t count)
    : block_(count == 0 ? nullptr
                        : static_cast<char*>(::operator new (count * ReadBuffer::kSpan,
                                                             std::align_val_t{ReadBuffer::kAlignment}))) {
  buffers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    buffers_.push_back(ReadBuffer(block_.get() + i * ReadBuffer::kSpan));
  }
}

void ReadBuffer::Free::operator()(char* p) const {
  ::operator delete (p, std::align_val_t{kAlignment});
}

}  // namespace dirtally
