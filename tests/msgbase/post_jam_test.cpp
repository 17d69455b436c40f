// The JAM writer, through the one way of posting (PostMessage).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/post_text.h"
#include "tests/support/byte_fields.h"

namespace veldra::testing {
namespace {

// Posts messages into a JAM base in the test's own directory and reads them back to compare
// subfields, text, dates and attributes. A test makes the base with MakeEmptyJamBase first, since
// posting does not create one; Record then aims a packet record at it, Post sends that record with
// its text through PostMessage, and Messages reopens the base to collect what was stored. Some
// tests look instead at the raw files, the log or the output of jamnntpd. They share the path in
// base, which has no extension, so .jhr, .jdt or .jdx is added wherever a file is touched
// directly.
class PostJamTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    base = dir.dir() + "area";
  }
  void TearDown() override {
    // JAM settings such as the static JamLockWaitMs outlive a single test, hence a reset after
    // each one, before the parent fixture is taken down.
    ResetJamForTests();
    MsgBaseTest::TearDown();
  }

  PacketRecord Record(const std::string& subject = "New files") {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), subject, "All", "Sysop");
    rec.AreaPath = base;
    return rec;
  }

  // The record is taken by value, so nothing PostMessage changes in it reaches the caller. An
  // origin of 1 ends the stored text with an origin line; with -2 the text is stored without one
  // and no MSGID is generated.
  bool Post(PacketRecord rec, const std::string& text, std::int8_t origin = 1) {
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, true, MsgBaseType::Jam, true, origin, true, false);
  }

  // A base that cannot be opened gives the same empty list as one without messages, so callers
  // check the size before they index.
  std::vector<TJamMessage> Messages() {
    std::vector<TJamMessage> out;
    TJamBase b(base);
    if (!b.OpenReadOnly()) return out;
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TJamMessage m;
      b.ReadMessage(i, m);
      out.push_back(m);
    }
    return out;
  }

  // Subfields come back in stored order with repeats kept, so comparing the whole list checks
  // order and count as well as content.
  static std::vector<std::string> Items(const TJamMessage& m, std::uint16_t id) {
    std::vector<std::string> v;
    for (const auto& s : m.SubFields)
      if (s.Id == id) v.push_back(s.Data);
    return v;
  }

  std::string base;
};

TEST_F(PostJamTest, EveryControlLineIsKeptInItsSubfield) {
  MakeEmptyJamBase(base, true);
  // "\x01" stands apart from "FMPT" because F is a hex digit: written together, the compiler would
  // read \x01F as one escape. The other kludge names here start with letters that end the escape
  // by themselves.
  const std::string text =
      "Hello,\r"
      "\x01TZUTC: 0100\r"
      "\x01Via 2:5020/1 @20240305.140709 VELDRA\r"
      "\x01INTL 2:5020/2 2:5020/1\r"
      "\x01" "FMPT 3\r"
      "\x01TOPT 4\r"
      "here are the new files.\r"
      "SEEN-BY: 5020/1 2   \r"
      "SEEN-BY: 5021/1\r"
      "SEEN-BY: 5022/1\r"
      "\x01PATH: 5020/1\r"
      "\x01PATH: 5021/1\r";
  ASSERT_TRUE(Post(Record(), text));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const TJamMessage& m = msgs[0];
  EXPECT_EQ(m.FromName, "Sysop");
  EXPECT_EQ(m.ToName, "All");
  EXPECT_EQ(m.Subject, "New files");
  EXPECT_EQ(m.OrigAddr, "2:5020/1.0");
  EXPECT_EQ(m.DestAddr, "2:5020/2.0");
  EXPECT_EQ(m.MsgId.substr(0, 9), "2:5020/1 ");
  // The address and its blank take 9 characters, which leaves 8 for the serial: 9 + 8 = 17.
  EXPECT_EQ(m.MsgId.size(), 17u);
  // The CRC is taken over the lower-cased identifier, so ids that differ only in case give the
  // same value.
  EXPECT_EQ(m.MSGIDcrc, TJamBase::JamCrc(LowerStr(m.MsgId)));
  // All bits set means there is no identifier to look up, matching the empty ReplyId below.
  EXPECT_EQ(m.REPLYcrc, 0xFFFFFFFFu);
  EXPECT_EQ(m.ReplyId, "");
  // The stored PID is ProgramId() without its last character.
  EXPECT_EQ(m.Pid, ProgramId().substr(0, ProgramId().size() - 1));
  // INTL, FMPT and TOPT from the text are not among these kludges, while CHRS, which the text
  // lacks, is added after the others. The \x01 and the line end are not stored.
  EXPECT_EQ(Items(m, JAMSFLD_FTSKLUDGE),
            (std::vector<std::string>{"TZUTC: 0100", "Via 2:5020/1 @20240305.140709 VELDRA", "CHRS: IBMPC 2"}));
  // Each line gets a subfield of its own, without the "SEEN-BY: " tag and the trailing blanks.
  EXPECT_EQ(Items(m, JAMSFLD_SEENBY2D), (std::vector<std::string>{"5020/1 2", "5021/1", "5022/1"}));
  EXPECT_EQ(Items(m, JAMSFLD_PATH2D), (std::vector<std::string>{"5020/1", "5021/1"}));
  EXPECT_EQ(m.Text, "Hello,\rhere are the new files.\r" + OriginLine(true, 1, MakeNetAddress(2, 5020, 1)));
  EXPECT_EQ(m.PasswordCRC, 0xFFFFFFFFu);
  EXPECT_EQ(m.MessageNumber, 1);
  EXPECT_EQ(m.Attribute, MSG_TYPEECHO);
  EXPECT_EQ(m.DateWritten, kMsgBaseClock);
  EXPECT_EQ(m.DateReceived, 0);
  EXPECT_EQ(m.DateProcessed, 0);
}

