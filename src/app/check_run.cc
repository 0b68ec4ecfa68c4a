#include "app/check_run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/update_run.h"
#include "catalog/catalogue.h"
#include "catalog/message_text.h"
#include "check/catalogue_file.h"
#include "check/catalogue_lines.h"
#include "check/tree_check.h"
#include "output/times_file.h"
#include "platform/path_syntax.h"
#include "platform/terminal.h"

namespace dirtally {

void printCheckUsage(std::ostream& out) {
  out << "\n"
         "Names that begin with a dot:\n"
         "  dirtally --all DIRECTORY, dirtally --all --check CATALOGUE.csv DIRECTORY\n"
         "  walk them too; without --all they are left out, and counted on\n"
         "  standard error.\n"
         "\n"
         "Updating:\n"
         "  dirtally --update [OLD.csv] DIRECTORY [switches]\n"
         "  catalogues DIRECTORY as without --update, and writes beside the\n"
         "  catalogue its .times file: each file's times, identity and size.\n"
         "  Given OLD.csv with its .times file, files whose size, times and\n"
         "  identity are those recorded keep their checksum and are not read.\n"
         "  A check finds a .times file beside its catalogue and tells a file\n"
         "  whose content changed while its size and times did not: DAMAGED.\n"
         "\n"
         "Checking:\n"
         "  dirtally --check CATALOGUE.csv DIRECTORY [/nolower]\n"
         "  scans DIRECTORY and compares it with the catalogue written of it\n"
         "  earlier: each file that is CHANGED, MOVED, MISSING, UNREADABLE or\n"
         "  NEW, then a summary. Nothing is written. Exit status 0 when nothing\n"
         "  differs, 1 when something does, 2 when the check cannot be made.\n"
         "\n"
         "Comparing:\n"
         "  dirtally --compare OLD.csv NEW.csv\n"
         "  compares two catalogues the same way, NEW.csv in the place of the\n"
         "  tree; no tree is read.\n"
         "\n"
         "  dirtally --version prints the program's name and version.\n";
}

// Opened as it stands where the system takes it so (any path on POSIX, a
// relative one on Windows); otherwise its directory is opened as the scanned
// directory is, and the file by its name in it.
Result<OpenFile> openTypedFile(FileSystem& fs, const std::string& path) {
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  if (!start.ok()) return start.status;
  DirEntry entry;
  entry.name = path;
  Result<OpenFile> opened = fs.openForReading(*start, entry);
  if (const std::size_t nameStart = baseNameStart(path); !opened.ok() && nameStart > 0) {
    const Result<DirectoryHandle> directory = fs.openDirectory(*start, path.substr(0, nameStart));
    if (!directory.ok()) return directory.status;
    entry.name = path.substr(nameStart);
    opened = fs.openForReading(*directory, entry);
  }
  return opened;
}

namespace {

// Opens the catalogue by its path as typed; null, with the reason on `err`,
// when it cannot be opened.
std::unique_ptr<OpenFile> openCatalogue(FileSystem& fs, const std::string& path,
                                        std::ostream& err) {
  Result<OpenFile> opened = openTypedFile(fs, path);
  if (!opened.ok()) {
    err << messageLine(Severity::kError, "cannot read catalogue", path,
                       fs.describe(opened.status));
    return nullptr;
  }
  return std::move(opened.value);
}

// What is wrong with a catalogue that is not ok(), where it is wrong: the
// first bad line by number.
RunResult refuse(const CatalogueFile& file, const std::string& path, const FileSystem& fs,
                 std::ostream& err) {
  if (!file.status().ok()) {
    err << messageLine(Severity::kError, "cannot read catalogue", path, fs.describe(file.status()));
  } else {
    // The line as a shell would take it back, its start only: it may be
    // anything, megabytes of a file that is no catalogue among them.
    err << messageLine(Severity::kError, "not a catalogue", path,
                       "line " + std::to_string(file.badLineNumber()) + ", " +
                           std::string(file.badLineProblem()) + ": " +
                           shellQuoted(file.badLine()) +
                           std::string(file.badLineCut() ? ellipsis().text : ""));
  }
  return RunResult::kCheckUnusable;
}

// The end of a check or a comparison: the hint where names differ only in
// their case, and the result by what was found; a check whose lines could
// not all be written could not be made.
RunResult finishCheck(std::ostream& out, std::ostream& err, const CheckCounts& counts,
                      std::string_view caseHint) {
  if (counts.caseOnly > 0) {
    out << std::flush;
    err << "dirtally: " << counts.caseOnly
        << (counts.caseOnly == 1 ? " file differs only in the case of A-Z in its name, "
                                 : " files differ only in the case of A-Z in their names, ")
        << caseHint << '\n';
  }
  const RunResult result =
      finishOutput(out, err, counts.differs() ? RunResult::kCheckDiffers : RunResult::kOk);
  return result == RunResult::kOutputFailed ? RunResult::kCheckUnusable : result;
}

// The judge of damage by the times beside the catalogue `path`, as they were
// found (`found`, and why not in `why`), and the stamps taken `now`; none,
// with a warning on `err` where the times cannot be used, or without one
// where there are none.
std::optional<DamageJudge> judgeByTimes(const std::string& path, TimesFound found,
                                        const std::string& why, const CatalogueTimes& times,
                                        const StampList& now,
                                        std::ostream& err) {
  switch (found) {
    case TimesFound::kUsed:
      return damageJudge(times, now);
    case TimesFound::kRefused:
      err << messageLine(Severity::kWarning, "not using the times", timesFileName(path),
                         why + "; damage is not told");
      return std::nullopt;
    case TimesFound::kMissing:
      break;
  }
  return std::nullopt;
}

// The same with the times read now into *times.
std::optional<DamageJudge> judgeByTimes(FileSystem& fs, const std::string& path,
                                        const CatalogueFile& file, CatalogueTimes* times,
                                        const StampList& now,
                                        std::ostream& err) {
  std::string why;
  const TimesFound found = readTimesBeside(fs, path, file, times, &why);
  return judgeByTimes(path, found, why, *times, now, err);
}

// Runs `body`; memory that runs out on the way, on any thread, means that
// the check could not be made.
template <class Body>
RunResult guarded(std::ostream& out, std::ostream& err, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    out << std::flush;
    err << "dirtally: out of memory\n";
    return RunResult::kCheckUnusable;
  }
}

// Where the catalogue at `path` lies: its directory's identity and its name
// there, with the name of the times file beside it, so that a check of a
// tree they lie in leaves them out; none where its directory cannot be
// opened.
std::optional<ExcludedFile> catalogueLocation(FileSystem& fs, const std::string& path) {
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  if (!start.ok()) return std::nullopt;
  const std::size_t nameStart = baseNameStart(path);
  const std::string name = path.substr(nameStart);
  if (nameStart == 0) return ExcludedFile{start->id(), {name, timesFileName(name)}};
  const Result<DirectoryHandle> directory = fs.openDirectory(*start, path.substr(0, nameStart));
  if (!directory.ok()) return std::nullopt;
  return ExcludedFile{directory->id(), {name, timesFileName(name)}};
}

// Whether a record line (the first way it can be read) names a file whose
// name, or the name of a folder on whose path it is, begins with a dot.
bool namesDotEntry(std::string_view line) {
  if (!line.starts_with('.') && line.find("\\.") == std::string_view::npos) return false;
  LineSplit splits[kMaxSplits];
  if (lineSplits(line, splits) == 0) return false;
  return splits[0].name.starts_with('.') || splits[0].path.find("\\.") != std::string_view::npos;
}

// The lines of `lines` that name a dot entry, counted on a thread of its own
// from the moment this is made (where one is to be had, else when asked),
// where `wanted`; the thread only reads `lines`, which must outlive it.
class DotNamesCount {
 public:
  DotNamesCount(const CatalogueLines& lines, bool wanted) : lines_(lines), wanted_(wanted) {
    if (!wanted_) return;
    try {
      thread_ = std::jthread([this] { count_ = count(lines_); });
    } catch (const std::system_error&) {
      // counted in hint()
    }
  }
  // The hint after a check without --all of a catalogue that holds names
  // beginning with a dot, which only --all walks; empty where it holds none
  // or the count is not wanted.
  std::string hint();

