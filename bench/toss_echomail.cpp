// The echomail tosser and the mail packer beside crashmail: 20,000 echomail
// messages (40 packets of 500, 20 JAM areas, 3 connected systems: the
// sender and two that get every message) are tossed, forwarded and packed
// into ZIP bundles, by this system (ECHO, then SCAN's packer) and by
// crashmail (TOSS with export and ZIP packing) on the same packets in the
// same run. Printed: messages per second of each and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "robots/packer.h"
#include "robots/tosser.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"

namespace {

using namespace veldra;

constexpr int kPackets = 40, kPerPacket = 500, kAreas = 20;
constexpr int kMessages = kPackets * kPerPacket;

double g_ours = 0, g_crashmail = 0;

std::string Tag(int a) { return "BENCH.AREA" + std::to_string(a); }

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
      m.Text = "AREA:" + Tag(n % kAreas) + "\r\x01MSGID: 2:5020/9 " + std::to_string(10000000 + n) + "\r";
      while (m.Text.size() < 1200) m.Text += "A line of an ordinary echomail message, of ordinary length.\r";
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

void BM_VeldraTossAndPack(benchmark::State& state) {
  LogEcho = false;
  std::string console;
  SetConsoleSinkForTests(&console);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string d = harness::RunWorkDir() + "veldra" + std::to_string(run++) + "/";
    for (const char* sub : {"in", "out", "jam", "work", "bad", "netmail"}) platform::MakeDirPath(d + sub);
    ResetSetupForTests();
    ResetDataAccessForTests();
    ResetTosserForTests();
    ResetMsgUnitForTests();
    SetupDir = d;
    auto& s = Setup;
    s.Akas[0] = MakeNetAddress(2, 5020, 1);
    s.InboundPath.assign(d + "in/");
    s.OutboundPath.assign(d + "out/");
    s.NetmailOutPath.assign(d + "netmail/");
    s.WorkPath.assign(d + "work/");
    s.BadMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Msg);
    s.BadMailArea.Path.assign(d + "bad/");
    s.CaptureProgramOutput = true;
    s.Programs.Archivers[4].PackProgram.assign("zip");
    s.Programs.Archivers[4].PackParams.assign("-j -q");
    ArchiverTable = &s.Programs;
    OptCheckDupes = true;
    TNodeFile nodes;
    nodes.CreateNew(d);
    for (std::uint16_t n : {2, 3, 9}) {
      NodeMGRrec r;
      ZeroRecord(r);
      r.Address = MakeNetAddress(2, 5020, n);
      nodes.Add(r);
    }
    nodes.Close();
    TMAreasFile areas;
    areas.CreateNew(d);
    for (int a = 0; a < kAreas; ++a) {
      EchoMGRrec r;
      ZeroRecord(r);
      r.Tag.assign(Tag(a));
      r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
      r.MsgPath.assign(d + "jam/a" + std::to_string(a));
      EmptyJam(d + "jam/a" + std::to_string(a));
      int i = 1;
      for (std::uint16_t n : {2, 3, 9}) {
        r.Links.at(i).address = MakeNetAddress(2, 5020, n);
        r.Links.at(i++).flags = efSend | efReceive;
      }
      areas.Add(r);
    }
    areas.Close();
    AllocRecordBuffers();
    OpenNodeList();
    CopyPackets(d + "in/");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    TossEchomail();
    PackOutboundMail();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_ours = kMessages / seconds;
    if (TosserCounters.Tossed != kMessages) state.SkipWithError("not every message tossed");
    CloseEchoAreaListIfOpen();
  }
  SetConsoleSinkForTests(nullptr);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CrashmailTossAndPack(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string d = harness::RunWorkDir() + "crashmail" + std::to_string(run++) + "/";
    for (const char* sub : {"in", "out", "tmp", "jam", "bad", "netmail"}) platform::MakeDirPath(d + sub);
    std::string c = "SYSOP \"Bench\"\nLOGFILE \"" + d + "crashmail.log\"\nLOGLEVEL 1\n";
    c += "DUPEFILE \"" + d + "dupes\" 200000\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n";
    c += "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n";
    c += "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\nNOROUTE\n";
    c += "PACKER \"ZIP\" \"zip -j -q %a %f\" \"unzip -j -o -q %a\" \"PK\"\n";
    c += "AKA 2:5020/1\nDOMAIN \"fidonet\"\n";
    for (std::uint16_t n : {2, 3, 9}) c += "NODE 2:5020/" + std::to_string(n) + " \"ZIP\" \"\"\n";
    c += "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + d + "netmail\"\nAREA \"BAD\" 2:5020/1 MSG \"" + d + "bad\"\n";
    for (int a = 0; a < kAreas; ++a)
      c += "AREA \"" + Tag(a) + "\" 2:5020/1 JAM \"" + d + "jam/a" + std::to_string(a) +
           "\"\nEXPORT 2:5020/2 2:5020/3 2:5020/9\n";
    platform::ReplaceFileContents(d + "crashmail.prefs", c);
    CopyPackets(d + "in/");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    platform::ProcessOptions o;
    o.captureOutput = true;
    platform::ProcessResult r;
    if (platform::RunProcess({"crashmail", "SETTINGS", d + "crashmail.prefs", "TOSS"}, o, r) != 0 || !r.started)
      state.SkipWithError("crashmail is missing");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_crashmail = kMessages / seconds;
    std::string log;
    platform::ReadWholeFile(d + "crashmail.log", log);
    if (r.exitCode != 0 || log.find("Imported messages:  " + std::to_string(kMessages)) == std::string::npos) {
      std::printf("crashmail exit %d\n%s\n%s\n", r.exitCode, r.output.c_str(), log.substr(0, 4000).c_str());
      state.SkipWithError("crashmail did not toss every message");
    }
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VeldraTossAndPack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CrashmailTossAndPack)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Packets();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_crashmail > 0)
    std::printf("toss and pack: veldra %.0f messages/s, crashmail %.0f messages/s, ratio %.2f\n", g_ours, g_crashmail,
                g_ours / g_crashmail);
  return 0;
}
