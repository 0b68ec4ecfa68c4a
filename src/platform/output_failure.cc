#include "platform/output_failure.h"

#include <cerrno>

#include "platform/errno_text.h"

namespace dirtally {

void FailureRecordingBuffer::failed() {
  if (failure_ == 0) failure_ = errno;
}

int FailureRecordingBuffer::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  errno = 0;
  if (traits_type::eq_int_type(inner_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
    failed();
    return traits_type::eof();
  }
  return c;
}

std::streamsize FailureRecordingBuffer::xsputn(const char* s, std::streamsize n) {
  errno = 0;
  const std::streamsize written = inner_->sputn(s, n);
  if (written != n) failed();
  return written;
}

int FailureRecordingBuffer::sync() {
  errno = 0;
  if (inner_->pubsync() != 0) {
    failed();
    return -1;
  }
  return 0;
}

std::string outputFailureReason(const std::ostream& out) {
  const auto* recording = dynamic_cast<const FailureRecordingBuffer*>(out.rdbuf());
  if (recording == nullptr || recording->failure() == 0) return {};
  return errnoText(recording->failure());
}

}  // namespace dirtally
