// Throughput of every CRC-32 kernel, and of zlib's crc32 as the well-known
// reference, on hot buffers from 64 bytes to 16 MiB.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include <benchmark/benchmark.h>

#include "checksum/crc32.h"

namespace {

using dirtally::Crc32Kernel;

// Page alignment gives each kernel and zlib the same starting alignment at every size.
struct AlignedBytes {
  explicit AlignedBytes(std::size_t n)
      : data(static_cast<unsigned char*>(::operator new (n, std::align_val_t{4096}))) {
    // The values wrap modulo 256 (7, 138, 13, ...); as 131 is odd, all 256 occur before the
    // pattern repeats.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  // Memory from the aligned operator new must be released with the same alignment.
  ~AlignedBytes() { ::operator delete (data, std::align_val_t{4096}); }
  unsigned char* data;
};

void kernelBench(benchmark::State& state, Crc32Kernel kernel) {
  // Checked before the loop, since running instructions the CPU lacks would end the whole program.
  if (!dirtally::crc32KernelSupported(kernel)) {
    state.SkipWithError("CPU lacks this kernel");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  AlignedBytes bytes(n);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    // Each result seeds the next call, so calls form a dependency chain and none can be dropped or
    // overlap the one before.
    crc = dirtally::crc32ExtendWith(kernel, crc, bytes.data, n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void zlibBench(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  AlignedBytes bytes(n);
  uLong crc = 0;
  for (auto _ : state) {
    crc = ::crc32(crc, bytes.data, static_cast<uInt>(n));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Powers of 4 from 4^3 to 4^12, so ten sizes: 64, 256, 1024 and so on.
void sizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(64, 16 << 20); }

BENCHMARK_CAPTURE(kernelBench, portable, Crc32Kernel::kPortable)->Apply(sizes);
BENCHMARK_CAPTURE(kernelBench, pclmul, Crc32Kernel::kPclmul)->Apply(sizes);
BENCHMARK_CAPTURE(kernelBench, vpclmul, Crc32Kernel::kVpclmul)->Apply(sizes);
BENCHMARK_CAPTURE(kernelBench, avx512, Crc32Kernel::kAvx512)->Apply(sizes);
BENCHMARK(zlibBench)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
