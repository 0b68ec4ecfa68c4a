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

}  // namespace

void Recorder::record(const FileRun& run, const DirEntry& entry, const FileChecksum& sum) {
  // The size recorded is the listing's where it gives one, else the file's own when opened.
  const std::uint64_t size = entry.sizeListed ? entry.size() : sum.size;
  const std::string_view shown = shownName(entry.name, &shownCopy_);
  if (!sum.status.ok()) {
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
  printScanAlerts(out_, options_, position, lineBuf_, shown, lowered_, size, sum.crc);
  ++catalogue_.fileCount;
}

void Recorder::print(std::string_view text, bool flush) {
  out_ << text;
  if (flush) out_ << std::flush;
}

void Recorder::warn(std::string_view text) {
  out_ << std::flush;
  err_ << text;
}

}  // namespace dirtally
