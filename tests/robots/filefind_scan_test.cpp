/*
 * Runs the FileFind scanners over small message bases and packets built on disk, then checks two
 * things: which messages became requests, and what changed in the files. A test installs its
 * areas, writes its messages and calls ScanMessageBasesForFileFind, or ScanBundleForFileFind for
 * mail in transit; the requests then stand in FindRequests. In a base a request is marked as
 * received, so a second scan passes it by, while a scanned packet is deleted instead. Dates are
 * chosen against 5 March 2024. The last tests use bases written or read by crashmail and jamnntpd,
 * to show that the formats hold outside this program.
 */
#include "robots/filefind_scan.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msg_pkt.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/msgbase/ezycom_fixture.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/pcboard_fixture.h"
#include "tests/support/msgbase/squish_bytes.h"
#include "tests/support/robots/filefind_fixture.h"
#include "tic/processor_setup.h"

namespace veldra {
namespace {

using testing::FileFindTest;
using testing::FindAreaRec;

// Common ground for the tests of each kind of base: builders for *.MSG messages and a short view
// of the requests found. The derived fixtures call its SetUp first, since they build their bases
// below the directory it provides.
class FindScan : public FileFindTest {
 protected:
  // A message to the robot, from a user, of today.
  static TMsgMessage Msg(const std::string& to, const std::string& subject, const std::string& from = "Joe User",
                         std::uint16_t attr = 0, const std::string& text = "") {
    TMsgMessage m;
    m.ToName = to;
    m.FromName = from;
    m.Subject = subject;
    m.DateTime = "05 Mar 24  10:00:00";
    m.OrigZone = 2;
    m.OrigNet = 280;
    m.OrigNode = 9;
    m.Attribute = attr;
    m.Text = text.empty() ? "Please find it.\r" : text;
    return m;
  }
  std::uint16_t AddMsg(const std::string& folder, const TMsgMessage& m) {
    TMsgDir d;
    d.Create(folder);
    return d.AddMessage(m);
  }
  static std::uint16_t MsgAttr(const std::string& path) {
    // The attribute word of a *.MSG header lies at bytes 186 and 187, low byte first. Reading it
    // from the raw file checks what was really written.
    std::string bytes = testing::ReadFile(path);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[186]) | static_cast<std::uint8_t>(bytes[187]) << 8);
  }
  // Gives the subjects in the order in which the requests were collected, so one comparison checks
  // both the choice and the order.
  static std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    for (const auto& r : FindRequests) out.push_back(r->SearchText);
    return out;
  }
};

TEST_F(FindScan, MsgDirectoryTakesRobotMessagesAndMarksThem) {
  const std::string folder = dir.dir() + "msg/";
  platform::MakeDir(folder);
  InstallFindAreas({FindAreaRec("Msgs", MsgBaseKind::Msg, dir.dir() + "msg")});
  // Blanks around names and subject are there to be trimmed. The MSGID names 2:280/7.3 while the
  // header says 2:280/9, so the test can tell which of the two gave the origin.
  AddMsg(folder, Msg(" veldra ", " ZIPTOOL ", " Joe User ", 0, "Hi\r\x01MSGID: 2:280/7.3@fidonet 12345678\r"));
  AddMsg(folder, Msg("VELDRA", "RECEIVED", "Joe User", kMsgReceived));
  AddMsg(folder, Msg("VELDRA", "REPLY", "Veldra 2:280/1"));
  AddMsg(folder, Msg("All", "NOT ROBOT"));
  AddMsg(folder, Msg("AUTOFIND", "LOCAL", "Joe User", kMsgLocal));
  TMsgMessage old = Msg("VELDRA", "OLD");
  // 64 days before 5 March 2024, well past the limit of 30 set below.
  old.DateTime = "01 Jan 24  10:00:00";
  AddMsg(folder, old);
  AddMsg(folder, Msg("VELDRA", "NOMSGID"));
  // The first message added becomes 2.msg, so RECEIVED is 3.msg and the last one, NOMSGID, is
  // 8.msg. Both files are read before the scan to have something to compare with.
  const std::string receivedBefore = testing::ReadFile(folder + "3.msg");
  const std::string firstBefore = testing::ReadFile(folder + "2.msg");
  veldra::Setup.FileFindMaxAgeDays = 30;

  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"ZIPTOOL", "NOMSGID"}));
  EXPECT_EQ(RunCounters.FileFindRequests, 2u);
  const FindRequestOBJ& r = *FindRequests[0];
  EXPECT_EQ(r.FromName, "Joe User");
  EXPECT_EQ(r.AreaIndex, 1);
  EXPECT_EQ(r.MsgId, "2:280/7.3@fidonet 12345678");
  EXPECT_TRUE(CompareNetAddress(r.Origin, MakeNetAddress(2, 280, 7, 3)));
  // Without a MSGID the origin falls back to the address in the header.
  EXPECT_TRUE(CompareNetAddress(FindRequests[1]->Origin, MakeNetAddress(2, 280, 9)));
  // Only the received bit changed in the header.
  std::string firstAfter = testing::ReadFile(folder + "2.msg");
  EXPECT_EQ(MsgAttr(folder + "2.msg"), kMsgReceived);
  // The received bit lies in the low byte. Once that byte is put back, the file must equal its
  // earlier state, which proves that no other byte was touched.
  firstAfter[186] = firstBefore[186];
  EXPECT_EQ(firstAfter, firstBefore);
  EXPECT_EQ(testing::ReadFile(folder + "3.msg"), receivedBefore);
  for (const char* n : {"4.msg", "5.msg", "6.msg", "7.msg"}) EXPECT_EQ(MsgAttr(folder + n) & kMsgReceived, 0) << n;
  EXPECT_NE(console.find("Scanning .MSG directory  : " + folder), std::string::npos);

  // A second run finds nothing new; with local requests answered the local one counts.
  veldra::Setup.FileFindLocal = true;
  // Each scan starts with an empty list, so the requests of the first run are gone. ZIPTOOL and
  // NOMSGID are marked by now, and OLD is still too old.
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), std::vector<std::string>{"LOCAL"});
}

