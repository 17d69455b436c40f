// Walking every entry of a BBS file list with FindFirst/FindNext "*.*": a
// Renegade file of 100,000 records and a FILES.BBS of 100,000 entries (every
// tenth with a continuation line), each beside a plain sequential read of the
// same bytes in 64 KB blocks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"

namespace {

using namespace veldra;

constexpr int kEntries = 100000;

std::string EntryName(int i) { return "F" + std::to_string(i) + ".ZIP"; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  platform::File f;
  f.Create(path);
  f.Write(bytes.data(), bytes.size());
  f.Close();
}

struct Fixture {
  std::string dir, renegadeArea, listArea, renegadeFile, listFile;
  Fixture() {
    LogEcho = false;
    dir = harness::RunWorkDir();
    renegadeArea = dir + "renegade/";
    listArea = dir + "list/";
    renegadeFile = dir + "RENEGADE.DIR";
    listFile = listArea + "FILES.BBS";
    platform::MakeDir(renegadeArea);
    platform::MakeDir(listArea);

    FileAreaHeader h;
    ZeroRecord(h);
    h.BBSType = bkRenegade;
    h.SystemDir.assign(dir);
    FileAreaRecord a;
    ZeroRecord(a);
    a.AreaPath.assign(renegadeArea);
    a.ListName.assign(renegadeFile);
    a.AreaNumber.set(1);
    a.PathCrc.set(static_cast<std::int32_t>(StrCrc32(renegadeArea)));
    std::string area(reinterpret_cast<const char*>(&h), sizeof h);
    area.append(reinterpret_cast<const char*>(&a), sizeof a);
    WriteBytes(dir + "FILEAREA.VDR", area);
    WriteBytes(dir + "EXTENDED.DAT", "");

    std::string records(sizeof(RenegadeRec), '\0');  // the header record
    std::string list;
    for (int i = 0; i < kEntries; ++i) {
      RenegadeRec r;
      ZeroRecord(r);
      r.Name.assign(PadFileName83(EntryName(i), PadForm::Dotted));
      r.Description.assign("Description of file number " + std::to_string(i) + ", a useful tool");
      r.Blocks.set(static_cast<std::uint16_t>(i % 1000 + 1));
      r.UploadDateText.assign("03/" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "/05");
      r.ExtBlock.set(-1);
      records.append(reinterpret_cast<const char*>(&r), sizeof r);
      list += TextEntryLead(bkPlainList, EntryName(i), 0, 0, "") + "Description of file number " +
              std::to_string(i) + ", a useful tool\r\n";
      if (i % 10 == 0) list += "  | a second line\r\n";
    }
    WriteBytes(renegadeFile, records);
    WriteBytes(listFile, list);

    SetupDir = dir;
    ResetSetupForTests();
    Setup.DescContinuationChar = '|';
    Setup.DescIndent = 2;
    ResetFileAreaListForTests();
    OpenFileAreaFile(false);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void WalkArea(benchmark::State& state, const std::string& areaPath, bool useDatabase, const std::string& file) {
  FilesBBSobj obj;
  obj.Init(areaPath, useDatabase, useDatabase, false);
  if (!obj.Open()) {
    state.SkipWithError("open failed");
    return;
  }
  auto entry = std::make_unique<filerecord>();
  for (auto _ : state) {
    int found = 0;
    for (obj.FindFirst("*.*", *entry); obj.Status == 0; obj.FindNext(*entry)) ++found;
    if (found != kEntries) state.SkipWithError("entries missing");
    benchmark::DoNotOptimize(found);
  }
  obj.Close();
  std::uint64_t size = 0;
  platform::File f;
  f.OpenDefault(file);
  f.Size(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void PlainRead(benchmark::State& state, const std::string& file) {
  std::vector<char> block(64 * 1024);
  std::uint64_t total = 0;
  for (auto _ : state) {
    platform::File f;
    f.OpenDefault(file);
    std::size_t got = 0;
    total = 0;
    do {
      f.Read(block.data(), block.size(), &got);
      total += got;
      benchmark::DoNotOptimize(block.data());
    } while (got == block.size());
    f.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_RenegadeFindNext(benchmark::State& state) {
  Fixture& fx = TheFixture();
  WalkArea(state, fx.renegadeArea, true, fx.renegadeFile);
}
BENCHMARK(BM_RenegadeFindNext)->Unit(benchmark::kMillisecond);

void BM_RenegadePlainRead(benchmark::State& state) { PlainRead(state, TheFixture().renegadeFile); }
BENCHMARK(BM_RenegadePlainRead)->Unit(benchmark::kMillisecond);

void BM_FilesBbsFindNext(benchmark::State& state) {
  Fixture& fx = TheFixture();
  WalkArea(state, fx.listArea, false, fx.listFile);
}
BENCHMARK(BM_FilesBbsFindNext)->Unit(benchmark::kMillisecond);

void BM_FilesBbsPlainRead(benchmark::State& state) { PlainRead(state, TheFixture().listFile); }
BENCHMARK(BM_FilesBbsPlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
