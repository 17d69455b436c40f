// Walking every entry of a BBS file list with FindFirst/FindNext "*.*": a
// Renegade file of 100,000 records and a FILES.BBS of 100,000 entries (every
// tenth with a continuation line), each beside a plain sequential read of the
// same bytes in 64 KB blocks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bbs_bench_area.h"
#include "platform/file.h"
#include "reports/filesbbs.h"

namespace {

using namespace veldra;
using benchmarks::BbsBenchAreas;

// WalkArea reports an error when a walk finds any other number, so a list cut short can't pass for
// a fast one.
constexpr int kEntries = 100000;

// Built on the first call and then shared, so the cost of writing the files falls ahead of the
// first timed loop. The call also fills the global Setup and opens the area list, so it has to
// come before WalkArea.
BbsBenchAreas& TheFixture() {
  static BbsBenchAreas fixture = benchmarks::MakeBbsBenchAreas(kEntries, 10);
  return fixture;
}

// Opens the area once, outside the timing; useDatabase is true for the Renegade area and false for
// FILES.BBS, and file serves just for the byte count.
void WalkArea(benchmark::State& state, const std::string& areaPath, bool useDatabase, const std::string& file) {
  FilesBBSobj obj;
  obj.Init(areaPath, useDatabase, useDatabase, false);
  if (!obj.Open()) {
    state.SkipWithError("open failed");
    return;
  }
  auto entry = std::make_unique<filerecord>();
  for (auto _ : state) {
    int found = 0;
    // FindFirst starts over at the first entry, so one open object serves all iterations.
    for (obj.FindFirst("*.*", *entry); obj.Status == 0; obj.FindNext(*entry)) ++found;
    if (found != kEntries) state.SkipWithError("entries missing");
    benchmark::DoNotOptimize(found);
  }
  obj.Close();
  std::uint64_t size = 0;
  platform::File f;
  f.OpenDefault(file);
  f.Size(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void PlainRead(benchmark::State& state, const std::string& file) {
  std::vector<char> block(64 * 1024);
  std::uint64_t total = 0;
  for (auto _ : state) {
    platform::File f;
    f.OpenDefault(file);
    std::size_t got = 0;
    // Reset for each pass, as the byte rate below multiplies the total of one pass by the
    // iterations.
    total = 0;
    // A short block marks the end: a file of exactly 131,072 bytes takes two full reads and a
    // third that gets 0.
    do {
      f.Read(block.data(), block.size(), &got);
      total += got;
      benchmark::DoNotOptimize(block.data());
    } while (got == block.size());
    f.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_RenegadeFindNext(benchmark::State& state) {
  BbsBenchAreas& fx = TheFixture();
  WalkArea(state, fx.renegadeArea, true, fx.renegadeFile);
}
BENCHMARK(BM_RenegadeFindNext)->Unit(benchmark::kMillisecond);

void BM_RenegadePlainRead(benchmark::State& state) { PlainRead(state, TheFixture().renegadeFile); }
BENCHMARK(BM_RenegadePlainRead)->Unit(benchmark::kMillisecond);

void BM_FilesBbsFindNext(benchmark::State& state) {
  BbsBenchAreas& fx = TheFixture();
  WalkArea(state, fx.listArea, false, fx.listFile);
}
BENCHMARK(BM_FilesBbsFindNext)->Unit(benchmark::kMillisecond);

void BM_FilesBbsPlainRead(benchmark::State& state) { PlainRead(state, TheFixture().listFile); }
BENCHMARK(BM_FilesBbsPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
