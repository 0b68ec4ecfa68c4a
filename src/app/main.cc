// dirtally: catalogues one directory tree into a CSV file.
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/progress_display.h"
#include "app/run.h"
#include "app/terminal_text.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/output_failure.h"
#include "platform/process.h"
#include "platform/terminal.h"

// Memory that runs out inside the run is told by run(); what is left to
// catch here is the little main itself allocates.
int main(int argc, char** argv) try {
  // The streams are set up before the process: on Windows it may give a
  // console stream a buffer of its own.
  std::ios::sync_with_stdio(false);
  dirtally::prepareProcess();
  dirtally::catchInterrupts();

  // On a terminal, no byte of a name in the console text acts on it.
  const bool utf8 = dirtally::terminalReadsUtf8();
  const dirtally::TerminalText outShown(std::cout, dirtally::standardOutputIsTerminal(), utf8);
  const dirtally::TerminalText errShown(std::cerr, dirtally::standardErrorIsTerminal(), utf8);
  // Standard output keeps why it failed, which the run then tells.
  const dirtally::RecordedFailures outputFailures(std::cout);

  const std::vector<std::string> args(argv, argv + argc);
  const std::unique_ptr<dirtally::FileSystem> fs = dirtally::makeSystemFileSystem();
  dirtally::ScanSettings settings;
  std::string warnings;
  const char* threads = std::getenv("DIRTALLY_THREADS");
  settings.readers =
      dirtally::readerThreads(threads, dirtally::processorsAvailable(), &warnings);
  if (threads == nullptr) settings.shareReaders = dirtally::kShareReaders;
  settings.shareListers = dirtally::kShareListers;
  dirtally::checkCrc32Setting(std::getenv("DIRTALLY_CRC32"), &warnings);
  std::optional<dirtally::ProgressDisplay> progress;
  if (dirtally::showProgress(std::getenv("DIRTALLY_PROGRESS"), dirtally::standardErrorIsTerminal(),
                             &warnings)) {
    progress.emplace(std::cout, std::cerr, dirtally::standardOutputIsSameTerminal(),
                     dirtally::ProgressTerminal{dirtally::terminalColumns, dirtally::lineEraser,
                                               dirtally::ellipsis(), dirtally::noteProgressLine,
                                               dirtally::beginProgressLine, utf8,
                                               errShown.beneath()});
    settings.progress = &*progress;
  }
  const dirtally::RunResult result =
      dirtally::run(args, *fs, std::cout, std::cerr, settings, warnings);
  return dirtally::exitStatus(result);
} catch (const std::bad_alloc&) {
  std::cerr << "dirtally: out of memory\n";
  return 1;
}
