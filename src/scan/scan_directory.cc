#include "scan/scan_directory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "scan/ascii.h"
#include "scan/file_crc32.h"
#include "scan/record_line.h"

namespace dirtally {
namespace {

// Names as they appear in console text and the CSV: a copy with '?' for line
// breaks where needed, the name itself otherwise.
std::string_view shownName(const std::string& name, std::string* copy) {
  if (!hasLineBreak(name)) return name;
  *copy = name;
  replaceLineBreaks(*copy);
  return *copy;
}

void printAlert(std::ostream& out, const char* title, std::size_t position,
                const std::string& line) {
  out << "\n  " << title << ":\n    " << position << ": " << line << '\n' << std::flush;
}

class Walker {
 public:
  Walker(RunState& state, FileSystem& fs, std::ostream& out, std::ostream& err)
      : state_(state), fs_(fs), out_(out), err_(err) {}

  void scanRoot() {
    DirectoryId id;
    if (fs_.currentDirectoryId(&id)) descent_.push_back(id);
    walk();
  }

 private:
  // Returns false when the walk could not get back to this directory after a
  // subdirectory, so that nothing more is read from the wrong place.
  bool walk() {
    DirEntry entry;
    const std::unique_ptr<Listing> listing = fs_.listFirst(&entry);
    if (!listing) {
      warn("cannot list directory", state_.relPath, fs_.lastError());
      return true;
    }
    do {
      if (entry.name.empty() || entry.name[0] == '.') continue;
      if (entry.isDirectory()) {
        if (!enterDirectory(entry.name)) return false;
      } else {
        recordFile(entry);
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
    const std::size_t parentLength = state_.relPath.size();
    state_.relPath.append(shown);
    state_.relPath.push_back('\\');
    out_ << "  Processing: " << state_.relPath << '\n';

    bool back = true;
    if (!fs_.setCurrentDirectory(name)) {
      warn("cannot enter directory", state_.relPath, fs_.lastError());
    } else {
      DirectoryId id;
      if (!fs_.currentDirectoryId(&id)) {
        warn("cannot identify directory", state_.relPath, fs_.lastError());
      } else if (std::find(descent_.begin(), descent_.end(), id) != descent_.end()) {
        out_ << std::flush;
        err_ << "dirtally: warning: not entering directory " << state_.relPath
             << ": it leads back into the tree\n";
      } else {
        descent_.push_back(id);
        back = walk();
        descent_.pop_back();
      }
      if (back && !fs_.setCurrentDirectory("..")) {
        warn("cannot return from directory", state_.relPath, fs_.lastError());
        back = false;
      }
    }
    state_.relPath.resize(parentLength);
    return back;
  }

  void recordFile(DirEntry& entry) {
    RunState& s = state_;
    const int error = fileCrc32(fs_, &entry, s.readBuffer, &s.currentCrc);
    const std::string_view shown = shownName(entry.name, &shownCopy_);
    if (error != 0) {
      std::string path = s.relPath;
      path.append(shown);
      warn("cannot read", path, error);
    }
    buildRecordLine(s, shown, entry.sizeLow);
    s.bytesUsed += static_cast<std::int64_t>(s.lineBuf.size()) + 1;

    lowered_.assign(shown);
    asciiLowerInPlace(lowered_);
    const std::size_t dot = lowered_.rfind('.');
    const std::string_view key =
        dot == std::string::npos ? std::string_view(" ") : std::string_view(lowered_).substr(dot);
    if (auto it = s.csvExtension.find(key); it != s.csvExtension.end()) {
      ++it->second;
    } else {
      s.csvExtension.emplace(std::string(key), 1);
    }

    s.csvLines.push_back(s.lineBuf);
    s.csvCrcs.push_back(s.currentCrc);
    const std::size_t position = s.csvCrcs.size();

    if (!s.zeroOk && (s.currentCrc == 0 || entry.size() == 0)) {
      printAlert(out_, "EMPTY-ALERT", position, s.lineBuf);
    }
    if (!s.fiveFOk && lowered_.find("5f") != std::string::npos) {
      printAlert(out_, "5F-ALERT", position, s.lineBuf);
    }
    if (!s.commonsOk) {
      if (lowered_ == "descript.ion" || lowered_ == "descr.wd3" || lowered_ == "thumbs.db") {
        printAlert(out_, "FILE-ALERT", position, s.lineBuf);
      }
      if (shown.find("  ") != std::string_view::npos) {
        printAlert(out_, "DOUBLE-SPACE ALERT", position, s.lineBuf);
      }
    }
    ++s.fileCount;
  }

  void warn(const char* what, std::string_view path, int code) {
    out_ << std::flush;  // the warning follows what was printed before it
    err_ << "dirtally: warning: " << what << ' ' << path << ": " << fs_.describeError(code) << '\n';
  }

  RunState& state_;
  FileSystem& fs_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<DirectoryId> descent_;  // the scanned directory and every one entered below it
  std::string shownCopy_;             // reused per file, so a file costs no allocation here
  std::string lowered_;
};

}  // namespace

void scanDirectory(RunState& state, FileSystem& fs, std::ostream& out, std::ostream& err) {
  Walker(state, fs, out, err).scanRoot();
}

}  // namespace dirtally
