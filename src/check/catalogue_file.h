// A catalogue file read back for a check, and cut into its lines. Its start
// is read and looked at at once, so that a file that is no catalogue at all is
// refused before any scan; the rest may be read on a thread of its own while
// the tree is scanned.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/progress.h"
#include "catalog/catalogue.h"
#include "check/catalogue_lines.h"
#include "platform/file_system.h"

namespace dirtally {

// A scan beside it may take the names of its files from the text read so
// far (NameSource), where the tree is as catalogued: then a check holds
// each such name once, in the catalogue's text.
class CatalogueFile final : public NameSource {
 public:
  // Reads the start of the opened `file`. Where the reading failed or a line
  // there is no record line, ok() is false now.
  explicit CatalogueFile(std::unique_ptr<OpenFile> file);
  ~CatalogueFile();
  CatalogueFile(const CatalogueFile&) = delete;
  CatalogueFile& operator=(const CatalogueFile&) = delete;

  // Reads the rest, on a thread of its own when `inBackground` and one can
  // be had, else now. Called once, when ok(). Once the whole file is read
  // and is a catalogue, `progress`, if given, learns the bytes its lines
  // record; once it is found to be none, or could not be read, `broken`, if
  // given, is set (on the reading thread), so that a scan beside it can stop.
  // The lines, once read whole, are surveyed on up to `surveyThreads`
  // threads (surveyLines).
  void readRest(bool inBackground, ScanProgress* progress = nullptr,
                std::atomic<bool>* broken = nullptr, unsigned surveyThreads = 1);
  // Waits for the rest. What the reading threw (memory running out) is
  // thrown here, on the caller's thread.
  void finish();

  // Whether everything read so far is a catalogue: read without failure,
  // and every line a record line.
  bool ok() const { return status_.ok() && badNumber_ == 0; }
  // Why it could not be read, where it could not.
  Status status() const { return status_; }
  // The first line that is no record line, where the reading went well:
  // its number from 1, what is wrong with it (lineProblem), and its start,
  // at most kBadLineShown bytes and never half a UTF-8 character of it;
  // badLineCut() when that is not the whole line.
  static constexpr std::size_t kBadLineShown = 60;
  std::size_t badLineNumber() const { return badNumber_; }
  std::string_view badLineProblem() const { return badProblem_; }
  std::string_view badLine() const { return badText_; }
  bool badLineCut() const { return badCut_; }

  // The lines without their line ends, once finish() has returned and ok().
  const CatalogueLines& lines() const { return lines_; }
  // The file's bytes, once finish() has returned and ok().
  std::string_view text() const { return std::string_view(text_.data(), read_); }
  // The CRC-32 of text(), worked out as it was read, once finish() has
  // returned.
  std::uint32_t crc() const { return crc_; }
  // On the thread that records the scan, while the rest may be read.
  std::optional<std::uint64_t> lineOf(std::string_view name, std::string_view relPath,
                                      std::uint64_t size, std::uint32_t crc) override;

  // For each line, its readings that may carry dupes\ (see LineSurvey).
  const DupeReadings& dupeReadings() const { return dupeReadings_; }

 private:
  // Reads on until the end or `limit` bytes in all.
  void readUpTo(std::size_t limit);
  // Cuts the text into lines and finds the first that is no record line;
  // only the lines known to be whole until the end has been read.
  void cut();
  void readRestNow();

  // Whether the line at `at` of the text published is the one lineOf is
  // given; where it is, the position after its line end.
  std::optional<std::size_t> lineAt(std::size_t at, std::string_view name, std::string_view fields,
                                    std::string_view relPath) const;

  std::unique_ptr<OpenFile> file_;
  // Owned by the thread that reads the rest while it does, by the caller
  // otherwise: the thread is started and joined by the caller alone.
  std::string text_;
  // What lineOf may look at while the rest is read. The invariant, under
  // textMutex_: the bytes of text_ below published_ are read and never
  // change, and base_ is where text_ holds them, unless moved_, which is set
  // before text_ is made to take more room than it had (the file grew): the
  // scan then takes no more names from it. Once whole_ is set (the reading
  // is over), none of them changes and lineOf needs no lock.
  mutable std::mutex textMutex_;
  std::atomic<bool> whole_{false};
  const char* base_ = nullptr;
  std::size_t published_ = 0;
  bool moved_ = false;
  // lineOf's own: where the line after the last found starts, and how many
  // files were asked for before the text there was read.
  std::size_t nextLine_ = 0;
  std::size_t passed_ = SIZE_MAX;  // the line passed over for the last file, if any
  std::size_t unlooked_ = 0;
  std::size_t read_ = 0;  // bytes of text_ read
  std::uint32_t crc_ = 0;  // of those bytes, by the thread that reads them
  bool atEnd_ = false;
  unsigned surveyThreads_ = 1;  // set by readRest before the rest is read
  Status status_;
  CatalogueLines lines_;
  DupeReadings dupeReadings_;
  std::size_t badNumber_ = 0;  // 0 while every line is a record line
  std::string_view badProblem_;
  std::string badText_;
  std::uint64_t bytes_ = 0;  // the sum of the lines' sizes
  ScanProgress* progress_ = nullptr;
  std::atomic<bool>* broken_ = nullptr;
  bool badCut_ = false;
  std::thread thread_;
  std::exception_ptr thrown_;  // what the thread threw; read once it is joined
};

}  // namespace dirtally
