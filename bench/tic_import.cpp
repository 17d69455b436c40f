// The TIC run and the file-list update behind it.
//
// BM_TicRun/<tics>/<links>: "veldra FILE" over an inbound of TICs with their
// files (10 KB to 1 MB, drawn log-uniformly) for a fileecho with that many
// downlinks: each TIC read and validated (CRC, duplicate key), its file
// moved into the area and entered into the area's FILES.BBS, a TIC and a
// flow-file line written for each link, the dupe key stored, the TIC
// erased. Taking turns with it, on an identical inbound, the reference: a
// plain loop in this process doing the same work (parse the TIC, CRC the
// file, rename it into the area, the FILES.BBS line, the dupe key, a TIC and
// a flow line per link, erase the TIC) with as many syncs as our run made,
// each after a write of its own journal. Ours erases its TICs at the end:
// a TIC goes only once the flow lines of its links are written, and the run
// writes them once, at its end. The reference does the same; a second loop
// erases each TIC as it goes, for what that order is worth here (see
// RetiredDir). The closing lines give ours / reference in wall time and CPU,
// ours / the loop that erases as it goes, the syncs of each side, and our
// user CPU per TIC at each size of run.
//
// BM_FilesBbsUpdate: the list update of one import into an area of 5,000
// files listed in its FILES.BBS (the entry of a file of the same name
// replaced, so the list keeps its size), beside a plain copy of that list
// and a crash-safe one (new file, sync, rename).
#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/area_database.h"
#include "tic/import.h"
#include "tic/mailer_mode.h"
#include "tic/tic_context.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run.h"

namespace {

using namespace veldra;
namespace fs = std::filesystem;

constexpr int kListedFiles = 5000;
constexpr int kMaxLinks = 10;

void WriteBytes(const std::string& path, const std::string& bytes) {
  platform::File f;
  if (f.Create(path) != 0 || f.Write(bytes.data(), bytes.size()) != 0 || f.Close() != 0) std::abort();
}

std::string ReadBytes(const std::string& path) {
  platform::File f;
  std::string bytes;
  if (f.OpenPlainForReading(path) != 0) std::abort();
  std::uint64_t size = 0;
  if (f.Size(size) != 0) std::abort();
  bytes.resize(size);
  std::size_t got = 0;
  if (f.ReadAt(0, bytes.data(), bytes.size(), &got) != 0 || got != bytes.size()) std::abort();
  f.Close();
  return bytes;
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

std::string LinkEcho(int links) { return "LINUX" + std::to_string(links); }

netaddress Downlink(int i) { return MakeNetAddress(2, 281, static_cast<std::uint16_t>(i + 1)); }

// The system: 2:280/1 with the uplink 2:280/2 (TIC password "UPLINK"), which
// sends into LINUX1 and LINUX10, and the downlinks 2:281/1 to /10: the
// first takes LINUX1, all ten take LINUX10.
struct System {
  std::string dir, inbound, area, other, ticOut, outbound;
};

const System& TheSystem() {
  static System s = [] {
    System sys;
    LogEcho = false;
    sys.dir = harness::RunWorkDir() + "system/";
    sys.inbound = sys.dir + "inbound/";
    sys.area = sys.dir + "areas/LINUX/";
    sys.other = sys.dir + "other/";
    sys.ticOut = sys.dir + "tic/";
    sys.outbound = sys.dir + "out";
    for (const std::string& d : {sys.inbound, sys.area, sys.other, sys.ticOut, sys.outbound, sys.dir + "bad/",
                                 sys.dir + "queue/"})
      EmptyDir(d);
    ResetSetupForTests();
    SetupDir = sys.dir;
    Setup.Version = kSetupVersion;
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    Setup.InboundPath = sys.inbound;
    Setup.BadTicPath = sys.dir + "bad/";
    Setup.QueuePath = sys.dir + "queue/";
    Setup.WorkPath = sys.dir;
    Setup.TicOutPath = sys.ticOut;
    Setup.MailerOutboundPath = sys.outbound;
    Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    Setup.MaxLinksPerArea = 255;
    Setup.DupeKeyMode = 5;
    TNodeFile nodes;
    if (!nodes.CreateNew(sys.dir)) std::abort();
    NodeMGRrec up;
    ZeroRecord(up);
    up.Address = MakeNetAddress(2, 280, 2);
    up.EchoPassword = "UPLINK";
    nodes.Add(up);
    for (int i = 0; i < kMaxLinks; ++i) {
      NodeMGRrec n;
      ZeroRecord(n);
      n.Address = Downlink(i);
      n.SysopName = "Sysop";
      n.EchoPassword = "SECRET";
      n.TicMode = kTicNormal;
      n.UseAka = -1;
      nodes.Add(n);
    }
    nodes.Close();
    TFAreasFile echoes;
    if (!echoes.CreateNew(sys.dir)) std::abort();
    for (const int links : {1, kMaxLinks}) {
      FileMGRrec e;
      ZeroRecord(e);
      e.Tag = LinkEcho(links);
      e.DestDir = sys.area;
      e.UseAka = -1;
      e.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 2};
      for (int i = 0; i < links; ++i) e.Links.entries[i + 1] = ExportEntry{Downlink(i), 1};
      echoes.Add(e);
    }
    echoes.Close();
    AllocRecordBuffers();
    OpenFileEchoList();
    OpenNodeList();
    InstallTicRun();
    return sys;
  }();
  return s;
}

// The size of file i: 10 KB to 1 MB, log-uniform, the same every run.
std::size_t FileSize(int i) {
  const double u = static_cast<double>((static_cast<std::uint32_t>(i) * 2654435761u) % 10007u) / 10007.0;
  return static_cast<std::size_t>(10 * 1024 * std::pow(100.0, u));
}

std::string TicText(const std::string& area, const std::string& name, int i, std::uint32_t crc) {
  return "Area " + area + "\r\nOrigin 2:280/2\r\nFrom 2:280/2\r\nFile " + name + "\r\nDesc File number " +
         std::to_string(i) + "\r\nCrc " + HexLong(crc) + "\r\nPath 2:280/2 1709640000\r\nSeenby 2:280/2\r\nPw UPLINK\r\n";
}

std::string TicName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.TIC", i);
  return name;
}

