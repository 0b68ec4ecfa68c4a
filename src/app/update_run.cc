/*
 * Works out which files an update run can take over from an earlier catalogue instead of reading
 * them. UpdateSource has TimesBeside feed the times file to a TimesDecoder on a second thread
 * while the calling thread reads the catalogue; after wait(), result() binds the stamps to the
 * catalogue's size, checksum and line count. Only when both are usable is an OlderCatalogue made,
 * whose lineOf() finds a file's old line and whose unchanged() compares stamps. Files met in the
 * old order are found through a cursor, others through an index built on first need.
 */
#include "app/update_run.h"

#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/check_run.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "check/catalogue_lines.h"

namespace dirtally {

TimesFound readTimes(FileSystem& fs, const std::string& cataloguePath, TimesDecoder* decoder,
                     std::string* why) {
  const Result<OpenFile> opened = openTypedFile(fs, timesFileName(cataloguePath));
  if (!opened.ok()) {
    *why = fs.describe(opened.status);
    // Failure to open, for whatever reason, counts as kMissing; kRefused is for a file that opened
    // and then could not be read.
    return TimesFound::kMissing;
  }
  // Read a piece at a time, and only its stamps kept: the file holds 48
  // bytes a line.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    std::size_t count = 0;
    if (const Status read = opened->readChunk(piece.get(), kPiece, &count); !read.ok()) {
      *why = fs.describe(read);
      return TimesFound::kRefused;
    }
    // A chunk of no bytes is the end of the file. That the bytes belong to this catalogue is not
    // yet known: timesOf asks the decoder.
    if (count == 0) return TimesFound::kUsed;
    decoder->add(std::string_view(piece.get(), count));
  }
}

namespace {

// The times readTimes found (`found`, into `decoder`), taken into *times
// where they are bound to the bytes of `catalogue`, as readTimesBeside says.
TimesFound timesOf(TimesFound found, TimesDecoder& decoder, const CatalogueFile& catalogue,
                   CatalogueTimes* times, std::string* why) {
  // A decoder that was not fed the whole file is not finished, and *why keeps the reason readTimes
  // gave.
  if (found != TimesFound::kUsed) return found;
  *why = decoder.finish(catalogue.text().size(), catalogue.crc(), catalogue.lines().size(), times);
  return why->empty() ? TimesFound::kUsed : TimesFound::kRefused;
}

}  // namespace

TimesFound readTimesBeside(FileSystem& fs, const std::string& cataloguePath,
                           const CatalogueFile& catalogue, CatalogueTimes* times,
                           std::string* why) {
  TimesDecoder decoder;
  const TimesFound found = readTimes(fs, cataloguePath, &decoder, why);
  return timesOf(found, decoder, catalogue, times, why);
}

// Multiplying one hash before the exclusive-or makes the order count, so that a directory and name
// swapped, or both alike, do not cancel out. Different pairs can still share a key, so a lookup
// must compare the texts too.
std::size_t OlderCatalogue::key(std::string_view directory, std::string_view name) {
  const std::hash<std::string_view> hash;
  return hash(directory) * 0x9E3779B97F4A7C15ull ^ hash(name);
}

OlderCatalogue::OlderCatalogue(const CatalogueLines& lines,
                               const DupeReadings& dupeReadings, CatalogueTimes times,
                               bool noLower, bool zeroChecksums)
    : lines_(lines),
      dupeReadings_(dupeReadings),
      times_(std::move(times)),
      noLower_(noLower),
      zeroChecksums_(zeroChecksums) {}

template <class PlaceFound>
bool OlderCatalogue::forPlaces(std::size_t i, std::string_view line,
                               const std::optional<FileStamp>& recorded, PlaceFound place) const {
  LineSplit splits[kMaxSplits];
  const std::size_t count = lineSplits(line, splits);
  const int badAllowed = count == 0 ? 0 : badFoldersAllowed(line);
  const bool sized = recorded.has_value();
  const std::uint32_t size = sized ? static_cast<std::uint32_t>(recorded->size) : 0;
  // Every reading that can be this file: of the size recorded, where one
  // was. Which one it is, the file's path and stamp tell.
  for (std::size_t s = 0; s < count; ++s) {
    const LineSplit& split = splits[s];
    // Only the low 32 bits are compared: a recorded size of 5 also admits a reading of 4294967301
    // (2^32 + 5). This narrows the readings and proves nothing; the full stamp comparison comes
    // later, in unchanged().
    if (sized && static_cast<std::uint32_t>(split.size) != size) continue;
    std::string_view directories[4];
    const std::size_t readings = directoryReadings(
        split.path, ((dupeReadings_[i] >> s) & 1) != 0, badAllowed, directories);
    for (std::size_t d = 0; d < readings; ++d) {
      if (place(Place{directories[d], split.name, static_cast<std::uint32_t>(i), split.crc,
                      split.size})) {
        return true;
      }
    }
  }
  return false;
}

