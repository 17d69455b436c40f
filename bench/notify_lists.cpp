// NOTIFY for 1,000 nodes over 5,000 fileechos, each notify list an AREA
// block of the areas the node is linked to, beside the same listing written
// by a plain loop over the records in the same run. The netmails go to a
// writer that only takes their text.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

void BM_NotifyAllNodes(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    fx.bytes = 0;
    NotifyAddress = MakeNetAddressSpec(-1, -1, -1, -1);
    NotifyTemplateName.clear();
    SendNotifications(NoticeKind::nkNotify, netaddress{}, "", true, MsgBaseKind::Netmail);
    benchmark::DoNotOptimize(fx.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_NotifyAllNodes)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reference: the records read once, then for each node a loop over them
// that writes the same lines into a string.
void BM_PlainLoopReference(benchmark::State& state) {
  TheFixture();
  for (auto _ : state) {
    std::vector<FileMGRrec> all;
    for (int i = 0; i < FileEchoCount && ReadFileEcho(i); ++i) all.push_back(*CurFileEcho);
    std::size_t bytes = 0;
    for (int n = 1; n <= NodeCount; ++n) {
      ReadNodeRecord(n);
      std::string text = "Your areas\r";
      for (const FileMGRrec& e : all)
        for (const ExportEntry& x : e.Links.entries)
          if (CompareNetAddress(x.address, CurNode->Address)) {
            text += "& " + e.Tag.str() + " " + e.Comment.str() + "\r";
            break;
          }
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_PlainLoopReference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
