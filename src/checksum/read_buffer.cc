#include "checksum/read_buffer.h"

#include <mutex>
#include <new>
#include <utility>

namespace dirtally {
namespace {

// The block of buffers kept (see ReadBuffers), and the buffers it has room
// for; both guarded by `mutex`. Made once and never destroyed, so that it
// outlives every pool, also one that ends while the process exits.
struct KeptBlock {
  std::mutex mutex;
  char* block = nullptr;
  std::size_t capacity = 0;
};

KeptBlock& keptBlock() {
  static KeptBlock* const kept = new KeptBlock;
  return *kept;
}

}  // namespace

// A page more than the chunk: the byte past it, and the allocation stays a
// whole number of pages.
ReadBuffer::ReadBuffer()
    : own_(static_cast<char*>(::operator new (kSpan, std::align_val_t{kAlignment}))),
      data_(own_.get()) {}

ReadBuffers::ReadBuffers(std::size_t count) {
  if (count == 0) return;
  buffers_.reserve(count);
  {
    KeptBlock& kept = keptBlock();
    const std::lock_guard lock(kept.mutex);
    if (kept.block != nullptr && kept.capacity >= count) {
      block_ = kept.block;
      capacity_ = kept.capacity;
      kept.block = nullptr;
      kept.capacity = 0;
    }
  }
  if (block_ == nullptr) {
    block_ = static_cast<char*>(
        ::operator new (count * ReadBuffer::kSpan, std::align_val_t{ReadBuffer::kAlignment}));
    capacity_ = count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    buffers_.push_back(ReadBuffer(block_ + i * ReadBuffer::kSpan));
  }
}

ReadBuffers::~ReadBuffers() {
  if (block_ == nullptr) return;
  char* unkept = block_;
  {
    KeptBlock& kept = keptBlock();
    const std::lock_guard lock(kept.mutex);
    if (kept.capacity < capacity_) {
      std::swap(unkept, kept.block);
      kept.capacity = capacity_;
    }
  }
  if (unkept != nullptr) ReadBuffer::Free{}(unkept);
}

void ReadBuffer::Free::operator()(char* p) const {
  ::operator delete (p, std::align_val_t{kAlignment});
}

}  // namespace dirtally
