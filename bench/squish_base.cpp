// A pack of a Squish base of 20,000 messages (the oldest 2,000 purged by the
// count rule) beside a plain copy of its two files, and adds of 20,000
// messages beside a plain append of the same bytes. The ratios are printed at
// the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/logging.h"
#include "bench/plain_files.h"
#include "harness/work_dir.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_squish.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;
constexpr int kKeep = 18000;
const char* const kExts[] = {".SQD", ".SQI"};

const std::string& Dir() { return harness::RunWorkDir(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Empty(const std::string& base) {
  for (const char* ext : kExts) {
    platform::File f;
    if (f.Create(base + ext) != 0) std::abort();
  }
}

// Echomail as a tosser stores it: kludges in the control information, a
// text of a few lines.
TSquishMessage Sample(int i) {
  TSquishMessage m;
  m.FromName = "Sender " + std::to_string(i);
  m.ToName = "All";
  m.Subject = "Message " + std::to_string(i);
  m.DateText = "05 Mar 24  14:07:09";
  m.Attr = SQ_SENT;
  m.Orig.Zone = 2;
  m.Orig.Net = 5020;
  m.Orig.Node = 1;
  m.DateWritten = m.DateArrived = SquishStamp::FromDos(PackDosDateTime(2024, 3, 5, 14, 7, 9));
  m.Ctrl = "\x01MSGID: 2:5020/1 " + std::to_string(0x65e70000 + i) + "\x01PID: VELDRA 6.01\x01TID: bench" +
           "SEEN-BY: 5020/1 2\x01PATH: 5020/1";
  for (int l = 0; l < 8; ++l) m.Text += "Line " + std::to_string(l) + " of message " + std::to_string(i) + ", with some words to carry it.\r";
  m.Text += "--- VELDRA\r * Origin: a bench (2:5020/1)\r";
  return m;
}

const std::string& Fixture() {
  static const std::string base = [] {
    const std::string b = Dir() + "src";
    Empty(b);
    TSquishBase sq(b);
    if (!sq.OpenReadWrite()) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      TSquishMessage m = Sample(i);
      if (!sq.AddMessage(m)) std::abort();
    }
    return b;
  }();
  return base;
}


double g_pack = 0, g_copy = 0, g_add = 0, g_append = 0;

void BM_AddMessage(benchmark::State& state) {
  const std::string base = Dir() + "add";
  double total = 0;
  for (auto _ : state) {
    Empty(base);
    const auto t0 = Clock::now();
    TSquishBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    for (int i = 0; i < kMessages; ++i) {
      TSquishMessage m = Sample(i);
      if (!b.AddMessage(m)) state.SkipWithError("not added");
    }
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_add = total / static_cast<double>(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(kMessages / g_add);
}

// The reference of the adds: the same bytes appended plainly through kept-open
// files, as the base writes them. Per message the frame (frame header,
// message header, control information, text) goes to the data file and a
// 12-byte entry to the index, the previous frame's 28-byte header and the
// 256-byte base header are rewritten in place; no syncs, as the adds make
// none.
void BM_PlainAppendOfTheSameBytes(benchmark::State& state) {
  const std::string base = Dir() + "append";
  constexpr std::size_t kFrameHeader = 28, kMsgHeader = 238, kIndexEntry = 12, kBaseHeader = 256;
  double total = 0;
  for (auto _ : state) {
    Empty(base);
    const auto t0 = Clock::now();
    platform::File data, index;
    if (data.OpenNoFollow(base + ".SQD") != 0 || index.OpenNoFollow(base + ".SQI") != 0) std::abort();
    const std::string header(kBaseHeader, '\0'), frameHeader(kFrameHeader, '\0');
    std::uint64_t end = kBaseHeader, last = 0, indexEnd = 0;
    if (data.WriteAt(0, header.data(), header.size()) != 0) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      TSquishMessage m = Sample(i);
      std::string frame(kFrameHeader + kMsgHeader, '\0');
      frame += m.Ctrl;
      frame += m.Text;
      frame.push_back('\0');
      const char entry[kIndexEntry] = {};
      if (data.WriteAt(end, frame.data(), frame.size()) != 0 || index.WriteAt(indexEnd, entry, kIndexEntry) != 0 ||
          (last && data.WriteAt(last, frameHeader.data(), frameHeader.size()) != 0) ||
          data.WriteAt(0, header.data(), header.size()) != 0)
        std::abort();
      last = end;
      end += frame.size();
      indexEnd += kIndexEntry;
    }
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_append = total / static_cast<double>(state.iterations());
}

void BM_Pack(benchmark::State& state) {
  const std::string src = Fixture(), base = Dir() + "pack";
  double total = 0;
  std::int64_t before = 0;
  for (auto _ : state) {
    bench::CopyPlainFiles(src, base, kExts);
    TSquishBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    const auto t0 = Clock::now();
    const TSquishPackStats st = b.Pack(1709647629, 0, kKeep, false);
    const double s = Seconds(Clock::now() - t0);
    if (st.Kept != kKeep) state.SkipWithError("wrong count");
    before = st.BytesBefore;
    state.SetIterationTime(s);
    total += s;
  }
  g_pack = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(before * state.iterations());
}

void BM_PlainCopyOfTheTwoFiles(benchmark::State& state) {
  g_copy = bench::TimePlainCopies(state, Fixture(), Dir() + "copy", kExts);
}

BENCHMARK(BM_AddMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainAppendOfTheSameBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopyOfTheTwoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  veldra::LogEcho = false;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copy > 0) std::printf("Squish pack of %d messages: %.2f x a plain copy of the two files\n", kMessages, g_pack / g_copy);
  if (g_append > 0)
    std::printf("Squish adds of %d messages: %.2f x a plain append of the same bytes (above 1 is slower)\n", kMessages,
                g_add / g_append);
  return 0;
}