 private:
  static std::size_t count(const CatalogueLines& lines) {
    std::size_t n = 0;
    lines.forEach([&](std::size_t, std::string_view line) { n += namesDotEntry(line) ? 1 : 0; });
    return n;
  }

  const CatalogueLines& lines_;
  const bool wanted_;
  std::size_t count_ = 0;  // the thread's until it is joined
  std::jthread thread_;
};

std::string DotNamesCount::hint() {
  if (!wanted_) return {};
  if (thread_.joinable()) {
    thread_.join();
  } else {
    count_ = count(lines_);
  }
  const std::size_t n = count_;
  if (n == 0) return {};
  return "dirtally: " + std::to_string(n) +
         (n == 1 ? " file of the catalogue is in a folder or has a name"
                 : " files of the catalogue are in folders or have names") +
         " that begin with a dot, which only --all walks, as when a catalogue written with "
         "--all is checked without it\n";
}

RunResult checkUnguarded(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                         std::ostream& err, const ScanSettings& settings,
                         std::string_view environmentWarnings) {
  // The catalogue is held open while the tree is scanned.
  if (!descriptorsLeaveRoomToRead(fs, 1, out, err)) return RunResult::kCheckUnusable;
  const std::string& cataloguePath = commandLine.catalogue;
  std::unique_ptr<OpenFile> opened = openCatalogue(fs, cataloguePath, err);
  if (!opened) return RunResult::kCheckUnusable;
  CatalogueFile file(std::move(opened));
  if (!file.ok()) return refuse(file, cataloguePath, fs, err);
  // With reader threads the rest is read while the tree is scanned, as the
  // catalogue of a catalogue run is written while its report prints; so it
  // is where the progress line is shown, which learns from it how much the
  // scan has to read. Found broken on the way, it stops the scan: what the
  // tree holds no longer matters. Without a thread of its own it is read
  // before the scan.
  std::atomic<bool> broken{false};
  const bool inBackground = settings.readers > 1 || settings.progress != nullptr;
  file.readRest(inBackground, settings.progress, &broken);
  if (broken.load()) {
    file.finish();
    return refuse(file, cataloguePath, fs, err);
  }

  err << environmentWarnings << commandLine.ignoredArguments;
  Catalogue catalogue;
  catalogue.layout = std::make_unique<Catalogue::Layout>();
  // Where the tree is as catalogued, its files' names are the catalogue's:
  // kept where the catalogue's text holds them.
  catalogue.csvLines.takeNamesFrom(&file);
  // The scan's own console text (Handling, Processing, alerts) is not part of
  // a check, and neither are its warnings: what differs from the catalogue
  // is in the check's own lines (UNREADABLE, MISSING), and what is as it was
  // when it was catalogued is no news. The catalogue itself, where it lies in
  // the tree, is no file of it.
  std::ostream discarded(nullptr);
  ScanSettings quiet = settings;
  quiet.consoleText = false;
  quiet.warnings = false;
  quiet.stop = &broken;
  quiet.excluded = catalogueLocation(fs, cataloguePath);
  // With a times file beside the catalogue, each file's stamp is taken, so
  // that a changed file that kept its size and times is told as damaged.
  // Whether the times belong to the catalogue is known once it is read.
  const std::string timesPath = timesFileName(cataloguePath);
  const bool timesBeside = openTypedFile(fs, timesPath).ok();
  ScanStamps stamps;
  stamps.forCheck = true;
  // Where the catalogue was read before the scan, so are the times: the scan
  // then stamps only the files whose trusted lines record other content than
  // they hold now, the only ones the judge asks of.
  CatalogueTimes times;
  std::string timesWhy;
  TimesFound timesFound = TimesFound::kMissing;
  std::optional<OlderCatalogue> known;
  // Where the catalogue is read during the scan, so are the times.
  std::optional<TimesBeside> timesDuringScan;
  if (timesBeside) {
    quiet.stamps = &stamps;
    if (inBackground) {
      timesDuringScan.emplace(fs, cataloguePath);
    } else {
      timesFound = readTimesBeside(fs, cataloguePath, file, &times, &timesWhy);
      if (timesFound == TimesFound::kUsed) {
        known.emplace(file.lines(), file.dupeReadings(), std::move(times),
                      commandLine.options.noLower, true);
        stamps.known = &*known;
      }
    }
  }
  const HandledDirectory handled = handleDirectory(commandLine.options, catalogue, fs,
                                                   commandLine.directory, discarded, err, quiet);
  file.finish();
  catalogue.csvLines.namesIn(file.text());
  if (!file.ok()) return refuse(file, cataloguePath, fs, err);
  if (!handled.entered) return RunResult::kCheckUnusable;
  // A directory that could not be entered or listed hides what the catalogue
  // holds below it; the scanned directory itself, everything: there is
  // nothing to compare.
  std::vector<UnlistedDirectory> unlisted;
  for (const Catalogue::Layout::Missed& missed : catalogue.layout->missedDirectories) {
    if (missed.relPath == "\\") {
      out << std::flush;
      err << messageLine(Severity::kError, "cannot list directory", commandLine.directory,
                         missed.reason);
      return RunResult::kCheckUnusable;
    }
    unlisted.push_back({missed.relPath, missed.reason});
  }
  std::optional<DamageJudge> damaged;
  if (timesBeside) {
    if (timesDuringScan) {
      timesDuringScan->wait();
      timesFound = timesDuringScan->result(file, &times, &timesWhy);
    }
    damaged = judgeByTimes(cataloguePath, timesFound, timesWhy, known ? known->times() : times,
                           stamps.stamps, err);
  }
  const CatalogueTree tree(catalogue);
  // Without --all, the lines that name a dot entry are counted beside the
  // check of the tree, which only reads the same lines too.
  DotNamesCount dots(file.lines(), !commandLine.options.all);
  const CheckCounts counts = checkTree(file.lines(), file.dupeReadings(), tree, unlisted,
                                       "checked", out, damaged ? &*damaged : nullptr);
  if (const std::string hint = dots.hint(); !hint.empty()) {
    out << std::flush;
    err << hint;
  }
  return finishCheck(out, err, counts,
                     "as when a catalogue written with /nolower, which lowercases names, is "
                     "checked without it");
}

}  // namespace