TEST_F(FindScan, TheHundredAndFirstRobotMessageStaysUnmarked) {
  const std::string folder = dir.dir() + "msg/";
  platform::MakeDir(folder);
  InstallFindAreas({FindAreaRec("Msgs", MsgBaseKind::Msg, folder)});
  for (int i = 1; i <= 101; ++i) AddMsg(folder, Msg("VELDRA", "FILE" + std::to_string(i)));
  ScanMessageBasesForFileFind();
  EXPECT_EQ(FindRequests.size(), 100u);
  EXPECT_EQ(RunCounters.FileFindRequests, 100u);
  int unmarked = 0;
  // The 101 messages are 2.msg to 102.msg. The one that found no room must stay unmarked, or a
  // later scan would pass over it and the request would be lost.
  for (int i = 2; i <= 102; ++i) unmarked += (MsgAttr(folder + std::to_string(i) + ".msg") & kMsgReceived) == 0;
  EXPECT_EQ(unmarked, 1);
  EXPECT_FALSE(ScanMailForFileFind);
}

// ---- JAM ----

class FindScanJam : public FindScan {
 protected:
  void SetUp() override {
    FindScan::SetUp();
    base = dir.dir() + "jam/req";
    platform::MakeDir(dir.dir() + "jam");
    testing::MakeEmptyJamBase(base);
    AreaMGRRec a = FindAreaRec("Jam", MsgBaseKind::Jam, base);
    // AKA index 1 makes this area answer as 2:280/5, not as the main address 2:280/1.
    a.AkaIndex = 1;
    InstallFindAreas({a});
  }
  void Add(const std::string& to, const std::string& subject, const std::string& from = "Joe User",
           std::uint32_t attr = MSG_TYPEECHO, const std::string& orig = "2:280/9", const std::string& msgId = "") {
    // The base is opened for this one message and released when the method returns, so the scan
    // later finds no writer in its way.
    TJamBase b(base);
    ASSERT_TRUE(b.OpenReadWrite());
    TJamMessage m;
    m.ToName = to;
    m.FromName = from;
    m.Subject = subject;
    m.OrigAddr = orig;
    m.MsgId = msgId;
    m.Attribute = attr;
    m.DateWritten = static_cast<std::int32_t>(testing::kFileFindNow);
    m.Text = "Find it.\r";
    ASSERT_TRUE(b.AddMessage(m));
  }
  std::vector<std::uint32_t> Attributes() {
    TJamBase b(base);
    EXPECT_TRUE(b.OpenReadOnly());
    std::vector<std::uint32_t> out;
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TJamMessage m;
      EXPECT_TRUE(b.ReadMessage(i, m));
      // The other attribute bits are masked off, so the expected lists need to name only read and
      // local.
      out.push_back(m.Attribute & (MSG_READ | MSG_LOCAL));
    }
    return out;
  }
  std::uint32_t ModCounter() {
    TJamBase b(base);
    EXPECT_TRUE(b.OpenReadOnly());
    b.ReadBaseHeader();
    return b.BaseHdr.ModCounter.get();
  }
  std::string base;
};

TEST_F(FindScanJam, TheThreeNamesByIndexCrcAndTheirMarks) {
  Add("VELDRA", "ONE");
  Add("VELDRA+", "PLUS");
  Add("autofind", "AUTO", "Joe User", MSG_TYPEECHO, "2:280/9.4");
  // The area's own address is 2:280/5, so this one is taken and the next, for 2:280/1, is not. The
  // sender VELDRA 2:280/1 of the message after that is not this area's robot name, and its request
  // is accepted.
  Add("Veldra 2:280/5", "AKA");
  Add("Veldra 2:280/1", "OTHER AKA");
  Add("VELDRA", "ROBOT SENDER", "VELDRA 2:280/1");
  Add("VELDRA", "SEEN", "Joe User", MSG_TYPEECHO | MSG_READ);
  Add("VELDRA", "LOCAL", "Joe User", MSG_TYPEECHO | MSG_LOCAL);
  Add("VELDRA", "");
  // Taken after the messages are added, so the difference later comes from the scan alone.
  const std::uint32_t before = ModCounter();

  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"ONE", "AUTO", "AKA", "ROBOT SENDER"}));
  EXPECT_EQ(RunCounters.FileFindRequests, 4u);
  // The counter goes up by one for each message marked, here four times.
  EXPECT_EQ(ModCounter(), before + 4);
  const std::uint32_t R = MSG_READ;
  // One entry per message in the order added. VELDRA+ is not taken in a JAM base, and the message
  // with an empty subject is neither taken nor marked.
  EXPECT_EQ(Attributes(), (std::vector<std::uint32_t>{R, 0, R, R, 0, R, R, MSG_LOCAL, 0}));
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 280, 9)));
  EXPECT_TRUE(CompareNetAddress(FindRequests[1]->Origin, MakeNetAddress(2, 280, 9, 4)));
  EXPECT_EQ(FindRequests[3]->FromName, "VELDRA 2:280/1");
  EXPECT_NE(console.find("Scanning JAM msg base    : " + base), std::string::npos);
}

TEST_F(FindScanJam, MsgIdGivesTheOriginAndAMissingAddressLeavesZoneZero) {
  // The header address is left empty, so the origin can only come from the MSGID.
  Add("VELDRA", "WITH MSGID", "Joe", MSG_TYPEECHO, "", "2:281/3 0000abcd");
  Add("VELDRA", "BARE", "Joe", MSG_TYPEECHO, "");
  ScanMessageBasesForFileFind();
  ASSERT_EQ(FindRequests.size(), 2u);
  EXPECT_EQ(FindRequests[0]->MsgId, "2:281/3 0000abcd");
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 281, 3)));
  EXPECT_EQ(FindRequests[1]->Origin.zone.get(), 0);
}

