// The duplicate pass on synthetic runs of 0.5, 1 and 2 million records, about
// one in ten a copy of an earlier file and one in a hundred empty: the time per
// record must stay flat as the count doubles.
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "analysis/dupes.h"
#include "scan/record_line.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

dirtally::Catalogue makeRecords(std::size_t n) {
  dirtally::Catalogue state;
  std::mt19937 rng(42);
  std::string line;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned pick = rng() % 100;
    std::uint32_t crc = static_cast<std::uint32_t>(rng());
    if (pick == 0) {
      crc = 0;
    } else if (pick < 11 && k > 0) {
      crc = state.csvLines.crc(rng() % k);
    }
    const std::uint64_t size = crc == 0 ? 0 : 123456;
    dirtally::buildRecordLine(&line, "img_" + std::to_string(k) + ".jpg",
                              size, crc, "\\photos\\2024\\", false);
    state.add(line, crc, size);
  }
  return state;
}

void dupesPass(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const dirtally::Catalogue records = makeRecords(n);
  const dirtally::Options options;
  NullBuffer nothing;
  std::ostream out(&nothing);
  for (auto _ : state) {
    // Copying the records in and freeing them afterwards is not the pass's work.
    state.PauseTiming();
    auto run = std::make_unique<dirtally::Catalogue>();
    for (std::size_t k = 0; k < n; ++k) {
      const dirtally::RecordLines& lines = records.csvLines;
      run->add(lines.name(k), lines.directory(k), lines.fileSize(k), lines.crc(k), lines.marks(k),
               false);
    }
    state.ResumeTiming();
    dirtally::relocateAndReportDupes(*run, options, false, out);
    benchmark::DoNotOptimize(run->csvLines.size());
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(dupesPass)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
