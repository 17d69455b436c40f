// A scan of 2,000 tagged mails (four files of 500 parts of 768 bytes, sent by
// the transport as another system would) from a plain-style incoming
// directory: each checked, spooled, keyed and acknowledged into a reply
// mailbox whose replies are counted. And the internet log processing over
// 50,000 entries, one in five acknowledged (dropped), the rest kept. Beside
// them, on the same bytes in the same run: a plain read of the 2,000 mail
// files and a plain copy of INTLOG.VDR.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/plain_files.h"
#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/packed.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "msgbase/mail_incoming.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

constexpr int kFiles = 4;
constexpr std::size_t kFileBytes = 500 * 768;
constexpr std::size_t kMails = kFiles * 500;
constexpr std::uint32_t kLogEntries = 50000;
constexpr std::int32_t kNow = 1709647629;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

void Empty(const std::string& dir) {
  for (const std::string& n : Names(dir)) platform::RemoveFile(dir + n);
}

void Configure(const std::string& me, const char* own) {
  ResetSetupForTests();
  SetupDir = me;
  Setup.Akas[0] = MakeNetAddress(2, 280, own[0] == 's' ? 5 : 6);
  Setup.WorkPath = me;
  Setup.Mail.OwnAddress = own;
  Setup.Mail.InboxPath = me + "in/";
  Setup.Mail.OutboxPath = me + "out/";
  Setup.Mail.MailLogPath = me + "copies/";
  Setup.Mail.InExtension = "MSG";
  Setup.Mail.OutExtension = "MSG";
  Setup.Mail.ClientStyle = pop_normal;
  Setup.Mail.PartSizeKB = 3;
  Setup.Mail.MailSerial = 1;
  Setup.Mail.ResendDays = 2;
  Setup.Mail.MaxResends = 3;
}

struct Fixture {
  std::string root, a, b;
  std::map<std::string, std::string> mails;  // b's incoming mails, by name
  std::string log;                           // INTLOG.VDR of 50,000 entries

  Fixture() {
    LogEcho = false;
    platform::SetClockForTests(kNow);  // no entry of the log is overdue
    SetSetupSaveHook([] { return true; });
    root = harness::RunWorkDir();
    a = root + "a/";
    b = root + "b/";
    for (const std::string& me : {a, b})
      for (const char* sub : {"", "in", "out", "copies"}) platform::MakeDirPath(me + sub);

    // The sender: its files go out as tagged parts into its outgoing mailbox.
    Configure(a, "sysop@a.example");
    for (int f = 0; f < kFiles; ++f) {
      const std::string path = a + "F" + std::to_string(f) + ".ZIP";
      std::string data(kFileBytes, '\0');
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + f * 7 + i / 251) % 256);
      platform::ReplaceFileContents(path, data, 0600);
      PacketRecord rec;
      InitPacketRecord(rec, MakeNetAddress(2, 280, 5), MakeNetAddress(2, 280, 6), "F.ZIP", "Bob", "Sysop");
      rec.EmailAddr = "bob@b.example";
      rec.TaggedMail = true;
      rec.Flavours = MakeFlavours({FlavourType::Attach});
      rec.AttachPaths = {path};
      rec.IdStamp = MsgIdStamp();
      if (!SendFileParts(rec)) std::abort();
    }
    for (const std::string& n : Names(a + "out/")) {
      std::string text;
      platform::ReadWholeFile(a + "out/" + n, text);
      mails[n] = text;
    }
    if (mails.size() != kMails) std::abort();

    // The receiver links the sender.
    NodeMGRrec node;
    std::memset(&node, 0, sizeof node);
    node.Address = MakeNetAddress(2, 280, 5);
    node.InetAddress.assign("sysop@a.example");
    TNodeFile nodes;
    if (!nodes.CreateNew(b) || !nodes.Add(node)) std::abort();
    nodes.Close();

    for (std::uint32_t i = 0; i < kLogEntries; ++i) {
      InternetLogRecord r;
      ZeroRecord(r);
      r.CopyName = "C" + std::to_string(i) + ".MSG";
      r.SentTime = kNow;
      r.ChangeTime = kNow;
      r.IdStamp = 0x65E70000u;
      r.IdSerial = i + 1;
      r.Result = i % 5 == 0 ? irc_Acknowledged : irc_None;
      log.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
  }

  void BecomeReceiver() const {
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    Configure(b, "bob@b.example");
    AllocRecordBuffers();
    OpenNodeList();
  }
  // b's incoming mailbox as it arrived, no spool, no keys, no replies.
  void RestoreInbox() const {
    Empty(b + "in/");
    Empty(b + "out/");
    for (const char* f : {"INTSPOOL.IDX", "INTSPOOL.VDR", "FILEDUPE.VDR"}) platform::RemoveFile(b + f);
    for (const auto& [n, text] : mails) platform::ReplaceFileContents(b + "in/" + n, text, 0600);
  }
  std::int64_t MailBytes() const {
    std::int64_t n = 0;
    for (const auto& [name, text] : mails) n += static_cast<std::int64_t>(text.size());
    return n;
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_ScanOf2000TaggedMails(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  fx.BecomeReceiver();
  for (auto _ : state) {
    state.PauseTiming();
    fx.RestoreInbox();
    state.ResumeTiming();
    ScanIncomingMail();
  }
  // Every mail taken and answered by one reply.
  if (!Names(fx.b + "in/").empty()) state.SkipWithError("mails left in the mailbox");
  if (Names(fx.b + "out/").size() != kMails) state.SkipWithError("not one reply a mail");
  state.SetBytesProcessed(state.iterations() * fx.MailBytes());
}
BENCHMARK(BM_ScanOf2000TaggedMails)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the same mail files read whole, one after the other.
void BM_PlainReadOfTheMails(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  fx.RestoreInbox();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& [n, text] : fx.mails) total += bench::ReadPlain(fx.b + "in/" + n);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * fx.MailBytes());
}
BENCHMARK(BM_PlainReadOfTheMails)->Unit(benchmark::kMillisecond);

void BM_ProcessIntLogOf50000Entries(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  fx.BecomeReceiver();
  for (auto _ : state) {
    state.PauseTiming();
    platform::ReplaceFileContents(fx.b + "INTLOG.VDR", fx.log, 0600);
    state.ResumeTiming();
    ProcessIntLog();
  }
  std::string left;
  platform::ReadWholeFile(fx.b + "INTLOG.VDR", left);
  if (left.size() != kLogEntries / 5 * 4 * sizeof(InternetLogRecord)) state.SkipWithError("wrong entries kept");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.log.size()));
}
BENCHMARK(BM_ProcessIntLogOf50000Entries)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: INTLOG.VDR copied as cp would.
void BM_PlainCopyOfTheLog(benchmark::State& state) {
  const Fixture& fx = TheFixture();
  platform::ReplaceFileContents(fx.b + "INTLOG.VDR", fx.log, 0600);
  for (auto _ : state) benchmark::DoNotOptimize(bench::CopyPlain(fx.b + "INTLOG.VDR", fx.b + "INTLOG.CPY"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.log.size()));
}
BENCHMARK(BM_PlainCopyOfTheLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
