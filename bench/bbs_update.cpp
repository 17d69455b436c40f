// Adding one entry to a BBS file list: a FILES.BBS of 50,000 lines (every
// fifth entry with a continuation line) and a Renegade file of 50,000
// records, each beside a copy of the same file through the same crash-safe
// replacement (new file, sync, rename). Each round replaces an entry of the
// list with a new one of the same name, so the files keep their size.
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tests/support/work_dir.h"

namespace {

using namespace veldra;

constexpr int kEntries = 50000;

std::string EntryName(int i) { return "F" + std::to_string(i) + ".ZIP"; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  platform::File f;
  f.Create(path);
  f.Write(bytes.data(), bytes.size());
  f.Close();
}

std::uint64_t FileSize(const std::string& path) {
  platform::FileInfo info;
  platform::StatPath(path, info);
  return info.size;
}

struct Fixture {
  std::string dir, renegadeArea, listArea, renegadeFile, listFile;
  Fixture() {
    LogEcho = false;
    dir = testing::RunWorkDir();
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
      r.UploadDateText.assign("03/05/05");
      r.ExtBlock.set(-1);
      records.append(reinterpret_cast<const char*>(&r), sizeof r);
      list += TextEntryLead(bkPlainList, EntryName(i), 0, 0, "") + "Description of file number " +
              std::to_string(i) + ", a useful tool\r\n";
      if (i % 5 == 0) list += "  | a second line\r\n";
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

void AddToArea(benchmark::State& state, const std::string& areaPath, bool useDatabase, const std::string& file) {
  filerecord e;
  e.Clear();
  e.Size = 123456;
  const char* desc = "A replaced file, with a description that runs on past one line of the list";
  std::memcpy(e.Description.data, desc, std::strlen(desc) + 1);
  int round = 0;
  for (auto _ : state) {
    FilesBBSobj obj;
    obj.Init(areaPath, useDatabase, false, true);
    e.Name = EntryName((round++ * 7919) % kEntries);
    if (!obj.Open() || !obj.AddEntry("*.ZIP", false, e)) {
      state.SkipWithError("update failed");
      break;
    }
    obj.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize(file)));
}

void CopyFile(benchmark::State& state, const std::string& file) {
  const std::string copy = file + ".copy";
  for (auto _ : state) {
    if (platform::CopyFileData(file, copy, true) != 0) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  platform::RemoveFile(copy);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize(file)));
}

void BM_FilesBbsAddEntry(benchmark::State& state) {
  Fixture& fx = TheFixture();
  AddToArea(state, fx.listArea, false, fx.listFile);
}
BENCHMARK(BM_FilesBbsAddEntry)->Unit(benchmark::kMillisecond);

void BM_FilesBbsCopy(benchmark::State& state) { CopyFile(state, TheFixture().listFile); }
BENCHMARK(BM_FilesBbsCopy)->Unit(benchmark::kMillisecond);

void BM_RenegadeAddEntry(benchmark::State& state) {
  Fixture& fx = TheFixture();
  AddToArea(state, fx.renegadeArea, true, fx.renegadeFile);
}
BENCHMARK(BM_RenegadeAddEntry)->Unit(benchmark::kMillisecond);

void BM_RenegadeCopy(benchmark::State& state) { CopyFile(state, TheFixture().renegadeFile); }
BENCHMARK(BM_RenegadeCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
