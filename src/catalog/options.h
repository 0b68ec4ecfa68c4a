// The choices the command line makes for a run: set once before the scan,
// read by the phases, never changed.
#pragma once

namespace dirtally {

struct Options {
  bool noLower = false;    // "/nolower": lowercase the name column
  bool fiveFOk = false;    // "/5Fok": no 5F-ALERT
  bool zeroOk = false;     // "/0ok": no EMPTY-ALERT, no bad\ for checksum 0
  bool commonsOk = false;  // "/commonsOk": no FILE-ALERT, file DOUBLE-SPACE ALERT, bad\ for names
  // "--all": names that begin with a dot are walked like any other; without
  // it they are left out, and counted.
  bool all = false;
};

}  // namespace dirtally
