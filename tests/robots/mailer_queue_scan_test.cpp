#include "robots/mailer_queue_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/outbound_maint.h"
#include "tests/support/byte_fields.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/outbound_queues.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr std::int64_t kNow = 1798848000;

// FILQUEUE.FD as FrontDoor lays it out: the 1024-byte header, then records
// of length, time, flags, reserved, the address and the path.
std::string QueueHeader() {
  return testing::ByteRecord(1024)
      .Chars(0, std::string_view("FrontDoor File Queue\x1a", 21))
      .U16(22, 256)
      .U32(24, static_cast<std::uint32_t>(kNow));
}
std::string QueueRecord(std::uint32_t flags, const std::string& address, const std::string& path) {
  return testing::ByteRecord(16 + address.size() + path.size())
      .U16(0, static_cast<std::uint16_t>(12 + 2 + address.size() + path.size()))
      .U32(2, static_cast<std::uint32_t>(kNow))
      .U32(6, flags)
      .Str(14, address)
      .Str(15 + address.size(), path);
}

// The flags of every record of the queue file, in order.
std::vector<std::uint32_t> RecordFlags(const std::string& bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = 1024; at + 14 <= bytes.size(); at += 2 + testing::U16At(bytes, at))
    out.push_back(testing::U32At(bytes, at + 6));
  return out;
}

std::size_t Count(const testing::LogCapture& log, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(log.lines.begin(), log.lines.end(), [&](const LoggedLine& l) { return l.text == text; }));
}

class MailerQueueScanTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    FreshSetupTest::SetUp();
    Reset();
    platform::SetClockForTests(kNow);
    SetupDir = tmp.dir();
    for (const char* d : {"tic", "queue", "outbound", "mailer", "hold", "files", "elsewhere"})
      MakeDirPath(tmp.dir() + d);
    veldra::Setup.TicOutPath = tmp.dir() + "tic/";
    veldra::Setup.QueuePath = tmp.dir() + "queue/";
    veldra::Setup.OutboundPath = tmp.dir() + "outbound/";
    veldra::Setup.MailerOutboundPath = tmp.dir() + "mailer/";
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    SetMsgWriterForTests(MsgBaseType::Internet, [this](PacketRecord& rec, TextFile&, const MsgWriterCall&) {
      sent.push_back(rec.AttachPaths.empty() ? std::string() : rec.AttachPaths[0]);
      tagged.push_back(rec.TaggedMail);
      return sendWorks;
    });
  }
  void TearDown() override {
    Reset();
    platform::SetClockForTests(std::nullopt);
    ResetSetupDirForTests();
    FreshSetupTest::TearDown();
  }
  static void Reset() {
    ResetOutboundMaintForTests();
    ResetFileQueueForTests();
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    RunCounters = {};
  }

  // 2:280/2 with a holding directory, 2:280/3 by e-mail (crash mail too,
  // hold mail not, tagged parts), 2:280/4 plain.
  void InstallNodes() {
    TNodeFile nf;
    ASSERT_TRUE(nf.CreateNew(SetupDir));
    NodeMGRrec hold = testing::Node(2, 280, 2);
    hold.HoldDir.assign(tmp.dir() + "hold/");
    NodeMGRrec mail = testing::Node(2, 280, 3, "Sysop", "sysop@example.org");
    mail.InetSend = kInetEverythingOnHold;
    mail.InetReroute = kRerouteCrash;
    mail.InetEncodeFreq = true;
    ASSERT_TRUE(nf.Add(hold));
    ASSERT_TRUE(nf.Add(mail));
    ASSERT_TRUE(nf.Add(testing::Node(2, 280, 4)));
    nf.Close();
    AllocRecordBuffers();
    OpenNodeList();
  }
  std::string Queue() const { return tmp.file("mailer/FILQUEUE.FD"); }
  std::vector<std::string> Candidates() const {
    std::vector<std::string> out;
    for (const auto& c : PurgeCandidates())
      if (!c.Name.empty()) out.push_back(c.Name);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  std::vector<std::string> sent;
  std::vector<bool> tagged;
  bool sendWorks = true;
};

