// Runs of the processor program killed at seeded random moments, then one run
// to the end, on systems of the size a busy node sees, beside the same work
// done in one run that nobody kills (the reference): what the recovery of
// the killed runs costs, and that nothing was done twice or left undone.
//
// BM_TicRunKilled: "veldra FILE" over 300 TICs for one fileecho with two
//   downlinks, killed 30 times. Counted afterwards: files not in the area,
//   not listed in FILES.BBS, not forwarded to a downlink (flow line and
//   TIC), listed or forwarded twice, without their dupe key; work files.
// BM_NetmailPassKilled: "veldra MGR" (the netmail pass) over 2,000 local
//   netmails packed for one node, killed 30 times: messages not packed,
//   packed twice, left in the folder; work files.
// BM_AnnounceKilled: "veldra ANNOUNCE" over 2,000 queued files with one
//   report into a JAM base and to a node by netmail, killed 20 times: files
//   not announced, announced twice, the queue left; work files.
// A figure other than 0 in a count fails the benchmark. Each prints the time
// of its killed runs and the run to the end beside the one run nobody kills.
// These runs take a minute and more: they are here rather than among the
// tests.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tic/mailer_mode.h"
#include "tic/newfile_queue.h"
#include "tic/tic_dupes.h"

namespace {

using namespace veldra;
namespace fs = std::filesystem;

constexpr int kTics = 300, kTicKills = 30;
constexpr int kNetmails = 2000, kNetmailKills = 30;
constexpr int kQueued = 2000, kAnnounceKills = 20;
constexpr std::uint32_t kSeed = 54;

void Write(const std::string& path, const std::string& bytes) {
  platform::File f;
  if (f.Create(path) != 0 || f.Write(bytes.data(), bytes.size()) != 0 || f.Close() != 0) std::abort();
}

std::string Read(const std::string& path) {
  std::string s;
  platform::ReadWholeFile(path, s);
  return s;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string Numbered(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

// ---- The system ----

// 2:5020/1 with the downlinks 2:5020/2 and /3 and the uplink /9 of the
// fileecho LINUX, a Binkley-style outbound, packing its local netmail.
void BuildSystem(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const char* sub : {"netmail", "inbound", "out", "tic", "queue", "bad", "areas/LINUX", "tpl", "jam"})
    fs::create_directories(dir + sub, ec);
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.SysopName = "Soak Sysop";
  s.Akas[0] = MakeNetAddress(2, 5020, 1);
  s.NetmailPath = dir + "netmail/";
  s.NetmailOutPath = dir + "netmail/";
  s.InboundPath = dir + "inbound/";
  s.OutboundPath = dir + "out/";
  s.MailerOutboundPath = dir + "out";
  s.TicOutPath = dir + "tic/";
  s.QueuePath = dir + "queue/";
  s.BadTicPath = dir + "bad/";
  s.TemplatePath = dir + "tpl/";
  s.LogFileName = "veldra.log";
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  s.PackLocalNetmail = true;
  if (!setup.SaveToFile(dir + "setup.vdr")) std::abort();
  TNodeFile nodes;
  if (!nodes.CreateNew(dir)) std::abort();
  FileMGRrec echo;
  ZeroRecord(echo);
  echo.Tag = "LINUX";
  echo.DestDir = dir + "areas/LINUX/";
  echo.UseAka = -1;
  echo.Options.set(kFoFilesDatabase);
  const struct {
    std::uint16_t node;
    const char* password;
    std::uint8_t flags;
  } links[] = {{2, "DOWNA", 1}, {3, "DOWNB", 1}, {9, "UPPW", 3}};
  for (std::size_t i = 0; i < std::size(links); ++i) {
    NodeMGRrec n;
    ZeroRecord(n);
    n.Address = MakeNetAddress(2, 5020, links[i].node);
    n.SysopName.assign("Sysop " + std::to_string(links[i].node));
    n.EchoPassword = links[i].password;
    n.TicMode = kTicNormal;
    n.AuthGroups.add(0);
    if (!nodes.Add(n)) std::abort();
    echo.Links.entries[i] = ExportEntry{n.Address, links[i].flags};
  }
  nodes.Close();
  TFAreasFile echoes;
  if (!echoes.CreateNew(dir) || !echoes.Add(echo)) std::abort();
  echoes.Close();
}

void AddTics(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = Numbered("FILE%04d.ZIP", i);
    const std::string data = "the content of file " + std::to_string(i) + std::string(4000 + i, 'x');
    Write(dir + "inbound/" + name, data);
    Write(dir + "inbound/" + Numbered("%08X.TIC", 0xAB000 + i),
          "Area LINUX\r\nOrigin 2:5020/9\r\nFrom 2:5020/9\r\nFile " + name + "\r\nDesc File number " +
              std::to_string(i) + "\r\nCrc " + HexLong(StrCrc32(data)) +
              "\r\nPath 2:5020/9 1700000000 Tue Nov 14 22:13:20 2023 UTC+0000\r\nSeenby 2:5020/9\r\nPw UPPW\r\n");
  }
}

void PutWord(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void AddNetmails(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    std::string h(190, '\0');
    const std::string subject = "Message " + std::to_string(i);
    std::memcpy(&h[0], "Soak Sysop", 10);
    std::memcpy(&h[36], "Sysop 2", 7);
    std::memcpy(&h[72], subject.data(), subject.size());
    std::memcpy(&h[144], "05 Mar 24  14:07:09", 19);
    PutWord(h, 166, 2);
    PutWord(h, 168, 1);
    PutWord(h, 172, 5020);
    PutWord(h, 174, 5020);
    PutWord(h, 186, (1u << 8) | 1u);
    Write(dir + "netmail/" + std::to_string(i + 2) + ".msg",
          h + "\x01INTL 2:5020/2 2:5020/1\rText of message " + std::to_string(i) + "\r" + '\0');
  }
}

void AddReportAndQueue(const std::string& dir, int count) {
  Write(dir + "tpl/NEWFILES.apl", "New files\n@FILEBEGIN\n  @FILENAME @FILEDESC\n@END\n");
  for (const char* ext : {".JHR", ".JDT", ".JDX"}) Write(dir + "jam/NEWFILES" + ext, "");
  GroupMgrRec r;
  ZeroRecord(r);
  r.Groups.add(1);
  r.Template.assign("NEWFILES");
  r.MsgFrom.assign("Veldra");
  r.MsgTo.assign("All");
  r.MsgSubject.assign("New files");
  r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  r.MsgPath.assign(dir + "jam/NEWFILES");
  r.Links.at(1) = ExportEntry{MakeNetAddress(2, 5020, 2), 0};
  TReportFile reports;
  if (!reports.CreateNew(dir) || !reports.Add(r)) std::abort();
  reports.Close();
  SetupDir = dir;
  for (int i = 0; i < count; ++i) {
    ToBeRepRec q;
    ZeroRecord(q);
    q.FileName.assign(Numbered("F%05d.ZIP", i));
    q.Group = 1;
    q.Area.assign("LINUX");
    std::strcpy(q.Description, "A file of the soak");
    if (!AddToBeRep(q)) std::abort();
  }
}

// ---- Runs ----

std::string Program() { return platform::DirPart(platform::ProgramPath()) + "veldra"; }

// One run of the command on the system; with killAfter, killed (SIGKILL)
// after that many seconds unless it ended before (killed then tells).
double Run(const std::string& dir, const std::string& command, double killAfter = 0, bool* killed = nullptr) {
  std::vector<std::string> argv = {"env", "VELDRA=" + dir, "TERM=dumb", Program(), command};
  if (killAfter > 0) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.4f", killAfter);
    argv.insert(argv.begin(), {"timeout", "-s", "KILL", delay});
  }
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.discardOutput = true;
  platform::ProcessResult result;
  const auto start = std::chrono::steady_clock::now();
  if (platform::RunProcess(argv, options, result) != 0) std::abort();
  if (killed) *killed = result.exitCode == 128 + 9;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Kills at moments between the start-up and a share of the whole work (so
// that the kills, one after the other, fall over most of it), then a run to
// the end; how many runs the kills cut short.
int RunKilled(const std::string& dir, const std::string& command, int kills, double startUp, double whole) {
  std::mt19937 random(kSeed);
  const double share = std::max(whole - startUp, 0.0) * 1.5 / kills;
  std::uniform_real_distribution<double> moment(startUp * 0.8, startUp + share);
  int cut = 0;
  for (int k = 0; k < kills; ++k) {
    bool killed = false;
    Run(dir, command, moment(random), &killed);
    cut += killed;
  }
  Run(dir, command);
  return cut;
}

// Work files of killed runs anywhere in the system.
int WorkFiles(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".TMP") || name.ends_with(".new") || name.ends_with(".NEW") || name == "tmp.out") ++n;
  }
  for (std::string_view journal : {kTicRunJournalName, kNetmailJournalName, kAnnounceJournalName})
    n += Read(dir + std::string(journal)).empty() ? 0 : 1;
  return n;
}