void OlderCatalogue::index() const {
  StampList::Cursor stamps(times_.stamps);
  CatalogueLines::Place text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::optional<FileStamp> stamp = stamps.next();
    const std::string_view line = lines_.line(i, &text);
    // Skipped only after both cursors have moved: were next() not called for an untrusted line,
    // each later line would be paired with the wrong stamp.
    if (!times_.trusted(stamp)) continue;
    forPlaces(i, line, stamp, [&](const Place& p) {
      if (counts(p)) places_.emplace(key(p.directory, p.name), p);
      // Returning false keeps forPlaces going, so that each possible reading of the line is
      // indexed.
      return false;
    });
  }
}

KnownLine OlderCatalogue::lineOf(std::string_view relPath, const DirEntry& entry,
                                 std::size_t hint, KnownCursor* next) const {
  // The name as this run's line shows it.
  std::string name;
  const std::string_view shown = shownName(entry.name, &name);
  // shownName may return a view of other text than the buffer; it is copied in so that lowercasing
  // has characters of its own to change.
  if (shown.data() != name.data()) name.assign(shown);
  if (noLower_) asciiLowerInPlace(name);
  const auto here = [&](const Place& p) { return p.directory == relPath && p.name == name; };
  // The caller's next line first, then the hint: the callers meet an
  // unchanged tree's files in the older catalogue's order. Where the line
  // is this file's but tells nothing (its checksum 0, its times not
  // trusted), the file is read, and the next file is looked for after it
  // all the same.
  // Line `next` is read on from where the caller read the one before it.
  for (const std::size_t at : {next->next, hint}) {
    if (at >= lines_.size()) continue;
    CatalogueLines::Place text{next->textLine, next->textStart};
    const std::string_view line = lines_.line(at, &text);
    next->textLine = text.index;
    next->textStart = text.start;
    std::optional<FileStamp> stamp = times_.stamps.read(at, &next->stamp);
    KnownLine found;
    if (forPlaces(at, line, stamp, [&](const Place& p) {
          if (!here(p)) return false;
          found = {p.line, p.crc, p.size, {}};
          return true;
        })) {
      next->next = at + 1;
      if ((found.crc == 0 && !zeroChecksums_) || !times_.trusted(stamp)) return KnownLine{};
      found.recorded = std::move(stamp);
      return found;
    }
    // The hint is the line just tried, so trying it again would find nothing new.
    if (hint == next->next) break;
  }
  // Threads that arrive while the index is being built wait here; afterwards places_ is only read
  // and needs no lock.
  std::call_once(indexOnce_, [this] { index(); });
  const auto [first, last] = places_.equal_range(key(relPath, name));
  for (auto place = first; place != last; ++place) {
    if (counts(place->second) && here(place->second)) {
      next->next = place->second.line + 1;
      return {place->second.line, place->second.crc, place->second.size,
              times_.stamps[place->second.line]};
    }
  }
  return {};
}

// The recorded stamp is dereferenced without a test of its own, which relies on trusted() refusing
// an empty one.
bool OlderCatalogue::unchanged(const KnownLine& known, const FileStamp& stamp) const {
  // lineOf gives only lines whose stamp is trusted, and so taken, with it.
  return known.line < times_.stamps.size() && times_.trusted(known.recorded) &&
         *known.recorded == stamp;
}

