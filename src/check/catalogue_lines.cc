#include "check/catalogue_lines.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "catalog/catalogue.h"

namespace dirtally {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size field as the writer prints it: decimal, no leading zeros, 64 bits
// (up to 20 digits; earlier versions wrote the low 32 bits).
bool parseSize(std::string_view text, std::uint64_t* size) {
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *size = value;
  return true;
}

// Eight upper-case hexadecimal digits.
bool parseCrc(std::string_view text, std::uint32_t* crc) {
  if (text.size() != 8) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = hexValue(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  *crc = value;
  return true;
}

// Reads the line as name = line[0, comma) and the three fields after it,
// the size ending at the next comma, `sizeEnd`.
bool splitBetween(std::string_view body, std::size_t comma, std::size_t sizeEnd,
                  LineSplit* split) {
  if (!parseSize(body.substr(comma + 1, sizeEnd - comma - 1), &split->size)) return false;
  const std::size_t crcStart = sizeEnd + 1;
  if (body.size() < crcStart + 9 || body[crcStart + 8] != ',') return false;
  if (!parseCrc(body.substr(crcStart, 8), &split->crc)) return false;
  const std::string_view path = body.substr(crcStart + 9);
  if (path.empty() || path.front() != '\\' || path.back() != '\\') return false;
  split->name = body.substr(0, comma);
  split->path = path;
  return true;
}

// What makes two lines one group of the duplicate pass: equal checksums and
// equal sizes, except that every line of checksum 0 (empty or unreadable)
// joins the one group of that checksum whatever its size. Only the low 32
// bits of the size go into the key, as earlier versions wrote them: files
// that differ above them are told apart by the pass but not here, which only
// lets a reading be tried in vain.
std::uint64_t groupKey(const LineSplit& split) {
  return split.crc == 0 ? 0 : (std::uint64_t{static_cast<std::uint32_t>(split.size)} << 32) | split.crc;
}

// Group keys, each once, in a table of open addressing that doubles when
// half full, each with a mark that it was met.
class GroupKeySet {
 public:
  GroupKeySet() : keys_(16), state_(16, kFree) {}
  bool empty() const { return count_ == 0; }
  void insert(std::uint64_t key) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    const std::size_t slot = find(key);
    if (state_[slot] != kFree) return;
    keys_[slot] = key;
    state_[slot] = kHeld;
    ++count_;
  }
  // Whether `key` is held, met or not.
  bool held(std::uint64_t key) const { return state_[find(key)] != kFree; }
  // Whether `key` is held and was met already.
  bool met(std::uint64_t key) const { return state_[find(key)] == kMet; }
  // Marks `key`, where it is held, as met.
  void meet(std::uint64_t key) {
    const std::size_t slot = find(key);
    if (state_[slot] != kFree) state_[slot] = kMet;
  }

 private:
  static constexpr std::uint8_t kFree = 0;
  static constexpr std::uint8_t kHeld = 1;
  static constexpr std::uint8_t kMet = 2;
  static std::size_t spread(std::uint64_t key) {
    return static_cast<std::size_t>(((key ^ (key >> 29)) * 0x9E3779B97F4A7C15u) >> 20);
  }
  // The slot of `key`, or the free one where it would go.
  std::size_t find(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = spread(key) & mask;
    while (state_[slot] != kFree && keys_[slot] != key) slot = (slot + 1) & mask;
    return slot;
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint8_t> state = std::move(state_);
    keys_.assign(2 * keys.size(), 0);
    state_.assign(2 * keys.size(), kFree);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (state[k] == kFree) continue;
      const std::size_t slot = find(keys[k]);
      keys_[slot] = keys[k];
      state_[slot] = state[k];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint8_t> state_;
  std::size_t count_ = 0;
};

// Whether the path column of `line` may end in "dupes\" before as many
// "bad\" folders as a line may carry: then its readings may stand for a later
// copy of a file. Every reading's path ends where the line does.
bool mayCarryDupes(std::string_view line) {
  if (line.empty()) return false;
  std::string_view body = line.substr(0, line.size() - 1);
  for (int bad = 0; bad < 2 && body.ends_with("\\bad\\"); ++bad) {
    body.remove_suffix(4);
  }
  return body.ends_with("\\dupes\\");
}

// How far a reading of a line gets from its fixed end: its directory, then
// the checksum before it, the size before that and a name first.
enum class Reached { kNothing, kDirectory, kChecksum, kSize, kName };

// The reading whose directory starts after the comma at `comma`, as far as
// it goes, and in *problem why it goes no farther. Each field runs from the
// comma before it, or from the start of the line where there is none.
Reached readFrom(std::string_view body, std::size_t comma, std::string_view* problem) {
  const auto commaBefore = [&](std::size_t at) {
    return at == 0 ? std::string_view::npos : body.rfind(',', at - 1);
  };
  const auto fieldBefore = [&](std::size_t at, std::size_t before) {
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    return body.substr(start, at - start);
  };
  const std::size_t crcComma = commaBefore(comma);
  const std::string_view crc = fieldBefore(comma, crcComma);
  std::uint32_t value = 0;
  if (crc.empty()) {
    *problem = "no checksum before the directory";
    return Reached::kDirectory;
  }
  if (!parseCrc(crc, &value)) {
    bool lowerHex = crc.size() == 8;
    for (char c : crc) lowerHex = lowerHex && (hexValue(c) >= 0 || (c >= 'a' && c <= 'f'));
    *problem = lowerHex ? "the checksum's hex digits are not upper-case"
                        : "the checksum is not 8 hex digits";
    return Reached::kDirectory;
  }
  if (crcComma == std::string_view::npos) {
    *problem = "no size before the checksum";
    return Reached::kChecksum;
  }
  const std::size_t sizeComma = commaBefore(crcComma);
  const std::string_view size = fieldBefore(crcComma, sizeComma);
  if (std::uint64_t parsed = 0; !parseSize(size, &parsed)) {
    bool digits = !size.empty();
    for (char c : size) digits = digits && isDigit(c);
    *problem = !digits                             ? "the size is not a whole number"
               : size[0] == '0' && size.size() > 1 ? "the size has a leading zero"
                                                   : "the size is larger than 18446744073709551615";
    return Reached::kChecksum;
  }
  if (sizeComma == std::string_view::npos || sizeComma == 0) {
    *problem = sizeComma == 0 ? "the name is empty" : "no name before the size";
    return Reached::kSize;
  }
  *problem = {};
  return Reached::kName;
}

}  // namespace

std::string_view lineProblem(std::string_view line) {
  if (line.empty()) return "the line is empty";
  if (line.back() != ',') return "the line does not end with a comma";
  const std::string_view body = line.substr(0, line.size() - 1);
  if (body.empty() || body.back() != '\\') return "the directory does not end with a backslash";
  std::string_view problem = "no directory starting with a backslash";
  Reached best = Reached::kNothing;
  for (std::size_t comma = body.find(",\\"); comma != std::string_view::npos;
       comma = body.find(",\\", comma + 1)) {
    std::string_view why;
    const Reached reached = readFrom(body, comma, &why);
    if (reached == Reached::kName) return {};
    if (reached > best) {
      best = reached;
      problem = why;
    }
  }
  return problem;
}

CatalogueLines::CatalogueLines(std::string_view text) : text_(text) { cut(); }

CatalogueLines::CatalogueLines(const std::vector<std::string_view>& lines)
    : owned_(std::make_unique<std::string>()) {
  for (std::string_view line : lines) owned_->append(line).push_back('\n');
  text_ = *owned_;
  cut();
}

void CatalogueLines::cut() {
  for (std::size_t start = 0; start < text_.size(); ++count_) {
    if ((count_ & ((1u << kStrideBits) - 1)) == 0) starts_.push_back(start);
    const std::size_t end = text_.find('\n', start);
    start = end == std::string_view::npos ? text_.size() : end + 1;
  }
}

std::string_view CatalogueLines::operator[](std::size_t i) const {
  Place place;
  return line(i, &place);
}

std::string_view CatalogueLines::line(std::size_t i, Place* place) const {
  std::size_t start = place->start;
  if (place->index != i) {
    start = starts_[i >> kStrideBits];
    for (std::size_t skip = i & ((1u << kStrideBits) - 1); skip > 0; --skip) {
      start = text_.find('\n', start) + 1;
    }
  }
  std::size_t end = text_.find('\n', start);
  place->index = i + 1;
  if (end == std::string_view::npos) {
    place->start = text_.size();
    return text_.substr(start);
  }
  place->start = end + 1;
  if (end > start && text_[end - 1] == '\r') --end;
  return text_.substr(start, end - start);
}

std::size_t lineSplits(std::string_view line, LineSplit (&splits)[kMaxSplits]) {
  if (line.empty() || line.back() != ',') return 0;
  const std::string_view body = line.substr(0, line.size() - 1);
  std::size_t count = 0;
  // Every comma may end the name, the next one then ending the size: the
  // commas are found in one pass, each reading tried as its size's comma
  // comes. Looking for each comma again from the one before (twice, as the
  // end of a name and as the end of a size) took most of the time a check
  // spends on the lines of its catalogue. A name is never empty, so the
  // first comma that can end it is at 1 or later.
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 1; i < body.size() && count < kMaxSplits; ++i) {
    if (body[i] != ',') continue;
    if (nameEnd != std::string_view::npos && splitBetween(body, nameEnd, i, &splits[count])) {
      ++count;
    }
    nameEnd = i;
  }
  return count;
}