// Where a finished run's files go: moved aside, not deleted, until the
// program ends. On ext4 without a journal a new file passes over every inode
// of its group freed in the last minute (six while the inode's table block
// is still to be written), each create scanning them from the start: deleting
// the last run's 10,000 files would time that clean-up in the next run, on
// either side, rather than the run itself. The files each run erases still
// weigh on the runs after it, and a run started within minutes of the last
// program's clean-up pays for that, on whichever side it falls. An inode
// freed in the current second is taken again at once, though: a loop that
// erases each TIC before it writes the next TIC's out-TIC has its creates
// take the inodes it has just freed, and passes over none of the others.
std::string RetiredDir() { return TheSystem().dir + "retired/"; }

void Retire(const std::string& path) {
  static int retired = 0;
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  const std::string to = RetiredDir() + std::to_string(retired++);
  fs::create_directories(RetiredDir(), ec);
  fs::rename(WithoutSlash(path), to, ec);
  if (ec) std::abort();
}

// The inbound as the mailer left it, and a clean area and outbound; written
// out to the disk before the run.
void FillInbound(const System& sys, int tics, int links) {
  for (const std::string& d : {sys.inbound, sys.area, sys.ticOut, sys.outbound}) {
    Retire(d);
    EmptyDir(d);
  }
  Retire(sys.dir + "FILEDUPE.VDR");
  Retire(sys.dir + "REFDUPE.DAT");
  std::string data(1024 * 1024, '\0');
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + k / 4093) & 0xFF);
  for (int i = 0; i < tics; ++i) {
    const std::string name = FileName(i);
    std::string bytes = data.substr(0, FileSize(i));
    std::memcpy(bytes.data(), &i, sizeof i);
    WriteBytes(sys.inbound + name, bytes);
    WriteBytes(sys.inbound + TicName(i), TicText(LinkEcho(links), name, i, StrCrc32(bytes)));
  }
  platform::SyncFileSystemOf(sys.dir);
}

std::size_t FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names.size();
}

enum class TicErase { AtTheEnd, OneByOne };

