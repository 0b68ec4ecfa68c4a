#include "app/run.h"

#include <memory>

#include "analysis/dupes.h"
#include "analysis/file_count.h"
#include "app/switches.h"
#include "output/csv_writer.h"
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

bool handleDirectory(RunState& state, FileSystem& fs, std::string* directoryText, std::ostream& out,
                     std::ostream& err) {
  const std::string fullPath = *directoryText;
  const std::unique_ptr<SavedDirectory> start = fs.getCurrentDirectory();
  const int startError = fs.lastError();

  const std::size_t separator = directoryText->find_last_of("\\/");
  if (separator != std::string::npos) directoryText->erase(0, separator + 1);
  out << "  Handling: " << *directoryText << '\n';
  state.relPath.assign(1, '\\');

  if (!start) {
    // Without a way back the catalogue would land inside the scanned tree.
    out << std::flush;
    err << "dirtally: cannot remember the starting directory: " << fs.describeError(startError)
        << '\n';
    return false;
  }
  if (!fs.setCurrentDirectory(fullPath)) {
    out << std::flush;
    err << "dirtally: cannot enter directory " << fullPath << ": "
        << fs.describeError(fs.lastError()) << '\n';
    return false;
  }
  scanDirectory(state, fs, out, err);
  if (!fs.setCurrentDirectory(*start)) {
    out << std::flush;
    err << "dirtally: warning: cannot return to the starting directory: "
        << fs.describeError(fs.lastError()) << '\n';
  }
  return true;
}

RunResult run(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
              std::ostream& err) {
  out << "dirTally 0.09b\n"
         "Commandline tools for everybody for every need.\n"
         "\n";
  RunState state;
  bool dupesStay = false;
  parseSwitches(args, state, &dupesStay);

  RunResult result = RunResult::kOk;
  if (args.size() < 2) {
    printUsage(out);
  } else {
    std::string baseName = args[1];
    if (!handleDirectory(state, fs, &baseName, out, err))
      result = RunResult::kScanDirectoryUnusable;
    out << "Scanning for dupes and errors....\n" << std::flush;
    relocateAndReportDupes(state, dupesStay, out);
    reportFileCount(state, out);
    if (!writeCsvFile(state, fs, baseName, out, err) && result == RunResult::kOk) {
      result = RunResult::kCsvNotWritten;
    }
  }
  out.flush();
  if (!out) {
    err << "dirtally: cannot write to standard output\n";
    return RunResult::kOutputFailed;
  }
  return result;
}

}  // namespace dirtally
