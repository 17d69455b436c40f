// Converting fileecho files of 20,000 and 200,000 old records, beside a copy
// of the same bytes through the same crash-safe rewrite (copy, fsync, rename)
// in the same run. The conversion should stay within 1.5x of the copy at both
// sizes. Each also reports peak_MiB, the high-water mark of the process's
// resident set during one run of it: it must not grow with the file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "harness/work_dir.h"
#include "update/conversions.h"
#include "update/old_records.h"

namespace {

using namespace veldra;

// The old fileecho file of n records, written once a block at a time.
const std::string& OldFile(int n) {
  static std::string paths[2];
  std::string& path = paths[n > 20000 ? 1 : 0];
  if (!path.empty()) return path;
  path = harness::RunWorkDir() + "old" + std::to_string(n) + ".vdr";
  platform::File f;
  if (f.CreateNew(path, 0644) != 0) std::abort();
  std::vector<OldFileEchoRec> block(1000);
  for (int i = 0; i < n;) {
    std::size_t k = 0;
    for (; k < block.size() && i < n; ++k, ++i) {
      OldFileEchoRec& r = block[k];
      ZeroRecord(r);
      r.Tag.assign("AREA" + std::to_string(i));
      r.DestDir.assign("/srv/files/area" + std::to_string(i));
      r.FileCost = DoubleToReal6(1.5);
    }
    if (f.Write(block.data(), k * sizeof(OldFileEchoRec)) != 0) std::abort();
  }
  if (f.Close() != 0) std::abort();
  return path;
}

std::uint64_t StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key) {
    if (key == field) {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// The peak resident set of the whole process while run() runs, in MiB (the
// mark is reset first: Linux's clear_refs, value 5).
template <typename F>
void ReportPeak(benchmark::State& state, F&& run) {
  std::ofstream("/proc/self/clear_refs") << "5";
  run();
  state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
}

// A fresh directory per size, holding the data file as a second name of the
// old file, so setting it up again between runs copies nothing.
std::string ConversionDir(int n) {
  std::string dir = harness::RunWorkDir() + "convert" + std::to_string(n) + "/";
  platform::MakeDirPath(dir);
  return dir;
}

void PlaceOldFile(const std::string& dir, int n) {
  platform::RemoveFile(dir + "fareas.vdr");
  platform::RemoveFile(dir + "fareas.bak");
  if (platform::LinkNoReplace(OldFile(n), dir + "fareas.vdr") != 0) std::abort();
}

void BM_ConvertFileEchoes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = ConversionDir(n);
  SilentConversionUi ui;
  auto convert = [&] {
    ResetConversionsForTests();
    DataDir = dir;
    if (ConvertDataFile(ConversionKind::FileEcho, ui) != ConversionOutcome::Converted)
      state.SkipWithError("not converted");
  };
  for (auto _ : state) {
    state.PauseTiming();
    PlaceOldFile(dir, n);
    state.ResumeTiming();
    convert();
  }
  PlaceOldFile(dir, n);
  ReportPeak(state, convert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n * std::int64_t{sizeof(OldFileEchoRec)});
}
BENCHMARK(BM_ConvertFileEchoes)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same bytes copied through the same crash-safe rewrite.
void BM_CrashSafeCopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string copy = ConversionDir(n) + "copy.vdr";
  auto run = [&] {
    if (platform::CopyFileData(OldFile(n), copy, true) != 0) state.SkipWithError("copy failed");
  };
  for (auto _ : state) run();
  ReportPeak(state, run);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n * std::int64_t{sizeof(OldFileEchoRec)});
}
BENCHMARK(BM_CrashSafeCopy)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
