// The GoldBase writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_goldbase.h"
#include "msgbase/msgunit.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/post_text.h"

namespace veldra::testing {
namespace {

// Posts a table of records into one GoldBase and reads them back in posting order. Origin -2 adds
// no tear or origin line, which lets the test compare the stored text with exactly what was
// posted.
class PostGoldBaseTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    veldra::Setup.MsgBasePath.assign(dir.dir());
  }
  bool Post(PacketRecord rec, const std::string& text) { return PostText(rec, text, MsgBaseType::GoldBase, -2); }
  PacketRecord Record(std::uint16_t board) {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), "New files", "All", "Sysop");
    rec.Board = board;
    return rec;
  }
};

TEST_F(PostGoldBaseTest, BoardsAndAttributesTable) {
  WriteHudsonBase(dir.dir(), kGoldBaseLayout, HudsonFixture{});
  // No limit of the Hudson writer: 65500 entries post.
  WriteFile(dir.dir() + "MSGIDX.DAT", std::string(65500 * 6, '\0'));
  struct Case {
    std::uint16_t board;
    bool lcl, localOrigin;
    std::uint16_t wantBoard, wantAttr;
    bool pvt = false;
  };
  // The attribute follows localOrigin and not the Lcl flavour: board 300 gets 96 without Lcl,
  // board 499 gets 0 with it. Private adds 8, so 96 becomes 104 and 0 becomes 8. Board 0 is stored
  // as board 1.
  const Case cases[] = {
      {300, false, true, 300, 96}, {0, true, true, 1, 96}, {499, true, false, 499, 0},  // a stored incoming copy
      {2, false, true, 2, 104, true}, {2, false, false, 2, 8, true},                    // private
  };
  for (const auto& c : cases) {
    PacketRecord rec = Record(c.board);
    if (c.lcl) rec.Flavours.Add(FlavourType::Lcl);
    if (c.pvt) rec.Flavours.Add(FlavourType::Pvt);
    rec.LocalOrigin = c.localOrigin;
    ASSERT_TRUE(Post(rec, "Text\r"));
  }
  // Moving board 0 to board 1 is done without a word in the log.
  EXPECT_TRUE(log.lines.empty());
  TGoldBase b(dir.dir());
  ASSERT_TRUE(b.OpenReadOnly());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TGoldBaseMessage m;
    ASSERT_TRUE(b.ReadMessage(static_cast<std::int32_t>(i), m));
    EXPECT_EQ(m.Board, cases[i].wantBoard) << i;
    EXPECT_EQ(m.MsgAttr, cases[i].wantAttr) << i;
    EXPECT_EQ(m.MsgNum, static_cast<std::int32_t>(i + 1)) << i;
    EXPECT_EQ(m.PostDate, "03-05-24") << i;
    EXPECT_EQ(m.Text, "Text\r") << i;
  }
  // The counters start at board 1, so board 300 is at index 299 and board 499 at 498. Both lie
  // beyond the 255 boards that one byte could number.
  EXPECT_EQ(b.Info.ActiveMsgs[299].get(), 1u);
  EXPECT_EQ(b.Info.ActiveMsgs[498].get(), 1u);
}

}  // namespace
}  // namespace veldra::testing
