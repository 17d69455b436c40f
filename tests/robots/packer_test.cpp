/*
 * Drives PackOutboundMail over a temporary outbound tree and checks what it leaves: bundles, flow
 * files, log lines and packets. The usual order is settings, Install, an open packet at the path
 * Qqq gives (or mail tossed into one by TossEchomail), then the pack. The helpers read the result
 * back with unzip, so the zip tests compare what a receiver would unpack. The kill tests run a
 * toss or a pack in a child that dies at a chosen step, then go on in the parent with only the
 * files the child left.
 */
#include "robots/packer.h"

#include <algorithm>
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/crash_child.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tests/support/tic/archive_fixture.h"
#include "foundation/fileutil.h"
#include "platform/process.h"
#include "tic/mailer_mode.h"
#include "tic/archives.h"
#include "tic/outbound_bso.h"

namespace veldra::testing {
namespace {

// Uses EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function returning void.
// After a failed run the caller goes on with whatever output was captured.
std::string RunOut(const std::vector<std::string>& argv) {
  platform::ProcessOptions o;
  o.captureOutput = true;
  platform::ProcessResult r;
  EXPECT_EQ(platform::RunProcess(argv, o, r), 0);
  EXPECT_TRUE(r.started) << argv[0] << " is missing";
  return r.output;
}

// Gives each test a Binkley-style outbound in "out" and zip as archiver. Tests that need another
// mailer mode, archiver or node record change it before they call Install.
class Packer : public TosserTest {
 protected:
  void SetUp() override {
    TosserTest::SetUp();
    auto& s = veldra::Setup;
    s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    // dir.dir() ends in a separator and is joined directly, while dir.file() puts the name into
    // the directory itself; both forms are used below for the same paths.
    s.MailerOutboundPath.assign(dir.dir() + "out");
    UseArchiver("zip", "-j -q");
  }
  // Changes slot 4 alone. Tests that also want the other archivers call InstallTestArchivers first
  // and this afterwards, so that the slot ends up with the values given here.
  static void UseArchiver(const std::string& program, const std::string& params) {
    veldra::Setup.Programs.Archivers[4].PackProgram.assign(program);
    veldra::Setup.Programs.Archivers[4].PackParams.assign(params);
  }
  // An open packet from this system to dest holding one message.
  std::string OpenPacketFor(const netaddress& dest, bool terminated, const std::string& body = "text") {
    PktSpec p;
    p.origNode = 1;
    p.destZone = dest.zone;
    p.destNet = dest.net;
    p.destNode = dest.node;
    p.destPoint = dest.point;
    PktMsgSpec m;
    // The AREA line must come first in the text, since it is what makes the message echomail.
    // Lines end in a bare carriage return, as in any packet.
    m.text = "AREA:TEST.ECHO\r" + body + "\r";
    p.messages = {m};
    // Decides whether the packet already ends in its two zero bytes. With false, the packed member
    // must be the returned bytes plus two zeros; with true, exactly the returned bytes.
    p.terminator = terminated;
    const std::string bytes = PacketBytes(p);
    WriteFile(Qqq(dest), bytes);
    return bytes;
  }
  // Builds the expected name from the address code in lower-case hex, the day and a sequence
  // character. The day is fixed to "tu", so these paths match only while the test clock stands on
  // a Tuesday.
  std::string Bundle(const netaddress& a, char seq, const std::string& sub = "out") const {
    return dir.file(sub) + "/" + LowerStr(HexLong(AddressFileCode(a))) + ".tu" + seq;
  }
  // Lists the members in archive order, so a packet added by a later pack comes last and can be
  // read as members[1].
  std::vector<std::string> Members(const std::string& zip) {
    std::vector<std::string> out;
    const std::string list = RunOut({"unzip", "-Z1", zip});
    for (std::size_t at = 0; at < list.size();) {
      std::size_t lf = list.find('\n', at);
      // The last line may lack its newline; its end is then the end of the output. Empty lines are
      // dropped by the next check.
      if (lf == std::string::npos) lf = list.size();
      if (lf > at) out.push_back(list.substr(at, lf - at));
      at = lf + 1;
    }
    return out;
  }
  // The flavour letter goes before "lo", so the default 'f' reads the ".flo" file.
  std::string Flow(const netaddress& a, char flavour = 'f') { return ReadFile(BsoNodeBase(a) + "." + flavour + "lo"); }
  // The subjects of every message in the system's bundles of the outbound
  // (sorted), and the bundles' members.
  std::vector<std::string> BundledSubjects(const netaddress& a, std::vector<std::string>* members = nullptr) {
    std::vector<std::string> subjects;
    const std::string code = LowerStr(HexLong(AddressFileCode(a)));
    for (const std::string& n : Files("out")) {
      const std::string bundle = dir.file("out/" + n);
      // Skips other systems' files, names that are no bundle, and empty bundles. An empty one is
      // what the mailer leaves after sending, and unzip would fail on it.
      if (n.rfind(code + ".", 0) != 0 || !IsArcMailName(n) || ReadFile(bundle).empty()) continue;
      // Each bundle gets a directory of its own, so that equal member names in two bundles cannot
      // overwrite each other and hide a message.
      TempDir unpacked;
      EXPECT_EQ(RunTool({"unzip", "-q", bundle, "-d", unpacked.path()}), 0) << n;
      std::vector<std::string> names;
      platform::ListDirectory(unpacked.path(), names);
      for (const std::string& name : names) {
        if (members) members->push_back(name);
        const ReadPkt p = ReadPacket(unpacked.file(name));
        EXPECT_TRUE(p.ok) << name;
        for (const TPktMessage& m : p.messages) subjects.push_back(m.Subject);
      }
    }
    // The order of a directory listing is not fixed, so callers compare against a sorted list.
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }
};

TEST_F(Packer, BundlesOfTheDayGrowAndAdvanceAfterTheMailerTruncatedThem) {
  Install();
  const netaddress to = MakeNetAddress(2, 280, 3);
  const std::string first = OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_FALSE(Exists(Qqq(to)));
  const std::string tu0 = Bundle(to, '0');
  ASSERT_TRUE(Exists(tu0));
  auto members = Members(tu0);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(RunOut({"unzip", "-p", tu0, members[0]}), first + std::string(2, '\0')) << "one end mark added";
  // The "#" asks the mailer to truncate the file once it is sent. The last part of this test
  // produces that state by hand.
  EXPECT_EQ(Flow(to), "#" + tu0 + "\r\n");
  EXPECT_TRUE(LoggedText("Msg  Packing files for 2:280/3 (" + platform::NamePart(tu0) + ")"));
  EXPECT_TRUE(LoggedText("Msg  Updating flo file for 2:280/3 (" + tu0 + ")"));

  // While the bundle holds data the next packet joins it, announced once.
  platform::SetClockForTests(kTossNow + 5);
  const std::string second = OpenPacketFor(to, true, "second");
  PackOutboundMail();
  members = Members(tu0);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(RunOut({"unzip", "-p", tu0, members[1]}), second) << "no second end mark";
  EXPECT_EQ(Flow(to), "#" + tu0 + "\r\n");

  // Sent and truncated by the mailer: a new bundle, announced.
  ASSERT_EQ(TruncateFile(tu0), 0);
  OpenPacketFor(to, false, "third");
  PackOutboundMail();
  EXPECT_TRUE(Exists(Bundle(to, '1')));
  // The entry of the sent bundle stays, and the new one is appended behind it.
  EXPECT_EQ(Flow(to), "#" + tu0 + "\r\n#" + Bundle(to, '1') + "\r\n");
  EXPECT_TRUE(Files("in").empty());
}

TEST_F(Packer, TheLastSequenceCharacterKeepsTakingPackets) {
  Install();
  const netaddress to = MakeNetAddress(2, 280, 3);
  // An empty bundle counts as sent, so the pack would normally move on to the next character.
  // After '9' there is none while letters are off, and the packet goes into the same file again.
  WriteFile(Bundle(to, '9'), "");
  OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_EQ(Members(Bundle(to, '9')).size(), 1u);
  // With letters allowed the sequence runs on from '9' to 'a'. No Install follows, so the pack has
  // to take the setting as it is at the time of the call.
  veldra::Setup.BundleLetters = true;
  ASSERT_EQ(TruncateFile(Bundle(to, '9')), 0);
  OpenPacketFor(to, false, "later");
  PackOutboundMail();
  EXPECT_TRUE(Exists(Bundle(to, 'a')));
}

TEST_F(Packer, AHoldingDirectoryGetsTheBundleAndNoAnnouncement) {
  ASSERT_EQ(platform::MakeDir(dir.file("hold")), 0);
  // The node record is changed before Install. nodes[2] is the record of 2:280/4, the address the
  // packet goes to.
  nodes[2].HoldDir.assign(dir.dir() + "hold/");
  Install();
  const netaddress to = MakeNetAddress(2, 280, 4);
  OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_TRUE(Exists(Bundle(to, '0', "hold")));
  EXPECT_FALSE(Exists(Bundle(to, '0')));
  EXPECT_FALSE(Exists(BsoNodeBase(to) + ".flo"));
}

TEST_F(Packer, AHoldingDirectoryIsTakenWithoutItsBlanksAndWithOrWithoutItsSlash) {
  ASSERT_EQ(platform::MakeDir(dir.file("hold")), 0);
  const netaddress to = MakeNetAddress(2, 280, 4);
  // The first spelling lacks the final slash; the second has it, with two blanks on either side.
  // Both must lead to the same bundle path.
  for (const std::string& written : {dir.file("hold"), "  " + dir.file("hold") + "/  "}) {
    SCOPED_TRACE("[" + written + "]");
    nodes[2].HoldDir.assign(written);
    Install();
    OpenPacketFor(to, false);
    PackOutboundMail();
    EXPECT_TRUE(Exists(Bundle(to, '0', "hold")));
    EXPECT_FALSE(Exists(Bundle(to, '0')));
    // Without this the bundle of the first pass would satisfy the Exists check of the second, even
    // if the second spelling led nowhere.
    ASSERT_EQ(platform::RemoveFile(Bundle(to, '0', "hold")), 0);
  }
}

TEST_F(Packer, LocalPointPacketsGoToTheSecondInbound) {
  // The packet is for 2:280/1.99, a point of this system. It is not bundled but handed to the
  // second inbound as a plain packet, where a later toss can read it.
  veldra::Setup.PointNet = 99;
  veldra::Setup.PointNetAddress = MakeNetAddress(2, 280, 1, 99);
  Install();
  const std::string bytes = OpenPacketFor(MakeNetAddress(2, 280, 1, 99), false);
  PackOutboundMail();
  const auto in2 = Files("in2");
  ASSERT_EQ(in2.size(), 1u);
  // The name must be eight characters and the extension. A name shorter than eight would make
  // substr throw and fail the test as well.
  EXPECT_EQ(in2[0].substr(8), ".pkt");
  // The end mark is added on this path too, although no archiver runs.
  EXPECT_EQ(ReadFile(dir.file("in2/" + in2[0])), bytes + std::string(2, '\0'));
  EXPECT_TRUE(Files("out").empty());
}

TEST_F(Packer, AFailedOrMissingArchiverLeavesTheOpenPacketAsItWas) {
  WriteScript(dir.file("failpack"), "exit 1");
  struct Case {
    const char* program;
    bool terminated;
  };
  for (const Case& c : {Case{"failpack", false}, Case{"failpack", true}, Case{"nosuchzip", false}}) {
    SCOPED_TRACE(std::string(c.program) + (c.terminated ? " terminated" : ""));
    // The log is emptied for each case, so that the archiver message checked below can only come
    // from this pass.
    logged.clear();
    // The failing script is given by its full path so that it is found and runs. The other name
    // stays bare, so that the search of the path fails.
    UseArchiver(std::string(c.program) == "failpack" ? dir.file("failpack") : c.program, "");
    Install();
    const netaddress to = MakeNetAddress(2, 280, 3);
    const std::string bytes = OpenPacketFor(to, c.terminated);
    PackOutboundMail();
    // For the unterminated cases this also means that no end mark may remain on the packet. The
    // next pack must find it just as the failed one did.
    EXPECT_EQ(ReadFile(Qqq(to)), bytes);
    // The packet is the only file left: no partial bundle, no flow file and no packet under
    // another name.
    EXPECT_EQ(Files("out"), std::vector<std::string>{platform::NamePart(Qqq(to))});
    if (std::string(c.program) == "nosuchzip") {
      EXPECT_TRUE(LoggedText("Err: Archiver not found in path: nosuchzip"));
    }
  }
}

TEST_F(Packer, ShortPacketsAreNotTouched) {
  Install();
  // Five bytes cannot hold even a packet header, which takes 58, so there is nothing here to pack.
  WriteFile(Qqq(MakeNetAddress(2, 280, 3)), "short");
  PackOutboundMail();
  EXPECT_EQ(ReadFile(Qqq(MakeNetAddress(2, 280, 3))), "short");
}

TEST_F(Packer, WithoutAMailerAnnouncementTheAttachHookWritesTheNetmail) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  Install();
  std::string attached;
  FlavourTypeSet flavours{};
  // The string the hook returns is taken as the name of the netmail and shows up in the log line
  // checked below.
  SetBundleAttachHook([&](const std::string& file, int, bool byInternet, FlavourTypeSet f) {
    attached = file;
    flavours = f;
    EXPECT_FALSE(byInternet);
    return std::string("7.MSG");
  });
  const netaddress to = MakeNetAddress(2, 280, 3);
  OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_EQ(attached, Bundle(to, '0'));
  // The Truncate flavour carries in the netmail what the "#" says in a flow file.
  EXPECT_TRUE(flavours.Has(FlavourType::Truncate));
  EXPECT_TRUE(LoggedText("Msg  Echoing to 2:280/3 (7.MSG) (" + Bundle(to, '0') + ")"));
}

// Three tosses, each followed by a pack, all within one second: every
// message is in the day's bundle, in three members of their own.
TEST_F(Packer, ThreeScansInOneSecondPutEveryMessageIntoTheBundle) {
  InstallTestArchivers();
  UseArchiver("zip", "-j -q");
  Install();
  std::vector<std::string> sent;
  // Each round forwards five messages to both nodes, so each node must end up with 15 subjects in
  // three packets.
  for (int round = 0; round < 3; ++round) {
    PktSpec p;
    p.password = "secret";
    for (int i = 0; i < 5; ++i) {
      PktMsgSpec m;
      m.subject = "round " + std::to_string(round) + " message " + std::to_string(i);
      m.text = EchoText("TEST.ECHO", m.subject);
      p.messages.push_back(m);
      sent.push_back(m.subject);
    }
    PutPacket("in", "r.pkt", p);
    TossEchomail();
    PackOutboundMail();  // the clock stands still
  }
  std::sort(sent.begin(), sent.end());
  for (std::uint16_t node : {3, 4}) {
    const netaddress to = MakeNetAddress(2, 280, node);
    std::vector<std::string> members;
    // If two rounds gave their packets the same name, zip would replace the earlier member, and
    // its five subjects would be missing here.
    EXPECT_EQ(BundledSubjects(to, &members), sent) << node;
    EXPECT_EQ(members.size(), 3u) << node;
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), 3u) << "no member replaced";
    EXPECT_TRUE(Exists(Bundle(to, '0')));
  }
}

