#include "check/tree_check.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "catalog/name_text.h"
#include "check/catalogue_lines.h"

namespace dirtally {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::size_t pathHash(std::string_view directory, std::string_view name) {
  const std::hash<std::string_view> hash;
  const std::size_t h = hash(directory);
  return h ^ (hash(name) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2));
}

// Room for `count` entries at most half full, a power of two.
std::size_t tableSize(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size <<= 1;
  return size;
}

// The tree's files by path, in a table of open addressing: at a catalogue's
// scale a node per file would cost more than the whole check. Names that
// differ only in a line break and the '?' shown for it share a path; they
// are met in listing order, as they went in.
class TreeIndex {
 public:
  explicit TreeIndex(const ScannedTree& tree)
      : tree_(tree), slots_(tableSize(tree.size()), kNone), hashes_(tree.size()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t k = 0; k < tree.size(); ++k) {
      const ScannedFile file = tree.file(k);
      hashes_[k] = pathHash(file.directory, file.name);
      std::size_t slot = hashes_[k] & mask;
      while (slots_[slot] != kNone) slot = (slot + 1) & mask;
      slots_[slot] = k;
    }
  }

  // Calls visit(k, file) for each file at the path, in listing order.
  template <class Visit>
  void forEach(std::string_view directory, std::string_view name, Visit&& visit) const {
    const std::size_t hash = pathHash(directory, name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != kNone; slot = (slot + 1) & mask) {
      const std::uint32_t k = slots_[slot];
      if (hashes_[k] != hash) continue;
      const ScannedFile file = tree_.file(k);
      if (file.directory == directory && file.name == name) visit(k, file);
    }
  }

 private:
  const ScannedTree& tree_;
  std::vector<std::uint32_t> slots_;  // file numbers, kNone where free
  std::vector<std::size_t> hashes_;   // per file, the hash of its path
};

// Every place a catalogue line may stand for: each reading of the line, each
// directory its path column may be once virtual folders are taken off.
// Calls visit(reading number, reading, directory).
template <class Visit>
void forEachPlace(const LineSplit* splits, std::size_t count, int badAllowed,
                  std::uint8_t dupeSplits, Visit&& visit) {
  for (std::size_t s = 0; s < count; ++s) {
    std::string_view directories[4];
    const std::size_t readings =
        directoryReadings(splits[s].path, (dupeSplits >> s) & 1, badAllowed, directories);
    for (std::size_t d = 0; d < readings; ++d) {
      visit(static_cast<std::uint8_t>(s), splits[s], directories[d]);
    }
  }
}

// Whether `line` is the record line of `file` as the scan would write it now,
// with no virtual folder: then it is that file, as it was. A file that cannot
// be read now has checksum 0: its line is the same where the file could not
// be read then either (or was empty) and had the same size.
bool isLineOf(std::string_view line, const ScannedFile& file) {
  if (!line.starts_with(file.name)) return false;
  const RecordFields fields(file.size, file.crc);
  const std::string_view rest = line.substr(file.name.size());
  const std::string_view between = fields.text();
  return rest.size() == between.size() + file.directory.size() + 1 && rest.starts_with(between) &&
         rest.substr(between.size(), file.directory.size()) == file.directory && rest.back() == ',';
}

// As isLineOf: an unreadable file's checksum is 0.
bool sameContent(const LineSplit& split, const ScannedFile& file) {
  return sameRecordedSize(split.size, file.size) && split.crc == file.crc;
}

void writeHex(std::ostream& out, std::uint32_t crc) {
  char digits[8];
  crcDigits(crc, digits);
  out.write(digits, sizeof digits);
}

void writeChanged(std::ostream& out, const LineSplit& was, const ScannedFile& now) {
  out << "CHANGED " << now.directory << now.name << ':';
  const char* separator = " ";
  if (!sameRecordedSize(was.size, now.size)) {
    out << separator << "size " << was.size << " -> " << now.size;
    separator = ", ";
  }
  if (was.crc != now.crc) {
    out << separator << "CRC ";
    writeHex(out, was.crc);
    out << " -> ";
    writeHex(out, now.crc);
  }
  out << '\n';
}

// A catalogue line no file is: where it is shown and what it records.
struct Gone {
  std::string_view directory;
  std::string_view name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  // The reason of the directory that could not be listed it is below, if any.
  const std::string_view* unlistedReason = nullptr;
  std::uint32_t movedTo = kNone;  // the new file it is now, by its index among them
};

