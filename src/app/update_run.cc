#include "app/update_run.h"

#include <functional>
#include <utility>

#include "app/check_run.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "check/catalogue_lines.h"

namespace dirtally {

TimesFound readTimesBeside(FileSystem& fs, const std::string& cataloguePath,
                           std::string_view catalogue, std::size_t lines, CatalogueTimes* times,
                           std::string* why) {
  const Result<OpenFile> opened = openTypedFile(fs, timesFileName(cataloguePath));
  if (!opened.ok()) {
    *why = fs.describe(opened.status);
    return TimesFound::kMissing;
  }
  std::string bytes;
  if (const Status read = readWholeFile(*opened, &bytes); !read.ok()) {
    *why = fs.describe(read);
    return TimesFound::kRefused;
  }
  *why = decodeTimes(bytes, catalogue, lines, times);
  return why->empty() ? TimesFound::kUsed : TimesFound::kRefused;
}

std::size_t OlderCatalogue::key(std::string_view directory, std::string_view name) {
  const std::hash<std::string_view> hash;
  return hash(directory) * 0x9E3779B97F4A7C15ull ^ hash(name);
}

OlderCatalogue::OlderCatalogue(const CatalogueLines& lines,
                               const std::vector<std::uint8_t>& dupeReadings, CatalogueTimes times,
                               bool noLower)
    : times_(std::move(times)), noLower_(noLower) {
  LineSplit splits[kMaxSplits];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!times_.trusted(i)) continue;
    const std::uint64_t size = times_.stamps[i]->size;
    const std::size_t count = lineSplits(lines[i], splits);
    const int badAllowed = count == 0 ? 0 : badFoldersAllowed(lines[i]);
    // Every reading that can be this file: its checksum known, its size the
    // one recorded. Which one it is, the file's stamp tells.
    for (std::size_t s = 0; s < count; ++s) {
      const LineSplit& split = splits[s];
      if (split.crc == 0 || static_cast<std::uint32_t>(split.size) != static_cast<std::uint32_t>(size)) {
        continue;
      }
      std::string_view directories[4];
      const std::size_t readings = directoryReadings(
          split.path, ((dupeReadings[i] >> s) & 1) != 0, badAllowed, directories);
      for (std::size_t d = 0; d < readings; ++d) {
        places_.emplace(key(directories[d], split.name),
                        Place{directories[d], split.name, static_cast<std::uint32_t>(i), split.crc});
      }
    }
  }
}

bool OlderCatalogue::checksumOf(std::string_view relPath, const DirEntry& entry,
                                const FileStamp& stamp, std::uint32_t* crc) const {
  // The name as this run's line shows it.
  std::string copy;
  std::string_view name = shownName(entry.name, &copy);
  if (noLower_) {
    if (copy.empty()) copy.assign(name);
    asciiLowerInPlace(copy);
    name = copy;
  }
  const auto [first, last] = places_.equal_range(key(relPath, name));
  for (auto place = first; place != last; ++place) {
    const Place& p = place->second;
    if (p.directory == relPath && p.name == name && *times_.stamps[p.line] == stamp) {
      *crc = p.crc;
      return true;
    }
  }
  return false;
}

UpdateSource::UpdateSource(FileSystem& fs, const std::string& oldCatalogue, bool noLower,
                           std::ostream& err) {
  if (oldCatalogue.empty()) return;
  const auto notUsed = [&](std::string_view what, const std::string& path, std::string reason) {
    err << messageLine(Severity::kWarning, what, path, reason + "; every file is read");
  };
  Result<OpenFile> opened = openTypedFile(fs, oldCatalogue);
  if (!opened.ok()) {
    notUsed("cannot read catalogue", oldCatalogue, fs.describe(opened.status));
    return;
  }
  file_ = std::make_unique<CatalogueFile>(std::move(opened.value));
  if (file_->ok()) {
    file_->readRest(false);
    file_->finish();
  }
  if (!file_->status().ok()) {
    notUsed("cannot read catalogue", oldCatalogue, fs.describe(file_->status()));
    return;
  }
  if (!file_->ok()) {
    notUsed("not a catalogue", oldCatalogue,
                   "line " + std::to_string(file_->badLineNumber()) + ", " +
                       std::string(file_->badLineProblem()));
    return;
  }
  CatalogueTimes times;
  std::string why;
  switch (readTimesBeside(fs, oldCatalogue, file_->text(), file_->lines().size(), &times, &why)) {
    case TimesFound::kMissing:
      notUsed("cannot read the times", timesFileName(oldCatalogue), why);
    return;
    case TimesFound::kRefused:
      notUsed("not using the times", timesFileName(oldCatalogue), why);
    return;
    case TimesFound::kUsed:
      break;
  }
  known_.emplace(file_->lines(), file_->dupeReadings(), std::move(times), noLower);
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
