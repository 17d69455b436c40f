// Storing a packet of 10,000 echomails into an empty JAM base, three ways,
// beside each other in one run: crashmail tossing the packet into a JAM area
// ("TOSS NOSECURITY", the reference), TJamBase.AddMessage with the base kept
// open (the packet read and each message's control lines put into their
// subfields as a tosser does), and PostMessage of each message as one part
// (work file, kludge scan, open and close of the base for every message).
// Then a pack of that base (every tenth message deleted) beside a plain copy
// of its three files. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "harness/work_dir.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;

// The rates and the pack check are all worked out from this count, so it can be changed here
// alone.
constexpr int kMessages = 10000;

// Callers append names straight to this, as in Dir() + "cm/", so the path has to end with a slash.
const std::string& Dir() { return harness::RunWorkDir(); }

// Built on the first call and kept, so every benchmark works on the same messages, numbered 0 to
// 9,999.
const std::vector<testing::PktMessage>& Messages() {
  static const std::vector<testing::PktMessage> msgs = [] {
    std::vector<testing::PktMessage> v;
    for (int i = 0; i < kMessages; ++i) v.push_back(testing::SamplePktMessage(i));
    return v;
  }();
  return msgs;
}

// Each benchmark asks for the packet before it starts its clock, so building it is not part of a
// measured time.
const std::string& Packet() {
  static const std::string pkt = testing::BuildPacket(Messages());
  return pkt;
}

void Put(const std::string& path, const std::string& data) {
  platform::File f;
  if (f.Create(path) != 0 || f.Write(data.data(), data.size()) != 0) std::abort();
}

// Clears what the previous round left, so that each round stores into an empty base and not into
// one that has grown. The results of the removals are ignored because the first round has nothing
// to remove.
void FreshBase(const std::string& base) {
  for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) platform::RemoveFile(base + ext);
  testing::MakeEmptyJamBase(base);
}

// Mean seconds per round, left here by each benchmark for main. One that a filter leaves out keeps
// its 0, which is why main tests the divisors before it prints.
double g_crashmail = 0, g_addMessage = 0, g_postMessage = 0, g_pack = 0, g_copy = 0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- crashmail, the reference ----
void BM_CrashmailToss(benchmark::State& state) {
  const std::string d = Dir() + "cm/";
  // The empty entry makes the directory d itself.
  for (const char* sub : {"", "in", "out", "tmp", "jam", "bad", "netmail"}) platform::MakeDirPath(d + sub);
  // The same packet is tossed in every round while the dupe file stays in place, so the duplicate
  // mode has to let repeats through. With one that dropped them, later rounds would have nothing
  // to store.
  Put(d + "cm.prefs", "SYSOP \"Bench\"\nLOGFILE \"" + d + "crashmail.log\"\nLOGLEVEL 1\nDUPEFILE \"" + d +
                          "dupes\" 20000\nDUPEMODE IGNORE\nINBOUND \"" + d + "in\"\nOUTBOUND \"" + d +
                          "out\"\nTEMPDIR \"" + d + "tmp\"\nCREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d +
                          "out\"\nSTATSFILE \"" + d + "stats\"\nIMPORTSEENBY\nNOROUTE\nAKA 2:5020/2\n"
                          "NODE 2:5020/1 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:5020/2 MSG \"" + d +
                          "netmail\"\nAREA \"BAD\" 2:5020/2 MSG \"" + d + "bad\"\nAREA \"PEERS.TEST\" 2:5020/2 JAM \"" +
                          d + "jam/echo\"\n");
  double total = 0;
  for (auto _ : state) {
    // This base has lower-case extensions; FreshBase removes upper-case names and would miss these
    // files on a case-sensitive file system.
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) platform::RemoveFile(d + "jam/echo" + ext);
    Put(d + "in/0000abcd.pkt", Packet());
    platform::ProcessOptions opt;
    opt.captureOutput = true;
    opt.discardOutput = true;
    platform::ProcessResult res;
    // The clock covers the whole process, so starting crashmail and reading its settings count as
    // well.
    const auto t0 = Clock::now();
    if (platform::RunProcess({"crashmail", "SETTINGS", d + "cm.prefs", "TOSS", "NOSECURITY"}, opt, res) != 0 ||
        res.exitCode != 0)
      state.SkipWithError("crashmail did not run");
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
    // A zero exit code alone does not prove a toss, but a packet still lying in the inbound
    // directory proves that there was none.
    if (platform::IsRegularFile(d + "in/0000abcd.pkt")) state.SkipWithError("crashmail left the packet");
  }
  g_crashmail = total / static_cast<double>(state.iterations());
  // A plain value taken from the mean: 10,000 messages in 0.5 s give 20,000.
  state.counters["messages/s"] = benchmark::Counter(kMessages / g_crashmail);
}

