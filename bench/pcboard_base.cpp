// A pack of a PCBoard base of 20,000 messages (every tenth removed) beside a
// plain copy of its two files, and a re-index of it beside a plain read of
// its message file; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/plain_files.h"
#include "foundation/logging.h"
#include "harness/work_dir.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_pcboard.h"
#include "platform/fs.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;

double g_pack = 0, g_copy = 0, g_reindex = 0, g_read = 0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::string& Fixture() {
  static const std::string name = [] {
    const std::string n = harness::RunWorkDir() + "SRC";
    for (const std::string& f : {n, n + ".IDX"}) {
      platform::File empty;
      if (empty.Create(f) != 0) std::abort();
    }
    TPCBoardBase b(n);
    if (!b.OpenReadWrite()) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      TPCBoardMessage m;
      m.FromName = "Sender " + std::to_string(i);
      m.ToName = "All";
      m.Subject = "Message " + std::to_string(i) + " with a subject beyond 25";
      m.DateTime = EncodeDateTime(2024, 3, 5);
      m.Text = "\x01MSGID: 2:5020/1 " + std::to_string(0x65e70000 + i) +
               "\rText of message " + std::to_string(i) +
               ", with a line of some length to carry it.\rAnd a second line.\r--- VELDRA\r * Origin: a test (2:5020/1)\r";
      if (!b.AddMessage(m)) std::abort();
      if (i % 10 == 9) {
        PCBMsgRec h;
        const std::int64_t at = b.ReadIndexOffset(i);
        if (!b.ReadHeaderAt(at, h)) std::abort();
        h.ActiveFlag = kPcbRemoved;
        if (!b.WriteHeaderAt(at, h)) std::abort();
      }
    }
    return n;
  }();
  return name;
}

void CopyBase(const std::string& to) {
  bench::CopyPlain(Fixture(), to);
  bench::CopyPlain(Fixture() + ".IDX", to + ".IDX");
}

void BM_Pack(benchmark::State& state) {
  const std::string base = harness::RunWorkDir() + "PACK";
  double total = 0;
  for (auto _ : state) {
    CopyBase(base);
    TPCBoardBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    const auto t0 = Clock::now();
    const TPCBoardPackStats st = b.Pack(0, 0, false, 1);
    const double s = Seconds(Clock::now() - t0);
    if (st.Kept != kMessages - kMessages / 10) state.SkipWithError("wrong count");
    state.SetIterationTime(s);
    total += s;
  }
  g_pack = total / static_cast<double>(state.iterations());
}

void BM_PlainCopyOfTheTwoFiles(benchmark::State& state) {
  const std::string base = harness::RunWorkDir() + "COPY";
  Fixture();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    CopyBase(base);
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_copy = total / static_cast<double>(state.iterations());
}

void BM_ReIndex(benchmark::State& state) {
  const std::string base = harness::RunWorkDir() + "REINDEX";
  CopyBase(base);
  TPCBoardBase b(base);
  if (!b.OpenReadWrite()) state.SkipWithError("no base");
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!b.ReIndex() || b.MessageCount() != kMessages) state.SkipWithError("not re-indexed");
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_reindex = total / static_cast<double>(state.iterations());
}

void BM_PlainReadOfTheMessageFile(benchmark::State& state) {
  const std::string& src = Fixture();
  double total = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bytes = bench::ReadPlain(src);
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_read = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes * state.iterations());
}

BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopyOfTheTwoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainReadOfTheMessageFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  veldra::LogEcho = false;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copy > 0) std::printf("PCBoard pack: %.2f x a plain copy of the two files\n", g_pack / g_copy);
  if (g_read > 0) std::printf("PCBoard re-index: %.2f x a plain read of the message file\n", g_reindex / g_read);
  return 0;
}
