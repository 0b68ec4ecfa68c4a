/*
 * Picks one of the CRC-32 kernels at run time and wraps it in the complements the raw kernels
 * leave out. The first call that needs the choice reads DIRTALLY_CRC32 and tests the processor;
 * the kernel and any complaint about the setting are kept together from then on. Ordinary
 * checksumming goes through a cached function pointer, while a caller naming a kernel has it
 * looked up on each call, with no support test.
 */
#include "checksum/crc32.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "checksum/crc32_internal.h"

namespace dirtally {
namespace {

using namespace crc32_internal;
using RawKernel = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

// Order matters: chooseKernel keeps the last supported entry, so a new kernel belongs at its rank
// in speed.
constexpr Crc32Kernel kBuilt[] = {
    Crc32Kernel::kPortable,
#if defined(DIRTALLY_HAVE_X86_CRC)
    Crc32Kernel::kPclmul,
    Crc32Kernel::kVpclmul,
    Crc32Kernel::kAvx512,
#endif
};

RawKernel rawKernel(Crc32Kernel kernel) {
  switch (kernel) {
#if defined(DIRTALLY_HAVE_X86_CRC)
    case Crc32Kernel::kPclmul:
      return crc32PclmulRaw;
    case Crc32Kernel::kVpclmul:
      return crc32VpclmulRaw;
    case Crc32Kernel::kAvx512:
      return crc32Avx512Raw;
#endif
    // Also catches x86 kernels in a build without them, for which crc32KernelSupported answers
    // false.
    default:
      return crc32PortableRaw;
  }
}

// The kernel for a DIRTALLY_CRC32 value (null when unset), and in *problem
// why the one asked for is not it.
Crc32Kernel chooseKernel(const char* forced, std::string* problem) {
  Crc32Kernel best = Crc32Kernel::kPortable;
  for (Crc32Kernel kernel : kBuilt) {
    if (crc32KernelSupported(kernel)) best = kernel;  // kBuilt runs slowest to fastest
  }
  if (forced == nullptr) return best;
  for (Crc32Kernel kernel : kBuilt) {
    if (std::string_view(forced) != crc32KernelName(kernel)) continue;
    if (crc32KernelSupported(kernel)) return kernel;
    // A known name the processor can't run falls back to the fastest supported kernel, not to the
    // portable one.
    problem->assign("this processor cannot run it");
    return best;
  }
  problem->assign("not a kernel name (");
  for (Crc32Kernel kernel : kBuilt) {
    if (kernel != kBuilt[0]) problem->append(", ");
    problem->append(crc32KernelName(kernel));
  }
  problem->push_back(')');
  return best;
}

struct Choice {
  Crc32Kernel kernel;
  std::string problem;
};

const Choice& choice() {
  // Decided once; constant for the rest of the process.
  static const Choice decided = [] {
    Choice c;
    c.kernel = chooseKernel(std::getenv("DIRTALLY_CRC32"), &c.problem);
    return c;
  }();
  return decided;
}

}  // namespace

std::span<const Crc32Kernel> crc32Kernels() { return kBuilt; }

bool crc32KernelSupported(Crc32Kernel kernel) {
  switch (kernel) {
    case Crc32Kernel::kPortable:
      return true;
#if defined(DIRTALLY_HAVE_X86_CRC)
    case Crc32Kernel::kPclmul:
      return cpuHasPclmul();
    case Crc32Kernel::kVpclmul:
      return cpuHasVpclmul();
    case Crc32Kernel::kAvx512:
      return cpuHasAvx512();
#endif
    default:
      return false;
  }
}

const char* crc32KernelName(Crc32Kernel kernel) {
  switch (kernel) {
    case Crc32Kernel::kPclmul:
      return "pclmul";
    case Crc32Kernel::kVpclmul:
      return "vpclmul";
    case Crc32Kernel::kAvx512:
      return "avx512";
    default:
      return "portable";
  }
}

Crc32Kernel crc32ActiveKernel() { return choice().kernel; }

const std::string& crc32SettingProblem() { return choice().problem; }

std::uint32_t crc32ExtendWith(Crc32Kernel kernel, std::uint32_t crc, const void* data,
                              std::size_t n) {
  // A start of 0 becomes register 0xFFFFFFFF. On a chained call the inner complement undoes the
  // previous call's outer one, so the register carries on unchanged.
  return ~rawKernel(kernel)(~crc, static_cast<const unsigned char*>(data), n);
}

std::uint32_t crc32Extend(std::uint32_t crc, const void* data, std::size_t n) {
  // Resolved at the first call, so later calls skip the switch.
  static const RawKernel raw = rawKernel(crc32ActiveKernel());
  return ~raw(~crc, static_cast<const unsigned char*>(data), n);
}

}  // namespace dirtally
