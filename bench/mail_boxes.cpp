// Reading every message of a 10,000-message NetTamer mailbox one after the
// other, and removing 100 of its messages (each removal a crash-safe rewrite
// of the whole mailbox), beside a plain copy of the same file: one copy for
// the reading, one crash-safe copy for each removal.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/logging.h"
#include "harness/work_dir.h"
#include "msgbase/mail_boxes.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

constexpr int kMessages = 10000;
constexpr int kRemoved = 100;

struct Fixture {
  std::string dir, box, original;
  Fixture() {
    dir = harness::RunWorkDir();
    box = dir + "MAIL.DLU";
    original = dir + "MAIL.ORG";
    std::string text;
    for (int i = 0; i < kMessages; ++i) {
      text += "\x7f\r\n+OK 900 octets\r\nReceived: from host" + std::to_string(i) +
              ".example by mail.example\r\nFrom: Sender <sender@host.example>\r\nTo: sysop@fido.example\r\n"
              "Subject: Message " + std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) + "@host.example>\r\n\r\n";
      for (int l = 0; l < 10; ++l) text += "A line of the body of an ordinary mail, some sixty characters.\r\n";
    }
    text += "\x7f\r\n";
    platform::File f;
    f.Create(original);
    f.Write(text.data(), text.size());
    f.Close();
    LogEcho = false;
  }
  void Restore() const { platform::CopyFileData(original, box, true); }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_ReadEveryMessage(benchmark::State& state) {
  Fixture& fx = TheFixture();
  fx.Restore();
  for (auto _ : state) {
    int read = 0;
    for (std::int32_t pos = 0; pos != -1; ++read) {
      SMTPobj m(fx.dir, "MAIL.DLU", "", "");
      m.SetStyle(pop_nettamer);
      m.SetMsgPos(pos);
      m.ReadMessage();
      pos = m.GetNextMsgPos();
    }
    if (read != kMessages) state.SkipWithError("a message was missed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadEveryMessage)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheMailbox(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    platform::CopyFileData(fx.original, fx.dir + "COPY.DLU", false);
    platform::RemoveFile(fx.dir + "COPY.DLU");
  }
}
BENCHMARK(BM_PlainCopyOfTheMailbox)->Unit(benchmark::kMillisecond);

// Every 100th message goes, as a receiving run that takes the transport's
// mails out of a mailbox of ordinary ones would do.
void BM_Remove100Messages(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    fx.Restore();
    state.ResumeTiming();
    int removed = 0;
    for (std::int32_t pos = 0, n = 0; pos != -1; ++n) {
      SMTPobj m(fx.dir, "MAIL.DLU", "", "");
      m.SetStyle(pop_nettamer);
      m.SetMsgPos(pos);
      m.ReadMessage();
      if (n % (kMessages / kRemoved) == 0) {
        m.RemoveMessage();
        ++removed;
      }
      pos = m.GetNextMsgPos();
    }
    if (removed != kRemoved) state.SkipWithError("wrong number removed");
  }
  state.SetItemsProcessed(state.iterations() * kRemoved);
}
BENCHMARK(BM_Remove100Messages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Plain100SafeCopies(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state)
    for (int i = 0; i < kRemoved; ++i) platform::CopyFileData(fx.original, fx.dir + "COPY.DLU", true);
  state.SetItemsProcessed(state.iterations() * kRemoved);
}
BENCHMARK(BM_Plain100SafeCopies)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
