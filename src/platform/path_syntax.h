// How a path typed on the command line is read on this platform: where its
// last part, the base name that names the catalogue, begins. Both slashes end
// a part on every platform; on Windows a drive's colon does too, since "c:"
// is the drive's current directory and "c:users" a folder in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace dirtally {

inline std::size_t baseNameStart(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
#ifdef _WIN32
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive && start < 2) return 2;
#endif
  return start;
}

}  // namespace dirtally