// A path as a line shows it; an empty directory where there is none.
struct ShownPath {
  std::string_view directory;
  std::string_view name;
};

// What pairs a new file with a line of the same content: its checksum and
// the low 32 bits of its size, all that a catalogue of an earlier version
// recorded of a file of 4 GiB or more (sameRecordedSize).
std::uint64_t contentKey(std::uint64_t size, std::uint32_t crc) {
  return (std::uint64_t{static_cast<std::uint32_t>(size)} << 32) | crc;
}

void writeUnreadable(std::ostream& out, std::string_view directory, std::string_view name,
                     std::string_view reason) {
  out << "UNREADABLE " << directory << name;
  if (!reason.empty()) out << ": " << reason;
  out << '\n';
}

// Which file each line is matched with, and by which of its readings. Most
// lines of a catalogue are matched in order, line after line with file
// after file by their first reading: those are kept as runs, a few bytes a
// run, and the other matches one by one, so that a tree that has not changed
// costs no memory a line here. Matches are added in line order until
// finish(); those added later (lines that could be several files) are kept
// apart, and finish() puts them in order, after which nothing is added.
class LineMatches {
 public:
  void add(std::uint32_t line, std::uint32_t file, std::uint8_t split) {
    if (added_ && line <= lastLine_) {
      late_.push_back({line, file, split});
      return;
    }
    added_ = true;
    lastLine_ = line;
    if (split != 0) {
      others_.push_back({line, file, split});
    } else if (!runs_.empty() && runs_.back().line + runs_.back().count == line &&
               runs_.back().file + runs_.back().count == file) {
      ++runs_.back().count;
    } else {
      runs_.push_back({line, file, 1});
    }
  }
  void finish() {
    if (late_.empty()) return;
    others_.insert(others_.end(), late_.begin(), late_.end());
    late_ = {};
    std::sort(others_.begin(), others_.end(),
              [](const Match& a, const Match& b) { return a.line < b.line; });
  }
  // The file line i is matched with, or kNone; and the reading, *split.
  std::uint32_t file(std::uint32_t line, std::uint8_t* split = nullptr) const {
    const auto run = std::upper_bound(runs_.begin(), runs_.end(), line,
                                      [](std::uint32_t at, const Run& r) { return at < r.line; });
    if (run != runs_.begin() && line - std::prev(run)->line < std::prev(run)->count) {
      if (split != nullptr) *split = 0;
      return std::prev(run)->file + (line - std::prev(run)->line);
    }
    const auto match =
        std::lower_bound(others_.begin(), others_.end(), line,
                         [](const Match& m, std::uint32_t at) { return m.line < at; });
    if (match != others_.end() && match->line == line) {
      if (split != nullptr) *split = match->split;
      return match->file;
    }
    for (const Match& m : late_) {  // before finish() only
      if (m.line == line) {
        if (split != nullptr) *split = m.split;
        return m.file;
      }
    }
    return kNone;
  }

 private:
  struct Run {
    std::uint32_t line;
    std::uint32_t file;
    std::uint32_t count;
  };
  struct Match {
    std::uint32_t line;
    std::uint32_t file;
    std::uint8_t split;
  };
  std::vector<Run> runs_;       // by line, first readings only
  std::vector<Match> others_;   // by line
  std::vector<Match> late_;     // in the order they came
  bool added_ = false;
  std::uint32_t lastLine_ = 0;  // of the last match added in order
};

// One catalogue line taken apart.
struct ParsedLine {
  LineSplit splits[kMaxSplits];
  std::size_t count = 0;
  int badAllowed = 0;
};

class Matcher {
 public:
  Matcher(const CatalogueLines& lines, const DupeReadings& dupeReadings,
          const ScannedTree& tree)
      : lines_(lines),
        tree_(tree),
        dupeSplits_(dupeReadings),
        matched_(lines.size(), false),
        same_(lines.size(), false),
        claimed_(tree.size(), false) {}