TEST_F(FindScanJam, ABaseAnotherWriterHoldsIsNotMarked) {
  Add("VELDRA", "ONE");
  platform::File other;
  ASSERT_EQ(other.Open(base + ".JHR", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // A JAM writer locks the first byte of the .JHR file. Holding that byte through a second handle
  // plays the part of another program at work in the base.
  ASSERT_EQ(platform::TryLockRange(other, 0, 1, true), 0);
  const std::uint32_t before = ModCounter();
  ScanMessageBasesForFileFind();
  // A request that cannot be marked must not be taken, as it would be answered again on the next
  // run. The base is left alone with one log entry, and the message is found once the lock is
  // gone.
  EXPECT_TRUE(FindRequests.empty());
  EXPECT_EQ(ModCounter(), before);
  EXPECT_EQ(Attributes(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(Logged('?').size(), 1u);
  platform::UnlockRange(other, 0, 1);
  ScanMessageBasesForFileFind();
  EXPECT_EQ(FindRequests.size(), 1u);
}

TEST_F(FindScanJam, SubfieldsPastTheirHeaderOrTheFileAreNotRead) {
  Add("VELDRA", "GOOD");
  // A subject subfield claiming more than the header's subfield length.
  TJamBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  JamIdxRec e;
  ASSERT_TRUE(b.ReadIndex(0, e));
  JamHdr h;
  ASSERT_TRUE(b.ReadHeaderAt(e.HdrOffset.get(), h));
  // The base is closed before its header file is changed behind its back.
  b.Close();
  std::string jhr = testing::ReadFile(base + ".JHR");
  const std::size_t subs = e.HdrOffset.get() + sizeof(JamHdr);
  // A JAM subfield starts with eight bytes: the id, then at offset 4 the length of its data. The
  // next one begins 8 + length bytes further on. The loop stops when fewer than eight bytes are
  // left.
  for (std::size_t at = subs; at + 8 <= subs + static_cast<std::size_t>(h.SubfieldLen.get());) {
    const std::uint16_t id = static_cast<std::uint8_t>(jhr[at]) | static_cast<std::uint8_t>(jhr[at + 1]) << 8;
    const std::uint32_t len = static_cast<std::uint8_t>(jhr[at + 4]) | static_cast<std::uint8_t>(jhr[at + 5]) << 8;
    if (id == JAMSFLD_SUBJECT) {
      // The subject GOOD is 4 bytes long, so a length of 0x0004 becomes 0x7F04, or 32516, far past
      // the end of this header's subfields.
      jhr[at + 5] = 0x7F;  // 32K and more
      break;
    }
    at += 8 + len;
  }
  testing::WriteFile(base + ".JHR", jhr);
  ScanMessageBasesForFileFind();
  ASSERT_EQ(FindRequests.size(), 1u);
  // The subject reaches at most to the end of the header's subfields.
  EXPECT_LE(FindRequests[0]->SearchText.size(), 72u);
  // The damage costs only the length: the message is still taken, and its subject begins with the
  // real text.
  EXPECT_EQ(FindRequests[0]->SearchText.substr(0, 4), "GOOD");
}

// ---- EzyCom and PCBoard ----

// The attribute bits of an EzyCom header (byte 30). The driver's names for
// them clash with the BBS list's names in reports/, which this test also
// sees, so they are spelt out here.
constexpr std::uint8_t kEzyDel = 0x01, kEzyRcvd = 0x10, kEzyLcl = 0x40;

TEST_F(FindScan, EzyComBoardRequestsAndTheirMarks) {
  using testing::EzyFixtureMessage;
  InstallBbsAreas(12, {});  // EzyCom 1.10 boards
  veldra::Setup.MsgBasePath.assign(dir.dir() + "ezy/");
  AreaMGRRec a = FindAreaRec("Ezy", MsgBaseKind::EzyCom, "");
  a.Board = 3;
  InstallFindAreas({a});
  auto msg = [](const std::string& to, const std::string& subject, std::uint8_t attr = 0,
                const std::string& from = "Joe User") {
    EzyFixtureMessage m;
    m.header.to = to;
    m.header.from = from;
    m.header.subject = subject;
    m.header.attr = attr;
    // The header's own address is 2:280/9.2, with the parts in the order zone, net, node, point.
    // It counts when the text has no MSGID.
    m.header.orig[0] = 2, m.header.orig[1] = 280, m.header.orig[2] = 9, m.header.orig[3] = 2;
    m.text = "Find it.\r";
    return m;
  };
  EzyFixtureMessage withId = msg("VELDRA", "MSGID");
  withId.text = "\x01MSGID: 2:281/4 abcd\rFind it.\r";
  // Each message but the first and the last fails for one reason of its own, so a wrong result
  // points to the test that broke.
  const std::vector<EzyFixtureMessage> msgs = {msg("VELDRA", "ONE"),
                                               msg("VELDRA", "RECEIVED", kEzyRcvd),
                                               msg("VELDRA", "DELETED", kEzyDel),
                                               msg("VELDRA", "LOCAL", kEzyLcl),
                                               msg("VELDRA", "ROBOT", 0, "Veldra 2:280/1"),
                                               msg("ALL", "CHAT"),
                                               withId};
  const std::string areaDir = dir.dir() + "ezy/AREA1";
  testing::WriteEzyBoard(areaDir, "MH00003.BBS", "MT00003.BBS", testing::EzyBoardBytes(msgs));
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"ONE", "MSGID"}));
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 280, 9, 2)));
  EXPECT_TRUE(CompareNetAddress(FindRequests[1]->Origin, MakeNetAddress(2, 281, 4)));
  const std::string headers = testing::ReadFile(areaDir + "/MH00003.BBS");
  ASSERT_EQ(headers.size(), 7 * 186u);
  std::vector<std::uint8_t> attrs;
  // A header takes 186 bytes, so the attribute of message i, counted from 0, is at i * 186 + 30.
  // Messages 1 and 7 gain the received bit, and the others keep what they had.
  for (std::size_t i = 0; i < 7; ++i) attrs.push_back(static_cast<std::uint8_t>(headers[i * 186 + 30]));
  EXPECT_EQ(attrs, (std::vector<std::uint8_t>{kEzyRcvd, kEzyRcvd, kEzyDel, kEzyLcl, 0, 0, kEzyRcvd}));
  EXPECT_NE(console.find("Scanning EzyCom msg base : AREA1 (1) (7)"), std::string::npos) << console;

  // A board that is not there is not made.
  FindAreas[1]->Board = 4;
  ScanMessageBasesForFileFind();
  EXPECT_FALSE(testing::Exists(areaDir + "/MH00004.BBS"));
}

