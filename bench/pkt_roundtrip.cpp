// Packet throughput: a packet of 10,000 echomail messages (about 1.5 KB of
// text each) written through TPktFile, one append a message, and read back
// message by message, beside the reference of the same bytes written into a
// new file with one plain write a message and read back whole. The
// difference is what the packet layer adds: building each packed message,
// the terminator kept after every append, and the parsing on the way back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/logging.h"
#include "msgbase/msg_pkt.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "harness/work_dir.h"

namespace {

using namespace veldra;

constexpr int kMessages = 10000;

TPktMessage Message(int i) {
  TPktMessage m;
  m.OrigNet = m.DestNet = 280;
  m.OrigNode = 1;
  m.DestNode = 2;
  m.DateTime = "05 Mar 24  14:07:09";
  m.ToName = "All";
  m.FromName = "Sysop";
  m.Subject = "Report " + std::to_string(i);
  m.Text = "AREA:FILES.NEW\r\x01MSGID: 2:280/1 " + std::to_string(10000000 + i) + "\r";
  while (m.Text.size() < 1500) m.Text += "A line of a report on the new files of the day, long enough.\r";
  m.Text += " * Origin: VELDRA (2:280/1)\rSEEN-BY: 280/1\r\x01PATH: 280/1\r";
  return m;
}

const std::vector<TPktMessage>& Messages() {
  static const std::vector<TPktMessage> all = [] {
    std::vector<TPktMessage> v;
    for (int i = 0; i < kMessages; ++i) v.push_back(Message(i));
    return v;
  }();
  return all;
}

void BM_PacketWriteAndRead(benchmark::State& state) {
  LogEcho = false;
  const std::string name = harness::RunWorkDir() + "bench.pkt";
  const auto& messages = Messages();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    platform::RemoveFile(name);
    int r = 0;
    std::string error;
    auto out = TPktFile::CreateNew(name, TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, ""), r, error);
    if (!out) state.SkipWithError(error.c_str());
    for (const TPktMessage& m : messages)
      if (out->AppendMessage(m) != 0) state.SkipWithError("append");
    out.reset();
    auto in = TPktFile::OpenReadOnly(name, r, error);
    int read = 0;
    for (TPktMessage m; in->ReadMessage(m);) ++read;
    if (read != kMessages) state.SkipWithError("not read back");
    bytes += static_cast<std::int64_t>(in->FileSize());
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}

// The same bytes with one plain write a message, read back whole.
void BM_PlainCopy(benchmark::State& state) {
  const std::string name = harness::RunWorkDir() + "plain.pkt";
  std::vector<std::string> chunks;
  for (const TPktMessage& m : Messages()) chunks.push_back(PackedMessageBytes(m));
  const PktHeaderBytes header = TPktFile::HeaderBytes(TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, ""));
  std::int64_t bytes = 0;
  std::string back;
  for (auto _ : state) {
    platform::RemoveFile(name);
    platform::File out;
    if (out.CreateNew(name, 0644, true) != 0) state.SkipWithError("create");
    out.Write(header.data(), header.size());
    for (const std::string& c : chunks) out.Write(c.data(), c.size());
    out.Write("\0\0", 2);
    out.Close();
    platform::ReadWholeFile(name, back);
    bytes += static_cast<std::int64_t>(back.size());
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_PacketWriteAndRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
