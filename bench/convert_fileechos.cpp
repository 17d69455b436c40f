// Converting a fileecho file of 20,000 old records, beside a plain copy of
// the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "update/conversions.h"
#include "update/old_records.h"

namespace {

using namespace veldra;

const std::string& OldFile() {
  static std::string data = [] {
    std::string d;
    for (int i = 0; i < 20000; ++i) {
      OldFileEchoRec r;
      ZeroRecord(r);
      r.Tag.assign("AREA" + std::to_string(i));
      r.DestDir.assign("/srv/files/area" + std::to_string(i));
      r.FileCost = DoubleToReal6(1.5);
      d.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return d;
  }();
  return data;
}

// A work directory removed with everything in it when the program ends.
struct BenchDir {
  std::string path;
  BenchDir() {
    char templ[] = "/tmp/veldra-bench-XXXXXX";
    path = std::string(::mkdtemp(templ)) + "/";
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

std::string WorkDir() {
  static BenchDir dir;
  return dir.path;
}

void BM_ConvertFileEchoes(benchmark::State& state) {
  const std::string dir = WorkDir();
  SilentConversionUi ui;
  for (auto _ : state) {
    state.PauseTiming();
    platform::RemoveFile(dir + "fareas.bak");
    platform::ReplaceFileContents(dir + "fareas.vdr", OldFile());
    ResetConversionsForTests();
    DataDir = dir;
    state.ResumeTiming();
    if (ConvertDataFile(ConversionKind::FileEcho, ui) != ConversionOutcome::Converted) state.SkipWithError("not converted");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(OldFile().size()));
}
BENCHMARK(BM_ConvertFileEchoes)->Unit(benchmark::kMillisecond);

// Reference: the same bytes copied through the same crash-safe rewrite.
void BM_PlainCopy(benchmark::State& state) {
  const std::string dir = WorkDir();
  platform::ReplaceFileContents(dir + "source.vdr", OldFile());
  for (auto _ : state) {
    if (platform::CopyFileData(dir + "source.vdr", dir + "copy.vdr", true) != 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(OldFile().size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