// A packet of that name in the outbound (written by another poster) is
// left alone: the open packet takes the next name.
TEST_F(Packer, APacketNameTakenInTheOutboundIsPassedOver) {
  InstallTestArchivers();
  UseArchiver("zip", "-j -q");
  Install();
  // This is the name the pack would try first: the clock's second as eight hex digits. Since the
  // clock is fixed, the clash is certain.
  const std::string taken = LowerStr(HexLong(static_cast<std::uint32_t>(kTossNow))) + ".pkt";
  WriteFile(dir.file("out/" + taken), "not ours");
  const netaddress to = MakeNetAddress(2, 280, 3);
  OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_FALSE(Exists(Qqq(to)));
  EXPECT_EQ(ReadFile(dir.file("out/" + taken)), "not ours");
  const auto members = Members(Bundle(to, '0'));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_NE(members[0], taken);
}

// A toss killed right after it wrote a forwarded copy, before its journal
// says so: the packet waits for the next toss, which sees the copy there,
// so that the copy goes out once.
TEST_F(Packer, AnOpenPacketThatAKilledTossWroteToWaitsForTheNextToss) {
  Install();
  PktSpec p;
  p.password = "secret";
  PktMsgSpec m;
  m.subject = "once only";
  m.text = EchoText("TEST.ECHO", m.subject);
  p.messages = {m};
  PutPacket("in", "k.pkt", p);
  // The hook is set inside the child, so the parent's own toss further down runs without it.
  ASSERT_TRUE(KilledIn([] {
    SetTossStepHookForTests([](int step) {
      if (step == kTossStepForwardWritten) std::raise(SIGKILL);
    });
    TossEchomail();
  }));
  const netaddress to = MakeNetAddress(2, 280, 3);
  ASSERT_TRUE(Exists(Qqq(to)));
  // Packing now would send the copy away, and the next toss, finding no trace of it, would write
  // it again: the message would go out twice.
  PackOutboundMail();
  EXPECT_TRUE(Exists(Qqq(to)));
  EXPECT_FALSE(Exists(Bundle(to, '0')));
  EXPECT_TRUE(LoggedText("Msg  Packet " + Qqq(to) + " waits for the toss that was cut short"));
  // Drops what this process holds in memory, so that the next toss starts like a new program and
  // learns of the interrupted one from the files alone.
  CloseEchoAreaListIfOpen();
  ResetTosserForTests();
  Install();
  TossEchomail();
  PackOutboundMail();
  // One subject per node shows both halves: the copy already written is not repeated, and no copy
  // is lost.
  EXPECT_EQ(BundledSubjects(to), std::vector<std::string>{"once only"});
  EXPECT_EQ(BundledSubjects(MakeNetAddress(2, 280, 4)), std::vector<std::string>{"once only"});
}

