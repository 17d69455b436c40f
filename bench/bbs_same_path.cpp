// The path test of a BBS auto-add over a large BBS: SamePathExists over a
// FILES.RA of 10,000 areas and over a FILEAREA.CTL of 10,000 blocks, each
// beside a plain read of the same file's bytes (the least any scan costs).
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "datafiles/filearea_list.h"
#include "foundation/logging.h"
#include "foundation/packed.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "reports/bbs_maximus.h"
#include "reports/bbs_ra.h"
#include "reports/bbsautoadd.h"

namespace {

using namespace veldra;

constexpr int kAreas = 10000;

// Writes both area files from the same numbered areas when constructed. The member dir gets its
// value before the constructor body runs, which Write relies on.
struct Fixture {
  std::string dir = harness::RunWorkDir();
  Fixture() {
    LogEcho = false;
    std::string ra;
    std::string ctl;
    // Area numbers run from 1 to 10,000, which fits the 16-bit AreaNumber. The two files spell
    // area 7 differently: \bbs\files\area7 in FILES.RA, /bbs/files/area7/ in FILEAREA.CTL.
    for (int i = 1; i <= kAreas; ++i) {
      RaFileArea r;
      ZeroRecord(r);
      r.AreaNumber.set(static_cast<std::uint16_t>(i));
      r.Name.assign("Files of area " + std::to_string(i));
      r.Path.assign("\\bbs\\files\\area" + std::to_string(i));
      ra.append(reinterpret_cast<const char*>(&r), sizeof r);
      const std::string n = std::to_string(i);
      ctl += "FileArea AREA" + n + "\n   Desc Files of area " + n + "\n   Download /bbs/files/area" + n +
             "/\n   Upload /bbs/files/area" + n + "/\n   FileList /bbs/files/area" + n +
             "/FILES.BBS\n   ACS Normal\nEnd FileArea\n\n";
    }
    Write("FILES.RA", ra);
    Write("FILEAREA.CTL", ctl);
    // Scan passes no directory to the adders; this global header is where the fixture's directory
    // is set.
    ZeroRecord(FileAreaHdr);
    FileAreaHdr.SecondDir.assign(dir);
  }
  void Write(const std::string& name, const std::string& bytes) {
    platform::File f;
    // Stops at the first step that fails and aborts, so no benchmark measures a partly written
    // file.
    if (f.Create(dir + name) != 0 || f.Write(bytes.data(), bytes.size()) != 0 || f.Close() != 0) std::abort();
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The destination matches none of the generated paths, so the right answer is false and no early
// hit can shorten the scan.
FileMGRrec Echo() {
  FileMGRrec r;
  ZeroRecord(r);
  r.Tag.assign("NEWAREA");
  r.DestDir.assign("/bbs/files/new/");
  r.SpareWords[3].set(kAreas / 2);  // a template half-way
  return r;
}

// Times the whole cycle of a new adder: open, InitRecord, the path test and close. FileEcho is set
// before Open and InitRecord, so the path to look for is in place by the time of the test.
template <class Adder>
void Scan(benchmark::State& state) {
  // Called for its effect: the files and the global header must exist before the timed loop.
  TheFixture();
  for (auto _ : state) {
    Adder adder;
    adder.FileEcho = Echo();
    if (!adder.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    adder.InitRecord();
    const bool same = adder.SamePathExists();
    adder.Close();
    if (same) state.SkipWithError("found a path that is not there");
    benchmark::DoNotOptimize(same);
  }
  state.SetItemsProcessed(state.iterations() * kAreas);
}

// The string is new in each iteration, so the time includes its allocation as well as the read.
// Items are counted in areas, as in Scan, to make the two rates comparable.
void PlainRead(benchmark::State& state, const char* name) {
  const std::string path = TheFixture().dir + name;
  for (auto _ : state) {
    std::string bytes;
    if (platform::ReadWholeFile(path, bytes) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kAreas);
}

void BM_SamePathExists_FilesRa(benchmark::State& state) { Scan<TAutoAdder_RA>(state); }
void BM_PlainRead_FilesRa(benchmark::State& state) { PlainRead(state, "FILES.RA"); }
void BM_SamePathExists_FileAreaCtl(benchmark::State& state) { Scan<TAutoAdder_Maximus>(state); }
void BM_PlainRead_FileAreaCtl(benchmark::State& state) { PlainRead(state, "FILEAREA.CTL"); }

BENCHMARK(BM_SamePathExists_FilesRa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead_FilesRa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamePathExists_FileAreaCtl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead_FileAreaCtl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
