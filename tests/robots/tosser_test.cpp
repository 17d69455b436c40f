/*
 * Puts packets through the whole tosser and checks what a run leaves. A typical test fills the
 * fixture's areas and nodes, calls Install, puts packets or bundles in the inbound and calls
 * TossEchomail; then it reads the message bases, the links' outgoing packets, the log and the
 * directories. The dupe file, the counters and the outgoing packets last from run to run, so tests
 * build on them or clear them. The later tests kill a toss in a child process at a chosen step,
 * start afresh and demand that each message is stored and forwarded once.
 */
#include "robots/tosser.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_squish.h"
#include "msgbase/post_recovery.h"
#include "platform/process.h"
#include "robots/seenby.h"
#include "tests/support/tic/processor_program.h"
#include "tests/support/crash_child.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/post_text.h"
#include "tests/support/msgbase/squish_bytes.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tic/archives.h"

namespace veldra::testing {
namespace {

class Tosser : public TosserTest {
 protected:
  // A packet with the password that 2:280/2 has on record. Tests change single fields of the
  // result to make a packet from elsewhere or with another password.
  PktSpec FromLink2(const std::vector<PktMsgSpec>& msgs) {
    PktSpec p;
    p.password = "secret";
    p.messages = msgs;
    return p;
  }
  // The subject is the first 20 characters of the body. Since the dupe key holds both names, the
  // subject and the date, bodies that differ in those characters give different keys, and equal
  // ones make a duplicate.
  static PktMsgSpec Echo(const std::string& body, const std::string& tag = "TEST.ECHO") {
    PktMsgSpec m;
    m.text = EchoText(tag, body);
    m.subject = body.substr(0, 20);
    return m;
  }
  // Reads the outgoing packet of a link. It grows over several tosses, so the result holds what
  // earlier runs forwarded too.
  std::vector<TPktMessage> Forwarded(const netaddress& a) {
    ReadPkt p = ReadPacket(Qqq(a));
    return p.messages;
  }
};

TEST_F(Tosser, StoresEchomailAndForwardsToTheOtherLinksOnly) {
  Install();
  PutPacket("in", "a1.pkt", FromLink2({Echo("first body")}));
  TossEchomail();

  EXPECT_TRUE(Files("in").empty()) << "the packet is erased";
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].from, "Sender");
  EXPECT_EQ(stored[0].text.find("AREA:"), std::string::npos);
  EXPECT_EQ(stored[0].text.find("SEEN-BY"), std::string::npos) << "option 8 off: SEEN-BY left out";
  EXPECT_NE(stored[0].text.find("first body\r"), std::string::npos);
  EXPECT_FALSE(stored[0].attr & 256) << "not a local message";

  EXPECT_FALSE(Exists(Qqq(MakeNetAddress(2, 280, 2)))) << "nothing back to the sender";
  for (std::uint16_t node : {3, 4}) {
    const auto fwd = Forwarded(MakeNetAddress(2, 280, node));
    ASSERT_EQ(fwd.size(), 1u) << node;
    const std::string& t = fwd[0].Text;
    EXPECT_EQ(t.rfind("AREA:TEST.ECHO\r", 0), 0u) << t;
    EXPECT_EQ(t.find("AREA:", 1), std::string::npos) << "one AREA line";
    EXPECT_NE(t.find("\x01TID: "), std::string::npos);
    // The sender's 280/2 is joined by the own node 1 and the links 3 and 4 before the copy goes
    // out, so that these links are not sent it again; the own address goes to the end of PATH.
    EXPECT_NE(t.find("SEEN-BY: 280/1 2 3 4\r\x01PATH: 280/2 280/1\r"), std::string::npos) << t;
    EXPECT_EQ(fwd[0].FromName, "Sender");
  }
  const ReadPkt p3 = ReadPacket(Qqq(MakeNetAddress(2, 280, 3)));
  EXPECT_EQ(p3.header.OrigNode, 1);
  EXPECT_EQ(p3.header.DestNode, 3);
  EXPECT_EQ(TosserCounters.Tossed, 1);
  EXPECT_EQ(TosserCounters.Forwarded, 2);
  EXPECT_TRUE(LoggedText("Tossing a1.pkt from 2:280/2 to 2:280/1"));
}

// One header layout and whether the log must call it type 2+. zone46 goes into both zone fields.
struct HeaderCase {
  const char* name;
  std::uint8_t byte41;
  std::uint16_t capWord;
  std::uint16_t zone46;
  bool plus;
};