UpdateSource::UpdateSource(FileSystem& fs, const std::string& oldCatalogue, bool noLower,
                           std::ostream& err, unsigned threads) {
  if (oldCatalogue.empty()) return;
  const auto notUsed = [&](std::string_view what, const std::string& path, std::string reason) {
    err << messageLine(Severity::kWarning, what, path, reason + "; every file is read");
  };
  // The times file is read while the catalogue is read and cut into lines.
  TimesBeside times(fs, oldCatalogue);
  readCatalogue(fs, oldCatalogue, threads);
  // Must come before result(), which uses what the thread fills in, and before the returns below,
  // so that an exception from the reading is not lost.
  times.wait();
  if (!catalogueWhy_.empty()) {
    notUsed(catalogueWhat_, oldCatalogue, catalogueWhy_);
    return;
  }
  CatalogueTimes decoded;
  std::string why;
  switch (times.result(*file_, &decoded, &why)) {
    case TimesFound::kMissing:
      notUsed("cannot read the times", timesFileName(oldCatalogue), why);
      return;
    case TimesFound::kRefused:
      notUsed("not using the times", timesFileName(oldCatalogue), why);
      return;
    case TimesFound::kUsed:
      break;
  }
  // known_ keeps references into *file_. They stay good because file_ holds the catalogue on the
  // heap and, declared before known_, is destroyed after it.
  known_.emplace(file_->lines(), file_->dupeReadings(), std::move(decoded), noLower);
}

TimesBeside::TimesBeside(FileSystem& fs, const std::string& cataloguePath) {
  try {
    // The path is copied into the thread, but `fs` is only referred to and must outlive the
    // reading.
    thread_ = std::jthread([this, &fs, cataloguePath] { read(fs, cataloguePath); });
  } catch (const std::system_error&) {
    read(fs, cataloguePath);  // no thread to be had: read now
  }
}

void TimesBeside::read(FileSystem& fs, const std::string& cataloguePath) {
  try {
    found_ = readTimes(fs, cataloguePath, &decoder_, &why_);
  } catch (...) {
    // An exception leaving a thread's function would end the program, so it is kept for wait() to
    // rethrow on the caller's thread.
    thrown_ = std::current_exception();
  }
}

void TimesBeside::wait() {
  if (thread_.joinable()) thread_.join();
  // The exchange clears the exception, so a second wait() does not throw it again.
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

TimesFound TimesBeside::result(const CatalogueFile& catalogue, CatalogueTimes* times,
                               std::string* why) {
  *why = why_;
  return timesOf(found_, decoder_, catalogue, times, why);
}

void UpdateSource::readCatalogue(FileSystem& fs, const std::string& oldCatalogue,
                                 unsigned threads) {
  Result<OpenFile> opened = openTypedFile(fs, oldCatalogue);
  if (!opened.ok()) {
    catalogueWhat_ = "cannot read catalogue";
    catalogueWhy_ = fs.describe(opened.status);
    return;
  }
  file_ = std::make_unique<CatalogueFile>(std::move(opened.value));
  if (file_->ok()) {
    file_->readRest(false, nullptr, nullptr, threads);
    file_->finish();
  }
  // A failed read is told apart from bad content first, so that an input error is not reported as
  // "not a catalogue".
  if (!file_->status().ok()) {
    catalogueWhat_ = "cannot read catalogue";
    catalogueWhy_ = fs.describe(file_->status());
  } else if (!file_->ok()) {
    catalogueWhat_ = "not a catalogue";
    catalogueWhy_ = "line " + std::to_string(file_->badLineNumber()) + ", " +
                    std::string(file_->badLineProblem());
  }
}

// Each count governs its own verb: 1 known and 0 read end in "was not read; 0 were".
std::string updateSummary(const std::string& oldCatalogue, std::int64_t known,
                          std::int64_t read) {
  return "dirtally: " + std::to_string(known) + (known == 1 ? " file" : " files") +
         " unchanged since " + shellQuoted(oldCatalogue) + (known == 1 ? " was" : " were") +
         " not read; " + std::to_string(read) + (read == 1 ? " was\n" : " were\n");
}

// The judge returned holds references, so `times` and `now` must outlive it. A line or file out of
// range, or a file without a stamp now, gives false: without proof, a difference is not called
// damage.
DamageJudge damageJudge(const CatalogueTimes& times, const StampList& now) {
  return [&times, &now](std::size_t line, std::size_t file) {
    if (file >= now.size() || line >= times.stamps.size()) return false;
    const std::optional<FileStamp> recorded = times.stamps[line];
    const std::optional<FileStamp> stamp = now[file];
    return times.trusted(recorded) && stamp && *stamp == *recorded;
  };
}

}  // namespace dirtally
