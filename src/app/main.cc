// dirtally: catalogues one directory tree into a CSV file.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/file_system.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  dirtally::prepareProcess();
  std::ios::sync_with_stdio(false);

  const std::vector<std::string> args(argv, argv + argc);
  const std::unique_ptr<dirtally::FileSystem> fs = dirtally::makeSystemFileSystem();
  const unsigned readers =
      dirtally::readerThreads(std::getenv("DIRTALLY_THREADS"), std::thread::hardware_concurrency());
  const dirtally::RunResult result = dirtally::run(args, *fs, std::cout, std::cerr, readers);
  return result == dirtally::RunResult::kOk ? 0 : 1;
}
