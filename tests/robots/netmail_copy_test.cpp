/*
 * Runs CopyNetmailMessage in six modes and checks where the copy lands: in a message-base writer,
 * a packet in the outbound directory, or a flow file for attachments. The fixture replaces the
 * writers with recorders, so base and e-mail copies are inspected in memory through `posts`, while
 * packet copies are read back from disk. Global setup, the node list and the current node are
 * shared state, so tests change setup before copying and remove packets and flow files between
 * cases. The last test hands the resulting packet to an external tosser to prove that another
 * program can read it.
 */
#include "robots/netmail_copy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/crashmail_peer.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"

namespace veldra::testing {
namespace {

using namespace msgattr;
using namespace std::string_literals;

constexpr const char* kDate = "05 Mar 24  14:07:09";  // kTossNow

// Builds a message in both forms the copy can read: the raw header with fixed-width text fields,
// and the separate Attr, Body and Subject members. Only the Subject member is upper-cased; the
// header keeps the written case, and the mode test expects "Hello there" in the copy, so the text
// must come from the header.
NetmailMessage Message(const std::string& to, const std::string& from, const std::string& subject,
                       std::uint16_t attr, const std::string& body, const std::string& date = kDate) {
  NetmailMessage m;
  // Text longer than its field is cut without notice. That is harmless for names, but a cut
  // subject could turn an attached path into another file name, hence the length check before the
  // subject is stored.
  auto put = [&](std::size_t at, const std::string& text, std::size_t max) {
    std::memcpy(m.Header.data() + at, text.data(), std::min(text.size(), max));
  };
  put(0, from, 36);
  put(36, to, 36);
  EXPECT_LE(subject.size(), 72u);
  put(72, subject, 72);
  put(144, date, 20);
  // The attribute word is stored low byte first: 0x0181 becomes 0x81 at offset 186 and 0x01 at
  // 187. It must agree with m.Attr, or the two forms would describe different messages.
  m.Header[186] = static_cast<std::uint8_t>(attr & 0xFF);
  m.Header[187] = static_cast<std::uint8_t>(attr >> 8);
  m.Attr = attr;
  m.Body = body;
  m.Subject = UpperStr(subject);
  return m;
}

// One call to a recording writer. The record is copied and the text is read during the call,
// because the tests expect the work file to be gone once the copy returns.
struct Posted {
  MsgBaseKind kind;
  PacketRecord rec;
  std::string text;
};

// Gives the tests three nodes that differ in how they are reached: 2:280/2 plain, 2:280/3 with an
// e-mail address, and 2:280/4 with its own choice of sending address. The node list has to be
// filled and installed before FindNode can make 2:280/3 current.
class NetmailCopy : public TosserTest {
 protected:
  void SetUp() override {
    TosserTest::SetUp();
    NodeMGRrec n3 = Node(2, 280, 3, "Sysop", "node3@example.org");
    n3.InetGateway = kGatewayRerouted;
    n3.UseAka = -1;
    NodeMGRrec n4 = Node(2, 280, 4);
    // Selects the second of our addresses for this node, which is why the pack-via case expects
    // its packet to leave from 2:280/5 rather than 2:280/1.
    n4.UseAka = 1;
    nodes = {Node(2, 280, 2), n3, n4};
    Install();
    auto& s = veldra::Setup;
    for (const char* sub : {"sent", "rcvd", "bso", "area"}) platform::MakeDir(dir.file(sub));
    s.SentMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Msg);
    s.SentMailArea.Path.assign(dir.dir() + "sent/");
    s.SentMailArea.Name.assign("SENT");
    s.RcvdMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Jam);
    s.RcvdMailArea.Path.assign(dir.dir() + "rcvd/mail");
    s.RcvdMailArea.Board = 7;
    // No recorder is set for Pkt, so a packet copy leaves `posts` empty and has to be checked
    // through its file. The loop variable k is captured by value, so each recorder keeps the kind
    // it was registered for.
    for (MsgBaseKind k : {MsgBaseKind::Internet, MsgBaseKind::Msg, MsgBaseKind::Jam})
      SetMsgWriterForTests(k, [this, k](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
        Posted p{k, rec, {}};
        bool more = false;
        ReadPartText(p.text, work, more);
        posts.push_back(p);
        return !failPosts;
      });
    FindNode(MakeNetAddress(2, 280, 3));
  }
  // A copy may look up another node, as pack-via to 2:280/4 does, but the caller's current node
  // must be back afterwards. The e-mail address is compared as well, so a record with the right
  // address but stale contents is noticed.
  void ExpectNode3Current() {
    EXPECT_TRUE(NodeFound);
    EXPECT_EQ(NetAddressToStr(CurNode->Address), "2:280/3");
    EXPECT_EQ(CurNode->InetAddress.str(), "node3@example.org");
  }
  std::vector<Posted> posts;
  // Read when a recorder is called, not when it is installed, so a test can make posts fail
  // halfway through.
  bool failPosts = false;
};

