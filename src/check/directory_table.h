// Directories by their paths as the catalogue writes them ("\" for the
// scanned directory, "\a\b\" below it), each found from its parent: a
// directory is kept as its parent's number and its own name, never as its
// whole path, so that adding or finding a path costs time in the length of
// that path alone, however many directories lie above it. Names are kept as
// views into the paths added, which must outlive the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace dirtally {

class DirectoryTable {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kRoot = 0;  // "\", held once anything is

  DirectoryTable();

  // Adds `path` and every directory above it; returns the number of `path`,
  // or kNone, adding nothing, where `path` does not start and end with a
  // backslash. Numbers are given in the order directories are first met,
  // from kRoot on.
  std::uint32_t add(std::string_view path);

  // The number of `path` where it, or a directory below it, was added;
  // kNone otherwise.
  std::uint32_t find(std::string_view path) const;

  // Calls visit(number) for "\" and for each directory below it on the way
  // to `path`, in that order, as far as the table holds them.
  template <class Visit>
  void forEachOnTheWay(std::string_view path, Visit&& visit) const {
    if (path.empty() || path.front() != '\\' || !rootHeld_) return;
    std::uint32_t at = kRoot;
    visit(at);
    for (std::size_t start = 1; start < path.size();) {
      const std::size_t end = path.find('\\', start);
      if (end == std::string_view::npos) return;  // a last part that is no directory
      at = child(at, path.substr(start, end - start));
      if (at == kNone) return;
      visit(at);
      start = end + 1;
    }
  }

  // How many directories the table holds, "\" included where it is.
  std::size_t size() const { return rootHeld_ ? entries_.size() : 0; }

 private:
  struct Entry {
    const char* name;
    std::size_t nameSize;
    std::uint32_t parent;
    std::size_t hash;
  };
  static std::size_t hashOf(std::uint32_t parent, std::string_view name);
  // The number of `name` in directory `parent`, kNone where it is not held;
  // *slot, if given, receives where it is or would go.
  std::uint32_t child(std::uint32_t parent, std::string_view name, std::size_t hash,
                      std::size_t* slot) const;
  std::uint32_t child(std::uint32_t parent, std::string_view name) const {
    return child(parent, name, hashOf(parent, name), nullptr);
  }
  void grow();

  bool rootHeld_ = false;             // something was added
  std::vector<Entry> entries_;        // by number; the root's name is empty
  std::vector<std::uint32_t> slots_;  // open addressing: numbers, kNone where free
};

}  // namespace dirtally
