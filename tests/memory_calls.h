// What the tests read from the in-memory file system's log of calls: the
// calls of one kind since a point, and how many of them each reader of a pool
// made between two batches it took.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/memory/memory_file_system.h"
#include "scan/reader_pool.h"

namespace dirtally::testing {

// The calls since call number `from` that start with `prefix`, sorted: the
// same multiset for two scans that each made them once per file.
inline std::vector<std::string> callsSince(const MemoryFileSystem& fs, std::size_t from,
                                           std::string_view prefix) {
  std::vector<std::string> found;
  for (std::size_t k = from; k < fs.calls().size(); ++k) {
    if (fs.calls()[k].starts_with(prefix)) found.push_back(fs.calls()[k]);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The calls starting with `prefix` that a reader makes after it took files,
// until it takes again, are one for each file it took: the most of them one
// reader made so (most) and all of them (total). start() before the scan;
// taken is the pool's stall hook, call the file system's onCall. All of it
// under `mutex`, which the pool's threads share.
struct CallsPerBatch {
  static inline std::mutex mutex;
  static inline std::string prefix;
  static inline std::map<std::thread::id, std::size_t> since;  // by each reader, since it took
  static inline std::size_t most = 0;
  static inline std::size_t total = 0;

  static void start(std::string counted) {
    const std::lock_guard lock(mutex);
    prefix = std::move(counted);
    since.clear();
    most = 0;
    total = 0;
  }
  static void taken(PoolStallPoint point) {
    if (point != PoolStallPoint::kFilesTaken) return;
    const std::lock_guard lock(mutex);
    since[std::this_thread::get_id()] = 0;
  }
  static void call(const std::string& call) {
    const std::lock_guard lock(mutex);
    if (!call.starts_with(prefix)) return;
    const auto reader = since.find(std::this_thread::get_id());
    if (reader == since.end()) return;
    most = std::max(most, ++reader->second);
    ++total;
  }
};

}  // namespace dirtally::testing
