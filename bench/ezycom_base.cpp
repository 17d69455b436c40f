// A pack of an EzyCom board of 20,000 messages (every tenth deleted) beside
// a plain copy of its two files; the ratio is printed at the end.
#include <benchmark/benchmark.h>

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
// Large enough for the tenth that is deleted to come out even: 20,000 messages leave 18,000 after
// a pack.
constexpr int kMessages = 20000;
// The two files of board 1, the board number used both when the fixture is built and when a copy
// is packed.
const char* const kFiles[] = {"MSGH001.BBS", "MSGT001.BBS"};

// Set by the two benchmarks and read by main once they have run; g_copy stays 0 if the copy
// benchmark was filtered out.
double g_pack = 0, g_copy = 0;

// The board that every run packs a copy of.
const std::string& Fixture() {
  // The initializer of the static runs on the first call only, so the cost of adding the messages
  // is paid once and the source board stays as built.
  static const std::string dir = [] {
    const std::string base = harness::RunWorkDir() + "src/";
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadWrite()) std::abort();
    for (int i = 0; i < kMessages; ++i) {
      TEzyComMessage m;
      m.FromName = "Sender " + std::to_string(i);
      m.ToName = "All";
      m.Subject = "Message " + std::to_string(i);
      // Marks messages 9, 19, 29 and so on up to 19,999.
      m.Attr = i % 10 == 9 ? kEzyDeleted : 0;
      m.PostDate = TEzyComBase::DateTimeToDosTime(EncodeDateTime(2024, 3, 5, 14, 7, 8));
      // std::to_string writes the sum in decimal, so message 0 gets 1709637632 and no two messages
      // share an id.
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
  std::int64_t before = 0;
  g_pack = bench::TimeIterations(state, [&] {
    // Pack changes the board it works on, so each iteration starts again from a fresh copy of the
    // fixture.
    bench::CopyPlainFiles(src, base + "AREA1/", kFiles);
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadWrite()) state.SkipWithError("no board");
    TEzyComPackStats st;
    // Only these seconds are returned as the iteration's time; the copy and the open before them
    // are not counted.
    const double s = bench::SecondsOf([&] { st = b.Pack(0, 0, false, EncodeDateTime(2024, 3, 5)); });
    if (st.Kept != kMessages - kMessages / 10) state.SkipWithError("wrong count");
    before = st.BytesBefore;
    return s;
  });
  state.SetBytesProcessed(before * state.iterations());
}

void BM_PlainCopyOfTheTwoFiles(benchmark::State& state) {
  g_copy = bench::TimePlainCopies(state, Fixture(), harness::RunWorkDir() + "copy-", kFiles);
}

BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopyOfTheTwoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  veldra::LogEcho = false;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The test avoids a division by zero when no copy was timed.
  if (g_copy > 0) std::printf("EzyCom pack: %.2f x a plain copy of the two files\n", g_pack / g_copy);
  return 0;
}
