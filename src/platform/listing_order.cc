/*
 * Compares names byte by byte after folding a-z to A-Z, and sorts a listing's entries by name with
 * that comparison.
 */
#include "platform/listing_order.h"

#include <algorithm>

namespace dirtally {
namespace {

unsigned char foldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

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
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return listsBefore(a.name, b.name); });
}

}  // namespace dirtally
