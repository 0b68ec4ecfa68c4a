#include "platform/win32/win32_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace dirtally {

namespace {

// The conversions take int lengths; no name or path comes near that.
int lengthOf(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

bool startsWith(const std::wstring& text, std::wstring_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::wstring wideFromAnsi(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int size = lengthOf(ansi.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), n);
  return wide;
}

std::string ansiFromWide(std::wstring_view wide, bool* exact) {
  std::string ansi;
  if (!wide.empty()) {
    // Flags 0: best fit and the default character, exactly as the ANSI
    // functions convert, so that names within the code page keep their bytes.
    const int size = lengthOf(wide.size());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    ansi.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0) {
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, ansi.data(), n, nullptr, nullptr);
    }
  }
  // Read back rather than asked through the default-character flag: that
  // catches best fit as well, and works on a UTF-8 code page too, where the
  // flag is refused and an unpaired surrogate is what cannot be held.
  if (exact != nullptr) *exact = wideFromAnsi(ansi) == wide;
  return ansi;
}

std::string nativeFromWide(std::wstring_view wide) {
  std::string native;
  native.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(wide[i]);
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      native.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      native.push_back(static_cast<char>(0xC0 | (c >> 6)));
      native.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      native.push_back(static_cast<char>(0xE0 | (c >> 12)));
      native.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      native.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      native.push_back(static_cast<char>(0xF0 | (c >> 18)));
      native.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      native.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      native.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return native;
}

std::wstring wideFromNative(std::string_view native) {
  std::wstring wide;
  wide.reserve(native.size());
  for (std::size_t i = 0; i < native.size();) {
    const auto byte = [&](std::size_t at) {
      return at < native.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(native[at]))
                                : 0u;
    };
    const std::uint32_t b = byte(i);
    std::uint32_t c;
    std::size_t length;
    // Only this program makes the form, from UTF-16: every sequence is whole.
    if (b < 0x80) {
      c = b;
      length = 1;
    } else if (b < 0xE0) {
      c = ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      length = 2;
    } else if (b < 0xF0) {
      c = ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      length = 3;
    } else {
      c = ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
          (byte(i + 3) & 0x3F);
      length = 4;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return wide;
}

std::wstring fullWidePath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full;
  if (startsWith(path, L"\\\\?\\")) {
    full = path;  // already a path the system takes as it is
  } else {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    full.resize(needed);
    const DWORD n = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return {};
    full.resize(n);
    if (startsWith(full, L"\\\\.\\")) {
      full[2] = L'?';  // a device path: the same place with the other prefix
    } else if (startsWith(full, L"\\\\")) {
      full = L"\\\\?\\UNC\\" + full.substr(2);  // a share
    } else {
      full = L"\\\\?\\" + full;
    }
  }
  // No separator at the end, but for a drive's root, where it is the root.
  const bool driveRoot = full.size() == 7 && full[5] == L':';
  while (full.size() > 4 && full.back() == L'\\' && !driveRoot) full.pop_back();
  return full;
}

std::wstring joinWidePath(const std::wstring& directory, std::wstring_view name) {
  std::wstring path;
  path.reserve(directory.size() + 1 + name.size());
  path = directory;
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  path.append(name);
  return path;
}

}  // namespace dirtally
