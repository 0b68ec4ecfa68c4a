#include "app/check_run.h"

#include <memory>

#include "app/switches.h"
#include "catalog/catalogue.h"
#include "catalog/message_text.h"
#include "check/catalogue_file.h"
#include "check/tree_check.h"
#include "platform/path_syntax.h"
#include "platform/terminal.h"

namespace dirtally {

void printCheckUsage(std::ostream& out) {
  out << "\n"
         "Checking:\n"
         "  dirtally --check CATALOGUE.csv DIRECTORY [/nolower]\n"
         "  scans DIRECTORY and compares it with the catalogue written of it\n"
         "  earlier: each file that is CHANGED, MISSING or NEW, then a summary.\n"
         "  Nothing is written. Exit status 0 when nothing differs, 1 when\n"
         "  something does, 2 when the catalogue or DIRECTORY cannot be used.\n";
}

RunResult runCheck(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings) {
  if (args.size() < 4) {
    err << "dirtally: " << kCheckArgument
        << " needs a catalogue and a directory: dirtally --check CATALOGUE.csv DIRECTORY\n";
    return RunResult::kCheckUnusable;
  }
  const std::string& cataloguePath = args[2];
  const auto unusable = [&](std::string_view reason) {
    err << messageLine(Severity::kError, "cannot read catalogue", cataloguePath, reason);
    return RunResult::kCheckUnusable;
  };
  // The file by its path as typed, relative to the starting directory or
  // absolute. Opened as it stands where the system takes it so (any path on
  // POSIX, a relative one on Windows); otherwise its directory is opened as
  // the scanned directory is, and the file by its name in it.
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  if (!start.ok()) return unusable(fs.describe(start.status));
  DirEntry entry;
  entry.name = cataloguePath;
  Result<OpenFile> opened = fs.openForReading(*start, entry);
  if (const std::size_t nameStart = baseNameStart(cataloguePath); !opened.ok() && nameStart > 0) {
    const Result<DirectoryHandle> directory =
        fs.openDirectory(*start, cataloguePath.substr(0, nameStart));
    if (!directory.ok()) return unusable(fs.describe(directory.status));
    entry.name = cataloguePath.substr(nameStart);
    opened = fs.openForReading(*directory, entry);
  }
  if (!opened.ok()) return unusable(fs.describe(opened.status));
  CatalogueFile file(std::move(opened.value));
  // What is wrong with it where it is wrong; the first bad line by number.
  const auto refused = [&] {
    if (!file.status().ok()) return unusable(fs.describe(file.status()));
    // The line as a shell would take it back, its start only: it may be
    // anything, megabytes of a file that is no catalogue among them.
    err << messageLine(Severity::kError, "not a catalogue", cataloguePath,
                       "line " + std::to_string(file.badLineNumber()) + ", " +
                           std::string(file.badLineProblem()) + ": " +
                           shellQuoted(file.badLine()) +
                           std::string(file.badLineCut() ? ellipsis().text : ""));
    return RunResult::kCheckUnusable;
  };
  if (!file.ok()) return refused();
  // With reader threads the rest is read while the tree is scanned, as the
  // catalogue of a catalogue run is written while its report prints.
  file.readRest(settings.readers > 1);

  // What follows the directory is read as after a catalogue run's directory.
  std::vector<std::string> afterDirectory{args[0], args[3]};
  afterDirectory.insert(afterDirectory.end(), args.begin() + 4, args.end());
  err << environmentWarnings << ignoredArgumentWarnings(afterDirectory);
  Options options;
  bool dupesStay = false;
  parseSwitches(args, &options, &dupesStay);
  Catalogue catalogue;
  catalogue.layout = std::make_unique<Catalogue::Layout>();
  // The scan's own console text (Handling, Processing, alerts) is not part of
  // a check; its warnings are.
  std::ostream discarded(nullptr);
  ScanSettings quiet = settings;
  quiet.consoleText = false;
  const bool scanned =
      handleDirectory(options, catalogue, fs, args[3], discarded, err, quiet).scanned;
  file.finish();
  if (!file.ok()) return refused();
  if (!scanned) return RunResult::kCheckUnusable;
  const CatalogueTree tree(catalogue);
  const CheckCounts counts = checkTree(file.lines(), file.dupeReadings(), tree, out);
  // Files below a directory that could not be entered show as missing: the
  // summary says the tree was not seen whole.
  if (const std::string summary = leftOutSummary(catalogue); !summary.empty()) {
    out << std::flush;
    err << summary;
  }
  return finishOutput(out, err, counts.differs() ? RunResult::kCheckDiffers : RunResult::kOk);
}

}  // namespace dirtally
