// Everything one run knows: the switches, the walk's position, the counters and
// the collected records. Created at the start of a run and handed to each
// phase; nothing else in the program keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scan/read_buffer.h"

namespace dirtally {

struct RunState {
  bool noLower = false;    // "/nolower": lowercase the name column
  bool fiveFOk = false;    // "/5Fok": no 5F-ALERT
  bool zeroOk = false;     // "/0ok": no EMPTY-ALERT, no bad\ for checksum 0
  bool commonsOk = false;  // "/commonsOk": no FILE-ALERT, file DOUBLE-SPACE ALERT, bad\ for names

  // Directory being scanned relative to the scanned directory, starting and
  // ending with a backslash, as shown to the user.
  std::string relPath;
  std::string lineBuf;  // the record line being built

  std::int64_t fileCount = 0;
  std::int64_t bytesUsed = 0;  // sum of (record line length + 1) as first built
  std::uint32_t currentCrc = 0;

  std::vector<std::string> csvLines;
  std::vector<std::uint32_t> csvCrcs;
  // Byte-wise ordered (std::string compares unsigned bytes); transparent so a
  // lookup needs no temporary string.
  std::map<std::string, std::int64_t, std::less<>> csvExtension;

  ReadBuffer readBuffer;
};

}  // namespace dirtally