// Every mode: the writer or packet that gets the copy, its addresses,
// flavours, names, subject, date and text.
TEST_F(NetmailCopy, EachModeAddressesAndFillsItsCopy) {
  // Of these seven bits only Private and Crash may survive in the copy. The rest describe the
  // message's state or handling on this system; Hold also competes with Crash, and Crash wins. The
  // received base alone adds Rcvd again.
  const std::uint16_t attr = Private | Crash | Received | Sent | KillSent | Local | Hold;
  // The s suffix keeps the embedded NULs, which would otherwise end the string before "Third". The
  // expected text shows the cleaning: NUL, line feed and 0x1A vanish, so "Third\nline" becomes
  // "Thirdline", while both carriage returns of the empty line stay.
  const std::string body = "\x01INTL 2:280/3 2:280/9\rFirst line\r\r\0Third\nline\x1a\r\0"s;
  const NetmailMessage m = Message("Someone@example.com", "Far Sender", "Hello there", attr, body);
  const netaddress origin = MakeNetAddress(2, 280, 9), dest = MakeNetAddress(2, 280, 3);
  const FlavourTypeSet kept = MakeFlavours({FlavourType::Pvt, FlavourType::Crash});
  FlavourTypeSet rcvd = kept;
  rcvd.Add(FlavourType::Rcvd);
  const std::string text = "\x01INTL 2:280/3 2:280/9\rFirst line\r\rThirdline\r";
  struct Case {
    NetmailCopyMode mode;
    netaddress target;
    MsgBaseKind type;      // what the caller passes
    MsgBaseKind wrote;     // the writer that got it (Pkt: the packet)
    const char* from;      // the address the copy goes out from
    const char* to;        // and to
    const char* email;
    bool tagged;
    FlavourTypeSet flavours;
  };
  // The pairs to compare: Gateway by e-mail goes to the address in the To name, EmailNode to the
  // node's own address with tagging on. RcvdBase is passed Null and still reaches the Jam writer,
  // so its base type comes from the setup. Local goes out from 2:280/1 even though the origin
  // given is 2:280/9.
  const Case cases[] = {
      {NetmailCopyMode::Gateway, dest, MsgBaseKind::Internet, MsgBaseKind::Internet, "2:280/9", "2:280/3",
       "Someone@example.com", false, kept},
      {NetmailCopyMode::Gateway, dest, MsgBaseKind::Pkt, MsgBaseKind::Pkt, "2:280/9", "2:280/3", "", false, kept},
      {NetmailCopyMode::EmailNode, dest, MsgBaseKind::Internet, MsgBaseKind::Internet, "2:280/9", "2:280/3",
       "node3@example.org", true, kept},
      {NetmailCopyMode::PackVia, MakeNetAddress(2, 280, 4), MsgBaseKind::Pkt, MsgBaseKind::Pkt, "2:280/5", "2:280/4",
       "", false, kept},
      {NetmailCopyMode::SentBase, dest, MsgBaseKind::Msg, MsgBaseKind::Msg, "2:280/9", "2:280/3", "", false, kept},
      {NetmailCopyMode::RcvdBase, dest, MsgBaseKind::Null, MsgBaseKind::Jam, "2:280/9", "2:280/3", "", false, rcvd},
      {NetmailCopyMode::Local, dest, MsgBaseKind::Pkt, MsgBaseKind::Pkt, "2:280/1", "2:280/3", "", false, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    posts.clear();
    ASSERT_TRUE(CopyNetmailMessage(m, origin, c.target, c.mode, c.type));
    ExpectNode3Current();
    if (c.wrote != MsgBaseKind::Pkt) {
      ASSERT_EQ(posts.size(), 1u);
      const Posted& p = posts[0];
      EXPECT_EQ(p.kind, c.wrote);
      EXPECT_EQ(NetAddressToStr(RecordOrigAddress(p.rec)), c.from);
      EXPECT_EQ(NetAddressToStr(RecordDestAddress(p.rec)), c.to);
      EXPECT_EQ(p.rec.EmailAddr.str(), c.email);
      EXPECT_EQ(static_cast<bool>(p.rec.TaggedMail), c.tagged);
      EXPECT_EQ(p.rec.Flavours, c.flavours);
      EXPECT_EQ(p.rec.ToName.str(), "Someone@example.com");
      EXPECT_EQ(p.rec.FromName.str(), "Far Sender");
      EXPECT_EQ(p.rec.Subject.str(), "Hello there");
      EXPECT_EQ(p.rec.MsgDate.get(), kTossNow);
      EXPECT_EQ(p.text, text) << "no kludges, tear or origin line added";
      if (c.mode == NetmailCopyMode::SentBase) {
        EXPECT_EQ(p.rec.AreaPath.str(), dir.dir() + "sent/");
      }
      if (c.mode == NetmailCopyMode::RcvdBase) {
        EXPECT_EQ(p.rec.Board.get(), 7);
      }
      continue;
    }
    EXPECT_TRUE(posts.empty());
    const std::string qqq = Qqq(c.target);
    const ReadPkt pkt = ReadPacket(qqq);
    ASSERT_EQ(pkt.messages.size(), 1u);
    // Gateway and Local both write to the packet for 2:280/3, and a second copy is appended to an
    // existing packet. Without this removal the later case would find two messages.
    platform::RemoveFile(qqq);
    EXPECT_EQ(NetAddressToStr(MakeNetAddress(pkt.header.OrigZone, pkt.header.OrigNet, pkt.header.OrigNode)), c.from);
    EXPECT_EQ(NetAddressToStr(MakeNetAddress(pkt.header.DestZone, pkt.header.DestNet, pkt.header.DestNode)), c.to);
    const TPktMessage& msg = pkt.messages[0];
    // The packed message keeps the systems it is really from and for.
    EXPECT_EQ(msg.OrigNet, 280);
    EXPECT_EQ(msg.OrigNode, 9);
    EXPECT_EQ(msg.DestNode, 3);
    EXPECT_EQ(msg.Attribute, Private | Crash);
    EXPECT_EQ(msg.ToName, "Someone@example.com");
    EXPECT_EQ(msg.Subject, "Hello there");
    EXPECT_EQ(std::string(msg.DateTime.view()), kDate);
    // The TID line joins the kludge lines the text begins with.
    EXPECT_EQ(msg.Text, "\x01INTL 2:280/3 2:280/9\r\x01TID: " + ProgramId() + text.substr(text.find("First")));
  }
  EXPECT_TRUE(Files("work").empty()) << "every work file erased";
}

// The FTS-0001 date text read by position; years below 80 are 20xx; what
// is no date, or no date the field can hold, is the moment of writing.
TEST_F(NetmailCopy, DateTextBecomesSecondsSince1970) {
  // A result of 0 stands for "use the moment of writing". The limits are those of a signed 32-bit
  // count: 03:14:07 on 19 Jan 2038 gives 2147483647 and one second later gives 0, as does "79",
  // read as 2079. 31 Feb is refused rather than rolled over into March, and a day padded with a
  // space is accepted.
  const struct {
    const char* text;
    std::int32_t seconds;
  } cases[] = {
      {kDate, static_cast<std::int32_t>(kTossNow)},
      {" 5 Mar 24  14:07:09", static_cast<std::int32_t>(kTossNow)},
      {"01 Jan 80  00:00:00", 315532800},
      {"31 Dec 99  23:59:59", 946684799},
      {"01 Jan 00  00:00:00", 946684800},
      {"19 Jan 38  03:14:07", 2147483647},
      {"19 Jan 38  03:14:08", 0},
      {"31 Dec 79  23:59:59", 0},
      {"", 0},
      {"05 Xyz 24  14:07:09", 0},
      {"31 Feb 24  10:00:00", 0},
      {"05 Mar 24  25:00:00", 0},
      {"Tue  5 Mar 24 14:07", 0},
      {"05 Mar 24", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    posts.clear();
    const NetmailMessage m = Message("Sysop", "Sender", "Dated", Private, "text\r", c.text);
    ASSERT_TRUE(CopyNetmailMessage(m, MakeNetAddress(2, 280, 9), MakeNetAddress(2, 280, 3),
                                   NetmailCopyMode::SentBase, MsgBaseKind::Msg));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].rec.MsgDate.get(), c.seconds);
  }
}

