#include "app/check_run.h"

#include <memory>

#include "app/switches.h"
#include "catalog/catalogue.h"
#include "catalog/name_text.h"
#include "check/catalogue_lines.h"
#include "check/tree_check.h"

namespace dirtally {
namespace {

// Reads the whole file at `path` (relative to the starting directory, or
// absolute) into *text.
Status readWholeFile(FileSystem& fs, const std::string& path, std::string* text) {
  const Result<DirectoryHandle> start = fs.openStartingDirectory();
  if (!start.ok()) return start.status;
  DirEntry entry;
  entry.name = path;
  const Result<OpenFile> file = fs.openForReading(*start, entry);
  if (!file.ok()) return file.status;
  text->reserve(static_cast<std::size_t>(file->size()));
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    const std::size_t used = text->size();
    text->resize(used + kChunk);
    std::size_t count = 0;
    const Status read = file->readChunk(text->data() + used, kChunk, &count);
    text->resize(used + count);
    if (!read.ok()) return read;
    if (count == 0) return {};
  }
}

}  // namespace

RunResult runCheck(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings) {
  if (args.size() < 4) {
    err << "dirtally: " << kCheckArgument
        << " needs a catalogue and a directory: dirtally --check CATALOGUE.csv DIRECTORY\n";
    return RunResult::kCheckUnusable;
  }
  const std::string& cataloguePath = args[2];
  std::string copy;
  std::string text;
  if (const Status read = readWholeFile(fs, cataloguePath, &text); !read.ok()) {
    err << "dirtally: cannot read catalogue '" << shownName(cataloguePath, &copy)
        << "': " << fs.describe(read) << '\n';
    return RunResult::kCheckUnusable;
  }
  const std::vector<std::string_view> lines = catalogueLines(text);
  if (const std::size_t bad = firstBadLine(lines); bad < lines.size()) {
    std::string lineCopy;
    err << "dirtally: not a catalogue '" << shownName(cataloguePath, &copy) << "': line "
        << bad + 1 << ": " << shownName(lines[bad], &lineCopy) << '\n';
    return RunResult::kCheckUnusable;
  }

  Options options;
  bool dupesStay = false;
  parseSwitches(args, &options, &dupesStay);
  Catalogue catalogue;
  catalogue.layout = std::make_unique<Catalogue::Layout>();
  // The scan's own console text (Handling, Processing, alerts) is not part of
  // a check; its warnings are.
  std::ostream discarded(nullptr);
  if (!handleDirectory(options, catalogue, fs, args[3], discarded, err, settings).scanned) {
    return RunResult::kCheckUnusable;
  }
  const std::vector<ScannedFile> tree = scannedFiles(catalogue);
  const CheckCounts counts = checkTree(lines, tree, directoriesHolding(tree), out);
  out.flush();
  if (!out) {
    err << "dirtally: cannot write to standard output\n";
    return RunResult::kOutputFailed;
  }
  return counts.differs() ? RunResult::kCheckDiffers : RunResult::kOk;
}

}  // namespace dirtally
