#include "check/catalogue_file.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "catalog/message_text.h"
#include "check/catalogue_lines.h"

namespace dirtally {
namespace {

// What is read before the scan: enough for the first lines of any catalogue.
constexpr std::size_t kStart = 64 * 1024;

}  // namespace

CatalogueFile::CatalogueFile(std::unique_ptr<OpenFile> file) : file_(std::move(file)) {
  // Room for the size it had when opened and one byte more, to see the end
  // in the same read; a file that grew meanwhile gets more.
  text_.resize(static_cast<std::size_t>(file_->size()) + 1);
  readUpTo(kStart);
  cut();
}

CatalogueFile::~CatalogueFile() {
  if (thread_.joinable()) thread_.join();
}

void CatalogueFile::readRest(bool inBackground, ScanProgress* progress) {
  progress_ = progress;
  if (!inBackground) return;
  try {
    thread_ = std::thread([this] {
      // An exception must not end the reading thread (std::terminate): out
      // of memory for the text among them. finish() throws it on the
      // thread that waits.
      try {
        readRestNow();
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes): finish() reads the rest.
  }
}

void CatalogueFile::finish() {
  if (thread_.joinable()) {
    thread_.join();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  } else {
    readRestNow();
  }
}

void CatalogueFile::readRestNow() {
  readUpTo(SIZE_MAX);
  cut();
  if (progress_ != nullptr && ok()) progress_->setTotalBytes(bytes_);
}

void CatalogueFile::readUpTo(std::size_t limit) {
  while (status_.ok() && !atEnd_ && read_ < limit) {
    if (read_ == text_.size()) text_.resize(2 * read_);
    std::size_t count = 0;
    const std::size_t room = std::min(text_.size(), limit) - read_;
    status_ = file_->readChunk(text_.data() + read_, room, &count);
    read_ += count;
    atEnd_ = status_.ok() && count == 0;
  }
}

void CatalogueFile::cut() {
  if (!status_.ok()) return;
  std::string_view whole(text_.data(), read_);
  if (!atEnd_) whole = whole.substr(0, whole.rfind('\n') + 1);  // none: nothing
  lines_ = catalogueLines(whole);
  LineSurvey survey = surveyLines(lines_);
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
