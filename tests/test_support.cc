/*
 * Runs scans and opens directories through whatever FileSystem a test passes in, and turns the
 * results into plain values that can be compared. A scan goes through openPath to the directory
 * "t", and its two text streams and catalogue come back together for expectSameScan to set against
 * another run. The opening helpers unwrap a Result into its value, so their callers test a
 * pointer.
 */
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/native_paths.h"

namespace dirtally::testing {

std::string nativePath(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '/', pathSeparator());
  return native;
}

ScanOutput scanOf(FileSystem& fs, const ScanSettings& settings, const Options& options) {
  ScanOutput scan;
  std::ostringstream out, err;
  const auto scanned = openPath(fs, "t");
  EXPECT_TRUE(scanned);
  // EXPECT_TRUE records the failure but does not return, so this test keeps a null handle from the
  // scan; the output then stays empty.
  if (scanned) scanDirectory(options, scan.catalogue, fs, scanned, "t", out, err, settings);
  scan.out = out.str();
  scan.err = err.str();
  return scan;
}

void expectSameScan(const ScanOutput& expected, const ScanOutput& other) {
  EXPECT_EQ(other.out, expected.out);
  EXPECT_EQ(other.err, expected.err);
  // The lines, and each file's checksum, size and marks beside them.
  EXPECT_EQ(other.catalogue.csvLines.joined(), expected.catalogue.csvLines.joined());
  EXPECT_TRUE(other.catalogue.csvLines == expected.catalogue.csvLines);
  EXPECT_EQ(other.catalogue.csvExtension, expected.catalogue.csvExtension);
  EXPECT_EQ(other.catalogue.bytesUsed, expected.catalogue.bytesUsed);
  EXPECT_EQ(other.catalogue.fileCount, expected.catalogue.fileCount);
  EXPECT_EQ(other.catalogue.directoriesMissed, expected.catalogue.directoriesMissed);
}

std::string patterned(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  // Unsigned arithmetic wraps. The + 1 starts seed 0 at 1, since the shifts below never leave a
  // state of zero.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : content) {
    // Each byte is the low end of the 32-bit state: from x = 1 the steps give 0x2001, 0x2001 and
    // 0x42021, so the first byte is 0x21.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return content;
}

DirEntry entryNamed(const std::string& name) {
  DirEntry entry;
  entry.name = name;
  return entry;
}

std::shared_ptr<const DirectoryHandle> openPath(FileSystem& fs, const std::string& path) {
  Result<DirectoryHandle> start = fs.openStartingDirectory();
  // An empty path means the starting directory itself; a failed start must return here, before
  // *start is used.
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
  // The marker tells a failed listing from an empty directory, which gives no names.
  if (!fs.list(directory, &listing).ok()) return {"<failed>"};
  std::vector<std::string> names;
  for (const DirEntry& entry : listing.entries) {
    if (entry.isDirectory()) {
      names.push_back(entry.name + "/");
      continue;
    }
    std::uint64_t size = entry.size();
    // Without a listed size the file is opened to ask; if that fails, entry.size() stands.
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
  // directory_iterator promises no order, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dirtally::testing