TEST_F(PostJamTest, TheFirstIdentifiersWinAndAMessageWithoutOnesHasNone) {
  MakeEmptyJamBase(base, true);
  PacketRecord rec = Record();
  // The reply id comes from the record and not from a kludge line, yet must end up in its subfield
  // with its CRC.
  rec.ReplyId = "2:5020/9 ABCDEF01";
  // A forwarded text carries its own MSGID: it comes before the kludge text.
  ASSERT_TRUE(Post(rec, "\x01MSGID: 1:2/3 DEADBEEF\r\x01" "FLAGS  DIR IMM\rBody\r\x01MSGID: 9:9/9 1\r"));
  ASSERT_TRUE(Post(rec, "Body without kludges\r", -2));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].MsgId, "1:2/3 DEADBEEF");
  EXPECT_EQ(msgs[0].MSGIDcrc, TJamBase::JamCrc("1:2/3 deadbeef"));
  EXPECT_EQ(msgs[0].ReplyId, "2:5020/9 ABCDEF01");
  EXPECT_EQ(msgs[0].REPLYcrc, TJamBase::JamCrc("2:5020/9 abcdef01"));
  EXPECT_EQ(msgs[0].Flags, "DIR IMM");
  // One subfield only: neither the second MSGID line nor a generated id is added beside the first.
  EXPECT_EQ(Items(msgs[0], JAMSFLD_MSGID).size(), 1u);
  EXPECT_EQ(msgs[1].MsgId, "");
  EXPECT_TRUE(Items(msgs[1], JAMSFLD_MSGID).empty());
  EXPECT_EQ(msgs[1].MSGIDcrc, 0xFFFFFFFFu);
  EXPECT_EQ(msgs[1].Text, "Body without kludges\r");
}

// A msgDate of 0 means that the message brings no date of its own.
struct AttrCase {
  std::vector<FlavourType> flavours;
  bool localOrigin;
  std::int32_t msgDate;
  std::uint32_t attribute;
};

TEST_F(PostJamTest, AttributesAndDatesTable) {
  MakeEmptyJamBase(base, true);
  const std::int32_t written = static_cast<std::int32_t>(kMsgBaseClock - 3600);
  // Crash adds no attribute bit, so the third row expects only the local bit beside the echomail
  // type.
  const AttrCase cases[] = {
      {{}, true, 0, MSG_TYPEECHO},
      {{FlavourType::Pvt}, true, 0, MSG_TYPEECHO | MSG_PRIVATE},
      {{FlavourType::Lcl, FlavourType::Crash}, true, written, MSG_TYPEECHO | MSG_LOCAL},
      {{}, false, written, MSG_TYPEECHO | MSG_SENT},  // a stored copy of echomail from elsewhere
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
  // All cases go into one base in table order, so message i belongs to case i.
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].Attribute, cases[i].attribute) << i;
    EXPECT_EQ(msgs[i].DateWritten, cases[i].msgDate ? cases[i].msgDate : kMsgBaseClock) << i;
    // The received date is set only for a message with its own date. The third row is written at
    // the clock minus 3600 seconds and received at the clock; the first is written at the clock
    // and has no received date.
    EXPECT_EQ(msgs[i].DateReceived, cases[i].msgDate ? kMsgBaseClock : 0) << i;
  }
}

