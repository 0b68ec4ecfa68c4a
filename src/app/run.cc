#include "app/run.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "analysis/dupes.h"
#include "analysis/file_count.h"
#include "app/run_state.h"
#include "app/switches.h"
#include "catalog/name_text.h"
#include "output/csv_writer.h"
#include "platform/path_syntax.h"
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

HandledDirectory handleDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                                 const std::string& directoryText, std::ostream& out,
                                 std::ostream& err, const ScanSettings& settings) {
  HandledDirectory handled{directoryBaseName(directoryText)};
  const Result<SavedDirectory> start = fs.getCurrentDirectory();
  std::string copy;
  out << "  Handling: " << shownName(handled.baseName, &copy) << '\n';

  if (!start.ok()) {
    // Without a way back the catalogue would land inside the scanned tree.
    out << std::flush;
    err << "dirtally: cannot remember the starting directory: " << fs.describe(start.status)
        << '\n';
    return handled;
  }
  if (const Status entered = fs.setCurrentDirectory(directoryText); !entered.ok()) {
    out << std::flush;
    err << "dirtally: cannot enter directory " << shownName(directoryText, &copy) << ": "
        << fs.describe(entered) << '\n';
    return handled;
  }
  handled.scanned = true;
  scanDirectory(options, catalogue, fs, out, err, settings);
  if (const Status back = fs.setCurrentDirectory(*start); !back.ok()) {
    out << std::flush;
    err << "dirtally: warning: cannot return to the starting directory: " << fs.describe(back)
        << '\n';
  }
  return handled;
}

unsigned readerThreads(const char* setting, unsigned processors) {
  if (setting != nullptr) {
    unsigned value = 0;
    const std::string_view text(setting);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 256) {
      return value;
    }
  }
  return std::clamp(processors, 1u, kDefaultReadersCap);
}

bool showProgress(const char* setting, bool standardErrorIsTerminal) {
  if (setting != nullptr && std::string_view(setting) == "0") return false;
  if (setting != nullptr && std::string_view(setting) == "1") return true;
  return standardErrorIsTerminal;
}

RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err, const ScanSettings& settings) {
  out << "dirTally 0.09b\n"
         "Commandline tools for everybody for every need.\n"
         "\n";
  RunState state;
  parseSwitches(args, &state.options, &state.dupesStay);

  RunResult result = RunResult::kOk;
  if (args.size() < 2) {
    printUsage(out);
  } else {
    const HandledDirectory handled =
        handleDirectory(state.options, state.catalogue, fs, args[1], out, err, settings);
    if (!handled.scanned) result = RunResult::kScanDirectoryUnusable;
    out << "Scanning for dupes and errors....\n" << std::flush;
    const DupePass dupes(state.catalogue, state.options, state.dupesStay);
    // The lines are final now. With reader threads the file is written while
    // the report goes to the console, which flushes after every block; the
    // console shows the same text in the same order either way.
    CsvWriter csv(state.catalogue, fs, handled.baseName, settings.readers > 1);
    dupes.report(out);
    reportFileCount(state.catalogue, out);
    if (!csv.finish(out, err) && result == RunResult::kOk) result = RunResult::kCsvNotWritten;
  }
  out.flush();
  if (!out) {
    err << "dirtally: cannot write to standard output\n";
    return RunResult::kOutputFailed;
  }
  return result;
}

}  // namespace dirtally
