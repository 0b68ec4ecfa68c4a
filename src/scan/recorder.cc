#include "scan/recorder.h"

#include "catalog/alert_block.h"
#include "catalog/name_text.h"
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

bool isEmpty(std::uint64_t size, std::uint32_t crc) { return crc == 0 || size == 0; }
bool hasFiveF(std::string_view lowered) { return lowered.find("5f") != std::string_view::npos; }

// Whether printScanAlerts prints anything.
bool raisesAlert(const Options& options, std::string_view shown, std::string_view lowered,
                 std::uint64_t size, std::uint32_t crc) {
  return (!options.zeroOk && isEmpty(size, crc)) || (!options.fiveFOk && hasFiveF(lowered)) ||
         (!options.commonsOk && (isUnwantedName(lowered) || hasDoubleSpace(shown)));
}

// The scan-time alerts of one file, in their order, each unless switched off.
void printScanAlerts(std::ostream& out, const Options& options, std::size_t position,
                     std::string_view line, std::string_view shown, std::string_view lowered,
                     std::uint64_t size, std::uint32_t crc) {
  if (!options.zeroOk && isEmpty(size, crc)) printAlert(out, "EMPTY-ALERT", position, line);
  if (!options.fiveFOk && hasFiveF(lowered)) printAlert(out, "5F-ALERT", position, line);
  if (!options.commonsOk) {
    if (isUnwantedName(lowered)) printAlert(out, "FILE-ALERT", position, line);
    if (hasDoubleSpace(shown)) printAlert(out, "DOUBLE-SPACE ALERT", position, line);
  }
}

}  // namespace

void Recorder::record(const FileRun& run, const DirEntry& entry, const FileChecksum& sum) {
  // The size recorded is the listing's where it gives one, else the file's own when opened.
  const std::uint64_t size = entry.sizeListed ? entry.size() : sum.size;
  const std::string_view shown = shownName(entry.name, &shownCopy_);
  if (!sum.status.ok()) {
    const ConsoleOutput console(progress_);
    out_ << std::flush;
    err_ << "dirtally: warning: cannot read " << run.relPath << shown << ": "
         << fs_.describe(sum.status) << '\n';
  }
  buildRecordLine(&lineBuf_, shown, static_cast<std::uint32_t>(size), sum.crc, run.relPath,
                  options_.noLower);
  catalogue_.bytesUsed += static_cast<std::int64_t>(lineBuf_.size()) + 1;

  lowered_.assign(shown);
  asciiLowerInPlace(lowered_);
  countExtension(catalogue_, extensionKey(lowered_));

  catalogue_.csvLines.push_back(lineBuf_);
  catalogue_.csvCrcs.push_back(sum.crc);
  const std::size_t position = catalogue_.csvCrcs.size();
  if (raisesAlert(options_, shown, lowered_, size, sum.crc)) {
    const ConsoleOutput console(progress_);
    printScanAlerts(out_, options_, position, lineBuf_, shown, lowered_, size, sum.crc);
  }
  ++catalogue_.fileCount;
  if (progress_ != nullptr) progress_->fileDone(size);
}

void Recorder::print(std::string_view text, bool flush) {
  const ConsoleOutput console(progress_);
  out_ << text;
  if (flush) out_ << std::flush;
}

void Recorder::warn(std::string_view text) {
  const ConsoleOutput console(progress_);
  out_ << std::flush;
  err_ << text;
}

}  // namespace dirtally
