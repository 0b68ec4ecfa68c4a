// CRC-32 as used by zip and PNG (reflected polynomial 0xEDB88320, initial and
// final complement). One entry point extends a running checksum over a buffer;
// behind it sit several kernels that compute the same function, the best one
// the processor supports chosen once, at first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dirtally {

enum class Crc32Kernel { kPortable, kPclmul, kVpclmul, kAvx512 };

// The checksum of the bytes so far extended over data[0, n). Start with 0;
// crc32Extend(crc32Extend(0, a), b) equals the checksum of a followed by b.
std::uint32_t crc32Extend(std::uint32_t crc, const void* data, std::size_t n);

// The checksum of A followed by B, from the checksums of A and of B and B's
// length: what lets pieces of one file be checksummed apart and joined.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

// The same with one given kernel, which must be supported (crc32KernelSupported).
std::uint32_t crc32ExtendWith(Crc32Kernel kernel, std::uint32_t crc, const void* data,
                              std::size_t n);

// Every kernel built into this program, the portable one first.
std::span<const Crc32Kernel> crc32Kernels();
bool crc32KernelSupported(Crc32Kernel kernel);
const char* crc32KernelName(Crc32Kernel kernel);

// The kernel crc32Extend uses: the environment variable DIRTALLY_CRC32
// ("portable", "pclmul", "vpclmul", "avx512") when it names a supported kernel, otherwise
// the fastest supported one.
Crc32Kernel crc32ActiveKernel();

// Why DIRTALLY_CRC32 is not followed ("not a kernel name (portable, ...)",
// "this processor cannot run it"); empty when it is unset or followed.
const std::string& crc32SettingProblem();

}  // namespace dirtally