  void match() {
    std::vector<std::uint32_t> pending = firstRound();
    // Lines with one file left to match take it, over and over, until none
    // is left with exactly one: a line that could be two files leaves the
    // file another line can only be for to that line.
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      std::size_t kept = 0;
      for (const std::uint32_t i : pending) {
        const std::size_t found = matchIfOnlyOne(i);
        if (found == 1) progress = true;
        if (found > 1) pending[kept++] = i;
      }
      pending.resize(kept);
    }
    // Lines that could still be several files: the first that holds the
    // content the line records, else the first.
    for (const std::uint32_t i : pending) {
      const ParsedLine parsed = parse(i);
      std::uint32_t best = kNone;
      std::uint8_t bestSplit = 0;
      bool bestSame = false;
      forPlaces(
          i, parsed,
          [&](std::uint8_t s, const LineSplit& split, std::uint32_t k, const ScannedFile& file) {
            if (claimed_[k] || bestSame) return;
            const bool same = sameContent(split, file);
            if (best == kNone || same) {
              best = k;
              bestSplit = s;
              bestSame = same;
            }
          });
      if (best != kNone) claim(i, best, bestSplit, bestSame);
    }
    matches_.finish();
  }

  CheckCounts report(const std::vector<UnlistedDirectory>& unlisted, std::string_view verb,
                     std::ostream& out, const DamageJudge* damaged) const {
    std::vector<Gone> gone = goneLines(unlisted);
    std::vector<std::uint32_t> added;  // the files no line is, in listing order
    for (std::uint32_t k = 0; k < tree_.size(); ++k) {
      if (!claimed_[k]) added.push_back(k);
    }
    std::vector<bool> movedHere(added.size(), false);
    pairMoves(gone, added, &movedHere);
    const std::vector<ShownPath> sameAs = firstLinesWithContent(gone, added, movedHere);

    CheckCounts counts;
    auto nextGone = gone.begin();
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      std::uint32_t k = kNone;
      if (same_[i]) {
        ++counts.unchanged;
      } else if (std::uint8_t split = 0; (k = matches_.file(i, &split)) != kNone) {
        const ScannedFile file = tree_.file(k);
        const LineSplit was = parse(i).splits[split];
        if (file.unreadable && was.crc != 0) {
          ++counts.unreadable;
          writeUnreadable(out, file.directory, file.name, tree_.unreadableReason(k));
        } else if (damaged != nullptr && (*damaged)(i, k)) {
          ++counts.damaged;
          out << "DAMAGED " << file.directory << file.name
              << ": the content changed, its size and times did not\n";
        } else {
          ++counts.changed;
          writeChanged(out, was, file);
        }
      } else {
        const Gone& g = *nextGone++;
        if (g.unlistedReason != nullptr) {
          ++counts.unreadable;
          writeUnreadable(out, g.directory, g.name, *g.unlistedReason);
        } else if (g.movedTo != kNone) {
          ++counts.moved;
          const ScannedFile file = tree_.file(added[g.movedTo]);
          out << "MOVED " << g.directory << g.name << " -> " << file.directory << file.name << '\n';
        } else {
          ++counts.missing;
          out << "MISSING " << g.directory << g.name << '\n';
        }
      }
    }
    for (std::size_t a = 0; a < added.size(); ++a) {
      if (movedHere[a]) continue;
      ++counts.added;
      const ScannedFile file = tree_.file(added[a]);
      out << "NEW " << file.directory << file.name;
      if (!sameAs[a].directory.empty())
        out << ": same as " << sameAs[a].directory << sameAs[a].name;
      out << '\n';
    }
    counts.caseOnly = caseOnlyPairs(gone, added);
    out << verb << ' ' << lines_.size() << (lines_.size() == 1 ? " file: " : " files: ")
        << counts.unchanged << " unchanged, "
        << counts.changed << " changed, " << counts.moved << " moved, " << counts.missing
        << " missing, " << counts.unreadable << " unreadable, " << counts.added << " new";
    if (damaged != nullptr) out << ", " << counts.damaged << " damaged";
    out << '\n';
    return counts;
  }

 private:
  ParsedLine parse(std::uint32_t i) const { return parse(lines_[i]); }
  static ParsedLine parse(std::string_view line) {
    ParsedLine parsed;
    parsed.count = lineSplits(line, parsed.splits);
    parsed.badAllowed = parsed.count == 0 ? 0 : badFoldersAllowed(line);
    return parsed;
  }

  // Every line in catalogue order, matched with its file where it has only
  // one. Returns the lines that have several.
  //
  // The catalogue lists the files in the order the scan met them, and so
  // does the tree: the file after the one the last line matched is tried
  // first, and a line that stands for it with the content it records is
  // that file. Only lines that are not get looked up by path, so a tree
  // that has not changed is checked in one pass over both, in order.
  std::vector<std::uint32_t> firstRound() {
    std::vector<std::uint32_t> pending;
    std::uint32_t next = 0;  // the file expected for the next line
    CatalogueLines::Place place;  // each line read on from where the one before ended
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      const std::string_view line = lines_.line(i, &place);
      if (next < tree_.size() && !claimed_[next] && isLineOf(line, tree_.file(next))) {
        claim(i, next, 0, true);
        ++next;
        continue;
      }
      const ParsedLine parsed = parse(line);
      if (next < tree_.size() && !claimed_[next] && takeInOrder(i, parsed, next)) {
        ++next;
        continue;
      }
      const std::size_t found = matchIfOnlyOne(i, parsed);
      if (found == 1) next = matches_.file(i) + 1;
      if (found > 1) pending.push_back(i);
    }
    return pending;
  }

  // Takes file k for line i where the line stands for its path and records its content.
  bool takeInOrder(std::uint32_t i, const ParsedLine& parsed, std::uint32_t k) {
    const ScannedFile file = tree_.file(k);
    bool taken = false;
    forEachPlace(parsed.splits, parsed.count, parsed.badAllowed, dupeSplits_[i],
                 [&](std::uint8_t s, const LineSplit& split, std::string_view directory) {
                   if (taken || directory != file.directory || split.name != file.name) return;
                   if (!sameContent(split, file)) return;
                   claim(i, k, s, true);
                   taken = true;
                 });
    return taken;
  }

  // Counts the files line i may still be, and takes the file if there is one.
  std::size_t matchIfOnlyOne(std::uint32_t i) { return matchIfOnlyOne(i, parse(i)); }
  std::size_t matchIfOnlyOne(std::uint32_t i, const ParsedLine& parsed) {
    std::size_t found = 0;
    std::uint32_t only = kNone;
    std::uint8_t onlySplit = 0;
    bool onlySame = false;
    forPlaces(
        i, parsed,
        [&](std::uint8_t s, const LineSplit& split, std::uint32_t k, const ScannedFile& file) {
          if (claimed_[k]) return;
          ++found;
          only = k;
          onlySplit = s;
          onlySame = sameContent(split, file);
        });
    if (found == 1) claim(i, only, onlySplit, onlySame);
    return found;
  }

  // Calls visit(reading number, reading, file number, file) for every file
  // line i may be.
  template <class Visit>
  void forPlaces(std::uint32_t i, const ParsedLine& parsed, Visit&& visit) {
    if (!index_) index_.emplace(tree_);
    forEachPlace(parsed.splits, parsed.count, parsed.badAllowed, dupeSplits_[i],
                 [&](std::uint8_t s, const LineSplit& split, std::string_view directory) {
                   index_->forEach(
                       directory, split.name,
                       [&](std::uint32_t k, const ScannedFile& file) { visit(s, split, k, file); });
                 });
  }

  void claim(std::uint32_t i, std::uint32_t k, std::uint8_t s, bool same) {
    matches_.add(i, k, s);
    matched_[i] = true;
    same_[i] = same;
    claimed_[k] = true;
  }

  // Each line no file is, in catalogue order: where it is shown (a place
  // below a directory that could not be listed, else one in a directory
  // that holds files now, else its first place) and what it records.
  std::vector<Gone> goneLines(const std::vector<UnlistedDirectory>& unlisted) const {
    std::vector<Gone> gone;
    std::optional<DirectoryTable> real;
    // The directories that could not be listed, each with its reason, by number.
    DirectoryTable unlistedTable;
    std::vector<const std::string_view*> unlistedReasons(1, nullptr);
    for (const UnlistedDirectory& directory : unlisted) {
      const std::uint32_t number = unlistedTable.add(directory.directory);
      if (number == DirectoryTable::kNone) continue;
      unlistedReasons.resize(unlistedTable.size(), nullptr);
      if (unlistedReasons[number] == nullptr) unlistedReasons[number] = &directory.reason;
    }
    // The reason of the deepest unlisted directory `place` is in or below, if any.
    const auto unlistedReason = [&](std::string_view place) -> const std::string_view* {
      const std::string_view* reason = nullptr;
      if (unlisted.empty()) return reason;
      unlistedTable.forEachOnTheWay(place, [&](std::uint32_t number) {
        if (unlistedReasons[number] != nullptr) reason = unlistedReasons[number];
      });
      return reason;
    };
    CatalogueLines::Place line;  // the lines read in order
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      if (matched_[i]) continue;
      if (!real) real.emplace(directoriesHolding(tree_));
      const ParsedLine parsed = parse(lines_.line(i, &line));
      Gone g;
      bool chosen = false;
      bool found = false;    // a place in a real directory
      bool blocked = false;  // a place below an unlisted one
      forEachPlace(parsed.splits, parsed.count, parsed.badAllowed, dupeSplits_[i],
                   [&](std::uint8_t, const LineSplit& split, std::string_view place) {
                     if (blocked) return;
                     const std::string_view* reason = unlistedReason(place);
                     blocked = reason != nullptr;
                     const bool better =
                         blocked || (!found && real->find(place) != DirectoryTable::kNone);
                     if (!chosen || better) {
                       chosen = true;
                       g.directory = place;
                       g.name = split.name;
                       g.size = split.size;
                       g.crc = split.crc;
                       g.unlistedReason = reason;
                       found = found || better;
                     }
                   });
      gone.push_back(g);
    }
    return gone;
  }

  // Pairs the gone lines, in catalogue order, each with the first new file
  // in listing order of its size and checksum (not 0) that is not paired
  // yet, one of the same name first.
  void pairMoves(std::vector<Gone>& gone, const std::vector<std::uint32_t>& added,
                 std::vector<bool>* movedHere) const {
    if (gone.empty() || added.empty()) return;
    // The new files of each content, and of each content and name, in
    // listing order; `next` passes over those paired already.
    struct Candidates {
      std::vector<std::uint32_t> files;  // indexes into `added`
      std::size_t next = 0;
    };
    std::unordered_map<std::uint64_t, Candidates> byContent;
    std::unordered_map<std::size_t, Candidates> byContentAndName;
    const auto nameKey = [](std::uint64_t content, std::string_view name) {
      return std::hash<std::string_view>()(name) ^ (content * 0x9E3779B97F4A7C15u);
    };
    for (std::uint32_t a = 0; a < added.size(); ++a) {
      const ScannedFile file = tree_.file(added[a]);
      if (file.crc == 0 || file.unreadable) continue;
      const std::uint64_t content = contentKey(file.size, file.crc);
      byContent[content].files.push_back(a);
      byContentAndName[nameKey(content, file.name)].files.push_back(a);
    }
    std::vector<bool>& paired = *movedHere;
    const auto firstUnpaired = [&](Candidates& candidates, auto&& fits) -> std::uint32_t {
      while (candidates.next < candidates.files.size() &&
             paired[candidates.files[candidates.next]]) {
        ++candidates.next;
      }
      for (std::size_t j = candidates.next; j < candidates.files.size(); ++j) {
        const std::uint32_t a = candidates.files[j];
        if (!paired[a] && fits(a)) return a;
      }
      return kNone;
    };
    for (Gone& g : gone) {
      if (g.crc == 0 || g.unlistedReason != nullptr) continue;
      const std::uint64_t content = contentKey(g.size, g.crc);
      const auto all = byContent.find(content);
      if (all == byContent.end()) continue;
      std::uint32_t a = kNone;
      if (const auto named = byContentAndName.find(nameKey(content, g.name));
          named != byContentAndName.end()) {
        a = firstUnpaired(named->second, [&](std::uint32_t b) {
          const ScannedFile file = tree_.file(added[b]);
          return file.name == g.name && contentKey(file.size, file.crc) == content;
        });
      }
      if (a == kNone) a = firstUnpaired(all->second, [](std::uint32_t) { return true; });
      if (a == kNone) continue;
      paired[a] = true;
      g.movedTo = a;
    }
  }

  // For each new file not paired with a gone line, the first line in
  // catalogue order that records its size and checksum (not 0), where it is
  // shown; none where no line does.
  std::vector<ShownPath> firstLinesWithContent(const std::vector<Gone>& gone,
                                               const std::vector<std::uint32_t>& added,
                                               const std::vector<bool>& movedHere) const {
    std::vector<ShownPath> sameAs(added.size());
    std::unordered_map<std::uint64_t, ShownPath> first;
    for (std::size_t a = 0; a < added.size(); ++a) {
      const ScannedFile file = tree_.file(added[a]);
      if (!movedHere[a] && file.crc != 0 && !file.unreadable) {
        first.emplace(contentKey(file.size, file.crc), ShownPath{});
      }
    }
    if (first.empty()) return sameAs;
    std::size_t left = first.size();
    auto nextGone = gone.begin();
    for (std::uint32_t i = 0; i < lines_.size() && left > 0; ++i) {
      std::uint64_t content = 0;
      ShownPath shown;
      std::uint8_t split = 0;
      const std::uint32_t k = matches_.file(i, &split);
      if (k == kNone) {
        const Gone& g = *nextGone++;
        content = contentKey(g.size, g.crc);
        shown = {g.directory, g.name};
      } else {
        const ScannedFile file = tree_.file(k);
        shown = {file.directory, file.name};
        if (same_[i]) {
          content = contentKey(file.size, file.crc);
        } else {
          const LineSplit was = parse(i).splits[split];
          content = contentKey(was.size, was.crc);
        }
      }
      const auto it = first.find(content);
      if (it == first.end() || !it->second.directory.empty()) continue;
      it->second = shown;
      --left;
    }
    for (std::size_t a = 0; a < added.size(); ++a) {
      const ScannedFile file = tree_.file(added[a]);
      if (movedHere[a] || file.crc == 0 || file.unreadable) continue;
      sameAs[a] = first[contentKey(file.size, file.crc)];
    }
    return sameAs;
  }

  // Gone lines and new files in the same directory whose names differ only
  // in the case of A-Z, the gone line's name being lowercased.
  std::size_t caseOnlyPairs(const std::vector<Gone>& gone,
                            const std::vector<std::uint32_t>& added) const {
    if (gone.empty() || added.empty()) return 0;
    std::unordered_set<std::string> lowered;  // "directory/name": '/' is in no name
    for (const std::uint32_t k : added) {
      const ScannedFile file = tree_.file(k);
      std::string name(file.name);
      asciiLowerInPlace(name);
      if (name != file.name) lowered.insert(std::string(file.directory) + '/' + name);
    }
    std::size_t pairs = 0;
    std::string key;
    std::string name;
    for (const Gone& g : gone) {
      if (g.unlistedReason != nullptr) continue;
      name.assign(g.name);
      asciiLowerInPlace(name);
      if (name != g.name) continue;
      key.assign(g.directory).push_back('/');
      pairs += lowered.erase(key.append(name));
    }
    return pairs;
  }

  const CatalogueLines& lines_;
  const ScannedTree& tree_;
  std::optional<TreeIndex> index_;               // made when a line is first looked up by path
  const DupeReadings& dupeSplits_;  // per line, see LineSurvey
  LineMatches matches_;                          // per line, the file it is and by which reading
  std::vector<bool> matched_;                    // per line, matched with a file
  std::vector<bool> same_;                       // per line, matched with the content it records
  std::vector<bool> claimed_;                    // per file, matched by a line
};

}  // namespace

