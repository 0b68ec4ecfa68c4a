#include "test_support.h"

#include <algorithm>
#include <filesystem>

#include "platform/native_paths.h"

namespace dirtally::testing {

std::string nativePath(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '/', pathSeparator());
  return native;
}

DirEntry entryNamed(const std::string& name) {
  DirEntry entry;
  entry.name = name;
  return entry;
}

std::shared_ptr<const DirectoryHandle> openPath(FileSystem& fs, const std::string& path) {
  Result<DirectoryHandle> start = fs.openStartingDirectory();
  if (!start.ok() || path.empty()) return std::move(start.value);
  return std::move(fs.openDirectory(*start, path).value);
}

std::shared_ptr<const DirectoryHandle> openBelow(FileSystem& fs, const DirectoryHandle& parent,
                                                 const std::string& name) {
  return std::move(fs.openSubdirectory(parent, entryNamed(name)).value);
}

Result<OpenFile> openByName(FileSystem& fs, const DirectoryHandle& directory,
                            const std::string& name) {
  return fs.openForReading(directory, entryNamed(name));
}

std::vector<std::string> describeListing(FileSystem& fs, const DirectoryHandle& directory) {
  Listing listing;
  if (!fs.list(directory, &listing).ok()) return {"<failed>"};
  std::vector<std::string> names;
  for (const DirEntry& entry : listing.entries) {
    if (entry.isDirectory()) {
      names.push_back(entry.name + "/");
      continue;
    }
    std::uint64_t size = entry.size();
    if (!entry.sizeListed) {
      const Result<OpenFile> file = fs.openForReading(directory, entry);
      if (file.ok()) size = file->size();
    }
    names.push_back(entry.name + ":" + std::to_string(size));
  }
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
