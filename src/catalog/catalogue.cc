/*
 * Keeps catalogue lines in compact form and builds their text again on demand. The add() overloads
 * split a line into name, path, size and checksum, and store a path once for each run of lines
 * that share it. Rare large values (long names, sizes from 4 GiB, name positions beyond 32 bits)
 * go to side lists ordered by line number, which the accessors search. Lines must therefore be
 * added in their final order.
 */
#include "catalog/catalogue.h"

#include <algorithm>
#include <charconv>

namespace dirtally {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the name of a record line as built ends: at the first comma that
// digits, a comma, eight characters, a comma and a backslash follow. Also
// the size (its digits) and the checksum (its hexadecimal digits) read there.
std::size_t nameEnd(std::string_view line, std::uint64_t* size, std::uint32_t* crc) {
  // The search starts at 1, so a name has at least one character even if that is a comma.
  for (std::size_t comma = line.find(',', 1); comma != std::string_view::npos;
       comma = line.find(',', comma + 1)) {
    std::size_t at = comma + 1;
    std::uint64_t value = 0;
    while (at < line.size() && isDigit(line[at])) value = value * 10 + (line[at++] - '0');
    // In "a,1.txt,12,0000ABCD,\dir," the comma at 1 fails, as '.' follows its digit; the one at 7
    // fits, giving the name "a,1.txt" and size 12. The length test comes before the fixed offsets
    // are read.
    if (at == comma + 1 || at + 10 >= line.size() || line[at] != ',' || line[at + 9] != ',' ||
        line[at + 10] != '\\') {
      continue;
    }
    std::uint32_t hex = 0;
    const auto parsed = std::from_chars(line.data() + at + 1, line.data() + at + 9, hex, 16);
    // Fewer than eight characters taken means one was no hexadecimal digit, and the comma belongs
    // to the name.
    if (parsed.ptr != line.data() + at + 9) continue;
    *size = value;
    *crc = hex;
    return comma;
  }
  return line.size();
}

}  // namespace

void appendRecordFields(std::string* line, std::uint64_t size, std::uint32_t crc,
                        std::string_view relPath, std::string_view folders) {
  line->append(RecordFields(size, crc).text());
  line->append(relPath);
  line->append(folders);
  line->append(",\n");
}

void RecordLines::add(std::string_view name, std::string_view relPath, std::uint64_t size,
                      std::uint32_t crc, std::uint8_t marks, bool unread) {
  const auto k = static_cast<std::uint32_t>(records_.size());
  if (directories_.empty() ||
      text_.view(directories_.back().at, directories_.back().length) != relPath) {
    // Only the last run is compared, so a path met again later gets a new entry; firstLine thus
    // rises from entry to entry, as directoryNumber's search needs.
    directories_.push_back({text_.append(relPath), static_cast<std::uint32_t>(relPath.size()), k});
  }
  Record record;
  record.state = unread ? kUnread : 0;
  std::optional<std::uint64_t> found;
  if (source_ != nullptr && name.size() < kLongName) found = source_->lineOf(name, relPath, size, crc);
  if (found && *found <= UINT32_MAX) {
    record.name = static_cast<std::uint32_t>(*found);
    record.state |= kNameInSource;
  } else {
    const std::uint64_t at = text_.append(name);
    while ((at >> 32) > wraps_.size()) wraps_.push_back(k);
    // Only the low 32 bits are kept. If record 900 is the first at or past 2^32, at 2^32 + 10, it
    // stores 10 and wraps_ gets 900; namePosition(900) counts one entry not above 900 and restores
    // the high part.
    record.name = static_cast<std::uint32_t>(at);
  }
  record.crc = crc;
  record.sizeLow = static_cast<std::uint32_t>(size);
  record.nameLength = name.size() < kLongName ? static_cast<std::uint16_t>(name.size()) : kLongName;
  record.marks = marks;
  if (record.nameLength == kLongName) longNames_.emplace_back(k, name.size());
  if ((size >> 32) != 0) sizeHighs_.emplace_back(k, static_cast<std::uint32_t>(size >> 32));
  records_.push_back(record);
}

void RecordLines::add(std::string_view line) {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  nameEnd(line, &size, &crc);
  add(line, crc, size);
}