// What happens to one queued file, by its record's flags and its node.
TEST_F(MailerQueueScanTest, FrontDoorRecordsAreReroutedByFlagsAndNode) {
  InstallNodes();
  struct Case {
    std::uint32_t flags;
    const char* address;
    const char* file;          // below the temp directory
    bool recordDeleted, fileStays, inHold;
    bool mailed;
  } cases[] = {
      // Without kStqAlways the mailer keeps it, even for a holding node.
      {0, "2:280/2", "tic/AB000001.TIC", false, true, false, false},
      // Holding: our own TIC is moved, a BBS area's file and a pass-through
      // file are copied, so they stay for the area and the other links.
      {kStqAlways, "2:280/2", "tic/AB000002.TIC", true, false, true, false},
      {kStqAlways, "2:280/2", "files/AREA.ZIP", true, true, true, false},
      {kStqAlways, "2:280/2", "queue/PASS.ZIP", true, true, true, false},
      // E-mail: our own bundle is erased after the send, a BBS file stays.
      {kStqAlways | kStqCrash, "2:280/3", "outbound/00010002.MO1", true, false, false, true},
      {kStqAlways, "2:280/3", "files/MAILED.ZIP", true, true, false, true},
      // Hold mail may not go by e-mail for this node; nor anything for a
      // plain node: the mailer sends it.
      {kStqAlways | kStqHold, "2:280/3", "outbound/00010002.TU1", false, true, false, false},
      {kStqAlways, "2:280/4", "outbound/00010002.WE1", false, true, false, false},
  };
  std::string bytes = QueueHeader();
  for (const Case& c : cases) {
    WriteFile(tmp.file(c.file), c.file);
    bytes += QueueRecord(c.flags, c.address, tmp.file(c.file));
  }
  WriteFile(Queue(), bytes);
  CollectPurgeCandidates();
  testing::LogCapture log;
  ScanFrontDoorQueue();

  const std::vector<std::uint32_t> flags = RecordFlags(ReadFile(Queue()));
  ASSERT_EQ(flags.size(), std::size(cases));
  std::vector<std::string> mailed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ((flags[i] & kStqDeleted) != 0, c.recordDeleted) << c.file;
    EXPECT_EQ(flags[i] & ~kStqDeleted, c.flags) << c.file;
    EXPECT_EQ(Exists(tmp.file(c.file)), c.fileStays) << c.file;
    EXPECT_EQ(Exists(tmp.file("hold/" + platform::NamePart(c.file))), c.inHold) << c.file;
    if (c.mailed) mailed.push_back(tmp.file(c.file));
  }
  EXPECT_EQ(sent, mailed);
  EXPECT_EQ(tagged, std::vector<bool>(mailed.size(), true));
  EXPECT_EQ(RunCounters.InternetReroutes, 2u);
  // Every queued file is kept from the purge, the unmoved record's too.
  EXPECT_TRUE(Candidates().empty());
  EXPECT_EQ(Count(log, "Moving file to holding directory for 2:280/2"), 3u);
  EXPECT_EQ(Count(log, "Re-routing files via internet for 2:280/3"), 2u);
  // The lock is ours only while scanning.
  EXPECT_FALSE(Exists(tmp.file("mailer/FILQUEUE.LCK")));
}

// A send that fails leaves the file and its record: the mailer still sends
// it, and the next run tries the e-mail again.
TEST_F(MailerQueueScanTest, AFailedSendKeepsFileAndRecord) {
  InstallNodes();
  const std::string file = tmp.file("outbound/00010002.MO1");
  WriteFile(file, "bundle");
  WriteFile(Queue(), QueueHeader() + QueueRecord(kStqAlways, "2:280/3", file));
  sendWorks = false;
  ScanFrontDoorQueue();
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(RecordFlags(ReadFile(Queue())), std::vector<std::uint32_t>{kStqAlways});
  EXPECT_EQ(sent, std::vector<std::string>{file});
  sendWorks = true;
  ScanFrontDoorQueue();
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(RecordFlags(ReadFile(Queue())), std::vector<std::uint32_t>{kStqAlways | kStqDeleted});
}