TEST_F(Tosser, HeaderTypeDecidesWhereZonesComeFrom) {
  // The packet is type 2+ when byte 41 and capWord agree, be it as 1 and 1 or as 0 and 0. Then its
  // zone fields count, and zone 0 becomes the main zone 2. When they differ, as 1 and 0x0100, the
  // zone 3 is ignored and the sender still reads as 2:280/2.
  const HeaderCase cases[] = {
      {"2+", 1, 1, 2, true},
      {"both zero", 0, 0, 2, true},
      {"both zero, zone 0 takes the main zone", 0, 0, 0, true},
      {"different: type 2, zone 46 ignored", 1, 0x0100, 3, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    Install();
    // The case name in the body keeps the message from being a duplicate of an earlier case.
    PktSpec p = FromLink2({Echo(std::string("body of ") + c.name)});
    p.byte41 = c.byte41;
    p.capWord = c.capWord;
    p.origZone = c.zone46;
    p.destZone = c.zone46;
    PutPacket("in", "h.pkt", p);
    TossEchomail();
    EXPECT_TRUE(Files("in").empty());
    EXPECT_TRUE(LoggedText("Tossing h.pkt from 2:280/2 to 2:280/1"));
    bool typeLine = false;
    for (const LoggedLine& l : logged)
      if (l.text.find(c.plus ? ") (type 2+) (0kb, 5-Mar-2024 14:07:09)" : ") (type 2) (0kb, 5-Mar-2024 14:07:09)") !=
          std::string::npos)
        typeLine = true;
    EXPECT_TRUE(typeLine);
  }
}

TEST_F(Tosser, RefusedPacketsAreRenamedAndPasswordsNeverLogged) {
  // left is the name the packet must have afterwards, or empty when it is tossed and erased. log
  // is a line that must have been written.
  struct Case {
    const char* name;
    std::uint16_t origNode, destNode;
    std::string password;
    const char* sub;
    const char* left;
    std::string log;
  };
  // 2:280/3 has no password on record, so foo is noted as *** and the packet is tossed. in2 is the
  // trusted inbound, where neither the unknown node 9 nor destination 7 nor the wrong password
  // stops the packet.
  const Case cases[] = {
      {"unknown system", 9, 1, "", "in", "r.ukn", "Msg  Unknown system, not processing packet file"},
      {"wrong password", 2, 1, "guess", "in", "r.pwd", "Msg  Incorrect packet password '***' from 2:280/2"},
      {"right password, other destination", 2, 7, "SECRET", "in", "r.dst", "Msg  Packet not for us, but for 2:280/7"},
      {"no node password: any accepted", 3, 1, "foo", "in", "", "Msg  Unexpected packet password '***' from 2:280/3"},
      {"password case ignored", 2, 1, "SeCrEt", "in", "", "Tossing r.pkt from 2:280/2 to 2:280/1"},
      {"trusted: no checks", 9, 7, "guess", "in2", "", "Tossing r.pkt from 2:280/9 to 2:280/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    Install();
    PktSpec p = FromLink2({Echo(std::string("refusal ") + c.name)});
    p.origNode = c.origNode;
    p.destNode = c.destNode;
    p.password = c.password;
    PutPacket(c.sub, "r.pkt", p);
    TossEchomail();
    const auto left = Files(c.sub);
    if (*c.left) {
      EXPECT_EQ(left, std::vector<std::string>{c.left});
    } else {
      EXPECT_TRUE(left.empty());
    }
    EXPECT_TRUE(LoggedText(c.log));
    for (const LoggedLine& l : logged) {
      EXPECT_EQ(l.text.find("guess"), std::string::npos);
      EXPECT_EQ(l.text.find("foo"), std::string::npos);
    }
    for (const std::string& f : left) platform::RemoveFile(dir.file(c.sub) + "/" + f);
  }
}

TEST_F(Tosser, ARenameNeverReplaces) {
  Install();
  WriteFile(dir.file("in/r.ukn"), "older");
  WriteFile(dir.file("in/r.ukn.1"), "older too");
  PktSpec p = FromLink2({Echo("x")});
  p.origNode = 9;
  PutPacket("in", "r.pkt", p);
  TossEchomail();
  EXPECT_EQ(ReadFile(dir.file("in/r.ukn")), "older");
  // Both r.ukn and r.ukn.1 are taken, so the number goes on to 2 and the packet arrives there
  // unchanged.
  EXPECT_EQ(ReadFile(dir.file("in/r.ukn.2")), PacketBytes(p));
}

TEST_F(Tosser, DupeCheckOffReportsOnlyInOption2AreasButRecordsEveryKey) {
  // The last argument is the option 2 that has duplicates reported in this area while the global
  // switch is off.
  areas.push_back(EchoAreaRec("CHECKED", MsgBaseKind::Msg, dir.dir() + "checked/", {MakeNetAddress(2, 280, 2)},
                              2));
  ASSERT_EQ(platform::MakeDir(dir.file("checked")), 0);
  Install();
  OptCheckDupes = false;
  PutPacket("in", "d1.pkt", FromLink2({Echo("same", "TEST.ECHO"), Echo("other", "CHECKED")}));
  TossEchomail();
  PutPacket("in", "d2.pkt", FromLink2({Echo("same", "TEST.ECHO"), Echo("other", "CHECKED")}));
  TossEchomail();
  // Both packets bring the same two messages: the area without the option stores its copy twice,
  // CHECKED once.
  EXPECT_EQ(ReadMsgDir(dir.file("echo")).size(), 2u) << "no option 2: stored twice";
  EXPECT_EQ(ReadMsgDir(dir.file("checked")).size(), 1u);
  EXPECT_EQ(TosserCounters.Duplicates, 1);

  // The key of the unchecked area was recorded all the same.
  OptCheckDupes = true;
  PutPacket("in", "d3.pkt", FromLink2({Echo("same", "TEST.ECHO")}));
  TossEchomail();
  EXPECT_EQ(ReadMsgDir(dir.file("echo")).size(), 2u);
  // The counter is not reset between tosses, so the one from d2.pkt and the one from d3.pkt add
  // up.
  EXPECT_EQ(TosserCounters.Duplicates, 2);
}

TEST_F(Tosser, AKeyIsNewOnceAndThenADuplicateOnlyWhenChecked) {
  Install();
  const std::string key = std::string("All") + "Sysop" + "Hello" + "05 Mar 24  14:07:09";
  EXPECT_FALSE(IsDupeMessage(key, true));
  EXPECT_TRUE(IsDupeMessage(key, true));
  // The key is known by now, but without the check the answer is still no.
  EXPECT_FALSE(IsDupeMessage(key, false));
  EXPECT_FALSE(IsDupeMessage("unchecked", false));
  EXPECT_TRUE(IsDupeMessage("unchecked", true)) << "recorded although not checked";
}

TEST_F(Tosser, TrustedPacketsRecordNoKey) {
  Install();
  PutPacket("in2", "t.pkt", FromLink2({Echo("trusted")}));
  TossEchomail();
  // The same message through the normal inbound: had the trusted toss recorded its key, this one
  // would be a duplicate.
  PutPacket("in", "u.pkt", FromLink2({Echo("trusted")}));
  TossEchomail();
  EXPECT_EQ(ReadMsgDir(dir.file("echo")).size(), 2u);
  EXPECT_EQ(TosserCounters.Duplicates, 0);
}

TEST_F(Tosser, PassThroughForwardsWithoutStoring) {
  areas[0].Options = 32;
  Install();
  PutPacket("in", "p.pkt", FromLink2({Echo("passing")}));
  TossEchomail();
  EXPECT_TRUE(ReadMsgDir(dir.file("echo")).empty());
  const auto fwd = Forwarded(MakeNetAddress(2, 280, 3));
  ASSERT_EQ(fwd.size(), 1u);
  EXPECT_EQ(fwd[0].Text.rfind("AREA:TEST.ECHO\r", 0), 0u);
}

TEST_F(Tosser, NullAreaIsForwardedNotStored) {
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Null);
  Install();
  PutPacket("in", "n.pkt", FromLink2({Echo("to nowhere")}));
  TossEchomail();
  EXPECT_TRUE(ReadMsgDir(dir.file("echo")).empty());
  EXPECT_EQ(Forwarded(MakeNetAddress(2, 280, 4)).size(), 1u);
}

TEST_F(Tosser, UnknownAreaAndSecurityViolationGoToTheBadArea) {
  areas[0].Options = 16;
  areas[0].Links.at(1).flags = efSend;  // 2:280/2 may not send
  Install();
  PutPacket("in", "b.pkt", FromLink2({Echo("lost", "NO.SUCH"), Echo("forbidden")}));
  TossEchomail();
  const auto bad = ReadMsgDir(dir.file("bad"));
  ASSERT_EQ(bad.size(), 2u);
  // The reason block is put between the kludges and the body, with an empty line after it, so the
  // first body text follows two CRs.
  EXPECT_NE(bad[0].text.find("AREA: NO.SUCH\rFROM: 2:280/2\rTYPE: Unknown area\r\rlost"), std::string::npos)
      << bad[0].text;
  EXPECT_LT(bad[0].text.find("\x01MSGID"), bad[0].text.find("AREA: NO.SUCH")) << "kludges stay first";
  EXPECT_NE(bad[0].text.find("\x01SEEN-BY: 280/2"), std::string::npos) << "kept as a kludge";
  EXPECT_NE(bad[1].text.find("TYPE: Security violation\r"), std::string::npos);
  EXPECT_TRUE(ReadMsgDir(dir.file("echo")).empty());
  // The message that failed the link's rights is kept in the bad area and must not reach the other
  // links.
  EXPECT_FALSE(Exists(Qqq(MakeNetAddress(2, 280, 3))));
  EXPECT_TRUE(LoggedText("Msg  Unknown echomail conf 'NO.SUCH' from 2:280/2"));
  EXPECT_EQ(TosserCounters.UnknownAreas, 1);
  EXPECT_EQ(TosserCounters.Security, 1);
}

TEST_F(Tosser, SeenByKeepsEveryAddressAndPathGetsOneEntry) {
  areas[0].Options = 8;  // stored copy keeps SEEN-BY as kludges
  Install();
  // 300 addresses over several lines, nodes alone taking the net before.
  std::string seenBy;
  std::set<std::pair<int, int>> sent;
  // Nets 100 to 129 with nodes 1 to 10 each. A new line starts after 25 addresses, and its first
  // one is written with the net: at i = 25 that is 102/6, though 102 was already in force on the
  // line before.
  for (int i = 0; i < 300; ++i) {
    const int net = 100 + i / 10, node = 1 + i % 10;
    sent.insert({net, node});
    if (i % 25 == 0) seenBy += std::string(seenBy.empty() ? "" : "\r") + "SEEN-BY:";
    seenBy += (i % 10 == 0 || i % 25 == 0) ? " " + std::to_string(net) + "/" + std::to_string(node)
                                           : " " + std::to_string(node);
  }
  // The point 280/3.7 is not the node 280/3: the copy for 2:280/3 below must still be made.
  seenBy += " 280/2 280/3.7";
  PktMsgSpec m;
  m.text = EchoText("TEST.ECHO", "many", seenBy, "\x01PATH: 100/1\r\x01PATH: 280/2");
  PutPacket("in", "s.pkt", FromLink2({m}));
  TossEchomail();
  const auto fwd = Forwarded(MakeNetAddress(2, 280, 3));
  ASSERT_EQ(fwd.size(), 1u);
  const std::string& t = fwd[0].Text;
  std::set<std::pair<int, int>> got;
  std::size_t lines = 0;
  // Reads the list back from the forwarded text line by line. SEEN-BY: has 8 characters, so the
  // space is at 8 and the first address at 9; it needs its net, because a bare node has nothing
  // before it on the line to take one from.
  for (std::size_t at = t.find("SEEN-BY:"); at != std::string::npos; at = t.find("SEEN-BY:", at + 1)) {
    const std::string line = t.substr(at, t.find('\r', at) - at);
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(line.find('.'), std::string::npos) << "no points";
    EXPECT_NE(line.find(" ", 8), std::string::npos);
    EXPECT_NE(line[9], ' ');
    EXPECT_NE(line.substr(9, line.find(' ', 9) - 9).find('/'), std::string::npos) << "a line starts with net/node";
    ExportList l;
    ParseSeenBy(line, MakeNetAddress(2, 280, 1), l);
    for (const SeenByEntry& e : l.Entries()) got.insert({e.address.net, e.address.node});
    ++lines;
  }
  EXPECT_GT(lines, 1u);
  for (const auto& a : sent) EXPECT_TRUE(got.count(a)) << a.first << "/" << a.second;
  EXPECT_TRUE(got.count({280, 1}));
  EXPECT_TRUE(got.count({280, 4}));
  EXPECT_NE(t.find("\x01PATH: 100/1\r\x01PATH: 280/2 280/1\r"), std::string::npos) << "last PATH line only";
  // 18 is the length of the PATH line found, so the search starts behind it and a second 280/1
  // would be seen.
  EXPECT_EQ(t.find("280/1", t.find("\x01PATH: 280/2 280/1") + 18), std::string::npos) << "exactly one entry";
  EXPECT_FALSE(Exists(Qqq(MakeNetAddress(2, 280, 2))));
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].text.find("\x01SEEN-BY: 100/1 2"), std::string::npos);
}

