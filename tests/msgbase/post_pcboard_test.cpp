// The PCBoard writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/vdtypes.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pcboard_fixture.h"

namespace veldra::testing {
namespace {

// Posts messages into a PCBoard base and checks them both at raw byte offsets and as TPCBoardBase
// reads them back. The message file and its .idx must exist before Post runs, so each test calls
// MakeBase or writes the two files itself. Record puts the shared path in AreaPath, Post goes
// through PostMessage, and Messages reopens the base, giving an empty list if that fails. The path
// in base is the message file itself, without an extension.
class PostPCBoardTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    base = dir.dir() + "msgs";
  }
  void MakeBase() {
    // Both files start with no bytes at all; the first post also has to put the 128-byte base
    // record in front, which is why messages begin at offset 128.
    WriteFile(base, "");
    WriteFile(base + ".idx", "");
  }
  PacketRecord Record(const std::string& subject = "New files") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), subject, "All", "Sysop");
    rec.AreaPath = base;
    return rec;
  }
  bool Post(PacketRecord rec, const std::string& text) {
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, true, MsgBaseType::PCBoard, true, 1, true, false);
  }
  std::vector<TPCBoardMessage> Messages() {
    std::vector<TPCBoardMessage> out;
    TPCBoardBase b(base);
    if (!b.OpenReadOnly()) return out;
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TPCBoardMessage m;
      b.ReadMessage(i, m);
      out.push_back(m);
    }
    return out;
  }
  std::string base;
};

TEST_F(PostPCBoardTest, MessagesKeepTheirDateTimeAndPrivateFlagAndAreMarkedWhenTheyBroughtTheirDate) {
  MakeBase();
  PacketRecord dated = Record();
  dated.MsgDate = static_cast<std::int32_t>(platform::FromLocal(2024, 2, 1, 10, 30, 0));
  dated.Flavours = MakeFlavours({FlavourType::Pvt});
  ASSERT_TRUE(Post(dated, "Hello\r"));
  ASSERT_TRUE(Post(Record(), "Now\r"));
  const std::string messages = ReadFile(base);
  // Date and time lie side by side, 8 and 5 characters, so one read of 13 covers both.
  EXPECT_EQ(CharsAt(messages, 128 + 10, 13), "02-01-2410:30");
  EXPECT_EQ(messages[128], '*');  // private
  EXPECT_EQ(ReadFile(base + ".idx")[58], '*');
  // 64 marks a message that brought its own date; the second post, dated by the clock, has 0 here.
  EXPECT_EQ(static_cast<std::uint8_t>(messages[128 + 127]), 64);
  // Names are stored in upper case and padded with blanks to 25: 3 letters and 22 blanks.
  EXPECT_EQ(CharsAt(messages, 128 + 23, 25), "ALL" + std::string(22, ' '));
  EXPECT_EQ(CharsAt(messages, 128 + 58, 25), "SYSOP" + std::string(20, ' '));
  EXPECT_EQ(messages[128 + 121], 'E');
  EXPECT_EQ(static_cast<std::uint8_t>(messages[128 + 120]), 0xE1);
  // Byte 9 of a message header counts its 128-byte blocks, header included, so a count of 3 would
  // put the next message at 128 + 384 = 512.
  const std::size_t second = 128 + 128 * static_cast<std::uint8_t>(messages[128 + 9]);
  EXPECT_EQ(CharsAt(messages, second + 10, 13), "03-05-2414:07");  // the clock
  EXPECT_EQ(messages[second], ' ');
  EXPECT_EQ(static_cast<std::uint8_t>(messages[second + 127]), 0);
  EXPECT_EQ(ReadFile(base + ".idx").substr(59, 2), ByteRecord(2).U16(0, 45322).bytes());  // 1 February 2024

  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  const std::string origin = OriginLine(true, 1, MakeNetAddress(2, 5020, 1));
  // The kludge lines come first and vary in length, so the body is searched for.
  const std::size_t body = msgs[0].Text.find("Hello\r");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(msgs[0].Text.substr(0, 16), "\x01MSGID: 2:5020/1");
  EXPECT_EQ(msgs[0].Text.substr(body), "Hello\r" + origin);
  EXPECT_EQ(msgs[0].Subject, "New files");
  EXPECT_EQ(msgs[0].Number, 1);
  EXPECT_EQ(msgs[1].Number, 2);
  EXPECT_EQ(msgs[0].DateTime.days, EncodeDateTime(2024, 2, 1, 10, 30).days);
}

TEST_F(PostPCBoardTest, ALongSubjectComesBackWhole) {
  MakeBase();
  const std::string subject = "A subject longer than the header holds";
  ASSERT_TRUE(Post(Record(subject), "Hello\r"));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Subject, subject);
  EXPECT_EQ(msgs[0].ExtFlags, 4);
  // The text still starts with the MSGID kludge, so no piece of the long subject has slipped into
  // it.
  EXPECT_EQ(msgs[0].Text.substr(0, 7), "\x01MSGID:");
}

TEST_F(PostPCBoardTest, ABaseThatPCBoardHoldsLockedTakesNothing) {
  // The lock is a word in the base record, not a file lock, so the writer has to read that record
  // before it adds anything.
  WriteFile(base, PcbBaseRecordBytes(0, 0, 0, "LOCKED"));
  WriteFile(base + ".idx", "");
  EXPECT_FALSE(Post(Record(), "Hello\r"));
  // The message file must stay the same byte for byte.
  EXPECT_EQ(ReadFile(base), PcbBaseRecordBytes(0, 0, 0, "LOCKED"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "PCBoard message base is locked: " + base);
}

}  // namespace
}  // namespace veldra::testing
