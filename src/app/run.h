// One whole run of the program: banner, switches, then either the usage text
// or the four phases (scan, duplicate pass, extension report, CSV file) in
// that order. Everything goes through the FileSystem and the two streams it is
// given, so a run can be driven in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "platform/file_system.h"

namespace dirtally {

// How a run ended; main turns it into the exit status.
enum class RunResult {
  kOk,
  kScanDirectoryUnusable,  // the scanned directory could not be entered: an empty catalogue
  kCsvNotWritten,
  kOutputFailed,  // standard output could not be written
};

// Writes the usage and description text.
void printUsage(std::ostream& out);

// Scans the directory named by *directoryText and cuts *directoryText down to
// its base name (the text after the last backslash or slash). Returns false,
// with a line on `err`, when the directory could not be entered; the run then
// goes on with no records.
bool handleDirectory(RunState& state, FileSystem& fs, std::string* directoryText, std::ostream& out,
                     std::ostream& err);

// The whole run for `args` (argv, the program name first).
RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err);

}  // namespace dirtally