RunResult runCheck(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings) {
  return guarded(out, err,
                 [&] { return checkUnguarded(commandLine, fs, out, err, settings, environmentWarnings); });
}

RunResult runCompare(const std::string& oldCatalogue, const std::string& newCatalogue,
                     const Options& /*options*/, FileSystem& fs, std::ostream& out,
                     std::ostream& err) {
  return guarded(out, err, [&] {
    std::unique_ptr<OpenFile> openedOld = openCatalogue(fs, oldCatalogue, err);
    if (!openedOld) return RunResult::kCheckUnusable;
    std::unique_ptr<OpenFile> openedNew = openCatalogue(fs, newCatalogue, err);
    if (!openedNew) return RunResult::kCheckUnusable;
    CatalogueFile older(std::move(openedOld));
    if (!older.ok()) return refuse(older, oldCatalogue, fs, err);
    auto newer = std::make_unique<CatalogueFile>(std::move(openedNew));
    if (!newer->ok()) return refuse(*newer, newCatalogue, fs, err);
    // The new one is read first and kept as a scan keeps its files (names,
    // directories and records of fixed width), its text let go before the
    // old one is read: the two texts are never held at once.
    newer->readRest(false);
    newer->finish();
    const bool newerOk = newer->ok();
    Catalogue newFiles;
    // Where both have times, the new catalogue's stamps are those of the
    // files it stands for; its times are bound to its text, read now.
    CatalogueTimes newTimes;
    bool newTimesUsed = false;
    if (newerOk) {
      newTimesUsed = judgeByTimes(fs, newCatalogue, *newer, &newTimes, {}, err).has_value();
      newFiles = catalogueOfLines(newer->lines(), newer->dupeReadings());
      newer.reset();
    }
    older.readRest(false);
    older.finish();
    if (!older.ok()) return refuse(older, oldCatalogue, fs, err);
    CatalogueTimes oldTimes;
    std::optional<DamageJudge> damaged;
    if (newTimesUsed) {
      damaged = judgeByTimes(fs, oldCatalogue, older, &oldTimes, newTimes.stamps, err);
    }
    if (!newerOk) return refuse(*newer, newCatalogue, fs, err);
    const CatalogueTree tree(newFiles);
    const CheckCounts counts = checkTree(older.lines(), older.dupeReadings(), tree, {},
                                         "compared", out, damaged ? &*damaged : nullptr);
    return finishCheck(out, err, counts,
                       "as when " + shellQuoted(oldCatalogue) +
                           " was written with /nolower, which lowercases names, and " +
                           shellQuoted(newCatalogue) + " without it");
  });
}

}  // namespace dirtally
