// The directory walker: lists the scanned directory, descends depth-first in
// listing order, and for every file computes its checksum, stores its record
// line and extension count in the catalogue and prints the scan-time alerts.
// It holds the handles of the directories it is in and the path it shows;
// each directory is walked once, however many ways lead to it: one whose
// identity is that of a directory walked earlier is met again only while
// that one is still found where it was, with that identity; otherwise it is
// a new directory that took the identity of a removed one. Files may be
// read by a pool of reader threads; what is printed and stored is the same,
// in the same order, as when one thread reads them all.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/options.h"
#include "catalog/progress.h"
#include "platform/file_system.h"
#include "scan/file_crc32.h"
#include "scan/listing_ahead.h"

namespace dirtally {

// Files the scan leaves out, wherever the walk meets them: those of `names`
// (as listed) in the directory of identity `directory`. A check's catalogue,
// and the times file beside it, lying inside the tree it checks are no files
// of that tree.
struct ExcludedFile {
  DirectoryId directory;
  std::vector<std::string> names;
};

struct ScanSettings {
  // Threads that read files beside the walk's own thread, which lists: even
  // with 1, so that listing and reading overlap; as many as the descriptors to
  // spare and the system allow. Where none can be had, the walk's thread
  // reads each file as it is met.
  unsigned readers = 1;
  // Where not 0, the readers for a scanned directory on a share
  // (StorageKind::kShare), in place of `readers`: there every request waits
  // for its answer, and many in flight, not the processors, set the pace.
  unsigned shareReaders = 0;
  ScanProgress* progress = nullptr;  // told of every file, directory and console write
  // False where the scan's own console text (Processing lines, alerts) has
  // no place, as in a check: nothing is written to `out` then, and the
  // progress line stays; warnings are still told on `err`.
  bool consoleText = true;
  // False where the scan's warnings have no place either, as in a check,
  // which tells what differs in lines of its own: nothing is written to
  // `err` by the scan then.
  bool warnings = true;
  // Where set, the scan stops as soon as it can once *stop is true (set by
  // another thread): the walk takes no further entry and the readers open no
  // further file; what is recorded then is of no use but to be let go.
  const std::atomic<bool>* stop = nullptr;
  std::optional<ExcludedFile> excluded = std::nullopt;  // a file the walk leaves out, if any
  // Threads that open and list the subdirectories the walk comes to next,
  // ahead of it, as many as the descriptors to spare allow: worth it where
  // every request waits on the storage; 0: the walker lists each directory
  // itself when it gets there.
  unsigned listers = 0;
  // Where not 0, the listing threads for a scanned directory on a share, in
  // place of `listers`.
  unsigned shareListers = 0;
  // Where given, every file's stamp is taken before it is read (and no file
  // is opened ahead of its reader), recorded there in line order, and a file
  // that stamps->known proves unchanged is not read.
  ScanStamps* stamps = nullptr;
};

// The threads wanted for scanning `scanned`: settings.shareReaders and
// settings.shareListers, each where it is set and `scanned` is on a share,
// else settings.readers and settings.listers; where no listers are asked
// for and an older catalogue knows the files (settings.stamps, not for a
// check), one of kReadersForALister readers or more lists ahead instead,
// and two of kReadersForTwoListers or more.
struct ScanThreads {
  unsigned readers;
  unsigned listers;
  // The entries the listers may hold listed ahead (ListingAhead): fewer
  // for the one an update has on local storage.
  std::size_t entriesAhead = ListingAhead::kEntries;
  bool operator==(const ScanThreads&) const = default;
};
inline constexpr unsigned kReadersForALister = 6;
inline constexpr unsigned kReadersForTwoListers = 8;
ScanThreads threadsFor(const ScanSettings& settings, FileSystem& fs,
                       const DirectoryHandle& scanned);

// Scans the directory `scanned` of `fs` into `catalogue`. Alerts and
// Processing lines go to `out`; anything that leaves the catalogue incomplete
// (a directory that cannot be listed or entered, a file that cannot be read,
// a directory cycle, a directory met again by another way) is told on `err`
// and absorbed, naming the path below `directoryText` (the scanned directory
// as the user typed it); the files not read and the directories not listed or
// entered are counted in the catalogue. False when `scanned` itself could
// not be listed (told and counted as every other directory).
bool scanDirectory(const Options& options, Catalogue& catalogue, FileSystem& fs,
                   const std::shared_ptr<const DirectoryHandle>& scanned,
                   std::string_view directoryText, std::ostream& out, std::ostream& err,
                   const ScanSettings& settings = {});

}  // namespace dirtally
