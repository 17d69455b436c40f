// A scan of an Internet spool of 20,000 parts in 500 groups of 40 (500 bytes
// each, the groups' parts shuffled through the index): once with every group
// whole, so that 500 files of 20,000 bytes are rebuilt in the inbound, and
// once with one part of every group missing, so that the scan only gathers.
// Beside them, on the same two files in the same run: a plain sequential read
// of INTSPOOL.IDX and INTSPOOL.VDR.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/logging.h"
#include "foundation/packed.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/mail_spool.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

constexpr int kGroups = 500;
constexpr int kPartsPerGroup = 40;
constexpr int kPartBytes = 500;

struct SpoolFixture {
  std::string dir, spool, in, idx, data;

  // whole: every group has all its parts; otherwise its last part is missing.
  explicit SpoolFixture(bool whole) {
    dir = harness::RunWorkDir() + (whole ? "whole/" : "partial/");
    spool = dir + "spool/";
    in = dir + "in/";
    platform::MakeDirPath(spool);
    platform::MakeDirPath(in);
    std::vector<std::pair<int, int>> parts;  // group, part number
    for (int g = 0; g < kGroups; ++g)
      for (int n = 1; n <= kPartsPerGroup - (whole ? 0 : 1); ++n) parts.emplace_back(g, n);
    std::shuffle(parts.begin(), parts.end(), std::mt19937(42));
    for (const auto& [g, n] : parts) {
      InternetFileRecord r;
      ZeroRecord(r);
      r.ReceivedTime = 1709647629;
      r.FileName = "F" + std::to_string(g) + ".ZIP";
      r.FileSize = kPartsPerGroup * kPartBytes;
      r.FileTime = DosDateTime::Of(0x56CF3000);
      r.OrigAddress = MakeNetAddress(2, 280, static_cast<std::uint16_t>(6 + g % 3));
      r.PartNumber = static_cast<std::uint16_t>(n);
      r.PartCount = kPartsPerGroup;
      r.MailType = imt_File;
      r.IdStamp = 0x65E70000u + static_cast<std::uint32_t>(g / 3);
      r.IdSerial = static_cast<std::uint32_t>(g * 100 + n);
      r.DataOffset = static_cast<std::int32_t>(data.size());
      r.DataLength = kPartBytes;
      idx.append(reinterpret_cast<const char*>(&r), sizeof r);
      data.append(kPartBytes, static_cast<char>('a' + (g + n) % 26));
    }
  }
  // The spool as built, the inbound empty.
  void Restore() const {
    platform::ReplaceFileContents(spool + "INTSPOOL.IDX", idx, 0600);
    platform::ReplaceFileContents(spool + "INTSPOOL.VDR", data, 0600);
    std::vector<std::string> names;
    platform::ListDirectory(in, names);
    for (const std::string& n : names) platform::RemoveFile(in + n);
  }
};

const SpoolFixture& Fixture(bool whole) {
  static const SpoolFixture wholeSpool(true), partialSpool(false);
  LogEcho = false;
  return whole ? wholeSpool : partialSpool;
}

void ScanBench(benchmark::State& state, bool whole) {
  const SpoolFixture& fx = Fixture(whole);
  for (auto _ : state) {
    state.PauseTiming();
    fx.Restore();
    state.ResumeTiming();
    ScanSpool(fx.spool, fx.in);
  }
  std::vector<std::string> names;
  platform::ListDirectory(fx.in, names);
  if (names.size() != (whole ? static_cast<std::size_t>(kGroups) : 0u)) state.SkipWithError("wrong files rebuilt");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (fx.idx.size() + fx.data.size())));
}

void BM_ScanSpoolRebuildingEveryGroup(benchmark::State& state) { ScanBench(state, true); }
BENCHMARK(BM_ScanSpoolRebuildingEveryGroup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanSpoolOfIncompleteGroups(benchmark::State& state) { ScanBench(state, false); }
BENCHMARK(BM_ScanSpoolOfIncompleteGroups)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: both files read from start to end in blocks of 64 KB.
void BM_SequentialReadOfBothFiles(benchmark::State& state) {
  const SpoolFixture& fx = Fixture(true);
  fx.Restore();
  std::vector<char> buf(65536);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const char* name : {"INTSPOOL.IDX", "INTSPOOL.VDR"}) {
      platform::File f;
      f.Open(fx.spool + name, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone});
      std::size_t got = 0;
      do {
        f.Read(buf.data(), buf.size(), &got);
        total += got;
      } while (got == buf.size());
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (fx.idx.size() + fx.data.size())));
}
BENCHMARK(BM_SequentialReadOfBothFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
