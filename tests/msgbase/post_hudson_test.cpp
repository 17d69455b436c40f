// The Hudson writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/msgbase/post_text.h"

namespace veldra::testing {
namespace {

// SetUp makes only the directory, so each test calls MakeEmptyBase before its first post. The
// posts then go through PostMessage, and the results are read back through THudsonBase, from the
// log or from the sizes of the files. The path is set without its final slash, which makes the
// writer add one, and helpers that join names to it have to do the same.
class PostHudsonTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    base = dir.dir() + "hmb";
    platform::MakeDir(base);
    veldra::Setup.MsgBasePath.assign(base);  // without the "/"
  }
  void MakeEmptyBase() { WriteHudsonBase(base + "/", kHudsonLayout, HudsonFixture{}, true); }
  // The two addresses differ in zone, net, node and point, so a mix-up of sender and addressee
  // shows in the fields read back.
  PacketRecord Record(std::uint16_t board = 3) {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1, 4), MakeNetAddress(1, 100, 200, 5), "New files", "All", "Sysop");
    rec.Board = board;
    return rec;
  }
  // The origin number given here must also go to OriginLine when a test builds the text it
  // expects. With -2 nothing is added to the text.
  bool Post(PacketRecord rec, const std::string& text, std::int8_t origin = 1) {
    return PostText(rec, text, MsgBaseType::Hudson, origin);
  }
  std::vector<THudsonMessage> Messages() { return ReadAllMessages<THudsonBase, THudsonMessage>(base); }
  std::string base;
};

TEST_F(PostHudsonTest, APostKeepsItsKludgesInTheText) {
  MakeEmptyBase();
  PacketRecord rec = Record();
  // Lcl raises the attribute of a local post from 32 to 96. Unlike in the other two bases, local
  // origin alone does not give both bits.
  rec.Flavours.Add(FlavourType::Lcl);
  ASSERT_TRUE(Post(rec, "Hello,\rhere they are.\r"));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const THudsonMessage& m = msgs[0];
  EXPECT_EQ(m.MsgNum, 1);
  EXPECT_EQ(m.Board, 3);
  EXPECT_EQ(m.FromName, "Sysop");
  EXPECT_EQ(m.ToName, "All");
  EXPECT_EQ(m.Subject, "New files");
  EXPECT_EQ(m.OrigZone, 2);
  EXPECT_EQ(m.OrigNet, 5020);
  EXPECT_EQ(m.OrigNode, 1);
  EXPECT_EQ(m.DestZone, 1);
  EXPECT_EQ(m.DestNet, 100);
  EXPECT_EQ(m.DestNode, 200);
  // The date is stored as month, day and two-digit year, and the time without seconds.
  EXPECT_EQ(m.PostDate, "03-05-24");
  EXPECT_EQ(m.PostTime, "14:07");
  EXPECT_EQ(m.MsgAttr, 96);
  // The kludge lines lead the text; their MSGID serial is the post's own.
  const std::string origin = OriginLine(true, 1, MakeNetAddress(2, 5020, 1, 4));
  ASSERT_EQ(m.Text.substr(0, 8), "\x01MSGID: ");
  const std::size_t body = m.Text.find("Hello,\r");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(m.Text.substr(body), "Hello,\rhere they are.\r" + origin);
  std::string kludges = m.Text.substr(0, body);
  // The last kludge line must be closed, or the first line of the body would become part of it.
  EXPECT_EQ(kludges.back(), '\r');
  EXPECT_NE(kludges.find("\x01PID: "), std::string::npos);
}

TEST_F(PostHudsonTest, BoardsAttributesAndDatesTable) {
  MakeEmptyBase();
  const std::int32_t written = static_cast<std::int32_t>(platform::FromLocal(2023, 12, 31, 23, 59, 30));
  struct Case {
    std::uint16_t board;
    std::vector<FlavourType> flavours;
    bool localOrigin;
    std::int32_t msgDate;
    std::uint8_t wantBoard, wantAttr;
    std::string date, time;
  };
  // A board above 255 keeps only its low byte: 300 - 256 = 44. For 256 that leaves 0, which goes
  // to board 1 just as a plain 0 does. A message date of 0 means the clock is used. The third row
  // shows that Lcl has no effect on the attribute when the message is not of local origin.
  const Case cases[] = {
      {7, {}, true, 0, 7, 32, "03-05-24", "14:07"},
      {7, {FlavourType::Lcl}, true, written, 7, 96, "12-31-23", "23:59"},
      {0, {FlavourType::Lcl}, false, 0, 1, 0, "03-05-24", "14:07"},  // a stored copy of incoming mail
      {256, {}, true, 0, 1, 32, "03-05-24", "14:07"},
      {300, {}, true, 0, 44, 32, "03-05-24", "14:07"},
      {201, {}, true, 0, 201, 32, "03-05-24", "14:07"},
      {7, {FlavourType::Pvt}, true, 0, 7, 40, "03-05-24", "14:07"},  // private
      {7, {FlavourType::Pvt}, false, 0, 7, 8, "03-05-24", "14:07"},  // private, incoming
  };
  for (const auto& c : cases) {
    PacketRecord rec = Record(c.board);
    for (FlavourType f : c.flavours) rec.Flavours.Add(f);
    rec.LocalOrigin = c.localOrigin;
    rec.MsgDate = c.msgDate;
    ASSERT_TRUE(Post(rec, "Text\r", -2));
  }
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), std::size(cases));
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].Board, cases[i].wantBoard) << i;
    EXPECT_EQ(msgs[i].MsgAttr, cases[i].wantAttr) << i;
    EXPECT_EQ(msgs[i].PostDate, cases[i].date) << i;
    EXPECT_EQ(msgs[i].PostTime, cases[i].time) << i;
    EXPECT_EQ(msgs[i].Text, "Text\r") << i;
  }
  // Only boards 256 and 300 are reported. Board 0 also ends up on board 1, but silently.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].text, "Board 256 does not fit a Hudson base, message posted to board 1");
  EXPECT_EQ(log.lines[1].text, "Board 300 does not fit a Hudson base, message posted to board 44");
  // Board 201 is counted only in the total.
  THudsonBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.Info.TotalMsgs.get(), 8u);
  // Board 1 has the posts for 0 and 256, board 7 has four rows and board 44 has one. With the one
  // on board 201 that makes the total of 8.
  EXPECT_EQ(b.Info.ActiveMsgs[0].get(), 2u);
  EXPECT_EQ(b.Info.ActiveMsgs[6].get(), 4u);
  EXPECT_EQ(b.Info.ActiveMsgs[43].get(), 1u);
}

