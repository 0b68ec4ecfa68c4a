// CRC-32 by folding with 256-bit carry-less multiplication (VPCLMULQDQ on AVX2
// registers): four 32-byte accumulators, eight 16-byte streams, advance 128
// bytes per step; they collapse into one 16-byte remainder that the 128-bit
// kernel finishes. Inputs under 256 bytes go to the 128-bit kernel whole.
#include "checksum/crc32_internal.h"
#include "checksum/crc32_x86.h"

#define DIRTALLY_VPCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

namespace dirtally::crc32_internal {
namespace {

DIRTALLY_VPCLMUL inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

DIRTALLY_VPCLMUL inline __m256i constants(FoldPair pair) {
  const auto low = static_cast<long long>(pair.low);
  const auto high = static_cast<long long>(pair.high);
  return _mm256_set_epi64x(high, low, high, low);
}

DIRTALLY_VPCLMUL inline __m256i fold(__m256i acc, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                          _mm256_clmulepi64_epi128(acc, k, 0x11));
}

}  // namespace

DIRTALLY_VPCLMUL std::uint32_t crc32VpclmulRaw(std::uint32_t reg, const unsigned char* p,
                                               std::size_t n) {
  if (n < 256) return crc32PclmulRaw(reg, p, n);
  __m256i y0 =
      _mm256_xor_si256(load(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg)));
  __m256i y1 = load(p + 32);
  __m256i y2 = load(p + 64);
  __m256i y3 = load(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = constants(kFold1024);
  for (; n >= 128; p += 128, n -= 128) {
    y0 = _mm256_xor_si256(fold(y0, k1024), load(p));
    y1 = _mm256_xor_si256(fold(y1, k1024), load(p + 32));
    y2 = _mm256_xor_si256(fold(y2, k1024), load(p + 64));
    y3 = _mm256_xor_si256(fold(y3, k1024), load(p + 96));
  }
  // Collapse: y0 and y1 are 64 bytes ahead of y2 and y3, y2 is 32 bytes ahead
  // of y3, and the low lane of y3 is 16 bytes ahead of its high lane.
  const __m256i k512 = constants(kFold512);
  y2 = _mm256_xor_si256(y2, fold(y0, k512));
  y3 = _mm256_xor_si256(y3, fold(y1, k512));
  y3 = _mm256_xor_si256(y3, fold(y2, constants(kFold256)));
  const __m128i low = _mm256_castsi256_si128(y3);
  const __m128i high = _mm256_extracti128_si256(y3, 1);
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  const __m128i acc = _mm_xor_si128(high, _mm_xor_si128(_mm_clmulepi64_si128(low, k128, 0x00),
                                                        _mm_clmulepi64_si128(low, k128, 0x11)));
  return crc32PclmulFinish(acc, p, n);
}

bool cpuHasVpclmul() {
  return cpuHasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace dirtally::crc32_internal
