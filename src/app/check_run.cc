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
  const Result<OpenFile> file = fs.openForReading(*fs.currentDirectoryHandle(), path);
  if (!file.ok()) return file.status;
  // Room for the size it had when opened and one byte more, to see the end
  // in the same read; a file that grew meanwhile gets more.
  text->resize(static_cast<std::size_t>(file->size()) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text->size()) text->resize(2 * used);
    std::size_t count = 0;
    const Status read = file->readChunk(text->data() + used, text->size() - used, &count);
    used += count;
    if (!read.ok() || count == 0) {
      text->resize(used);
      return read;
    }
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
  const CatalogueTree tree(catalogue);
  const CheckCounts counts = checkTree(lines, tree, out);
  out.flush();
  if (!out) {
    err << "dirtally: cannot write to standard output\n";
    return RunResult::kOutputFailed;
  }
  return counts.differs() ? RunResult::kCheckDiffers : RunResult::kOk;
}

}  // namespace dirtally
