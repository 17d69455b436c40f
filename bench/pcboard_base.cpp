// A pack of a PCBoard base of 20,000 messages (every tenth removed) beside a
// plain copy of its two files, and a re-index of it beside a plain read of
// its message file; the ratios are printed at the end.
#include <benchmark/benchmark.h>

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
constexpr int kMessages = 20000;

// Results handed from the benchmarks to main; one stays 0 when its benchmark is not run, for
// example when a filter leaves it out.
double g_pack = 0, g_copy = 0, g_reindex = 0, g_read = 0;

// Builds the source base on the first call and returns its path from then on. The benchmarks that
// change a base work on copies, so this one keeps its removed messages for the next user.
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
      // Even the shortest of these, for message 0, is 34 characters long.
      m.Subject = "Message " + std::to_string(i) + " with a subject beyond 25";
      m.DateTime = EncodeDateTime(2024, 3, 5);
      m.Text = "\x01MSGID: 2:5020/1 " + std::to_string(0x65e70000 + i) +
               "\rText of message " + std::to_string(i) +
               ", with a line of some length to carry it.\rAnd a second line.\r--- VELDRA\r * Origin: a test (2:5020/1)\r";
      if (!b.AddMessage(m)) std::abort();
      // Removes messages 9, 19, 29 and so on, 2,000 in all. Since the base started empty, i is
      // also the index position of the message just added. Only the flag in its header is
      // rewritten, so the message stays in the file until a pack drops it.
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

// The message file is the base path itself.
const char* const kExts[] = {"", ".IDX"};

void CopyBase(const std::string& to) { bench::CopyPlainFiles(Fixture(), to, kExts); }

void BM_Pack(benchmark::State& state) {
  const std::string base = harness::RunWorkDir() + "PACK";
  // Each iteration packs a fresh copy, since a packed base has no removed messages left to drop.
  // Only the Pack call lies inside SecondsOf; the copy and the opening are left out of the seconds
  // returned.
  g_pack = bench::TimeIterations(state, [&] {
    CopyBase(base);
    TPCBoardBase b(base);
    if (!b.OpenReadWrite()) state.SkipWithError("no base");
    TPCBoardPackStats st;
    const double s = bench::SecondsOf([&] { st = b.Pack(0, 0, false, 1); });
    // 20,000 less the 2,000 removed leaves 18,000.
    if (st.Kept != kMessages - kMessages / 10) state.SkipWithError("wrong count");
    return s;
  });
}

void BM_PlainCopyOfTheTwoFiles(benchmark::State& state) {
  g_copy = bench::TimePlainCopies(state, Fixture(), harness::RunWorkDir() + "COPY", kExts);
}

void BM_ReIndex(benchmark::State& state) {
  const std::string base = harness::RunWorkDir() + "REINDEX";
  CopyBase(base);
  // One open base serves all iterations, as a re-index leaves the messages themselves in place.
  TPCBoardBase b(base);
  if (!b.OpenReadWrite()) state.SkipWithError("no base");
  g_reindex = bench::TimeIterations(state, [&] {
    return bench::SecondsOf([&] {
      // The full 20,000 are expected here, because removed messages still count until a pack.
      if (!b.ReIndex() || b.MessageCount() != kMessages) state.SkipWithError("not re-indexed");
    });
  });
}

void BM_PlainReadOfTheMessageFile(benchmark::State& state) {
  // Fetched before the timing starts, so that building the base on a first call is not measured as
  // reading.
  const std::string& src = Fixture();
  std::int64_t bytes = 0;
  g_read = bench::TimeIterations(state, [&] { return bench::SecondsOf([&] { bytes = bench::ReadPlain(src); }); });
  state.SetBytesProcessed(bytes * state.iterations());
}

// With manual time the library reports the seconds the benchmark hands it, not the wall time of
// the whole loop.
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
  // The reference is the divisor, so a ratio is printed only if its reference has run.
  if (g_copy > 0) std::printf("PCBoard pack: %.2f x a plain copy of the two files\n", g_pack / g_copy);
  if (g_read > 0) std::printf("PCBoard re-index: %.2f x a plain read of the message file\n", g_reindex / g_read);
  return 0;
}
