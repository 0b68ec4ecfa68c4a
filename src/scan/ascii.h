// ASCII-only text helpers. Exactly the letters A-Z and a-z are folded; every
// other byte, bytes above 127 included, is left alone and no locale is read.
#pragma once

#include <string>
#include <string_view>

namespace dirtally {

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline void asciiLowerInPlace(std::string& text) {
  for (char& c : text) c = asciiLower(c);
}

// True when both texts are equal after folding A-Z to a-z, to the last byte.
inline bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Replaces line breaks, which would split a record into two CSV lines, by '?'.
// Names on Windows cannot hold them; on POSIX they can.
inline void replaceLineBreaks(std::string& text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = '?';
  }
}

inline bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace dirtally
