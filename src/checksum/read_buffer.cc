#include "checksum/read_buffer.h"

#include <new>

namespace dirtally {

// A page more than the chunk: the byte past it, and the allocation stays a
// whole number of pages.
ReadBuffer::ReadBuffer()
    : data_(static_cast<char*>(::operator new (kSize + kAlignment, std::align_val_t{kAlignment}))) {}

void ReadBuffer::Free::operator()(char* p) const {
  ::operator delete (p, std::align_val_t{kAlignment});
}

}  // namespace dirtally
