/*
 * Checks that a message already posted can be recognised by its MSGID: first how the id is cut out
 * of a text, then how it is looked up in Jam, Squish, Msg, Netmail and Hudson bases. The bases
 * share one sequence: make an empty base, see that the id is absent, post two messages, find both
 * and sync the files.
 */
#include "msgbase/post_recovery.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"

namespace veldra::testing {
namespace {

using PostRecovery = MsgBaseTest;

TEST(MsgIdOfText, FirstKludgeOfTextOrControlInformation) {
  struct Case {
    std::string text, id;
  };
  // The id starts after any spaces and ends at a CR, the next \x01 or a NUL. The text with the NUL
  // is given its length, 25, because a plain literal would stop there and lose "rest".
  const Case cases[] = {
      {"\x01MSGID: 2:5020/1 65e70001\rBody\r", "2:5020/1 65e70001"},
      {"AREA:X\r\x01MSGID:   2:5020/1 abc\r\x01MSGID: 2:5020/1 second\r", "2:5020/1 abc"},
      {"\x01PID: VELDRA\x01MSGID: 2:5020/1 ctrl\x01TZUTC: 0100", "2:5020/1 ctrl"},
      {std::string("\x01MSGID: 2:5020/1 nul\0rest", 25), "2:5020/1 nul"},
      {"Body with MSGID: 1:2/3 4 but no kludge\r", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MsgIdOfText(c.text), c.id) << c.text;
}

// A message posted the way the tosser posts (no kludges of our own) is
// found by its MSGID in each kind of base, another MSGID is not, and the
// base's files sync.
TEST_F(PostRecovery, APostedMessageIsFoundByItsMsgIdInEveryKindOfBase) {
  const std::string d = dir.dir();
  struct Case {
    MsgBaseType type;
    // Empty for Netmail and Hudson, whose directories come from Setup below.
    std::string path;
    std::function<void()> make;
  };
  const Case cases[] = {
      {MsgBaseType::Jam, d + "jam", [&] { MakeEmptyJamBase(d + "jam"); }},
      {MsgBaseType::Squish, d + "sq",
       [&] {
         WriteFile(d + "sq.sqd", "");
         WriteFile(d + "sq.sqi", "");
       }},
      {MsgBaseType::Msg, d + "msgs/", [&] { platform::MakeDir(d + "msgs"); }},
      {MsgBaseType::Netmail, "", [&] { platform::MakeDir(d + "net"); }},
      {MsgBaseType::Hudson, "",
       [&] {
         platform::MakeDir(d + "hmb");
         WriteHudsonBase(d + "hmb/", kHudsonLayout, HudsonFixture{}, true);
       }},
  };
  veldra::Setup.NetmailOutPath.assign(d + "net/");
  veldra::Setup.MsgBasePath.assign(d + "hmb");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    c.make();
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), "Found", "All", "Sender");
    rec.AreaPath.assign(c.path);
    rec.Board = 3;
    EXPECT_FALSE(BaseHoldsMsgId(c.type, rec, "2:5020/1 65e70001"));
    for (const char* id : {"2:5020/1 65e70001", "2:5020/1 65e70002"}) {
      TextFile work;
      OpenMsgWorkFile(work);
      WriteMsgText(work, std::string("\x01MSGID: ") + id + "\rBody\r");
      ASSERT_TRUE(PostMessage(rec, work, c.type != MsgBaseType::Netmail, c.type, false, -2, true, false));
    }
    EXPECT_TRUE(BaseHoldsMsgId(c.type, rec, "2:5020/1 65e70001"));
    EXPECT_TRUE(BaseHoldsMsgId(c.type, rec, "2:5020/1 65e70002"));
    // The stored id without its last digit: the whole id has to match, not just its beginning.
    EXPECT_FALSE(BaseHoldsMsgId(c.type, rec, "2:5020/1 65e7000"));
    // An empty id matches nothing, even in a base that holds messages.
    EXPECT_FALSE(BaseHoldsMsgId(c.type, rec, ""));
    EXPECT_EQ(SyncPostedBase(c.type, rec), 0);
  }
}

}  // namespace
}  // namespace veldra::testing
