// Writes the catalogue: all record lines, each ended by CR LF, into
// <base name>_<file count>.csv in the current directory (the starting
// directory once the walk is over), replacing an older file only when the new
// one is complete.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "catalog/catalogue.h"
#include "platform/file_system.h"

namespace dirtally {

// The catalogue's file name: base name, "_", the file count, ".csv".
std::string csvFileName(std::string_view baseName, std::int64_t fileCount);

// Prints the bytes-used line, writes the file and prints the Written line.
// Returns false, with one line on `err` and no Written line, when the file
// could not be written.
bool writeCsvFile(const Catalogue& catalogue, FileSystem& fs, std::string_view baseName,
                  std::ostream& out, std::ostream& err);

}  // namespace dirtally
