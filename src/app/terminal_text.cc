/*
 * Filters bytes on their way to another stream buffer. The class sets up no put area, so single
 * characters arrive in overflow and blocks in xsputn, and both hand them on at once. Nothing waits
 * here, which leaves sync only the inner buffer to flush.
 */
#include "app/terminal_text.h"

#include <algorithm>

namespace dirtally {
namespace {

bool isShownAsMark(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 1 && byte < 0x20 && byte != '\n') || byte == 0x7F;
}

}  // namespace

TerminalTextBuffer::int_type TerminalTextBuffer::overflow(int_type c) {
  // An eof argument carries no character to write; not_eof reports success for it.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  if (traits_type::eq_int_type(inner_->sputc(isShownAsMark(byte) ? '?' : byte),
                               traits_type::eof())) {
    return traits_type::eof();
  }
  return c;
}

// A mark replaces one byte with one, so the count returned fits both input and output: "ab\x1b[0m"
// goes on as "ab", "?", "[0m" and gives 6.
std::streamsize TerminalTextBuffer::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    // The bytes up to the next control byte go on as they are, then a mark.
    const char* const from = s + done;
    const char* const mark = std::find_if(from, s + n, isShownAsMark);
    const std::streamsize plain = mark - from;
    if (plain > 0) {
      const std::streamsize put = inner_->sputn(from, plain);
      done += put;
      if (put != plain) return done;
    }
    if (mark == s + n) break;
    if (traits_type::eq_int_type(inner_->sputc('?'), traits_type::eof())) return done;
    ++done;
  }
  return done;
}

int TerminalTextBuffer::sync() { return inner_->pubsync(); }

}  // namespace dirtally
