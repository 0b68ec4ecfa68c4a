/*
 * The overrides hand output to the inner buffer and, when it refuses, call failed() before
 * anything else; outputFailureReason later finds the stored code through the stream's buffer.
 */
#include "platform/output_failure.h"

#include "platform/terminal.h"

namespace dirtally {

void FailureRecordingBuffer::failed() {
  // A failure that came with code 0 leaves the place open for a later one.
  if (failure_ == 0) failure_ = lastWriteError();
}

int FailureRecordingBuffer::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (traits_type::eq_int_type(inner_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
    failed();
    return traits_type::eof();
  }
  return c;
}

std::streamsize FailureRecordingBuffer::xsputn(const char* s, std::streamsize n) {
  const std::streamsize written = inner_->sputn(s, n);
  // A short count is a failure too: 3 of 5 characters taken records the code and returns 3.
  if (written != n) failed();
  return written;
}

int FailureRecordingBuffer::sync() {
  if (inner_->pubsync() != 0) {
    failed();
    return -1;
  }
  return 0;
}

std::string outputFailureReason(const std::ostream& out) {
  const auto* recording = dynamic_cast<const FailureRecordingBuffer*>(out.rdbuf());
  if (recording == nullptr || recording->failure() == 0) return {};
  return writeErrorText(recording->failure());
}

}  // namespace dirtally
