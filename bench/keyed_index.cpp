// Rebuilding and sorting the index of 60,000 fileechos (read every record,
// build the entries, stable sort, atomic save) beside a stable sort of the
// same keys in memory.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/keyed_files.h"
#include "harness/work_dir.h"
#include "platform/file.h"

namespace {

using namespace veldra;

constexpr int kEchoes = 60000;

std::string TagFor(std::mt19937& gen) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
  std::string tag;
  int len = 6 + static_cast<int>(gen() % 20);
  for (int i = 0; i < len; ++i) tag += letters[gen() % (sizeof letters - 1)];
  return tag;
}

struct Fixture {
  std::string dir;
  std::vector<FileMGRidx> keys;
  Fixture() {
    dir = harness::RunWorkDir();
    std::mt19937 gen(42);
    std::vector<FileMGRrec> recs(kEchoes);
    for (int i = 0; i < kEchoes; ++i) {
      ZeroRecord(recs[i]);
      recs[i].Tag.assign(TagFor(gen));
      recs[i].Group = static_cast<std::uint8_t>(gen());
      FileMGRidx e;
      ZeroRecord(e);
      e.Tag = recs[i].Tag;
      e.Group = recs[i].Group;
      e.RecNo.set(static_cast<std::uint16_t>(i));
      keys.push_back(e);
    }
    platform::File f;
    f.Create(dir + "FAREAS.VDR");
    f.Write(recs.data(), recs.size() * sizeof(FileMGRrec));
    f.Close();
    f.Create(dir + "FAREAS.IDX");
    f.Close();
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_RebuildAndSortIndex(benchmark::State& state) {
  Fixture& fx = TheFixture();
  TFAreasFile f;
  if (!f.Open(fx.dir)) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (!f.RebuildIndex()) state.SkipWithError("rebuild failed");
    benchmark::DoNotOptimize(f.Count());
  }
  state.SetItemsProcessed(state.iterations() * kEchoes);
}
BENCHMARK(BM_RebuildAndSortIndex)->Unit(benchmark::kMillisecond);

void BM_StableSortInMemory(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    std::vector<FileMGRidx> keys = fx.keys;
    std::stable_sort(keys.begin(), keys.end(), [](const FileMGRidx& a, const FileMGRidx& b) {
      return TFAreasFile::CompareEntry(a, b) < 0;
    });
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * kEchoes);
}
BENCHMARK(BM_StableSortInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
