// Forwarding one file to the connected systems.
//
// BM_ForwardTo255Links: one imported file of LINUX forwarded to 255 linked
// nodes in a Binkley-style outbound: the forward list built, a TIC written
// for each node and both lines (the file, "^" the TIC) added to each node's
// flow file. Beside it, 255 files of the size of one of those TICs written
// with plain writes, and the same with a line appended to a second file
// for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tic/forward.h"
#include "tic/forward_list.h"
#include "tic/mailer_mode.h"
#include "tic/tic_context.h"

namespace {

using namespace veldra;
namespace fs = std::filesystem;

// The same number as MaxLinksPerArea in the setup below; the two have to move together.
constexpr int kLinks = 255;
constexpr std::size_t kFileSize = 64 * 1024;

// Leaves dir present and empty whether or not it existed before. The error_code overloads report a
// failure through ec instead of throwing.
void EmptyDir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
}

// Paths and run context shared by the benchmarks. The paths end in a slash, except out.
struct System {
  std::string dir, area, tic, out, plain;
  TicRunContext ctx;
};

System& TheSystem() {
  // Runs once, on the first call. It writes the node and area files, opens them through the global
  // lists and creates the file to forward; any benchmark that needs a path from here triggers it.
  static System s = [] {
    System sys;
    LogEcho = false;
    sys.dir = harness::RunWorkDir() + "forward/";
    sys.area = sys.dir + "areas/LINUX/";
    sys.tic = sys.dir + "tic/";
    sys.out = sys.dir + "out";
    sys.plain = sys.dir + "plain/";
    for (const std::string& d : {sys.area, sys.tic, sys.out, sys.plain}) EmptyDir(d);
    ResetSetupForTests();
    SetupDir = sys.dir;
    Setup.Version = kSetupVersion;
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    Setup.TicOutPath = sys.tic;
    Setup.MailerOutboundPath = sys.out;
    Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    Setup.MaxLinksPerArea = 255;
    TNodeFile nodes;
    if (!nodes.CreateNew(sys.dir)) std::abort();
    FileMGRrec linux;
    ZeroRecord(linux);
    linux.Tag = "LINUX";
    linux.DestDir = sys.area;
    linux.UseAka = -1;
    // One loop makes the nodes and the links of the area, 2:281/1 to 2:281/255, so each link has a
    // node record behind it.
    for (int i = 0; i < kLinks; ++i) {
      NodeMGRrec n;
      ZeroRecord(n);
      n.Address = MakeNetAddress(2, 281, static_cast<std::uint16_t>(i + 1));
      n.SysopName = "Sysop";
      n.EchoPassword = "SECRET";
      n.TicMode = kTicNormal;
      n.UseAka = -1;
      nodes.Add(n);
      linux.Links.entries[i] = ExportEntry{n.Address, 1};
    }
    // Closed before OpenNodeList below opens the list for the run; the same goes for the area
    // file.
    nodes.Close();
    TFAreasFile echoes;
    if (!echoes.CreateNew(sys.dir)) std::abort();
    // Added only now because the loop above had to fill its links first.
    echoes.Add(linux);
    echoes.Close();
    AllocRecordBuffers();
    OpenFileEchoList();
    OpenNodeList();
    // The benchmark loop does not look the area up again.
    if (!FindFileEcho("LINUX")) std::abort();
    StartTicRunContext(sys.ctx);
    platform::File f;
    const std::string data(kFileSize, 'x');
    // Each of the three calls returns 0 on success, and the chain stops at the first that fails.
    if (f.Create(sys.area + "F.ZIP") != 0 || f.Write(data.data(), data.size()) != 0 || f.Close() != 0) std::abort();
    return sys;
  }();
  return s;
}

// Refills the global TIC record as if the file had just come in from 2:280/2. ZeroRecord first
// wipes what the previous iteration left. The sender is not among the links in net 281, so its
// seen-by entry takes none of the 255 out.
void PrepareTic() {
  TICrec& tic = CurrentTic();
  ZeroRecord(tic);
  tic.Area.assign("LINUX");
  tic.Origin = tic.From = MakeNetAddress(2, 280, 2);
  tic.FileName.assign("F.ZIP");
  tic.Desc.assign("A file for everybody");
  tic.Crc.assign("12345678");
  tic.Path[0].assign("2:280/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000");
  tic.PathCount = 1;
  AddTicSeenBy(tic, tic.From);
  // These globals describe the file that TheSystem created; directory, name and size must match
  // it.
  FoundDir = TheSystem().area;
  FoundName = "F.ZIP";
  FoundSize = kFileSize;
}

// Takes the size of the first TIC left by the last iteration of BM_ForwardTo255Links, so that
// benchmark has to run earlier. If it was filtered out the directory is empty and 400 bytes are
// used instead.
std::size_t TicSize() {
  std::vector<std::string> names;
  platform::ListDirectory(TheSystem().tic, names);
  if (names.empty()) return 400;
  platform::FileInfo info;
  platform::StatPath(TheSystem().tic + names[0], info);
  return info.size;
}

void BM_ForwardTo255Links(benchmark::State& state) {
  System& sys = TheSystem();
  for (auto _ : state) {
    // Emptying the directories is kept out of the time. Without it old TICs would be counted again
    // below and flow files would carry over from one iteration to the next.
    state.PauseTiming();
    EmptyDir(sys.tic);
    EmptyDir(sys.out);
    PrepareTic();
    state.ResumeTiming();
    // Must precede ForwardFileToLinks, which is passed the ForwardList of the same context.
    ComputeOutgoingCost(sys.ctx, false, false);
    ForwardFileToLinks(*sys.ctx.ForwardList, false, "", 0, false, FoundDir, FoundName);
    state.PauseTiming();
    std::vector<std::string> tics;
    platform::ListDirectory(sys.tic, tics);
    if (tics.size() != kLinks) state.SkipWithError("not every link got its TIC");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
// Registered ahead of the plain writes, and benchmarks run in that order, so its TICs are on disk
// when TicSize looks for them.
BENCHMARK(BM_ForwardTo255Links)->Unit(benchmark::kMillisecond);

void PlainWrites(benchmark::State& state, bool withLine) {
  System& sys = TheSystem();
  // Measured once before the loop, so all the plain files have the same size.
  const std::string bytes(TicSize(), 't');
  const std::string line = sys.area + "F.ZIP\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    // The .flo files are opened for appending, so without this they would grow by one line per
    // iteration.
    EmptyDir(sys.plain);
    state.ResumeTiming();
    for (int i = 0; i < kLinks; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%08d.TIC", i);
      std::FILE* f = std::fopen((sys.plain + name).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      // Without the line, an iteration writes 255 files; with it, 510 files are opened, two for
      // each link.
      if (!withLine) continue;
      std::snprintf(name, sizeof name, "%08d.flo", i);
      f = std::fopen((sys.plain + name).c_str(), "ab");
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}

void BM_Plain255Files(benchmark::State& state) { PlainWrites(state, false); }
BENCHMARK(BM_Plain255Files)->Unit(benchmark::kMillisecond);

void BM_Plain255FilesAndLines(benchmark::State& state) { PlainWrites(state, true); }
BENCHMARK(BM_Plain255FilesAndLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