void LoadSetupOf(const std::string& dir) {
  SetupDir = dir;
  TSetupFile setup;
  if (setup.LoadFromFile(dir + "setup.vdr") != slOK) std::abort();
  Setup = setup.Record();
}

// ---- What the runs left ----

void CountTicRun(benchmark::State& state, const std::string& dir) {
  const std::string area = dir + "areas/LINUX/";
  std::map<std::string, int> listed;
  for (const std::string& line : Lines(Read(area + "FILES.BBS"))) ++listed[line.substr(0, line.find(' '))];
  int missing = 0, unlisted = 0, twice = 0, unforwarded = 0, noKey = 0;
  LoadSetupOf(dir);
  std::map<std::uint16_t, std::map<std::string, int>> sent, tics;
  for (std::uint16_t node : {2, 3}) {
    for (const std::string& line : Lines(Read(dir + Numbered("out/139c%04x.flo", node)))) {
      if (line[0] != '^') {
        ++sent[node][line];
        continue;
      }
      for (const std::string& t : Lines(Read(line.substr(1))))
        if (t.rfind("File ", 0) == 0) ++tics[node][t.substr(5)];
    }
  }
  for (int i = 0; i < kTics; ++i) {
    const std::string name = Numbered("FILE%04d.ZIP", i);
    const std::string data = "the content of file " + std::to_string(i) + std::string(4000 + i, 'x');
    if (!platform::IsRegularFile(area + name)) ++missing;
    if (listed[name] == 0) ++unlisted;
    if (listed[name] > 1) ++twice;
    for (std::uint16_t node : {2, 3}) {
      if (sent[node][area + name] == 0 || tics[node][name] == 0) ++unforwarded;
      if (sent[node][area + name] > 1 || tics[node][name] > 1) ++twice;
    }
    if (!IsTicDupe(name, "LINUX", HexLong(StrCrc32(data)))) ++noKey;
  }
  const int left = static_cast<int>(Names(dir + "inbound").size() + Names(dir + "bad").size());
  state.counters["missing"] = missing;
  state.counters["unlisted"] = unlisted;
  state.counters["unforwarded"] = unforwarded;
  state.counters["twice"] = twice;
  state.counters["nokey"] = noKey;
  state.counters["left"] = left;
  state.counters["workfiles"] = WorkFiles(dir);
  if (missing + unlisted + unforwarded + twice + noKey + left + WorkFiles(dir) != 0)
    state.SkipWithError("a file was lost, left undone or done twice");
}

