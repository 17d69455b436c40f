// The echomail tosser and the mail packer beside crashmail: 20,000 echomail
// messages (40 packets of 500, 20 JAM areas, 3 connected systems: the
// sender and two that get every message) are tossed, forwarded and packed
// into ZIP bundles, by this system (ECHO, then SCAN's packer) and by
// crashmail (TOSS, which exports and packs) on the same packets, with the
// same links and the same packer, in the same run. The packer is zip behind
// a small script that adds up the time zip takes, so that the archiver's
// share is shown on its own.
//
// A run counts only once its work is checked: every area's JAM base holds
// each of its messages once, whole (by count and content), and each
// downlink's bundles hold every message once. Printed at the end, from the
// runs that passed (the median with --benchmark_repetitions): the times and
// ours / crashmail's (above 1 is slower), with the zip time and without it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "datafiles/data_access.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/toss_system.h"
#include "harness/work_dir.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "msgbase/post_recovery.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "robots/packer.h"
#include "robots/tosser.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;

constexpr int kPackets = 40, kPerPacket = 500, kAreas = 20;
constexpr int kMessages = kPackets * kPerPacket;
constexpr std::uint16_t kDownlinks[] = {2, 3};
const char* const kBody = "A line of an ordinary echomail message, of ordinary length.\r";

// One checked run: the whole job and the part of it that zip took.
struct Timing {
  double total = 0, zip = 0, toss = 0;
};
std::vector<Timing> g_ours, g_crashmail;
// The medians of the checked runs, whole and without the zip time; kept up
// to date as each run passes its check.
bench::Ratio g_whole, g_withoutZip;

