// Standard output that keeps the reason of its first failed write. The
// stream itself only knows that a write failed; the system's error code is
// taken at once, on the thread that wrote, before any other call can replace
// it.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace dirtally {

// Passes everything on to `inner` unbuffered and remembers the system's error
// code (lastWriteError) of the first write or flush that failed.
class FailureRecordingBuffer : public std::streambuf {
 public:
  explicit FailureRecordingBuffer(std::streambuf* inner) : inner_(inner) {}
  // The error code of the first failure; 0 when none was seen or the system
  // gave none.
  int failure() const { return failure_; }
  std::streambuf* inner() const { return inner_; }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void failed();

  std::streambuf* inner_;
  int failure_ = 0;
};

// Why `out` could not be written, in the system's words, when its buffer is a
// FailureRecordingBuffer that saw the reason; otherwise empty.
std::string outputFailureReason(const std::ostream& out);

// Puts a FailureRecordingBuffer in front of the buffer of `stream` for the
// object's lifetime.
class RecordedFailures {
 public:
  explicit RecordedFailures(std::ostream& stream) : stream_(stream), buffer_(stream.rdbuf()) {
    stream_.rdbuf(&buffer_);
  }
  ~RecordedFailures() {
    stream_.flush();
    stream_.rdbuf(buffer_.inner());
  }
  RecordedFailures(const RecordedFailures&) = delete;
  RecordedFailures& operator=(const RecordedFailures&) = delete;

 private:
  std::ostream& stream_;
  FailureRecordingBuffer buffer_;
};

}  // namespace dirtally
