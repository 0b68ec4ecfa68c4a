// The read limit for a whole-run benchmark: walks a tree the way dirtally does
// (descriptors relative to their directory, names in listing order) and reads
// every regular file into one page-aligned 1 MiB buffer, computing nothing.
// Prints the number of files and bytes read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checksum/read_buffer.h"

namespace {

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
};

void readTree(int dirFd, dirtally::ReadBuffer& buffer, Totals* totals) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) {
        readTree(child, buffer, totals);
        ::close(child);
      }
      continue;
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
      totals->bytes += static_cast<unsigned long long>(got);
    ::close(fd);
    ++totals->files;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_limit <directory>\n");
    return 2;
  }
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  dirtally::ReadBuffer buffer;
  Totals totals;
  readTree(root, buffer, &totals);
  std::printf("%llu files, %llu bytes\n", totals.files, totals.bytes);
  return 0;
}
