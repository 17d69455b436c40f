#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_io.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

const std::string kBreak = "\x01\x02\x01\x02\x01\n";

NetMail HeaderOf(const std::string& file) {
  NetMail h;
  std::memset(&h, 0, sizeof h);
  const std::string bytes = ReadFile(file);
  std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
  return h;
}
std::string TextOf(const std::string& file) { return ReadFile(file).substr(kNetMailSize); }

class NetmailTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    netDir = dir.file("netmail") + "/";
    platform::MakeDir(netDir);
    veldra::Setup.NetmailOutPath.assign(netDir);
    SetNetmailCounterHook([this] { ++netmailsCounted; });
  }
  PacketRecord Record(const std::string& subject = "Subject") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 2), MakeNetAddress(2, 5020, 1), subject, "Peers Sysop", "Sysop");
    rec.Flavours = MakeFlavours({FlavourType::Pvt, FlavourType::Lcl});
    return rec;
  }
  // Posts text (lines ended by CR) as netmail, or as echomail into a *.MSG
  // area, through PostMessage.
  bool Post(PacketRecord rec, const std::string& text, bool echomail = false, std::int8_t origin = -1) {
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, echomail, echomail ? MsgBaseType::Msg : MsgBaseType::Jam, false, origin, true,
                       false);
  }
  // Calls WriteNetmailMsg directly on a work file holding bytes.
  bool WriteDirect(TextFile& work, const PacketRecord& rec) {
    PacketRecord copy = rec;
    return WriteNetmailMsg(copy, work, "K\r", "O\r", "F\r", "N\r");
  }
  std::vector<std::string> Names(const std::string& d) {
    std::vector<std::string> names;
    platform::ListDirectory(d, names);
    return names;
  }
  bool Logged(char mark, const std::string& text) {
    for (const auto& l : log.lines)
      if (l.mark == mark && l.text == text) return true;
    return false;
  }
  std::string netDir;
  int netmailsCounted = 0;
};

// Lower-case names from 2 on: the tossers here scan only "*.msg" and keep
// 1.msg as their high-water mark.
TEST_F(NetmailTest, NumbersFollowTheHighestAndNeverReplaceAnotherProgramsFile) {
  ASSERT_TRUE(Post(Record(), "One.\r"));
  EXPECT_EQ(Names(netDir), (std::vector<std::string>{"2.msg"}));
  EXPECT_EQ(LastMsgName, "2.msg");

  // 5 and 12 (in any case) are there; names that are no number, and numbers
  // no message can have, do not count.
  platform::RemoveFile(netDir + "2.msg");
  for (const char* name : {"5.MSG", "12.msg", "abc.MSG", "99999.MSG", "7.TXT"}) WriteFile(netDir + name, "x");
  ResetMsgUnit();
  ASSERT_TRUE(Post(Record(), "Two.\r"));
  EXPECT_EQ(LastMsgName, "13.msg");
  WriteFile(netDir + "20.MSG", "x");  // not seen: the run scans once
  ASSERT_TRUE(Post(Record(), "Three.\r"));
  EXPECT_EQ(LastMsgName, "14.msg");

  // Another program writes the number we are about to use, in the other
  // case.
  ScanNetmailNumbers();
  ASSERT_EQ(LastNetmailNo, 20);
  WriteFile(netDir + "21.MSG", "theirs");
  ASSERT_TRUE(Post(Record(), "Four.\r"));
  EXPECT_EQ(LastMsgName, "22.msg");
  EXPECT_EQ(ReadFile(netDir + "21.MSG"), "theirs");
  EXPECT_FALSE(platform::IsRegularFile(netDir + "21.msg"));
  EXPECT_NE(TextOf(netDir + "22.msg").find("Four.\r"), std::string::npos);
  EXPECT_EQ(netmailsCounted, 4);
}

