// Console text that reaches a terminal. Names and paths in it may hold any
// byte but NUL on POSIX, and a catalogue read back for a check may hold even
// that: an escape sequence in a name would clear the screen, move the cursor
// or retitle the window, a bell would ring. Where standard output or standard
// error is a terminal, every control byte but the line feed that ends each
// line (1 to 31, and 127) is shown as '?', as line breaks in names always
// are; where the terminal reads UTF-8, so is each C1 control (U+0080 to
// U+009F: "\xc2\x9b" is the one-character form of ESC [), and each byte 0x80
// to 0x9F that is part of no UTF-8 character, which a terminal may take as
// a C1 control too. Text sent to a file or a pipe keeps its bytes, and the
// catalogue always does.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace dirtally {

// The rule above, a byte at a time. A UTF-8 character is judged once it is
// whole, so its first bytes are kept back until its last comes or a byte
// that cannot continue it; the bytes of one left unfinished show as they are,
// each of 0x80 to 0x9F as '?'. One thread at a time.
class TerminalBytes {
 public:
  // `utf8`: the terminal reads UTF-8; otherwise only the control bytes below
  // 128 are shown as '?', and every other byte is left as it is.
  explicit TerminalBytes(bool utf8) : utf8_(utf8) {}

  // The most bytes put() or finish() gives at once.
  static constexpr std::size_t kMostOut = 4;

  // Writes into `out` what `byte` lets the terminal show now; returns how
  // many bytes that is (0 while a character is unfinished).
  std::size_t put(char byte, char* out);
  // Writes into `out` what the unfinished character kept back shows as, and
  // forgets it; returns how many bytes that is.
  std::size_t finish(char* out);

  // True when nothing is kept back and `byte` would be shown as it is: such
  // bytes may be passed on without put().
  bool passes(char byte) const {
    const auto b = static_cast<unsigned char>(byte);
    return kept_ == 0 && ((b >= 0x20 && b < 0x7F) || b == '\n' || b == 0 || (b >= 0x80 && !utf8_));
  }

 private:
  bool continues(unsigned char byte) const;

  const bool utf8_;
  unsigned char held_[4] = {};
  std::size_t kept_ = 0;    // bytes of the unfinished character
  std::size_t length_ = 0;  // bytes the character will have
};

// `text` as a terminal is shown it on one line: whole, nothing kept back at
// its end, and a line feed too as '?'.
std::string terminalShown(std::string_view text, bool utf8);

// Passes everything on to `inner` unbuffered but for an unfinished UTF-8
// character, shown as TerminalBytes says. A write that `inner` refuses fails
// here too. A flush lets an unfinished character go as it stands.
class TerminalTextBuffer final : public std::streambuf {
 public:
  TerminalTextBuffer(std::streambuf* inner, bool utf8) : inner_(inner), bytes_(utf8) {}
  std::streambuf* inner() const { return inner_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* inner_;
  TerminalBytes bytes_;
};

// Puts a TerminalTextBuffer in front of the buffer of `stream` for the
// object's lifetime, when `toTerminal`.
class TerminalText {
 public:
  TerminalText(std::ostream& stream, bool toTerminal, bool utf8)
      : stream_(stream), buffer_(stream.rdbuf(), utf8), active_(toTerminal) {
    if (active_) stream_.rdbuf(&buffer_);
  }
  ~TerminalText() {
    if (!active_) return;
    stream_.flush();
    stream_.rdbuf(buffer_.inner());
  }
  TerminalText(const TerminalText&) = delete;
  TerminalText& operator=(const TerminalText&) = delete;

  // The stream's own buffer, beneath the filter: for text made safe for the
  // terminal already that must reach it as it is (the progress line, whose
  // erasure is an escape sequence on POSIX).
  std::streambuf* beneath() const { return buffer_.inner(); }

 private:
  std::ostream& stream_;
  TerminalTextBuffer buffer_;
  const bool active_;
};

}  // namespace dirtally
