#include "checksum/read_buffer.h"

#include <new>

namespace dirtally {

ReadBuffer::ReadBuffer()
    : data_(static_cast<char*>(::operator new (kSize, std::align_val_t{kAlignment}))) {}

void ReadBuffer::Free::operator()(char* p) const {
  ::operator delete (p, std::align_val_t{kAlignment});
}

}  // namespace dirtally
