// Netmail throughput: 10,000 netmails written by WriteNetmailMsg into an
// empty netmail directory, beside the reference of 10,000 plain files of
// the same size created there. The difference is what a netmail costs
// beyond a file: the number scan, the header, the locked work file that is
// synced and renamed to its number without replacing anything, and the
// sync of the directory, so that no mailer ever meets a partial message
// and none is lost when the machine stops.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "harness/work_dir.h"

namespace {

using namespace veldra;

constexpr int kNetmails = 10000;
const std::string kText = "Hello,\r\ryour file request was answered; the files follow by file attach.\r";

std::string FreshDir(const std::string& name, int round) {
  const std::string dir = harness::RunWorkDir() + name + std::to_string(round) + "/";
  platform::MakeDirPath(dir);
  return dir;
}

void BM_WriteNetmails(benchmark::State& state) {
  ResetSetupForTests();
  ResetMsgUnitForTests();
  SetupDir = harness::RunWorkDir();
  LogEcho = false;
  TextFile work;
  OpenMsgWorkFile(work);
  WriteMsgText(work, kText);
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "Your request", "Sysop", "VELDRA");
  const std::string kludges = "\x01MSGID: 2:280/1 12345678\r\x01INTL 2:280/2 2:280/1\r";
  int round = 0;
  for (auto _ : state) {
    Setup.NetmailOutPath.assign(FreshDir("net", round++));
    ResetMsgUnit();
    for (int i = 0; i < kNetmails; ++i) {
      ResetMsgWorkFile(work);
      PacketRecord copy = rec;
      if (!WriteNetmailMsg(copy, work, kludges, "", "", "")) state.SkipWithError("not written");
    }
  }
  EraseMsgWorkFile(work);
  state.counters["netmails/s"] =
      benchmark::Counter(static_cast<double>(kNetmails) * state.iterations(), benchmark::Counter::kIsRate);
  ResetMsgUnitForTests();
}

// As many plain files of the same size, created new and written once each.
void BM_PlainFiles(benchmark::State& state) {
  const std::string bytes(kNetMailSize + 60 + kText.size() + 1, 'x');
  int round = 0;
  for (auto _ : state) {
    const std::string dir = FreshDir("plain", round++);
    for (int i = 1; i <= kNetmails; ++i) {
      platform::File f;
      if (f.CreateNew(dir + std::to_string(i) + ".MSG") != 0) state.SkipWithError("create");
      f.Write(bytes.data(), bytes.size());
      f.Close();
    }
  }
  state.counters["netmails/s"] =
      benchmark::Counter(static_cast<double>(kNetmails) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteNetmails)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