TEST_F(NetmailTest, HeldNetmailGetsItsNameLaterOrTheNextFreeNumber) {
  PacketRecord rec = Record("FILE.ZIP");
  rec.HoldAsWorkFile = true;
  ASSERT_TRUE(Post(rec, "Attached.\r"));
  EXPECT_EQ(Names(netDir), (std::vector<std::string>{"2.VD"}));
  EXPECT_EQ(LastMsgName, "2.msg");
  EXPECT_EQ(LastNetmailNo, 2);
  ASSERT_TRUE(RenameMsgWorkFile(2));
  EXPECT_EQ(Names(netDir), (std::vector<std::string>{"2.msg"}));

  ASSERT_TRUE(Post(rec, "Attached.\r"));
  WriteFile(netDir + "3.MSG", "theirs");  // the name is taken meanwhile
  ASSERT_TRUE(RenameMsgWorkFile(3));
  EXPECT_EQ(LastMsgName, "4.msg");
  EXPECT_EQ(Names(netDir), (std::vector<std::string>{"2.msg", "3.MSG", "4.msg"}));
  EXPECT_EQ(ReadFile(netDir + "3.MSG"), "theirs");
  EXPECT_NE(TextOf(netDir + "4.msg").find("Attached.\r"), std::string::npos);

  // One held as number 1 by an older release takes the next free number.
  WriteFile(netDir + "1.VD", "older");
  ASSERT_TRUE(RenameMsgWorkFile(1));
  EXPECT_EQ(LastMsgName, "5.msg");
  EXPECT_EQ(ReadFile(netDir + "5.msg"), "older");

  // A held netmail that is not there is reported, not taken for renamed.
  EXPECT_FALSE(RenameMsgWorkFile(9));
  EXPECT_TRUE(Logged('?', "Unable to rename " + netDir + "9.VD to " + netDir + "9.msg; IO error 2"));
}

TEST_F(NetmailTest, HeaderStylesFillOffsets176To183) {
  const DosDateTime written = FileTimeToDosDateTime(testing::kMsgBaseClock);
  struct Case {
    std::uint8_t style;
    std::uint16_t at176, at178;
  } cases[] = {{0, 2, 2}, {1, written.DateHalf(), written.TimeHalf()}, {2, 0, 0}, {9, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.style));
    veldra::Setup.NetmailDateMode = c.style;
    PacketRecord rec = Record("Styled");
    rec.OrigPoint = 7;
    rec.DestPoint = 9;
    ASSERT_TRUE(Post(rec, "Text.\r"));
    const NetMail h = HeaderOf(netDir + LastMsgName);
    EXPECT_EQ(h.DestZone.get(), c.at176);
    EXPECT_EQ(h.OrigZone.get(), c.at178);
    EXPECT_EQ(h.DestPoint.get(), 9);
    EXPECT_EQ(h.OrigPoint.get(), 7);
    EXPECT_EQ(h.FromUserName.view(), "Sysop");
    EXPECT_EQ(h.ToUserName.view(), "Peers Sysop");
    EXPECT_EQ(h.Subject.view(), "Styled");
    EXPECT_EQ(h.DateTime.view(), "05 Mar 24  14:07:09");
    EXPECT_EQ(h.OrigNet.get(), 5020);
    EXPECT_EQ(h.OrigNode.get(), 2);
    EXPECT_EQ(h.DestNet.get(), 5020);
    EXPECT_EQ(h.DestNode.get(), 1);
    EXPECT_EQ(h.Attribute.get(), kMsgPrivate | kMsgLocal);
    EXPECT_EQ(h.TimesRead.get() + h.Cost.get() + h.ReplyTo.get() + h.NextReply.get(), 0);
  }
  // Style 1 is the DOS encoding that Pack's arrival test reads at 180/182.
  EXPECT_EQ(DosDateToDateTime(written).days, EncodeDateTime(2024, 3, 5).days);

  // A message date of its own is written instead of the moment of writing.
  veldra::Setup.NetmailDateMode = 1;
  PacketRecord rec = Record();
  rec.MsgDate = static_cast<std::int32_t>(testing::kMsgBaseClock - 86400 * 40);
  ASSERT_TRUE(Post(rec, "Old.\r"));
  const NetMail h = HeaderOf(netDir + LastMsgName);
  EXPECT_EQ(h.DateTime.view(), "25 Jan 24  14:07:09");
  EXPECT_EQ(h.DestZone.get(), FileTimeToDosDateTime(rec.MsgDate).DateHalf());
}

TEST_F(NetmailTest, BodyHoldsKludgesContinuationsThePartAndTheOriginWhole) {
  TextFile work;
  OpenMsgWorkFile(work);
  std::string longLine(3000, 'x');
  ASSERT_EQ(work.Write("a\r" + longLine + "\r" + kBreak + "c\r"), 0);
  ResetMsgWorkFile(work);
  ASSERT_TRUE(WriteDirect(work, Record()));
  ASSERT_TRUE(WriteDirect(work, Record()));
  // Nothing is cut: the kludge and continued-from texts go in whole.
  EXPECT_EQ(TextOf(netDir + "2.msg"), "K\rF\ra\r" + longLine + "\rN\rO\r" + std::string(1, '\0'));
  EXPECT_EQ(TextOf(netDir + "3.msg"), std::string("K\rF\r\rc\rO\r") + '\0');
  EraseMsgWorkFile(work);

  // Through the posting layer: the kludge lines of netmail lead the text.
  ASSERT_TRUE(Post(Record(), "Hello.\r"));
  const std::string text = TextOf(netDir + "4.msg");
  EXPECT_EQ(text.substr(0, 9), "\x01MSGID: 2");
  EXPECT_NE(text.find("\x01INTL 2:5020/1 2:5020/2\r"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 8), std::string("Hello.\r") + '\0');
}

