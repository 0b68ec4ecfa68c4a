// CRC-32 by folding with 512-bit carry-less multiplication (VPCLMULQDQ on
// AVX-512 registers): four 64-byte accumulators, sixteen 16-byte streams,
// advance 256 bytes per step; they collapse into one 64-byte accumulator,
// which goes on 64 bytes at a time, then into one 16-byte remainder that the
// 128-bit kernel finishes. Inputs under 256 bytes go to the 128-bit kernel
// whole. Everything stays in registers: no 64-byte value is passed through
// memory, whose alignment not every platform's stack keeps.
#include "checksum/crc32_internal.h"
#include "checksum/crc32_x86.h"

#define DIRTALLY_AVX512 __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

namespace dirtally::crc32_internal {
namespace {

DIRTALLY_AVX512 inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

DIRTALLY_AVX512 inline __m512i constants(FoldPair pair) {
  const auto low = static_cast<long long>(pair.low);
  const auto high = static_cast<long long>(pair.high);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// acc moved ahead by the distance that `k` was made for, plus `next`: one
// three-way exclusive or.
DIRTALLY_AVX512 inline __m512i foldInto(__m512i acc, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

}  // namespace

DIRTALLY_AVX512 std::uint32_t crc32Avx512Raw(std::uint32_t reg, const unsigned char* p,
                                             std::size_t n) {
  if (n < 256) return crc32PclmulRaw(reg, p, n);
  __m512i z0 = _mm512_xor_si512(load(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, reg));
  __m512i z1 = load(p + 64);
  __m512i z2 = load(p + 128);
  __m512i z3 = load(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = constants(kFold2048);
  for (; n >= 256; p += 256, n -= 256) {
    z0 = foldInto(z0, k2048, load(p));
    z1 = foldInto(z1, k2048, load(p + 64));
    z2 = foldInto(z2, k2048, load(p + 128));
    z3 = foldInto(z3, k2048, load(p + 192));
  }
  // Collapse: z0 and z1 are 128 bytes ahead of z2 and z3, z2 is 64 bytes
  // ahead of z3; then whole 64-byte blocks are folded in one at a time.
  const __m512i k1024 = constants(kFold1024);
  const __m512i k512 = constants(kFold512);
  z2 = foldInto(z0, k1024, z2);
  z3 = foldInto(z1, k1024, z3);
  z3 = foldInto(z2, k512, z3);
  for (; n >= 64; p += 64, n -= 64) z3 = foldInto(z3, k512, load(p));
  // The four lanes of z3, lowest first, are 48, 32 and 16 bytes ahead of
  // the last: each is folded by its own distance into it.
  const __m512i kLanes = _mm512_set_epi64(0, 0, static_cast<long long>(kFold128.high),
                                          static_cast<long long>(kFold128.low),
                                          static_cast<long long>(kFold256.high),
                                          static_cast<long long>(kFold256.low),
                                          static_cast<long long>(kFold384.high),
                                          static_cast<long long>(kFold384.low));
  const __m512i folded = _mm512_xor_si512(_mm512_clmulepi64_epi128(z3, kLanes, 0x00),
                                          _mm512_clmulepi64_epi128(z3, kLanes, 0x11));
  // Lane 3 of `folded` is zero (its constants are): lane 3 of z3 joins as is.
  const __m512i last = _mm512_maskz_mov_epi64(0xC0, z3);
  const __m512i sum = _mm512_xor_si512(folded, last);
  // (The zero-masked extract: the plain one leaves the compiler warning of
  // the undefined value its header merges with.)
  const __m128i acc = _mm_xor_si128(_mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, sum, 0),
                                                  _mm512_maskz_extracti32x4_epi32(0xF, sum, 1)),
                                    _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, sum, 2),
                                                  _mm512_maskz_extracti32x4_epi32(0xF, sum, 3)));
  return crc32PclmulFinish(acc, p, n);
}

bool cpuHasAvx512() {
  return cpuHasPclmul() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace dirtally::crc32_internal