TEST_F(MailerQueueScanTest, ALockedQueueIsWaitedForThenDisablesThePurge) {
  InstallNodes();
  WriteFile(tmp.file("tic/AB000001.TIC"), "t");
  const std::string bytes = QueueHeader() + QueueRecord(kStqAlways, "2:280/2", tmp.file("tic/AB000001.TIC"));
  WriteFile(Queue(), bytes);
  WriteFile(tmp.file("mailer/FILQUEUE.LCK"), "");  // the mailer's
  CollectPurgeCandidates();
  testing::LogCapture log;
  ScanFrontDoorQueue();
  EXPECT_EQ(Count(log, tmp.file("mailer/") + "FILQUEUE.FD locked, retrying for 30 seconds"), 30u);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().text, "System is busy, FILQUEUE.FD will not be scanned");
  EXPECT_EQ(log.lines.back().mark, '!');
  EXPECT_EQ(ReadFile(Queue()), bytes);
  EXPECT_TRUE(Exists(tmp.file("mailer/FILQUEUE.LCK")));
  EXPECT_TRUE(PurgeCandidates().empty());
  PurgeOldOutboundFiles();
  EXPECT_TRUE(Exists(tmp.file("tic/AB000001.TIC")));
}

TEST_F(MailerQueueScanTest, ALockLeftByAKilledRunOfOursIsCleared) {
  InstallNodes();
  const std::string file = tmp.file("tic/AB000001.TIC");
  WriteFile(file, "t");
  WriteFile(Queue(), QueueHeader() + QueueRecord(kStqAlways, "2:280/2", file));
  WriteFile(tmp.file("mailer/FILQUEUE.LCK"), "999999 VELDRA\n");  // no flock held
  testing::LogCapture log;
  ScanFrontDoorQueue();
  EXPECT_EQ(Count(log, tmp.file("mailer/") + "FILQUEUE.FD locked, retrying for 30 seconds"), 0u);
  EXPECT_TRUE(Exists(tmp.file("hold/AB000001.TIC")));
  EXPECT_FALSE(Exists(tmp.file("mailer/FILQUEUE.LCK")));
}

TEST_F(MailerQueueScanTest, NoQueueFileIsNotCreated) {
  ScanFrontDoorQueue();
  EXPECT_FALSE(Exists(Queue()));
}

// D'Bridge queue lines keep the files they name in the queue path or the
// TIC path, whatever the case; a path elsewhere protects nothing, even when
// a candidate has that name.
TEST_F(MailerQueueScanTest, DBridgeLinesProtectQueuedFiles) {
  for (const char* f : {"queue/PASS.ZIP", "queue/OTHER.ZIP", "queue/EVIL.ZIP", "queue/FREE.ZIP", "tic/ab000001.tic",
                        "tic/AB000002.TIC"})
    WriteFile(tmp.file(f), "x");
  const std::string lower = platform::DirPart(tmp.file("tic/ab000001.tic"));
  WriteFile(tmp.file("mailer/Q-00207S.001"),
            "C T " + tmp.file("queue/PASS.ZIP") + " PASS.ZIP K\r\n" +
                "N  T " + lower + "ab000001.tic ab000001.tic\r\n" +
                "HT " + tmp.file("tic/AB000002.TIC") + " AB000002.TIC K\n" +
                "H T " + tmp.file("elsewhere/OTHER.ZIP") + " OTHER.ZIP\r\n" +
                "C T " + tmp.file("queue/../elsewhere/EVIL.ZIP") + " EVIL.ZIP\r\n" + "garbage\r\n\r\n");
  CollectPurgeCandidates();
  ScanDBridgeQueues();
  EXPECT_EQ(Candidates(), (std::vector<std::string>{"EVIL.ZIP", "FREE.ZIP", "OTHER.ZIP"}));
}

}  // namespace
}  // namespace veldra