TEST_F(Packer, OnePackAtATime) {
  Install();
  // Plays the other run by holding the pack's journal file. It has to stay in scope until after
  // the pack, since closing the file would let the pack proceed.
  platform::File held;
  ASSERT_EQ(held.CreateNew(dir.file("packer.vdj"), 0600, true), 0);
  const netaddress to = MakeNetAddress(2, 280, 3);
  const std::string bytes = OpenPacketFor(to, false);
  PackOutboundMail();
  EXPECT_EQ(ReadFile(Qqq(to)), bytes);
  EXPECT_TRUE(LoggedText("Msg  Mail is being packed by another run, nothing packed"));
}

// A kill after any step of a pack (the journal's records and the steps
// between them), then a run to the end: each message in a bundle of its
// system exactly once, the archiver never given a member a second time,
// each new bundle announced once, no packet and no work file left.
TEST_F(Packer, AKillAfterAnyStepOfAPackLeavesEveryMessageInABundleOnce) {
  InstallTestArchivers();
  const std::string calls = dir.file("members");
  // The script gets the archive as $1 and the packet as $2, and notes the packet's name before zip
  // runs. With exec, the exit code the pack sees is zip's own.
  WriteScript(dir.file("packzip"), "echo \"$(basename \"$2\")\" >> " + calls + "\nexec zip -j -q \"$1\" \"$2\"");
  UseArchiver(dir.file("packzip"), "");
  Install();
  const netaddress three = MakeNetAddress(2, 280, 3), four = MakeNetAddress(2, 280, 4);
  auto open = [&](const netaddress& to, const std::vector<std::string>& subjects) {
    PktSpec p;
    p.origNode = 1;
    p.destNode = to.node;
    for (const std::string& s : subjects) {
      PktMsgSpec m;
      m.subject = s;
      m.text = "AREA:TEST.ECHO\r" + s + "\r";
      p.messages.push_back(m);
    }
    p.terminator = false;
    WriteFile(Qqq(to), PacketBytes(p));
  };
  open(three, {"earlier"});
  PackOutboundMail();  // a bundle of the day that the pack adds to
  open(three, {"three a", "three b"});
  open(four, {"four a", "four b"});
  // Keeps the outbound, with its earlier bundle, flow file and two open packets, so that each
  // round below starts from the same state.
  ASSERT_EQ(platform::MakeDir(dir.file("fixture")), 0);
  for (const std::string& n : Files("out")) ASSERT_EQ(platform::CopyFileData(dir.file("out/" + n), dir.file("fixture/" + n), false), 0);
  const std::string journal = ReadFile(dir.file("packer.vdj"));

  // Round n kills the pack at its nth step. Once n exceeds the number of steps the child finishes
  // unharmed, and the loop ends after checking that round too, so new steps are covered without
  // changing a count here.
  for (std::size_t killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    EmptyDirTree(dir.file("out"));
    for (const std::string& n : Files("fixture")) platform::CopyFileData(dir.file("fixture/" + n), dir.file("out/" + n), false);
    // The journal goes back together with the files. One left by the previous round would describe
    // work that the restored outbound does not show.
    WriteFile(dir.file("packer.vdj"), journal);
    WriteFile(calls, "");
    const bool killed = KilledIn([&] {
      KillAtStep kill(killAt);
      SetPackStepHookForTests([&](int) { kill.Step(); });
      PackOutboundMail();
    });
    // Completes what the child left undone. If the child was not killed, this run must find
    // nothing to do, and the same checks hold.
    PackOutboundMail();
    EXPECT_EQ(BundledSubjects(three), (std::vector<std::string>{"earlier", "three a", "three b"}));
    EXPECT_EQ(BundledSubjects(four), (std::vector<std::string>{"four a", "four b"}));
    for (const std::string& n : Files("out")) {
      EXPECT_EQ(n.find(".pkt"), std::string::npos) << n;
      EXPECT_EQ(n.find(".QQQ"), std::string::npos) << n;
    }
    // This bundle was announced by the pack before the snapshot. Adding a packet to it must not
    // give a second line.
    EXPECT_EQ(Flow(three), "#" + Bundle(three, '0') + "\r\n");
    EXPECT_EQ(Flow(four), "#" + Bundle(four, '0') + "\r\n");
    EXPECT_TRUE(Files("work").empty());
    std::vector<std::string> given;
    for (std::size_t at = 0, lf; (lf = ReadFile(calls).find('\n', at)) != std::string::npos; at = lf + 1)
      given.push_back(ReadFile(calls).substr(at, lf - at));
    // Two packets were open, so over the child's run and this one together the archiver is called
    // twice, once for each.
    EXPECT_EQ(given.size(), 2u);
    EXPECT_EQ(std::set<std::string>(given.begin(), given.end()).size(), given.size()) << ReadFile(calls);
    if (!killed) break;
  }
}

