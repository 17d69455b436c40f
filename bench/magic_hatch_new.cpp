// The HatchNew magic scan over an area of 20,000 files whose FILES.VDR knows
// every one of them (so nothing is hatched), beside a plain listing of the
// same directory in the same run. The scan should stay within a small
// multiple of the listing: one key lookup a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/fs.h"
#include "tic/command_line.h"
#include "tic/file_name_db.h"
#include "tic/magic.h"
#include "tic/run_stats.h"

namespace {

constexpr int kFiles = 20000;

const std::string& Area() {
  static std::string area;
  if (!area.empty()) return area;
  const std::string base = veldra::harness::RunWorkDir();
  area = base + "area/";
  veldra::platform::MakeDirPath(area);
  for (int i = 0; i < kFiles; ++i) {
    std::FILE* f = std::fopen((area + "F" + std::to_string(i) + ".ZIP").c_str(), "wb");
    std::fputs("x", f);
    std::fclose(f);
  }
  veldra::BuildFileNameDatabase(area);
  veldra::SetupDir = base;
  veldra::TFAreasFile echoes;
  echoes.CreateNew(base);
  veldra::FileMGRrec echo{};
  echo.Tag = "AREA";
  echo.DestDir = area;
  echoes.Add(echo);
  echoes.Close();
  veldra::TMagicFile magic;
  magic.CreateNew(base);
  veldra::MagicFileMgrRec rule{};
  rule.Kind = veldra::mtHatchNew;
  rule.Name = "*.ZIP";
  rule.AreaTag = "AREA";
  rule.Weekdays = 0x80;
  magic.Add(rule);
  magic.Close();
  veldra::AllocRecordBuffers();
  veldra::OpenFileEchoList();
  veldra::LoadMagicList();
  return area;
}

void BM_PlainListing(benchmark::State& state) {
  const std::string& area = Area();
  for (auto _ : state) {
    veldra::platform::DirSearch search;
    veldra::platform::DirEntry e;
    int n = 0;
    for (int r = search.First(area + "*.ZIP", 0, e); r == 0; r = search.Next(e)) ++n;
    search.Close();
    if (n != kFiles) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(BM_PlainListing)->Unit(benchmark::kMillisecond);

void BM_HatchNewScan(benchmark::State& state) {
  Area();
  veldra::OptNoMagic = false;
  for (auto _ : state) {
    veldra::TicRunContext ctx;
    veldra::StartTicRunContext(ctx);
    veldra::RunCounters.MagicActions = 0;
    veldra::RunMagicScans(ctx);
    if (veldra::RunCounters.MagicActions != 0) state.SkipWithError("a known file was hatched");
  }
}
BENCHMARK(BM_HatchNewScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