TEST_F(FindScan, PCBoardRequestsTheirDatesAndMarks) {
  using testing::PcbFixtureMessage;
  const std::string base = dir.dir() + "pcb/MSGS";
  platform::MakeDir(dir.dir() + "pcb");
  InstallFindAreas({FindAreaRec("Pcb", MsgBaseKind::PCBoard, base)});
  // PCBoard dates are month-day-year. 03-01-24 is 4 days old and passes; 02-01-24 is 33 days old
  // and does not.
  veldra::Setup.FileFindMaxAgeDays = 10;
  auto msg = [](std::uint32_t n, const std::string& to, const std::string& subject, char status = ' ',
                const std::string& date = "03-01-24", const std::string& from = "JOE USER") {
    PcbFixtureMessage m;
    m.number = n;
    m.status = status;
    m.to = to;
    m.from = from;
    m.subject = subject;
    m.date = date;
    // Here each message carries a MSGID, from which the origin is expected.
    m.text = "\x01MSGID: 2:280/9 0000beef\rFind it.\r";
    return m;
  };
  const testing::PcbBaseFiles f = testing::PcbBaseBytes(
      {msg(1, "VELDRA", "PUBLIC"), msg(2, "VELDRA", "PRIVATE", '*'), msg(3, "VELDRA", "READ", '-'),
       msg(4, "VELDRA", "OLD", ' ', "02-01-24"), msg(5, "VELDRA", "ROBOT", ' ', "03-01-24", "VELDRA 2:280/1"),
       msg(6, "ALL", "CHAT"), msg(7, "VELDRA", "YEAR 80", ' ', "03-01-80"), msg(8, "VELDRA", "BAD DATE", ' ', "03-01-xx")});
  testing::WriteFile(base, f.messages);
  testing::WriteFile(base + ".IDX", f.index);
  ScanMessageBasesForFileFind();
  // PCBoard reads the year 80 as 2080: not old.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"PUBLIC", "PRIVATE", "YEAR 80", "BAD DATE"}));
  EXPECT_EQ(FindRequests[0]->FromName, "JOE USER");
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 280, 9)));
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  // One character per message gives the whole base as a string. A blank is public and unread and
  // becomes a minus sign; a star is private and unread and becomes a plus sign. The blanks that
  // remain are OLD, ROBOT and CHAT.
  std::string statuses;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    PCBMsgRec h;
    ASSERT_TRUE(b.ReadHeaderAt(b.ReadIndexOffset(i), h));
    statuses += h.Status;
  }
  // A private request stays private once read.
  EXPECT_EQ(statuses, "-+-   --");
}

// ---- Hudson, GoldBase and Squish ----

// One base for every board: only the boards of FileFind areas are read, the
// robot's messages are numbered on the console before the other tests, and
// only the received bit changes in a header.
TEST_F(FindScan, HudsonAndGoldBaseRequestsByBoardAndTheirMarks) {
  using testing::HudsonHdrSpec;
  struct Case {
    const testing::HudsonLayout& layout;
    MsgBaseKind kind;
    const char* heading;
  };
  const Case cases[] = {{testing::kHudsonLayout, MsgBaseKind::Hudson, "Scanning HMB msg number  : "},
                        {testing::kGoldBaseLayout, MsgBaseKind::GoldBase, "Scanning GoldBase msg number : "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    // Each kind gets a directory of its own, so the files of the first pass cannot be found by the
    // second.
    const std::string hmb = dir.dir() + "hmb" + std::to_string(static_cast<int>(c.kind)) + "/";
    platform::MakeDir(hmb);
    veldra::Setup.MsgBasePath.assign(hmb);
    veldra::Setup.FileFindMaxAgeDays = 30;
    AreaMGRRec a = FindAreaRec("Hmb", c.kind, "");
    a.Board = 3;
    InstallFindAreas({a});
    auto msg = [](std::uint32_t n, const std::string& to, const std::string& subject, std::uint16_t attr = 0,
                  std::uint16_t board = 3, const std::string& from = "Joe User", const std::string& date = "03-01-24") {
      HudsonHdrSpec h;
      h.msgNum = n, h.toName = to, h.subject = subject, h.msgAttr = attr, h.board = board, h.fromName = from;
      h.postDate = date;
      return std::pair<HudsonHdrSpec, std::string>(h, "Find it.\r");
    };
    auto withId = msg(1, "VELDRA", "ONE");
    withId.second = "\x01MSGID: 2:281/4 abcd\rFind it.\r";
    const testing::HudsonFixture f = testing::BuildHudsonBase(
        c.layout, {withId, msg(2, "VELDRA", "RECEIVED", 0x10), msg(3, "VELDRA", "DELETED", 0x01),
                   msg(4, "VELDRA", "LOCAL", 0x40), msg(5, "VELDRA", "ROBOT", 0, 3, "VELDRA 2:280/1"),
                   msg(6, "VELDRA", "OTHER BOARD", 0, 4), msg(7, "VELDRA", "OLD", 0, 3, "Joe User", "01-01-24"),
                   msg(8, "ALL", "CHAT"), msg(9, "VELDRA", "TWO", 0, 3, "Joe User", "03-01-xx")});
    testing::WriteHudsonBase(hmb, c.layout, f);
    // The console text builds up over both passes; without this the second check could match lines
    // from the first.
    console.clear();
    ScanMessageBasesForFileFind();
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"ONE", "TWO"}));
    ASSERT_EQ(FindRequests.size(), 2u);
    EXPECT_EQ(FindRequests[0]->FromName, "Joe User");
    EXPECT_EQ(FindRequests[0]->AreaIndex, 1);
    EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 281, 4)));
    // TWO has no MSGID and still gets a full address with a zone, unlike a Squish message without
    // one.
    EXPECT_TRUE(CompareNetAddress(FindRequests[1]->Origin, MakeNetAddress(2, 5020, 1)));
    const std::string hdr = testing::ReadFile(hmb + testing::HudsonFileName(c.layout, "MSGHDR"));
    ASSERT_EQ(hdr.size(), f.hdr.size());
    std::vector<std::uint32_t> attrs;
    for (std::size_t i = 0; i < 9; ++i)
      attrs.push_back(testing::GetWidth(hdr, i * c.layout.hdrSize + c.layout.at.msgAttr, c.layout.attrWidth));
    // The attribute word is found through the layout, as its place and width may differ between
    // the two kinds. Only messages 1 and 9 gain the value 0x10; message 2 had it before.
    EXPECT_EQ(attrs, (std::vector<std::uint32_t>{0x10, 0x10, 0x01, 0x40, 0, 0, 0, 0, 0x10}));
    // The indexes count from 0, so these are messages 2 to 8, the ones not taken. Their headers
    // have to match byte for byte.
    for (std::size_t i : {1u, 2u, 3u, 4u, 5u, 6u, 7u})
      EXPECT_EQ(hdr.substr(i * c.layout.hdrSize, c.layout.hdrSize), f.hdr.substr(i * c.layout.hdrSize, c.layout.hdrSize))
          << i;
    // Message 6 lies on another board and 8 is for ALL, so neither is numbered. Message 7 is
    // addressed to the robot and shows up although it then proves too old.
    EXPECT_NE(console.find(std::string(c.heading) + " (1) (2) (3) (4) (5) (7) (9)\n"), std::string::npos) << console;
  }
}

