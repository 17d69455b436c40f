/*
 * Posts messages into PKT packets in a test directory, reads them back with TPktFile and compares
 * the header, the packed addresses, the order of the text and the log lines. PostToPktTest goes
 * through PostMessage, which adds real kludges; DirectPktTest fills the work file itself and calls
 * PostToPkt with one-letter pieces, so that the place of each shows in the text read back. A
 * record names its packet in AreaPath, and a second post to the same name is added to that packet.
 * The last test hands the packets to crashmail.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class PostToPktTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    veldra::Setup.OutboundPath.assign(dir.dir());
  }

  // A record from orig to dest into the packet pkt (its name in the test
  // directory), echomail of tag when one is given.
  PacketRecord Record(const netaddress& orig, const netaddress& dest, const std::string& pkt,
                      const std::string& tag = "", const std::string& subject = "Subject") {
    // An empty tag is what makes a record netmail for PostToPkt, which gets no echomail flag.
    // PostMessage gets that flag apart from the record, so callers of Post keep the tag and the
    // flag in step.
    PacketRecord rec;
    InitPacketRecord(rec, orig, dest, subject, "All", "Sysop");
    rec.AreaPath.assign(dir.file(pkt));
    rec.AreaTag.assign(tag);
    return rec;
  }
  // Posts text (lines ended by CR) as one message through PostMessage.
  bool Post(PacketRecord rec, const std::string& text, bool echomail, std::int8_t origin = 1) {
    // The record came in by value: what PostMessage may change in it stays here, and one const
    // record serves several posts.
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, echomail, MsgBaseType::Pkt, true, origin, true, false);
  }
  // A packet that does not open fails the test and gives an empty list; error and info then keep
  // what the caller put in them.
  std::vector<TPktMessage> ReadAll(const std::string& pkt, std::string* error = nullptr,
                                   TPktHeaderInfo* info = nullptr) {
    int r = 0;
    std::string text;
    auto f = TPktFile::OpenReadOnly(dir.file(pkt), r, text);
    EXPECT_TRUE(f) << text;
    std::vector<TPktMessage> out;
    if (!f) return out;
    for (TPktMessage m; f->ReadMessage(m);) out.push_back(m);
    // Asked only after the loop, because ReadMessage giving false does not tell a proper end from
    // a damaged packet.
    if (error) *error = f->ReadError();
    if (info) *info = f->HeaderInfo();
    return out;
  }
};

// Calls PostToPkt directly with a work file holding bytes.
class DirectPktTest : public PostToPktTest {
 protected:
  // Takes the record by reference, unlike Post, so that a test can look at what PostToPkt left in
  // it. The work file is erased whether or not the post succeeded.
  bool PostRaw(PacketRecord& rec, const std::string& bytes, const std::string& origin = "O\r") {
    TextFile work;
    OpenMsgWorkFile(work);
    EXPECT_EQ(work.Write(bytes), 0);
    ResetMsgWorkFile(work);
    // K and F land in this order before the body, the origin after the body of echomail, and N at
    // the end of a part that others follow.
    const bool ok = PostToPkt(rec, work, "K\r", origin, "F\r", "N\r");
    EraseMsgWorkFile(work);
    return ok;
  }
};

TEST_F(PostToPktTest, TwoPostsGiveOneHeaderTwoMessagesAndOneTerminator) {
  const PacketRecord rec = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "p.pkt", "AREA.ONE");
  ASSERT_TRUE(Post(rec, "First.\r", true));
  ASSERT_TRUE(Post(rec, "Second.\r", true));
  // A value other than the expected one, so that the empty string checked below must have come
  // from the reader.
  std::string error = "unset";
  TPktHeaderInfo info;
  const std::vector<TPktMessage> got = ReadAll("p.pkt", &error, &info);
  ASSERT_EQ(got.size(), 2u);
  const std::string bytes = ReadFile(dir.file("p.pkt"));
  // The 2 is the single terminator. A second post that left the first terminator in place would
  // make the file two bytes longer.
  EXPECT_EQ(bytes.size(), kPktHeaderSize + PackedMessageBytes(got[0]).size() + PackedMessageBytes(got[1]).size() + 2)
      << "the second message went over the terminator";
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  EXPECT_EQ(error, "");
  EXPECT_EQ(info.PktType, TPktType::ptType2Plus);
  EXPECT_EQ(info.OrigNet, 280);
  EXPECT_EQ(info.DestNode, 2);
  // The header counts months from 0, so 2 is March, the same month as in the "05 Mar 24" of the
  // message.
  EXPECT_EQ(info.Year, 2024);
  EXPECT_EQ(info.Month, 2);
  EXPECT_EQ(got[0].DateTime.view(), "05 Mar 24  14:07:09");
  // The 23 bytes are 14 for the AREA line with its CR and 9 up to the zone of the address. The
  // comparison stops there because the serial at the end of a MSGID differs from post to post.
  EXPECT_EQ(got[1].Text.substr(0, 23), "AREA:AREA.ONE\r\x01MSGID: 2");
}

// The header names the hop (the record's addresses), the packed words the
// final addresses (the presets); the caller's record is left as it was, so
// one record goes to every link in turn.
TEST_F(DirectPktTest, TheHeaderNamesTheHopThePackedWordsThePresetsAndTheRecordStays) {
  PacketRecord rec = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "l2.pkt");
  rec.PktDestNet = 5020;
  rec.PktDestNode = 7;
  rec.Flavours = MakeFlavours({FlavourType::Crash, FlavourType::Pvt});
  const PacketRecord before = rec;
  ASSERT_TRUE(PostRaw(rec, "Routed.\r"));
  // Only the hop and the packet change for the second link; the presets 5020 and 7 stay in the
  // record and must show in both packets.
  rec.DestNode = 3;
  rec.AreaPath.assign(dir.file("l3.pkt"));
  ASSERT_TRUE(PostRaw(rec, "Routed.\r"));
  // DestNode and AreaPath were changed by the test after the copy was made, so this can hold only
  // while both lie beyond the first kPktRecordSize bytes. Moving a field of PacketRecord into that
  // range affects this check.
  EXPECT_EQ(std::memcmp(&rec, &before, kPktRecordSize), 0) << "no Pkt word was filled in the caller's record";
  for (const auto& [pkt, hop] : {std::pair{"l2.pkt", 2}, std::pair{"l3.pkt", 3}}) {
    SCOPED_TRACE(pkt);
    TPktHeaderInfo info;
    const std::vector<TPktMessage> got = ReadAll(pkt, nullptr, &info);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(info.DestNode, hop);
    EXPECT_EQ(info.DestNet, 280);
    EXPECT_EQ(got[0].DestNet, 5020);
    EXPECT_EQ(got[0].DestNode, 7);
    EXPECT_EQ(got[0].OrigNet, 280) << "taken from the record where not preset";
    EXPECT_EQ(got[0].OrigNode, 1);
    // 1 for private plus 2 for crash, from the two flavours set above.
    EXPECT_EQ(got[0].Attribute, 3);
    EXPECT_EQ(got[0].Text, "K\rF\rRouted.\r") << "netmail: no origin, SEEN-BY or PATH";
  }

  // Our own echomail comes from the point of our echomail address.
  veldra::Setup.PointNet = 4;
  // The address given here has no point, so the 4 expected in e.pkt can come only from
  // Setup.PointNet, and the 0 in f.pkt shows that a forwarded record does not pick it up.
  PacketRecord echo = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "e.pkt", "AREA.ONE");
  ASSERT_TRUE(PostRaw(echo, "Local.\r"));
  echo.LocalOrigin = false;  // forwarded by the packer: its origin as it is
  echo.AreaPath.assign(dir.file("f.pkt"));
  ASSERT_TRUE(PostRaw(echo, "Forwarded.\r"));
  TPktHeaderInfo local, forwarded;
  ReadAll("e.pkt", nullptr, &local);
  ReadAll("f.pkt", nullptr, &forwarded);
  EXPECT_EQ(local.OrigPoint, 4);
  EXPECT_EQ(forwarded.OrigPoint, 0);
}

TEST_F(DirectPktTest, KludgesGoBeforeTheBodyAndEchomailEndsWithOriginSeenByAndPath) {
  // The kludges go in after the leading lines that start with \x01 or AREA:. An empty line counts
  // as leading only when it is the very first: "\rBody\r" becomes "\rK\rF\rBody\r", but in
  // "\x01X\r\rBody\r" the empty line already belongs to the body and K and F go in before it.
  struct Case {
    const char* what;
    std::string work;
    // With noSeenBy the origin line is left out along with SEEN-BY and PATH, so nothing follows
    // the body in the second case.
    bool echomail, noSeenBy;
    // In the last case the text ends at the separator between the parts: N closes the message and
    // "Next" is not in it.
    std::string text;
  } cases[] = {
      {"echomail", "Body\r", true, false, "AREA:A\rK\rF\rBody\rO\rSEEN-BY: 280/1\r\x01PATH: 280/1\r"},
      {"without SEEN-BY", "Body\r", true, true, "AREA:A\rK\rF\rBody\r"},
      {"netmail", "Body\r", false, false, "K\rF\rBody\r"},
      {"after leading kludges", "\x01X: y\rAREA:OLD\rBody\r", false, false, "\x01X: y\rAREA:OLD\rK\rF\rBody\r"},
      {"after an empty first line", "\rBody\r", false, false, "\rK\rF\rBody\r"},
      {"an empty second line", "\x01X\r\rBody\r", false, false, "\x01X\rK\rF\r\rBody\r"},
      {"no body", "\x01X\r", false, false, "\x01X\rK\rF\r"},
      {"a last line without CR", "Body", false, false, "K\rF\rBody\r"},
      {"more parts follow", "Body\r\x01\x02\x01\x02\x01\nNext\r", true, true, "AREA:A\rK\rF\rBody\rN\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a packet of its own; in a shared one the posts would add up and the size check
    // below would fail.
    const std::string pkt = std::string(c.what) + ".pkt";
    PacketRecord rec = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), pkt, c.echomail ? "A" : "");
    rec.NoSeenBy = c.noSeenBy;
    ASSERT_TRUE(PostRaw(rec, c.work));
    const std::vector<TPktMessage> got = ReadAll(pkt);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Text, c.text);
  }
}

TEST_F(DirectPktTest, AnEmptyPacketGetsItsHeaderAndOneThatCannotBeOpenedIsReported) {
  // The file exists but has no bytes, so a post that took any existing packet for one with a
  // header would write the message at offset 0.
  WriteFile(dir.file("empty.pkt"), "");
  PacketRecord rec = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "empty.pkt");
  ASSERT_TRUE(PostRaw(rec, "Text\r"));
  TPktHeaderInfo info;
  EXPECT_EQ(ReadAll("empty.pkt", nullptr, &info).size(), 1u);
  EXPECT_EQ(info.PktType, TPktType::ptType2Plus);

  rec.AreaPath.assign(dir.file("missing/x.pkt"));
  EXPECT_FALSE(PostRaw(rec, "Text\r"));
  int r = 0;
  std::string error;
  // Must stay alive until the next PostRaw is done: the packet it keeps open is what makes that
  // post fail with "File access denied".
  auto holder = TPktFile::OpenAppend(dir.file("empty.pkt"), r, error);
  ASSERT_TRUE(holder);
  rec.AreaPath.assign(dir.file("empty.pkt"));
  EXPECT_FALSE(PostRaw(rec, "Text\r"));
  // Two lines for the two failures, so the successful post at the start logged nothing. The texts
  // differ too: a missing packet "cannot be created", an existing one "cannot be opened".
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].mark, '!');
  EXPECT_EQ(log.lines[0].text,
            "Unable to open .PKT file: Cannot create file \"" + dir.file("missing/x.pkt") + "\": Path not found");
  EXPECT_EQ(log.lines[1].text,
            "Unable to open .PKT file: Cannot open file \"" + dir.file("empty.pkt") + "\": File access denied");
}

TEST_F(PostToPktTest, ForwardingRewindsTheWorkFileAndAddsOnlyTheKludgeText) {
  TextFile work;
  OpenMsgWorkFile(work);
  WriteMsgText(work, "\x01MSGID: 1:2/3 12345678\rForwarded text.\r");
  ResetMsgWorkFile(work);
  TextSeekEnd(work);  // read before, by whoever forwards it
  PacketRecord rec = Record(MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "fw.pkt", "AREA.ONE");
  rec.LocalOrigin = false;
  // A call that read on from the end of the file would pack the kludge text without any body. No
  // origin line is passed either, so the expected text goes from the body straight to SEEN-BY.
  ASSERT_TRUE(ForwardToPkt(rec, work, TidKludge()));
  EraseMsgWorkFile(work);
  const std::vector<TPktMessage> got = ReadAll("fw.pkt");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, "AREA:AREA.ONE\r\x01MSGID: 1:2/3 12345678\r" + TidKludge() +
                             "Forwarded text.\rSEEN-BY: 280/1\r\x01PATH: 280/1\r");
}

// crashmail tosses our packets: echomail of long texts and netmail, from a
// node through the peer script, and from a point (whose packets carry FFFF
// and the net in the auxiliary field) on a crashmail system that links it
// (the script's rescan step expects a node's outbound).
TEST_F(PostToPktTest, CrashmailTossesOurEchomailOfLongTextsAndNetmailFromANodeAndFromAPoint) {
  testing::ExpectPeerInstalled("crashmail");
  const netaddress aka = MakeNetAddress(2, 5020, 2);
  std::string longText;
  for (int i = 0; longText.size() < 4000; ++i) longText += "Line " + std::to_string(i) + " of a long report.\r";
  // Gives exactly 4000 bytes: the last line is cut wherever byte 3999 falls and then ended by the
  // CR that Post expects.
  longText.resize(3999);
  longText += '\r';
  for (const bool fromPoint : {false, true}) {
    SCOPED_TRACE(fromPoint ? "from 2:5020/1.3" : "from 2:5020/1");
    // Set before orig is built, since orig takes its point from here.
    veldra::Setup.PointNet = fromPoint ? 3 : 0;  // the point number of our echomail address
    const netaddress orig = MakeNetAddress(2, 5020, 1, veldra::Setup.PointNet);
    // Both passes share one directory, so the second needs other names; otherwise its messages
    // would be added to the packets of the first.
    const std::string echo = fromPoint ? "pecho.pkt" : "echo.pkt", net = fromPoint ? "pnet.pkt" : "net.pkt";
    ASSERT_TRUE(Post(Record(orig, aka, echo, "PEERS.TEST", "Long"), longText, true));
    ASSERT_TRUE(Post(Record(orig, aka, echo, "PEERS.TEST", "Short"), "Hello.\r", true));
    ASSERT_TRUE(Post(Record(orig, aka, net, "", "Netmail"), "Hello, sysop.\r", false));

    TPktHeaderInfo info;
    const std::vector<TPktMessage> read = ReadAll(echo, nullptr, &info);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_NE(read[0].Text.find(longText), std::string::npos) << "our reader keeps the whole text";
    EXPECT_EQ(info.OrigNet, 5020);
    EXPECT_EQ(info.OrigPoint, orig.point);

    testing::TempDir peerTmp;
    if (!fromPoint) {
      // The 3 expected messages are the two of the echo packet and the one netmail.
      const testing::PeerRun run = testing::RunCrashmailRoundtrip(
          {"--pkt", dir.file(echo), "--pkt", dir.file(net), "--expect", "3"}, peerTmp.path());
      EXPECT_TRUE(run.Passed()) << run.output;
      continue;
    }
    testing::CrashmailSystem cm(peerTmp.path(), "2:5020/2", "2:5020/1.3");
    platform::CopyFileData(dir.file(echo), cm.in + "/00000001.pkt", false);
    platform::CopyFileData(dir.file(net), cm.in + "/00000002.pkt", false);
    const testing::PeerRun run = cm.Run({"TOSS"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(cm.Errors(), "") << cm.newLog;
    EXPECT_NE(run.output.find("from 2:5020/1.3 ("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Imported messages:      3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Bad messages:      0   Duplicate messages:      0"), std::string::npos) << run.output;
    std::vector<std::string> names;
    platform::ListDirectory(cm.echo, names);
    // The two echomail messages, numbered from 2. The third one imported is the netmail, which
    // does not go into this area.
    EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg"}));
    EXPECT_NE(ReadFile(cm.echo + "/2.msg").find(longText), std::string::npos);
  }
}

}  // namespace
}  // namespace veldra
