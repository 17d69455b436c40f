// The EzyCom writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/filearea_list.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/ezycom_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/post_text.h"

namespace veldra::testing {
namespace {

// These tests post through PostMessage and then check the result from two sides: message fields
// read back through TEzyComBase, and the raw bytes of the count, export and fast files. The base
// directory is not made here, so a test that posts to a good board also covers its creation. Since
// the file-area list and the EzyCom state live outside the fixture, they are reset both before and
// after each test.
class PostEzyComTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    ResetFileAreaListForTests();
    ResetEzyComForTests();
    base = dir.dir() + "ezy/";
    veldra::Setup.MsgBasePath.assign(dir.dir() + "ezy");
    // Set after the resets, so that they cannot undo it. The version picks the naming of the board
    // files, so Messages must be given the same one that was in force during the post.
    FileAreaHdr.BBSType = kEzyComVersion4;
  }
  void TearDown() override {
    ResetEzyComForTests();
    ResetFileAreaListForTests();
    MsgBaseTest::TearDown();
  }

  PacketRecord Record(std::uint16_t board = 3, bool local = true, const std::string& subject = "New files") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), subject, "All", "Sysop");
    rec.Board = board;
    rec.LocalOrigin = local;
    return rec;
  }
  // The record is taken by value, so the caller's copy stays as it was. The text has to be in the
  // work file before PostMessage gets it.
  bool Post(PacketRecord rec, const std::string& text) {
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, true, MsgBaseType::EzyCom, true, 1, true, false);
  }
  // A base that does not open gives an empty list, the same as a board without messages. Tests
  // therefore assert the size before they index the result.
  std::vector<TEzyComMessage> Messages(std::uint16_t board = 3, std::uint8_t version = kEzyComVersion4) {
    std::vector<TEzyComMessage> out;
    TEzyComBase b(base, board, version);
    if (!b.OpenReadOnly()) return out;
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TEzyComMessage m;
      b.ReadMessage(i, m);
      out.push_back(m);
    }
    return out;
  }
  std::string Origin() const { return OriginLine(true, 1, MakeNetAddress(2, 5020, 1)); }

  std::string base;
};

TEST_F(PostEzyComTest, AMessageOfOurOwnIsMarkedForExportInEveryFile) {
  ASSERT_TRUE(Post(Record(), "Hello\r"));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const TEzyComMessage& m = msgs[0];
  // 96 is 64 + 32, two attribute bits. The record sets no flavour for them: being of local origin
  // is enough, as the incoming copy in the next test gets 0.
  EXPECT_EQ(m.Attr, 96);
  EXPECT_EQ(m.FromName, "Sysop");
  EXPECT_EQ(m.ToName, "All");
  EXPECT_EQ(m.Subject, "New files");
  EXPECT_EQ(m.OrigNet, 5020);
  EXPECT_EQ(m.OrigNode, 1);
  EXPECT_EQ(m.DestNode, 2);
  EXPECT_EQ(m.DestZone, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(m.PostDate), DosStamp(2024, 3, 5, 14, 7, 8));  // the clock, local
  EXPECT_EQ(m.SecondDate, 0);
  EXPECT_EQ(m.Word1 + m.Word2 + m.Word3 + m.Attr2 + m.Attr3, 0);
  // The kludge lines lead the text; the tear and origin lines end it.
  const std::size_t body = m.Text.find("Hello\r");
  ASSERT_NE(body, std::string::npos);
  // 16 characters are the 0x01 byte, the 7 of "MSGID: " and the 8 of "2:5020/1". The serial behind
  // the address is left out of the comparison.
  EXPECT_EQ(m.Text.substr(0, 16), "\x01MSGID: 2:5020/1");
  // The literal is split because C is a hex digit: in one piece, the escape would swallow it and
  // no longer mean 0x01.
  EXPECT_NE(m.Text.find("\r\x01" "CHRS: IBMPC 2\r"), std::string::npos);
  EXPECT_EQ(m.Text.substr(body), "Hello\r" + Origin());
  EXPECT_EQ(m.Text[body - 1], '\r');

  // Two bytes per board, low byte first, so board 3 has its count at offset (3 - 1) * 2 = 4. The
  // file ends with the highest board posted to. The explicit length is needed because the string
  // would otherwise stop at its first zero byte.
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS"), std::string("\0\0\0\0\x01\0", 6));
  // One byte per board here: board 3 is at offset 2.
  EXPECT_EQ(ReadFile(base + "MSGEXPRT.BBS"), std::string("\0\0\x01", 3));
  const std::string fast = ReadFile(base + "MSGFAST.BBS");
  // One entry of 8 bytes per message: 4 for the name of the addressee, 2 for the board and 2 that
  // hold 1 for this first message.
  ASSERT_EQ(fast.size(), 8u);
  EXPECT_EQ(U32At(fast, 0), 0x5240CCA8u);  // "ALL", as the EzyCom mail check reads it
  EXPECT_EQ(U16At(fast, 4), 3);
  EXPECT_EQ(U16At(fast, 6), 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PostEzyComTest, AStoredCopyOfIncomingMailGetsNoAttributeAndNoExportMark) {
  ASSERT_TRUE(Post(Record(3, true), "Ours\r"));
  PacketRecord rec = Record(3, false);
  // A message date that is set wins over the clock. DOS times count in steps of two seconds, so
  // the odd second 31 is expected back as 30.
  rec.MsgDate = static_cast<std::int32_t>(platform::FromLocal(2023, 12, 31, 23, 59, 31));
  ASSERT_TRUE(Post(rec, "From elsewhere\r"));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].Attr, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(msgs[1].PostDate), DosStamp(2023, 12, 31, 23, 59, 30));
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS"), std::string("\0\0\0\0\x02\0", 6));
  EXPECT_EQ(ReadFile(base + "MSGFAST.BBS").size(), 16u);
  // Only board 3's own post marked it; a board with incoming mail only is not.
  ASSERT_TRUE(Post(Record(5, false), "Incoming only\r"));
  // A mark for board 5 would have made the file 5 bytes long. Its count does appear in the line
  // below, at offset (5 - 1) * 2 = 8.
  EXPECT_EQ(ReadFile(base + "MSGEXPRT.BBS"), std::string("\0\0\x01", 3));
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS"), std::string("\0\0\0\0\x02\0\0\0\x01\0", 10));
  // Private mail keeps its private bit, ours or not.
  for (bool ours : {true, false}) {
    PacketRecord pvt = Record(7, ours);
    pvt.Flavours.Add(FlavourType::Pvt);
    ASSERT_TRUE(Post(pvt, "Private\r"));
  }
  // Board 7 was unused until now, so the two entries are the private posts in the order of the
  // loop: ours first, then the incoming one.
  const auto privates = Messages(7);
  ASSERT_EQ(privates.size(), 2u);
  EXPECT_EQ(privates[0].Attr, kEzyPrivate | kEzyUnmovedEcho | kEzyLocal);
  EXPECT_EQ(privates[1].Attr, kEzyPrivate);
}