class FindScanSquish : public FindScan {
 protected:
  void SetUp() override {
    FindScan::SetUp();
    platform::MakeDir(dir.dir() + "sq");
    base = dir.dir() + "sq/REQ";
    InstallFindAreas({FindAreaRec("Squish", MsgBaseKind::Squish, base)});
  }
  // The DOS date in the low word, as Squish stores it.
  static std::uint32_t Written(unsigned year, unsigned month, unsigned day) {
    // The year counts from 1980 in the upper bits, then month and day. For 1 March 2024 that is 44
    // * 512 + 3 * 32 + 1 = 22625.
    return (year - 1980) << 9 | month << 5 | day;
  }
  static testing::SqFrameSpec Frame(const std::string& to, const std::string& subject, std::uint32_t attr = 0,
                                    const std::string& from = "Joe User", std::uint32_t written = Written(2024, 3, 1)) {
    testing::SqFrameSpec s;
    s.to = to, s.subj = subject, s.attr = attr, s.from = from, s.dateWritten = written;
    // Control lines are empty by default, so a frame has no MSGID unless a test adds one.
    s.ctrl = "";
    return s;
  }
  void Write(const testing::SqFixture& f) {
    testing::WriteFile(base + ".SQD", f.sqd);
    testing::WriteFile(base + ".SQI", f.sqi);
  }
  std::vector<std::uint32_t> Attrs(const testing::SqFixture& f) {
    const std::string sqd = testing::ReadFile(base + ".SQD");
    std::vector<std::uint32_t> out;
    // Frames are looked up by the offsets the builder recorded, so the check does not depend on
    // the links between them.
    for (std::uint32_t at : f.offsets) out.push_back(testing::U32At(sqd, at + testing::sqframe::Attr));
    return out;
  }
  std::string base;
};

TEST_F(FindScanSquish, RequestsAlongTheChainAndTheirMarks) {
  veldra::Setup.FileFindMaxAgeDays = 30;
  testing::SqFrameSpec withId = Frame(" veldra ", " ZIPTOOL ", 0, " Joe User ");
  // In Squish the control lines stand apart from the text and follow each other without carriage
  // returns. The MSGID therefore ends where the next control byte begins.
  withId.ctrl = "\x01MSGID: 2:281/4.2 abcd\x01PID: X";
  const testing::SqFixture f = testing::BuildSquishBase(
      {withId, Frame("VELDRA", "RECEIVED", 4), Frame("VELDRA", "LOCAL", 256),
       Frame("VELDRA", "ROBOT", 0, "Veldra 2:280/1"), Frame("VELDRA", "OLD", 0, "Joe User", Written(2024, 1, 1)),
       Frame("ALL", "CHAT"), Frame("VELDRA", "NO DATE", 0, "Joe User", 0)});
  Write(f);
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"ZIPTOOL", "NO DATE"}));
  ASSERT_EQ(FindRequests.size(), 2u);
  EXPECT_EQ(FindRequests[0]->FromName, "Joe User");
  EXPECT_EQ(FindRequests[0]->MsgId, "2:281/4.2 abcd");
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 281, 4, 2)));
  // No MSGID: no origin, the zone stays 0.
  EXPECT_EQ(FindRequests[1]->Origin.zone, 0);
  // 4 is the received bit and 256 the local one. The first and the last frame are newly marked.
  // The last has no date at all, which does not count as old.
  EXPECT_EQ(Attrs(f), (std::vector<std::uint32_t>{4, 4, 256, 0, 0, 0, 4}));
  EXPECT_NE(console.find("Scanning Squish msg base : " + base), std::string::npos);
  // Marked once: a second run finds nothing; answering local requests takes the local one.
  veldra::Setup.FileFindLocal = true;
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), std::vector<std::string>{"LOCAL"});
}

