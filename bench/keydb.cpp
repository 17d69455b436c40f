// The paged key database with 1,000,000 random keys: adds, then finds of
// every key and of as many absent ones, beside std::set<int32_t> doing the
// same work; the file's size is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "harness/work_dir.h"

namespace {

constexpr std::size_t kKeys = 1000000;

const std::vector<std::int32_t>& Keys() {
  static std::vector<std::int32_t> keys = [] {
    std::mt19937 rng(1);
    std::vector<std::int32_t> k;
    k.reserve(2 * kKeys);
    while (k.size() < 2 * kKeys) {
      auto v = static_cast<std::int32_t>(rng());
      if (v != 0) k.push_back(v);  // a few repeats among 2^32 values do not matter here
    }
    return k;
  }();
  return keys;
}

// Each run starts on a new file, removed again once measured.
std::string TempName() { return veldra::harness::RunWorkDir() + "FILEDUPE.VDR"; }

void Remove(const std::string& name) { std::remove(name.c_str()); }

void BM_KeyDbAdd(benchmark::State& state) {
  veldra::LogEcho = false;
  const auto& keys = Keys();
  for (auto _ : state) {
    std::string name = TempName();
    veldra::vdDataBase db;
    db.Open(name);
    for (std::size_t i = 0; i < kKeys; ++i) db.Add(keys[i]);
    db.Close();
    struct stat st;
    ::stat(name.c_str(), &st);
    state.counters["file_MB"] = static_cast<double>(st.st_size) / 1e6;
    Remove(name);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kKeys));
}

void BM_SetAdd(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    std::set<std::int32_t> set;
    for (std::size_t i = 0; i < kKeys; ++i) set.insert(keys[i]);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kKeys));
}

void BM_KeyDbFind(benchmark::State& state) {
  veldra::LogEcho = false;
  const auto& keys = Keys();
  std::string name = TempName();
  veldra::vdDataBase db;
  db.Open(name);
  for (std::size_t i = 0; i < kKeys; ++i) db.Add(keys[i]);
  std::size_t found = 0;
  for (auto _ : state) {
    for (auto k : keys) found += db.Find(k);  // half present, half (mostly) absent
  }
  benchmark::DoNotOptimize(found);
  db.Close();
  Remove(name);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_SetFind(benchmark::State& state) {
  const auto& keys = Keys();
  std::set<std::int32_t> set(keys.begin(), keys.begin() + kKeys);
  std::size_t found = 0;
  for (auto _ : state) {
    for (auto k : keys) found += set.count(k);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

BENCHMARK(BM_KeyDbAdd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDbFind)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
