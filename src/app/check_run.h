// The check of a tree against the catalogue written of it earlier:
// "dirtally --check CATALOGUE.csv DIRECTORY". The tree is scanned as a
// catalogue run scans it, nothing is written to disk, and only the
// differences and a summary are printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/file_system.h"
#include "scan/scan_directory.h"

namespace dirtally {

// The argument that asks for a check, in the place of the directory.
inline constexpr std::string_view kCheckArgument = "--check";

// Writes what --help adds to the usage text about the check.
void printCheckUsage(std::ostream& out);

// Checks the directory args[3] against the catalogue args[2] (args[1] being
// kCheckArgument); the switches after them are those of a catalogue run, of
// which only "/nolower" changes what is compared. Returns kOk when nothing
// differs, kCheckDiffers when something does, kCheckUnusable, with the reason
// on `err`, when the catalogue cannot be read or is not one, or the
// directory cannot be entered.
// `environmentWarnings` are told on `err` before the scan, as in a catalogue run.
RunResult runCheck(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                   std::ostream& err, const ScanSettings& settings,
                   std::string_view environmentWarnings);

}  // namespace dirtally
