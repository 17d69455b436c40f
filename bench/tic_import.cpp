// The import of the TIC run and the file-list update behind it.
//
// BM_ImportTics: the TIC run of "veldra FILE" over an inbound of 1,000 TICs
// with their 1,000 files of 64 KB for one fileecho without downlinks: each
// TIC read and validated (CRC, duplicate key), its file moved into the area
// and entered into the area's FILES.BBS, the TIC erased. Beside it, the same
// run without its journal (what the journal costs: the records before the
// move, each one synced, and after each step), and the same files only
// copied, and only renamed, into another directory.
//
// BM_FilesBbsUpdate: the list update of one import into an area of 5,000
// files listed in its FILES.BBS (the entry of a file of the same name
// replaced, so the list keeps its size), beside a plain copy of that list
// and a crash-safe one (new file, sync, rename).
#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/area_database.h"
#include "tic/import.h"
#include "tic/tic_context.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run.h"

namespace {

using namespace veldra;
namespace fs = std::filesystem;

constexpr int kTics = 1000;
constexpr std::size_t kFileSize = 64 * 1024;
constexpr int kListedFiles = 5000;

void WriteBytes(const std::string& path, const std::string& bytes) {
  platform::File f;
  if (f.Create(path) != 0 || f.Write(bytes.data(), bytes.size()) != 0 || f.Close() != 0) std::abort();
}

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.ZIP", i);
  return name;
}

void EmptyDir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
}

// The system: 2:280/1 with the uplink 2:280/2 (TIC password "UPLINK"), which
// sends into LINUX; nobody else is linked.
struct System {
  std::string dir, inbound, area, other;
};

const System& TheSystem() {
  static System s = [] {
    System sys;
    LogEcho = false;
    sys.dir = harness::RunWorkDir() + "system/";
    sys.inbound = sys.dir + "inbound/";
    sys.area = sys.dir + "areas/LINUX/";
    sys.other = sys.dir + "other/";
    for (const std::string& d : {sys.inbound, sys.area, sys.other, sys.dir + "bad/", sys.dir + "queue/"}) EmptyDir(d);
    ResetSetupForTests();
    SetupDir = sys.dir;
    Setup.Version = kSetupVersion;
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    Setup.InboundPath = sys.inbound;
    Setup.BadTicPath = sys.dir + "bad/";
    Setup.QueuePath = sys.dir + "queue/";
    Setup.WorkPath = sys.dir;
    Setup.DupeKeyMode = 5;
    TNodeFile nodes;
    if (!nodes.CreateNew(sys.dir)) std::abort();
    NodeMGRrec up;
    ZeroRecord(up);
    up.Address = MakeNetAddress(2, 280, 2);
    up.EchoPassword = "UPLINK";
    nodes.Add(up);
    nodes.Close();
    TFAreasFile echoes;
    if (!echoes.CreateNew(sys.dir)) std::abort();
    FileMGRrec linux;
    ZeroRecord(linux);
    linux.Tag = "LINUX";
    linux.DestDir = sys.area;
    linux.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 2};
    echoes.Add(linux);
    echoes.Close();
    AllocRecordBuffers();
    OpenFileEchoList();
    OpenNodeList();
    TicHooks.ApplyMagicAndImport = ImportWithoutMagic;
    return sys;
  }();
  return s;
}

// The inbound as the mailer left it: the files and their TICs.
void FillInbound(const System& sys, bool withTics) {
  EmptyDir(sys.inbound);
  std::string data(kFileSize, '\0');
  for (int i = 0; i < kTics; ++i) {
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
    const std::string name = FileName(i);
    WriteBytes(sys.inbound + name, data);
    if (!withTics) continue;
    const std::string tic = "Area LINUX\r\nOrigin 2:280/2\r\nFrom 2:280/2\r\nFile " + name +
                            "\r\nDesc File number " + std::to_string(i) + "\r\nCrc " +
                            HexLong(StrCrc32(data)) + "\r\nPath 2:280/2 1709640000\r\nSeenby 2:280/2\r\nPw UPLINK\r\n";
    char ticName[16];
    std::snprintf(ticName, sizeof ticName, "%08X.TIC", i);
    WriteBytes(sys.inbound + ticName, tic);
  }
}

// The runs with and without the journal, for the closing line.
bench::Ratio g_journal;

