// The Squish writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_squish.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/msgbase/post_text.h"
#include "tests/support/msgbase/squish_bytes.h"

namespace veldra::testing {
namespace {

// Tests post into base, the path shared by the .sqd and .sqi files without an extension, and then
// read the whole base back. MakeEmptyBase comes before the first post of each test.
class PostSquishTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    base = dir.dir() + "area";
  }
  // Two files of zero bytes, so the first post has to set up the base's own structures as well as
  // store its message.
  void MakeEmptyBase() {
    WriteFile(base + ".sqd", "");
    WriteFile(base + ".sqi", "");
  }
  PacketRecord Record(const std::string& subject = "New files") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1, 4), MakeNetAddress(2, 5020, 2), subject, "All", "Sysop");
    rec.AreaPath = base;
    rec.AreaTag = "NEW.FILES";
    return rec;
  }
  bool Post(PacketRecord rec, const std::string& text, std::int8_t origin = 1) {
    return PostText(rec, text, MsgBaseType::Squish, origin);
  }
  std::vector<TSquishMessage> Messages() { return ReadAllMessages<TSquishBase, TSquishMessage>(base); }
  std::string base;
};

TEST_F(PostSquishTest, APrivateLocalPostKeepsItsKludgesInTheControlInformation) {
  MakeEmptyBase();
  PacketRecord rec = Record();
  rec.Flavours.Add(FlavourType::Pvt);
  rec.Flavours.Add(FlavourType::Lcl);
  const std::string text = "Hello,\r\x01TZUTC: 0100\rhere they are.\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r";
  ASSERT_TRUE(Post(rec, text));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const TSquishMessage& m = msgs[0];
  // Private (0x1) and local (0x100), one bit for each flavour added above.
  EXPECT_EQ(m.Attr, 0x101u);
  EXPECT_EQ(m.FromName, "Sysop");
  EXPECT_EQ(m.ToName, "All");
  EXPECT_EQ(m.Subject, "New files");
  EXPECT_EQ(m.Orig.Zone.get(), 2u);
  EXPECT_EQ(m.Orig.Net.get(), 5020u);
  EXPECT_EQ(m.Orig.Node.get(), 1u);
  EXPECT_EQ(m.Orig.Point.get(), 4u);
  EXPECT_EQ(m.Dest.Node.get(), 2u);
  EXPECT_EQ(m.DateText, "05 Mar 24  14:07:09");
  EXPECT_EQ(m.UMsgId, 1u);
  // The kludge text without its CRs, then the part's control lines.
  std::string kludges = PacketKludges(rec, true);
  ASSERT_FALSE(kludges.empty());
  std::erase(kludges, '\r');
  // The MSGID serials of the two calls differ.
  auto withoutMsgId = [](std::string s) {
    // Cuts from the MSGID to the next \x01. When it is the last kludge, find gives npos and the
    // erase runs to the end of the string.
    const std::size_t at = s.find("\x01MSGID: 2:5020/1.4 ");
    return at == std::string::npos ? s : s.erase(at, s.find('\x01', at + 1) - at);
  };
  // Shows that the stored message has a MSGID at all. Without this check a missing one would go
  // unseen, since the helper takes it out of both sides of the next comparison.
  ASSERT_NE(withoutMsgId(m.Ctrl), m.Ctrl);
  // With the CRs gone the lines run together, and SEEN-BY, which has no \x01 of its own, follows
  // the time zone directly.
  EXPECT_EQ(withoutMsgId(m.Ctrl), withoutMsgId(kludges) + "\x01TZUTC: 0100SEEN-BY: 5020/1 2\x01PATH: 5020/1");
  EXPECT_EQ(m.Text, "Hello,\rhere they are.\r" + OriginLine(true, 1, MakeNetAddress(2, 5020, 1, 4)));
  // Both dates are the moment of posting: 14:07:09 on 5 March 2024.
  const std::uint32_t stamp = (44u << 9 | 3u << 5 | 5u) | ((14u << 11 | 7u << 5 | 4u) << 16);
  // The date is in the low 16 bits and the time in the high ones. Years count from 1980, so 2024
  // is 44, and seconds are kept in steps of two, so 9 seconds are stored as 4.
  EXPECT_EQ(m.DateWritten.get(), stamp);
  EXPECT_EQ(m.DateArrived.get(), stamp);
}

