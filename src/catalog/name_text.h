// The rules for names as text: ASCII-only case folding, how a name is shown
// in console text and in the catalogue, and which names are unwanted. Exactly
// the letters A-Z and a-z are folded; every other byte, bytes above 127
// included, is left alone and no locale is read.
#pragma once

#include <array>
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

// A name as every console line and catalogue line shows it: line breaks,
// which would split a line in two, become '?'. Names on Windows cannot hold
// them; on POSIX they can. Returns `name` itself when it has none, otherwise
// the shown form, kept in *copy.
inline std::string_view shownName(std::string_view name, std::string* copy) {
  if (name.find_first_of("\r\n") == std::string_view::npos) return name;
  copy->assign(name);
  for (char& c : *copy) {
    if (c == '\n' || c == '\r') c = '?';
  }
  return *copy;
}

// Two blanks in a row, which the DOUBLE-SPACE ALERT tells of.
inline bool hasDoubleSpace(std::string_view name) {
  return name.find("  ") != std::string_view::npos;
}

// The housekeeping files that have no place in a catalogue.
inline constexpr std::array<std::string_view, 3> kUnwantedNames = {"descr.wd3", "thumbs.db",
                                                                   "descript.ion"};

// True when `name` is one of the unwanted names, in any ASCII case.
inline bool isUnwantedName(std::string_view name) {
  for (std::string_view unwanted : kUnwantedNames) {
    if (asciiEqualsIgnoreCase(name, unwanted)) return true;
  }
  return false;
}

}  // namespace dirtally
