#include "test_support.h"

#include <algorithm>
#include <filesystem>

namespace dirtally::testing {

Result<OpenFile> openByName(FileSystem& fs, const std::string& name) {
  return fs.openForReading(*fs.currentDirectoryHandle(), name);
}

std::vector<std::string> describeListing(FileSystem& fs) {
  std::vector<std::string> names;
  DirEntry entry;
  const Result<Listing> listing = fs.listFirst(&entry);
  if (!listing.ok()) return {"<failed>"};
  do {
    if (entry.isDirectory()) {
      names.push_back(entry.name + "/");
      continue;
    }
    std::uint64_t size = entry.size();
    if (!entry.sizeListed) {
      const Result<OpenFile> file = openByName(fs, entry.name);
      if (file.ok()) size = file->size();
    }
    names.push_back(entry.name + ":" + std::to_string(size));
  } while (listing->listNext(&entry));
  return names;
}

std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dirtally::testing