TEST_F(PostJamTest, AMessageOfTwoPartsIsTwoMessages) {
  MakeEmptyJamBase(base, true);
  ASSERT_TRUE(PostTwoParts(Record(), MsgBaseType::Jam, 1));
  const auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  const std::string origin = OriginLine(true, 1, MakeNetAddress(2, 5020, 1));
  EXPECT_EQ(msgs[0].Text, FirstPartText(origin));
  EXPECT_EQ(msgs[1].Text, SecondPartText(origin));
  EXPECT_EQ(msgs[1].Subject, "New files (part 2)");
  // With equal ids, a program that drops duplicates by MSGID could take the second part for a copy
  // of the first.
  EXPECT_NE(msgs[0].MsgId, msgs[1].MsgId);
}

TEST_F(PostJamTest, EachStoredMessageIsNamedInTheEchoTossLog) {
  MakeEmptyJamBase(base, true);
  ByteRecord hdr(1024);
  // The explicit length 4 keeps the NUL in the signature. Starting at 70000, beyond 16 bits,
  // exposes a number cut short: 70000 would be logged as 4464.
  hdr.Chars(0, std::string("JAM\0", 4)).U32(20, 70000);  // BaseMsgNum
  WriteFile(base + ".jhr", hdr);
  veldra::Setup.EchoTossLog.assign(dir.dir() + "echotoss.log");
  ASSERT_TRUE(Post(Record(), "One\r"));
  ASSERT_TRUE(Post(Record(), "Two\r"));
  EXPECT_EQ(ReadFile(dir.dir() + "echotoss.log"), base + " 70000\n" + base + " 70001\n");
  // A log that cannot be opened gets nothing, and the message still counts.
  veldra::Setup.EchoTossLog.assign(dir.dir() + "no/such/dir/echotoss.log");
  EXPECT_TRUE(Post(Record(), "Three\r"));
  EXPECT_EQ(Messages().size(), 3u);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(PostJamTest, ABaseThatAnotherWriterHoldsIsReportedAndLeftAlone) {
  MakeEmptyJamBase(base, true);
  ASSERT_TRUE(Post(Record(), "Before\r"));
  // All three files are kept as bytes, so even a partial write by the refused post would show.
  const std::string before = ReadFile(base + ".jhr") + ReadFile(base + ".jdt") + ReadFile(base + ".jdx");
  platform::File other;  // another open file: its lock meets ours as a writer's does
  ASSERT_EQ(other.Open(base + ".jhr", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  ASSERT_EQ(platform::TryLockRange(other, 0, 1), 0);
  // The writer waits for the lock before giving up; a short limit keeps the test quick.
  TJamBase::JamLockWaitMs = 200;
  EXPECT_FALSE(Post(Record(), "Blocked\r"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to update JAM message base: " + base);
  EXPECT_EQ(ReadFile(base + ".jhr") + ReadFile(base + ".jdt") + ReadFile(base + ".jdx"), before);
  platform::UnlockRange(other, 0, 1);
  // Once the lock is gone the same base takes a post again, so the refusal left nothing held.
  EXPECT_TRUE(Post(Record(), "After\r"));
}

TEST_F(PostJamTest, JamnntpdShowsEveryPostWithItsKludges) {
  MakeEmptyJamBase(base, true);
  std::vector<std::pair<std::int32_t, std::string>> live;
  for (int i = 1; i <= 3; ++i) {
    PacketRecord rec = Record("Post " + std::to_string(i));
    rec.Flavours.Add(FlavourType::Lcl);
    ASSERT_TRUE(Post(rec, "Text of post " + std::to_string(i) +
                              ".\rSEEN-BY: 5020/1 2\rSEEN-BY: 5021/7\r\x01PATH: 5020/1\r"));
    // The pairs hold message number and subject; numbers start at 1 in a new base.
    live.emplace_back(i, "Post " + std::to_string(i));
  }
  std::string output;
  // An empty result means success; otherwise the returned text appears in the failure.
  ASSERT_EQ(CheckJamnntpdShows(VELDRA_SOURCE_DIR, base, 3, live, &output), "");
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t at = output.find(s); at != std::string::npos; at = output.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("| From: \"Sysop -> All\""), 3u);
  EXPECT_EQ(count("| X-JAM-MSGID: 2:5020/1 "), 3u);
  EXPECT_EQ(count("| X-JAM-PID: VELDRA "), 3u);
  EXPECT_EQ(count("| X-JAM-FTSKLUDGE: CHRS: IBMPC 2"), 3u);
  // Two SEEN-BY lines in each of three posts make six.
  EXPECT_EQ(count("| X-JAM-SEENBY2D: "), 6u);
  EXPECT_EQ(count("| X-JAM-PATH2D: 5020/1"), 3u);
  EXPECT_EQ(count("| X-JAM-Attributes: Local TypeEcho"), 3u);
  EXPECT_EQ(count("\n  | Text of post 2."), 1u);  // the article body
}

}  // namespace
}  // namespace veldra::testing
