/*
 * Walks a path name by name from the root, turning each parent number and name into the child's
 * number through one hash table with linear probing. Adding and finding share this walk, but
 * adding also appends an entry wherever a probe ends at a free slot. Entries are never removed, so
 * numbers stay valid and a free slot proves a name absent.
 */
#include "check/directory_table.h"

#include <functional>

namespace dirtally {
namespace {

bool isDirectoryPath(std::string_view path) {
  return !path.empty() && path.front() == '\\' && path.back() == '\\';
}

}  // namespace

DirectoryTable::DirectoryTable() : slots_(16, kNone) {
  // The root takes number 0 but no slot, so no lookup by name returns it.
  entries_.push_back({"", 0, kNone, 0});
}

std::size_t DirectoryTable::hashOf(std::uint32_t parent, std::string_view name) {
  const std::size_t h = std::hash<std::string_view>()(name);
  return h ^ ((parent + 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u + (h << 6) + (h >> 2));
}

std::uint32_t DirectoryTable::child(std::uint32_t parent, std::string_view name, std::size_t hash,
                                    std::size_t* slot) const {
  // The slot count starts at 16 and only doubles, so this mask acts as a modulo.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at] != kNone; at = (at + 1) & mask) {
    const Entry& entry = entries_[slots_[at]];
    if (entry.hash == hash && entry.parent == parent &&
        std::string_view(entry.name, entry.nameSize) == name) {
      break;
    }
  }
  if (slot != nullptr) *slot = at;
  return slots_[at];
}

// At most half full, so that a probe ends soon.
void DirectoryTable::grow() {
  slots_.assign(slots_.size() * 2, kNone);
  const std::size_t mask = slots_.size() - 1;
  // Entries are already distinct, so their stored hashes suffice to place them again.
  for (std::uint32_t number = kRoot + 1; number < entries_.size(); ++number) {
    std::size_t at = entries_[number].hash & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = number;
  }
}

std::uint32_t DirectoryTable::add(std::string_view path) {
  if (!isDirectoryPath(path)) return kNone;
  rootHeld_ = true;
  std::uint32_t at = kRoot;
  for (std::size_t start = 1; start < path.size();) {
    // The closing backslash checked above means this search always succeeds.
    const std::size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end - start);
    const std::size_t hash = hashOf(at, name);
    std::size_t slot = 0;
    std::uint32_t number = child(at, name, hash, &slot);
    if (number == kNone) {
      number = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back({name.data(), name.size(), at, hash});
      slots_[slot] = number;
      // With 16 slots, the ninth entry, root included, doubles the table, which makes `slot`
      // stale.
      if (2 * entries_.size() > slots_.size()) grow();
    }
    at = number;
    start = end + 1;
  }
  return at;
}

std::uint32_t DirectoryTable::find(std::string_view path) const {
  if (!isDirectoryPath(path) || !rootHeld_) return kNone;
  std::uint32_t at = kRoot;
  for (std::size_t start = 1; start < path.size() && at != kNone;) {
    const std::size_t end = path.find('\\', start);
    at = child(at, path.substr(start, end - start));
    start = end + 1;
  }
  return at;
}

}  // namespace dirtally
