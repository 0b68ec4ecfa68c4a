// The ordered consumer's own cost per file: what stays serial however many
// threads read, and so bounds the speed-up. Records synthetic read files
// (names, sizes and checksums of the shapes a real tree has, one file in
// twenty raising an alert) into a catalogue, with the console text going
// nowhere: whole records as one thread does them, and the commit alone,
// which is all the consumer does when readers prepare the records.
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/memory/memory_file_system.h"
#include "scan/recorder.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr std::size_t kFiles = 100000;

struct Files {
  std::vector<dirtally::DirEntry> entries;
  std::vector<dirtally::FileChecksum> sums;
};

Files makeFiles() {
  const std::size_t n = kFiles;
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
  return {std::move(entries), std::move(sums)};
}

const dirtally::FileRun kRun{nullptr, "\\photos\\2024\\summer\\"};

// Runs `consume` on a fresh catalogue per iteration; `before` sets up what is
// not timed (with recorder and catalogue at hand), `consume` is timed.
template <class Before, class Consume>
void recordInto(benchmark::State& state, Before before, Consume consume) {
  dirtally::MemoryFileSystem fs;
  NullBuffer nothing;
  std::ostream out(&nothing);
  const dirtally::Options options;
  for (auto _ : state) {
    state.PauseTiming();
    auto catalogue = std::make_unique<dirtally::Catalogue>();
    dirtally::Recorder recorder(options, *catalogue, fs, out, out, nullptr);
    before(recorder);
    state.ResumeTiming();
    consume(recorder);
    benchmark::DoNotOptimize(catalogue->csvLines.size());
    state.PauseTiming();
    catalogue.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

void recordFiles(benchmark::State& state) {
  const Files files = makeFiles();
  recordInto(
      state, [](dirtally::Recorder&) {},
      [&](dirtally::Recorder& recorder) {
        for (std::size_t k = 0; k < kFiles; ++k) {
          recorder.record(kRun, files.entries[k], files.sums[k]);
        }
      });
}

BENCHMARK(recordFiles)->Unit(benchmark::kMillisecond);

void commitFiles(benchmark::State& state) {
  const Files files = makeFiles();
  std::vector<dirtally::PreparedRecord> records(kFiles);
  recordInto(
      state,
      [&](dirtally::Recorder& recorder) {
        for (std::size_t k = 0; k < kFiles; ++k) {
          recorder.prepare(kRun, files.entries[k], files.sums[k], &records[k]);
        }
      },
      [&](dirtally::Recorder& recorder) {
        for (dirtally::PreparedRecord& record : records) recorder.commit(record);
      });
}

BENCHMARK(commitFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