// A packet that cannot be written, or a post that fails, gives false and
// leaves no packet, work file or flow line behind.
TEST_F(NetmailCopy, FailedCopyLeavesNothingBehind) {
  auto& s = veldra::Setup;
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  s.MailerOutboundPath.assign(dir.dir() + "bso/out");
  WriteFile(dir.file("out") + "/own.tic", "tic");
  const NetmailMessage m = Message("Sysop", "VELDRA", dir.file("out") + "/own.tic", FileAttached | Local, "text\r");
  // Points the packet directory at a path that does not exist, after the attachment was written to
  // the real one. The copy must fail on opening the packet and must not create the directory.
  s.OutboundPath.assign(dir.dir() + "gone/");
  for (NetmailCopyMode mode : {NetmailCopyMode::PackVia, NetmailCopyMode::Local}) {
    SCOPED_TRACE(static_cast<int>(mode));
    logged.clear();
    EXPECT_FALSE(CopyNetmailMessage(m, MakeNetAddress(2, 280, 9), MakeNetAddress(2, 280, 4), mode, MsgBaseKind::Pkt));
    ExpectNode3Current();
    ASSERT_EQ(Logged('!').size(), 1u);
    EXPECT_EQ(Logged('!')[0].rfind("Unable to open .PKT file: ", 0), 0u) << Logged('!')[0];
    // The '$' lines report attachments, so their absence shows that no file was queued before the
    // packet was known to be written. Otherwise the mailer could send files whose message was
    // never packed.
    EXPECT_TRUE(Logged('$').empty());
  }
  EXPECT_FALSE(Exists(dir.dir() + "gone"));
  // Now the failure comes from the writer instead of the packet. The work file already exists by
  // then and still has to be erased.
  failPosts = true;
  EXPECT_FALSE(CopyNetmailMessage(m, MakeNetAddress(2, 280, 9), MakeNetAddress(2, 280, 3), NetmailCopyMode::SentBase,
                                  MsgBaseKind::Msg));
  EXPECT_TRUE(Files("work").empty());
  EXPECT_TRUE(Files("bso").empty());
}

