#include "scan/scan_directory.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "checksum/read_buffer.h"
#include "platform/descriptor_budget.h"
#include "platform/native_paths.h"
#include "scan/file_crc32.h"
#include "scan/listing_ahead.h"
#include "scan/reader_pool.h"
#include "scan/recorder.h"

namespace dirtally {
namespace {

// Reads each file on the walker's own thread as it is met.
class DirectSink final : public WalkSink {
 public:
  DirectSink(FileSystem& fs, Recorder& recorder) : fs_(fs), recorder_(recorder) {}
  void file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) override {
    if (recorder_.stopped()) {
      recorder_.record(*run, entry, FileChecksum{});
      return;
    }
    FileChecksum sum;
    const ScanStamps* stamps = recorder_.stamps();
    const KnownLine known = stamps != nullptr && stamps->known != nullptr
                                ? stamps->known->lineOf(run->relPath, entry, files_++, &next_)
                                : KnownLine{};
    if (stamps == nullptr || !takeStamp(fs_, *run->directory, entry, *stamps, known, &sum)) {
      sum = fileCrc32(fs_, *run->directory, entry, buffer_, recorder_.progress(), stamps, known);
    }
    recorder_.record(*run, entry, sum);
  }
  void print(std::string_view text, bool flush) override { recorder_.print(text, flush); }
  void warn(std::string_view text) override { recorder_.warn(text); }

