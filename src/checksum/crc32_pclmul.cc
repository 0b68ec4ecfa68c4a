// CRC-32 by folding with 128-bit carry-less multiplication (PCLMULQDQ): four
// 16-byte accumulators advance 64 bytes per step, then collapse into one, then
// a Barrett reduction yields the 32-bit register. Inputs under 64 bytes and
// the last bytes that do not fill a block go through the portable kernel.
#include "checksum/crc32_internal.h"
#include "checksum/crc32_x86.h"

#define DIRTALLY_PCLMUL __attribute__((target("pclmul,sse4.1")))

namespace dirtally::crc32_internal {
namespace {

DIRTALLY_PCLMUL inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

DIRTALLY_PCLMUL inline __m128i constants(FoldPair pair) {
  return _mm_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

// acc moved ahead by the distance that `k` was made for.
DIRTALLY_PCLMUL inline __m128i fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

}  // namespace

DIRTALLY_PCLMUL std::uint32_t crc32PclmulFinish(__m128i acc, const unsigned char* p,
                                                std::size_t n) {
  const __m128i k128 = constants(kFold128);
  for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold(acc, k128), load(p));

  // 128 -> 96 bits: the low 64 bits times x^96, added to the high 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k128, 0x10));
  // 96 -> 64 bits.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00));
  // Barrett: T = ((x mod x^32) * mu) mod x^32, then x + T * P leaves the remainder in bits 32..63.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPolyReflected));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  const auto reg = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
  return crc32PortableRaw(reg, p, n);
}

DIRTALLY_PCLMUL std::uint32_t crc32PclmulRaw(std::uint32_t reg, const unsigned char* p,
                                             std::size_t n) {
  if (n < 64) return crc32PortableRaw(reg, p, n);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = constants(kFold512);
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
  }
  const __m128i k128 = constants(kFold128);
  x1 = _mm_xor_si128(x1, fold(x0, k128));
  x2 = _mm_xor_si128(x2, fold(x1, k128));
  x3 = _mm_xor_si128(x3, fold(x2, k128));
  return crc32PclmulFinish(x3, p, n);
}

bool cpuHasPclmul() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }

}  // namespace dirtally::crc32_internal
