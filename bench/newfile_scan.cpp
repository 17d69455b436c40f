// The new-file scan of 10 BBS file areas of 5,000 files each whose FILES.VDR
// already holds every name (nothing is new: one directory listing and one
// key lookup per file), beside a plain listing of the same directories.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "datafiles/area_rec.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tic/file_name_db.h"
#include "tic/newfile_queue.h"
#include "tic/newfile_scan.h"

namespace {

using namespace veldra;

constexpr int kAreas = 10;
constexpr int kFiles = 5000;

std::string AreaDir(const std::string& root, int n) { return root + "area" + std::to_string(n) + "/"; }

struct Fixture {
  std::string dir;
  Fixture() {
    LogEcho = false;
    dir = harness::RunWorkDir();
    SetupDir = dir;
    FileAreaHeader h;
    ZeroRecord(h);
    // The header goes first into bytes, followed by one record per area in ascending number, so
    // the file image is complete in memory before it is written in one call after the loop.
    h.HighestArea.set(kAreas);
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    auto set = std::make_unique<NewFileMgrRec>();
    ZeroRecord(*set);
    set->Name.assign("All areas");
    set->Group = 1;
    for (int n = 1; n <= kAreas; ++n) {
      const std::string area = AreaDir(dir, n);
      platform::MakeDir(area);
      for (int i = 0; i < kFiles; ++i) {
        platform::File f;
        f.Create(area + "F" + std::to_string(i) + ".ZIP");
        f.Close();
      }
      // Runs once the area's 5,000 files exist, because a file created after it would be missing
      // from the database and the scan would find it new.
      BuildFileNameDatabase(area);
      FileAreaRecord r;
      ZeroRecord(r);
      r.AreaPath.assign(area);
      r.AreaDescription.assign("Area " + std::to_string(n));
      r.AreaNumber.set(static_cast<std::uint16_t>(n));
      r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(area)));
      bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
      // Area numbers start at 1 but bits at 0: area 1 sets bit 0 of byte 0, area 8 bit 7 of byte
      // 0, and area 10 bit 1 of byte 1.
      set->FileAreas.bits[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
    }
    platform::ReplaceFileContents(dir + "FILEAREA.VDR", bytes);
    TBBSAreasFile sets;
    sets.CreateNew(dir);
    sets.Add(*set);
    sets.Close();
  }
};

Fixture& TheFixture() {
  // Built on the first call and shared by both benchmarks, so the files are created once; each
  // benchmark calls this before its loop, which keeps the building out of the timing.
  static Fixture fixture;
  return fixture;
}

void BM_ScanCompleteAreas(benchmark::State& state) {
  // Called for its side effects: SetupDir and the data files must be in place before the file area
  // file is opened.
  TheFixture();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) {
    state.SkipWithError("FILEAREA.VDR does not open");
    return;
  }
  std::string console;
  SetConsoleSinkForTests(&console);
  for (auto _ : state) {
    ScanFileAreasForNewFiles();
    if (ToBeRepEntryCount() != 0) state.SkipWithError("a file was taken as new");
    // Dropped after each scan so that the captured text doesn't pile up over the iterations.
    console.clear();
  }
  // The sink points at the local string, so it must be detached before this function returns.
  SetConsoleSinkForTests(nullptr);
  CloseFileAreaFile();
  state.SetItemsProcessed(state.iterations() * kAreas * kFiles);
}
BENCHMARK(BM_ScanCompleteAreas)->Unit(benchmark::kMillisecond);

void BM_PlainListingOfTheAreas(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    std::size_t files = 0;
    for (int n = 1; n <= kAreas; ++n) {
      platform::DirSearch search;
      platform::DirEntry e;
      // A result of 0 means an entry was found; anything else ends the listing.
      for (int r = search.First(AreaDir(fx.dir, n) + "*.*", platform::faArchive, e); r == 0; r = search.Next(e))
        ++files;
      search.Close();
    }
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kAreas * kFiles);
}
BENCHMARK(BM_PlainListingOfTheAreas)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
