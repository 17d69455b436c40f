// Finding every area number of a 64,000-area FILEAREA.VDR, one find per
// number, beside the same finds in a std::unordered_map that holds every
// record in memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"

namespace {

using namespace veldra;

// Must stay at or below 65,535, since area numbers are cast to std::uint16_t; a larger count would
// wrap and produce duplicates.
constexpr int kAreas = 64000;

// numbers[i] and records[i] describe the same area, and the reference relies on that when it pairs
// them by position.
struct Fixture {
  std::string dir;
  std::vector<std::uint16_t> numbers;  // in file order
  std::vector<FileAreaRecord> records;  // the same
  Fixture() {
    dir = harness::RunWorkDir();
    for (int i = 1; i <= kAreas; ++i) numbers.push_back(static_cast<std::uint16_t>(i));
    // The fixed seed gives the same order on each run. The shuffle keeps a number from telling
    // where its record lies in the file.
    std::mt19937 gen(7);
    std::shuffle(numbers.begin(), numbers.end(), gen);

    FileAreaHeader h;
    ZeroRecord(h);
    // The shuffle only reorders 1 to kAreas, so the highest number is still kAreas.
    h.HighestArea.set(kAreas);
    std::vector<FileAreaRecord>& recs = records;
    recs.resize(kAreas);
    for (int i = 0; i < kAreas; ++i) {
      ZeroRecord(recs[i]);
      const std::string path = "/files/area" + std::to_string(numbers[i]) + "/";
      recs[i].AreaPath.assign(path);
      recs[i].AreaNumber.set(numbers[i]);
      // Taken over the same string that is stored in AreaPath, so path and CRC agree in each
      // record.
      recs[i].PathCrc.set(static_cast<std::int32_t>(StrCrc32(path)));
    }
    platform::File f;
    f.Create(dir + "FILEAREA.VDR");
    // The header comes first and the records follow without a gap, in the order of the vector.
    f.Write(&h, sizeof h);
    f.Write(recs.data(), recs.size() * sizeof(FileAreaRecord));
    f.Close();
    // OpenFileAreaFile is given no path, so the directory is set here, once the file is complete.
    SetupDir = dir;
  }
};

// Each benchmark fills one half, ours or reference, and main hands the pair on for printing.
bench::Ratio g_ratio;

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The library may call this function several times with different iteration counts. Each call
// opens and closes the list itself, and the last call's best time is the one that stays in
// g_ratio.
void BM_FindEveryAreaNumber(benchmark::State& state) {
  Fixture& fx = TheFixture();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) {
    state.SkipWithError("open failed");
    return;
  }
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int found = 0;
    // n is an int and is narrowed only for the call. The results are summed, so a pass in which
    // one find fails ends below kAreas.
    for (int n = 1; n <= kAreas; ++n) found += FindFileAreaByNumber(static_cast<std::uint16_t>(n));
    best = std::min(best, bench::SecondsSince(t0));
    if (found != kAreas) state.SkipWithError("an area was not found");
    benchmark::DoNotOptimize(found);
  }
  g_ratio.ours = best;
  CloseFileAreaFile();
  state.SetItemsProcessed(state.iterations() * kAreas);
  (void)fx;
}
BENCHMARK(BM_FindEveryAreaNumber)->Unit(benchmark::kMillisecond);

// The reference: every record of the file held in a std::unordered_map by
// its number, each find a look-up and a copy of the record into a buffer,
// as the find leaves its record current.
void BM_UnorderedMapReference(benchmark::State& state) {
  Fixture& fx = TheFixture();
  std::unordered_map<std::uint16_t, FileAreaRecord> byNumber;
  // Built before the timed loop, so the reference pays for look-ups and copies but not for filling
  // the map.
  for (std::size_t i = 0; i < fx.records.size(); ++i) byNumber.emplace(fx.numbers[i], fx.records[i]);
  FileAreaRecord current;
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int found = 0;
    for (int n = 1; n <= kAreas; ++n) {
      auto it = byNumber.find(static_cast<std::uint16_t>(n));
      if (it == byNumber.end()) continue;
      current = it->second;
      ++found;
    }
    best = std::min(best, bench::SecondsSince(t0));
    if (found != kAreas) state.SkipWithError("an area was not found");
    // Makes the copied record count as used, so the compiler cannot drop the copies as dead
    // stores.
    benchmark::DoNotOptimize(current);
  }
  g_ratio.reference = best;
  state.SetItemsProcessed(state.iterations() * kAreas);
}
BENCHMARK(BM_UnorderedMapReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return veldra::bench::RunThenPrintRatio(argc, argv, g_ratio, "Find of " + std::to_string(kAreas) + " area numbers",
                                          "a std::unordered_map of the records");
}
