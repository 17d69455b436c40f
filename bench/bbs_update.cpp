// Adding one entry to a BBS file list: a FILES.BBS of 50,000 lines (every
// fifth entry with a continuation line) and a Renegade file of 50,000
// records, each beside a copy of the same file through the same crash-safe
// replacement (new file, sync, rename). Each round replaces an entry of the
// list with a new one of the same name, so the files keep their size.
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bbs_bench_area.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"

namespace {

using namespace veldra;
using benchmarks::BbsBenchAreas;
using benchmarks::EntryName;
using benchmarks::FileSize;

constexpr int kEntries = 50000;

BbsBenchAreas& TheFixture() {
  static BbsBenchAreas fixture = benchmarks::MakeBbsBenchAreas(kEntries, 5);
  return fixture;
}

void AddToArea(benchmark::State& state, const std::string& areaPath, bool useDatabase, const std::string& file) {
  filerecord e;
  e.Clear();
  e.Size = 123456;
  const char* desc = "A replaced file, with a description that runs on past one line of the list";
  std::memcpy(e.Description.data, desc, std::strlen(desc) + 1);
  int round = 0;
  for (auto _ : state) {
    FilesBBSobj obj;
    obj.Init(areaPath, useDatabase, false, true);
    e.Name = EntryName((round++ * 7919) % kEntries);
    if (!obj.Open() || !obj.AddEntry("*.ZIP", false, e)) {
      state.SkipWithError("update failed");
      break;
    }
    obj.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize(file)));
}

void CopyFile(benchmark::State& state, const std::string& file) {
  const std::string copy = file + ".copy";
  for (auto _ : state) {
    if (platform::CopyFileData(file, copy, true) != 0) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  platform::RemoveFile(copy);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize(file)));
}

void BM_FilesBbsAddEntry(benchmark::State& state) {
  BbsBenchAreas& fx = TheFixture();
  AddToArea(state, fx.listArea, false, fx.listFile);
}
BENCHMARK(BM_FilesBbsAddEntry)->Unit(benchmark::kMillisecond);

void BM_FilesBbsCopy(benchmark::State& state) { CopyFile(state, TheFixture().listFile); }
BENCHMARK(BM_FilesBbsCopy)->Unit(benchmark::kMillisecond);

void BM_RenegadeAddEntry(benchmark::State& state) {
  BbsBenchAreas& fx = TheFixture();
  AddToArea(state, fx.renegadeArea, true, fx.renegadeFile);
}
BENCHMARK(BM_RenegadeAddEntry)->Unit(benchmark::kMillisecond);

void BM_RenegadeCopy(benchmark::State& state) { CopyFile(state, TheFixture().renegadeFile); }
BENCHMARK(BM_RenegadeCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