TEST_F(PostHudsonTest, ABaseNearItsLimitsIsRefusedWithAWarning) {
  struct Case {
    std::size_t entries;
    std::uint64_t textBytes;
    std::string warning;  // empty: posted
  };
  // Each limit is tried on both sides. The text file is measured in blocks of 256 bytes: 65499
  // blocks are 16767744 bytes and still pass, 65500 blocks are 16768000 and are refused. The index
  // has the same bound, in entries.
  const Case cases[] = {
      {65499, 0, ""},
      {65500, 0, "Message count approaching maximum. Pack your message base"},
      {0, 65499ull * 256, ""},
      {0, 16768000, "MSGTXT.BBS approaching maximum of 16Mb. Pack your message base"},
  };
  for (const auto& c : cases) {
    RestoreTree(base, {});
    MakeEmptyBase();
    // Three bytes per index entry, half of what GoldBase uses.
    WriteFile(base + "/msgidx.bbs", std::string(c.entries * 3, '\0'));
    platform::File txt;
    ASSERT_EQ(txt.Open(base + "/msgtxt.bbs", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
    // Sets the length alone, which spares writing 16 MB of text for a check that depends on the
    // size.
    ASSERT_EQ(txt.TruncateTo(c.textBytes), 0);
    txt.Close();
    // The log collects over the whole test, so lines from an earlier case would spoil the counts
    // below.
    log.lines.clear();
    // A refused message of two parts leaves its second one unread.
    veldra::Setup.MaxMsgSizeKB = 4;
    TextFile work;
    OpenMsgWorkFile(work);
    // Has to be set before the text is written. Only the refused cases are split in two; an
    // accepted post stays one message, so one header record is expected for it.
    ForceBreak = !c.warning.empty();
    WriteMsgText(work, "First part.\r");
    WriteMsgText(work, "Second part.\r");
    PacketRecord rec = Record();
    const bool posted = PostMessage(rec, work, true, MsgBaseType::Hudson, true, 1, true, false);
    EXPECT_EQ(posted, c.warning.empty()) << c.entries << " " << c.textBytes;
    if (c.warning.empty()) {
      EXPECT_TRUE(log.lines.empty());
      EXPECT_EQ(ReadFile(base + "/msghdr.bbs").size(), kHudsonLayout.hdrSize);
    } else {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].mark, '!');
      EXPECT_EQ(log.lines[0].text, c.warning);
      // The limits must be checked before anything is stored: a refused post leaves no header
      // behind.
      EXPECT_EQ(ReadFile(base + "/msghdr.bbs"), "");
    }
  }
}

TEST_F(PostHudsonTest, AMessageOfTwoPartsIsTwoMessages) {
  MakeEmptyBase();
  ASSERT_TRUE(PostTwoParts(Record(), MsgBaseType::Hudson, -1));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  const std::string tear = OriginLine(true, -1, MakeNetAddress(2, 5020, 1, 4));
  // The second part is found by its continuation line, including the empty line before it, which
  // belongs to the expected text. Its kludge lines come first and are skipped this way.
  const std::size_t at0 = msgs[0].Text.find("First part.\r"), at1 = msgs[1].Text.find("\r*** Continued from");
  ASSERT_NE(at0, std::string::npos);
  ASSERT_NE(at1, std::string::npos);
  EXPECT_EQ(msgs[0].Text.substr(at0), FirstPartText(tear));
  EXPECT_EQ(msgs[1].Text.substr(at1), SecondPartText(tear));
  EXPECT_EQ(msgs[1].Subject, "New files (part 2)");
  // Each part takes a message number of its own, so the second one follows directly on the first.
  EXPECT_EQ(msgs[1].MsgNum, 2);
}

}  // namespace
}  // namespace veldra::testing