void CountNetmailPass(benchmark::State& state, const std::string& dir) {
  std::map<std::string, int> packed;
  for (const std::string& name : Names(dir + "out")) {
    if (!name.ends_with(".QQQ")) continue;
    int r = 0;
    std::string error;
    auto pkt = TPktFile::OpenReadOnly(dir + "out/" + name, r, error);
    TPktMessage m;
    while (pkt && pkt->ReadMessage(m)) ++packed[m.Subject];
  }
  int unpacked = 0, twice = 0;
  for (int i = 0; i < kNetmails; ++i) {
    const int n = packed["Message " + std::to_string(i)];
    unpacked += n == 0;
    twice += n > 1;
  }
  const int left = static_cast<int>(Names(dir + "netmail").size());
  state.counters["unpacked"] = unpacked;
  state.counters["twice"] = twice;
  state.counters["left"] = left;
  state.counters["workfiles"] = WorkFiles(dir);
  if (unpacked + twice + left + WorkFiles(dir) != 0) state.SkipWithError("a netmail was lost or packed twice");
}

void CountListed(const std::string& text, std::map<std::string, int>& counts) {
  const std::string t = "\r" + text;
  for (std::size_t at = 0; (at = t.find("\r  ", at)) != std::string::npos;) {
    at += 3;
    ++counts[t.substr(at, t.find_first_of(" \r", at) - at)];
  }
}