// The messages of a packet, read as a tosser reads them: header, names and
// subject, the area line, the text with its control lines.
struct Parsed {
  // The text still begins with its AREA line; ToJam and BM_PostMessage each cut that off
  // themselves.
  std::string to, from, subject, text;
};
std::vector<Parsed> ReadPacket(const std::string& pkt) {
  std::vector<Parsed> out;
  // The first message follows the 58-byte packet header.
  std::size_t at = 58;
  // Takes the bytes up to the next NUL and moves the position past it. The calls below must
  // therefore keep the order of the fields in the packet, and each field must end with a NUL.
  auto cstr = [&](std::string& s) {
    const std::size_t nul = pkt.find('\0', at);
    s.assign(pkt, at, nul - at);
    at = nul + 1;
  };
  // A message starts with type 2 and has 34 fixed bytes before its first string. The zero bytes
  // that close a packet fail this test and end the loop.
  while (at + 34 <= pkt.size() && pkt[at] == 2) {
    at += 34;
    Parsed p;
    cstr(p.to);
    cstr(p.from);
    cstr(p.subject);
    cstr(p.text);
    out.push_back(std::move(p));
  }
  return out;
}

// Splits the text at its carriage returns: known control lines go into their own fields or
// subfields without their prefix, and everything else becomes body text.
TJamMessage ToJam(const Parsed& p) {
  TJamMessage m;
  m.FromName = p.from;
  m.ToName = p.to;
  m.Subject = p.subject;
  m.OrigAddr = "2:5020/1";
  m.Attribute = MSG_TYPEECHO | MSG_SENT;
  m.PasswordCRC = 0xFFFFFFFFu;
  m.DateWritten = 1709647629;
  // Without any carriage return find gives npos, and npos + 1 wraps to 0, so the whole text would
  // be kept.
  std::size_t at = p.text.find('\r') + 1;  // after the AREA line
  while (at < p.text.size()) {
    std::size_t cr = p.text.find('\r', at);
    // A last line without a carriage return runs to the end of the text; if it is body text, it is
    // stored with one added.
    if (cr == std::string::npos) cr = p.text.size();
    const std::string_view line(p.text.data() + at, cr - at);
    // The named control lines must be tested before the bare \x01 below, which would match them
    // too. Each substr length is that of its prefix: \x01 and "MSGID: " make 8.
    if (line.starts_with("\x01MSGID: "))
      m.MsgId = line.substr(8);
    else if (line.starts_with("\x01PID: "))
      m.Pid = line.substr(6);
    else if (line.starts_with("\x01PATH: "))
      m.SubFields.push_back({JAMSFLD_PATH2D, std::string(line.substr(7))});
    else if (line.starts_with("SEEN-BY: "))
      m.SubFields.push_back({JAMSFLD_SEENBY2D, std::string(line.substr(9))});
    else if (line.starts_with("\x01"))
      m.SubFields.push_back({JAMSFLD_FTSKLUDGE, std::string(line.substr(1))});
    else
      m.Text.append(line).push_back('\r');
    at = cr + 1;
  }
  // Must follow the loop, which is what fills in MsgId.
  m.MSGIDcrc = TJamBase::JamNameCrc(m.MsgId);
  m.REPLYcrc = TJamBase::JamNameCrc("");
  return m;
}

