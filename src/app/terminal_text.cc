#include "app/terminal_text.h"

#include <algorithm>

namespace dirtally {
namespace {

bool isC0Control(unsigned char byte) {
  return (byte >= 1 && byte < 0x20 && byte != '\n') || byte == 0x7F;
}

// The bytes of a UTF-8 character that starts with `lead`; 0 where no
// character starts with it (a continuation byte, or one never in UTF-8).
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

char shownAlone(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F ? '?' : static_cast<char>(byte); }

}  // namespace

// The second byte is narrower after some leads: no overlong form, no
// surrogate, nothing above U+10FFFF.
bool TerminalBytes::continues(unsigned char byte) const {
  unsigned char low = 0x80, high = 0xBF;
  if (kept_ == 1) {
    switch (held_[0]) {
      case 0xE0: low = 0xA0; break;
      case 0xED: high = 0x9F; break;
      case 0xF0: low = 0x90; break;
      case 0xF4: high = 0x8F; break;
      default: break;
    }
  }
  return byte >= low && byte <= high;
}

std::size_t TerminalBytes::finish(char* out) {
  for (std::size_t i = 0; i < kept_; ++i) out[i] = shownAlone(held_[i]);
  const std::size_t n = kept_;
  kept_ = 0;
  return n;
}

std::size_t TerminalBytes::put(char c, char* out) {
  const auto byte = static_cast<unsigned char>(c);
  std::size_t n = 0;
  if (kept_ > 0) {
    if (continues(byte)) {
      held_[kept_++] = byte;
      if (kept_ < length_) return 0;
      kept_ = 0;
      // U+0080 to U+009F: C2 80 to C2 9F.
      if (length_ == 2 && held_[0] == 0xC2 && held_[1] <= 0x9F) {
        out[0] = '?';
        return 1;
      }
      std::copy(held_, held_ + length_, out);
      return length_;
    }
    n = finish(out);  // broken off: `byte` starts afresh
  }
  if (byte < 0x80 || !utf8_) {
    out[n] = isC0Control(byte) ? '?' : c;
    return n + 1;
  }
  length_ = utf8Length(byte);
  if (length_ == 0) {
    out[n] = shownAlone(byte);
    return n + 1;
  }
  held_[0] = byte;
  kept_ = 1;
  return n;
}

std::string terminalShown(std::string_view text, bool utf8) {
  std::string shown;
  shown.reserve(text.size());
  TerminalBytes bytes(utf8);
  char out[TerminalBytes::kMostOut];
  for (const char c : text) shown.append(out, bytes.put(c, out));
  shown.append(out, bytes.finish(out));
  std::replace(shown.begin(), shown.end(), '\n', '?');
  return shown;
}

TerminalTextBuffer::int_type TerminalTextBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char out[TerminalBytes::kMostOut];
  const std::streamsize n = static_cast<std::streamsize>(bytes_.put(traits_type::to_char_type(c), out));
  if (inner_->sputn(out, n) != n) return traits_type::eof();
  return c;
}

std::streamsize TerminalTextBuffer::xsputn(const char* s, std::streamsize n) {
  // What the bytes show as is gathered here and passed on a piece at a
  // time. A piece that `inner` does not take whole fails the write from
  // about where the piece began: the stream only needs to learn that it
  // failed.
  char shown[512];
  std::size_t held = 0;
  std::streamsize pieceStart = 0;  // a byte of `s` whose text is in `shown`
  const auto passOn = [&] {
    const auto size = static_cast<std::streamsize>(held);
    held = 0;
    return inner_->sputn(shown, size) == size;
  };
  std::streamsize done = 0;
  while (done < n) {
    // A run of bytes that pass as they are goes on at once.
    const char* const from = s + done;
    const char* const plain = std::find_if(from, s + n, [&](char c) { return !bytes_.passes(c); });
    if (plain != from) {
      if (held > 0 && !passOn()) return pieceStart;
      const std::streamsize size = plain - from;
      const std::streamsize put = inner_->sputn(from, size);
      done += put;
      if (put != size) return done;
      continue;
    }
    if (held == 0) pieceStart = done;
    held += bytes_.put(s[done++], shown + held);
    if (held + TerminalBytes::kMostOut > sizeof shown && !passOn()) return pieceStart;
  }
  if (held > 0 && !passOn()) return pieceStart;
  return done;
}

int TerminalTextBuffer::sync() {
  char out[TerminalBytes::kMostOut];
  const std::streamsize n = static_cast<std::streamsize>(bytes_.finish(out));
  if (n > 0 && inner_->sputn(out, n) != n) return -1;
  return inner_->pubsync();
}

}  // namespace dirtally
