// Hudson bases, each figure beside a plain read or copy of the same files in
// the same run: a pack of 20,000 messages (every tenth deleted) beside a
// plain copy of the five files, and the FileFind robot's walk over a base of
// 65,000 messages (every index entry and header read, the requests among
// them found by board and attributes) beside a plain read of the index and
// header files. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/logging.h"
#include "bench/plain_files.h"
#include "harness/work_dir.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_hudson.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;
using bench::ReadPlain;

constexpr int kPackMessages = 20000;
constexpr int kWalkMessages = 65000;
const char* const kFiles[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A base of n messages on boards 1 to 10, each of a MSGID and lines of text;
// every tenth is deleted.
std::string MakeBase(const std::string& name, int n, int lines) {
  const std::string dir = harness::RunWorkDir() + name + "/";
  platform::MakeDirPath(dir);
  for (const char* f : kFiles) {
    platform::File out;
    if (out.Create(dir + f) != 0) std::abort();
  }
  THudsonBase b(dir);
  if (!b.OpenReadWrite()) std::abort();
  for (int i = 0; i < n; ++i) {
    THudsonMessage m;
    m.Board = static_cast<std::uint8_t>(1 + i % 10);
    m.FromName = "Sender " + std::to_string(i);
    m.ToName = i % 100 == 0 ? "FileFind" : "All";
    m.Subject = "Message " + std::to_string(i);
    m.PostDate = "03-05-24";
    m.PostTime = "14:07";
    m.MsgAttr = i % 10 == 9 ? HUDSON_DELETED : HUDSON_UNMOVED_ECHO;
    m.Text = "\x01MSGID: 2:5020/1 " + std::to_string(0x65e70000 + i) + "\r";
    for (int l = 0; l < lines; ++l) m.Text += "Line " + std::to_string(l) + " of message " + std::to_string(i) + ", with some words.\r";
    if (!b.AddMessage(m)) std::abort();
  }
  return dir;
}

const std::string& PackFixture() {
  static const std::string dir = MakeBase("packsrc", kPackMessages, 6);
  return dir;
}
const std::string& WalkFixture() {
  static const std::string dir = MakeBase("walk", kWalkMessages, 3);  // one block each: 16 MB hold them all
  return dir;
}



double g_pack = 0, g_copy = 0, g_walk = 0, g_read = 0;

void BM_Pack(benchmark::State& state) {
  const std::string src = PackFixture(), dir = harness::RunWorkDir() + "pack/";
  platform::MakeDirPath(dir);
  double total = 0;
  for (auto _ : state) {
    bench::CopyPlainFiles(src, dir, kFiles);
    THudsonBase b(dir);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    THudsonPackStats st;
    const auto t0 = Clock::now();
    b.Pack(st, 0, 0, true, false, SecondsToDateTime(1709647629));
    const double s = Seconds(Clock::now() - t0);
    if (st.Kept != kPackMessages - kPackMessages / 10) state.SkipWithError("wrong count");
    state.SetIterationTime(s);
    state.SetBytesProcessed(st.BytesBefore);
    total += s;
  }
  g_pack = total / static_cast<double>(state.iterations());
}

void BM_PlainCopyOfTheFiveFiles(benchmark::State& state) {
  const std::string src = PackFixture(), dir = harness::RunWorkDir() + "copy/";
  platform::MakeDirPath(dir);
  g_copy = bench::TimePlainCopies(state, src, dir, kFiles);
}

// What the FileFind scan does: the board of each index entry, then the
// header of the messages on the boards it watches, live, not received.
void BM_FileFindWalk(benchmark::State& state) {
  const std::string dir = WalkFixture();
  double total = 0;
  int found = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    THudsonBase b(dir);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    found = 0;
    const std::int32_t count = b.MessageCount();
    for (std::int32_t i = 0; i < count; ++i) {
      HudsonIdxRec e;
      if (!b.ReadIndex(i, e) || e.Board == 0) continue;
      HudsonHdrRec h;
      if (!b.ReadHeader(i, h) || THudsonBase::IsDeleted(h.MsgAttr) || THudsonBase::IsReceived(h.MsgAttr)) continue;
      if (h.ToName.view() == "FileFind") ++found;
    }
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  if (found != kWalkMessages / 100) state.SkipWithError("wrong count");
  g_walk = total / static_cast<double>(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(kWalkMessages / g_walk);
}

void BM_PlainReadOfIndexAndHeaders(benchmark::State& state) {
  const std::string dir = WalkFixture();
  double total = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    sum += ReadPlain(dir + "MSGIDX.BBS") + ReadPlain(dir + "MSGHDR.BBS");
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  benchmark::DoNotOptimize(sum);
  g_read = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopyOfTheFiveFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileFindWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainReadOfIndexAndHeaders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  veldra::LogEcho = false;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copy > 0) std::printf("Hudson pack of %d messages: %.2f x a plain copy of the five files\n", kPackMessages, g_pack / g_copy);
  if (g_read > 0)
    std::printf("FileFind walk of %d entries and headers: %.2f x a plain read of both files\n", kWalkMessages,
                g_walk / g_read);
  return 0;
}
