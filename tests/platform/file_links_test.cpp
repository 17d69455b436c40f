// Links, FIFOs and devices under data-file names: the platform calls that
// create or rewrite a file never write through a link, and the openers of
// regular files refuse everything else at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/planted_link.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using testing::PlantedLink;
using testing::ReadFile;
using testing::TempDir;

struct Call {
  const char* name;
  std::function<int(const std::string& path)> run;
  int result;             // what the call gives with a link under the name
  bool replacesTheLink;   // a new regular file takes the name
};

const Call kCalls[] = {
    {"File::Create", [](const std::string& p) { File f; return f.Create(p); }, kDosAccessDenied, false},
    {"File::Create with lock", [](const std::string& p) { File f; return f.Create(p, true); },
     kDosAccessDenied, false},
    {"File::CreateNew", [](const std::string& p) { File f; return f.CreateNew(p); }, kDosAccessDenied, false},
    {"File::OpenNoFollow", [](const std::string& p) { File f; return f.OpenNoFollow(p, true); },
     kDosAccessDenied, false},
    {"File::Open for writing", [](const std::string& p) { File f; return f.Open(p, OpenMode{Access::Write, Share::DenyNone}); },
     kDosAccessDenied, false},
    {"File::OpenRegular for updates",
     [](const std::string& p) { File f; return f.OpenRegular(p, OpenMode{Access::ReadWrite, Share::DenyAll}, true); },
     kDosAccessDenied, false},
    {"File::OpenAppend", [](const std::string& p) { File f; return f.OpenAppend(p, true); }, kDosAccessDenied, false},
    {"File::OpenPlainForReading", [](const std::string& p) { File f; return f.OpenPlainForReading(p); },
     kDosAccessDenied, false},
    {"ReplaceFileContents", [](const std::string& p) { return ReplaceFileContents(p, "new content"); }, kDosOk,
     true},
    {"CopyFileData with replace",
     [](const std::string& p) {
       TempDir src;
       testing::WriteFile(src.file("from"), "copied");
       return CopyFileData(src.file("from"), p, true);
     },
     kDosOk, true},
};

