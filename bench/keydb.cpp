// The paged key database with random keys: 1,000,000 adds, then finds of
// every key and of as many absent ones at 10,000 and 1,000,000 keys, beside
// std::set<int32_t> doing the same work; the file's size is reported as a
// counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// Finds of every stored key and as many (mostly) absent ones, in the key
// database (opened shared, as the programs open their data files, or held
// exclusively for a run) and in a std::set of the same keys, taken in turn in
// every round so that both see the same machine. The figure is ours / the
// set (above 1 is slower), from the fastest round of each, once both found
// the same keys.
void KeyDbFindBesideSet(benchmark::State& state, bool exclusive) {
  veldra::LogEcho = false;
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::int32_t> keys(Keys().begin(), Keys().begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::int32_t> wanted = keys;
  wanted.insert(wanted.end(), Keys().begin() + kKeys, Keys().begin() + static_cast<std::ptrdiff_t>(kKeys + n));
  std::string name = TempName();
  {
    veldra::vdDataBase db;
    db.Open(name);
    for (auto k : keys) db.Add(k);
  }
  veldra::vdDataBase db;
  if (!(exclusive ? db.OpenExclusive(name) : db.Open(name))) {
    state.SkipWithError("cannot open the key database");
    return;
  }
  const std::set<std::int32_t> set(keys.begin(), keys.end());
  std::size_t foundOurs = 0, foundSet = 0;
  double ours = 1e30, reference = 1e30;
  for (auto _ : state) {
    foundOurs = foundSet = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto k : wanted) foundOurs += db.Find(k);
    const auto t1 = std::chrono::steady_clock::now();
    for (auto k : wanted) foundSet += set.count(k);
    const auto t2 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double, std::micro>(t1 - t0).count());
    reference = std::min(reference, std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  db.Close();
  Remove(name);
  if (foundOurs != foundSet || foundOurs < n) {
    state.SkipWithError("the key database and the set found different keys");
    return;
  }
  state.counters["ours_ns_per_find"] = 1000 * ours / static_cast<double>(wanted.size());
  state.counters["set_ns_per_find"] = 1000 * reference / static_cast<double>(wanted.size());
  state.counters["ratio"] = ours / reference;
}

void BM_KeyDbFindShared(benchmark::State& state) { KeyDbFindBesideSet(state, false); }
void BM_KeyDbFindExclusive(benchmark::State& state) { KeyDbFindBesideSet(state, true); }

BENCHMARK(BM_KeyDbAdd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDbFindShared)->Arg(10000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDbFindExclusive)->Arg(10000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
