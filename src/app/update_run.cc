#include "app/update_run.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/check_run.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "check/catalogue_lines.h"

namespace dirtally {

TimesFound readTimesBytes(FileSystem& fs, const std::string& cataloguePath, std::string* bytes,
                          std::string* why) {
  const Result<OpenFile> opened = openTypedFile(fs, timesFileName(cataloguePath));
  if (!opened.ok()) {
    *why = fs.describe(opened.status);
    return TimesFound::kMissing;
  }
  if (const Status read = readWholeFile(*opened, bytes); !read.ok()) {
    *why = fs.describe(read);
    return TimesFound::kRefused;
  }
  return TimesFound::kUsed;
}

TimesFound readTimesBeside(FileSystem& fs, const std::string& cataloguePath,
                           std::string_view catalogue, std::size_t lines, CatalogueTimes* times,
                           std::string* why) {
  std::string bytes;
  if (const TimesFound found = readTimesBytes(fs, cataloguePath, &bytes, why);
      found != TimesFound::kUsed) {
    return found;
  }
  *why = decodeTimes(bytes, catalogue, lines, times);
  return why->empty() ? TimesFound::kUsed : TimesFound::kRefused;
}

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
bool OlderCatalogue::forPlaces(std::size_t i, PlaceFound place) const {
  LineSplit splits[kMaxSplits];
  const std::size_t count = lineSplits(lines_[i], splits);
  const int badAllowed = count == 0 ? 0 : badFoldersAllowed(lines_[i]);
  const bool sized = times_.stamps[i].has_value();
  const std::uint32_t size = sized ? static_cast<std::uint32_t>(times_.stamps[i]->size) : 0;
  // Every reading that can be this file: of the size recorded, where one
  // was. Which one it is, the file's path and stamp tell.
  for (std::size_t s = 0; s < count; ++s) {
    const LineSplit& split = splits[s];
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

void OlderCatalogue::index() {
  indexed_ = true;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!times_.trusted(i)) continue;
    forPlaces(i, [&](const Place& p) {
      if (counts(p)) places_.emplace(key(p.directory, p.name), p);
      return false;
    });
  }
}

KnownLine OlderCatalogue::lineOf(std::string_view relPath, const DirEntry& entry) {
  // The name as this run's line shows it.
  const std::string_view shown = shownName(entry.name, &name_);
  if (shown.data() != name_.data()) name_.assign(shown);
  if (noLower_) asciiLowerInPlace(name_);
  const auto here = [&](const Place& p) { return p.directory == relPath && p.name == name_; };
  KnownLine found;
  // The line after the last one found, first: the walk meets an unchanged
  // tree's files in the older catalogue's order. Where it is this file's
  // but tells nothing (its checksum 0, its times not trusted), the file is
  // read, and the next file is looked for after it all the same.
  if (next_ < lines_.size() && forPlaces(next_, [&](const Place& p) {
        if (!here(p)) return false;
        found = {p.line, p.crc, p.size};
        return true;
      })) {
    ++next_;
    return (found.crc != 0 || zeroChecksums_) && times_.trusted(found.line) ? found : KnownLine{};
  }
  if (!indexed_) index();
  const auto [first, last] = places_.equal_range(key(relPath, name_));
  for (auto place = first; place != last; ++place) {
    if (counts(place->second) && here(place->second)) {
      next_ = place->second.line + 1;
      return {place->second.line, place->second.crc, place->second.size};
    }
  }
  return found;
}

bool OlderCatalogue::unchanged(const KnownLine& known, const FileStamp& stamp) const {
  // lineOf gives only lines whose stamp is trusted, and so taken.
  return known.line < times_.stamps.size() && times_.trusted(known.line) &&
         *times_.stamps[known.line] == stamp;
}

UpdateSource::UpdateSource(FileSystem& fs, const std::string& oldCatalogue, bool noLower,
                           std::ostream& err) {
  if (oldCatalogue.empty()) return;
  const auto notUsed = [&](std::string_view what, const std::string& path, std::string reason) {
    err << messageLine(Severity::kWarning, what, path, reason + "; every file is read");
  };
  // The times file's bytes are read on a thread of their own while the
  // catalogue is read and cut into lines; the thread owns `times` until it is
  // joined, which every way out of here does first (a jthread joins as it
  // goes), and what it throws (memory running out) is thrown here then.
  TimesBytes times;
  {
    std::jthread timesReader;
    try {
      timesReader = std::jthread([&] { times.read(fs, oldCatalogue); });
    } catch (const std::system_error&) {
      times.read(fs, oldCatalogue);  // no thread to be had: read now
    }
    readCatalogue(fs, oldCatalogue);
  }
  if (times.thrown) std::rethrow_exception(times.thrown);
  if (!catalogueWhy_.empty()) {
    notUsed(catalogueWhat_, oldCatalogue, catalogueWhy_);
    return;
  }
  CatalogueTimes decoded;
  if (times.found == TimesFound::kUsed) {
    times.why = decodeTimes(times.bytes, file_->text(), file_->lines().size(), &decoded);
    if (!times.why.empty()) times.found = TimesFound::kRefused;
  }
  switch (times.found) {
    case TimesFound::kMissing:
      notUsed("cannot read the times", timesFileName(oldCatalogue), times.why);
      return;
    case TimesFound::kRefused:
      notUsed("not using the times", timesFileName(oldCatalogue), times.why);
      return;
    case TimesFound::kUsed:
      break;
  }
  known_.emplace(file_->lines(), file_->dupeReadings(), std::move(decoded), noLower);
}

void UpdateSource::TimesBytes::read(FileSystem& fs, const std::string& oldCatalogue) {
  try {
    found = readTimesBytes(fs, oldCatalogue, &bytes, &why);
  } catch (...) {
    thrown = std::current_exception();
  }
}

void UpdateSource::readCatalogue(FileSystem& fs, const std::string& oldCatalogue) {
  Result<OpenFile> opened = openTypedFile(fs, oldCatalogue);
  if (!opened.ok()) {
    catalogueWhat_ = "cannot read catalogue";
    catalogueWhy_ = fs.describe(opened.status);
    return;
  }
  file_ = std::make_unique<CatalogueFile>(std::move(opened.value));
  if (file_->ok()) {
    file_->readRest(false);
    file_->finish();
  }
  if (!file_->status().ok()) {
    catalogueWhat_ = "cannot read catalogue";
    catalogueWhy_ = fs.describe(file_->status());
  } else if (!file_->ok()) {
    catalogueWhat_ = "not a catalogue";
    catalogueWhy_ = "line " + std::to_string(file_->badLineNumber()) + ", " +
                    std::string(file_->badLineProblem());
  }
}

std::string updateSummary(const std::string& oldCatalogue, std::int64_t known,
                          std::int64_t read) {
  return "dirtally: " + std::to_string(known) + (known == 1 ? " file" : " files") +
         " unchanged since " + shellQuoted(oldCatalogue) + (known == 1 ? " was" : " were") +
         " not read; " + std::to_string(read) + (read == 1 ? " was\n" : " were\n");
}

DamageJudge damageJudge(const CatalogueTimes& times,
                        const std::vector<std::optional<FileStamp>>& now) {
  return [&times, &now](std::size_t line, std::size_t file) {
    return times.trusted(line) && file < now.size() && now[file] &&
           *now[file] == *times.stamps[line];
  };
}

}  // namespace dirtally
