// Converting a fileecho file of 20,000 old records, beside a plain copy of
// the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/fs.h"
#include "tests/support/work_dir.h"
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

void BM_ConvertFileEchoes(benchmark::State& state) {
  const std::string& dir = testing::RunWorkDir();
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
  const std::string& dir = testing::RunWorkDir();
  platform::ReplaceFileContents(dir + "source.vdr", OldFile());
  for (auto _ : state) {
    if (platform::CopyFileData(dir + "source.vdr", dir + "copy.vdr", true) != 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(OldFile().size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
