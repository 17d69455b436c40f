// 10,000 FindNode calls on a node file of 5,000 nodes, beside the same work
// done by a plain linear scan of the node index (then the same record read)
// in the same run.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/data_access.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

constexpr int kNodes = 5000;
constexpr int kLookups = 10000;

struct Fixture {
  std::string dir;
  std::vector<netaddress> wanted;  // about nine in ten exist
  Fixture() {
    dir = harness::RunWorkDir();
    std::string data, index;
    for (int i = 0; i < kNodes; ++i) {
      NodeMGRrec r;
      ZeroRecord(r);
      r.Address = MakeNetAddress(2, static_cast<std::uint16_t>(100 + i / 50), static_cast<std::uint16_t>(2 * (i % 50)));
      r.SysopName.assign("Sysop " + std::to_string(i));
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
      NodeMGRidx e = TNodeFile().MakeEntryFor(r, static_cast<std::uint16_t>(i));
      index.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    platform::ReplaceFileContents(dir + "NODEFILE.VDR", data);
    platform::ReplaceFileContents(dir + "NODEFILE.IDX", index);
    std::mt19937 gen(7);
    for (int i = 0; i < kLookups; ++i) {
      int n = static_cast<int>(gen() % kNodes);
      // An odd node number is never in the file.
      std::uint16_t node = static_cast<std::uint16_t>(2 * (n % 50) + (gen() % 10 == 0 ? 1 : 0));
      wanted.push_back(MakeNetAddress(2, static_cast<std::uint16_t>(100 + n / 50), node));
    }
    SetupDir = dir;
    AllocRecordBuffers();
    OpenNodeList();
  }
  ~Fixture() { ResetDataAccessForTests(); }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

bool SameAddress(const netaddress& a, const netaddress& b) {
  return a.zone.get() == b.zone.get() && a.net.get() == b.net.get() && a.node.get() == b.node.get() &&
         a.point.get() == b.point.get();
}

void BM_FindNode(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    int found = 0;
    for (const netaddress& a : fx.wanted) {
      FindNode(a);
      found += NodeFound ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_FindNode)->Unit(benchmark::kMillisecond);

// The reference: the node index scanned in order for the first item of that
// address, then the same record read (or the same defaults filled in).
void BM_LinearScanReference(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    int found = 0;
    for (const netaddress& a : fx.wanted) {
      auto it = std::find_if(NodeIndex.begin(), NodeIndex.end(),
                             [&](const NodeItemOBJ& item) { return SameAddress(item.Address, a); });
      if (it != NodeIndex.end()) {
        ReadNodeRecord(static_cast<int>(it - NodeIndex.begin()) + 1);
        ++found;
      } else {
        InitNodeRecord(*CurNode, a);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LinearScanReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
