// The text of a C library error number, as strerror gives it, but safe to call
// from several threads at once.
#pragma once

#include <string>

namespace dirtally {

std::string errnoText(int code);

}  // namespace dirtally