 private:
  FileSystem& fs_;
  Recorder& recorder_;
  ReadBuffer buffer_;
  std::size_t files_ = 0;  // handed on so far
  KnownCursor next_;       // the place in the older catalogue after the file found last
};

// Names the walk never takes: "." and "..", and the empty name no entry
// should have.
bool isSelfOrParent(const std::string& own) {
  return own.empty() || own == "." || own == "..";
}

// Whether the walk leaves an entry out: "." and "..", and without --all every
// name that begins with a dot, by the entry's own name, not by its shown
// form (a name starting with a fullwidth dot shows as a dot name on Windows).
bool leftOut(const DirEntry& entry, bool all) {
  const std::string& own = entry.openName();
  return isSelfOrParent(own) || (!all && own[0] == '.');
}

class Walker {
 public:
  // With `ahead`, the subdirectories are opened and listed ahead of the walk.
  Walker(FileSystem& fs, WalkSink& sink, ScanProgress* progress, std::string_view directoryText,
         ListingAhead* ahead, bool all, const std::atomic<bool>* stop,
         const ExcludedFile* excluded)
      : fs_(fs),
        sink_(sink),
        progress_(progress),
        directoryText_(directoryText),
        ahead_(ahead),
        all_(all),
        stop_(stop),
        excluded_(excluded) {}
  // The levels go deepest first, each while the ones above it are still
  // held, also when the walk stops half way.
  ~Walker() {
    while (!levels_.empty()) levels_.pop_back();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Directories that could not be listed or entered, in the order met.
  std::int64_t missed() const { return static_cast<std::int64_t>(missed_.size()); }
  std::vector<Catalogue::Layout::Missed>& missedDirectories() { return missed_; }

  // Names of files and directories met, those left out aside, whose shown
  // form is not the name itself (DirEntry::nativeName).
  std::int64_t approximateNames() const { return approximateNames_; }

  // Files and directories left out for a name that begins with a dot, in the
  // directories walked (not below a directory left out).
  std::int64_t dotFilesLeftOut() const { return dotFiles_; }
  std::int64_t dotDirectoriesLeftOut() const { return dotDirectories_; }

  // Walks the tree depth-first in listing order, one level of levels_ per
  // directory on the way down: no depth the file system holds is too deep.
  // False when the scanned directory itself could not be listed.
  bool scanRoot(const std::shared_ptr<const DirectoryHandle>& root) {
    relPath_.assign(1, '\\');
    if (progress_ != nullptr) progress_->enterDirectory(relPath_);
    const bool listed = descend(root, remember(root->id(), kNoParent, nullptr), 0, 0, nullptr);
    while (!levels_.empty() && !stopped()) step();
    sink_.publish();
    return listed;
  }

 private:
  // A directory entered, as the walk first came to it: its name below the
  // directory it was entered from. Each costs its own name, whatever the
  // number of ways that lead to it.
  static constexpr std::size_t kNoParent = SIZE_MAX;
  static constexpr std::size_t kLeft = SIZE_MAX;
  struct Entered {
    std::size_t parent;      // index in entered_, kNoParent for the scanned directory
    std::string name;        // as listed
    std::string nativeName;  // as listed (DirEntry::nativeName), to be opened again by
    std::size_t level = kLeft;  // index in levels_ while the walk is in it or below it
  };

  // A directory the walk is in or below: what is left to do there.
  struct Level {
    std::shared_ptr<const DirectoryHandle> directory;
    Listing listing;
    std::size_t next = 0;                 // the entry of the listing to take next
    std::shared_ptr<const FileRun> run;   // the files met since the last subdirectory
    std::size_t entered = 0;              // index in entered_
    // relPath_ and below_ of the directory above, as they are to be again
    // when this one is left.
    std::size_t parentRelLength = 0;
    std::size_t parentBelowLength = 0;
  };

  // A directory entered: from now on its identity stands for it, and no
  // longer for one entered earlier that it may have been handed on from.
  std::size_t remember(const DirectoryId& id, std::size_t parent, const DirEntry* entry) {
    index_.insert_or_assign(id, entered_.size());
    Entered& entered = entered_.emplace_back(Entered{parent, {}, {}});
    if (entry != nullptr) {
      entered.name = entry->name;
      entered.nativeName = entry->nativeName;
    }
    return entered_.size() - 1;
  }

  // Lists `directory`, the one entered_[entered] names (unless it was listed
  // ahead: `ahead`), and goes down into it: true. When it cannot be listed,
  // that is told and the walk stays where it was: false.
  bool descend(std::shared_ptr<const DirectoryHandle> directory, std::size_t entered,
               std::size_t parentRelLength, std::size_t parentBelowLength,
               ListingAhead::Taken* ahead) {
    Level level;
    Status listed;
    if (ahead != nullptr) {
      listed = ahead->listed;
      level.listing = std::move(ahead->listing);
    } else {
      listed = fs_.list(*directory, &level.listing);
    }
    if (!listed.ok()) {
      warnMissed("cannot list directory", listed);
      return false;
    }
    if (ahead_ != nullptr) ahead_->enter(directory, level.listing.entries);
    level.directory = std::move(directory);
    level.entered = entered;
    level.parentRelLength = parentRelLength;
    level.parentBelowLength = parentBelowLength;
    entered_[entered].level = levels_.size();
    levels_.push_back(std::move(level));
    return true;
  }

  // Takes the entries of the deepest level up to its next subdirectory, or
  // to its end, and leaves it then.
  void step() {
    Level& level = levels_.back();
    while (level.next < level.listing.entries.size()) {
      if (stopped()) return;
      DirEntry& entry = level.listing.entries[level.next++];
      if (leftOut(entry, all_)) {
        if (!isSelfOrParent(entry.openName())) ++(entry.isDirectory() ? dotDirectories_ : dotFiles_);
        continue;
      }
      if (!entry.nativeName.empty()) ++approximateNames_;
      if (entry.isDirectory()) {
        level.run.reset();
        sink_.publish();
        enterDirectory(level, entry);  // may add a level: `level` is not to be used after it
        return;
      }
      if (excluded_ != nullptr && level.directory->id() == excluded_->directory &&
          std::find(excluded_->names.begin(), excluded_->names.end(), entry.name) !=
              excluded_->names.end()) {
        continue;
      }
      if (!level.run) {
        level.run = std::make_shared<FileRun>(FileRun{level.directory, relPath_,
                                                      pathBelow(directoryText_, below_,
                                                                pathSeparator())});
      }
      sink_.file(level.run, std::move(entry));
    }
    entered_[level.entered].level = kLeft;
    relPath_.resize(level.parentRelLength);
    below_.resize(level.parentBelowLength);
    levels_.pop_back();
    if (ahead_ != nullptr) ahead_->leave();
  }

  void enterDirectory(const Level& parent, const DirEntry& entry) {
    std::string copy;
    const std::string_view shown = shownName(entry.name, &copy);
    if (hasDoubleSpace(shown)) {
      text_.assign("\n  DOUBLE-SPACE ALERT:\n    ").append(shown).push_back('\n');
      sink_.print(text_, true);
    }
    const std::size_t parentLength = relPath_.size();
    relPath_.append(shown);
    relPath_.push_back('\\');
    const std::size_t belowLength = below_.size();
    if (!below_.empty()) below_.push_back(pathSeparator());
    below_.append(entry.name);
    text_.assign("  Processing: ").append(relPath_).push_back('\n');
    sink_.print(text_, false);

    std::optional<ListingAhead::Taken> listedAhead;
    std::shared_ptr<const DirectoryHandle> opened;
    Status openStatus;
    if (ahead_ != nullptr) {
      listedAhead.emplace(ahead_->take());
      opened = std::move(listedAhead->handle);
      openStatus = listedAhead->opened;
    } else {
      Result<DirectoryHandle> result = fs_.openSubdirectory(*parent.directory, entry);
      opened = std::move(result.value);
      openStatus = result.status;
    }
    if (opened == nullptr) {
      warnMissed("cannot enter directory", openStatus);
    } else if (const auto first = index_.find(opened->id());
               first != index_.end() && entered_[first->second].level != kLeft) {
      sink_.warn(messageLine(Severity::kWarning, "not entering directory", userPath(below_),
                             "it leads back into the tree"));
    } else if (first != index_.end() && stillThere(first->second, opened->id())) {
      sink_.warn(messageLine(Severity::kWarning, "not entering directory", userPath(below_),
                             "already catalogued as " + shellQuoted(pathOf(first->second))));
    } else {
      const std::size_t entered = remember(opened->id(), parent.entered, &entry);
      if (progress_ != nullptr) progress_->enterDirectory(relPath_);
      if (descend(std::move(opened), entered, parentLength, belowLength,
                  listedAhead ? &*listedAhead : nullptr)) {
        return;  // relPath_ and below_ are the new level's until it is left
      }
    }
    relPath_.resize(parentLength);
    below_.resize(belowLength);
  }

  // Whether the directory entered_[index], walked and left, is still where
  // the walk found it and still has the identity `id`: opened again by its
  // names from the deepest directory on its way that the walk is in. A
  // directory removed meanwhile may have handed its identity on to a new one,
  // which is then no directory met again but one to walk.
  bool stillThere(std::size_t index, const DirectoryId& id) {
    std::vector<std::size_t> way;  // from there down to entered_[index]
    std::size_t from = index;
    for (; entered_[from].level == kLeft; from = entered_[from].parent) way.push_back(from);
    std::reverse(way.begin(), way.end());
    std::shared_ptr<const DirectoryHandle> at = levels_[entered_[from].level].directory;
    DirEntry step;
    step.attributes = kDirectoryAttribute;
    for (const std::size_t next : way) {
      step.name = entered_[next].name;
      step.nativeName = entered_[next].nativeName;
      Result<DirectoryHandle> opened = fs_.openSubdirectory(*at, step);
      if (!opened.ok()) return false;
      if (next == index) return opened->id() == id;
      at = std::move(opened.value);
    }
    return false;
  }

  bool stopped() const { return stop_.raised(); }

  // The path the walk first entered a directory by, as a user types it.
  std::string pathOf(std::size_t index) const {
    std::vector<const std::string*> names;
    for (std::size_t at = index; entered_[at].parent != kNoParent; at = entered_[at].parent) {
      names.push_back(&entered_[at].name);
    }
    std::string below;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (!below.empty()) below.push_back(pathSeparator());
      below.append(**name);
    }
    return userPath(below);
  }

