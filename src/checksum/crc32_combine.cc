#include <array>

#include "checksum/crc32.h"
#include "checksum/crc32_internal.h"

namespace dirtally {
namespace {

using crc32_internal::kReflectedPoly;

// Polynomials over GF(2) modulo P in the reflected form of the checksum: bit
// 31 holds x^0, bit 0 holds x^31. a * b mod P, one bit of `a` per step.
constexpr std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kReflectedPoly : b >> 1;  // b *= x
  }
  return product;
}

// x^(2^k) mod P for k = 0..63, each the square of the one before.
constexpr std::array<std::uint32_t, 64> makePowers() {
  std::array<std::uint32_t, 64> powers{};
  powers[0] = 1u << 30;  // x^1
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = multiplyModP(powers[k - 1], powers[k - 1]);
  }
  return powers;
}
constexpr std::array<std::uint32_t, 64> kPowers = makePowers();

// x^(8 * bytes) mod P, from the binary digits of 8 * bytes: O(log bytes).
std::uint32_t shiftForBytes(std::uint64_t bytes) {
  std::uint32_t result = 1u << 31;  // x^0
  for (std::size_t k = 3; bytes != 0 && k < kPowers.size(); ++k, bytes >>= 1) {
    if ((bytes & 1) != 0) result = multiplyModP(kPowers[k], result);
  }
  return result;
}

}  // namespace

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
  // The register after A, moved 8 * lengthB bits on as if zeros followed it,
  // then what B's bytes add. The initial and final complements cancel out.
  return multiplyModP(shiftForBytes(lengthB), crcA) ^ crcB;
}

}  // namespace dirtally
