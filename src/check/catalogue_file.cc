#include "check/catalogue_file.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "catalog/message_text.h"
#include "check/catalogue_lines.h"
#include "checksum/crc32.h"

namespace dirtally {
namespace {

// What is read before the scan: enough for the first lines of any catalogue.
constexpr std::size_t kStart = 64 * 1024;

}  // namespace

CatalogueFile::CatalogueFile(std::unique_ptr<OpenFile> file) : file_(std::move(file)) {
  // Room for the size it had when opened and one byte more, to see the end
  // in the same read; a file that grew meanwhile gets more. The room is
  // taken as it is read into, so that a catalogue not read yet holds no
  // memory.
  text_.reserve(static_cast<std::size_t>(file_->size()) + 1);
  base_ = text_.data();
  readUpTo(kStart);
  cut();
}

CatalogueFile::~CatalogueFile() {
  if (thread_.joinable()) thread_.join();
}

void CatalogueFile::readRest(bool inBackground, ScanProgress* progress,
                             std::atomic<bool>* broken, unsigned surveyThreads) {
  progress_ = progress;
  broken_ = broken;
  surveyThreads_ = surveyThreads;
  if (inBackground) {
    try {
      thread_ = std::thread([this] {
        // An exception must not end the reading thread (std::terminate): out
        // of memory for the text among them. finish() throws it on the
        // thread that waits; the scan beside it need not go on meanwhile.
        try {
          readRestNow();
        } catch (...) {
          thrown_ = std::current_exception();
          if (broken_ != nullptr) broken_->store(true, std::memory_order_relaxed);
        }
      });
      return;
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes): read now.
    }
  }
  // Read before the scan, not after it: a catalogue broken near its end is
  // then refused before the tree is read.
  readRestNow();
}

void CatalogueFile::finish() {
  if (thread_.joinable()) {
    thread_.join();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }
}

void CatalogueFile::readRestNow() {
  readUpTo(SIZE_MAX);
  // Read whole: closed now, so that a run that replaces it (an update
  // writing a catalogue of the same name) may, on Windows too.
  file_.reset();
  cut();
  if (!ok()) {
    if (broken_ != nullptr) broken_->store(true, std::memory_order_relaxed);
  } else if (progress_ != nullptr) {
    progress_->setTotalBytes(bytes_);
  }
}

void CatalogueFile::readUpTo(std::size_t limit) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // made room for at a time
  while (status_.ok() && !atEnd_ && read_ < limit) {
    // Within the room reserved, a piece at a time; past it, twice as much.
    std::size_t room = std::min({kPiece, limit - read_, text_.capacity() - read_});
    if (room == 0) room = std::min(read_, limit - read_);
    if (read_ + room > text_.capacity()) {
      const std::lock_guard<std::mutex> lock(textMutex_);
      moved_ = true;
      text_.resize(read_ + room);
    } else {
      text_.resize(read_ + room);
    }
    std::size_t count = 0;
    status_ = file_->readChunk(text_.data() + read_, room, &count);
    crc_ = crc32Extend(crc_, text_.data() + read_, count);  // while the piece is in the cache
    read_ += count;
    atEnd_ = status_.ok() && count == 0;
    const std::lock_guard<std::mutex> lock(textMutex_);
    published_ = read_;
  }
  if (atEnd_ || !status_.ok()) whole_.store(true, std::memory_order_release);
}

std::optional<std::size_t> CatalogueFile::lineAt(std::size_t at, std::string_view name,
                                                 std::string_view fields,
                                                 std::string_view relPath) const {
  const std::size_t length = name.size() + fields.size() + relPath.size() + 1;
  if (at >= published_ || published_ - at < length + 1) return std::nullopt;
  const std::string_view line(base_ + at, length);
  if (!line.starts_with(name) || line.substr(name.size(), fields.size()) != fields ||
      line.substr(name.size() + fields.size(), relPath.size()) != relPath || line.back() != ',') {
    return std::nullopt;
  }
  const char end = base_[at + length];
  if (end == '\n') return at + length + 1;
  if (end == '\r' && published_ - at >= length + 2 && base_[at + length + 1] == '\n') {
    return at + length + 2;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> CatalogueFile::lineOf(std::string_view name, std::string_view relPath,
                                                   std::uint64_t size, std::uint32_t crc) {
  const RecordFields fields(size, crc);
  const std::string_view between = fields.text();
  // Once the whole file is read, nothing of what is looked at changes.
  std::unique_lock<std::mutex> lock(textMutex_, std::defer_lock);
  if (!whole_.load(std::memory_order_acquire)) lock.lock();
  if (moved_) return std::nullopt;
  // The line after `at`, where it is read already.
  const auto lineAfter = [&](std::size_t at) -> std::optional<std::size_t> {
    const void* feed = std::memchr(base_ + at, '\n', published_ - at);
    if (feed == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(feed) - base_) + 1;
  };
  // Files recorded before their lines were read each stand for one line.
  for (; unlooked_ > 0; --unlooked_) {
    const std::optional<std::size_t> after = lineAfter(nextLine_);
    if (!after) break;
    nextLine_ = *after;
  }
  const std::size_t length = name.size() + between.size() + relPath.size() + 2;
  if (unlooked_ > 0 || published_ - nextLine_ < length) {
    ++unlooked_;
    return std::nullopt;
  }
  // The line after the one found last; else the one after it (a file gone
  // from the tree); else the line passed over for the file before (that
  // file new in the tree). A file none of them is stands for the line after
  // the one found last all the same (its content or its folders differ),
  // which is passed over.
  const std::size_t tries[3] = {nextLine_, SIZE_MAX, passed_};
  for (std::size_t at : tries) {
    if (at == SIZE_MAX) {
      const std::optional<std::size_t> second = lineAfter(nextLine_);
      if (!second) continue;
      at = *second;
    }
    if (const std::optional<std::size_t> after = lineAt(at, name, between, relPath)) {
      nextLine_ = *after;
      passed_ = SIZE_MAX;
      return at;
    }
  }
  passed_ = nextLine_;
  if (const std::optional<std::size_t> after = lineAfter(nextLine_)) nextLine_ = *after;
  return std::nullopt;
}

void CatalogueFile::cut() {
  if (!status_.ok()) return;
  std::string_view whole(text_.data(), read_);
  if (!atEnd_) whole = whole.substr(0, whole.rfind('\n') + 1);  // none: nothing
  lines_ = catalogueLines(whole);
  LineSurvey survey = surveyLines(lines_, surveyThreads_);
  if (survey.firstBad < lines_.size()) {
    const std::string_view bad = lines_[survey.firstBad];
    badNumber_ = survey.firstBad + 1;
    badProblem_ = lineProblem(bad);
    badText_.assign(leadingBytes(bad, kBadLineShown));
    badCut_ = badText_.size() < bad.size();
  }
  dupeReadings_ = std::move(survey.dupeReadings);
  bytes_ = survey.bytes;
}

}  // namespace dirtally
