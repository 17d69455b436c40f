// NOTIFY for 1,000 nodes over 5,000 fileechos, each notify list an AREA
// block of the areas the node is linked to, beside the same listing built
// with std containers (the links filed by node in a hash map) in the same
// run. The netmails go to a writer that only takes their text.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tic/command_line.h"
#include "tic/notices.h"

namespace {

using namespace veldra;

constexpr int kNodes = 1000;
constexpr int kEchoes = 5000;
constexpr int kLinksPerEcho = 3;

netaddress NodeAddress(int i) { return MakeNetAddress(2, static_cast<std::uint16_t>(100 + i / 100), static_cast<std::uint16_t>(i % 100 + 1)); }

struct Fixture {
  std::size_t bytes = 0;
  Fixture() {
    const std::string dir = harness::RunWorkDir();
    SetupDir = dir;
    LogEcho = false;
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    Setup.TemplatePath = dir;
    Setup.SysopName = "Bench Sysop";
    platform::ReplaceFileContents(dir + "NOTIFY.apl", "Your areas\n@AREABEGIN\n@ECHOSTAT @FILEECHO @FILEDESC\n@END\n");
    TNodeFile nodes;
    nodes.CreateNew(dir);
    for (int i = 0; i < kNodes; ++i) {
      NodeMGRrec r;
      ZeroRecord(r);
      r.Address = NodeAddress(i);
      r.SysopName.assign("Sysop " + std::to_string(i));
      r.SendNotify = true;
      nodes.Add(r);
    }
    nodes.Close();
    TFAreasFile echoes;
    echoes.CreateNew(dir);
    for (int e = 0; e < kEchoes; ++e) {
      FileMGRrec r;
      ZeroRecord(r);
      r.Tag.assign("AREA" + std::to_string(e));
      r.Comment.assign("Files of area " + std::to_string(e));
      for (int l = 0; l < kLinksPerEcho; ++l)
        r.Links.entries[l] = ExportEntry{NodeAddress((e * 7 + l * 331) % kNodes), 3};
      echoes.Add(r);
    }
    echoes.Close();
    for (int g = 0; g < 256; ++g) GroupFilter.add(static_cast<std::uint8_t>(g));
    AllocRecordBuffers();
    OpenNodeList();
    OpenFileEchoList();
    SetMsgWriterForTests(MsgBaseKind::Netmail, [this](PacketRecord&, TextFile& work, const MsgWriterCall&) {
      std::string text;
      bool more = false;
      ReadPartText(text, work, more);
      bytes += text.size();
      return true;
    });
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

bench::Ratio g_ratio;

void BM_NotifyAllNodes(benchmark::State& state) {
  Fixture& fx = TheFixture();
  double best = 1e30;
  for (auto _ : state) {
    fx.bytes = 0;
    NotifyAddress = MakeNetAddressSpec(-1, -1, -1, -1);
    NotifyTemplateName.clear();
    const auto t0 = std::chrono::steady_clock::now();
    SendNotifications(NoticeKind::nkNotify, netaddress{}, "", true, MsgBaseKind::Netmail);
    best = std::min(best, bench::SecondsSince(t0));
    benchmark::DoNotOptimize(fx.bytes);
  }
  if (fx.bytes == 0) state.SkipWithError("no notify list was written");
  else g_ratio.ours = best;
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_NotifyAllNodes)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reference: the records read once into std containers, every link of
// every fileecho filed under its node in a hash map, then for each node its
// lines written into a string from its own list, in the order of the areas.
void BM_PlainLoopReference(benchmark::State& state) {
  TheFixture();
  auto key = [](const netaddress& a) {
    return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) | (std::uint64_t{a.node.get()} << 16) |
           a.point.get();
  };
  double best = 1e30;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<FileMGRrec> all;
    for (int i = 0; i < FileEchoCount && ReadFileEcho(i); ++i) all.push_back(*CurFileEcho);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> areasOf;
    for (std::size_t e = 0; e < all.size(); ++e)
      for (const ExportEntry& x : all[e].Links.entries)
        if (x.address.zone.get() != 0) {
          auto& list = areasOf[key(x.address)];
          if (list.empty() || list.back() != e) list.push_back(e);
        }
    bytes = 0;
    for (int n = 1; n <= NodeCount; ++n) {
      ReadNodeRecord(n);
      std::string text = "Your areas\r";
      if (auto it = areasOf.find(key(CurNode->Address)); it != areasOf.end())
        for (std::size_t e : it->second) text += "& " + all[e].Tag.str() + " " + all[e].Comment.str() + "\r";
      bytes += text.size();
    }
    best = std::min(best, bench::SecondsSince(t0));
    benchmark::DoNotOptimize(bytes);
  }
  g_ratio.reference = best;
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_PlainLoopReference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return veldra::bench::RunThenPrintRatio(argc, argv, g_ratio, "NOTIFY of " + std::to_string(kNodes) + " nodes",
                                          "the listing built with std containers");
}