TEST_F(NetmailTest, ADirectoryThatCannotBeWrittenFailsAtOnce) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(netDir.c_str(), 0555), 0);
  TextFile work;  // never read: the file is not created
  // As another user: to root every directory is writable.
  const std::string report = testing::AsOtherUser([&] {
    const bool ok = WriteDirect(work, Record());
    std::string r = ok ? "written" : "refused";
    for (const auto& l : log.lines) r += "\n" + std::string(1, l.mark) + " " + l.text;
    return r;
  });
  EXPECT_EQ(report, "refused\n? Unable to create .MSG file; IO error 5");
  EXPECT_EQ(Names(netDir), std::vector<std::string>{});

  // A directory that is not there: the missing path.
  veldra::Setup.NetmailOutPath.assign(dir.file("missing") + "/");
  EXPECT_FALSE(WriteDirect(work, Record()));
  EXPECT_TRUE(Logged('?', "Unable to create .MSG file; IO error 3"));
}

TEST_F(NetmailTest, NumbersEndAt65535) {
  WriteFile(netDir + "65535.MSG", "x");
  EXPECT_FALSE(Post(Record(), "Too many.\r"));
  EXPECT_TRUE(Logged('?', "Unable to create .MSG file; IO error 5"));
  EXPECT_EQ(Names(netDir), std::vector<std::string>{"65535.MSG"});
  EXPECT_EQ(netmailsCounted, 0);
}

TEST_F(NetmailTest, AKilledWriteLeavesNoPartialMessageAndTheNextScanRemovesItsWorkFile) {
  const std::string text(5 * kMsgWriteBlock, 'k');
  ASSERT_TRUE(testing::KilledIn([&] {
    SetMsgWriteHookForTests([](std::size_t) { ::raise(SIGKILL); });  // after the first block
    Post(Record(), text);
  }));
  const std::vector<std::string> left = Names(netDir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].substr(0, 7), ".2.msg.") << "only the work file, which no *.MSG mask matches";

  ResetMsgUnit();
  ASSERT_TRUE(Post(Record(), text));
  EXPECT_EQ(Names(netDir), std::vector<std::string>{"2.msg"});
  const std::string stored = TextOf(netDir + "2.msg");
  EXPECT_NE(stored.find(text + '\0'), std::string::npos) << "whole, with its NUL";
}

// ---- *.MSG areas ----

TEST_F(NetmailTest, AnAreaMessageCarriesOnlyTheLocalAndPrivateBitsAndNoAddresses) {
  PacketRecord rec = Record("Area post");
  rec.AreaPath.assign(dir.file("area"));
  platform::MakeDir(dir.file("area"));
  rec.Flavours = MakeFlavours({FlavourType::Pvt, FlavourType::Lcl, FlavourType::Crash, FlavourType::KillSent});
  rec.OrigPoint = 3;
  ASSERT_TRUE(Post(rec, "Echo text.\r", true, 1));
  EXPECT_EQ(Names(dir.file("area")), std::vector<std::string>{"2.msg"});
  const NetMail h = HeaderOf(dir.file("area/2.msg"));
  EXPECT_EQ(h.Attribute.get(), kMsgLocal | kMsgPrivate);
  for (const U16le* w : {&h.DestNode, &h.OrigNode, &h.OrigNet, &h.DestNet, &h.DestZone, &h.OrigZone, &h.DestPoint,
                         &h.OrigPoint})
    EXPECT_EQ(w->get(), 0);
  EXPECT_EQ(h.Subject.view(), "Area post");
  EXPECT_EQ(h.DateTime.view(), "05 Mar 24  14:07:09");
  const std::string text = TextOf(dir.file("area/2.msg"));
  EXPECT_EQ(text.substr(0, 9), "\x01MSGID: 2");
  EXPECT_EQ(text.find("INTL"), std::string::npos);
  EXPECT_NE(text.find("\x01PID: "), std::string::npos);
  EXPECT_NE(text.find("Echo text.\r * Origin: "), std::string::npos);
  EXPECT_EQ(text.back(), '\0');
  EXPECT_EQ(netmailsCounted, 0);

  rec.Flavours = MakeFlavours({FlavourType::Hold});
  ASSERT_TRUE(Post(rec, "Again.\r", true, 1));
  EXPECT_EQ(HeaderOf(dir.file("area/3.msg")).Attribute.get(), 0);
}

