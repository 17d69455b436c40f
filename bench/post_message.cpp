// Posting throughput: 10,000 messages of 3 KB each written line by line into
// a work file and posted to a writer that reads and counts every part, beside
// the reference of the same lines written into a new file with plain writes,
// read back and erased. The difference is what the posting core adds: the
// kludge, tear and origin lines, the part scan and the line-end handling.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

constexpr int kMessages = 10000;
constexpr std::size_t kMessageBytes = 3 * 1024;

// About 3 KB of lines of 72 characters, each ended by CR.
const std::vector<std::string>& MessageLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    std::size_t total = 0;
    for (int i = 0; total < kMessageBytes; ++i) {
      std::string line = "Line " + std::to_string(i) + " of a report on new files: ";
      while (line.size() < 71) line += static_cast<char>('a' + (line.size() * 7 + i) % 26);
      line += '\r';
      total += line.size();
      v.push_back(line);
    }
    return v;
  }();
  return lines;
}

void Prepare() {
  ResetSetupForTests();
  ResetMsgUnitForTests();
  SetupDir = harness::RunWorkDir();
  LogEcho = false;
}

void BM_PostMessage(benchmark::State& state) {
  Prepare();
  std::int64_t textBytes = 0;
  SetMsgWriterForTests(MsgBaseType::Jam, [&](PacketRecord&, TextFile& work, const MsgWriterCall& call) {
    std::string text;
    bool more = false;
    ReadPartText(text, work, more);
    textBytes += static_cast<std::int64_t>(call.kludges.size() + text.size() + call.origin.size());
    return true;
  });
  const auto& lines = MessageLines();
  for (auto _ : state) {
    for (int m = 0; m < kMessages; ++m) {
      PacketRecord rec;
      InitPacketRecord(rec, MakeNetAddress(1, 2, 3), MakeNetAddress(1, 2, 4), "New files", "All", "VELDRA");
      TextFile work;
      OpenMsgWorkFile(work);
      for (const auto& line : lines) WriteMsgText(work, line);
      if (!PostMessage(rec, work, true, MsgBaseType::Jam, true, 0, true, false)) state.SkipWithError("not posted");
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
  state.SetBytesProcessed(textBytes);
  ResetMsgUnitForTests();
}

// The same lines through plain writes into a new private file, read back
// whole and erased: the floor that the file system sets.
void BM_PlainWrites(benchmark::State& state) {
  Prepare();
  const auto& lines = MessageLines();
  std::int64_t textBytes = 0;
  std::string back;
  for (auto _ : state) {
    for (int m = 0; m < kMessages; ++m) {
      platform::File f;
      std::string path;
      if (platform::CreateUniqueFile(SetupDir, "", ".TMP", f, path, 0600) != 0) state.SkipWithError("create");
      for (const auto& line : lines) f.Write(line.data(), line.size());
      f.Close();
      platform::ReadWholeFile(path, back);
      textBytes += static_cast<std::int64_t>(back.size());
      platform::RemoveFile(path);
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(kMessages) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
  state.SetBytesProcessed(textBytes);
}

BENCHMARK(BM_PostMessage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWrites)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