void CountAnnounce(benchmark::State& state, const std::string& dir) {
  std::map<std::string, int> inBase, toNode;
  TJamBase base(dir + "jam/NEWFILES");
  if (base.OpenReadOnly())
    for (std::int32_t i = 0; i < base.MessageCount(); ++i) {
      TJamMessage m;
      if (base.ReadMessage(i, m)) CountListed(m.Text, inBase);
    }
  for (const std::string& name : Names(dir + "netmail")) {
    int r = 0;
    std::string error;
    if (auto msg = TMsgFile::OpenReadOnly(dir + "netmail/" + name, r, error)) CountListed(msg->Text(), toNode);
  }
  int unannounced = 0, twice = 0;
  for (int i = 0; i < kQueued; ++i)
    for (auto* counts : {&inBase, &toNode}) {
      const int n = (*counts)[Numbered("F%05d.ZIP", i)];
      unannounced += n == 0;
      twice += n > 1;
    }
  SetupDir = dir;
  const int left = static_cast<int>(ToBeRepEntryCount());
  state.counters["unannounced"] = unannounced;
  state.counters["twice"] = twice;
  state.counters["queued"] = left;
  state.counters["workfiles"] = WorkFiles(dir);
  if (unannounced + twice + left + WorkFiles(dir) != 0) state.SkipWithError("a file was not announced once");
}

// ---- The benchmarks ----

struct Scenario {
  const char* command;
  int kills;
  void (*fill)(const std::string& dir);
  void (*count)(benchmark::State& state, const std::string& dir);
  const char* what;
  bench::Ratio* ratio;
};

// The killed runs with the run to the end / the one run nobody kills.
bench::Ratio g_ticRun, g_netmailPass, g_announce;

const Scenario kTicRun{"FILE", kTicKills, [](const std::string& d) { AddTics(d, kTics); }, CountTicRun,
                       "FILE over 300 TICs killed 30 times", &g_ticRun};
const Scenario kNetmailPass{"MGR", kNetmailKills, [](const std::string& d) { AddNetmails(d, kNetmails); },
                            CountNetmailPass, "MGR over 2,000 netmails killed 30 times", &g_netmailPass};
const Scenario kAnnounce{"ANNOUNCE", kAnnounceKills, [](const std::string& d) { AddReportAndQueue(d, kQueued); },
                         CountAnnounce, "ANNOUNCE of 2,000 queued files killed 20 times", &g_announce};

// The run nobody kills; its time is what the killed runs need beside it.
double WholeRun(const Scenario& s, const std::string& dir) {
  BuildSystem(dir);
  s.fill(dir);
  return Run(dir, s.command);
}

void Killed(benchmark::State& state, const Scenario& s) {
  LogEcho = false;
  const std::string dir = harness::RunWorkDir() + s.command + "/";
  BuildSystem(dir);
  const double startUp = Run(dir, s.command);
  const double whole = WholeRun(s, dir);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BuildSystem(dir);
    s.fill(dir);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    state.counters["killed"] = RunKilled(dir, s.command, s.kills, startUp, whole);
    seconds = bench::SecondsSince(t0);
  }
  s.count(state, dir);
  s.ratio->ours = state.error_occurred() ? 0 : seconds;
}

void Whole(benchmark::State& state, const Scenario& s) {
  LogEcho = false;
  const std::string dir = harness::RunWorkDir() + s.command + "-whole/";
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BuildSystem(dir);
    s.fill(dir);
    state.ResumeTiming();
    seconds = Run(dir, s.command);
  }
  s.count(state, dir);
  s.ratio->reference = state.error_occurred() ? 0 : seconds;
}

void BM_TicRunKilled(benchmark::State& state) { Killed(state, kTicRun); }
void BM_TicRunWhole(benchmark::State& state) { Whole(state, kTicRun); }
void BM_NetmailPassKilled(benchmark::State& state) { Killed(state, kNetmailPass); }
void BM_NetmailPassWhole(benchmark::State& state) { Whole(state, kNetmailPass); }
void BM_AnnounceKilled(benchmark::State& state) { Killed(state, kAnnounce); }
void BM_AnnounceWhole(benchmark::State& state) { Whole(state, kAnnounce); }

BENCHMARK(BM_TicRunKilled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TicRunWhole)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NetmailPassKilled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NetmailPassWhole)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AnnounceKilled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AnnounceWhole)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Scenario* s : {&kTicRun, &kNetmailPass, &kAnnounce})
    if (s->ratio->ours > 0 && s->ratio->reference > 0)
      std::printf("%s: %.2f x one run nobody kills (above 1 is slower)\n", s->what,
                  s->ratio->ours / s->ratio->reference);
  return 0;
}