TEST_F(NetmailTest, AreaNumbersAreKeptForTheRunAndMoveOnWhenTaken) {
  const std::string area = dir.file("area") + "/";
  platform::MakeDir(area);
  PacketRecord rec = Record();
  rec.AreaPath.assign(dir.file("area"));
  ASSERT_TRUE(Post(rec, "1\r", true));
  WriteFile(area + "9.MSG", "x");  // not looked for while our last number stands
  ASSERT_TRUE(Post(rec, "2\r", true));
  WriteFile(area + "4.MSG", "theirs");  // taken: the directory is looked at again
  ASSERT_TRUE(Post(rec, "3\r", true));
  EXPECT_EQ(Names(area), (std::vector<std::string>{"10.msg", "2.msg", "3.msg", "4.MSG", "9.MSG"}));
  EXPECT_EQ(ReadFile(area + "4.MSG"), "theirs");

  // Emptied meanwhile (a pack by the BBS): numbering starts again.
  for (const std::string& n : Names(area)) platform::RemoveFile(area + n);
  ASSERT_TRUE(Post(rec, "4\r", true));
  EXPECT_EQ(Names(area), std::vector<std::string>{"2.msg"});

  rec.AreaPath.assign(dir.file("missing"));
  EXPECT_FALSE(Post(rec, "5\r", true));
  EXPECT_TRUE(Logged('!', "Unable to create .MSG file"));
}

// crashmail, set up as our system with its netmail area a copy of our
// netmail directory under the names we gave the files, routes our netmail
// to the link; the packet it writes carries what we wrote.
TEST_F(NetmailTest, CrashmailScansOurNetmailIntoAPacketForTheLink) {
  testing::ExpectPeerInstalled("crashmail");
  ASSERT_TRUE(Post(Record("First netmail"), "Hello, link.\rThis is line two.\r"));
  ASSERT_TRUE(Post(Record("Second netmail"), "Another one.\r"));

  testing::TempDir peerTmp;
  testing::CrashmailSystem cm(peerTmp.path(), "2:5020/2", "2:5020/1", true);
  for (const std::string& name : Names(netDir))
    ASSERT_EQ(platform::CopyFileData(netDir + name, cm.netmail + "/" + name, false), 0);
  const testing::PeerRun run = cm.Run({"SCAN"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(cm.Errors(), "") << cm.newLog;
  EXPECT_NE(run.output.find("2 messages exported"), std::string::npos) << run.output;
  ASSERT_EQ(Names(cm.out), (std::vector<std::string>{"139c0001.out"})) << run.output;

  int r = 0;
  std::string error;
  auto pkt = TPktFile::OpenReadOnly(cm.out + "/139c0001.out", r, error);
  ASSERT_TRUE(pkt) << error;
  EXPECT_EQ(pkt->HeaderInfo().DestNode, 1);
  std::vector<TPktMessage> got;
  for (TPktMessage m; pkt->ReadMessage(m);) got.push_back(m);
  EXPECT_EQ(pkt->ReadError(), "");
  ASSERT_EQ(got.size(), 2u);
  const char* bodies[] = {"Hello, link.\rThis is line two.\r", "Another one.\r"};
  const char* subjects[] = {"First netmail", "Second netmail"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].FromName, "Sysop");
    EXPECT_EQ(got[i].ToName, "Peers Sysop");
    EXPECT_EQ(got[i].Subject, subjects[i]);
    EXPECT_EQ(got[i].OrigNet, 5020);
    EXPECT_EQ(got[i].DestNode, 1);
    EXPECT_NE(got[i].Text.find("\x01INTL 2:5020/1 2:5020/2\r"), std::string::npos) << got[i].Text;
    EXPECT_NE(got[i].Text.find("\x01MSGID: 2:5020/2 "), std::string::npos) << got[i].Text;
    EXPECT_NE(got[i].Text.find(bodies[i]), std::string::npos) << got[i].Text;
  }
}

// crashmail rescans a *.MSG area as PostToMsg wrote it and exports every
// message.
TEST_F(NetmailTest, CrashmailRescansAnAreaWeWrote) {
  testing::ExpectPeerInstalled("crashmail");
  const std::string area = dir.file("area") + "/";
  platform::MakeDir(area);
  PacketRecord rec = Record();
  rec.AreaPath.assign(area);
  rec.DestZone = rec.DestNet = rec.DestNode = 0;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Post(rec, "Area message " + std::to_string(i) + ".\r", true, 1));
  testing::TempDir peerTmp;
  const testing::PeerRun run = testing::RunCrashmailRoundtrip({"--msgdir", area}, peerTmp.path());
  EXPECT_TRUE(run.Passed()) << run.output;
  EXPECT_NE(run.output.find("PASS: RESCAN exported 3 of 3 *.MSG messages"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace veldra
