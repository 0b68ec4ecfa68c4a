// dirtally: catalogues one directory tree into a CSV file.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/progress_display.h"
#include "app/run.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  dirtally::prepareProcess();
  dirtally::catchInterrupts();
  std::ios::sync_with_stdio(false);

  const std::vector<std::string> args(argv, argv + argc);
  const std::unique_ptr<dirtally::FileSystem> fs = dirtally::makeSystemFileSystem();
  dirtally::ScanSettings settings;
  settings.readers =
      dirtally::readerThreads(std::getenv("DIRTALLY_THREADS"), std::thread::hardware_concurrency());
  std::optional<dirtally::ProgressDisplay> progress;
  if (dirtally::showProgress(std::getenv("DIRTALLY_PROGRESS"),
                             dirtally::standardErrorIsTerminal())) {
    progress.emplace(std::cout, std::cerr, dirtally::standardOutputIsSameTerminal(),
                     dirtally::ProgressTerminal{dirtally::terminalColumns, dirtally::lineEraser,
                                               dirtally::ellipsis(), dirtally::noteProgressLine});
    settings.progress = &*progress;
  }
  const dirtally::RunResult result = dirtally::run(args, *fs, std::cout, std::cerr, settings);
  return result == dirtally::RunResult::kOk ? 0 : 1;
}