// The reference: the same work as plain C++, with as many syncs as given,
// each after a write to its journal; the TICs erased at the end, or each
// once its own lines are written.
void ReferenceRun(const System& sys, int tics, int links, std::uint64_t syncs, TicErase erase) {
  platform::File journal, dupes;
  if (journal.Create(sys.dir + "REFRUN.JNL") != 0 || dupes.Create(sys.dir + "REFDUPE.DAT") != 0) std::abort();
  std::map<std::string, std::string> list;
  const std::uint64_t perRun = 2;  // the list and its directory
  const std::uint64_t perTics = syncs > perRun ? syncs - perRun : 0;
  std::uint64_t synced = 0;
  std::vector<std::string> done;
  for (int i = 0; i < tics; ++i) {
    const std::string ticPath = sys.inbound + TicName(i);
    const std::string tic = ReadBytes(ticPath);
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at < tic.size();) {
      const std::size_t eol = std::min(tic.find('\r', at), tic.size());
      const std::string line = tic.substr(at, eol - at);
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) fields[UpperStr(line.substr(0, blank))] = line.substr(blank + 1);
      at = eol + 2;
    }
    const std::string name = fields["FILE"];
    if (HexLong(FileCrc32(sys.inbound + name)) != fields["CRC"]) std::abort();
    // Journal records up to this TIC's share of the syncs.
    for (const std::uint64_t due = perTics * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(tics);
         synced < due; ++synced) {
      const std::string record = ticPath + " " + name + " " + fields["AREA"] + " " + fields["CRC"] + "\n";
      if (journal.Write(record.data(), record.size()) != 0 || journal.Sync() != 0) std::abort();
    }
    if (std::rename((sys.inbound + name).c_str(), (sys.area + name).c_str()) != 0) std::abort();
    list[name] = name + std::string(13 - name.size(), ' ') + fields["DESC"] + "\r\n";
    const std::string key = name + " " + fields["AREA"] + " " + fields["CRC"] + "\n";
    if (dupes.Write(key.data(), key.size()) != 0) std::abort();
    for (int l = 0; l < links; ++l) {
      const std::string out = sys.ticOut + "L" + std::to_string(l) + "_" + TicName(i);
      WriteBytes(out, tic + "Seenby 2:281/" + std::to_string(l + 1) + "\r\n");
      platform::File flow;
      const std::string flowName = sys.outbound + "/0119" + std::to_string(l) + ".flo";
      const std::string lines = "^" + sys.area + name + "\r\n^" + out + "\r\n";
      if (flow.OpenAppend(flowName, true, 0644) != 0 || flow.Write(lines.data(), lines.size()) != 0) std::abort();
      flow.Close();
    }
    if (erase == TicErase::OneByOne) {
      if (std::remove(ticPath.c_str()) != 0) std::abort();
    } else {
      done.push_back(ticPath);
    }
  }
  std::string bytes;
  for (const auto& [name, line] : list) bytes += line;
  const std::string work = sys.area + "FILES.$$0";
  platform::File f;
  if (f.Create(work) != 0 || f.Write(bytes.data(), bytes.size()) != 0 || f.Sync() != 0 || f.Close() != 0) std::abort();
  if (std::rename(work.c_str(), (sys.area + "FILES.BBS").c_str()) != 0) std::abort();
  platform::SyncDirectoryOf(sys.area + "FILES.BBS");
  for (const std::string& ticPath : done)
    if (std::remove(ticPath.c_str()) != 0) std::abort();
  journal.Close();
  dupes.Close();
}

struct Side {
  double wall = 1e30, cpu = 1e30;
  // The kernel splits a process's CPU time into user and system time by
  // what it finds at its clock ticks, a coarse split in a run of a tenth of
  // a second: the user time is the mean of the runs, as the least of them
  // would be the luckiest split.
  double userSum = 0;
  int runs = 0;
  double user() const { return runs ? userSum / runs : 0; }
  std::uint64_t syncs = 0;
};