// Local netmail with files: a flow-file line each, erased or emptied after
// sending only for the files this system made itself.
TEST_F(NetmailCopy, LocalAttachesGoToTheFlowFileKillingOnlyOwnFiles) {
  auto& s = veldra::Setup;
  s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  s.MailerOutboundPath.assign(dir.dir() + "bso/out");
  const std::string own = dir.file("out") + "/0001abcd.tic", area = dir.file("area") + "/FILES.ZIP";
  const std::string inbound = dir.file("in2") + "/bare.zip";
  for (const std::string& f : {own, area, inbound}) WriteFile(f, "data");
  // A drive letter in front of the path must be dropped: the flow file is expected to hold the
  // same path without "C:".
  const std::string dosArea = "C:" + area;
  struct Case {
    std::uint16_t attr;
    const char* flags;
    char flavour;
    const char* ownPrefix;
  };
  // KillSent alone marks our own file with ^ (delete after sending). The TFS flag gives #
  // (truncate), also when KillSent is set, and with neither there is no prefix. The literal is
  // split after \x01 because F is a hex digit and would be taken into the escape.
  for (const Case c : {Case{FileAttached | Local | KillSent | Crash, "", 'c', "^"},
                       Case{FileAttached | Local | KillSent | Hold, "\x01" "FLAGS TFS\r", 'h', "#"},
                       Case{FileAttached | Local, "\x01" "FLAGS TFS\r", 'f', "#"},
                       Case{FileAttached | Local, "", 'f', ""}}) {
    SCOPED_TRACE(c.flavour);
    logged.clear();
    // Two messages per case share one flow file and one packet. Each mixes acceptable names with
    // one that must be refused, so a refusal may neither stop the other files nor fail the copy.
    // bare.zip has no directory and is expected to resolve to the inbound file.
    for (const std::string& subject : {own + " ../x", dosArea + " bare.zip nowhere.zip"}) {
      const NetmailMessage m = Message("Sysop", "VELDRA", subject, c.attr, std::string(c.flags) + "files\r");
      ASSERT_TRUE(CopyNetmailMessage(m, MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 3), NetmailCopyMode::Local,
                                     MsgBaseKind::Pkt));
    }
    ExpectNode3Current();
    const std::string flow = BsoNodeBase(MakeNetAddress(2, 280, 3)) + "." + c.flavour + "lo";
    EXPECT_EQ(ReadFile(flow), std::string(c.ownPrefix) + own + "\r\n" + area + "\r\n" + inbound + "\r\n");
    // Two cases use the .flo name, so a leftover file would add its three lines to the next
    // comparison. It would also spoil the later check that a plain subject creates no flow file.
    platform::RemoveFile(flow);
    for (const char* name : {"0001abcd.tic", "FILES.ZIP", "bare.zip"})
      EXPECT_TRUE(LoggedText("Attachment for 2:280/3 (" + std::string(name) + ")")) << name;
    EXPECT_TRUE(LoggedText("Attach refused: ../x (outside the allowed directories)"));
    // A bare name in neither inbound: the mailer would look for it wherever it runs.
    EXPECT_TRUE(LoggedText("Attach refused: nowhere.zip (outside the allowed directories)"));
    EXPECT_EQ(Logged('$').size(), 3u);
    EXPECT_EQ(ReadPacket(Qqq(MakeNetAddress(2, 280, 3))).messages.size(), 2u);
    platform::RemoveFile(Qqq(MakeNetAddress(2, 280, 3)));
  }
  // Without FileAttached the subject is only a subject.
  const NetmailMessage plain = Message("Sysop", "VELDRA", own, Local, "text\r");
  ASSERT_TRUE(CopyNetmailMessage(plain, MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 3), NetmailCopyMode::Local,
                                 MsgBaseKind::Pkt));
  EXPECT_FALSE(Exists(BsoNodeBase(MakeNetAddress(2, 280, 3)) + ".flo"));
  // The prefixes are only instructions to the mailer; queueing itself must leave the contents
  // untouched.
  for (const std::string& f : {own, area, inbound}) EXPECT_EQ(ReadFile(f), "data");
}

