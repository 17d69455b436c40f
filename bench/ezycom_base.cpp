// A pack of an EzyCom board of 20,000 messages (every tenth deleted) beside
// a plain copy of its two files; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/plain_files.h"
#include "foundation/logging.h"
#include "harness/work_dir.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_ezycom.h"
#include "platform/fs.h"

namespace {

using namespace veldra;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;
const char* const kFiles[] = {"MSGH001.BBS", "MSGT001.BBS"};

double g_pack = 0, g_copy = 0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The board that every run packs a copy of.
const std::string& Fixture() {
  static const std::string dir = [] {
    const std::string base = harness::RunWorkDir() + "src/";
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadWrite()) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      TEzyComMessage m;
      m.FromName = "Sender " + std::to_string(i);
      m.ToName = "All";
      m.Subject = "Message " + std::to_string(i);
      m.Attr = i % 10 == 9 ? kEzyDeleted : 0;
      m.PostDate = TEzyComBase::DateTimeToDosTime(EncodeDateTime(2024, 3, 5, 14, 7, 8));
      m.Text = "\x01MSGID: 2:5020/1 " + std::to_string(0x65e70000 + i) +
               "\rText of message " + std::to_string(i) +
               ", with a line of some length to carry it.\rAnd a second line.\r--- VELDRA\r * Origin: a test (2:5020/1)\r";
      if (!b.AddMessage(m)) std::abort();
    }
    return base + "AREA1/";
  }();
  return dir;
}

void BM_Pack(benchmark::State& state) {
  const std::string src = Fixture(), base = harness::RunWorkDir() + "pack/";
  platform::MakeDirPath(base + "AREA1");
  double total = 0;
  std::int64_t before = 0;
  for (auto _ : state) {
    for (const char* f : kFiles) bench::CopyPlain(src + f, base + "AREA1/" + f);
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadWrite()) state.SkipWithError("no board");
    const auto t0 = Clock::now();
    const TEzyComPackStats st = b.Pack(0, 0, false, EncodeDateTime(2024, 3, 5));
    const double s = Seconds(Clock::now() - t0);
    if (st.Kept != kMessages - kMessages / 10) state.SkipWithError("wrong count");
    before = st.BytesBefore;
    state.SetIterationTime(s);
    total += s;
  }
  g_pack = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(before * state.iterations());
}

void BM_PlainCopyOfTheTwoFiles(benchmark::State& state) {
  const std::string src = Fixture(), dst = harness::RunWorkDir() + "copy-";
  double total = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bytes = 0;
    for (const char* f : kFiles) bytes += bench::CopyPlain(src + f, dst + f);
    const double s = Seconds(Clock::now() - t0);
    state.SetIterationTime(s);
    total += s;
  }
  g_copy = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes * state.iterations());
}

BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopyOfTheTwoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  veldra::LogEcho = false;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_copy > 0) std::printf("EzyCom pack: %.2f x a plain copy of the two files\n", g_pack / g_copy);
  return 0;
}
