// Pieces of the carry-less multiplication kernels that both the 128-bit and the
// 256-bit kernel use. x86 only; every function carries its own target attribute.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace dirtally::crc32_internal {

// Folds the 128-bit remainder `acc` over the remaining 16-byte blocks of
// p[0, n), reduces it to the 32-bit register and finishes the last n % 16 bytes.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32PclmulFinish(__m128i acc,
                                                                         const unsigned char* p,
                                                                         std::size_t n);

}  // namespace dirtally::crc32_internal
