// What the GoldBase driver does beyond the Hudson one: 32-bit message and
// block numbers and 500 boards (the shared behaviour is tested on both
// formats in msg_hudson_test.cpp).
#include "msgbase/msg_goldbase.h"

#include <gtest/gtest.h>

#include "msgbase/msg_dates.h"
#include "platform/file.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/msgbase_fixture.h"

namespace veldra::testing {
namespace {

class GoldBaseTest : public MsgBaseTest {
 protected:
  std::string Name(const std::string& stem) const { return dir.dir() + stem + ".DAT"; }
};

TEST_F(GoldBaseTest, NumbersAndBlocksGoBeyondSixteenBits) {
  WriteHudsonBase(dir.dir(), kGoldBaseLayout, HudsonFixture{});
  WriteFile(Name("MSGINFO"), HudsonInfoBytes(kGoldBaseLayout, 3, 70000, 2, {{500, 2}}));
  platform::File txt;
  ASSERT_EQ(txt.Open(Name("MSGTXT"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  ASSERT_EQ(txt.TruncateTo(70000ull * 256), 0);
  txt.Close();
  TGoldBase b(dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  TGoldBaseMessage m;
  m.Board = 500;
  m.ToName = "All";
  m.Text = "Text\r";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.MsgNum, 70001);
  HudsonHdrSpec h;
  h.msgNum = 70001;
  h.startBlock = 70000;
  h.numBlocks = 1;
  h.board = 500;
  h.destNet = h.destNode = h.origNet = h.origNode = 0;
  h.destZone = h.origZone = 0;
  h.postTime = h.postDate = h.fromName = h.subject = "";
  EXPECT_EQ(ReadFile(Name("MSGHDR")), HudsonHeaderBytes(kGoldBaseLayout, h));
  EXPECT_EQ(ReadFile(Name("MSGIDX")), HudsonIdxBytes(kGoldBaseLayout, 70001, 500));
  EXPECT_EQ(ReadFile(Name("MSGINFO")), HudsonInfoBytes(kGoldBaseLayout, 3, 70001, 3, {{500, 3}}));
  TGoldBaseMessage back;
  ASSERT_TRUE(b.ReadMessage(0, back));
  EXPECT_EQ(back.Text, "Text\r");
  EXPECT_EQ(back.Board, 500);

  // A pack renumbers from 1 and moves the text to block 0.
  TGoldBasePackStats st;
  b.Pack(st, 0, 0, true, false, SecondsToDateTime(kMsgBaseClock));
  EXPECT_EQ(st.Kept, 1);
  h.msgNum = 1;
  h.startBlock = 0;
  EXPECT_EQ(ReadFile(Name("MSGHDR")), HudsonHeaderBytes(kGoldBaseLayout, h));
  EXPECT_EQ(ReadFile(Name("MSGINFO")), HudsonInfoBytes(kGoldBaseLayout, 1, 1, 1, {{500, 1}}));
  EXPECT_EQ(ReadFile(Name("MSGTXT")), HudsonTextBlocks("Text\r"));
}

TEST_F(GoldBaseTest, NumbersAreComparedSigned) {
  // A number above 2^31 in a damaged header is a negative one: the lowest.
  HudsonHdrSpec a, c;
  a.msgNum = 0xFFFFFFF0u;
  c.msgNum = 12;
  WriteHudsonBase(dir.dir(), kGoldBaseLayout, BuildHudsonBase(kGoldBaseLayout, {{a, "A"}, {c, "C"}}));
  TGoldBase b(dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  b.ReIndex(false);
  EXPECT_EQ(b.Info.LowMsg.get(), -16);
  EXPECT_EQ(b.Info.HighMsg.get(), 12);
}

}  // namespace
}  // namespace veldra::testing
