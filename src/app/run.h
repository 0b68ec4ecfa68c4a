// One whole run of the program: banner, switches, then either the usage text
// or the four phases (scan, duplicate pass, extension report, CSV file) in
// that order. Everything goes through the FileSystem and the two streams it is
// given, so a run can be driven in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/options.h"
#include "platform/file_system.h"
#include "scan/scan_directory.h"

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

// The base name of a directory text, which names the catalogue: the text
// after its last backslash or slash (or, on Windows, after a drive's colon),
// or the whole text without one.
std::string directoryBaseName(std::string_view directoryText);

struct HandledDirectory {
  std::string baseName;
  bool scanned = false;  // false, with a line on `err`, when it could not be entered
};

// Prints the Handling line and scans the directory named by `directoryText`
// into `catalogue`, coming back to the current directory afterwards. When the
// directory cannot be entered, the run goes on with no records.
HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings = {});

// The number of threads that read files: `setting` (DIRTALLY_THREADS) when it
// is a whole number from 1 to 256, otherwise the processors online, at most
// kDefaultReadersCap. 1 means no reader threads: the walk reads every file.
inline constexpr unsigned kDefaultReadersCap = 16;
unsigned readerThreads(const char* setting, unsigned processors);

// Whether to draw the progress line: `setting` (DIRTALLY_PROGRESS) "0" never,
// "1" always, otherwise when standard error is a terminal.
bool showProgress(const char* setting, bool standardErrorIsTerminal);

// The whole run for `args` (argv, the program name first), scanning with `settings`.
RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err, const ScanSettings& settings = {});

}  // namespace dirtally