std::string Tag(int a) { return "BENCH.AREA" + std::to_string(a); }
std::string MsgIdOf(int n) { return "2:5020/9 " + std::to_string(10000000 + n); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The packets from 2:5020/9 to 2:5020/1, written once into dir.
void WritePackets(const std::string& dir) {
  platform::MakeDirPath(dir);
  int n = 0;
  for (int p = 0; p < kPackets; ++p) {
    int r = 0;
    std::string error;
    char name[32];
    std::snprintf(name, sizeof name, "%08x.pkt", 0x10000 + p);
    auto pkt = TPktFile::CreateNew(dir + name, TPktFile::MakeHeaderInfo2Plus(2, 5020, 9, 0, 2, 5020, 1, 0, ""), r,
                                   error);
    if (!pkt) std::abort();
    for (int i = 0; i < kPerPacket; ++i, ++n) {
      TPktMessage m;
      m.OrigNet = m.DestNet = 5020;
      m.OrigNode = 9;
      m.DestNode = 1;
      m.DateTime = "05 Mar 24  14:07:09";
      m.ToName = "All";
      m.FromName = "Bench Sender";
      m.Subject = "Message " + std::to_string(n);
      m.Text = "AREA:" + Tag(n % kAreas) + "\r\x01MSGID: " + MsgIdOf(n) + "\r";
      while (m.Text.size() < 1200) m.Text += kBody;
      m.Text += "--- bench\r * Origin: bench (2:5020/9)\rSEEN-BY: 5020/9 100/1 2 3\r\x01PATH: 5020/9\r";
      if (pkt->AppendMessage(m) != 0) std::abort();
    }
  }
}

const std::string& Packets() {
  static const std::string dir = [] {
    const std::string d = harness::RunWorkDir() + "packets/";
    WritePackets(d);
    return d;
  }();
  return dir;
}

void CopyPackets(const std::string& to) {
  std::vector<std::string> names;
  platform::ListDirectory(Packets(), names);
  for (const std::string& n : names)
    if (platform::CopyFileData(Packets() + n, to + n, false) != 0) std::abort();
}

void EmptyJam(const std::string& base) {
  for (const char* e : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    platform::File f;
    if (f.Create(base + e) != 0) std::abort();
  }
}

// The packer both use: zip, the time it takes added up in <dir>zip.ns.
std::string TimedZip(const std::string& d) {
  const std::string script = d + "timedzip";
  platform::ReplaceFileContents(script,
                                "#!/bin/sh\nstart=$(date +%s%N)\nzip \"$@\"\nstatus=$?\n"
                                "echo $(( $(date +%s%N) - start )) >> \"" +
                                    d + "zip.ns\"\nexit $status\n",
                                0755);
  return script;
}

double ZipSeconds(const std::string& d) {
  std::string text;
  platform::ReadWholeFile(d + "zip.ns", text);
  double ns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ns += std::atof(text.substr(at, end - at).c_str());
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return ns / 1e9;
}

// What the bases of the run hold, checked: each area its messages, once,
// whole. "" when all is there.
std::string CheckBases(const std::string& d) {
  for (int a = 0; a < kAreas; ++a) {
    TJamBase jam(d + "jam/a" + std::to_string(a));
    if (!jam.OpenReadOnly()) return "area " + std::to_string(a) + " does not open";
    if (jam.MessageCount() != kMessages / kAreas)
      return "area " + std::to_string(a) + " holds " + std::to_string(jam.MessageCount()) + " messages";
    std::set<int> seen;
    for (std::int32_t i = 0; i < jam.MessageCount(); ++i) {
      TJamMessage m;
      if (!jam.ReadMessage(i, m) || m.MsgId.rfind("2:5020/9 ", 0) != 0)
        return "area " + std::to_string(a) + ": message " + std::to_string(i) + " unreadable";
      const int n = std::atoi(m.MsgId.c_str() + 9) - 10000000;
      const bool whole = n % kAreas == a && m.Subject == "Message " + std::to_string(n) &&
                         m.FromName == "Bench Sender" && m.Text.find(kBody) == 0 &&
                         m.Text.find(" * Origin: bench (2:5020/9)") != std::string::npos;
      if (!whole || !seen.insert(n).second) return "area " + std::to_string(a) + ": " + m.MsgId + " wrong or twice";
    }
  }
  return {};
}

// What the downlinks' bundles hold, checked: every message once for each.
std::string CheckBundles(const std::string& d) {
  std::map<std::uint16_t, std::multiset<std::string>> got;
  std::vector<std::string> names;
  platform::ListDirectory(d + "out", names);
  int n = 0;
  for (const std::string& name : names) {
    std::string head;
    platform::ReadWholeFile(d + "out/" + name, head);
    if (head.rfind("PK", 0) != 0) continue;
    const std::string to = d + "check/" + std::to_string(n++) + "/";
    platform::MakeDirPath(to);
    platform::ProcessOptions o;
    o.captureOutput = true;
    platform::ProcessResult r;
    if (platform::RunProcess({"unzip", "-q", "-o", d + "out/" + name, "-d", to}, o, r) != 0 || r.exitCode != 0)
      return "bundle " + name + " does not unpack";
    std::vector<std::string> members;
    platform::ListDirectory(to, members);
    for (const std::string& member : members) {
      int result = 0;
      std::string error;
      auto pkt = TPktFile::OpenReadOnly(to + member, result, error);
      if (!pkt) return "member " + member + " of " + name + " does not open";
      TPktMessage m;
      while (pkt->ReadMessage(m)) got[pkt->HeaderInfo().DestNode].insert(MsgIdOfText(m.Text));
      if (!pkt->ReadError().empty()) return "member " + member + " of " + name + ": " + pkt->ReadError();
    }
  }
  for (const std::uint16_t node : kDownlinks) {
    const std::multiset<std::string>& ids = got[node];
    if (ids.size() != kMessages || std::set<std::string>(ids.begin(), ids.end()).size() != kMessages)
      return "2:5020/" + std::to_string(node) + " got " + std::to_string(ids.size()) + " messages";
    for (int i = 0; i < kMessages; ++i)
      if (!ids.count(MsgIdOf(i))) return "2:5020/" + std::to_string(node) + " lacks " + MsgIdOf(i);
  }
  return {};
}

// The median of the checked runs (their totals), with its parts.
Timing Median(std::vector<Timing> runs) {
  std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.total < b.total; });
  return runs[runs.size() / 2];
}

void UpdateRatios() {
  if (!g_ours.empty()) {
    const Timing t = Median(g_ours);
    g_whole.ours = t.total;
    g_withoutZip.ours = t.total - t.zip;
  }
  if (!g_crashmail.empty()) {
    const Timing t = Median(g_crashmail);
    g_whole.reference = t.total;
    g_withoutZip.reference = t.total - t.zip;
  }
}

// Counted only once both the bases and the bundles hold every message.
void Record(benchmark::State& state, const std::string& d, Timing timing, std::vector<Timing>& into) {
  std::string fault = CheckBases(d);
  if (fault.empty()) fault = CheckBundles(d);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  into.push_back(timing);
  UpdateRatios();
  state.SetIterationTime(timing.total);
  state.counters["messages/s"] = kMessages / timing.total;
  state.counters["zip s"] = timing.zip;
}

