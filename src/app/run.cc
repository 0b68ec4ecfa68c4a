#include "app/run.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>

#include "analysis/dupes.h"
#include "analysis/file_count.h"
#include "app/check_run.h"
#include "app/run_state.h"
#include "app/switches.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "checksum/crc32.h"
#include "output/csv_writer.h"
#include "platform/native_paths.h"
#include "platform/output_failure.h"
#include "platform/path_syntax.h"
#include "platform/replace_file.h"
#include "scan/scan_directory.h"

namespace dirtally {

void printUsage(std::ostream& out) {
  out << "Usage (example): dirtally D:\\_new\\1ZeDez-UV651(Idode)\n"
         "\n"
         "Options:\n"
         "  /nolower   = Do NOT lowercase filename.\n"
         "  /5Fok      = Do NOT warn about 5F filenames.\n"
         "  /0ok       = Do NOT warn about 0 byte files.\n"
         "  /commonsOk = Do NOT warn about unwanted files, doublespaces.\n"
         "  /dupesStay = Do NOT relocated dupe files.\n"
         "\n"
         "Description:\n"
         "  dirTally produces a csv file for all the files it finds in the\n"
         "  directory specifed. The program can check for dupes, unwanted\n"
         "  common files like thumbs.db etc. and it warns about 0 byte files.\n"
         "\n"
         "  By default the program lowercases all filenames and it places\n"
         "  dupe files in a folder named 'dupes' inside the folder where the\n"
         "  files originally are placed, only inside the csv file, no physical\n"
         "  move is performed. 0 byte files and unwanted files, like Thumbs.db\n"
         "  are, by default, placed in a folder named 'bad' by the same scheme\n"
         "  as with dupes.\n";
}

std::string directoryBaseName(std::string_view directoryText) {
  return std::string(directoryText.substr(baseNameStart(directoryText)));
}

RunResult finishOutput(std::ostream& out, std::ostream& err, RunResult result) {
  out.flush();
  if (out) return result;
  const std::string reason = outputFailureReason(out);
  err << "dirtally: cannot write to standard output" << (reason.empty() ? "" : ": ") << reason
      << '\n';
  return RunResult::kOutputFailed;
}

namespace {

// Whether a new file can be made in the starting directory, tried before the
// scan by the steps the catalogue will take, so that a run whose result could
// not be kept ends at once rather than after hours of scanning. The reason on
// `err` when not.
bool startingDirectoryTakesTheCatalogue(FileSystem& fs, std::ostream& out, std::ostream& err) {
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  const Status status = start.ok() ? probeNewFile(fs, *start.value) : start.status;
  if (status.ok()) return true;
  out << std::flush;
  err << messageLine(Severity::kError, "cannot write the catalogue into", currentDirectoryText(),
                     fs.describe(status));
  return false;
}

}  // namespace

HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings) {
  HandledDirectory handled;
  handled.baseName = directoryBaseName(directoryText);
  handled.nativeBaseName = directoryBaseName(fs.nativePath(directoryText));
  // The starting directory is held by its handle from here on: the catalogue
  // is written through it, so it can never land inside the scanned tree.
  Result<DirectoryHandle> start = fs.openStartingDirectory();
  std::string copy;
  out << "  Handling: " << shownName(handled.baseName, &copy) << '\n';

  if (!start.ok()) {
    out << std::flush;
    err << messageLine(Severity::kError, "cannot open the starting directory",
                       currentDirectoryText(), fs.describe(start.status));
    handled.startError = start.status;
    return handled;
  }
  handled.start = std::move(start.value);
  Result<DirectoryHandle> scanned = fs.openDirectory(*handled.start, directoryText);
  if (!scanned.ok()) {
    out << std::flush;
    // An empty argument names no directory; the system's reason for it
    // (no such file) would only puzzle.
    err << messageLine(
        Severity::kError, "cannot enter directory", directoryText,
        directoryText.empty() ? "an empty name names no directory" : fs.describe(scanned.status));
    return handled;
  }
  handled.scanned = true;
  scanDirectory(options, catalogue, fs,
                std::shared_ptr<const DirectoryHandle>(std::move(scanned.value)), directoryText,
                out, err, settings);
  return handled;
}

unsigned readerThreads(const char* setting, unsigned processors, std::string* warnings) {
  const unsigned fallback = std::clamp(processors, 1u, kDefaultReadersCap);
  if (setting == nullptr) return fallback;
  unsigned value = 0;
  const std::string_view text(setting);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 256) {
    return value;
  }
  if (warnings != nullptr) {
    *warnings += messageLine(Severity::kWarning, "ignoring DIRTALLY_THREADS", text,
                             "not a whole number from 1 to 256; using " +
                                 std::to_string(fallback) +
                                 (fallback == 1 ? " thread" : " threads"));
  }
  return fallback;
}

bool showProgress(const char* setting, bool standardErrorIsTerminal, std::string* warnings) {
  if (setting == nullptr) return standardErrorIsTerminal;
  const std::string_view text(setting);
  if (text == "0") return false;
  if (text == "1") return true;
  if (warnings != nullptr) {
    *warnings += messageLine(Severity::kWarning, "ignoring DIRTALLY_PROGRESS", text,
                             std::string("not 0 or 1; ") +
                                 (standardErrorIsTerminal
                                      ? "drawing the progress line, standard error being a terminal"
                                      : "no progress line, standard error being no terminal"));
  }
  return standardErrorIsTerminal;
}

