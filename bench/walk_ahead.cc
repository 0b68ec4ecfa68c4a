// The scan alone, with folders listed ahead or not: `walk_ahead DIR READERS
// LISTERS` catalogues DIR (relative to the current directory) as a run does,
// READERS threads reading and LISTERS threads listing the folders ahead of the
// walk (0: none), its console text going nowhere and no catalogue written.
// Prints the number of files and of directories missed, so that two runs can
// be seen to have done the same. Timed from outside, one switch apart.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "scan/scan_directory.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: walk_ahead DIR READERS LISTERS\n");
    return 2;
  }
  const auto fs = dirtally::makeSystemFileSystem();
  const auto start = fs->openStartingDirectory();
  if (!start.ok()) return 1;
  auto scanned = fs->openDirectory(*start, argv[1]);
  if (!scanned.ok()) {
    std::fprintf(stderr, "walk_ahead: cannot open %s\n", argv[1]);
    return 1;
  }
  NullBuffer nothing;
  std::ostream out(&nothing);
  dirtally::ScanSettings settings;
  settings.readers = static_cast<unsigned>(std::atoi(argv[2]));
  settings.listers = static_cast<unsigned>(std::atoi(argv[3]));
  dirtally::Catalogue catalogue;
  dirtally::scanDirectory(dirtally::Options(), catalogue, *fs,
                          std::shared_ptr<const dirtally::DirectoryHandle>(std::move(scanned.value)),
                          argv[1], out, out, settings);
  std::printf("%lld files, %lld directories missed\n",
              static_cast<long long>(catalogue.fileCount),
              static_cast<long long>(catalogue.directoriesMissed));
  return 0;
}