TEST_F(PostEzyComTest, BoardZeroIsRefusedAndNothingIsMade) {
  EXPECT_FALSE(Post(Record(0), "Hello\r"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to update EzyCom message board : 0");
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].level, 0u);
  // The refusal must come before any directory is made, since SetUp leaves the base directory
  // missing.
  EXPECT_FALSE(platform::IsDirectory(base));
}

TEST_F(PostEzyComTest, WithoutAFileAreaListTheBoardsGetFiveDigitNamesAndTheLogSaysSoOnce) {
  FileAreaHdr.BBSType = 0;
  ASSERT_TRUE(Post(Record(101), "One\r"));
  ASSERT_TRUE(Post(Record(101), "Two\r"));
  // Board 101 becomes number 1 in AREA2, with one file for the headers and one for the texts,
  // while board 3 belongs to AREA1.
  EXPECT_TRUE(platform::IsRegularFile(base + "AREA2/MH00001.BBS"));
  EXPECT_TRUE(platform::IsRegularFile(base + "AREA2/MT00001.BBS"));
  EXPECT_EQ(Messages(101, 0).size(), 2u);
  // Counted after two posts and a read, so the warning comes with the first post and is not
  // repeated.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text, "No file-area list loaded: EzyCom boards are taken as EzyCom 1.10 boards");
}

TEST_F(PostEzyComTest, AMessageOfTwoPartsIsTwoMessages) {
  ASSERT_TRUE(PostTwoParts(Record(), MsgBaseType::EzyCom, 1));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  // Skips the leading kludge lines, each of which starts with 0x01 and must end in a carriage
  // return. Searching for the first words would not do for both parts, as the second begins with a
  // continuation line of its own.
  auto body = [](const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == '\x01') at = text.find('\r', at) + 1;
    return text.substr(at);
  };
  EXPECT_EQ(body(msgs[0].Text), FirstPartText(Origin()));
  EXPECT_EQ(body(msgs[1].Text), SecondPartText(Origin()));
  EXPECT_EQ(msgs[1].Subject, "New files (part 2)");
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS").substr(4), std::string("\x02\0", 2));
}

TEST_F(PostEzyComTest, ABoardThatCannotBeOpenedIsReported) {
  platform::MakeDirPath(base);
  // A plain file takes the name of the directory that board 3 needs, so the board cannot be
  // created. The base directory has to exist first to hold that file.
  WriteFile(base + "AREA1", "a file where the directory should be");
  EXPECT_FALSE(Post(Record(3), "Hello\r"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to update EzyCom message board : 3");
  // The counts must stay untouched when the board itself fails, or they would include a message
  // that was never stored.
  EXPECT_FALSE(platform::IsRegularFile(base + "MSGCOUNT.BBS"));
}

}  // namespace
}  // namespace veldra::testing
