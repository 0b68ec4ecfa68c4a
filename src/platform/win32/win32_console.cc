#include "platform/win32/win32_console.h"

#include <windows.h>

#include <cstring>
#include <iostream>
#include <utility>

namespace dirtally {

namespace {

// The most one WriteConsoleW call is given: large writes fail on some
// systems for want of the console's own buffer.
constexpr std::size_t kMaxConsoleWrite = 8192;

bool writeConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(text.size(), kMaxConsoleWrite));
    if (!::WriteConsoleW(console, text.data(), want, &put, nullptr) || put == 0) return false;
    text.remove_prefix(put);
  }
  return true;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

ConsoleTextBuffer::ConsoleTextBuffer(unsigned codePage, Writer write)
    : codePage_(codePage), write_(std::move(write)) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

ConsoleTextBuffer::~ConsoleTextBuffer() { sync(); }

ConsoleTextBuffer::int_type ConsoleTextBuffer::overflow(int_type c) {
  if (!writeOut()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int ConsoleTextBuffer::sync() { return writeOut() ? 0 : -1; }

bool ConsoleTextBuffer::writeOut() {
  const char* const begin = pbase();
  const char* end = pptr();
  // In a code page of two-byte characters the last byte may open a
  // character whose second byte is still to come. Lead bytes can also be
  // second bytes, so the characters are counted from the start.
  const char* whole = begin;
  for (const char* at = begin; at < end;) {
    const bool lead = ::IsDBCSLeadByteEx(codePage_, static_cast<BYTE>(*at));
    const char* next = at + (lead ? 2 : 1);
    if (next > end) break;
    whole = at = next;
  }
  if (whole == begin && end != begin && end - begin < static_cast<long>(sizeof buffer_)) {
    return true;  // only the first byte of a character so far
  }
  if (whole == begin) whole = end;  // a full buffer of nothing but one lead byte: let it go
  bool written = true;
  if (whole != begin) {
    const int size = static_cast<int>(whole - begin);
    const int n = ::MultiByteToWideChar(codePage_, 0, begin, size, nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(codePage_, 0, begin, size, converted.data(), n);
    wide_.clear();
    for (const wchar_t c : converted) {
      if (c == L'\n') wide_.push_back(L'\r');
      // A C1 control, which a console that takes escape sequences may act
      // on, is shown as '?': the code page gives one for a byte it holds no
      // character for (0x81 in 1252), and a UTF-8 code page for a name that
      // holds one.
      wide_.push_back(c >= 0x80 && c <= 0x9F ? L'?' : c);
    }
    written = write_(wide_);
  }
  // What is left (at most one byte) moves to the front.
  const std::size_t left = static_cast<std::size_t>(end - whole);
  std::memmove(buffer_, whole, left);
  setp(buffer_, buffer_ + sizeof buffer_);
  pbump(static_cast<int>(left));
  return written;
}

void writeConsolesInUtf16() {
  const struct {
    std::ostream& stream;
    DWORD handle;
  } streams[] = {{std::cout, STD_OUTPUT_HANDLE}, {std::cerr, STD_ERROR_HANDLE}};
  for (const auto& s : streams) {
    const HANDLE console = ::GetStdHandle(s.handle);
    if (!isConsole(console)) continue;
    // Lives as long as the process: the streams write through it to the end.
    auto* buffer = new ConsoleTextBuffer(
        CP_ACP, [console](std::wstring_view text) { return writeConsole(console, text); });
    s.stream.flush();
    s.stream.rdbuf(buffer);
  }
}

}  // namespace dirtally
