#include "check/tree_check.h"

#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "check/catalogue_lines.h"

namespace dirtally {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// The duplicate pass never groups files whose checksum is its consumed mark.
constexpr std::uint32_t kConsumedMark = 0xFFFFFFFF;

struct PathKey {
  std::string_view directory;
  std::string_view name;
  bool operator==(const PathKey&) const = default;
};

struct PathKeyHash {
  std::size_t operator()(const PathKey& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.directory) * 31 + hash(key.name);
  }
};

// The tree's files by path. Names that differ only in a line break and the
// '?' shown for it share a path: they are chained, in listing order.
class TreeIndex {
 public:
  explicit TreeIndex(const std::vector<ScannedFile>& tree) : next_(tree.size(), kNone) {
    first_.reserve(tree.size());
    std::unordered_map<std::uint32_t, std::uint32_t> tails;  // chain head -> its last file
    for (std::uint32_t k = 0; k < tree.size(); ++k) {
      const auto [it, added] = first_.try_emplace(PathKey{tree[k].directory, tree[k].name}, k);
      if (added) continue;
      const auto tail = tails.try_emplace(it->second, it->second).first;
      next_[tail->second] = k;
      tail->second = k;
    }
  }

  // Calls visit(k) for each file at `key`, in listing order.
  template <class Visit>
  void forEach(const PathKey& key, Visit&& visit) const {
    const auto it = first_.find(key);
    if (it == first_.end()) return;
    for (std::uint32_t k = it->second; k != kNone; k = next_[k]) visit(k);
  }

 private:
  std::unordered_map<PathKey, std::uint32_t, PathKeyHash> first_;
  std::vector<std::uint32_t> next_;  // the next file at the same path
};

// Every place a catalogue line may stand for: each reading of the line, each
// directory its path column may be once virtual folders are taken off.
template <class Visit>
void forEachPlace(std::string_view line, std::uint8_t dupeSplits, Visit&& visit) {
  LineSplit splits[kMaxSplits];
  const std::size_t count = lineSplits(line, splits);
  const int badAllowed = badFoldersAllowed(line);
  for (std::size_t s = 0; s < count; ++s) {
    std::string_view directories[4];
    const std::size_t readings =
        directoryReadings(splits[s].path, (dupeSplits >> s) & 1, badAllowed, directories);
    for (std::size_t d = 0; d < readings; ++d) {
      visit(static_cast<std::uint8_t>(s), splits[s], PathKey{directories[d], splits[s].name});
    }
  }
}

bool sameContent(const LineSplit& split, const ScannedFile& file) {
  return !file.unreadable && split.size == file.size && split.crc == file.crc;
}

