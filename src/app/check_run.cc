#include "app/check_run.h"

#include <memory>

#include "catalog/catalogue.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "check/catalogue_file.h"
#include "check/tree_check.h"
#include "platform/path_syntax.h"

namespace dirtally {

void printCheckUsage(std::ostream& out) {
  out << "\n"
         "Checking:\n"
         "  dirtally --check CATALOGUE.csv DIRECTORY [/nolower]\n"
         "  scans DIRECTORY and compares it with the catalogue written of it\n"
         "  earlier: each file that is CHANGED, MISSING or NEW, then a summary.\n"
         "  Nothing is written. Exit status 0 when nothing differs, 1 when\n"
         "  something does, 2 when the catalogue or DIRECTORY cannot be used.\n"
         "\n"
         "Comparing:\n"
         "  dirtally --compare OLD.csv NEW.csv\n"
         "  compares two catalogues the same way, NEW.csv in the place of the\n"
         "  tree; no tree is read.\n";
}

RunResult runCheck(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings) {
  const std::string& cataloguePath = commandLine.catalogue;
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
    std::string lineCopy;
    err << messageLine(Severity::kError, "not a catalogue", cataloguePath,
                       "line " + std::to_string(file.badLineNumber()) + ": " +
                           std::string(shownName(file.badLine(), &lineCopy)));
    return RunResult::kCheckUnusable;
  };
  if (!file.ok()) return refused();
  // With reader threads the rest is read while the tree is scanned, as the
  // catalogue of a catalogue run is written while its report prints.
  file.readRest(settings.readers > 1);

  err << environmentWarnings << commandLine.ignoredArguments;
  Catalogue catalogue;
  catalogue.layout = std::make_unique<Catalogue::Layout>();
  // The scan's own console text (Handling, Processing, alerts) is not part of
  // a check; its warnings are.
  std::ostream discarded(nullptr);
  ScanSettings quiet = settings;
  quiet.consoleText = false;
  const bool scanned =
      handleDirectory(commandLine.options, catalogue, fs, commandLine.directory, discarded, err,
                      quiet)
          .scanned;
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

RunResult runCompare(const std::string& oldCatalogue, const std::string& newCatalogue,
                     const Options& options, FileSystem& fs, std::ostream& out,
                     std::ostream& err) {
  (void)oldCatalogue;
  (void)newCatalogue;
  (void)options;
  (void)fs;
  (void)out;
  err << "dirtally: --compare is not available yet\n";
  return RunResult::kCheckUnusable;
}

}  // namespace dirtally