// What we forward and pack, tossed by crashmail (2:5020/2): every message
// imported, none bad, none dupe, with the ZIP and the ARJ archiver.
TEST_F(Packer, CrashmailTossesOurPacketsAndBundles) {
  InstallTestArchivers();
  UseArchiver("zip", "-j -q");
  // The system has the single address 2:5020/1 here. The second address is cleared so that it
  // cannot add to the SEEN-BY line expected below.
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 1);
  veldra::Setup.Akas[1] = netaddress{};
  const netaddress crashmail = MakeNetAddress(2, 5020, 2), uplink = MakeNetAddress(2, 5020, 3);
  areas = {EchoAreaRec("PEERS.TEST", MsgBaseKind::Msg, dir.dir() + "echo/", {crashmail, uplink})};
  struct Case {
    std::uint8_t archiver;
    const char* name;
  };
  // The number goes into the node's Compression field and selects the archiver; the name only
  // labels the subjects and the trace.
  for (const Case c : {Case{5, "zip"}, Case{2, "arj"}}) {
    SCOPED_TRACE(c.name);
    NodeMGRrec cmNode = Node(2, 5020, 2);
    cmNode.Compression = c.archiver;
    nodes = {cmNode, Node(2, 5020, 3)};
    Install();
    PktSpec p;
    p.origNet = 5020;
    p.origNode = 3;
    p.destNet = 5020;
    p.destNode = 1;
    for (int i = 0; i < 3; ++i) {
      PktMsgSpec m;
      m.origNet = 5020;
      m.origNode = 3;
      m.destNet = 5020;
      m.destNode = 1;
      m.subject = std::string(c.name) + " message " + std::to_string(i);
      // The first digit of the MSGID serial differs by archiver: 10000000 to 10000002 for zip,
      // 20000000 to 20000002 for arj. With equal serials the second pass could be taken for
      // duplicates of the first.
      m.text = "AREA:PEERS.TEST\r\x01MSGID: 2:5020/3 " + std::string(c.name == std::string("zip") ? "1" : "2") +
               "000000" + std::to_string(i) + "\rBody " + std::to_string(i) +
               "\r--- test\r * Origin: up (2:5020/3)\rSEEN-BY: 5020/3\r\x01PATH: 5020/3\r";
      p.messages.push_back(m);
    }
    PutPacket("in", "0000abcd.pkt", p);
    TossEchomail();
    ASSERT_TRUE(Files("in").empty());
    EXPECT_FALSE(Exists(Qqq(uplink))) << "nothing back to the sender";
    const ReadPkt fwd = ReadPacket(Qqq(crashmail));
    ASSERT_EQ(fwd.messages.size(), 3u);
    for (const TPktMessage& m : fwd.messages) {
      // Node 3 came in with the message; our node 1 and the receiver 2 are added to SEEN-BY in
      // ascending order. PATH keeps its order of travel, so our node comes last.
      EXPECT_NE(m.Text.find("SEEN-BY: 5020/1 2 3\r\x01PATH: 5020/3 5020/1\r"), std::string::npos) << m.Text;
    }
    // The open packet does not depend on the archiver, so it is checked in one pass only. A copy
    // is handed over, because the pack below still needs the original.
    if (c.archiver == 5) {
      const std::string copy = dir.dir() + "12345678.pkt";
      ASSERT_EQ(platform::CopyFileData(Qqq(crashmail), copy, false), 0);
      const PeerRun run = RunPeerScript(VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh", {"--pkt", copy, "--expect", "3"});
      EXPECT_TRUE(run.Passed()) << run.output;
    }
    PackOutboundMail();
    const std::string bundle = Bundle(crashmail, '0');
    ASSERT_TRUE(Exists(bundle));
    const PeerRun run = RunPeerScript(VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh", {"--bundle", bundle, "--expect", "3"});
    EXPECT_TRUE(run.Passed()) << run.output;
    // Empties the echo area and the outbound for the next archiver. Otherwise the arj pass would
    // find the zip bundle under the very name it is about to use.
    for (const char* sub : {"echo", "out"}) {
      std::vector<std::string> names;
      platform::ListDirectory(dir.file(sub), names);
      for (const auto& n : names) platform::RemoveFile(dir.file(sub) + "/" + n);
    }
  }
}

}  // namespace
}  // namespace veldra::testing
