#include "app/run.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <optional>

#include "analysis/dupes.h"
#include "analysis/file_count.h"
#include "app/check_run.h"
#include "app/command_line.h"
#include "app/run_state.h"
#include "app/update_run.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "checksum/crc32.h"
#include "output/csv_writer.h"
#include "output/times_file.h"
#include "platform/descriptor_budget.h"
#include "platform/native_paths.h"
#include "platform/output_failure.h"
#include "platform/path_syntax.h"
#include "platform/process.h"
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

namespace {

std::string_view withoutEndSeparators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string directoryBaseName(std::string_view directoryText) {
  const std::string_view text = withoutEndSeparators(directoryText);
  return std::string(text.substr(baseNameStart(text)));
}

bool endsInDots(std::string_view directoryText) {
  const std::string base = directoryBaseName(directoryText);
  return base == "." || base == "..";
}

BaseName catalogueBaseName(FileSystem& fs, const DirectoryHandle* start,
                           const std::string& directoryText) {
  BaseName base{directoryBaseName(directoryText), directoryBaseName(fs.nativePath(directoryText))};
  // "photos/.." would name the catalogue "..": hidden, and the same for
  // every such run.
  if (start != nullptr && endsInDots(directoryText)) {
    fs.directoryName(*start, directoryText, &base.shown, &base.native);
  }
  return base;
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

// Whether the catalogue of `directoryText` can be made in the starting
// directory, tried before the scan, so that a run whose result could not be
// kept ends at once rather than after hours of scanning: a new file, made by
// the steps the catalogue will take, and a name of the catalogue's length.
// The name is tried with the fewest digits a count has. The reason on `err`
// when not.
bool startingDirectoryTakesTheCatalogue(FileSystem& fs, const std::string& directoryText,
                                        std::ostream& out, std::ostream& err) {
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  const Status status = start.ok() ? probeNewFile(fs, *start.value) : start.status;
  if (!status.ok()) {
    out << std::flush;
    err << messageLine(Severity::kError, "cannot write the catalogue into",
                       currentDirectoryText(), fs.describe(status));
    return false;
  }
  const BaseName base = catalogueBaseName(fs, start.value.get(), directoryText);
  const Status fits =
      fs.nameFits(*start.value, csvFileName(base.shown, 0),
                  base.native.empty() ? std::string() : csvFileName(base.native, 0));
  if (!fits.ok()) {
    out << std::flush;
    err << messageLine(Severity::kError, "cannot name the catalogue after", base.shown,
                       fs.describe(fits));
    return false;
  }
  return true;
}

}  // namespace

bool descriptorsLeaveRoomToRead(FileSystem& fs, std::size_t alsoHeld, std::ostream& out,
                                std::ostream& err) {
  const DescriptorBudget* budget = fs.descriptorBudget();
  if (budget == nullptr || budget->fewestToRead() == 0) return true;
  const std::size_t fewest = budget->fewestToRead() + alsoHeld;
  if (budget->openFileLimit() >= fewest) return true;
  out << std::flush;
  err << "dirtally: the limit on open files (" << budget->openFileLimit()
      << ") leaves none for reading; " << fewest << " at least are needed\n";
  return false;
}

HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings) {
  HandledDirectory handled;
  // The starting directory is held by its handle from here on: the catalogue
  // is written through it, so it can never land inside the scanned tree.
  Result<DirectoryHandle> start = fs.openStartingDirectory();
  BaseName base = catalogueBaseName(fs, start.value.get(), directoryText);
  handled.baseName = std::move(base.shown);
  handled.nativeBaseName = std::move(base.native);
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
  handled.entered = true;
  handled.scanned = scanDirectory(options, catalogue, fs,
                                  std::shared_ptr<const DirectoryHandle>(std::move(scanned.value)),
                                  directoryText, out, err, settings);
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

std::string dotNamesSummary(const Catalogue& catalogue) {
  const std::int64_t files = catalogue.dotFilesLeftOut;
  const std::int64_t folders = catalogue.dotDirectoriesLeftOut;
  if (files + folders == 0) return {};
  std::string summary = "dirtally: ";
  if (files > 0) summary += std::to_string(files) + (files == 1 ? " file" : " files");
  if (files > 0 && folders > 0) summary += " and ";
  if (folders > 0) summary += std::to_string(folders) + (folders == 1 ? " folder" : " folders");
  summary += files + folders == 1
                 ? " whose name begins with a dot was left out; --all includes it\n"
                 : " whose names begin with a dot were left out; --all includes them\n";
  return summary;
}

int exitStatus(RunResult result) {
  if (result == RunResult::kOk) return 0;
  return result == RunResult::kCheckUnusable || result == RunResult::kUsageError ? 2 : 1;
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

void printBanner(std::ostream& out) {
  out << "dirTally 0.09b\n"
         "Commandline tools for everybody for every need.\n"
         "\n";
}

// The catalogue run: banner, scan, duplicate pass, extension report, CSV file.
RunResult runCatalogue(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                       std::ostream& err, const ScanSettings& settings,
                       std::string_view environmentWarnings) {
  printBanner(out);
  RunState state;
  state.options = commandLine.options;
  state.dupesStay = commandLine.dupesStay;
  if (const std::string warnings =
          std::string(environmentWarnings) + commandLine.ignoredArguments;
      !warnings.empty()) {
    out << std::flush;
    err << warnings;
  }
  if (!descriptorsLeaveRoomToRead(fs, 0, out, err)) {
    return finishOutput(out, err, RunResult::kTooFewDescriptors);
  }
  if (!startingDirectoryTakesTheCatalogue(fs, commandLine.directory, out, err)) {
    return finishOutput(out, err, RunResult::kCsvNotWritten);
  }
  // An update takes each file's stamp, for the times file, and reads only
  // what the older catalogue cannot prove unchanged.
  const bool update = commandLine.mode == CommandLine::Mode::kUpdate;
  std::optional<UpdateSource> older;
  ScanStamps stamps;
  ScanSettings scan = settings;
  if (update) {
    out << std::flush;
    // As many threads as will read the tree, no more than the processors.
    older.emplace(fs, commandLine.catalogue, state.options.noLower, err,
                  std::min(settings.readers, processorsAvailable()));
    stamps.known = older->known();
    scan.stamps = &stamps;
  }
  // Taken before anything is listed: a file written after it shows a later time.
  const FileTime scanStart = fs.now();
  RunResult result = RunResult::kOk;
  const HandledDirectory handled = handleDirectory(state.options, state.catalogue, fs,
                                                   commandLine.directory, out, err, scan);
  if (!handled.scanned) result = RunResult::kScanDirectoryUnusable;
  // What the older catalogue knew is in the new lines and stamps now: its
  // text and times go before the duplicate pass takes its room.
  stamps.known = nullptr;
  older.reset();
  out << "Scanning for dupes and errors....\n" << std::flush;
  const DupePass dupes(state.catalogue, state.options, state.dupesStay);
  // The lines are final now. With reader threads the file is written while
  // the report goes to the console, which flushes after every block; the
  // console shows the same text in the same order either way.
  CsvWriter csv(state.catalogue, fs, handled.start, handled.startError, handled.baseName,
                settings.readers > 1, handled.nativeBaseName);
  dupes.report(out);
  reportFileCount(state.catalogue, out);
  // The times, bound to the catalogue's bytes, are written once those are
  // known: where the catalogue is written on a thread of its own, while it
  // is put on stable storage, else after it. They take their place only
  // after it has taken its own: a run cut short between the two leaves
  // times that belong to no catalogue, which are never used.
  std::optional<PreparedReplacement> timesAhead;
  const std::string timesName = timesFileName(csv.name());
  const auto writeTimes = [&] {
    CatalogueTimes times;
    times.scanStart = scanStart;
    times.catalogueLength = csv.length();
    times.catalogueCrc = csv.crc();
    times.stamps = std::move(stamps.stamps);
    TimesEncoder encoder(times);
    timesAhead.emplace(prepareReplacement(
        fs, *handled.start, timesName,
        csv.nativeName().empty() ? std::string() : timesFileName(csv.nativeName()),
        [&] { return encoder.next(); }));
  };
  if (update && csv.waitForContent()) writeTimes();
  if (!csv.finish(out, err)) {
    if (result == RunResult::kOk) result = RunResult::kCsvNotWritten;
  } else if (update) {
    if (!timesAhead) writeTimes();
    const Status written = timesAhead->commit();
    if (!written.ok()) {
      out << std::flush;
      err << messageLine(Severity::kError, "cannot write", timesName, fs.describe(written));
      if (result == RunResult::kOk) result = RunResult::kCsvNotWritten;
    }
  }
  // Once the warnings have scrolled away, the catalogue must not look complete.
  if (const std::string summary = leftOutSummary(state.catalogue); !summary.empty()) {
    out << std::flush;
    err << summary;
  }
  reportApproximateNames(state.catalogue, out, err);
  if (const std::string dots = dotNamesSummary(state.catalogue); !dots.empty()) {
    out << std::flush;
    err << dots;
  }
  if (update && !commandLine.catalogue.empty()) {
    out << std::flush;
    err << updateSummary(commandLine.catalogue, stamps.knownFiles,
                         state.catalogue.fileCount - stamps.knownFiles);
  }
  return finishOutput(out, err, result);
}

RunResult runUnguarded(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                       std::ostream& err, const ScanSettings& settings,
                       std::string_view environmentWarnings) {
  const CommandLine commandLine = parseCommandLine(args);
  switch (commandLine.mode) {
    case CommandLine::Mode::kCatalogue:
    case CommandLine::Mode::kUpdate:
      return runCatalogue(commandLine, fs, out, err, settings, environmentWarnings);
    case CommandLine::Mode::kCheck:
      return runCheck(commandLine, fs, out, err, settings, environmentWarnings);
    case CommandLine::Mode::kCompare:
      err << environmentWarnings << commandLine.ignoredArguments;
      return runCompare(commandLine.catalogue, commandLine.newCatalogue, commandLine.options, fs,
                        out, err);
    case CommandLine::Mode::kVersion:
      out << "dirtally " << DIRTALLY_VERSION << '\n';
      return finishOutput(out, err, RunResult::kOk);
    case CommandLine::Mode::kHelp:
      printBanner(out);
      printUsage(out);
      printCheckUsage(out);
      return finishOutput(out, err, RunResult::kOk);
    case CommandLine::Mode::kUsageError:
      err << commandLine.problem;
      if (commandLine.showUsage) {
        printBanner(err);
        printUsage(err);
        printCheckUsage(err);
      }
      return RunResult::kUsageError;
  }
  return RunResult::kUsageError;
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