TEST(FileLinks, NoCallWritesThroughALinkUnderTheName) {
  for (const auto target : {PlantedLink::Target::File, PlantedLink::Target::Missing}) {
    for (const Call& call : kCalls) {
      SCOPED_TRACE(std::string(call.name) + (target == PlantedLink::Target::File ? " (file)" : " (dangling)"));
      TempDir dir;
      PlantedLink link(dir.file("DATA.VDR"), target);
      EXPECT_EQ(call.run(link.name()), call.result);
      EXPECT_TRUE(link.OutsideUntouched());
      if (call.replacesTheLink) {
        EXPECT_TRUE(link.NameIsRegularFile());
        // The new file's mode is its own, not the one of the file the link named.
        struct stat st;
        ASSERT_EQ(::lstat(link.name().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
      } else {
        EXPECT_TRUE(link.NameIsLink());
      }
    }
  }
}

TEST(FileLinks, CreateStillRewritesARegularFileInPlace) {
  TempDir dir;
  testing::WriteFile(dir.file("a.dat"), "old content");
  struct stat before, after;
  ASSERT_EQ(::stat(dir.file("a.dat").c_str(), &before), 0);
  File f;
  ASSERT_EQ(f.Create(dir.file("a.dat"), true), kDosOk);
  ASSERT_EQ(f.Write("new", 3), kDosOk);
  ASSERT_EQ(f.Close(), kDosOk);
  ASSERT_EQ(::stat(dir.file("a.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file: its lockers keep it
  EXPECT_EQ(ReadFile(dir.file("a.dat")), "new");
  EXPECT_EQ(f.Create(dir.file("nodir/a.dat")), kDosPathNotFound);
}

TEST(FileLinks, WorkFilesSkipLinksAtTheirNames) {
  TempDir dir;
  File f;
  std::string first;
  ASSERT_EQ(CreateUniqueFile(dir.dir(), "w", ".tmp", f, first), kDosOk);
  f.Close();
  // The names come from a running number: plant links at the next ones.
  const unsigned long n = std::stoul(first.substr(dir.dir().size() + 1));
  std::vector<std::unique_ptr<PlantedLink>> links;
  for (unsigned long k = 1; k <= 3; ++k)
    links.push_back(std::make_unique<PlantedLink>(dir.dir() + "w" + std::to_string(n + k) + ".tmp",
                                                  k == 2 ? PlantedLink::Target::Missing : PlantedLink::Target::File));
  std::string next;
  ASSERT_EQ(CreateUniqueFile(dir.dir(), "w", ".tmp", f, next), kDosOk);
  EXPECT_EQ(next, dir.dir() + "w" + std::to_string(n + 4) + ".tmp");
  ASSERT_EQ(f.Write("work", 4), kDosOk);
  f.Close();
  for (const auto& link : links) {
    EXPECT_TRUE(link->OutsideUntouched()) << link->name();
    EXPECT_TRUE(link->NameIsLink());
  }
}

std::vector<std::string> g_refused;

TEST(FileLinks, EveryRefusedOpenThatMayWriteIsReportedWithItsName) {
  TempDir dir;
  PlantedLink link(dir.file("OUT.FLO"));
  SetLinkRefusalHandler([](const std::string& path) { g_refused.push_back(path); });
  const std::uint64_t before = LinkRefusals();
  File f;
  EXPECT_EQ(f.OpenAppend(link.name(), true), kDosAccessDenied);
  EXPECT_EQ(f.Create(link.name()), kDosAccessDenied);
  // Reading through a link is no refusal of a write.
  EXPECT_EQ(f.Open(link.name(), OpenMode{Access::Read, Share::DenyNone}), kDosOk);
  f.Close();
  EXPECT_EQ(f.OpenPlainForReading(link.name()), kDosAccessDenied);
  // A loop of links on the way is not a link under the name.
  ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
  EXPECT_NE(f.OpenAppend(dir.file("loop") + "/x", true), kDosOk);
  SetLinkRefusalHandler(nullptr);
  EXPECT_EQ(g_refused, (std::vector<std::string>{link.name(), link.name()}));
  EXPECT_EQ(LinkRefusals() - before, 2u);
  EXPECT_TRUE(link.OutsideUntouched());
}

TEST(FileLinks, ARefusalOnAThreadThatHoldsThemIsReportedWhereItIsHandedOver) {
  TempDir dir;
  PlantedLink link(dir.file("A0000001.TIC"));
  g_refused.clear();
  SetLinkRefusalHandler([](const std::string& path) { g_refused.push_back(path); });
  const std::uint64_t before = LinkRefusals();
  std::vector<std::string> held;
  std::thread helper([&] {
    HeldLinkRefusals refusals;
    File f;
    EXPECT_EQ(f.OpenAppend(link.name(), true), kDosAccessDenied);
    held = refusals.Take();
    EXPECT_EQ(refusals.Take(), std::vector<std::string>{});
  });
  helper.join();
  EXPECT_EQ(g_refused, std::vector<std::string>{});
  EXPECT_EQ(LinkRefusals(), before);
  ASSERT_EQ(held, std::vector<std::string>{link.name()});
  ReportHeldLinkRefusal(held[0]);
  // This thread holds none: its own refusal is reported at once.
  File f;
  EXPECT_EQ(f.OpenAppend(link.name(), true), kDosAccessDenied);
  SetLinkRefusalHandler(nullptr);
  EXPECT_EQ(g_refused, (std::vector<std::string>{link.name(), link.name()}));
  EXPECT_EQ(LinkRefusals() - before, 2u);
  EXPECT_TRUE(link.OutsideUntouched());
}

TEST(FileLinks, TheAppendOfAFollowedLogGoesThroughAnExistingLinkOnly) {
  // The main log: sysops link it elsewhere on purpose.
  TempDir dir;
  PlantedLink link(dir.file("veldra.log"));
  File f;
  ASSERT_EQ(f.OpenAppend(link.name(), false, 0644, true), kDosOk);
  ASSERT_EQ(f.Write("line\n", 5), kDosOk);
  f.Close();
  EXPECT_EQ(ReadFile(link.target()), PlantedLink::OutsideBytes() + "line\n");
  // A dangling one is not made into a file out there.
  PlantedLink dangling(dir.file("areamgr.log"), PlantedLink::Target::Missing);
  EXPECT_EQ(f.OpenAppend(dangling.name(), true, 0644, true), kDosAccessDenied);
  EXPECT_TRUE(dangling.OutsideUntouched());
  // A missing name is created under the name itself.
  ASSERT_EQ(f.OpenAppend(dir.file("new.log"), true, 0644, true), kDosOk);
  f.Close();
  EXPECT_TRUE(IsRegularFile(dir.file("new.log")));
}

// Waits for the call on a thread of its own, so that a call that blocks fails
// the test instead of hanging it.
int WithinSeconds(const std::function<int()>& call) {
  auto result = std::make_shared<std::atomic<int>>(-1);
  std::thread([call, result] { result->store(call()); }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result->load() == -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return result->load();
}

TEST(FileLinks, RegularOpensAndCreatesRefuseFifosDevicesAndDirectories) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : std::vector<std::string>{dir.file("fifo"), "/dev/zero", "/dev/null", dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WithinSeconds([path] {
                File f;
                return f.OpenRegular(path, OpenMode{Access::Read, Share::DenyNone}, true);
              }),
              kDosAccessDenied);
    EXPECT_EQ(WithinSeconds([path] {
                File f;
                return f.Create(path);
              }),
              kDosAccessDenied);
    EXPECT_EQ(WithinSeconds([path] {
                std::string data;
                return ReadWholeFile(path, data);
              }),
              kDosAccessDenied);
  }
  testing::WriteFile(dir.file("plain"), "abc");
  File f;
  ASSERT_EQ(f.OpenRegular(dir.file("plain"), OpenMode{Access::Read, Share::DenyNone}), kDosOk);
  char buf[3];
  ASSERT_EQ(f.Read(buf, 3), kDosOk);  // a blocking descriptor again, reading as ever
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(f.OpenRegular(dir.file("missing"), OpenMode{}), kDosFileNotFound);
}

}  // namespace
}  // namespace veldra::platform