  std::string userPath(std::string_view below) const {
    return pathBelow(directoryText_, below, pathSeparator());
  }

  // A directory left out of the catalogue: told, and counted for the summary.
  void warnMissed(std::string_view what, Status status) {
    missed_.push_back({relPath_, fs_.describe(status)});
    sink_.warn(messageLine(Severity::kWarning, what, userPath(below_), missed_.back().reason));
  }

  FileSystem& fs_;
  WalkSink& sink_;
  ScanProgress* progress_;
  // Directory being scanned relative to the scanned directory, starting and
  // ending with a backslash, as the catalogue and the Processing lines show it.
  std::string relPath_;
  // The same path as the system takes it: the names as listed, joined by the
  // platform's separator; empty for the scanned directory itself. Messages
  // put the directory argument as typed before it.
  std::string below_;
  const std::string directoryText_;
  ListingAhead* const ahead_;  // null where the walk lists every directory itself
  const bool all_;             // --all: names that begin with a dot are walked too
  const StopFlag stop_;                   // ScanSettings::stop
  const ExcludedFile* const excluded_;    // ScanSettings::excluded, or null
  std::int64_t dotFiles_ = 0;
  std::int64_t dotDirectories_ = 0;
  std::vector<Catalogue::Layout::Missed> missed_;
  // Every directory entered, in the order it was entered, and where each
  // identity stands in it (the directory entered last with it): what lets
  // each directory be walked once.
  std::vector<Entered> entered_;
  std::unordered_map<DirectoryId, std::size_t, DirectoryIdHash> index_;
  // The scanned directory and every directory entered below it that the walk
  // is still in, deepest last: memory linear in the depth, and no stack.
  std::vector<Level> levels_;
  std::string text_;                 // console text being composed
  std::int64_t approximateNames_ = 0;  // names shown in a form that stands for others too
};

// Tells the progress display that the scan started, and that it ended when
// it goes out of scope, on every way out.
class ProgressScope {
 public:
  explicit ProgressScope(ScanProgress* progress) : progress_(progress) {
    if (progress_ != nullptr) progress_->scanStarted();
  }
  ~ProgressScope() {
    if (progress_ != nullptr) progress_->scanEnded();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ScanProgress* progress_;
};

}  // namespace

ScanThreads threadsFor(const ScanSettings& settings, FileSystem& fs,
                       const DirectoryHandle& scanned) {
  // On a share each question is a round trip: asked only where it matters.
  const bool share = (settings.shareReaders != 0 || settings.shareListers != 0) &&
                     fs.storageKind(scanned) == StorageKind::kShare;
  ScanThreads threads{share && settings.shareReaders != 0 ? settings.shareReaders
                                                          : settings.readers,
                      share && settings.shareListers != 0 ? settings.shareListers
                                                          : settings.listers};
  // Where an older catalogue knows the files, most of them cost one
  // metadata call, and listing the folders on the walker's thread sets the
  // pace of many readers: one thread lists ahead in place of one of them,
  // and of eight or more two, since one lister alone is then busy most of
  // the scan. The entries listed ahead are bounded for them together.
  const ScanStamps* stamps = settings.stamps;
  if (threads.listers == 0 && threads.readers >= kReadersForALister && stamps != nullptr &&
      stamps->known != nullptr && !stamps->forCheck) {
    threads.listers = threads.readers >= kReadersForTwoListers ? 2 : 1;
    threads.readers -= threads.listers;
    threads.entriesAhead = ListingAhead::kLocalEntries;
  }
  return threads;
}

bool scanDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                   const std::shared_ptr<const DirectoryHandle>& scanned,
                   std::string_view directoryText, std::ostream& out, std::ostream& err,
                   const ScanSettings& settings) {
  Recorder recorder(options, catalogue, fs, out, err, settings.progress, settings.consoleText,
                    settings.warnings, settings.stamps);
  recorder.setStop(settings.stop);
  // The display leaves the terminal however the scan ends, also when it stops
  // half way for want of memory. Declared before the pool, so that it goes
  // only once no reader or committer can draw any more.
  const ProgressScope shown(settings.progress);
  DescriptorBudget* budget = fs.descriptorBudget();
  const std::size_t spare = budget != nullptr ? budget->spare() : SIZE_MAX;
  const ScanThreads wanted = threadsFor(settings, fs, *scanned);
  const std::size_t listers = DescriptorBudget::listersWithin(wanted.listers, spare);
  if (budget != nullptr) budget->shareOutListers(listers);
  std::optional<ListingAhead> ahead;
  if (listers > 0) {
    ahead.emplace(
        fs, static_cast<unsigned>(listers),
        [all = options.all](const DirEntry& entry) {
          return !leftOut(entry, all) && entry.isDirectory();
        },
        wanted.entriesAhead);
  }
  const ReaderPool::Size size = ReaderPool::sizeFor(wanted.readers, spare - listers);
  std::optional<ReaderPool> pool;
  if (size.readers > 0) pool.emplace(fs, recorder, size);
  const bool pooled = pool && pool->readers() > 0;
  std::optional<DirectSink> direct;
  if (!pooled) direct.emplace(fs, recorder);
  WalkSink& sink = pooled ? static_cast<WalkSink&>(*pool) : *direct;
  if (pool && pool->readers() < pool->readersWanted()) {
    sink.warn(ReaderPool::fewerReadersLine(pool->readers(), pool->readersWanted()));
  }
  Walker walker(fs, sink, settings.progress, directoryText,
                ahead && ahead->listers() > 0 ? &*ahead : nullptr, options.all, settings.stop,
                settings.excluded ? &*settings.excluded : nullptr);
  const bool listed = walker.scanRoot(scanned);
  if (pooled) pool->finish();
  catalogue.directoriesMissed += walker.missed();
  if (catalogue.layout) {
    std::vector<Catalogue::Layout::Missed>& missed = walker.missedDirectories();
    catalogue.layout->missedDirectories.insert(catalogue.layout->missedDirectories.end(),
                                               std::make_move_iterator(missed.begin()),
                                               std::make_move_iterator(missed.end()));
  }
  catalogue.approximateNames += walker.approximateNames();
  catalogue.dotFilesLeftOut += walker.dotFilesLeftOut();
  catalogue.dotDirectoriesLeftOut += walker.dotDirectoriesLeftOut();
  return listed;
}

}  // namespace dirtally
