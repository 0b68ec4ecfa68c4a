// One whole run of the program: banner, switches, then either the usage text
// or the four phases (scan, duplicate pass, extension report, CSV file) in
// that order; or, with "--check" or "--compare" first, the check of a tree
// against its catalogue or of one catalogue against another (app/check_run.h).
// The command line is read once (app/command_line.h) and each mode takes
// what was read. Everything goes through the FileSystem and the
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
  kCheckUnusable,  // a check or comparison could not be made: catalogue, directory, memory, output
  kOutOfMemory,    // memory ran out: the run stopped, no catalogue written
  kTooFewDescriptors,  // the open-file limit leaves none to read a file with: nothing scanned
  kUsageError,     // the command line asks for nothing the program does
};

// Flushes `out` and returns `result`, or kOutputFailed, with a line on `err`
// giving the system's reason where it is known, when `out` could not be written.
RunResult finishOutput(std::ostream& out, std::ostream& err, RunResult result);

// The exit status for a run's result: 0 for kOk, 2 for kCheckUnusable and
// kUsageError, 1 otherwise.
int exitStatus(RunResult result);

// Whether the file system's open-file limit leaves a descriptor to read a
// file with, beside those a walk cannot do without and `alsoHeld` more that
// the run holds while it scans (a check's catalogue). Where it does not, the
// line on `err` that says so, with the limit and the fewest the run needs,
// told before anything is scanned: a run that could read nothing would only
// catalogue every file as unreadable.
bool descriptorsLeaveRoomToRead(FileSystem& fs, std::size_t alsoHeld, std::ostream& out,
                                std::ostream& err);

// Writes the usage and description text.
void printUsage(std::ostream& out);

// The base name of a directory text, as the text alone gives it: once the
// separators at its end are taken off, the text after its last backslash or
// slash (or, on Windows, after a drive's colon), or the whole text without
// one. So "photos/" gives photos, and a root ("/", "c:\\") nothing.
std::string directoryBaseName(std::string_view directoryText);

// Whether the directory text ends in "." or ".." (separators after them
// aside): its base name is then the name of the directory it stands for,
// which only the file system can tell.
bool endsInDots(std::string_view directoryText);

// The base name of `directoryText`, the name the catalogue is given, and its
// form in the file system's own terms where it has one (FileSystem::nativePath):
// the catalogue's name on disk. A text that ends in "." or ".." gives the real
// name of the directory it stands for (FileSystem::directoryName), relative
// to `start`, the starting directory, unless that is null.
struct BaseName {
  std::string shown;
  std::string native;
};
BaseName catalogueBaseName(FileSystem& fs, const DirectoryHandle* start,
                           const std::string& directoryText);

struct HandledDirectory {
  std::string baseName;
  // The base name in the file system's own form, where the directory text
  // has one (FileSystem::nativePath): the catalogue's name on disk.
  std::string nativeBaseName;
  // False, with a line on `err`, when it could not be entered; `scanned`
  // false besides when it was entered but could not be listed.
  bool entered = false;
  bool scanned = false;
  // The starting directory, where the catalogue goes; null, with `startError`
  // saying why, when it could not be opened.
  std::shared_ptr<const DirectoryHandle> start;
  Status startError;
};

// Prints the Handling line, opens the starting directory, and scans the
// directory named by `directoryText` (relative to the starting directory or
// absolute) into `catalogue`. When the directory cannot be entered or
// listed, the run goes on with no records.
HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings = {});

// The number of threads that read files: `setting` (DIRTALLY_THREADS) when it
// is a whole number from 1 to 256, otherwise `processors` (those the process
// may run on), at most kDefaultReadersCap. Without a setting, a scanned
// directory on a share is read by kShareReaders (ScanSettings::shareReaders).
inline constexpr unsigned kDefaultReadersCap = 16;
inline constexpr unsigned kShareReaders = 64;
// A scanned directory on a share is also listed ahead of the walk, by this
// many threads (ScanSettings::shareListers), whatever DIRTALLY_THREADS says:
// there each folder's listing is a round trip of its own.
inline constexpr unsigned kShareListers = 32;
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

// The closing line when names that begin with a dot were left out: "dirtally:
// 3 files and 1 folder whose names begin with a dot were left out; --all
// includes them", naming only the counts that are not 0; empty when none was.
std::string dotNamesSummary(const Catalogue& catalogue);

// The whole run for `args` (argv, the program name first), scanning with
// `settings`. "--help" alone prints the banner and the usage text, "--version"
// alone the program's name and version; neither scans or writes a file. A
// command line that asks for nothing the program does is told on `err`, and
// nothing is run (kUsageError).
// `environmentWarnings` (lines from readerThreads, showProgress and
// checkCrc32Setting) go to `err` after the banner of a run that scans.
RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err, const ScanSettings& settings = {},
              std::string_view environmentWarnings = {});

}  // namespace dirtally