void RecordLines::add(std::string_view line, std::uint32_t crc, std::uint64_t size) {
  std::uint64_t shownSize = 0;
  std::uint32_t shownCrc = 0;
  const std::size_t end = nameEnd(line, &shownSize, &shownCrc);
  if (end == line.size()) {
    add(line, {}, size, crc, recordMarks(line), false);  // no record line: all name
    return;
  }
  // From the comma after the size, ten characters on (comma, eight digits, comma) is the path's
  // backslash. The length leaves out the last two characters, so the line must end in a comma and
  // a line feed.
  const std::size_t pathStart = line.find(',', end + 1) + 10;
  add(line.substr(0, end), line.substr(pathStart, line.size() - 2 - pathStart), size, crc,
      recordMarks(line), false);
}

std::uint64_t RecordLines::namePosition(std::size_t k) const {
  const std::uint64_t high =
      wraps_.empty() ? 0 : std::upper_bound(wraps_.begin(), wraps_.end(), k) - wraps_.begin();
  return (high << 32) | records_[k].name;
}

std::string_view RecordLines::name(std::size_t k) const {
  const Record& record = records_[k];
  std::size_t length = record.nameLength;
  if (record.nameLength == kLongName) {
    // The entry is certain to exist, since add() made one for each record with this length mark.
    length = std::lower_bound(longNames_.begin(), longNames_.end(), k,
                              [](const auto& entry, std::size_t at) { return entry.first < at; })
                 ->second;
  }
  if ((record.state & kNameInSource) != 0) return sourceText_.substr(record.name, length);
  return text_.view(namePosition(k), length);
}

std::uint64_t RecordLines::fileSize(std::size_t k) const {
  const std::uint64_t low = records_[k].sizeLow;
  if (sizeHighs_.empty()) return low;
  const auto it =
      std::lower_bound(sizeHighs_.begin(), sizeHighs_.end(), k,
                       [](const auto& entry, std::size_t at) { return entry.first < at; });
  // No entry is the usual case and means a high half of 0. A size of 5368709120 is kept as high 1
  // and low 1073741824.
  return it != sizeHighs_.end() && it->first == k ? (std::uint64_t{it->second} << 32) | low : low;
}

std::string_view RecordLines::folders(std::size_t k) const {
  return kFolderTexts[records_[k].state & kFolderMask];
}

std::size_t RecordLines::directoryNumber(std::size_t k, std::size_t hint) const {
  const std::size_t runs = directories_.size();
  if (hint < runs && directories_[hint].firstLine <= k) {
    // In order, a line is in the run of the line before or in the next one.
    for (int step = 0; step < 2; ++step) {
      if (hint + 1 == runs || directories_[hint + 1].firstLine > k) return hint;
      ++hint;
    }
  }
  const auto after =
      std::upper_bound(directories_.begin(), directories_.end(), k,
                       [](std::size_t line, const Directory& d) { return line < d.firstLine; });
  return static_cast<std::size_t>(after - directories_.begin()) - 1;
}

void RecordLines::appendLine(std::size_t k, bool withFolders, std::string* out,
                             std::size_t* run) const {
  // Without a `run` the hint is out of range on purpose, which sends directoryNumber straight to
  // the binary search.
  const std::size_t number = directoryNumber(k, run != nullptr ? *run : directories_.size());
  if (run != nullptr) *run = number;
  const Directory& d = directories_[number];
  out->append(name(k));
  appendRecordFields(out, fileSize(k), records_[k].crc, text_.view(d.at, d.length),
                     withFolders ? folders(k) : std::string_view());
}

bool RecordLines::operator==(const RecordLines& other) const {
  if (size() != other.size()) return false;
  for (std::size_t k = 0; k < size(); ++k) {
    // Contents are compared, not positions; kNameInSource is masked out because where a name's
    // bytes are kept does not make lines differ.
    if (name(k) != other.name(k) || directory(k) != other.directory(k) || crc(k) != other.crc(k) ||
        fileSize(k) != other.fileSize(k) || records_[k].marks != other.records_[k].marks ||
        (records_[k].state & ~kNameInSource) != (other.records_[k].state & ~kNameInSource)) {
      return false;
    }
  }
  return true;
}

}  // namespace dirtally