TEST_F(FindScanSquish, AChainLeadingBackOrOutOfTheFileEnds) {
  testing::SqFixture f = testing::BuildSquishBase({Frame("VELDRA", "ONE"), Frame("VELDRA", "TWO")});
  testing::ByteRecord link(4);
  link.U32(0, f.offsets[0]);
  // The second frame now points back to the first. The scan has to notice this, end, and still
  // report each message once.
  f.sqd.replace(f.offsets[1] + testing::sqframe::NextFrame, 4, link.bytes());
  Write(f);
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"ONE", "TWO"}));

  link.U32(0, static_cast<std::uint32_t>(f.sqd.size()) + 1000);
  f.sqd.replace(f.offsets[0] + testing::sqframe::NextFrame, 4, link.bytes());
  // The copy in memory was never marked, so writing it again also clears the marks of the first
  // scan. Without that, ONE would be skipped as received.
  Write(f);
  // The first frame's link now leads 1000 bytes past the end of the file. ONE is still taken, and
  // TWO can no longer be reached.
  ScanMessageBasesForFileFind();
  EXPECT_EQ(Subjects(), std::vector<std::string>{"ONE"});
}

// ---- Packets and bundles ----

class FindScanPkt : public FindScan {
 protected:
  void SetUp() override {
    FindScan::SetUp();
    // The untagged area takes mail without an area tag, that is netmail; the other takes only
    // messages tagged FILEFIND. They become areas 1 and 2.
    AreaMGRRec tagged = FindAreaRec("B tagged", MsgBaseKind::Pkt, "");
    tagged.EchoTag.assign("FILEFIND");
    InstallFindAreas({FindAreaRec("A netmail", MsgBaseKind::Pkt, ""), tagged});
    platform::MakeDir(dir.dir() + "in");
  }
  std::string WritePkt(const std::string& name, const std::vector<testing::FindPacked>& msgs) {
    const std::string path = dir.dir() + "in/" + name;
    testing::WriteFindPacket(path, msgs);
    return path;
  }
};

TEST_F(FindScanPkt, PacketRequestsByAreaTagAndThePacketGoes) {
  // The fields are addressee, subject and area tag, then optionally sender and text. AUTOFIND is
  // not taken from this untagged message. OTHER.AREA belongs to no area, and the reply comes from
  // the robot itself.
  const std::string path = WritePkt(
      "0000abcd.pkt", {{"AUTOFIND", "AUTO", ""},
                       {"VELDRA", "NETMAIL", "", "Joe User", "\x01MSGID: 2:5020/1.7 1234abcd\r"},
                       {"VELDRA", "TAGGED", "FILEFIND"},
                       {"VELDRA", "UNKNOWN", "OTHER.AREA"},
                       {"VELDRA", "REPLY", "", "Veldra 2:280/1"},
                       {"VELDRA 2:280/1", "WITH AKA", "FILEFIND"}});
  ScanBundleForFileFind(path);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"NETMAIL", "TAGGED", "WITH AKA"}));
  EXPECT_EQ(FindRequests[0]->AreaIndex, 1);
  EXPECT_EQ(FindRequests[0]->MsgId, "2:5020/1.7 1234abcd");
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 5020, 1, 7)));
  // A packed message names only net and node, so without a MSGID the zone stays 0.
  EXPECT_TRUE(CompareNetAddress(FindRequests[1]->Origin, MakeNetAddress(0, 5020, 1)));
  EXPECT_EQ(FindRequests[1]->AreaIndex, 2);
  EXPECT_EQ(RunCounters.FileFindRequests, 3u);
  // Messages in a packet are not marked. The packet is removed once it has been scanned, and that
  // keeps its requests from being taken twice.
  EXPECT_FALSE(testing::Exists(path));
  EXPECT_EQ(Logged('#'), (std::vector<std::string>{"Unpacking 0000abcd.pkt from (2:5020/1) to (2:280/1.99)",
                                                   "(6) message(s) whereof (3) FileFind request(s)"}));
  EXPECT_NE(console.find(":Unknown area\n"), std::string::npos);
}

TEST_F(FindScanPkt, ShortOrMissingPacketsAndOtherFiles) {
  const std::string shortPkt = dir.dir() + "in/short.PKT";
  // Twenty bytes are too few for a packet header. Such a file holds nothing to scan and is
  // removed. The upper-case extension is recognised as well.
  testing::WriteFile(shortPkt, std::string(20, '\0'));
  ScanBundleForFileFind(shortPkt);
  EXPECT_FALSE(testing::Exists(shortPkt));
  ScanBundleForFileFind(dir.dir() + "in/none.pkt");  // nothing to do

  // Neither a packet nor a bundle of a known archiver: left alone.
  const std::string text = dir.dir() + "in/readme.txt";
  testing::WriteFile(text, "not a bundle");
  ScanBundleForFileFind(text);
  EXPECT_TRUE(testing::Exists(text));
  EXPECT_TRUE(FindRequests.empty());
}

TEST_F(FindScanPkt, RequestsBeyondTheHundredthAreLoggedOneByOne) {
  // Empty requests fill the list up to one free place, so the packet's first message fits and the
  // next two do not.
  for (int i = 0; i < 99; ++i) InsertFindRequest(std::make_unique<FindRequestOBJ>());
  const std::string path = WritePkt("0000abce.pkt", {{"VELDRA", "FIRST", ""},
                                                      {"VELDRA", "SECOND", ""},
                                                      {"VELDRA", "THIRD", ""}});
  ScanBundleForFileFind(path);
  EXPECT_EQ(FindRequests.size(), 100u);
  EXPECT_EQ(FindRequests.back()->SearchText, "FIRST");
  // The packet is deleted even though two requests found no room. The log, with sender and
  // subject, is what remains of them, hence one entry for each.
  const std::vector<std::string> lost = Logged('!');
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_NE(lost[0].find("Joe User (SECOND)"), std::string::npos);
  EXPECT_NE(lost[1].find("Joe User (THIRD)"), std::string::npos);
  EXPECT_FALSE(testing::Exists(path));
}

