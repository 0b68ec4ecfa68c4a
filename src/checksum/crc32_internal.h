// Shared between the CRC-32 kernels: the raw kernels (working on the register,
// without the initial and final complement) and the constants of the folding
// method, derived here at compile time from the polynomial.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dirtally::crc32_internal {

inline constexpr std::uint32_t kReflectedPoly = 0xEDB88320u;
inline constexpr std::uint64_t kPoly33 = 0x104C11DB7ull;  // x^32 + ... + 1, normal bit order

// x^n mod P in normal bit order (bit 31 holds x^31).
constexpr std::uint32_t xPowModP(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    const bool carry = (r & 0x80000000u) != 0;
    r <<= 1;
    if (carry) r ^= static_cast<std::uint32_t>(kPoly33);
  }
  return r;
}

constexpr std::uint64_t reflect(std::uint64_t value, unsigned bits) {
  std::uint64_t out = 0;
  for (unsigned i = 0; i < bits; ++i) {
    if ((value >> i) & 1) out |= std::uint64_t{1} << (bits - 1 - i);
  }
  return out;
}

// Folding constant for the reflected domain: reflect32(x^n mod P) << 1, a
// 33-bit value, so that one carry-less multiply moves data n - 32 bits ahead.
constexpr std::uint64_t foldConstant(unsigned n) { return reflect(xPowModP(n), 32) << 1; }

// Barrett reduction: mu = floor(x^64 / P) and P itself, both reflected over 33 bits.
constexpr std::uint64_t barrettMu() {
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (int bit = 64; bit >= 0; --bit) {
    remainder = (remainder << 1) | (bit == 64 ? 1 : 0);
    quotient <<= 1;
    if ((remainder >> 32) & 1) {
      remainder ^= kPoly33;
      quotient |= 1;
    }
  }
  return reflect(quotient, 33);
}
constexpr std::uint64_t barrettPoly() { return reflect(kPoly33, 33); }

// Distances in bits between a block and the block it is folded into, and the
// pair of constants for each: the low 64 bits of a block carry the higher
// powers, so they take x^(D+32) and the high 64 bits x^(D-32).
struct FoldPair {
  std::uint64_t low;
  std::uint64_t high;
};
constexpr FoldPair foldPair(unsigned distanceBits) {
  return {foldConstant(distanceBits + 32), foldConstant(distanceBits - 32)};
}
inline constexpr FoldPair kFold128 = foldPair(128);
inline constexpr FoldPair kFold256 = foldPair(256);
inline constexpr FoldPair kFold384 = foldPair(384);
inline constexpr FoldPair kFold512 = foldPair(512);
inline constexpr FoldPair kFold1024 = foldPair(1024);
inline constexpr FoldPair kFold2048 = foldPair(2048);
inline constexpr std::uint64_t kFold64 = foldConstant(64);  // 96 -> 64 bits
inline constexpr std::uint64_t kMu = barrettMu();
inline constexpr std::uint64_t kPolyReflected = barrettPoly();

std::uint32_t crc32PortableRaw(std::uint32_t reg, const unsigned char* p, std::size_t n);
#if defined(DIRTALLY_HAVE_X86_CRC)
std::uint32_t crc32PclmulRaw(std::uint32_t reg, const unsigned char* p, std::size_t n);
std::uint32_t crc32VpclmulRaw(std::uint32_t reg, const unsigned char* p, std::size_t n);
std::uint32_t crc32Avx512Raw(std::uint32_t reg, const unsigned char* p, std::size_t n);
bool cpuHasPclmul();
bool cpuHasVpclmul();
bool cpuHasAvx512();
#endif

}  // namespace dirtally::crc32_internal