TEST_F(PostSquishTest, AttributesAndDatesTable) {
  MakeEmptyBase();
  // 10:20:35 on 1 March 2024.
  const std::int32_t written = static_cast<std::int32_t>(platform::FromLocal(2024, 3, 1, 10, 20, 35));
  struct Case {
    std::vector<FlavourType> flavours;
    bool localOrigin;
    // 0 means no date of its own: the message is then written at the moment of posting.
    std::int32_t msgDate;
    // Crash leaves no bit here: the third case has Lcl and Crash, yet only SQ_LOCAL is expected.
    std::uint32_t attr;
  };
  const Case cases[] = {
      {{}, true, 0, 0},
      {{FlavourType::Pvt}, true, 0, SQ_PRIVATE},
      {{FlavourType::Lcl, FlavourType::Crash}, true, written, SQ_LOCAL},
      {{}, false, written, SQ_SENT},  // a stored copy of echomail from elsewhere
  };
  for (const auto& c : cases) {
    PacketRecord rec = Record();
    for (FlavourType f : c.flavours) rec.Flavours.Add(f);
    rec.LocalOrigin = c.localOrigin;
    rec.MsgDate = c.msgDate;
    ASSERT_TRUE(Post(rec, "Text\r"));
  }
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), std::size(cases));
  // Taken after the posts and still equal to their arrival stamps, because the fixture's clock
  // stands still. With a running clock this comparison could fail.
  const std::uint32_t now = SquishStampNow().get();
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].Attr, cases[i].attr) << i;
    EXPECT_EQ(msgs[i].DateArrived.get(), now) << i;
    // Ids are given from 1 in the order of posting, so message i of the list has id i + 1.
    EXPECT_EQ(msgs[i].UMsgId, i + 1) << i;
    if (cases[i].msgDate) {
      EXPECT_EQ(msgs[i].DateText, "01 Mar 24  10:20:35") << i;
      // A date of its own changes only the written stamp; the arrival above is the moment of
      // posting in all cases. 10:20:35 gives 10, 20 and 35 / 2 = 17 in the high word.
      const std::uint32_t stamp = msgs[i].DateWritten.get();
      EXPECT_EQ(stamp & 0xFFFF, 44u << 9 | 3u << 5 | 1u) << i;
      EXPECT_EQ(stamp >> 16 & 0x1F, 17u) << i;  // 35 seconds
      EXPECT_EQ(stamp >> 16, 10u << 11 | 20u << 5 | 17u) << i;
    } else {
      EXPECT_EQ(msgs[i].DateWritten.get(), now) << i;
    }
  }
}

TEST_F(PostSquishTest, AMessageOfTwoPartsIsTwoMessages) {
  MakeEmptyBase();
  ASSERT_TRUE(PostTwoParts(Record(), MsgBaseType::Squish, 1));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  // The same origin line goes into the expected text of both parts, since each is stored as a
  // complete message.
  const std::string origin = OriginLine(true, 1, MakeNetAddress(2, 5020, 1, 4));
  EXPECT_EQ(msgs[0].Text, FirstPartText(origin));
  EXPECT_EQ(msgs[1].Text, SecondPartText(origin));
  EXPECT_EQ(msgs[1].Subject, "New files (part 2)");
  EXPECT_EQ(msgs[1].UMsgId, 2u);
}

TEST_F(PostSquishTest, EachStoredMessageNamesItsAreaInTheEchoTossLog) {
  MakeEmptyBase();
  veldra::Setup.EchoTossLog.assign(dir.dir() + "echotoss.log");
  ASSERT_TRUE(Post(Record(), "One\r"));
  // Stored like the others but without a tag, so three posts leave only two lines in the log.
  PacketRecord untagged = Record();
  untagged.AreaTag = "";
  ASSERT_TRUE(Post(untagged, "Two\r"));
  ASSERT_TRUE(Post(Record(), "Three\r"));
  EXPECT_EQ(ReadFile(dir.dir() + "echotoss.log"), "NEW.FILES\nNEW.FILES\n");
  // A log that cannot be opened gets nothing, and the message still counts.
  veldra::Setup.EchoTossLog.assign(dir.dir() + "no/such/dir/echotoss.log");
  EXPECT_TRUE(Post(Record(), "Four\r"));
  EXPECT_EQ(Messages().size(), 4u);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PostSquishTest, ABaseThatAnotherWriterHoldsIsReportedAndLeftAlone) {
  MakeEmptyBase();
  ASSERT_TRUE(Post(Record(), "Before\r"));
  auto before = SnapshotTree(dir.path());
  // Left out of both snapshots, because even a post that fails may take a serial from it.
  before.erase("MSGID.VDR");  // the posting core's serial file
  platform::File other;
  // Opened with DenyNone so that the share mode does not keep the writer out; the lock on the
  // first byte of the .sqd does.
  ASSERT_EQ(other.Open(base + ".sqd", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  ASSERT_EQ(platform::TryLockRange(other, 0, 1), 0);
  EXPECT_FALSE(Post(Record(), "Blocked\r"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to update Squish message base : " + base);
  auto after = SnapshotTree(dir.path());
  after.erase("MSGID.VDR");
  EXPECT_EQ(after, before);
  // The file stays open in other, so the next post succeeds because of the released lock alone.
  platform::UnlockRange(other, 0, 1);
  EXPECT_TRUE(Post(Record(), "After\r"));
}

}  // namespace
}  // namespace veldra::testing
