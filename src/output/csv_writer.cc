#include "output/csv_writer.h"

#include <system_error>

#include "catalog/message_text.h"
#include "checksum/crc32.h"
#include "catalog/name_text.h"
#include "platform/replace_file.h"

namespace dirtally {

std::string csvFileName(std::string_view baseName, std::int64_t fileCount) {
  std::string name(baseName);
  name += '_';
  name += std::to_string(fileCount);
  name += ".csv";
  return name;
}

CsvWriter::CsvWriter(const Catalogue& catalogue, FileSystem& fs,
                     std::shared_ptr<const DirectoryHandle> directory, Status whyNot,
                     std::string_view baseName, bool inBackground, std::string_view nativeBaseName)
    : catalogue_(catalogue),
      fs_(fs),
      directory_(std::move(directory)),
      name_(csvFileName(baseName, catalogue.fileCount)),
      nativeName_(nativeBaseName.empty() ? std::string()
                                         : csvFileName(nativeBaseName, catalogue.fileCount)),
      written_(whyNot) {
  if (!inBackground || directory_ == nullptr) return;
  try {
    thread_ = std::thread([this] { write(); });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes): finish() writes the file.
  }
}

CsvWriter::~CsvWriter() {
  if (thread_.joinable()) thread_.join();
}

void CsvWriter::write() {
  if (directory_ == nullptr) return;  // written_ says why
  // The text goes out in pieces of about a megabyte, each line put together
  // from its parts in one buffer that stays in the cache, rather than joined
  // whole first: the same bytes, with
  // a few more writes and without a second copy of the catalogue in memory.
  // The file's line ends are CR LF on every platform, as a Windows text-mode
  // stream would store them. A record line's one line feed is its last byte:
  // line breaks inside names were shown as '?'.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto& lines = catalogue_.csvLines;
  try {
    std::string piece;
    piece.reserve(kPiece);
    std::size_t next = 0;
    std::size_t run = 0;  // the directory run of the line last written
    written_ = replaceFile(fs_, *directory_, name_, nativeName_, [&]() -> std::string_view {
      piece.clear();
      if (next == lines.size()) {
        // Asked for more after the last piece: every byte went to the file.
        const std::lock_guard lock(contentMutex_);
        allWritten_ = true;
        contentKnown_.notify_all();
        return piece;
      }
      for (; next < lines.size() && piece.size() < kPiece; ++next) {
        lines.appendLine(next, true, &piece, &run);
        piece.back() = '\r';
        piece.push_back('\n');
      }
      length_ += piece.size();
      crc_ = crc32Extend(crc_, piece.data(), piece.size());
      return piece;
    });
  } catch (...) {
    // Kept for finish(), which throws it on the thread that waits: an
    // exception must not end the writer's own thread.
    thrown_ = std::current_exception();
  }
  const std::lock_guard lock(contentMutex_);
  writeOver_ = true;
  contentKnown_.notify_all();
}

bool CsvWriter::waitForContent() {
  if (!thread_.joinable()) return false;
  std::unique_lock lock(contentMutex_);
  contentKnown_.wait(lock, [&] { return allWritten_ || writeOver_; });
  return allWritten_;
}

bool CsvWriter::finish(std::ostream& out, std::ostream& err) {
  out << "  " << catalogue_.bytesUsed << " bytes used\n";
  if (thread_.joinable()) {
    thread_.join();
  } else {
    write();
  }
  if (thrown_) std::rethrow_exception(thrown_);
  // The file keeps the name's real bytes; the console shows it by the one rule for names.
  std::string copy;
  const std::string_view shown = shownName(name_, &copy);
  if (!written_.ok()) {
    out << std::flush;
    err << messageLine(Severity::kError, "cannot write", name_, fs_.describe(written_));
    return false;
  }
  out << "  Written: " << shown << '\n' << std::flush;
  return true;
}

bool writeCsvFile(const Catalogue& catalogue, FileSystem& fs, const DirectoryHandle& directory,
                  std::string_view baseName, std::ostream& out, std::ostream& err) {
  // Not owned: the writer is done with it before this returns.
  const std::shared_ptr<const DirectoryHandle> borrowed(&directory, [](const DirectoryHandle*) {});
  return CsvWriter(catalogue, fs, borrowed, Status(), baseName, false).finish(out, err);
}

}  // namespace dirtally
