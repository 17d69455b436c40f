// Finding every area number of a 64,000-area FILEAREA.VDR, one find per
// number, beside a plain linear scan for each number over the same numbers
// held in memory (the walk that a find without its maps would make, without
// even the file reads).
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"

namespace {

using namespace veldra;

constexpr int kAreas = 64000;

struct Fixture {
  std::string dir;
  std::vector<std::uint16_t> numbers;  // in file order
  Fixture() {
    dir = harness::RunWorkDir();
    for (int i = 1; i <= kAreas; ++i) numbers.push_back(static_cast<std::uint16_t>(i));
    std::mt19937 gen(7);
    std::shuffle(numbers.begin(), numbers.end(), gen);

    FileAreaHeader h;
    ZeroRecord(h);
    h.HighestArea.set(kAreas);
    std::vector<FileAreaRecord> recs(kAreas);
    for (int i = 0; i < kAreas; ++i) {
      ZeroRecord(recs[i]);
      const std::string path = "/files/area" + std::to_string(numbers[i]) + "/";
      recs[i].AreaPath.assign(path);
      recs[i].AreaNumber.set(numbers[i]);
      recs[i].PathCrc.set(static_cast<std::int32_t>(StrCrc32(path)));
    }
    platform::File f;
    f.Create(dir + "FILEAREA.VDR");
    f.Write(&h, sizeof h);
    f.Write(recs.data(), recs.size() * sizeof(FileAreaRecord));
    f.Close();
    SetupDir = dir;
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_FindEveryAreaNumber(benchmark::State& state) {
  Fixture& fx = TheFixture();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    int found = 0;
    for (int n = 1; n <= kAreas; ++n) found += FindFileAreaByNumber(static_cast<std::uint16_t>(n));
    if (found != kAreas) state.SkipWithError("an area was not found");
    benchmark::DoNotOptimize(found);
  }
  CloseFileAreaFile();
  state.SetItemsProcessed(state.iterations() * kAreas);
  (void)fx;
}
BENCHMARK(BM_FindEveryAreaNumber)->Unit(benchmark::kMillisecond);

void BM_PlainLinearScanInMemory(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    std::size_t found = 0;
    for (int n = 1; n <= kAreas; ++n) {
      auto it = std::find(fx.numbers.begin(), fx.numbers.end(), static_cast<std::uint16_t>(n));
      found += it != fx.numbers.end();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kAreas);
}
BENCHMARK(BM_PlainLinearScanInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