std::uint8_t DupeReadings::sparse(std::size_t i) const {
  const auto it = std::lower_bound(numbers_.begin(), numbers_.end(), i);
  return it != numbers_.end() && *it == i ? bits_[static_cast<std::size_t>(it - numbers_.begin())]
                                          : 0;
}

void DupeReadings::set(std::size_t i, std::uint8_t bits) {
  if (bits == 0) return;
  if (!dense_.empty()) {
    dense_[i] = bits;
    return;
  }
  any_[i] = true;
  numbers_.push_back(static_cast<std::uint32_t>(i));
  bits_.push_back(bits);
  if (5 * numbers_.size() > lines_) {
    dense_.assign(lines_, 0);
    for (std::size_t k = 0; k < numbers_.size(); ++k) dense_[numbers_[k]] = bits_[k];
    numbers_ = {};
    bits_ = {};
    any_ = {};
  }
}

namespace {

// What one part of the lines, [from, to), tells the survey: its keys of
// lines that may end in dupes\ (first), then its first line that is no
// record line, the bytes before it, and its lines before that with a
// reading whose key is among those of the whole catalogue (`keyed`: the
// line, whether it may end in dupes\, and its keys in `keys`).
struct SurveyPart {
  struct Keyed {
    std::uint32_t line;
    bool carries;
    std::uint8_t count;
    std::uint32_t firstKey;  // in `keys`
  };
  std::size_t from = 0;
  std::size_t to = 0;
  std::vector<std::uint64_t> dupeKeys;
  std::size_t firstBad = 0;
  std::uint64_t bytes = 0;
  std::vector<Keyed> keyed;
  std::vector<std::uint64_t> keys;
  std::exception_ptr thrown;
};

void gatherDupeKeys(const CatalogueLines& lines, SurveyPart& part) {
  LineSplit splits[kMaxSplits];
  lines.forEach(
      [&](std::size_t, std::string_view line) {
        if (!mayCarryDupes(line)) return;
        const std::size_t count = lineSplits(line, splits);
        for (std::size_t s = 0; s < count; ++s) part.dupeKeys.push_back(groupKey(splits[s]));
      },
      part.from, part.to);
}

// The survey of one part. Each line with a key among `candidates` goes to
// keyed(line, carries, keys, count) as it is met, which may change
// `candidates` only where no other part is surveyed meanwhile.
template <class Keyed>
void surveyPart(const CatalogueLines& lines, const GroupKeySet& candidates, SurveyPart& part,
                Keyed keyed) {
  LineSplit splits[kMaxSplits];
  part.firstBad = part.to;
  lines.forEach(
      [&](std::size_t i, std::string_view line) {
        if (part.firstBad < part.to) return;
        const std::size_t count = lineSplits(line, splits);
        if (count == 0) {
          part.firstBad = i;
          return;
        }
        part.bytes += splits[0].size;
        if (candidates.empty()) return;
        std::uint64_t keys[kMaxSplits];
        bool held = false;
        for (std::size_t s = 0; s < count; ++s) {
          keys[s] = groupKey(splits[s]);
          held = held || candidates.held(keys[s]);
        }
        if (held) keyed(i, mayCarryDupes(line), keys, count);
      },
      part.from, part.to);
}

// Runs work(part) for every part, on a thread for each but the first, which
// the calling thread takes (all of them where no thread can be had), and
// rethrows what one of them threw once all are done.
template <class Work>
void onEveryPart(std::vector<SurveyPart>& parts, Work work) {
  const auto guarded = [&](SurveyPart& part) {
    try {
      work(part);
    } catch (...) {
      part.thrown = std::current_exception();
    }
  };
  std::vector<std::jthread> threads;
  std::size_t next = 1;
  try {
    threads.reserve(parts.size());
    for (; next < parts.size(); ++next) {
      threads.emplace_back([&guarded, part = &parts[next]] { guarded(*part); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the rest is done here.
  }
  guarded(parts[0]);
  for (std::size_t k = next; k < parts.size(); ++k) guarded(parts[k]);
  threads.clear();  // joined
  for (const SurveyPart& part : parts) {
    if (part.thrown) std::rethrow_exception(part.thrown);
  }
}

}  // namespace

LineSurvey surveyLines(const CatalogueLines& lines, unsigned threads) {
  // Only lines whose path may end in dupes\ need to know whether a line
  // before has their checksum and size: the keys of their readings are
  // gathered first, and only those keys are looked for in the lines. Both
  // passes are shared among the threads by parts of the lines, none smaller
  // than kLeast; what the second finds of each part is then taken in order
  // (the first line that is no record line, and the lines before it with a
  // key of a line that may end in dupes\), as one pass would have met it.
  constexpr std::size_t kLeast = std::size_t{1} << 12;
  const std::size_t n = lines.size();
  const std::size_t count =
      std::clamp<std::size_t>(std::min<std::size_t>(threads, n / kLeast), 1, 64);
  std::vector<SurveyPart> parts(count);
  const std::size_t stride = CatalogueLines::kStride;
  const std::size_t each = (n / count + stride - 1) / stride * stride;  // from a line's start kept
  for (std::size_t k = 0; k < count; ++k) {
    parts[k].from = std::min(n, k * each);
    parts[k].to = k + 1 == count ? n : std::min(n, (k + 1) * each);
  }
  onEveryPart(parts, [&](SurveyPart& part) { gatherDupeKeys(lines, part); });
  GroupKeySet candidates;
  for (SurveyPart& part : parts) {
    for (const std::uint64_t key : part.dupeKeys) candidates.insert(key);
    part.dupeKeys = {};
  }
  LineSurvey survey;
  survey.dupeReadings = DupeReadings(n);
  survey.firstBad = n;
  // A line with a key of a line that may end in dupes\, in line order: the
  // readings of such a line that a line before has met, then its own.
  const auto meet = [&](std::size_t i, bool carries, const std::uint64_t* keys,
                        std::size_t count) {
    if (carries) {
      std::uint8_t bits = 0;
      for (std::size_t s = 0; s < count; ++s) {
        if (candidates.met(keys[s])) bits |= static_cast<std::uint8_t>(1u << s);
      }
      survey.dupeReadings.set(i, bits);
    }
    for (std::size_t s = 0; s < count; ++s) candidates.meet(keys[s]);
  };
  if (parts.size() == 1) {
    // One part: the lines are met as they are read, and nothing is kept.
    surveyPart(lines, candidates, parts[0], meet);
  } else {
    onEveryPart(parts, [&](SurveyPart& part) {
      surveyPart(lines, candidates, part,
                 [&part](std::size_t i, bool carries, const std::uint64_t* keys,
                         std::size_t count) {
                   part.keyed.push_back({static_cast<std::uint32_t>(i), carries,
                                         static_cast<std::uint8_t>(count),
                                         static_cast<std::uint32_t>(part.keys.size())});
                   part.keys.insert(part.keys.end(), keys, keys + count);
                 });
    });
  }
  for (const SurveyPart& part : parts) {
    survey.bytes += part.bytes;
    for (const SurveyPart::Keyed& line : part.keyed) {
      meet(line.line, line.carries, part.keys.data() + line.firstKey, line.count);
    }
    if (part.firstBad < part.to) {
      survey.firstBad = part.firstBad;
      break;
    }
  }
  return survey;
}

Catalogue catalogueOfLines(const CatalogueLines& lines, const DupeReadings& dupeReadings) {
  Catalogue catalogue;
  LineSplit splits[kMaxSplits];
  lines.forEach([&](std::size_t i, std::string_view line) {
    lineSplits(line, splits);
    std::string_view directories[4];
    directoryReadings(splits[0].path, (dupeReadings[i] & 1) != 0, badFoldersAllowed(line),
                      directories);
    catalogue.add(splits[0].name, directories[0], splits[0].size, splits[0].crc, 0,
                  splits[0].crc == 0 && splits[0].size > 0);
  });
  return catalogue;
}

int badFoldersAllowed(std::string_view line) {
  const std::uint8_t marks = recordMarks(line);
  return ((marks & kUnwantedNameMark) != 0 ? 1 : 0) + ((marks & kZeroChecksumMark) != 0 ? 1 : 0);
}

std::size_t directoryReadings(std::string_view path, bool mayBeDupe, int badAllowed,
                              std::string_view (&directories)[4]) {
  static constexpr std::string_view kBad = "bad\\";
  static constexpr std::string_view kDupes = "dupes\\";
  // The directory once `tail` is taken off, if what is left still is one.
  const auto without = [](std::string_view dir, std::string_view tail) -> std::string_view {
    if (dir.size() <= tail.size() || !dir.ends_with(tail)) return {};
    const std::string_view rest = dir.substr(0, dir.size() - tail.size());
    return rest.back() == '\\' ? rest : std::string_view();
  };
  std::string_view chain[4];  // path, then with one, two bad\ off, then dupes\ too
  std::size_t links = 0;
  chain[links++] = path;
  for (int bad = 0; bad < badAllowed; ++bad) {
    const std::string_view shorter = without(chain[links - 1], kBad);
    if (shorter.empty()) break;
    chain[links++] = shorter;
  }
  std::size_t count = 0;
  if (mayBeDupe) {
    // dupes\ is always put in before any bad\ of the same line, so it can
    // only stand right before the bad\ folders taken off.
    const std::string_view shorter = without(chain[links - 1], kDupes);
    if (!shorter.empty()) directories[count++] = shorter;
  }
  for (std::size_t k = links; k-- > 0;) directories[count++] = chain[k];
  return count;
}

}  // namespace dirtally
