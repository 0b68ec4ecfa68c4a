#include "platform/win32_text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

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
