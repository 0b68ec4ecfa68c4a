// What "dirtally --update [OLD.csv] DIRECTORY" adds to a catalogue run: the
// times file it writes beside the catalogue, and, from OLD.csv and the times
// file beside it, the files it need not read. And the times file beside a
// catalogue being checked, by which a check tells damage from an edit.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "check/catalogue_file.h"
#include "check/catalogue_lines.h"
#include "check/tree_check.h"
#include "output/times_file.h"
#include "platform/file_system.h"
#include "scan/file_crc32.h"

namespace dirtally {

// The times file beside the catalogue `cataloguePath` (as typed), read
// whole as `catalogue`, read into *times. kMissing where there is none,
// kRefused, with *why saying so in words, where it cannot be read or is not
// that catalogue's.
enum class TimesFound { kUsed, kMissing, kRefused };
TimesFound readTimesBeside(FileSystem& fs, const std::string& cataloguePath,
                           const CatalogueFile& catalogue, CatalogueTimes* times,
                           std::string* why);
// The times file beside the catalogue `cataloguePath`, read into *decoder
// to its end: kUsed where it could be read (decoder->finish tells whether it
// is that catalogue's); otherwise as readTimesBeside says.
TimesFound readTimes(FileSystem& fs, const std::string& cataloguePath, TimesDecoder* decoder,
                     std::string* why);

// The times file beside the catalogue `cataloguePath`, read (its stamps
// taken, a piece at a time) on a thread of its own from the moment this is
// made, while the catalogue is read or the tree scanned; read at once where
// no thread is to be had. The thread owns what it reads until wait() or the
// destructor has joined it.
class TimesBeside {
 public:
  TimesBeside(FileSystem& fs, const std::string& cataloguePath);
  TimesBeside(const TimesBeside&) = delete;
  TimesBeside& operator=(const TimesBeside&) = delete;
  // Waits for the reading to end; rethrows what it threw (memory running
  // out).
  void wait();
  // After wait(): the times as readTimesBeside gives them, for the catalogue
  // read whole as `catalogue`.
  TimesFound result(const CatalogueFile& catalogue, CatalogueTimes* times, std::string* why);

 private:
  void read(FileSystem& fs, const std::string& cataloguePath);

  TimesFound found_ = TimesFound::kMissing;
  TimesDecoder decoder_;
  std::string why_;
  std::exception_ptr thrown_;
  std::jthread thread_;  // last: joined before what it fills goes
};

// The files of an older catalogue that its times file proves unchanged, by
// the paths their lines show: a line whose checksum is not 0 and whose
// recorded stamp is trusted (CatalogueTimes::trusted). For a check, lines
// whose checksum is 0 too: a check judges each trusted line's file.
class OlderCatalogue final : public KnownFiles {
 public:
  // `lines` (with `dupeReadings`, surveyLines'), and the text they point
  // into, must outlive it. `noLower`: names are shown lowercased, as the
  // lines of this run show them. `zeroChecksums`: lines with checksum 0 count.
  OlderCatalogue(const CatalogueLines& lines,
                 const DupeReadings& dupeReadings, CatalogueTimes times, bool noLower,
                 bool zeroChecksums = false);
  KnownLine lineOf(std::string_view relPath, const DirEntry& entry, std::size_t hint,
                   KnownCursor* next) const override;
  bool unchanged(const KnownLine& known, const FileStamp& stamp) const override;
  const CatalogueTimes& times() const { return times_; }

 private:
  struct Place {
    std::string_view directory;
    std::string_view name;
    std::uint32_t line;
    std::uint32_t crc;
    std::uint64_t size;
  };
  bool counts(const Place& p) const { return p.crc != 0 || zeroChecksums_; }
  static std::size_t key(std::string_view directory, std::string_view name);
  // Calls `place` with every way line `i`, whose text is `line` and whose
  // recorded stamp is `recorded`, may be read that its recorded size allows;
  // stops when it returns true, and returns whether it did.
  template <class Place>
  bool forPlaces(std::size_t i, std::string_view line, const std::optional<FileStamp>& recorded,
                 Place place) const;
  void index() const;

  const CatalogueLines& lines_;
  const DupeReadings& dupeReadings_;
  CatalogueTimes times_;
  const bool noLower_;
  const bool zeroChecksums_;
  // Every way each line may be read, by its directory and name: made once,
  // under indexOnce_, by the first lookup that finds a file neither at its
  // caller's next line nor at its hint (a tree that did not change needs
  // none), and only read from then on, by any thread.
  mutable std::once_flag indexOnce_;
  mutable std::unordered_multimap<std::size_t, Place> places_;
};

// An update's older side: OLD.csv and its times, once read; where either
// cannot be used, nothing is known and every file is read.
class UpdateSource {
 public:
  // Reads `oldCatalogue` (none where empty) and its times file; what keeps
  // them from being used goes to `err` as one warning. Its lines are
  // surveyed on up to `threads` threads: nothing else runs yet.
  UpdateSource(FileSystem& fs, const std::string& oldCatalogue, bool noLower, std::ostream& err,
               unsigned threads = 1);
  // The files known unchanged; null where nothing is known.
  KnownFiles* known() { return known_ ? &*known_ : nullptr; }

 private:
  // Reads OLD.csv into file_; where it cannot be used, says why in
  // catalogueWhat_ and catalogueWhy_.
  void readCatalogue(FileSystem& fs, const std::string& oldCatalogue, unsigned threads);

  std::unique_ptr<CatalogueFile> file_;
  std::string catalogueWhat_;
  std::string catalogueWhy_;
  std::optional<OlderCatalogue> known_;
};

// The closing line of an update from `oldCatalogue`: "dirtally: K files
// unchanged since 'OLD.csv' were not read; R were".
std::string updateSummary(const std::string& oldCatalogue, std::int64_t known,
                          std::int64_t read);

// The check's judge of damage: the file of line `line` was found with other
// content, and its stamp now is the one `times` records for the line, which
// is trusted. `now` holds the stamps of the files the judge is asked of.
DamageJudge damageJudge(const CatalogueTimes& times, const StampList& now);

}  // namespace dirtally
