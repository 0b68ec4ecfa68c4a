// The ordered consumer's own cost per file: what stays serial however many
// threads read, and so bounds the speed-up. Records synthetic read files
// (names, sizes and checksums of the shapes a real tree has, one file in
// twenty raising an alert) into a catalogue, with the console text going
// nowhere.
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/memory_file_system.h"
#include "scan/recorder.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void recordFiles(benchmark::State& state) {
  const std::size_t n = 100000;
  static const char* const kExtensions[] = {".txt", ".JPG", ".tar.gz", ".json", ".c", ".png"};
  std::mt19937 rng(7);
  std::vector<dirtally::DirEntry> entries(n);
  std::vector<dirtally::FileChecksum> sums(n);
  for (std::size_t k = 0; k < n; ++k) {
    entries[k].name = "f" + std::to_string(100000 + k) + (k % 20 == 0 ? "_5f" : "") +
                      kExtensions[rng() % std::size(kExtensions)];
    entries[k].sizeListed = false;
    sums[k].crc = static_cast<std::uint32_t>(rng());
    sums[k].size = rng() % 16384 + 1;
  }
  const dirtally::FileRun run{nullptr, "\\photos\\2024\\summer\\"};
  dirtally::MemoryFileSystem fs;
  NullBuffer nothing;
  std::ostream out(&nothing);
  const dirtally::Options options;
  for (auto _ : state) {
    state.PauseTiming();
    auto catalogue = std::make_unique<dirtally::Catalogue>();
    catalogue->csvLines.reserve(n);
    catalogue->csvCrcs.reserve(n);
    dirtally::Recorder recorder(options, *catalogue, fs, out, out, nullptr);
    state.ResumeTiming();
    for (std::size_t k = 0; k < n; ++k) recorder.record(run, entries[k], sums[k]);
    benchmark::DoNotOptimize(catalogue->csvLines.data());
    state.PauseTiming();
    catalogue.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(recordFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