void BM_VeldraTossAndPack(benchmark::State& state) {
  LogEcho = false;
  std::string console;
  SetConsoleSinkForTests(&console);
  static int run = 0;
  for (auto _ : state) {
    const std::string d = harness::RunWorkDir() + "veldra" + std::to_string(run++) + "/";
    platform::MakeDirPath(d + "jam");
    harness::StartTossSystem(d, MakeNetAddress(2, 5020, 1));
    auto& s = Setup;
    s.CaptureProgramOutput = true;
    s.Programs.Archivers[4].PackProgram.assign(TimedZip(d));
    s.Programs.Archivers[4].PackParams.assign("-j -q");
    ArchiverTable = &s.Programs;
    OptCheckDupes = true;
    std::vector<harness::TossArea> areas;
    for (int a = 0; a < kAreas; ++a) {
      areas.push_back({Tag(a), MsgBaseKind::Jam, d + "jam/a" + std::to_string(a), 0});
      EmptyJam(d + "jam/a" + std::to_string(a));
    }
    harness::WriteTossSystem(d, {MakeNetAddress(2, 5020, 2), MakeNetAddress(2, 5020, 3), MakeNetAddress(2, 5020, 9)},
                             areas);
    AllocRecordBuffers();
    OpenNodeList();
    CopyPackets(d + "in/");
    const auto start = Clock::now();
    TossEchomail();
    const auto tossed = Clock::now();
    PackOutboundMail();
    const auto end = Clock::now();
    CloseEchoAreaListIfOpen();
    if (TosserCounters.Tossed != kMessages) {
      state.SkipWithError("not every message tossed");
      continue;
    }
    Record(state, d, Timing{Seconds(end - start), ZipSeconds(d), Seconds(tossed - start)}, g_ours);
  }
  SetConsoleSinkForTests(nullptr);
}

void BM_CrashmailTossAndPack(benchmark::State& state) {
  static int run = 0;
  for (auto _ : state) {
    const std::string d = harness::RunWorkDir() + "crashmail" + std::to_string(run++) + "/";
    for (const char* sub : {"in", "out", "tmp", "jam", "bad", "netmail"}) platform::MakeDirPath(d + sub);
    std::string c = "SYSOP \"Bench\"\nLOGFILE \"" + d + "crashmail.log\"\nLOGLEVEL 1\n";
    c += "DUPEFILE \"" + d + "dupes\" 200000\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n";
    c += "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n";
    c += "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\nNOROUTE\n";
    c += "PACKER \"ZIP\" \"" + TimedZip(d) + " -j -q %a %f\" \"unzip -j -o -q %a\" \"PK\"\n";
    c += "AKA 2:5020/1\nDOMAIN \"fidonet\"\n";
    for (std::uint16_t n : {2, 3, 9}) c += "NODE 2:5020/" + std::to_string(n) + " \"ZIP\" \"\"\n";
    c += "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + d + "netmail\"\nAREA \"BAD\" 2:5020/1 MSG \"" + d + "bad\"\n";
    // crashmail makes its bases itself (it refuses empty files).
    for (int a = 0; a < kAreas; ++a) {
      c += "AREA \"" + Tag(a) + "\" 2:5020/1 JAM \"" + d + "jam/a" + std::to_string(a) +
           "\"\nEXPORT 2:5020/2 2:5020/3 2:5020/9\n";
    }
    platform::ReplaceFileContents(d + "crashmail.prefs", c);
    CopyPackets(d + "in/");
    platform::ProcessOptions o;
    o.captureOutput = true;
    platform::ProcessResult r;
    const auto start = Clock::now();
    const int started = platform::RunProcess({"crashmail", "SETTINGS", d + "crashmail.prefs", "TOSS"}, o, r);
    const double seconds = Seconds(Clock::now() - start);
    if (started != 0 || !r.started) {
      state.SkipWithError("crashmail is missing");
      continue;
    }
    std::string log;
    platform::ReadWholeFile(d + "crashmail.log", log);
    if (r.exitCode != 0 || log.find("Imported messages:  " + std::to_string(kMessages)) == std::string::npos) {
      std::printf("crashmail exit %d\n%s\n%s\n", r.exitCode, r.output.c_str(), log.substr(0, 4000).c_str());
      state.SkipWithError("crashmail did not toss every message");
      continue;
    }
    Record(state, d, Timing{seconds, ZipSeconds(d), 0}, g_crashmail);
  }
}

BENCHMARK(BM_VeldraTossAndPack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CrashmailTossAndPack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  Packets();
  bench::RunThenPrintRatio(argc, argv, g_whole,
                           "toss and pack of " + std::to_string(kMessages) + " echomails into " +
                               std::to_string(kAreas) + " JAM areas for 2 downlinks, checked in the bases and bundles",
                           "crashmail TOSS");
  if (g_ours.empty() || g_crashmail.empty()) {
    std::printf("toss and pack: no ratio, a side has no run whose bases and bundles hold every message\n");
    return 0;
  }
  const Timing ours = Median(g_ours), theirs = Median(g_crashmail);
  std::printf("  median of %zu and %zu checked runs: veldra ECHO + SCAN %.3f s (toss %.3f s), of which zip %.3f s; "
              "crashmail TOSS %.3f s, of which zip %.3f s\n",
              g_ours.size(), g_crashmail.size(), ours.total, ours.toss, ours.zip, theirs.total, theirs.zip);
  std::printf("without the zip time: %.2f x crashmail TOSS (above 1 is slower)\n",
              g_withoutZip.ours / g_withoutZip.reference);
  return 0;
}
