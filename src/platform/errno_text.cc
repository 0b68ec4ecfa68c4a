#include "platform/errno_text.h"

#include <cstring>

namespace dirtally {
namespace {

// strerror_r comes in two forms, the POSIX one returning a status and the GNU
// one returning the text; these take whichever the C library declares.
[[maybe_unused]] std::string fromResult(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] std::string fromResult(const char* text, const char*) { return text; }

}  // namespace

std::string errnoText(int code) {
  char buffer[256] = "";
#if defined(_WIN32)
  return fromResult(::strerror_s(buffer, sizeof buffer, code), buffer);
#else
  return fromResult(::strerror_r(code, buffer, sizeof buffer), buffer);
#endif
}

}  // namespace dirtally