void ImportTicsBench(benchmark::State& state, bool journal) {
  const System& sys = TheSystem();
  SetJobJournalsEnabled(journal);
  double best = 1e30;
  bool whole = true;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyDir(sys.area);
    platform::RemoveFile(sys.dir + "FILEDUPE.VDR");
    FillInbound(sys, true);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ImportTics();
    best = std::min(best, bench::SecondsSince(t0));
    state.PauseTiming();
    std::vector<std::string> left;
    platform::ListDirectory(sys.area, left);
    if (left.size() != kTics + 1) {
      whole = false;
      state.SkipWithError("not every file was imported");
    }
    state.ResumeTiming();
  }
  SetJobJournalsEnabled(true);
  (journal ? g_journal.ours : g_journal.reference) = whole ? best : 0;
  state.SetItemsProcessed(state.iterations() * kTics);
  state.SetBytesProcessed(state.iterations() * kTics * static_cast<std::int64_t>(kFileSize));
}

void BM_ImportTics(benchmark::State& state) { ImportTicsBench(state, true); }
BENCHMARK(BM_ImportTics)->Unit(benchmark::kMillisecond);

void BM_ImportTicsWithoutJournal(benchmark::State& state) { ImportTicsBench(state, false); }
BENCHMARK(BM_ImportTicsWithoutJournal)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheFiles(benchmark::State& state) {
  const System& sys = TheSystem();
  std::vector<char> buf(kFileSize);
  for (auto _ : state) {
    state.PauseTiming();
    EmptyDir(sys.other);
    FillInbound(sys, false);
    state.ResumeTiming();
    for (int i = 0; i < kTics; ++i) {
      std::FILE* in = std::fopen((sys.inbound + FileName(i)).c_str(), "rb");
      std::FILE* out = std::fopen((sys.other + FileName(i)).c_str(), "wb");
      std::size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
      std::fclose(in);
      std::fclose(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTics);
  state.SetBytesProcessed(state.iterations() * kTics * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_PlainCopyOfTheFiles)->Unit(benchmark::kMillisecond);

void BM_PlainRenameOfTheFiles(benchmark::State& state) {
  const System& sys = TheSystem();
  for (auto _ : state) {
    state.PauseTiming();
    EmptyDir(sys.other);
    FillInbound(sys, false);
    state.ResumeTiming();
    for (int i = 0; i < kTics; ++i) std::rename((sys.inbound + FileName(i)).c_str(), (sys.other + FileName(i)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kTics);
}
BENCHMARK(BM_PlainRenameOfTheFiles)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------

// An area of 5,000 small files, each listed in its FILES.BBS.
const std::string& ListedArea() {
  static const std::string area = [] {
    const System& sys = TheSystem();
    const std::string a = sys.dir + "listed/";
    EmptyDir(a);
    std::string list;
    for (int i = 0; i < kListedFiles; ++i) {
      WriteBytes(a + FileName(i), "file " + std::to_string(i));
      list += FileName(i) + std::string(13 - FileName(i).size(), ' ') + "Description of file number " +
              std::to_string(i) + ", a useful tool\r\n";
    }
    WriteBytes(a + "FILES.BBS", list);
    return a;
  }();
  return area;
}

void BM_FilesBbsUpdate(benchmark::State& state) {
  const std::string& area = ListedArea();
  TicRunContext ctx;
  StartTicRunContext(ctx);
  FindFileEcho("LINUX");
  TICrec& tic = CurrentTic();
  ZeroRecord(tic);
  tic.Desc.assign("A new version of a file in the middle of the list");
  tic.Crc.assign("01234567");
  int round = 0;
  for (auto _ : state) {
    ImportedDir = area;
    ImportedName = FileName((round++ * 2503) % kListedFiles);
    ImportedSize = 1234;
    ImportedTime = 1709640000;
    UpdateFileDatabase(ctx, area, 0, false, true);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(area + "FILES.BBS")));
}
BENCHMARK(BM_FilesBbsUpdate)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheList(benchmark::State& state) {
  const std::string list = ListedArea() + "FILES.BBS";
  const std::string copy = TheSystem().other + "FILES.BBS";
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    std::FILE* in = std::fopen(list.c_str(), "rb");
    std::FILE* out = std::fopen(copy.c_str(), "wb");
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(list)));
}
BENCHMARK(BM_PlainCopyOfTheList)->Unit(benchmark::kMillisecond);

void BM_CrashSafeCopyOfTheList(benchmark::State& state) {
  const std::string list = ListedArea() + "FILES.BBS";
  const std::string copy = TheSystem().other + "FILES.BBS";
  for (auto _ : state)
    if (platform::CopyFileData(list, copy, true) != 0) state.SkipWithError("copy failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(list)));
}
BENCHMARK(BM_CrashSafeCopyOfTheList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return veldra::bench::RunThenPrintRatio(argc, argv, g_journal,
                                          "TIC run of " + std::to_string(kTics) + " TICs with its journal",
                                          "the run without it");
}
