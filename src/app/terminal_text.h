// Console text that reaches a terminal. Names and paths in it may hold any
// byte but NUL on POSIX, and a catalogue read back for a check may hold even
// that: an escape sequence in a name would clear the screen, move the cursor
// or retitle the window, a bell would ring. Where standard output is a
// terminal, every control byte but the line feed that ends each line (1 to
// 31, and 127) is shown as '?', as line breaks in names always are. Text
// sent to a file or a pipe keeps its bytes, and the catalogue always does.
#pragma once

#include <ostream>
#include <streambuf>

namespace dirtally {

// Passes everything on to `inner` unbuffered, each control byte but '\n' as
// '?'. A write that `inner` refuses fails here too, with what `inner` took.
class TerminalTextBuffer final : public std::streambuf {
 public:
  explicit TerminalTextBuffer(std::streambuf* inner) : inner_(inner) {}
  std::streambuf* inner() const { return inner_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* inner_;
};

// Puts a TerminalTextBuffer in front of the buffer of `stream` for the
// object's lifetime, when `toTerminal`.
class TerminalText {
 public:
  TerminalText(std::ostream& stream, bool toTerminal)
      : stream_(stream), buffer_(stream.rdbuf()), active_(toTerminal) {
    if (active_) stream_.rdbuf(&buffer_);
  }
  ~TerminalText() {
    if (!active_) return;
    stream_.flush();
    stream_.rdbuf(buffer_.inner());
  }
  TerminalText(const TerminalText&) = delete;
  TerminalText& operator=(const TerminalText&) = delete;

 private:
  std::ostream& stream_;
  TerminalTextBuffer buffer_;
  const bool active_;
};

}  // namespace dirtally