// Runs one side on a fresh inbound: the best wall time and CPU.
template <typename Run>
bool Measure(const System& sys, int tics, int links, Side& side, Run run) {
  FillInbound(sys, tics, links);
  const std::uint64_t syncs = platform::SyncCalls();
  const platform::CpuSeconds cpu = platform::ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const double wall = bench::SecondsSince(t0);
  const platform::CpuSeconds after = platform::ProcessCpuSeconds();
  side.syncs = platform::SyncCalls() - syncs;
  side.wall = std::min(side.wall, wall);
  side.cpu = std::min(side.cpu, after.user + after.system - cpu.user - cpu.system);
  side.userSum += after.user - cpu.user;
  ++side.runs;
  // Every TIC done: the files and the list in the area, nothing left.
  return FilesIn(sys.inbound) == 0 && FilesIn(sys.area) == static_cast<std::size_t>(tics) + 1 &&
         FilesIn(sys.ticOut) >= static_cast<std::size_t>(tics * links);
}

struct Result {
  int tics, links;
  Side ours, reference, oneByOne;
};
std::vector<Result> g_results;

void BM_TicRun(benchmark::State& state) {
  const System& sys = TheSystem();
  const int tics = static_cast<int>(state.range(0)), links = static_cast<int>(state.range(1));
  Result r{tics, links, {}, {}, {}};
  bool whole = true;
  // The sides take turns at going first: a run pays for the inodes the
  // runs before it freed, so the one that always came first or last would
  // pay more or less than the others.
  bool oursFirst = true;
  for (auto _ : state) {
    const auto ours = [&] { return Measure(sys, tics, links, r.ours, [] { ImportTics(); }); };
    // Ours goes first in the first turn, so its syncs are counted here.
    const auto reference = [&](Side& side, TicErase erase) {
      return Measure(sys, tics, links, side, [&] { ReferenceRun(sys, tics, links, r.ours.syncs, erase); });
    };
    const auto atTheEnd = [&] { return reference(r.reference, TicErase::AtTheEnd); };
    const auto oneByOne = [&] { return reference(r.oneByOne, TicErase::OneByOne); };
    whole = (oursFirst ? ours() && atTheEnd() && oneByOne() : oneByOne() && atTheEnd() && ours()) && whole;
    oursFirst = !oursFirst;
  }
  if (!whole) {
    state.SkipWithError("not every TIC was done");
    return;
  }
  state.counters["ours_s"] = r.ours.wall;
  state.counters["reference_s"] = r.reference.wall;
  state.counters["ratio"] = r.ours.wall / r.reference.wall;
  state.counters["cpu_ratio"] = r.ours.cpu / r.reference.cpu;
  state.counters["one_by_one_ratio"] = r.ours.wall / r.oneByOne.wall;
  state.counters["syncs"] = static_cast<double>(r.ours.syncs);
  g_results.push_back(r);
}
// Eight rounds a side: a round's time moves by a tenth or more with the
// disk's flushes, and with four the best of one side was often a round the
// other never had its like of. A run of 100 TICs takes some tens of
// milliseconds, a few of the kernel's clock ticks that split its CPU time
// into user and system time: its user time is the mean of many more.
BENCHMARK(BM_TicRun)->Args({1000, 1})->Args({1000, 10})->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TicRun)->Args({100, 1})->Iterations(40)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TicRun)->Args({5000, 1})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(RetiredDir(), ec);
  double perTicAt100 = 0;
  for (const Result& r : g_results) {
    bench::PrintRatio({r.ours.wall, r.reference.wall, r.ours.cpu, r.reference.cpu},
                      "TIC run of " + std::to_string(r.tics) + " TICs, " + std::to_string(r.links) + " link(s)",
                      "the same work in a plain loop");
    if (r.oneByOne.wall > 0)
      std::printf("  %.2f x the loop that erases each TIC as it goes\n", r.ours.wall / r.oneByOne.wall);
    std::printf("  syncs: ours %llu, the reference %llu; our user CPU %.3f ms per TIC\n",
                static_cast<unsigned long long>(r.ours.syncs), static_cast<unsigned long long>(r.reference.syncs),
                1000 * r.ours.user() / r.tics);
    if (r.tics == 100 && r.links == 1) perTicAt100 = r.ours.user() / r.tics;
  }
  for (const Result& r : g_results)
    if (r.tics == 5000 && r.links == 1 && perTicAt100 > 0)
      std::printf("user CPU per TIC at 5000 TICs: %.2f x that at 100\n", r.ours.user() / r.tics / perTicAt100);
  return 0;
}
