#include "platform/listing_order.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dirtally {
namespace {

unsigned char foldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// A name's first eight bytes, folded as listsBefore folds them, the first
// the highest, a shorter name's filled up with zeros: where two keys
// differ, they order their names as listsBefore does (no name holds a zero
// byte, so a name comes before the longer names it starts), and only names
// of the same key need comparing in full.
std::uint64_t foldedKey(std::string_view name) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    key |= std::uint64_t{foldUpper(static_cast<unsigned char>(name[i]))} << (56 - 8 * i);
  }
  return key;
}

}  // namespace

bool listsBefore(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = foldUpper(static_cast<unsigned char>(a[i]));
    const unsigned char y = foldUpper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // The names differ at most in case here. std::sort is not stable, so the raw bytes must decide:
  // "README" lists before "readme".
  return a < b;
}

void sortListing(Listing* listing) {
  // The keys are sorted, each with its entry's place, and the entries moved
  // once into their order: comparing names a byte at a time and moving
  // whole entries at each step of the sort cost more than the listing.
  std::vector<DirEntry>& entries = listing->entries;
  if (entries.size() < 2) return;
  struct Key {
    std::uint64_t folded;
    std::size_t at;
  };
  std::vector<Key> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys[i] = {foldedKey(entries[i].name), i};
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.folded != b.folded) return a.folded < b.folded;
    return listsBefore(entries[a.at].name, entries[b.at].name);
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.at]));
  entries = std::move(sorted);
}

}  // namespace dirtally
