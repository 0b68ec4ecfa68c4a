// The check of a tree against the catalogue written of it earlier:
// "dirtally --check CATALOGUE.csv DIRECTORY". The tree is scanned as a
// catalogue run scans it, nothing is written to disk, and only the
// differences and a summary are printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "catalog/options.h"
#include "platform/file_system.h"
#include "scan/scan_directory.h"

namespace dirtally {

// Opens the file `path` as the user typed it, relative to the starting
// directory or absolute, for reading.
Result<OpenFile> openTypedFile(FileSystem& fs, const std::string& path);

// Writes what the usage text says, after the switches and the description,
// about the check and the comparison.
void printCheckUsage(std::ostream& out);

// Checks the directory commandLine.directory against the catalogue
// commandLine.catalogue (mode kCheck); the switches are those of a catalogue
// run, of which only "/nolower" changes what is compared. Returns kOk when nothing
// differs, kCheckDiffers when something does, kCheckUnusable, with the reason
// on `err`, when the check could not be made: the catalogue cannot be read
// or is not one, the directory cannot be entered or listed, memory ran out
// (in any thread), or standard output could not be written.
// `environmentWarnings` are told on `err` before the scan, as in a catalogue run.
RunResult runCheck(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings);

// Compares the catalogue `newCatalogue` with the catalogue `oldCatalogue`
// as a check compares a tree with it, the new catalogue's lines standing for
// the tree's files: the same lines and summary ("compared N files: ..."),
// with no walk of any tree. Returns as runCheck does.
RunResult runCompare(const std::string& oldCatalogue, const std::string& newCatalogue,
                     const Options& options, FileSystem& fs, std::ostream& out, std::ostream& err);

}  // namespace dirtally
