/*
 * Turns a file's read result into a catalogue entry in two steps. prepare writes only to the
 * record it is given, so readers can run it at once on records of their own; commit then changes
 * the catalogue, the stamps and the console, so it runs one record at a time, in listing order.
 * Alerts are decided in prepare but printed in commit, once the line has its position.
 */
#include "scan/recorder.h"

#include "catalog/alert_block.h"
#include "catalog/message_text.h"
#include "catalog/name_text.h"
#include "platform/native_paths.h"
#include "scan/record_line.h"

namespace dirtally {
namespace {

// Builds a std::string from the key only when an extension is new; later files find it by the view
// and add one.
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

// A checksum of 0 counts as empty whatever the size.
bool isEmpty(std::uint64_t size, std::uint32_t crc) { return crc == 0 || size == 0; }
bool hasFiveF(std::string_view lowered) { return lowered.find("5f") != std::string_view::npos; }

// One bit each, so that a byte holds several: empty with a double space is 1 | 8 = 9.
enum : std::uint8_t {
  kEmptyAlert = 1,
  kFiveFAlert = 2,
  kFileAlert = 4,
  kDoubleSpaceAlert = 8,
};

// The scan-time alerts a file raises, each unless switched off.
std::uint8_t scanAlerts(const Options& options, std::string_view shown, std::string_view lowered,
                        std::uint64_t size, std::uint32_t crc) {
  std::uint8_t alerts = 0;
  if (!options.zeroOk && isEmpty(size, crc)) alerts |= kEmptyAlert;
  if (!options.fiveFOk && hasFiveF(lowered)) alerts |= kFiveFAlert;
  if (!options.commonsOk) {
    if (isUnwantedName(lowered)) alerts |= kFileAlert;
    if (hasDoubleSpace(shown)) alerts |= kDoubleSpaceAlert;
  }
  return alerts;
}

// Prints the alerts of one file in their order.
void printScanAlerts(std::ostream& out, std::uint8_t alerts, std::size_t position,
                     std::string_view line) {
  if ((alerts & kEmptyAlert) != 0) printAlert(out, "EMPTY-ALERT", position, line);
  if ((alerts & kFiveFAlert) != 0) printAlert(out, "5F-ALERT", position, line);
  if ((alerts & kFileAlert) != 0) printAlert(out, "FILE-ALERT", position, line);
  if ((alerts & kDoubleSpaceAlert) != 0) printAlert(out, "DOUBLE-SPACE ALERT", position, line);
}

}  // namespace

void Recorder::prepare(const FileRun& run, const DirEntry& entry, const FileChecksum& sum,
                       PreparedRecord* record) const {
  record->size = sum.size;
  record->crc = sum.crc;
  record->stamp = sum.stamp;
  record->known = sum.known;
  std::string shownCopy;
  const std::string_view shown = shownName(entry.name, &shownCopy);
  // The record may be reused, and commit prints any warning left in it.
  record->warning.clear();
  record->unread = !sum.status.ok();
  if (record->unread) {
    // Set just for an unread file; otherwise an older reason may remain, so it counts only with
    // unread.
    record->reason = fs_.describe(sum.status);
    record->warning =
        messageLine(Severity::kWarning, "cannot read",
                    pathBelow(run.userPath, entry.name, pathSeparator()), record->reason);
  } else if (sum.changed) {
    record->warning.assign("dirtally: warning: ")
        .append(shellQuoted(pathBelow(run.userPath, entry.name, pathSeparator())))
        .append(" changed while it was read\n");
  }
  buildRecordLine(&record->line, shown, record->size, sum.crc,
                  run.relPath, options_.noLower);
  record->marks = recordMarks(record->line);
  // Lowercasing in place keeps the length, so this fits a lowered name too.
  record->nameLength = static_cast<std::uint32_t>(shown.size());
  // Counted back from the end, past the closing comma and line feed. For "a.txt", size 3 and path
  // "\sub\" the line has 24 characters, so the path starts at 24 - 2 - 5 = 17.
  record->pathStart = static_cast<std::uint32_t>(record->line.size() - 2 - run.relPath.size());
  // The lowercased name is needed only until its key and alerts are known:
  // it is built in the key's own buffer, which then keeps only the key.
  std::string& lowered = record->extensionKey;
  lowered.assign(shown);
  asciiLowerInPlace(lowered);
  record->alerts = scanAlerts(options_, shown, lowered, record->size, sum.crc);
  // The last dot decides: "A.TAR.GZ" gives ".gz", ".profile" stays whole, and a name without a dot
  // gets a single space.
  const std::size_t dot = lowered.rfind('.');
  if (dot == std::string::npos) {
    lowered.assign(1, ' ');
  } else {
    lowered.erase(0, dot);
  }
}

void Recorder::commit(PreparedRecord& record) {
  if (!record.warning.empty()) warn(record.warning);
  if (record.unread) ++catalogue_.filesUnread;
  catalogue_.bytesUsed += static_cast<std::int64_t>(record.line.size()) + 1;
  countExtension(catalogue_, record.extensionKey);
  const std::string_view line = record.line;
  catalogue_.add(line.substr(0, record.nameLength),
                 line.substr(record.pathStart, line.size() - 2 - record.pathStart), record.size,
                 record.crc, record.marks, record.unread);
  if (stamps_ != nullptr) {
    // Pushed for unread files too, which keeps the stamps in step with the lines.
    stamps_->stamps.push_back(record.stamp);
    if (record.known) ++stamps_->knownFiles;
  }
  // Must follow add: the reason is filed under the index of the line just added.
  if (catalogue_.layout && record.unread) {
    catalogue_.layout->unreadReasons.emplace_back(
        static_cast<std::uint32_t>(catalogue_.csvLines.size() - 1), std::move(record.reason));
  }
  if (record.alerts != 0 && consoleText_) {
    const ConsoleOutput console(progress_);
    printScanAlerts(out_, record.alerts, catalogue_.csvLines.size(), line);
  }
  ++catalogue_.fileCount;
  if (progress_ != nullptr) progress_->fileDone();
}

void Recorder::record(const FileRun& run, const DirEntry& entry, const FileChecksum& sum) {
  // scratch_ is shared by all calls, so two threads must not be in here at once.
  prepare(run, entry, sum, &scratch_);
  commit(scratch_);
}

void Recorder::print(std::string_view text, bool flush) {
  if (!consoleText_) return;
  const ConsoleOutput console(progress_);
  out_ << text;
  if (flush) out_ << std::flush;
}

void Recorder::warn(std::string_view text) {
  if (!warnings_) return;
  const ConsoleOutput console(progress_, ScanProgress::Stream::kStandardError);
  out_ << std::flush;
  err_ << text;
}

}  // namespace dirtally
