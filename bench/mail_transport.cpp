// A 10 MB file sent as tagged e-mail into a plain-style mailbox: 976 parts of
// 10752 bytes, each a mail with its CRC and encoded lines, its kept copy and
// its internet log record. Beside it, on the same bytes in the same run: a
// plain copy of the file, and zlib's crc32 over it.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "harness/work_dir.h"

namespace {

using namespace veldra;

constexpr std::size_t kFileSize = 10u << 20;

struct Fixture {
  std::string dir, file;
  std::string data;
  Fixture() {
    dir = harness::RunWorkDir();
    file = dir + "TENMEG.ZIP";
    data.resize(kFileSize);
    std::uint64_t x = 88172645463325252ull;
    for (char& c : data) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    platform::File f;
    f.Create(file);
    f.Write(data.data(), data.size());
    f.Close();
    LogEcho = false;
    SetupDir = dir;
    Setup.Mail.OwnAddress = "sysop@fido.example";
    Setup.Mail.OutboxPath = dir + "out/";
    Setup.Mail.MailLogPath = dir + "copies/";
    Setup.Mail.OutExtension = "MSG";
    Setup.Mail.ClientStyle = pop_normal;
    Setup.Mail.PartSizeKB = 0;
    SetSetupSaveHook([] { return true; });
  }
  // Every run starts from empty mailboxes and no internet log.
  void Clear() const {
    for (const char* sub : {"out/", "copies/"}) {
      std::vector<std::string> names;
      platform::ListDirectory(dir + sub, names);
      for (const std::string& n : names) platform::RemoveFile(dir + sub + n);
    }
    platform::RemoveFile(dir + "INTLOG.VDR");
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_SendTaggedFile(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    fx.Clear();
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 280, 5), MakeNetAddress(2, 280, 6), "TENMEG.ZIP", "Bob", "Sysop");
    rec.EmailAddr = "bob@example.org";
    rec.TaggedMail = true;
    rec.Flavours = MakeFlavours({FlavourType::Attach});
    rec.AttachPaths = {fx.file};
    rec.IdStamp = MsgIdStamp();  // as PostMessage stamps every message
    state.ResumeTiming();
    if (!SendFileParts(rec)) state.SkipWithError("the file was not sent whole");
  }
  std::vector<std::string> names;
  platform::ListDirectory(fx.dir + "out/", names);
  if (names.size() != (kFileSize + 10751) / 10752) state.SkipWithError("wrong number of mails");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SendTaggedFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainCopyOfTheFile(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) platform::CopyFileData(fx.file, fx.dir + "COPY.ZIP", true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_PlainCopyOfTheFile)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32OfTheFile(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(fx.data.data()), static_cast<uInt>(fx.data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ZlibCrc32OfTheFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
