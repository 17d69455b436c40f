// 10,000 FindNode calls on a node file of 5,000 nodes, beside the same work
// done through a std::unordered_map of the node index (then the same record
// read) in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include "datafiles/data_access.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

// Laid out as 100 nets (100 to 199) of 50 nodes each, with the even node numbers 0 to 98.
constexpr int kNodes = 5000;
constexpr int kLookups = 10000;

struct Fixture {
  std::string dir;
  std::vector<netaddress> wanted;  // about nine in ten exist
  // -1 until BM_FindNode has run, which tells the reference that there is no count to compare
  // with.
  int foundByOurs = -1;
  Fixture() {
    dir = harness::RunWorkDir();
    std::string data, index;
    for (int i = 0; i < kNodes; ++i) {
      NodeMGRrec r;
      ZeroRecord(r);
      // Record 123, for example, becomes 2:102/46: 123 / 50 = 2 is added to 100, and 123 % 50 = 23
      // is doubled. Addresses therefore rise with i, and both files are written in address order.
      r.Address = MakeNetAddress(2, static_cast<std::uint16_t>(100 + i / 50), static_cast<std::uint16_t>(2 * (i % 50)));
      r.SysopName.assign("Sysop " + std::to_string(i));
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
      // Each index entry is appended in the same step as its record, so position i means the same
      // node in both files.
      NodeMGRidx e = TNodeFile().MakeEntryFor(r, static_cast<std::uint16_t>(i));
      index.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    platform::ReplaceFileContents(dir + "NODEFILE.VDR", data);
    platform::ReplaceFileContents(dir + "NODEFILE.IDX", index);
    std::mt19937 gen(7);
    for (int i = 0; i < kLookups; ++i) {
      // Drawn with replacement, so the list repeats some addresses. With n = 123 the look-up is
      // 2:102/46, or in about one case of ten 2:102/47, which misses.
      int n = static_cast<int>(gen() % kNodes);
      // An odd node number is never in the file.
      std::uint16_t node = static_cast<std::uint16_t>(2 * (n % 50) + (gen() % 10 == 0 ? 1 : 0));
      wanted.push_back(MakeNetAddress(2, static_cast<std::uint16_t>(100 + n / 50), node));
    }
    // OpenNodeList takes no path, so the directory must be set, and both files written, before it
    // is called.
    SetupDir = dir;
    AllocRecordBuffers();
    OpenNodeList();
  }
  // The fixture is a function static, so this runs at program exit, after the benchmarks are done
  // with the node list.
  ~Fixture() { ResetDataAccessForTests(); }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Gives each part of the address its own 16 bits, so different addresses cannot share a key.
// 2:102/46 with point 0 becomes 0x00020066002E0000.
std::uint64_t Key(const netaddress& a) {
  return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) | (std::uint64_t{a.node.get()} << 16) |
         a.point.get();
}

bench::Ratio g_ratio;

void BM_FindNode(benchmark::State& state) {
  Fixture& fx = TheFixture();
  double best = 1e30;
  int found = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    found = 0;
    for (const netaddress& a : fx.wanted) {
      FindNode(a);
      // FindNode reports through the global NodeFound, which has to be read before the next call
      // overwrites it.
      found += NodeFound ? 1 : 0;
    }
    best = std::min(best, bench::SecondsSince(t0));
    benchmark::DoNotOptimize(found);
  }
  // The count of the last pass is enough, as each pass looks up the same list.
  fx.foundByOurs = found;
  g_ratio.ours = best;
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_FindNode)->Unit(benchmark::kMillisecond);

// The reference: the node index held in a std::unordered_map from address to
// record number, then the same record read (or the same defaults filled in).
void BM_UnorderedMapReference(benchmark::State& state) {
  Fixture& fx = TheFixture();
  std::unordered_map<std::uint64_t, int> recordOf;
  // Record numbers passed to ReadNodeRecord start at 1 while index positions start at 0, hence the
  // + 1. The map is filled outside the timed loop.
  for (std::size_t i = 0; i < NodeIndex.size(); ++i) recordOf.emplace(Key(NodeIndex[i].Address), static_cast<int>(i) + 1);
  double best = 1e30;
  int found = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    found = 0;
    for (const netaddress& a : fx.wanted) {
      if (auto it = recordOf.find(Key(a)); it != recordOf.end()) {
        ReadNodeRecord(it->second);
        ++found;
      } else {
        InitNodeRecord(*CurNode, a);
      }
    }
    best = std::min(best, bench::SecondsSince(t0));
    benchmark::DoNotOptimize(found);
  }
  // If the counts differ the reference time is not stored, so no ratio is built on unequal work.
  // When BM_FindNode was filtered out, the time is stored without this comparison.
  if (fx.foundByOurs >= 0 && found != fx.foundByOurs) state.SkipWithError("FindNode and the map found different nodes");
  else g_ratio.reference = best;
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_UnorderedMapReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return veldra::bench::RunThenPrintRatio(argc, argv, g_ratio, "FindNode of " + std::to_string(kLookups) + " addresses",
                                          "a std::unordered_map of the index");
}