TEST_F(FindScanPkt, BundleIsUnpackedAsideAndOnlyItsPacketsAreScanned) {
  ArchiverTable = &veldra::Setup.Programs;
  ArcRecord& zip = veldra::Setup.Programs.Archivers[4];
  zip.PackProgram = "zip";
  zip.PackParams = "-q";
  zip.UnpackProgram = "unzip";
  zip.UnpackParams = "-o -q -j";
  zip.Extension = "ZIP";
  // The signature is the four bytes PK 3 4 that begin a ZIP file. The bundle's extension, .mo0,
  // says nothing of the archiver.
  zip.Signature = "50 4B 03 04";
  ArchiverExtensions[4] = "ZIP";
  const std::string pkt = WritePkt("0000abcf.PKT", {{"VELDRA", "IN BUNDLE", ""}});
  testing::WriteFile(dir.dir() + "in/notes.txt", "a member that is no packet");
  // A stray packet and a file of the current directory that must stay.
  testing::InDirectory here(dir.dir() + "in");
  testing::WriteFile(dir.dir() + "in/stray.pkt", "stray");
  const std::string bundle = dir.dir() + "in/0000abcd.mo0";
  platform::ProcessOptions o;
  platform::ProcessResult r;
  o.captureOutput = true;
  // The -j option stores bare file names, so the members unpack without any of the directories
  // they came from.
  ASSERT_EQ(platform::RunProcess({"zip", "-q", "-j", bundle, pkt, dir.dir() + "in/notes.txt"}, o, r), 0);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // With the loose packet gone, the request can only come from inside the bundle.
  platform::RemoveFile(pkt);

  ScanBundleForFileFind(bundle);
  EXPECT_EQ(Subjects(), std::vector<std::string>{"IN BUNDLE"});
  EXPECT_FALSE(testing::Exists(bundle));
  EXPECT_EQ(testing::ReadFile(dir.dir() + "in/stray.pkt"), "stray");
  EXPECT_TRUE(testing::Exists(dir.dir() + "in/notes.txt"));
  std::vector<std::string> left;
  platform::ListDirectory(SetupDir, left);
  for (const std::string& n : left) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;  // the private directory went

  // A bundle that does not unpack stays.
  testing::WriteFile(bundle, "PK\x03\x04 broken");
  ScanBundleForFileFind(bundle);
  EXPECT_TRUE(testing::Exists(bundle));
  // The archiver table and its extensions are global, so they are put back for the tests that
  // follow.
  ResetProcessorSetupForTests();
}

TEST_F(FindScan, DispatcherRunsTheKindsInUseAndSetsTheMailFlag) {
  InstallFindAreas({FindAreaRec("Pkt", MsgBaseKind::Pkt, "")});
  // The kinds in use follow from the installed areas. A packet area is enough to raise the mail
  // flag, as packets are scanned later, when mail comes in.
  EXPECT_TRUE(AreaKindInUse(MsgBaseKind::Pkt));
  EXPECT_FALSE(AreaKindInUse(MsgBaseKind::Jam));
  ScanMessageBasesForFileFind();
  EXPECT_TRUE(ScanMailForFileFind);

  InstallFindAreas({FindAreaRec("Msg", MsgBaseKind::Msg, dir.dir() + "none/")});
  // Without a packet area the mailer mode decides: 1, 3 and 4 raise the flag. The modes alternate,
  // so the flag has to be set anew by each scan, not just raised. The missing directory of the
  // area does no harm.
  const std::pair<std::uint8_t, bool> modes[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}};
  for (const auto& [mode, flag] : modes) {
    veldra::Setup.MailerMode = mode;
    ScanMessageBasesForFileFind();
    EXPECT_EQ(ScanMailForFileFind, flag) << int(mode);
  }
  EXPECT_EQ(Today.Year, 2024);
  EXPECT_EQ(Today.Month, 3);
  EXPECT_EQ(Today.Day, 5);
}

// ---- The peers ----