TEST_F(Tosser, AMessageWithoutPathGetsOne) {
  Install();
  PktMsgSpec m;
  m.text = EchoText("TEST.ECHO", "no path", "SEEN-BY: 280/2", "");
  PutPacket("in", "np.pkt", FromLink2({m}));
  TossEchomail();
  const auto fwd = Forwarded(MakeNetAddress(2, 280, 4));
  ASSERT_EQ(fwd.size(), 1u);
  EXPECT_NE(fwd[0].Text.find("SEEN-BY: 280/1 2 3 4\r\x01PATH: 280/1\r"), std::string::npos) << fwd[0].Text;
}

TEST_F(Tosser, SeenByLinksAreNotSentTheMessage) {
  Install();
  PktMsgSpec m;
  m.text = EchoText("TEST.ECHO", "seen", "SEEN-BY: 280/2 4");
  PutPacket("in", "sb.pkt", FromLink2({m}));
  TossEchomail();
  EXPECT_FALSE(Exists(Qqq(MakeNetAddress(2, 280, 4))));
  EXPECT_EQ(Forwarded(MakeNetAddress(2, 280, 3)).size(), 1u);
  EXPECT_TRUE(LoggedText("Msg  Skipping 2:280/4, already in seenby list"));
}

TEST_F(Tosser, NetmailGoesToTheNetmailFolder) {
  Install();
  PktMsgSpec m;
  // No AREA line makes it netmail, so it goes past the echo areas.
  m.text = "\x01INTL 2:280/1 2:280/2\rHello sysop\r";
  m.to = "Sysop";
  PutPacket("in", "nm.pkt", FromLink2({m}));
  TossEchomail();
  const auto net = ReadMsgDir(dir.file("netmail"));
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].to, "Sysop");
  EXPECT_NE(net[0].text.find("Hello sysop"), std::string::npos);
  EXPECT_TRUE(Files("out").empty());
}

TEST_F(Tosser, CorruptPacketsKeepWhatWasReadBefore) {
  Install();
  PktSpec p = FromLink2({Echo("good one")});
  std::string bytes = PacketBytes(p);
  // Takes away the two zero bytes that end the packet and puts the first 40 bytes of another
  // message in their place, so the reader finds one whole message and then the end of the file
  // amid the next.
  bytes.resize(bytes.size() - 2);
  bytes += PackedMessage(Echo("cut short")).substr(0, 40);
  WriteFile(dir.file("in/c.pkt"), bytes);
  // A line of 70000 characters is over the limit of 65536, and its message is refused.
  PktSpec longLine = FromLink2({Echo(std::string(70000, 'x'))});
  PutPacket("in", "l.pkt", longLine);
  WriteFile(dir.file("in/s.pkt"), "short");
  TossEchomail();
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"c.bad", "l.bad", "s.bad"}));
  const auto stored = ReadMsgDir(dir.file("echo"));
  // The good message of c.pkt was stored before the fault was met and stays, though the packet is
  // renamed.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].text.find("good one"), std::string::npos);
  EXPECT_TRUE(LoggedText("Msg  Pkt file corrupt"));
  EXPECT_TRUE(LoggedText("Pkt file corrupt"));
}

TEST_F(Tosser, ProductNamesComeFromTheList) {
  std::string list(31 * 3, '\0');
  // Entries are 31 bytes long and the code is the index: entry 2 starts at 62, and its text one
  // byte further on. Entry 1 is blank and 200 lies past the end of the list, and both give
  // Unknown.
  list.replace(31 * 2 + 1, 8, "CrashMai");
  WriteFile(dir.file("FTSCPROD.VDR"), list);
  EXPECT_EQ(PacketProductName(2), "CrashMai");
  EXPECT_EQ(PacketProductName(1), "Unknown");
  EXPECT_EQ(PacketProductName(200), "Unknown");
}

TEST_F(Tosser, DateTextsBecomeFileTimes) {
  EXPECT_EQ(FtsDateTextToFileTime("05 Mar 24  14:07:09"), kTossNow);
  // The form with a weekday and no seconds is not read and gives 0, as an empty text does.
  EXPECT_EQ(FtsDateTextToFileTime("Tue  5 Mar 24 14:07"), 0);
  EXPECT_EQ(FtsDateTextToFileTime(""), 0);
  EXPECT_GT(FtsDateTextToFileTime("31 Dec 99  23:59:59"), 0);
}

TEST_F(Tosser, ArcMailNames) {
  // The extension is two letters of a weekday, in any case, and one more character. mon0 is one
  // too long, mo one too short.
  for (const char* yes : {"0000fffe.mo0", "ABCD1234.SU9", "x.thA", "x.fr_"}) EXPECT_TRUE(IsArcMailName(yes)) << yes;
  for (const char* no : {"x.pkt", "x.mo", "x.mon0", "x.zip"}) EXPECT_FALSE(IsArcMailName(no)) << no;
}

TEST_F(Tosser, StoredCopiesAreNotMarkedForExport) {
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  areas[0].MsgPath.assign(dir.dir() + "jam/echo");
  MakeEmptyJamBase(dir.dir() + "jam/echo");
  Install();
  PutPacket("in", "j.pkt", FromLink2({Echo("into jam")}));
  TossEchomail();
  TJamBase jam(dir.dir() + "jam/echo");
  ASSERT_TRUE(jam.OpenReadOnly());
  ASSERT_EQ(jam.MessageCount(), 1);
  TJamMessage msg;
  ASSERT_TRUE(jam.ReadMessage(0, msg));
  // Marked as sent and not local, so that a later scan does not take the tossed message for one to
  // export.
  EXPECT_TRUE(msg.Attribute & MSG_SENT);
  EXPECT_FALSE(msg.Attribute & MSG_LOCAL);
  jam.Close();

  ASSERT_EQ(platform::MakeDir(dir.file("sq")), 0);
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Squish);
  areas[0].MsgPath.assign(dir.dir() + "sq/echo");
  const SqFixture empty = BuildSquishBase({});
  WriteFile(dir.dir() + "sq/echo.sqd", empty.sqd);
  WriteFile(dir.dir() + "sq/echo.sqi", empty.sqi);
  Install();
  PutPacket("in", "s.pkt", FromLink2({Echo("into squish")}));
  TossEchomail();
  TSquishBase squish(dir.dir() + "sq/echo");
  ASSERT_TRUE(squish.OpenReadOnly());
  ASSERT_EQ(squish.MessageCount(), 1);
  TSquishMessage sq;
  // Tries both numberings, from 1 and from 0; the count above has shown that there is one message.
  ASSERT_TRUE(squish.ReadMessage(1, sq) || squish.ReadMessage(0, sq));
  EXPECT_TRUE(sq.Attr & SQ_SENT);
  EXPECT_FALSE(sq.Attr & SQ_LOCAL);
}