void writeHex(std::ostream& out, std::uint32_t crc) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 0; i < 8; ++i) digits[i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
  out.write(digits, 8);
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

class Matcher {
 public:
  Matcher(const std::vector<std::string_view>& lines, const std::vector<ScannedFile>& tree)
      : lines_(lines),
        tree_(tree),
        index_(tree),
        dupeSplits_(lines.size(), 0),
        match_(lines.size(), kNone),
        split_(lines.size(), 0),
        claimed_(tree.size(), false) {}

  void match() {
    markDupeSplits();
    std::vector<std::uint32_t> pending;
    pending.reserve(lines_.size());
    for (std::uint32_t i = 0; i < lines_.size(); ++i) pending.push_back(i);
    // Lines with one file left to match take it, over and over, until none
    // is left with exactly one: a line that could be two files leaves the
    // file another line can only be for to that line.
    bool progress = true;
    while (progress && !pending.empty()) {
      progress = false;
      std::size_t kept = 0;
      for (const std::uint32_t i : pending) {
        std::size_t found = 0;
        std::uint32_t only = kNone;
        std::uint8_t onlySplit = 0;
        forPlaces(i, [&](std::uint8_t s, const LineSplit&, std::uint32_t k) {
          if (claimed_[k]) return;
          ++found;
          only = k;
          onlySplit = s;
        });
        if (found == 1) {
          claim(i, only, onlySplit);
          progress = true;
        } else if (found > 1) {
          pending[kept++] = i;
        }
      }
      pending.resize(kept);
    }
    // Lines that could still be several files: the first that holds the
    // content the line records, else the first.
    for (const std::uint32_t i : pending) {
      std::uint32_t best = kNone;
      std::uint8_t bestSplit = 0;
      bool bestSame = false;
      forPlaces(i, [&](std::uint8_t s, const LineSplit& split, std::uint32_t k) {
        if (claimed_[k] || bestSame) return;
        const bool same = sameContent(split, tree_[k]);
        if (best == kNone || same) {
          best = k;
          bestSplit = s;
          bestSame = same;
        }
      });
      if (best != kNone) claim(i, best, bestSplit);
    }
  }

  CheckCounts report(const std::vector<std::string_view>& directories, std::ostream& out) const {
    const std::unordered_set<std::string_view> real(directories.begin(), directories.end());
    CheckCounts counts;
    LineSplit splits[kMaxSplits];
    for (std::uint32_t i = 0; i < lines_.size(); ++i) {
      if (match_[i] == kNone) {
        ++counts.missing;
        writeMissing(i, real, out);
        continue;
      }
      lineSplits(lines_[i], splits);
      const LineSplit& was = splits[split_[i]];
      const ScannedFile& now = tree_[match_[i]];
      if (sameContent(was, now)) {
        ++counts.unchanged;
      } else {
        ++counts.changed;
        writeChanged(out, was, now);
      }
    }
    for (std::uint32_t k = 0; k < tree_.size(); ++k) {
      if (claimed_[k]) continue;
      ++counts.added;
      out << "NEW " << tree_[k].directory << tree_[k].name << '\n';
    }
    out << "checked " << lines_.size() << " files: " << counts.unchanged << " unchanged, "
        << counts.changed << " changed, " << counts.missing << " missing, " << counts.added
        << " new\n";
    return counts;
  }

 private:
  // A line can carry dupes\ only where a line before it has its checksum.
  void markDupeSplits() {
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(lines_.size());
    LineSplit splits[kMaxSplits];
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const std::size_t count = lineSplits(lines_[i], splits);
      for (std::size_t s = 0; s < count; ++s) {
        if (splits[s].crc != kConsumedMark && seen.contains(splits[s].crc)) {
          dupeSplits_[i] |= static_cast<std::uint8_t>(1u << s);
        }
      }
      for (std::size_t s = 0; s < count; ++s) seen.insert(splits[s].crc);
    }
  }

  // Calls visit(split number, split, file) for every file line i may be.
  template <class Visit>
  void forPlaces(std::uint32_t i, Visit&& visit) const {
    forEachPlace(lines_[i], dupeSplits_[i],
                 [&](std::uint8_t s, const LineSplit& split, const PathKey& key) {
                   index_.forEach(key, [&](std::uint32_t k) { visit(s, split, k); });
                 });
  }

  void claim(std::uint32_t i, std::uint32_t k, std::uint8_t s) {
    match_[i] = k;
    split_[i] = s;
    claimed_[k] = true;
  }

  // A real directory where the line could name one, else its first place.
  void writeMissing(std::uint32_t i, const std::unordered_set<std::string_view>& real,
                    std::ostream& out) const {
    PathKey shown;
    bool found = false;
    bool any = false;
    forEachPlace(lines_[i], dupeSplits_[i], [&](std::uint8_t, const LineSplit&, const PathKey& key) {
      if (found) return;
      if (!any || real.contains(key.directory)) shown = key;
      any = true;
      found = real.contains(key.directory);
    });
    out << "MISSING " << shown.directory << shown.name << '\n';
  }

  const std::vector<std::string_view>& lines_;
  const std::vector<ScannedFile>& tree_;
  TreeIndex index_;
  std::vector<std::uint8_t> dupeSplits_;  // per line, a bit for each reading that may be a dupe
  std::vector<std::uint32_t> match_;      // per line, the file it is, or kNone
  std::vector<std::uint8_t> split_;       // per line, the reading that matched
  std::vector<bool> claimed_;             // per file, matched by a line
};

}  // namespace

std::vector<ScannedFile> scannedFiles(const Catalogue& catalogue) {
  std::vector<ScannedFile> files(catalogue.csvLines.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // "name,size,CRC,path,\n": the path column's start is known, the CRC is
    // the eight digits before it and the size the digits before that.
    const std::string_view line = catalogue.csvLines[i];
    const std::size_t pathStart = catalogue.layout->pathStarts[i];
    const std::size_t sizeEnd = pathStart - 10;
    const std::size_t nameEnd = line.rfind(',', sizeEnd - 1);
    ScannedFile& file = files[i];
    file.directory = line.substr(pathStart, line.size() - 2 - pathStart);
    file.name = line.substr(0, nameEnd);
    for (std::size_t k = nameEnd + 1; k < sizeEnd; ++k) {
      file.size = file.size * 10 + static_cast<std::uint32_t>(line[k] - '0');
    }
    file.crc = catalogue.csvCrcs[i];
    file.unreadable = catalogue.layout->unreadable[i];
  }
  return files;
}

std::vector<std::string_view> directoriesHolding(const std::vector<ScannedFile>& tree) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> directories;
  std::string_view last;
  for (const ScannedFile& file : tree) {
    if (file.directory == last) continue;
    last = file.directory;
    // "\a\b\" is held, and so are "\a\" and "\".
    for (std::size_t end = file.directory.size(); end > 0;
         end = file.directory.rfind('\\', end - 2) + 1) {
      const std::string_view directory = file.directory.substr(0, end);
      if (!seen.insert(directory).second) break;
      directories.push_back(directory);
      if (end == 1) break;
    }
  }
  return directories;
}

CheckCounts checkTree(const std::vector<std::string_view>& lines,
                      const std::vector<ScannedFile>& tree,
                      const std::vector<std::string_view>& directories, std::ostream& out) {
  Matcher matcher(lines, tree);
  matcher.match();
  return matcher.report(directories, out);
}

}  // namespace dirtally
