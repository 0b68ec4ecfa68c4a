#include "scan/scan_directory.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/name_text.h"
#include "checksum/read_buffer.h"
#include "scan/file_crc32.h"
#include "scan/reader_pool.h"
#include "scan/recorder.h"

namespace dirtally {
namespace {

// Reads each file on the walker's own thread as it is met.
class DirectSink final : public WalkSink {
 public:
  DirectSink(FileSystem& fs, Recorder& recorder) : fs_(fs), recorder_(recorder) {}
  void file(const std::shared_ptr<const FileRun>& run, DirEntry&& entry) override {
    recorder_.record(*run, entry, fileCrc32(fs_, *run->directory, entry, buffer_));
  }
  void print(std::string_view text, bool flush) override { recorder_.print(text, flush); }
  void warn(std::string_view text) override { recorder_.warn(text); }

 private:
  FileSystem& fs_;
  Recorder& recorder_;
  ReadBuffer buffer_;
};

class Walker {
 public:
  Walker(FileSystem& fs, WalkSink& sink, ScanProgress* progress)
      : fs_(fs), sink_(sink), progress_(progress) {}

  void scanRoot() {
    relPath_.assign(1, '\\');
    if (progress_ != nullptr) progress_->enterDirectory(relPath_);
    DirectoryId id;
    if (fs_.currentDirectoryId(&id).ok()) descent_.push_back(id);
    walk();
    sink_.publish();
  }

 private:
  // Returns false when the walk could not get back to this directory after a
  // subdirectory, so that nothing more is read from the wrong place.
  bool walk() {
    DirEntry entry;
    const Result<Listing> listing = fs_.listFirst(&entry);
    if (!listing.ok()) {
      warn("cannot list directory", relPath_, listing.status);
      return true;
    }
    std::shared_ptr<const FileRun> run;  // the files met since the last subdirectory
    do {
      if (entry.name.empty() || entry.name[0] == '.') continue;
      if (entry.isDirectory()) {
        run.reset();
        sink_.publish();
        if (!enterDirectory(entry.name)) return false;
      } else {
        if (!run) run = std::make_shared<FileRun>(FileRun{fs_.currentDirectoryHandle(), relPath_});
        sink_.file(run, std::move(entry));
      }
    } while (listing->listNext(&entry));
    return true;
  }

  bool enterDirectory(const std::string& name) {
    std::string copy;
    const std::string_view shown = shownName(name, &copy);
    if (hasDoubleSpace(shown)) {
      text_.assign("\n  DOUBLE-SPACE ALERT:\n    ").append(shown).push_back('\n');
      sink_.print(text_, true);
    }
    const std::size_t parentLength = relPath_.size();
    relPath_.append(shown);
    relPath_.push_back('\\');
    text_.assign("  Processing: ").append(relPath_).push_back('\n');
    sink_.print(text_, false);

    bool back = true;
    if (const Status entered = fs_.setCurrentDirectory(name); !entered.ok()) {
      warn("cannot enter directory", relPath_, entered);
    } else {
      DirectoryId id;
      if (const Status identified = fs_.currentDirectoryId(&id); !identified.ok()) {
        warn("cannot identify directory", relPath_, identified);
      } else if (std::find(descent_.begin(), descent_.end(), id) != descent_.end()) {
        text_.assign("dirtally: warning: not entering directory ")
            .append(relPath_)
            .append(": it leads back into the tree\n");
        sink_.warn(text_);
      } else {
        if (progress_ != nullptr) progress_->enterDirectory(relPath_);
        descent_.push_back(id);
        back = walk();
        descent_.pop_back();
      }
      if (back) {
        if (const Status returned = fs_.setCurrentDirectory(".."); !returned.ok()) {
          warn("cannot return from directory", relPath_, returned);
          back = false;
        }
      }
    }
    relPath_.resize(parentLength);
    return back;
  }

  void warn(const char* what, std::string_view path, Status status) {
    text_.assign("dirtally: warning: ")
        .append(what)
        .append(" ")
        .append(path)
        .append(": ")
        .append(fs_.describe(status))
        .push_back('\n');
    sink_.warn(text_);
  }

  FileSystem& fs_;
  WalkSink& sink_;
  ScanProgress* progress_;
  // Directory being scanned relative to the scanned directory, starting and
  // ending with a backslash, as shown to the user.
  std::string relPath_;
  std::vector<DirectoryId> descent_;  // the scanned directory and every one entered below it
  std::string text_;                  // console text being composed
};

}  // namespace

void scanDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings) {
  Recorder recorder(options, catalogue, fs, out, err, settings.progress);
  if (settings.progress != nullptr) settings.progress->scanStarted();
  const ReaderPool::Size size = ReaderPool::sizeFor(settings.readers, fs.descriptorsToSpare());
  std::optional<ReaderPool> pool;
  if (size.readers > 1 && fs.opensFilesConcurrently()) pool.emplace(fs, recorder, size);
  if (pool && pool->readers() > 0) {
    Walker(fs, *pool, settings.progress).scanRoot();
    pool->finish();
  } else {
    DirectSink sink(fs, recorder);
    Walker(fs, sink, settings.progress).scanRoot();
  }
  if (settings.progress != nullptr) settings.progress->scanEnded();
}

}  // namespace dirtally