TEST_F(Tosser, BundlesAreUnpackedAsideAndTheirRefusedPacketsKept) {
  InstallTestArchivers();
  Install();
  // A bundle in the inbound with a good packet and one from an unknown system.
  const std::string stage = dir.dir() + "stage/";
  ASSERT_EQ(platform::MakeDir(dir.file("stage")), 0);
  PktSpec unknown = FromLink2({Echo("from nowhere")});
  unknown.origNode = 9;
  WriteFile(stage + "00000001.pkt", PacketBytes(FromLink2({Echo("in a bundle")})));
  WriteFile(stage + "00000002.pkt", PacketBytes(unknown));
  WriteFile(stage + "readme.txt", "not a packet");
  // -j stores the bare names without directories. readme.txt is no packet, so it goes with the
  // bundle.
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("in/0000fffe.tu0"), stage + "00000001.pkt", stage + "00000002.pkt",
                     stage + "readme.txt"}),
            0);
  // The same unknown system's packet in a bundle of the trusted inbound.
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("in2/0000fffe.we1"), stage + "00000002.pkt"}), 0);
  // Has the zip signature but no archive behind it, so the unpacker fails and the file stays.
  WriteFile(dir.file("in/broken.mo0"), "PK\x03\x04 not really");
  TossEchomail();
  // The refused packet comes out of the bundle into the inbound, so erasing the bundle does not
  // lose it. The same packet from the trusted bundle is tossed, which makes the second stored
  // message.
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"00000002.ukn", "broken.mo0"}));
  EXPECT_TRUE(Files("in2").empty());
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(Files("work").empty()) << "the private directories are gone";
  EXPECT_TRUE(LoggedText("Unpacking ArcMail package: " + dir.dir() + "in/0000fffe.tu0"));
}

TEST_F(Tosser, ABundleThatUnpacksPastItsBoundIsRefusedAndStays) {
  InstallTestArchivers();
  Install();
  // Lowers the limit to 1 MiB. The second packet below is 8 MiB of zeros, which zip packs very
  // small, so the bundle goes over the limit only when it is unpacked.
  SetArchiveUnpackFloorForTests(1 << 20);
  const std::string stage = dir.dir() + "stage/";
  ASSERT_EQ(platform::MakeDir(dir.file("stage")), 0);
  WriteFile(stage + "00000001.pkt", PacketBytes(FromLink2({Echo("beside the bomb")})));
  WriteFile(stage + "00000002.pkt", std::string(8 << 20, '\0'));
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("in/0000fffe.mo0"), stage + "00000001.pkt", stage + "00000002.pkt"}), 0);
  WriteFile(stage + "00000003.pkt", PacketBytes(FromLink2({Echo("in the next bundle")})));
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("in/0000fffe.tu0"), stage + "00000003.pkt"}), 0);
  const std::string bomb = ReadFile(dir.file("in/0000fffe.mo0"));
  TossEchomail();
  // Puts the setting back, which is global and would otherwise reach the tests after this one.
  SetArchiveUnpackFloorForTests(0);
  EXPECT_EQ(Files("in"), std::vector<std::string>{"0000fffe.mo0"});
  EXPECT_EQ(ReadFile(dir.file("in/0000fffe.mo0")), bomb);
  EXPECT_TRUE(LoggedText("Msg  Refused to unpack " + dir.dir() + "in/0000fffe.mo0: it unpacks to 1048576 bytes or more"));
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 1u);  // only the next bundle's message
  EXPECT_TRUE(Files("work").empty()) << "the private directories are gone";
}

// The processor program: "veldra ECHO" tosses, "veldra SCAN" packs (the
// program's own clock names the bundle's weekday).
TEST_F(Tosser, TheProcessorRunsTossAndPack) {
  const std::string d = dir.dir() + "sys/";
  for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue", "echo"})
    ASSERT_EQ(platform::MakeDirPath(d + sub), 0);
  // The program reads its configuration from disk, not from this process, so setup, nodes and
  // areas are written out, and the node and area files are closed before the program starts.
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.Akas[0] = MakeNetAddress(2, 280, 1);
  s.NetmailPath = d + "netmail/";
  s.InboundPath = d + "inbound/";
  s.OutboundPath = d + "outbound/";
  s.TicOutPath = d + "tic/";
  s.QueuePath = d + "queue/";
  s.LogFileName = "veldra.log";
  s.MailerMode = static_cast<std::uint8_t>(1);
  s.MailerOutboundPath = d + "outbound";
  s.Programs.Archivers[4].PackProgram = "zip";
  s.Programs.Archivers[4].PackParams = "-j -q";
  ASSERT_TRUE(setup.SaveToFile(d + "setup.vdr"));
  TNodeFile nf;
  ASSERT_TRUE(nf.CreateNew(d));
  for (const NodeMGRrec& n : nodes) ASSERT_TRUE(nf.Add(n));
  nf.Close();
  TFAreasFile fileEchoes;
  ASSERT_TRUE(fileEchoes.CreateNew(d));
  fileEchoes.Close();
  TMAreasFile af;
  ASSERT_TRUE(af.CreateNew(d));
  ASSERT_TRUE(af.Add(EchoAreaRec("TEST.ECHO", MsgBaseKind::Msg, d + "echo/",
                                 {MakeNetAddress(2, 280, 2), MakeNetAddress(2, 280, 3)})));
  af.Close();
  WriteFile(d + "inbound/00000001.pkt", PacketBytes(FromLink2({Echo("through the program")})));
  // Runs one command in the directory d. -1 means that the program could not be started and is
  // told apart from an exit code of its own.
  auto veldra = [&](const std::string& command) {
    std::string output;
    const int code = testing::RunProcessorProgram(d, command, output);
    EXPECT_NE(code, -1) << "veldra did not start";
    return code;
  };
  EXPECT_NE(veldra("ECHO"), 254) << ReadFile(d + "veldra.log");
  EXPECT_EQ(ReadMsgDir(d + "echo").size(), 1u);
  // The toss leaves a .QQQ packet named by the link's address code; the SCAN below makes a bundle
  // of it.
  EXPECT_TRUE(Exists(d + "outbound/" + HexLong(AddressFileCode(MakeNetAddress(2, 280, 3))) + ".QQQ"));
  veldra("SCAN");  // the netmail pass, then the packer
  std::vector<std::string> names;
  platform::ListDirectory(d + "outbound", names);
  bool packed = false;
  // A bundle's name is 8 characters, a dot and 3 more, 12 in all. The weekday in its extension
  // depends on the day of the run, so IsArcMailName judges it instead of a fixed name.
  for (const std::string& n : names)
    if (n.size() == 12 && n.find(".qqq") == std::string::npos && n.find(".QQQ") == std::string::npos &&
        IsArcMailName(n))
      packed = true;
  EXPECT_TRUE(packed) << ReadFile(d + "veldra.log");
}

TEST_F(Tosser, AJournalOfAnotherPacketOfTheSameNameIsNotTaken) {
  Install();
  // The identity fields are zero and cannot match the new packet, so the count of 2 is not
  // believed; both messages are stored and the journal goes with the packet.
  std::string stale(32, '\0');
  stale[0] = 2;  // two messages done, of a packet that is gone
  WriteFile(dir.file("in/j.pkt.tsj"), stale);
  PutPacket("in", "j.pkt", FromLink2({Echo("first"), Echo("second")}));
  TossEchomail();
  EXPECT_EQ(ReadMsgDir(dir.file("echo")).size(), 2u);
  EXPECT_TRUE(Files("in").empty());
}