void checkCrc32Setting(const char* setting, std::string* warnings) {
  if (setting == nullptr || crc32SettingProblem().empty()) return;
  *warnings += messageLine(Severity::kWarning, "ignoring DIRTALLY_CRC32", setting,
                           crc32SettingProblem() + "; using " +
                               crc32KernelName(crc32ActiveKernel()));
}

std::string leftOutSummary(const Catalogue& catalogue) {
  std::string summary;
  const auto count = [&](std::int64_t n, const char* one, const char* many, const char* what) {
    if (n == 0) return;
    summary += summary.empty() ? "dirtally: " : ", ";
    summary += std::to_string(n) + (n == 1 ? one : many) + what;
  };
  count(catalogue.filesUnread, " file", " files", " could not be read");
  count(catalogue.directoriesMissed, " directory", " directories",
        " could not be entered or listed");
  if (!summary.empty()) summary.push_back('\n');
  return summary;
}

int exitStatus(RunResult result) {
  if (result == RunResult::kOk) return 0;
  return result == RunResult::kCheckUnusable ? 2 : 1;
}

namespace {

// Where names were shown in a form that stands for other names too (names
// outside the ANSI code page on Windows), the user learns how many: the
// catalogue holds them only approximately.
void reportApproximateNames(const Catalogue& catalogue, std::ostream& out, std::ostream& err) {
  const std::int64_t n = catalogue.approximateNames;
  if (n == 0) return;
  out << std::flush;
  err << "dirtally: " << n << (n == 1 ? " name is" : " names are")
      << " shown only approximately: the ANSI code page cannot hold "
      << (n == 1 ? "it" : "them") << '\n';
}

RunResult runUnguarded(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                       std::ostream& err, const ScanSettings& settings,
                       std::string_view environmentWarnings) {
  if (args.size() > 1 && args[1] == kCheckArgument) {
    return runCheck(args, fs, out, err, settings, environmentWarnings);
  }
  if (args.size() > 1 && args[1] == kCompareArgument) {
    if (args.size() != 4) {
      err << "dirtally: " << kCompareArgument
          << " needs two catalogues: dirtally --compare OLD.csv NEW.csv\n";
      return RunResult::kCheckUnusable;
    }
    err << environmentWarnings;
    return runCompare(args[2], args[3], Options{}, fs, out, err);
  }
  // Alone on the command line, --help and --version answer and end the run;
  // anywhere else they are arguments like any other.
  const bool onlyArgument = args.size() == 2;
  if (onlyArgument && args[1] == "--version") {
    out << "dirtally " << DIRTALLY_VERSION << '\n';
    return finishOutput(out, err, RunResult::kOk);
  }
  out << "dirTally 0.09b\n"
         "Commandline tools for everybody for every need.\n"
         "\n";
  if (onlyArgument && args[1] == "--help") {
    printUsage(out);
    printCheckUsage(out);
    return finishOutput(out, err, RunResult::kOk);
  }
  RunState state;
  parseSwitches(args, &state.options, &state.dupesStay);

  RunResult result = RunResult::kOk;
  if (args.size() < 2) {
    printUsage(out);
  } else {
    if (const std::string warnings = std::string(environmentWarnings) + ignoredArgumentWarnings(args);
        !warnings.empty()) {
      out << std::flush;
      err << warnings;
    }
    if (!startingDirectoryTakesTheCatalogue(fs, out, err)) {
      return finishOutput(out, err, RunResult::kCsvNotWritten);
    }
    const HandledDirectory handled =
        handleDirectory(state.options, state.catalogue, fs, args[1], out, err, settings);
    if (!handled.scanned) result = RunResult::kScanDirectoryUnusable;
    out << "Scanning for dupes and errors....\n" << std::flush;
    const DupePass dupes(state.catalogue, state.options, state.dupesStay);
    // The lines are final now. With reader threads the file is written while
    // the report goes to the console, which flushes after every block; the
    // console shows the same text in the same order either way.
    CsvWriter csv(state.catalogue, fs, handled.start, handled.startError, handled.baseName,
                  settings.readers > 1, handled.nativeBaseName);
    dupes.report(out);
    reportFileCount(state.catalogue, out);
    if (!csv.finish(out, err) && result == RunResult::kOk) result = RunResult::kCsvNotWritten;
    // Once the warnings have scrolled away, the catalogue must not look complete.
    if (const std::string summary = leftOutSummary(state.catalogue); !summary.empty()) {
      out << std::flush;
      err << summary;
    }
    reportApproximateNames(state.catalogue, out, err);
  }
  return finishOutput(out, err, result);
}

}  // namespace

RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err, const ScanSettings& settings,
              std::string_view environmentWarnings) {
  // Running out of memory anywhere (the catalogue, the walk, a reader thread,
  // the duplicate pass, the writer) ends up here: whatever was being built is
  // let go on the way, and the old catalogue stays as it was, since it is
  // replaced only by a complete new one.
  try {
    return runUnguarded(args, fs, out, err, settings, environmentWarnings);
  } catch (const std::bad_alloc&) {
    // A scan that stopped half way has taken its display off the terminal
    // on the way out, so the message stands on a line of its own.
    out << std::flush;
    err << "dirtally: out of memory\n";
    return RunResult::kOutOfMemory;
  }
}

}  // namespace dirtally