// crashwrite writes a request for each to-name, one packet each, and
// crashmail tosses them into a *.MSG and a JAM echo area as a real tosser
// of this system would.
TEST_F(FindScan, RequestsThatCrashmailTossedIntoMsgAndJamAreas) {
  // Both programs have to be on the path. The test fails with a hint if one is absent, rather than
  // pass without having checked anything.
  for (const char* peer : {"crashmail", "crashwrite"})
    ASSERT_EQ(std::system(("command -v " + std::string(peer) + " >/dev/null").c_str()), 0)
        << peer << " is missing: run tests/peers/setup.sh";
  // The index becomes the subject, TERM0 to TERM5. TERM4 is for All, and TERM5 joins an address to
  // AUTOFIND, so neither may be found.
  const char* toNames[] = {"VELDRA", "VELDRA+", "AUTOFIND", "VELDRA 2:280/1", "All", "AUTOFIND 2:280/1"};
  const std::string root = dir.path() + "/cm";
  for (const char* kind : {"MSG", "JAM"}) {
    const std::string sys = root + "/" + kind;
    for (const char* sub : {"in", "out", "tmp", "bad", "netmail", "area"}) ASSERT_EQ(platform::MakeDirPath(sys + "/" + sub), 0);
    const std::string area = std::string(kind) == "MSG" ? sys + "/area" : sys + "/area/echo";
    // The two systems differ only in their directories and in the kind of the FILEFIND area, so
    // the same packets test both kinds of base.
    testing::WriteFile(sys + "/cm.prefs",
                       "SYSOP \"Peers Sysop\"\nLOGFILE \"" + sys + "/cm.log\"\nLOGLEVEL 5\nDUPEFILE \"" + sys +
                           "/dupes\" 1000\nDUPEMODE IGNORE\nDEFAULTZONE 2\nINBOUND \"" + sys + "/in\"\nOUTBOUND \"" + sys +
                           "/out\"\nTEMPDIR \"" + sys + "/tmp\"\nCREATEPKTDIR \"" + sys + "/tmp\"\nPACKETDIR \"" + sys +
                           "/out\"\nAKA 2:280/1\nDOMAIN \"fidonet\"\nNODE 2:5020/1 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:280/1 MSG \"" +
                           sys + "/netmail\"\nAREA \"BAD\" 2:280/1 MSG \"" + sys + "/bad\"\nAREA \"FILEFIND\" 2:280/1 " + kind +
                           " \"" + area + "\"\nEXPORT 2:5020/1\n");
  }
  testing::WriteFile(root + "/body.txt", "Please find it.\n");
  platform::ProcessOptions o;
  o.captureOutput = true;
  for (std::size_t i = 0; i < std::size(toNames); ++i) {
    // One folder a packet: crashwrite names its packet by the second.
    const std::string out = root + "/w" + std::to_string(i);
    platform::MakeDir(out);
    platform::ProcessResult r;
    ASSERT_EQ(platform::RunProcess({"crashwrite", "DIR", out, "FROMNAME", "Joe User", "FROMADDR", "2:5020/1",
                                    "TONAME", toNames[i], "TOADDR", "2:280/1", "PKTTOADDR", "2:280/1", "SUBJECT",
                                    "TERM" + std::to_string(i), "AREA", "FILEFIND", "TEXT", root + "/body.txt"},
                                   o, r),
              0);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> names;
    platform::ListDirectory(out, names);
    ASSERT_EQ(names.size(), 1u);
    for (const char* kind : {"MSG", "JAM"}) {
      const std::string in = root + "/" + kind + "/in/";
      // Each packet gets a new name with a rising number, so six packets fit in one inbound
      // directory and names given by crashwrite cannot clash.
      const std::string pkt = "0000000" + std::to_string(i + 1) + ".pkt";
      ASSERT_EQ(platform::CopyFileData(out + "/" + names[0], in + pkt, false), 0);
    }
  }
  for (const char* kind : {"MSG", "JAM"}) {
    const std::string sys = root + "/" + kind;
    platform::ProcessResult r;
    ASSERT_EQ(platform::RunProcess({"crashmail", "SETTINGS", sys + "/cm.prefs", "TOSS"}, o, r), 0);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string log = testing::ReadFile(sys + "/cm.log");
    // A log line that begins with an exclamation mark is treated as trouble, since an exit code of
    // 0 alone does not show that each message was tossed.
    EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  }
  // crashmail's JAM index CRCs are garbage (tests/peers/README.md): the base
  // is re-indexed as a sysop's JAM maintenance would before it is scanned.
  {
    TJamBase b(root + "/JAM/area/echo");
    ASSERT_TRUE(b.OpenReadWrite());
    // Six messages must be indexed, the one for All included; a lower number would mean that one
    // was lost on the way.
    EXPECT_EQ(b.ReIndex(false).Indexed, 6);
  }
  InstallFindAreas({FindAreaRec("A msg", MsgBaseKind::Msg, root + "/MSG/area"),
                    FindAreaRec("B jam", MsgBaseKind::Jam, root + "/JAM/area/echo")});
  ScanMessageBasesForFileFind();
  std::vector<std::string> msg, jam;
  for (const auto& r : FindRequests) {
    (r->AreaIndex == 1 ? msg : jam).push_back(r->SearchText);
    EXPECT_EQ(r->FromName, "Joe User");
    EXPECT_TRUE(CompareNetAddress(r->Origin, MakeNetAddress(2, 5020, 1))) << NetAddressToStr(r->Origin);
  }
  EXPECT_EQ(msg, (std::vector<std::string>{"TERM0", "TERM1", "TERM2", "TERM3"}));
  // The lists differ by TERM1 alone: VELDRA+ is answered in a *.MSG area but not in a JAM base.
  EXPECT_EQ(jam, (std::vector<std::string>{"TERM0", "TERM2", "TERM3"}));
  // The marks hold: a second pass finds nothing.
  ScanMessageBasesForFileFind();
  EXPECT_TRUE(FindRequests.empty());
}

// jamnntpd serves every article of a base after our scan marked its
// requests read and raised the modification counter.
TEST_F(FindScanJam, JamnntpdServesTheBaseAfterTheMarks) {
  const std::string lower = dir.dir() + "jam/served";
  testing::MakeEmptyJamBase(lower, true);
  // Points Add and Attributes at the new base instead of the one made in SetUp, so the messages
  // and the marks are those of the base to be served.
  base = lower;
  Add("VELDRA", "FIRST");
  Add("All", "CHAT");
  Add("AUTOFIND", "SECOND");
  AreaMGRRec a = FindAreaRec("Served", MsgBaseKind::Jam, lower);
  InstallFindAreas({a});
  ScanMessageBasesForFileFind();
  ASSERT_EQ(Subjects(), (std::vector<std::string>{"FIRST", "SECOND"}));
  EXPECT_EQ(Attributes(), (std::vector<std::uint32_t>{MSG_READ, 0, MSG_READ}));
  // An empty string means that no difference was found. Message 2 was not a request; its presence
  // shows that marking its neighbours left the rest of the base readable.
  EXPECT_EQ(testing::CheckJamnntpdShows(VELDRA_SOURCE_DIR, lower, 3, {{1, "FIRST"}, {2, "CHAT"}, {3, "SECOND"}}), "");
}

// A request posted through jamnntpd (a real JAM writer) is found.
TEST_F(FindScanJam, ARequestPostedThroughJamnntpdIsFound) {
  const std::string body = dir.file("post.txt"), out = dir.file("posted");
  testing::WriteFile(body, "To: VELDRA\nPlease find the ZIP tool.\n");
  const testing::PeerRun run = testing::RunPeerScript(
      VELDRA_SOURCE_DIR, "jam-nntp-read.sh", {"--post-subject", "ZIPTOOL", "--post-body", body, "--out", out});
  ASSERT_TRUE(run.Passed()) << run.output;
  // jamnntpd marks what its users post local: local requests must count.
  veldra::Setup.FileFindLocal = true;
  // The script leaves its base under the output directory, so that base replaces the area
  // installed in SetUp.
  InstallFindAreas({FindAreaRec("Posted", MsgBaseKind::Jam, out + "/area")});
  ScanMessageBasesForFileFind();
  ASSERT_EQ(Subjects(), std::vector<std::string>{"ZIPTOOL"});
  EXPECT_EQ(FindRequests[0]->FromName, "Nntp Poster");
  // The test passes no address to the script, so this one comes from the message as jamnntpd wrote
  // it.
  EXPECT_TRUE(CompareNetAddress(FindRequests[0]->Origin, MakeNetAddress(2, 5020, 2))) << NetAddressToStr(FindRequests[0]->Origin);
}

}  // namespace
}  // namespace veldra