ScannedFile CatalogueTree::file(std::size_t k) const {
  const RecordLines& lines = catalogue_.csvLines;
  ScannedFile file;
  file.directory = lines.directory(k);
  file.name = lines.name(k);
  file.size = lines.fileSize(k);
  file.crc = lines.crc(k);
  file.unreadable = lines.unread(k);
  return file;
}

std::string_view CatalogueTree::unreadableReason(std::size_t k) const {
  if (!catalogue_.layout) return {};
  const auto& reasons = catalogue_.layout->unreadReasons;
  const auto it = std::lower_bound(reasons.begin(), reasons.end(), k,
                                   [](const std::pair<std::uint32_t, std::string>& entry,
                                      std::size_t at) { return entry.first < at; });
  return it != reasons.end() && it->first == k ? std::string_view(it->second) : std::string_view();
}

DirectoryTable directoriesHolding(const ScannedTree& tree) {
  DirectoryTable directories;
  std::string_view last;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    const std::string_view directory = tree.file(k).directory;
    if (k > 0 && directory == last) continue;
    last = directory;
    directories.add(directory);
  }
  return directories;
}

CheckCounts checkTree(const CatalogueLines& lines, const DupeReadings& dupeReadings,
                      const ScannedTree& tree, const std::vector<UnlistedDirectory>& unlisted,
                      std::string_view verb, std::ostream& out, const DamageJudge* damaged) {
  Matcher matcher(lines, dupeReadings, tree);
  matcher.match();
  return matcher.report(unlisted, verb, out, damaged);
}

}  // namespace dirtally
