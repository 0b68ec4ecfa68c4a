// Slice-by-16: sixteen bytes per step through sixteen tables that are computed
// at compile time from the polynomial.
#include <array>
#include <bit>
#include <cstring>

#include "checksum/crc32_internal.h"

namespace dirtally::crc32_internal {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

// t[k][b] is the register that byte b leaves, starting from zero, once k zero bytes have followed
// it; each row after the first pushes one more zero byte through the row before.
constexpr Tables makeTables() {
  Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPoly : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 16; ++k) {
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = makeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

// memcpy because p may have any alignment; the result is in the machine's byte order.
std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Neither inverts reg on entry nor on return, so a buffer can be fed in consecutive pieces.
std::uint32_t crc32PortableRaw(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  const auto& t = kTables;
  // The lookups take a word's first byte in memory from its low bits; other byte orders use the
  // byte loop throughout.
  if constexpr (std::endian::native == std::endian::little) {
    while (n >= 16) {
      // The register overlaps only the first four bytes. Byte 0 has 15 bytes after it, hence
      // t[15].
      const std::uint32_t a = load32(p) ^ reg;
      const std::uint32_t b = load32(p + 4);
      const std::uint32_t c = load32(p + 8);
      const std::uint32_t d = load32(p + 12);
      reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
      p += 16;
      n -= 16;
    }
  }
  while (n-- > 0) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace dirtally::crc32_internal