// The journal an older release left (32 bytes: the messages done, the
// stage of the next, the packet's identity) is gone on from: the message
// it counts as done is not stored or forwarded again.
TEST_F(Tosser, AJournalOfAnOlderReleaseIsGoneOnFrom) {
  Install();
  // The first toss brings the first message into the base and to the links, the state in which a
  // stopped toss would have left them.
  PutPacket("in", "o.pkt", FromLink2({Echo("already done")}));
  TossEchomail();
  const std::string path = PutPacket("in", "o.pkt", FromLink2({Echo("already done"), Echo("still to do")}));
  platform::FileInfo info;
  // The identity in the journal has to be that of this very file, so it is read after the packet
  // is written.
  ASSERT_EQ(platform::StatPath(path, info), 0);
  std::string old(32, '\0');
  old[0] = 1;
  // Puts size, inode and mtime as 64-bit values, low byte first, at offsets 8, 16 and 24. A size
  // of 0x0123 gives the bytes 23 01 and six zeros.
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t v = i == 0 ? info.size : i == 1 ? info.inode : static_cast<std::uint64_t>(info.mtime);
    for (int b = 0; b < 8; ++b) old[8 + 8 * i + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  WriteFile(path + ".tsj", old);
  // With the dupe check on, the first message would be held back even without the journal; off,
  // the journal alone does it.
  OptCheckDupes = false;
  TossEchomail();
  EXPECT_TRUE(Files("in").empty());
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].subject, "still to do");
  for (std::uint16_t node : {3, 4}) EXPECT_EQ(Forwarded(MakeNetAddress(2, 280, node)).size(), 2u) << node;
}

// A kill at any journal step, then a second run: every message stored and
// forwarded exactly once.
TEST_F(Tosser, AKilledTossResumesWithoutLossOrDuplicate) {
  // Without the dupe check a message tossed twice shows as a fourth one, not as a silent
  // duplicate.
  OptCheckDupes = false;
  for (int killAt = 1; killAt <= 14; ++killAt) {
    SCOPED_TRACE(killAt);
    for (const char* sub : {"echo", "out"}) {
      std::vector<std::string> names;
      platform::ListDirectory(dir.file(sub), names);
      for (const auto& n : names) platform::RemoveFile(dir.file(sub) + "/" + n);
    }
    platform::RemoveFile(dir.file("msgdupe.vdr"));
    Install();
    PutPacket("in", "k.pkt", FromLink2({Echo("one"), Echo("two"), Echo("three")}));
    int steps = 0;
    // The toss runs in a child process, which SIGKILL ends at once with no cleanup. Its memory is
    // lost with it, so what the second run knows comes from the files.
    const bool killed = KilledIn([&] {
      SetTossStepHookForTests([&](int) {
        if (++steps == killAt) std::raise(SIGKILL);
      });
      TossEchomail();
    });
    SetTossStepHookForTests(nullptr);
    // killAt may lie beyond the last step; the first run then finished by itself.
    if (!killed) {
      EXPECT_TRUE(Files("in").empty());
    }
    // This process drops its open files and tosser state and installs again, as a new program
    // start would.
    CloseEchoAreaListIfOpen();
    ResetTosserForTests();
    Install();
    TossEchomail();
    EXPECT_TRUE(Files("in").empty());
    const auto stored = ReadMsgDir(dir.file("echo"));
    ASSERT_EQ(stored.size(), 3u);
    for (std::uint16_t node : {3, 4}) {
      const auto fwd = Forwarded(MakeNetAddress(2, 280, node));
      ASSERT_EQ(fwd.size(), 3u) << node;
      EXPECT_EQ(fwd[0].Subject, "one");
      EXPECT_EQ(fwd[2].Subject, "three");
    }
  }
}