void BM_AddMessage(benchmark::State& state) {
  const std::string base = Dir() + "add";
  const std::string& pkt = Packet();
  double total = 0;
  for (auto _ : state) {
    FreshBase(base);
    // Opening, parsing the packet and closing are inside the measured time, while making the empty
    // base is not.
    const auto t0 = Clock::now();
    TJamBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    for (const Parsed& p : ReadPacket(pkt)) {
      TJamMessage m = ToJam(p);
      if (!b.AddMessage(m)) state.SkipWithError("not added");
    }
    b.Close();
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_addMessage = total / static_cast<double>(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(kMessages / g_addMessage);
}

void BM_PostMessage(benchmark::State& state) {
  // The resets come before the assignments so that they cannot undo them. These are globals, so
  // the settings stay in force for the benchmarks that run afterwards.
  ResetSetupForTests();
  ResetMsgUnitForTests();
  SetupDir = Dir();
  LogEcho = false;
  const std::string base = Dir() + "post";
  const std::string& pkt = Packet();
  double total = 0;
  for (auto _ : state) {
    FreshBase(base);
    const auto t0 = Clock::now();
    // The packet is parsed within the measured time, as in BM_AddMessage, so both figures carry
    // that cost.
    for (const Parsed& p : ReadPacket(pkt)) {
      PacketRecord rec;
      InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), p.subject, p.to, p.from);
      rec.AreaPath = base;
      rec.LocalOrigin = false;
      rec.MsgDate = 1709647629;
      TextFile work;
      OpenMsgWorkFile(work);
      // Only the AREA line is cut off. The control lines go in as text, since finding them is part
      // of the work measured here.
      WriteMsgText(work, std::string_view(p.text).substr(p.text.find('\r') + 1));
      if (!PostMessage(rec, work, true, MsgBaseType::Jam, false, -2, true, false)) state.SkipWithError("not posted");
    }
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_postMessage = total / static_cast<double>(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(kMessages / g_postMessage);
}

// ---- Pack beside a plain copy ----
const std::string& PackFixture() {
  // Runs once. The TJamBase goes out of scope when the lambda returns, before a caller copies the
  // files.
  static const std::string base = [] {
    const std::string b = Dir() + "packsrc";
    FreshBase(b);
    TJamBase jam(b);
    jam.OpenReadWrite();
    int i = 0;
    for (const Parsed& p : ReadPacket(Packet())) {
      TJamMessage m = ToJam(p);
      // The count is raised before the test, so messages 10, 20 and so on to 10,000 are marked:
      // 1,000 of them, leaving the 9,000 that BM_Pack expects.
      if (++i % 10 == 0) m.Attribute |= MSG_DELETED;
      jam.AddMessage(m);
    }
    return b;
  }();
  return base;
}

// Copies in blocks of 64 KB until a read gives no bytes, writing just what was read. A failure
// aborts the run, so no ratio can come from a partial copy.
void CopyPlain(const std::string& from, const std::string& to) {
  platform::File in, out;
  if (in.Open(from, {platform::Access::Read, platform::Share::DenyNone}) != 0 || out.Create(to) != 0) std::abort();
  std::string buf(65536, '\0');
  for (;;) {
    std::size_t got = 0;
    if (in.Read(buf.data(), buf.size(), &got) != 0) std::abort();
    if (got == 0) break;
    if (out.Write(buf.data(), got) != 0) std::abort();
  }
}

void BM_Pack(benchmark::State& state) {
  const std::string src = PackFixture(), base = Dir() + "pack";
  double total = 0;
  std::int64_t before = 0, after = 0;
  for (auto _ : state) {
    // Each round needs a new copy, because a base that was already packed has no deleted messages
    // left to drop. The copying and opening stay outside the clock.
    for (const char* ext : {".JHR", ".JDT", ".JDX", ".JLR"}) CopyPlain(src + ext, base + ext);
    TJamBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    const auto t0 = Clock::now();
    const TJamPackStats st = b.Pack(1709647629, 0, 0, 0, false, false);
    const double s = Seconds(Clock::now() - t0);
    if (st.Kept != kMessages - kMessages / 10) state.SkipWithError("wrong count");
    before = st.BytesBefore;
    after = st.BytesAfter;
    state.SetIterationTime(s);
    total += s;
  }
  g_pack = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(before * state.iterations());
  state.counters["bytes after"] = static_cast<double>(after);
}

void BM_PlainCopyOfTheThreeFiles(benchmark::State& state) {
  const std::string src = PackFixture(), base = Dir() + "copy";
  double total = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const char* ext : {".JHR", ".JDT", ".JDX"}) CopyPlain(src + ext, base + ext);
    const double s = Seconds(Clock::now() - t0);
    // Set back to 0 in each round, so it ends as the size of one copy, which is multiplied by the
    // number of rounds below.
    bytes = 0;
    for (const char* ext : {".JHR", ".JDT", ".JDX"}) bytes += veldra::GetFileSize(base + ext);
    state.SetIterationTime(s);
    total += s;
  }
  g_copy = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes * state.iterations());
}

// UseManualTime makes the library report the times given to SetIterationTime, which keeps each
// round's preparation out of the figures.
BENCHMARK(BM_CrashmailToss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PostMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCopyOfTheThreeFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The limit in the text is only printed: a higher ratio does not change the exit code.
  if (g_crashmail > 0) {
    std::printf("AddMessage, base kept open: %.2f x crashmail's time (at most 2)\n", g_addMessage / g_crashmail);
    std::printf("PostMessage, one part each: %.2f x crashmail's time\n", g_postMessage / g_crashmail);
  }
  if (g_copy > 0) std::printf("Pack: %.2f x a plain copy of the three files\n", g_pack / g_copy);
  return 0;
}
