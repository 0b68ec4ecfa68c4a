#include "scan/scan_directory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/alert_block.h"
#include "catalog/name_text.h"
#include "checksum/read_buffer.h"
#include "scan/file_crc32.h"
#include "scan/record_line.h"

namespace dirtally {
namespace {

// The extension key of a lowercased name: from its last dot to the end, or
// one blank for a name without a dot.
std::string_view extensionKey(std::string_view lowered) {
  const std::size_t dot = lowered.rfind('.');
  return dot == std::string_view::npos ? std::string_view(" ") : lowered.substr(dot);
}

void countExtension(Catalogue& catalogue, std::string_view key) {
  if (auto it = catalogue.csvExtension.find(key); it != catalogue.csvExtension.end()) {
    ++it->second;
  } else {
    catalogue.csvExtension.emplace(std::string(key), 1);
  }
}

void printAlert(std::ostream& out, std::string_view title, std::size_t position,
                std::string_view line) {
  writeAlertOpening(out, title, position, line);
  endAlertBlock(out);
}

// The scan-time alerts of one file, in their order, each unless switched off.
void printScanAlerts(std::ostream& out, const Options& options, std::size_t position,
                     std::string_view line, std::string_view shown, std::string_view lowered,
                     std::uint64_t size, std::uint32_t crc) {
  if (!options.zeroOk && (crc == 0 || size == 0)) printAlert(out, "EMPTY-ALERT", position, line);
  if (!options.fiveFOk && lowered.find("5f") != std::string_view::npos) {
    printAlert(out, "5F-ALERT", position, line);
  }
  if (!options.commonsOk) {
    if (isUnwantedName(lowered)) printAlert(out, "FILE-ALERT", position, line);
    if (shown.find("  ") != std::string_view::npos) {
      printAlert(out, "DOUBLE-SPACE ALERT", position, line);
    }
  }
}

class Walker {
 public:
  Walker(const Options& options, Catalogue& catalogue, FileSystem& fs, std::ostream& out,
         std::ostream& err)
      : options_(options), catalogue_(catalogue), fs_(fs), out_(out), err_(err) {}

  void scanRoot() {
    relPath_.assign(1, '\\');
    DirectoryId id;
    if (fs_.currentDirectoryId(&id).ok()) descent_.push_back(id);
    walk();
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
    std::shared_ptr<const DirectoryHandle> directory;  // taken at the first file
    do {
      if (entry.name.empty() || entry.name[0] == '.') continue;
      if (entry.isDirectory()) {
        // Files are opened in the directory current when they were listed.
        directory.reset();
        if (!enterDirectory(entry.name)) return false;
      } else {
        if (!directory) directory = fs_.currentDirectoryHandle();
        recordFile(*directory, entry);
      }
    } while (listing->listNext(&entry));
    return true;
  }

  bool enterDirectory(const std::string& name) {
    std::string copy;
    const std::string_view shown = shownName(name, &copy);
    if (shown.find("  ") != std::string_view::npos) {
      out_ << "\n  DOUBLE-SPACE ALERT:\n    " << shown << '\n' << std::flush;
    }
    const std::size_t parentLength = relPath_.size();
    relPath_.append(shown);
    relPath_.push_back('\\');
    out_ << "  Processing: " << relPath_ << '\n';

    bool back = true;
    if (const Status entered = fs_.setCurrentDirectory(name); !entered.ok()) {
      warn("cannot enter directory", relPath_, entered);
    } else {
      DirectoryId id;
      if (const Status identified = fs_.currentDirectoryId(&id); !identified.ok()) {
        warn("cannot identify directory", relPath_, identified);
      } else if (std::find(descent_.begin(), descent_.end(), id) != descent_.end()) {
        out_ << std::flush;
        err_ << "dirtally: warning: not entering directory " << relPath_
             << ": it leads back into the tree\n";
      } else {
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

  void recordFile(const DirectoryHandle& directory, const DirEntry& entry) {
    const FileChecksum sum = fileCrc32(fs_, directory, entry, buffer_);
    // The size recorded is the listing's where it gives one, else the file's own when opened.
    const std::uint64_t size = entry.sizeListed ? entry.size() : sum.size;
    const std::string_view shown = shownName(entry.name, &shownCopy_);
    if (!sum.status.ok()) {
      std::string path = relPath_;
      path.append(shown);
      warn("cannot read", path, sum.status);
    }
    buildRecordLine(&lineBuf_, shown, static_cast<std::uint32_t>(size), sum.crc, relPath_,
                    options_.noLower);
    catalogue_.bytesUsed += static_cast<std::int64_t>(lineBuf_.size()) + 1;

    lowered_.assign(shown);
    asciiLowerInPlace(lowered_);
    countExtension(catalogue_, extensionKey(lowered_));

    catalogue_.csvLines.push_back(lineBuf_);
    catalogue_.csvCrcs.push_back(sum.crc);
    const std::size_t position = catalogue_.csvCrcs.size();
    printScanAlerts(out_, options_, position, lineBuf_, shown, lowered_, size, sum.crc);
    ++catalogue_.fileCount;
  }

  void warn(const char* what, std::string_view path, Status status) {
    out_ << std::flush;  // the warning follows what was printed before it
    err_ << "dirtally: warning: " << what << ' ' << path << ": " << fs_.describe(status) << '\n';
  }

  const Options& options_;
  Catalogue& catalogue_;
  FileSystem& fs_;
  std::ostream& out_;
  std::ostream& err_;
  ReadBuffer buffer_;
  // Directory being scanned relative to the scanned directory, starting and
  // ending with a backslash, as shown to the user.
  std::string relPath_;
  std::vector<DirectoryId> descent_;  // the scanned directory and every one entered below it
  std::string lineBuf_;               // the record line being built
  std::string shownCopy_;             // reused per file, so a file costs no allocation here
  std::string lowered_;
};

}  // namespace

void scanDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs, std::ostream& out,
                   std::ostream& err) {
  Walker(options, catalogue, fs, out, err).scanRoot();
}

}  // namespace dirtally
