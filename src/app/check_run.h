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
#include "platform/file_system.h"
#include "scan/scan_directory.h"

namespace dirtally {

// Writes what the usage text says, after the switches and the description,
// about the check and the comparison.
void printCheckUsage(std::ostream& out);

// Checks the directory commandLine.directory against the catalogue
// commandLine.catalogue (mode kCheck); the switches are those of a catalogue
// run, of which only "/nolower" changes what is compared. Returns kOk when nothing
// differs, kCheckDiffers when something does, kCheckUnusable, with the reason
// on `err`, when the catalogue cannot be read or is not one, or the
// directory cannot be entered.
// `environmentWarnings` are told on `err` before the scan, as in a catalogue run.
RunResult runCheck(const CommandLine& commandLine, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings);

// Compares the catalogue `newCatalogue` with the older `oldCatalogue`, as a
// check compares a tree with its catalogue, without reading any tree.
RunResult runCompare(const std::string& oldCatalogue, const std::string& newCatalogue,
                     const Options& options, FileSystem& fs, std::ostream& out,
                     std::ostream& err);

}  // namespace dirtally
