#include "check/tree_check.h"

#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>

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
// with no virtual folder: then it is that file, as it was.
bool isLineOf(std::string_view line, const ScannedFile& file) {
  if (file.unreadable || !line.starts_with(file.name)) return false;
  char fields[32];  // ",size,CRC,"
  char* end = fields;
  *end++ = ',';
  end = std::to_chars(end, fields + sizeof fields, file.size).ptr;
  *end++ = ',';
  crcDigits(file.crc, end);
  end += 8;
  *end++ = ',';
  const std::string_view rest = line.substr(file.name.size());
  const std::string_view between(fields, static_cast<std::size_t>(end - fields));
  return rest.size() == between.size() + file.directory.size() + 1 && rest.starts_with(between) &&
         rest.substr(between.size(), file.directory.size()) == file.directory && rest.back() == ',';
}

bool sameContent(const LineSplit& split, const ScannedFile& file) {
  return !file.unreadable && split.size == file.size && split.crc == file.crc;
}

void writeHex(std::ostream& out, std::uint32_t crc) {
  char digits[8];
  crcDigits(crc, digits);
  out.write(digits, sizeof digits);
}

void writeChanged(std::ostream& out, const LineSplit& was, const ScannedFile& now) {
  out << "CHANGED " << now.directory << now.name << ':';
  const char* separator = " ";
  if (was.size != now.size) {
    out << separator << "size " << was.size << " -> " << now.size;
    separator = ", ";
  }
  if (was.crc != now.crc) {
    out << separator << "CRC ";
    writeHex(out, was.crc);
    out << " -> ";
    writeHex(out, now.crc);
  } else if (was.size == now.size) {
    out << " cannot be read";
  }
  out << '\n';
}

// One catalogue line taken apart.
struct ParsedLine {
  LineSplit splits[kMaxSplits];
  std::size_t count = 0;
  int badAllowed = 0;
};

class Matcher {
 public:
  Matcher(const std::vector<std::string_view>& lines, const std::vector<std::uint8_t>& dupeReadings,
          const ScannedTree& tree)
      : lines_(lines),
        tree_(tree),
        dupeSplits_(dupeReadings),
        match_(lines.size(), kNone),
        split_(lines.size(), 0),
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
  }

  CheckCounts report(std::ostream& out) const {
    // The real directories, needed only to show a missing file.
    std::optional<std::unordered_set<std::string_view>> real;
    CheckCounts counts;
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      if (same_[i]) {
        ++counts.unchanged;
      } else if (match_[i] == kNone) {
        ++counts.missing;
        if (!real) {
          const std::vector<std::string_view> directories = directoriesHolding(tree_);
          real.emplace(directories.begin(), directories.end());
        }
        writeMissing(i, *real, out);
      } else {
        ++counts.changed;
        writeChanged(out, parse(i).splits[split_[i]], tree_.file(match_[i]));
      }
    }
    for (std::uint32_t k = 0; k < tree_.size(); ++k) {
      if (claimed_[k]) continue;
      ++counts.added;
      const ScannedFile file = tree_.file(k);
      out << "NEW " << file.directory << file.name << '\n';
    }
    out << "checked " << lines_.size() << " files: " << counts.unchanged << " unchanged, "
        << counts.changed << " changed, " << counts.missing << " missing, " << counts.added
        << " new\n";
    return counts;
  }

 private:
  ParsedLine parse(std::uint32_t i) const {
    ParsedLine parsed;
    parsed.count = lineSplits(lines_[i], parsed.splits);
    parsed.badAllowed = parsed.count == 0 ? 0 : badFoldersAllowed(lines_[i]);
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
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      if (next < tree_.size() && !claimed_[next] && isLineOf(lines_[i], tree_.file(next))) {
        claim(i, next, 0, true);
        ++next;
        continue;
      }
      const ParsedLine parsed = parse(i);
      if (next < tree_.size() && !claimed_[next] && takeInOrder(i, parsed, next)) {
        ++next;
        continue;
      }
      const std::size_t found = matchIfOnlyOne(i, parsed);
      if (found == 1) next = match_[i] + 1;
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
    match_[i] = k;
    split_[i] = s;
    same_[i] = same;
    claimed_[k] = true;
  }

  // A real directory where the line could name one, else its first place.
  void writeMissing(std::uint32_t i, const std::unordered_set<std::string_view>& real,
                    std::ostream& out) const {
    const ParsedLine parsed = parse(i);
    std::string_view directory;
    std::string_view name;
    bool found = false;
    forEachPlace(parsed.splits, parsed.count, parsed.badAllowed, dupeSplits_[i],
                 [&](std::uint8_t, const LineSplit& split, std::string_view place) {
                   if (found) return;
                   found = real.contains(place);
                   if (name.empty() || found) {
                     directory = place;
                     name = split.name;
                   }
                 });
    out << "MISSING " << directory << name << '\n';
  }

  const std::vector<std::string_view>& lines_;
  const ScannedTree& tree_;
  std::optional<TreeIndex> index_;               // made when a line is first looked up by path
  const std::vector<std::uint8_t>& dupeSplits_;  // per line, see LineSurvey
  std::vector<std::uint32_t> match_;             // per line, the file it is, or kNone
  std::vector<std::uint8_t> split_;              // per line, the reading that matched
  std::vector<bool> same_;                       // per line, matched with the content it records
  std::vector<bool> claimed_;                    // per file, matched by a line
};

}  // namespace

ScannedFile CatalogueTree::file(std::size_t k) const {
  // "name,size,CRC,path,\n": the path column's start is known, the CRC is
  // the eight digits before it and the size the digits before that.
  const std::string_view line = catalogue_.csvLines[k];
  const std::size_t pathStart = catalogue_.layout->pathStarts[k];
  const std::size_t sizeEnd = pathStart - 10;
  const std::size_t nameEnd = line.rfind(',', sizeEnd - 1);
  ScannedFile file;
  file.directory = line.substr(pathStart, line.size() - 2 - pathStart);
  file.name = line.substr(0, nameEnd);
  for (std::size_t i = nameEnd + 1; i < sizeEnd; ++i) {
    file.size = file.size * 10 + static_cast<std::uint32_t>(line[i] - '0');
  }
  file.crc = catalogue_.csvCrcs[k];
  file.unreadable = catalogue_.layout->unreadable[k];
  return file;
}

std::vector<std::string_view> directoriesHolding(const ScannedTree& tree) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> directories;
  std::string_view last;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    const std::string_view directory = tree.file(k).directory;
    if (k > 0 && directory == last) continue;
    last = directory;
    // "\a\b\" is held, and so are "\a\" and "\".
    for (std::size_t end = directory.size(); end > 0; end = directory.rfind('\\', end - 2) + 1) {
      const std::string_view held = directory.substr(0, end);
      if (!seen.insert(held).second) break;
      directories.push_back(held);
      if (end == 1) break;
    }
  }
  return directories;
}

CheckCounts checkTree(const std::vector<std::string_view>& lines,
                      const std::vector<std::uint8_t>& dupeReadings, const ScannedTree& tree,
                      std::ostream& out) {
  Matcher matcher(lines, dupeReadings, tree);
  matcher.match();
  return matcher.report(out);
}

}  // namespace dirtally