// Lists the MSGIDs in a base without its deleted messages, sorted, so that two lists compare
// without regard to order while a repeated ID still shows. A base that does not open gives an
// empty list, which fails the comparisons.
std::vector<std::string> JamMsgIds(const std::string& base) {
  std::vector<std::string> ids;
  TJamBase jam(base);
  if (!jam.OpenReadOnly()) return ids;
  for (std::int32_t i = 0; i < jam.MessageCount(); ++i) {
    TJamMessage m;
    if (jam.ReadMessage(i, m) && !TJamBase::HasAttr(m.Attribute, MSG_DELETED)) ids.push_back(m.MsgId);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> MsgIdsOf(const std::vector<TPktMessage>& messages) {
  std::vector<std::string> ids;
  for (const TPktMessage& m : messages) ids.push_back(MsgIdOfText(m.Text));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A kill after any step of a toss into a JAM area (the journal's records,
// the steps between them, the writes of each JAM add; a packet and a
// bundle), then a run to the end: every message stored once, the base
// whole, every link sent each message once, its dupe key recorded, and
// nothing of the toss left behind.
TEST_F(Tosser, AKillAfterAnyStepOfATossStoresAndForwardsEachMessageOnce) {
  InstallTestArchivers();
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  ASSERT_EQ(platform::MakeDir(dir.file("stage")), 0);
  const std::string base = dir.dir() + "jam/echo";
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  areas[0].MsgPath.assign(base);
  const PktSpec loose = FromLink2({Echo("loose one"), Echo("loose two")});
  const PktSpec packed = FromLink2({Echo("packed")});
  WriteFile(dir.file("stage/00000001.pkt"), PacketBytes(packed));
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("stage/0000fffe.tu0"), dir.file("stage/00000001.pkt")}), 0);
  std::vector<std::string> all;
  for (const PktSpec* p : {&loose, &packed})
    for (const PktMsgSpec& m : p->messages) all.push_back(MsgIdOfText(m.text));
  std::sort(all.begin(), all.end());

  // The loop has no fixed end: it goes on until a run outlives its kill step, so it covers the
  // steps there are, also when their number changes.
  for (std::size_t killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    for (const char* sub : {"in", "out", "work", "jam"}) EmptyDirTree(dir.file(sub));
    platform::RemoveFile(dir.file("msgdupe.vdr"));
    MakeEmptyJamBase(base);
    PutPacket("in", "k.pkt", loose);
    ASSERT_EQ(platform::CopyFileData(dir.file("stage/0000fffe.tu0"), dir.file("in/0000fffe.tu0"), false), 0);
    Install();
    const bool killed = KilledIn([&] {
      // One counter serves both hooks, so a number picks a step in the order in which journal
      // steps and JAM writes happen.
      KillAtStep kill(killAt);
      SetTossStepHookForTests([&](int) { kill.Step(); });
      SetJamAddStepHookForTests([&](int) { kill.Step(); });
      TossEchomail();
    });
    CloseEchoAreaListIfOpen();
    ResetTosserForTests();
    Install();
    TossEchomail();

    EXPECT_TRUE(Files("in").empty());
    EXPECT_TRUE(Files("work").empty()) << "no work file left";
    EXPECT_EQ(JamFaults(base), "");
    EXPECT_EQ(JamMsgIds(base), all);
    for (std::uint16_t node : {3, 4}) EXPECT_EQ(MsgIdsOf(Forwarded(MakeNetAddress(2, 280, node))), all) << node;
    // Every key was recorded, whatever the kill cut short.
    PutPacket("in", "again.pkt", loose);
    // The same two messages under another name: with their keys recorded, the base must not grow.
    TossEchomail();
    EXPECT_EQ(JamMsgIds(base), all);
    // Leaves after the checks, so the run without a kill is judged too.
    if (!killed) break;
  }
}

// Two packets into two JAM bases and a Squish base, kept open across each
// packet's messages, killed after any step (the journal's writes, the
// steps between them, each write of a JAM run), the rerun killed once more
// at the same step, then a run to the end: each base holds each of its
// messages once and is whole, each link got every message once, every
// dupe key is recorded and nothing of the toss is left.
TEST_F(Tosser, KilledTwiceAmidKeptOpenBasesEachMessageIsStoredAndForwardedOnce) {
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  const std::vector<netaddress> links = {MakeNetAddress(2, 280, 2), MakeNetAddress(2, 280, 3),
                                         MakeNetAddress(2, 280, 4)};
  const std::string one = dir.dir() + "jam/one", two = dir.dir() + "jam/two", sq = dir.dir() + "jam/sq";
  areas = {EchoAreaRec("JAM.ONE", MsgBaseKind::Jam, one, links), EchoAreaRec("JAM.TWO", MsgBaseKind::Jam, two, links),
           EchoAreaRec("SQ.ECHO", MsgBaseKind::Squish, sq, links)};
  // The Squish base takes each add at once: a kill can leave part of a
  // batch's messages there.
  const PktSpec first =
      FromLink2({Echo("one a", "JAM.ONE"), Echo("sq a", "SQ.ECHO"), Echo("sq c", "SQ.ECHO"), Echo("two a", "JAM.TWO")});
  // The two packets take the bases in different orders, so a base used for the first is met again
  // in the second.
  const PktSpec second = FromLink2({Echo("sq b", "SQ.ECHO"), Echo("one b", "JAM.ONE")});
  // The MSGIDs of a packet's messages for one area. The CR after the tag keeps a longer tag with
  // the same start from matching.
  auto ids = [](const PktSpec& p, const std::string& tag) {
    std::vector<std::string> out;
    for (const PktMsgSpec& m : p.messages)
      if (m.text.rfind("AREA:" + tag + "\r", 0) == 0) out.push_back(MsgIdOfText(m.text));
    return out;
  };
  auto both = [&](const std::string& tag) {
    std::vector<std::string> out = ids(first, tag), more = ids(second, tag);
    out.insert(out.end(), more.begin(), more.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> all = both("JAM.ONE"), more = both("JAM.TWO"), squish = both("SQ.ECHO");
  all.insert(all.end(), more.begin(), more.end());
  all.insert(all.end(), squish.begin(), squish.end());
  std::sort(all.begin(), all.end());
  auto killedAt = [&](std::size_t step) {
    return KilledIn([&] {
      KillAtStep kill(step);
      SetTossStepHookForTests([&](int) { kill.Step(); });
      SetJamAddStepHookForTests([&](int) { kill.Step(); });
      TossEchomail();
    });
  };
  for (std::size_t killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    for (const char* sub : {"in", "out", "work", "jam"}) EmptyDirTree(dir.file(sub));
    platform::RemoveFile(dir.file("msgdupe.vdr"));
    MakeEmptyJamBase(one);
    MakeEmptyJamBase(two);
    for (const char* ext : {".sqd", ".sqi"}) WriteFile(sq + ext, "");
    PutPacket("in", "00000001.pkt", first);
    PutPacket("in", "00000002.pkt", second);
    Install();
    const bool killed = killedAt(killAt);
    CloseEchoAreaListIfOpen();
    ResetTosserForTests();
    Install();
    // The second kill hits the run that is resuming. If that run has fewer steps than killAt it
    // ends by itself, and the third run finds nothing to do.
    if (killed) killedAt(killAt);
    CloseEchoAreaListIfOpen();
    ResetTosserForTests();
    Install();
    TossEchomail();

    EXPECT_TRUE(Files("in").empty());
    EXPECT_TRUE(Files("work").empty()) << "no work file left";
    EXPECT_EQ(JamFaults(one), "");
    EXPECT_EQ(JamFaults(two), "");
    EXPECT_EQ(JamMsgIds(one), both("JAM.ONE"));
    EXPECT_EQ(JamMsgIds(two), both("JAM.TWO"));
    std::vector<std::string> stored;
    // For Squish the MSGID is looked for in the control text, which is kept apart from the body.
    for (const TSquishMessage& m : ReadAllMessages<TSquishBase, TSquishMessage>(sq)) stored.push_back(MsgIdOfText(m.Ctrl));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, squish);
    for (std::uint16_t node : {3, 4}) EXPECT_EQ(MsgIdsOf(Forwarded(MakeNetAddress(2, 280, node))), all) << node;
    PutPacket("in", "again.pkt", first);
    TossEchomail();
    EXPECT_EQ(JamMsgIds(one), both("JAM.ONE")) << "its keys recorded";
    if (!killed) break;
  }
}

// The JAM base stays open, its write lock held, across the messages of a
// packet and is closed at the packet's end: another writer waits for one
// packet at most.
TEST_F(Tosser, AJamBaseIsLockedForAPacketAndFreeBetweenPackets) {
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  const std::string base = dir.dir() + "jam/echo";
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  areas[0].MsgPath.assign(base);
  MakeEmptyJamBase(base);
  PutPacket("in", "00000001.pkt", FromLink2({Echo("one a"), Echo("one b")}));
  PutPacket("in", "00000002.pkt", FromLink2({Echo("two a")}));
  Install();
  const std::uint32_t wait = TJamBase::JamLockWaitMs;
  // With no wait a lock attempt fails at once. Otherwise each probe would stand still inside the
  // toss that holds the lock.
  TJamBase::JamLockWaitMs = 0;
  // Tries the lock through a second TJamBase, which goes away when the lambda returns and takes
  // its lock with it, so a successful probe does not block the toss.
  auto lockable = [&] {
    TJamBase other(base);
    return other.OpenReadWrite() && other.HoldWriteLock();
  };
  int stored = 0, free = 0, packets = 0;
  SetTossStepHookForTests([&](int step) {
    // Counts failed probes here and successful ones at the end of a packet: three messages and two
    // packets.
    if (step == kTossStepStoredWritten) stored += lockable() ? 0 : 1;
    if (step == kTossStepPacketDone) {
      ++packets;
      free += lockable() ? 1 : 0;
    }
  });
  TossEchomail();
  SetTossStepHookForTests(nullptr);
  TJamBase::JamLockWaitMs = wait;
  EXPECT_EQ(stored, 3) << "locked at every stored message";
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(free, 2) << "free at the end of each packet";
  EXPECT_EQ(JamMsgIds(base).size(), 3u);
}

// A packet larger than one batch, killed just as a batch is synced (the
// journal not yet moved on) and just after the journal moved past it: the
// base and each link's packet hold exactly the messages of the batches
// before, whole, so that a message counts as stored only once its header,
// text and index are written; the rerun then stores and forwards the rest,
// each message once.
TEST_F(Tosser, ABatchCountsAsDoneOnlyOnceItsMessagesAreWholeInTheBase) {
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  const std::string base = dir.dir() + "jam/echo";
  areas[0].BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  areas[0].MsgPath.assign(base);
  std::vector<PktMsgSpec> messages;
  // 1500 messages are more than one batch holds; the check that batch is smaller than the whole
  // relies on it.
  for (int i = 0; i < 1500; ++i) messages.push_back(Echo("message number " + std::to_string(i)));
  const PktSpec big = FromLink2(messages);
  std::vector<std::string> all;
  for (const PktMsgSpec& m : messages) all.push_back(MsgIdOfText(m.text));
  // The journal starts with the number of messages done, low byte first, so the loop goes from
  // byte 3 down to 0. DC 05 00 00 gives 1500. A missing or short file counts as 0.
  auto doneIn = [&](const std::string& journal) {
    const std::string bytes = ReadFile(journal);
    std::uint32_t done = 0;
    for (int b = 3; b >= 0 && bytes.size() >= 4; --b) done = (done << 8) | static_cast<std::uint8_t>(bytes[b]);
    return done;
  };
  struct Case {
    const char* name;
    bool journalMovedOn;
  };
  for (const Case& c : {Case{"synced, journal not moved on", false}, Case{"journal moved on", true}}) {
    SCOPED_TRACE(c.name);
    for (const char* sub : {"in", "out", "work", "jam"}) EmptyDirTree(dir.file(sub));
    platform::RemoveFile(dir.file("msgdupe.vdr"));
    MakeEmptyJamBase(base);
    PutPacket("in", "big.pkt", big);
    Install();
    ASSERT_TRUE(KilledIn([&] {
      KillAtStep kill(1);
      SetTossStepHookForTests([&](int step) {
        // In the one case the kill comes when the batch is synced, in the other at the first step
        // with a positive number, after the journal moved on.
        if (c.journalMovedOn ? step > 0 : step == kTossStepBatchSynced) kill.Step();
      });
      TossEchomail();
    }));
    const std::uint32_t done = doneIn(dir.file("in/big.pkt.tsj"));
    // The batch size is read from the base instead of being assumed. Before the journal moves it
    // still says 0, though the base holds the batch; the rerun has to see that these are already
    // stored.
    const std::size_t batch = JamMsgIds(base).size();
    ASSERT_GT(batch, 0u);
    ASSERT_LT(batch, all.size());
    EXPECT_EQ(done, c.journalMovedOn ? batch : 0u);
    // all is still in packet order here, so its first entries are the messages of the batch;
    // sorting comes later, on a copy.
    std::vector<std::string> stored(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(batch));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(JamFaults(base), "");
    EXPECT_EQ(JamMsgIds(base), stored);
    for (std::uint16_t node : {3, 4}) EXPECT_EQ(MsgIdsOf(Forwarded(MakeNetAddress(2, 280, node))), stored) << node;

    CloseEchoAreaListIfOpen();
    ResetTosserForTests();
    Install();
    TossEchomail();
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(Files("in").empty());
    EXPECT_EQ(JamFaults(base), "");
    EXPECT_EQ(JamMsgIds(base), sorted);
    for (std::uint16_t node : {3, 4}) EXPECT_EQ(MsgIdsOf(Forwarded(MakeNetAddress(2, 280, node))), sorted) << node;
  }
}

// A kill amid the write of a forwarded copy leaves a piece of it at the end
// of the link's packet: the rerun cuts it away and writes the copy whole.
TEST_F(Tosser, AForwardCutAmidItsWriteIsWrittenAgainWhole) {
  Install();
  const PktSpec p = FromLink2({Echo("cut short")});
  const std::string qqq = Qqq(MakeNetAddress(2, 280, 3));
  // What the packet of 2:280/3 holds after a toss that is not killed.
  PutPacket("in", "c.pkt", p);
  ASSERT_FALSE(KilledIn([] { TossEchomail(); }));
  const std::string whole = ReadFile(qqq);
  // Makes sure that a cut 40 bytes behind the header falls inside the message.
  ASSERT_GT(whole.size(), kPktHeaderSize + 42);
  for (const char* sub : {"out", "echo"}) EmptyDirTree(dir.file(sub));
  platform::RemoveFile(dir.file("msgdupe.vdr"));
  PutPacket("in", "c.pkt", p);
  // Killed once the forward to 2:280/3 is written, then the packet cut to
  // the first part of it, as a kill amid the write leaves it.
  ASSERT_TRUE(KilledIn([&] {
    SetTossStepHookForTests([&](int step) {
      // The step comes for each link; the size tells when the packet of 2:280/3 has more than its
      // header, that is, its message.
      if (step == kTossStepForwardWritten && ReadFile(qqq).size() > kPktHeaderSize) std::raise(SIGKILL);
    });
    TossEchomail();
  }));
  ASSERT_EQ(ReadFile(qqq), whole);
  WriteFile(qqq, whole.substr(0, kPktHeaderSize + 40));
  CloseEchoAreaListIfOpen();
  ResetTosserForTests();
  Install();
  TossEchomail();
  // The bytes equal those of the undisturbed toss, so the piece is neither left in front nor
  // followed by a second copy.
  EXPECT_EQ(ReadFile(qqq), whole);
  EXPECT_EQ(Forwarded(MakeNetAddress(2, 280, 4)).size(), 1u);
}

TEST_F(Tosser, WhatAKilledTossLeftIsRemovedAndOtherJobsFilesStay) {
  Install();
  // toss.wrk is the tosser's own directory in the work directory and goes with all its contents;
  // 55.TMP lies beside it and belongs to another job.
  ASSERT_EQ(platform::MakeDirPath(dir.file("work/toss.wrk/7.TMP")), 0);
  ASSERT_EQ(platform::MakeDirPath(dir.file("work/toss.wrk/1-gone.tu0-1-2-3")), 0);
  WriteFile(dir.file("work/toss.wrk/12.TMP"), "a message work file");
  WriteFile(dir.file("work/toss.wrk/1-gone.tu0-1-2-3/00000001.pkt.tsj"), std::string(48, '\0'));
  WriteFile(dir.file("work/55.TMP"), "another job's");
  WriteFile(dir.file("in/done.pkt.tsj"), std::string(48, '\0'));
  PktSpec p = FromLink2({Echo("one")});
  PutPacket("in", "kept.pkt", p);
  WriteFile(dir.file("in/kept.pkt.tsj"), std::string(48, '\0'));  // another file's: not taken, then gone
  TossEchomail();
  EXPECT_TRUE(Files("in").empty());
  EXPECT_EQ(Files("work"), std::vector<std::string>{"55.TMP"});
  EXPECT_EQ(ReadMsgDir(dir.file("echo")).size(), 1u);
}

TEST_F(Tosser, OneTossAtATime) {
  Install();
  platform::File held;
  // Holding tosser.lck stands for a toss in progress. The second one gives up without touching the
  // packet, and a later one takes it once the lock is free.
  ASSERT_EQ(held.CreateNew(dir.file("tosser.lck"), 0600, true), 0);
  PutPacket("in", "w.pkt", FromLink2({Echo("waits")}));
  TossEchomail();
  EXPECT_EQ(Files("in"), std::vector<std::string>{"w.pkt"});
  EXPECT_TRUE(LoggedText("Msg  Echomail is being tossed by another run, nothing tossed"));
  held.Close();
  TossEchomail();
  EXPECT_TRUE(Files("in").empty());
}

TEST_F(Tosser, OnlyRegularFilesAreTossedOrUnpacked) {
  InstallTestArchivers();
  Install();
  ASSERT_EQ(platform::MakeDir(dir.file("stage")), 0);
  const std::string packet = PacketBytes(FromLink2({Echo("through a link")}));
  WriteFile(dir.file("stage/real.pkt"), packet);
  ASSERT_EQ(RunTool({"zip", "-j", "-q", dir.file("stage/real.mo0"), dir.file("stage/real.pkt")}), 0);
  const std::string bundle = ReadFile(dir.file("stage/real.mo0"));
  // Links with good names to a good packet and a good bundle: what stops them is the file type
  // alone. The checks on the targets show that nothing was erased or changed through a link.
  ASSERT_EQ(::symlink(dir.file("stage/real.pkt").c_str(), dir.file("in/link.pkt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("stage/real.mo0").c_str(), dir.file("in/0000fffe.mo0").c_str()), 0);
  TossEchomail();
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"0000fffe.mo0", "link.pkt"}));
  EXPECT_EQ(ReadFile(dir.file("stage/real.pkt")), packet);
  EXPECT_EQ(ReadFile(dir.file("stage/real.mo0")), bundle);
  EXPECT_TRUE(ReadMsgDir(dir.file("echo")).empty());
  EXPECT_TRUE(LoggedText("Msg  Packet " + dir.dir() + "in/link.pkt is no regular file, not tossed"));
  EXPECT_TRUE(LoggedText("Msg  ArcMail package " + dir.dir() + "in/0000fffe.mo0 is no regular file, not unpacked"));
}

// Over the ceiling (a line of 64 KiB and more, a text of 1 MiB and more):
// that message alone is refused, by its MSGID, the others are tossed, and
// the packet stays for the sysop.
TEST_F(Tosser, AMessageOverTheCeilingIsRefusedAloneAndTheOthersTossed) {
  Install();
  const PktMsgSpec longLine = Echo("line " + std::string(70000, 'x'));
  PktMsgSpec longText = Echo("text");
  // These 1100000 characters are one line, over the line limit as well, but the log names the text
  // limit of 1048576.
  longText.text += std::string(1100000, 'y') + "\r";
  PutPacket("in", "a.pkt", FromLink2({Echo("before line"), longLine, Echo("after line")}));
  PutPacket("in", "b.pkt", FromLink2({Echo("before text"), longText, Echo("after text")}));
  TossEchomail();
  EXPECT_EQ(Files("in"), (std::vector<std::string>{"a.bad", "b.bad"}));
  std::set<std::string> subjects;
  for (const StoredMsg& m : ReadMsgDir(dir.file("echo"))) subjects.insert(m.subject);
  EXPECT_EQ(subjects, (std::set<std::string>{"before line", "after line", "before text", "after text"}));
  EXPECT_EQ(Forwarded(MakeNetAddress(2, 280, 3)).size(), 4u);
  EXPECT_TRUE(LoggedText("Msg  Message MSGID " + MsgIdOfText(longLine.text) +
                         " of TEST.ECHO from 2:280/2 refused: a line longer than 65536 characters"));
  EXPECT_TRUE(LoggedText("Msg  Message MSGID " + MsgIdOfText(longText.text) +
                         " of TEST.ECHO from 2:280/2 refused: longer than 1048576 characters"));
}

TEST_F(Tosser, ABundleWhoseUnpackerWarnsStaysAndTheLogSaysWhy) {
  InstallTestArchivers();
  Install();
  ASSERT_EQ(platform::MakeDir(dir.file("stage")), 0);
  WriteFile(dir.file("stage/good.pkt"), PacketBytes(FromLink2({Echo("good")})));
  WriteFile(dir.file("stage/bad.pkt"), PacketBytes(FromLink2({Echo("bad")})));
  const std::string bundle = dir.file("in/0000fffe.th0");
  // -0 stores without packing, so a byte changed in the zip is a byte changed in the packet.
  ASSERT_EQ(RunTool({"zip", "-0", "-j", "-q", bundle, dir.file("stage/good.pkt"), dir.file("stage/bad.pkt")}), 0);
  // A byte of the stored bad.pkt changed: its CRC no longer matches.
  std::string zip = ReadFile(bundle);
  // The first bad.pkt in the file is the name in its local header, and the signature before it
  // marks where that header starts. From there 30 fixed bytes and 7 letters of name are skipped,
  // and 60 more.
  const std::size_t header = zip.rfind("PK\x03\x04", zip.find("bad.pkt"));
  ASSERT_NE(header, std::string::npos);
  zip[header + 30 + 7 + 60] ^= 0x55;
  WriteFile(bundle, zip);
  TossEchomail();
  // The faulty member keeps the whole bundle back: good.pkt is not tossed either, since the bundle
  // stays and would bring it again.
  EXPECT_EQ(Files("in"), std::vector<std::string>{"0000fffe.th0"});
  EXPECT_TRUE(ReadMsgDir(dir.file("echo")).empty());
  EXPECT_TRUE(Files("work").empty());
  EXPECT_TRUE(LoggedText("Msg  ArcMail package " + bundle + " kept: unpacker exit code 2, members: bad.pkt good.pkt"));
}

// The body of a message as both sides compare it: no kludges, no SEEN-BY,
// no TID/PID, no trailing empty lines.
std::string PlainBody(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // CR and LF both end a line, because the two systems may store different ones; a CR LF pair
    // leaves an empty line in between.
    std::size_t cr = text.find_first_of("\r\n", at);
    if (cr == std::string::npos) cr = text.size();
    const std::string line = text.substr(at, cr - at);
    at = cr + 1;
    if ((!line.empty() && line[0] == '\x01') || IsSeenByLine(line) || line.rfind("AREA:", 0) == 0) continue;
    out += line + "\n";
  }
  while (out.size() >= 2 && out.substr(out.size() - 2) == "\n\n") out.pop_back();
  return out;
}

StoredMsg CrashmailMsg(const std::string& file) {
  int r = 0;
  std::string err;
  auto f = TMsgFile::OpenReadOnly(file, r, err);
  // EXPECT and a return, because an ASSERT works in functions that return void.
  EXPECT_TRUE(f) << file << ": " << err;
  if (!f) return {};
  return {f->FromName(), f->ToName(), f->Subject(), f->Text(), f->Attribute()};
}

// crashwrite's packets and crashmail's RESCAN bundle, tossed by us: what we
// store matches what crashmail stored, forwarded copies carry our SEEN-BY
// and PATH, and jamnntpd reads our JAM area.
TEST_F(Tosser, TossesWhatCrashmailWrote) {
  const std::string cm = dir.dir() + "cm";
  const PeerRun run = RunPeerScript(VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh", {"--out", cm});
  ASSERT_TRUE(run.Passed()) << run.output;

  // We are 2:5020/2, the system crashwrite wrote to; 2:5020/3 is a downlink.
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 2);
  veldra::Setup.Akas[1] = netaddress{};
  nodes = {Node(2, 5020, 1), Node(2, 5020, 3)};
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  const std::string base = dir.dir() + "jam/peers";
  MakeEmptyJamBase(base, true);
  areas = {EchoAreaRec("PEERS.TEST", MsgBaseKind::Jam, base, {MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 3)})};
  Install();
  for (const char* pkt : {"00000001.pkt", "00000002.pkt"})
    ASSERT_EQ(platform::CopyFileData(cm + "/pkt/" + pkt, dir.file("in") + "/" + pkt, false), 0);
  TossEchomail();
  EXPECT_TRUE(Files("in").empty());
  EXPECT_TRUE(Files("bad").empty());

  TJamBase jam(base);
  ASSERT_TRUE(jam.OpenReadOnly());
  ASSERT_EQ(jam.MessageCount(), 1);
  TJamMessage ours;
  ASSERT_TRUE(jam.ReadMessage(0, ours));
  jam.Close();
  const StoredMsg theirs = CrashmailMsg(cm + "/msgsys/msg/echo/2.msg");
  EXPECT_EQ(ours.FromName, theirs.from);
  EXPECT_EQ(ours.ToName, theirs.to);
  EXPECT_EQ(ours.Subject, theirs.subject);
  // The bodies alone are compared: kludges and SEEN-BY differ from system to system.
  EXPECT_EQ(PlainBody(ours.Text), PlainBody(theirs.text));

  const auto net = ReadMsgDir(dir.file("netmail"));
  ASSERT_EQ(net.size(), 1u);
  const StoredMsg theirNet = CrashmailMsg(cm + "/msgsys/msg/netmail/2.msg");
  EXPECT_EQ(net[0].subject, theirNet.subject);
  EXPECT_EQ(PlainBody(net[0].text), PlainBody(theirNet.text));

  EXPECT_FALSE(Exists(Qqq(MakeNetAddress(2, 5020, 1)))) << "nothing back to the sender";
  const auto fwd = Forwarded(MakeNetAddress(2, 5020, 3));
  ASSERT_EQ(fwd.size(), 1u);
  // Nodes 1, 2 and 3 are sender, own system and downlink; PATH holds the own address alone.
  EXPECT_NE(fwd[0].Text.find("SEEN-BY: 5020/1 2 3\r\x01PATH: 5020/2\r"), std::string::npos) << fwd[0].Text;

  const PeerRun nntp = RunPeerScript(VELDRA_SOURCE_DIR, "jam-nntp-read.sh", {"--jam", base, "--expect", "1", "--no-post"});
  EXPECT_TRUE(nntp.Passed()) << nntp.output;
  EXPECT_NE(nntp.output.find("SUBJECT Echo test"), std::string::npos) << nntp.output;

  // crashmail's bundle for 2:5020/1: we are that system now.
  CloseTosserFiles();
  // The second half plays the other side of the link. The tosser's files are closed before the
  // dupe file is removed, and without its keys a message met above is not a duplicate here.
  platform::RemoveFile(dir.file("msgdupe.vdr"));
  InstallTestArchivers();
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 1);
  nodes = {Node(2, 5020, 2)};
  areas = {EchoAreaRec("PEERS.TEST", MsgBaseKind::Msg, dir.dir() + "echo/", {MakeNetAddress(2, 5020, 2)})};
  Install();
  std::vector<std::string> out;
  platform::ListDirectory(cm + "/msgsys/out", out);
  int bundles = 0;
  for (const std::string& n : out)
    if (IsArcMailName(n)) {
      ASSERT_EQ(platform::CopyFileData(cm + "/msgsys/out/" + n, dir.file("in") + "/" + n, false), 0);
      ++bundles;
    }
  ASSERT_EQ(bundles, 1);
  TossEchomail();
  EXPECT_TRUE(Files("in").empty()) << "the bundle is erased once tossed";
  const auto stored = ReadMsgDir(dir.file("echo"));
  ASSERT_EQ(stored.size(), 1u);
  const StoredMsg linkCopy = CrashmailMsg(cm + "/linksys/msg/echo/2.msg");
  EXPECT_EQ(stored[0].subject, linkCopy.subject);
  EXPECT_EQ(stored[0].from, linkCopy.from);
  EXPECT_EQ(PlainBody(stored[0].text), PlainBody(linkCopy.text));
  EXPECT_TRUE(Files("work").empty()) << "no unpacked file is left";
}

}  // namespace
}  // namespace veldra::testing