// crashmail (2:5020/2), which wants its packet password from us, tosses the
// packet of a pack-via copy, a local copy and a copy for its holding
// directory, once closed the way the packer closes it: every message
// imported, none bad, subjects and bodies as written.
TEST_F(NetmailCopy, CrashmailTossesPackViaLocalAndHoldingCopies) {
  ExpectPeerInstalled("crashmail");
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 1);
  veldra::Setup.Akas[1] = netaddress{};
  NodeMGRrec n = Node(2, 5020, 2);
  n.PktPassword.assign("PEERPW");
  n.HoldDir.assign(dir.dir() + "hold/");
  nodes = {n};
  Install();
  const netaddress peer = MakeNetAddress(2, 5020, 2);
  // The fixture's current node is no longer in the list just installed, so the peer is looked up
  // afresh before copying.
  FindNode(peer);
  const NetmailMessage transit =
      Message("Peers Sysop", "Far Away", "Transit via pack", Private,
              "\x01INTL 2:5020/2 2:5020/7\r\x01MSGID: 2:5020/7 1a2b3c4d\rRouted through us.\r\rSecond paragraph.\r");
  const NetmailMessage local = Message("Peers Sysop", "Our Sysop", "Local netmail", Private | Local | KillSent,
                                       "\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1 5e6f7a8b\rWritten here.\r");
  ASSERT_TRUE(CopyNetmailMessage(transit, MakeNetAddress(2, 5020, 7), peer, NetmailCopyMode::PackVia,
                                 MsgBaseKind::Pkt));
  ASSERT_TRUE(CopyNetmailMessage(local, MakeNetAddress(2, 5020, 1), peer, NetmailCopyMode::Local, MsgBaseKind::Pkt));
  const NetmailMessage held = Message("Peers Sysop", "Our Sysop", "Held netmail", Private | Local,
                                      "\x01INTL 2:5020/2 2:5020/1\r\x01MSGID: 2:5020/1 5e6f7a8c\rPicked up.\r");
  // The Gateway mode with a Pkt type is the route for a holding directory. It lands in the same
  // packet as the two copies before it.
  ASSERT_TRUE(CopyNetmailMessage(held, MakeNetAddress(2, 5020, 1), peer, NetmailCopyMode::Gateway, MsgBaseKind::Pkt));
  CrashmailSystem cm(dir.dir() + "peer", "2:5020/2", "2:5020/1", false, "PEERPW");
  // Copies leave the packet open so that more messages can follow. The two zero bytes are the end
  // mark a finished packet needs before another tosser reads it.
  WriteFile(cm.in + "/0badcafe.pkt", ReadFile(Qqq(peer)) + std::string(2, '\0'));
  const PeerRun run = cm.Run({"TOSS"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(cm.Errors(), "") << cm.newLog;
  EXPECT_NE(run.output.find("Imported messages:      3"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Bad messages:      0   Duplicate messages:      0"), std::string::npos) << run.output;
  std::vector<std::pair<std::string, std::string>> got;
  for (const StoredMsg& m : ReadMsgDir(cm.netmail))
    if (!m.from.empty()) got.emplace_back(m.subject, m.text);
  ASSERT_EQ(got.size(), 3u) << cm.newLog;
  // Sorting by subject makes the indexes below independent of the order in which the messages are
  // read: Held, Local, Transit.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0].first, "Held netmail");
  EXPECT_NE(got[0].second.find("Picked up.\r"), std::string::npos) << got[0].second;
  EXPECT_EQ(got[1].first, "Local netmail");
  EXPECT_NE(got[1].second.find("Written here.\r"), std::string::npos) << got[1].second;
  EXPECT_EQ(got[2].first, "Transit via pack");
  EXPECT_NE(got[2].second.find("Routed through us.\r\rSecond paragraph.\r"), std::string::npos) << got[2].second;
}

}  // namespace
}  // namespace veldra::testing
