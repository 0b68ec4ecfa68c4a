// One whole run of the program: banner, switches, then either the usage text
// or the four phases (scan, duplicate pass, extension report, CSV file) in
// that order; or, with "--check" first, the check of a tree against its
// catalogue (app/check_run.h). Everything goes through the FileSystem and the
// two streams it is given, so a run can be driven in-process.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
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
  kCheckDiffers,  // a check found the tree different from its catalogue
  kCheckUnusable,  // a check's catalogue or directory could not be used
  kOutOfMemory,    // memory ran out: the run stopped, no catalogue written
};

// Flushes `out` and returns `result`, or kOutputFailed, with a line on `err`
// giving the system's reason where it is known, when `out` could not be written.
RunResult finishOutput(std::ostream& out, std::ostream& err, RunResult result);

// The exit status for a run's result: 0 for kOk, 2 for kCheckUnusable, 1 otherwise.
int exitStatus(RunResult result);

// Writes the usage and description text.
void printUsage(std::ostream& out);

// The base name of a directory text, which names the catalogue: the text
// after its last backslash or slash (or, on Windows, after a drive's colon),
// or the whole text without one.
std::string directoryBaseName(std::string_view directoryText);

struct HandledDirectory {
  std::string baseName;
  // The base name in the file system's own form, where the directory text
  // has one (FileSystem::nativePath): the catalogue's name on disk.
  std::string nativeBaseName;
  bool scanned = false;  // false, with a line on `err`, when it could not be entered
  // The starting directory, where the catalogue goes; null, with `startError`
  // saying why, when it could not be opened.
  std::shared_ptr<const DirectoryHandle> start;
  Status startError;
};

// Prints the Handling line, opens the starting directory, and scans the
// directory named by `directoryText` (relative to the starting directory or
// absolute) into `catalogue`. When the directory cannot be entered, the run
// goes on with no records.
HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings = {});

// The number of threads that read files: `setting` (DIRTALLY_THREADS) when it
// is a whole number from 1 to 256, otherwise `processors` (those the process
// may run on), at most kDefaultReadersCap. Without a setting, a scanned
// directory on a share is read by kShareReaders (ScanSettings::shareReaders).
inline constexpr unsigned kDefaultReadersCap = 16;
inline constexpr unsigned kShareReaders = 64;
// A value not understood adds one warning line to *warnings, if given.
unsigned readerThreads(const char* setting, unsigned processors, std::string* warnings = nullptr);

// Whether to draw the progress line: `setting` (DIRTALLY_PROGRESS) "0" never,
// "1" always, otherwise when standard error is a terminal. A value not
// understood adds one warning line to *warnings, if given.
bool showProgress(const char* setting, bool standardErrorIsTerminal,
                  std::string* warnings = nullptr);

// Adds one warning line to *warnings when `setting` (DIRTALLY_CRC32) is set
// and is not followed: no kernel of that name, or one this processor cannot run.
void checkCrc32Setting(const char* setting, std::string* warnings);

// The closing line when anything was left out of the catalogue: "dirtally: N
// files could not be read, M directories could not be entered or listed",
// naming only the counts that are not 0; empty when nothing was left out.
std::string leftOutSummary(const Catalogue& catalogue);

// The whole run for `args` (argv, the program name first), scanning with
// `settings`. "--help" alone prints the banner and the usage text, "--version"
// alone the program's name and version; neither scans or writes a file.
// `environmentWarnings` (lines from readerThreads, showProgress and
// checkCrc32Setting) go to `err` after the banner of a run that scans.
RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err, const ScanSettings& settings = {},
              std::string_view environmentWarnings = {});

}  // namespace dirtally
