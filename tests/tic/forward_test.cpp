/*
 * Checks how ForwardFileToLinks hands a file and its TIC to each receiver: by flow file, queue,
 * filebox, holding directory, netmail, e-mail or package, depending on the mailer mode and the
 * node's settings. The fixture sets up an imported file; ComputeOutgoingCost then builds the
 * receiver list that ForwardFileToLinks walks, and the tests read the resulting files and log
 * lines. TIC, fileecho, node and setup are shared global state, so a test with several scenarios
 * calls SetUp again between them. The last test runs two whole systems with binkd carrying the
 * files from one to the other.
 */
#include "tic/forward.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/address_file_code.h"
#include "foundation/crc32.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/command_line.h"
#include "tic/forward_list.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_queues.h"
#include "tic/run_stats.h"
#include "tic/tic_hooks.h"
#include "tic/tic_packages.h"
#include "tic/tic_writer.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

netaddress A(std::uint16_t node) { return MakeNetAddress(2, 280, node); }

// Splits at CR LF. A closing CR LF adds no empty entry, so "a\r\nb\r\n" gives a and b, while text
// after the last CR LF still counts as a line. A lone CR or LF stays inside its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// Tests compare whole lists, so they rely on the order in which ListDirectory returns the names.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

// The header of a *.MSG file.
NetMail MsgHeader(const std::string& path) {
  // The record is cleared first, so a missing or short file gives an empty header and the
  // comparisons fail instead of reading chance values.
  NetMail m;
  ZeroRecord(m);
  const std::string bytes = ReadFile(path);
  if (bytes.size() >= sizeof m) std::memcpy(&m, bytes.data(), sizeof m);
  return m;
}

// The system of the TIC tests with a TIC outbound, a BSO outbound (binkd's
// mode), a netmail directory and a file F.ZIP from 2:280/2 in LINUX, linked
// to 2:280/2 (the sender) and 2:280/3.
class Forward : public testing::TicFixture {
 public:
  // Tests also call this in the middle of their bodies to start anew. It therefore resets the
  // module state itself, and every setting or node change of the scenario before has to be made
  // again.
  void SetUp() override {
    TicFixture::SetUp();
    Reset();
    for (const char* sub : {"tic", "out", "netmail", "work"}) ASSERT_EQ(platform::MakeDirPath(Dir(sub)), 0);
    veldra::Setup.TicOutPath = Dir("tic");
    // This path has no closing slash, unlike those from Dir, so the flow-file tests also cover the
    // joining of path and name.
    veldra::Setup.MailerOutboundPath = base + "out";
    veldra::Setup.NetmailOutPath = Dir("netmail");
    veldra::Setup.WorkPath = Dir("work");
    veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    veldra::Setup.MaxLinksPerArea = 255;
    data = Dir("files/linux") + "F.ZIP";
    // The TIC below carries the CRC of these very bytes, so the file has to be written before it.
    crc = PutFile(Dir("files/linux"), "F.ZIP", std::string(5000, 'z'));
    PutTic(Dir("inbound"), "T.TIC", TicFor("F.ZIP", crc));
    Read(Dir("inbound"), "T.TIC");
    ASSERT_TRUE(FindFileEcho("LINUX"));
    // These three are what an import would leave behind; no import runs here, so they are set by
    // hand.
    FoundDir = Dir("files/linux");
    FoundName = "F.ZIP";
    FoundSize = 5000;
    // 2:280/6 in a later test has no node record, so the defaults for new nodes must ask for TIC
    // files as well.
    veldra::Setup.NewNodeDefaults.TicFileMode = kTicNormal;
    EditNode(3, [](NodeMGRrec& n) { n.TicMode = kTicNormal; });
  }
  // A further node of the node list that takes TIC files.
  static void AddLink(std::uint16_t n) {
    NodeMGRrec rec = testing::Node(2, 280, n, "Sysop " + std::to_string(n));
    rec.TicMode = kTicNormal;
    AddNode(rec);
  }
  void TearDown() override {
    Reset();
    TicFixture::TearDown();
  }
  // These modules keep state between calls. Without the reset the TIC names would count on, and
  // the tests expect A5C00000.TIC at the start of each scenario.
  static void Reset() {
    ResetForwardingForTests();
    ResetMsgUnitForTests();
    ResetTicPackagesForTests();
    ResetFileQueueForTests();
  }
  // Changes node n of the node file.
  template <typename F>
  void EditNode(std::uint16_t n, F change) {
    // The lookup makes node n the current record, and it stays so afterwards. A test that depends
    // on another current node has to look that one up again.
    FindNode(A(n));
    ASSERT_TRUE(NodeFound);
    change(*CurNode);
    UpdateNode();
  }
  void Links(std::vector<ExportEntry> links) {
    // Entries beyond the new list must be empty, or links of the fixture would remain in it.
    ZeroRecord(CurFileEcho->Links);
    for (std::size_t i = 0; i < links.size(); ++i) CurFileEcho->Links.entries[i] = links[i];
  }
  // The TIC read afresh, for another file.
  void Again() {
    // The first run entered the receiver in the seen-by list, and with the same TIC it would be
    // skipped the second time.
    Read(Dir("inbound"), "T.TIC");
    Run();
  }
  // Mode 0 is the ordinary run, 1 passes over the pre-release links and 2 serves only those. The
  // list is built first, because forwarding walks ctx.ForwardList.
  void Run(int mode = 0, const std::string& templateName = "") {
    ComputeOutgoingCost(ctx, false, false);
    ForwardFileToLinks(*ctx.ForwardList, false, templateName, mode, false, FoundDir, FoundName);
  }
  std::vector<std::string> Flow(std::uint16_t node, const char* ext = "flo") const {
    char name[16];
    // The name is net and node as four hex digits each: net 280 is 0118, so 2:280/3 has
    // 01180003.flo.
    std::snprintf(name, sizeof name, "0118%04x.%s", node, ext);
    return Lines(ReadFile(base + "out/" + name));
  }
  std::vector<std::string> Tics() const { return Names(Dir("tic")); }
  // Everything logged with the "Msg  " mark except skipped nodes, so errors and remarks about
  // directories or list files are included with the hand-overs.
  std::vector<std::string> Handovers() const {
    std::vector<std::string> out;
    for (const std::string& t : LogTexts())
      if (t.find("Msg  ") != std::string::npos && t.find("Skipping") == std::string::npos) out.push_back(t);
    return out;
  }

  std::string data;
  std::string crc;
};

TEST_F(Forward, FlowFileGetsTheFileAndTheTic) {
  Run();
  ASSERT_EQ(Tics(), std::vector<std::string>{"A5C00000.TIC"});
  const std::string tic = Dir("tic") + "A5C00000.TIC";
  // The ^ marks a file to be erased once sent. The TIC has it, as it is made for this one
  // receiver; the area's file must not.
  EXPECT_EQ(Flow(3), (std::vector<std::string>{data, "^" + tic}));
  EXPECT_EQ(LogTexts()[LogTexts().size() - 2], "# Msg  Skipping 2:280/2, already in seenby list");
  EXPECT_EQ(LogTexts().back(), "$ Msg  Updating flo file for 2:280/3 (A5C00000.TIC)");
  EXPECT_EQ(RunCounters.FilesExported, 1u);
  const std::string text = ReadFile(tic);
  EXPECT_NE(text.find("\r\nPw DOWNLINK\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nSeenby 2:280/3\r\n"), std::string::npos);
  EXPECT_EQ(Names(Dir("netmail")), std::vector<std::string>{});
  EXPECT_TRUE(platform::IsRegularFile(data)) << "the area's file stays";
  // The mailer's group may rewrite the flow file and read the TIC.
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(base + "out/01180003.flo", info), 0);
  EXPECT_EQ(info.mode & 0777, 0660u);
  ASSERT_EQ(platform::StatPath(tic, info), 0);
  EXPECT_EQ(info.mode & 0777, 0640u);
}

TEST_F(Forward, WhoIsSkipped) {
  // 2:280/4 inactive, 2:280/5 pre-release, 2:280/6 unknown, a gap between.
  AddLink(4);
  EditNode(4, [](NodeMGRrec& n) { n.Inactive = true; });
  AddLink(5);
  Links({{A(2), 3}, {A(3), 1}, {}, {A(4), 1}, {A(5), 1 | efPreRelease}, {A(6), 1}});
  // The sender is made current so that the check further down can tell whether forwarding restores
  // the current node after its own lookups.
  FindNode(A(2));
  Run(1);
  EXPECT_EQ(Handovers(), (std::vector<std::string>{"$ Msg  Updating flo file for 2:280/3 (A5C00000.TIC)",
                                                   "$ Msg  Updating flo file for 2:280/6 (A5C00001.TIC) "
                                                   "(unlisted system)"}));
  std::vector<std::string> skips;
  for (const std::string& t : LogTexts())
    if (t.find("Skipping") != std::string::npos) skips.push_back(t);
  // The gap in the links and the pre-release node are passed over without a line in the log.
  EXPECT_EQ(skips, (std::vector<std::string>{"# Msg  Skipping 2:280/2, already in seenby list",
                                             "# Msg  Skipping 2:280/4, inactive system"}));
  EXPECT_TRUE(CompareNetAddress(CurNode->Address, A(2))) << "the sender's node is current again";
  // Only the pre-release system now.
  log.lines.clear();
  // The list of the first run is used again without a new calculation. TIC numbers and the export
  // count go on from there, hence A5C00002 and a total of 3.
  ForwardFileToLinks(*ctx.ForwardList, false, "", 2, false, FoundDir, FoundName);
  EXPECT_EQ(Handovers(), std::vector<std::string>{"$ Msg  Updating flo file for 2:280/5 (A5C00002.TIC)"});
  EXPECT_EQ(RunCounters.FilesExported, 3u);
}

// Each file costs 5. Credit at the stop level sends nothing; 15 falls to the stop level of 10 and
// 25 to the warn level of 20, which brings the matching notice. 19 was already below the warn
// level, so 14 brings none. A membership is not debited, but its credit must still be above the
// stop level.
TEST_F(Forward, ChargesCreditAndSendsItsNotices) {
  struct Case {
    const char* what;
    std::uint8_t billing;
    double credit, warn, stop;
    bool sent;
    double after;
    int notice;  // 0 none
  } cases[] = {
      {"credit at the stop level", kBillingYes, 10, 20, 10, false, 10, 0},
      {"down to the stop level", kBillingYes, 15, 20, 10, true, 10, kCreditStopNotice},
      {"down to the warn level", kBillingYes, 25, 20, 10, true, 20, kCreditWarningNotice},
      {"already below the warn level", kBillingYes, 19, 20, 10, true, 14, 0},
      {"plenty", kBillingYes, 100, 20, 10, true, 95, 0},
      {"membership", kBillingMembership, 100, 20, 10, true, 100, 0},
      {"membership with low credit", kBillingMembership, 10, 20, 10, false, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EditNode(3, [&](NodeMGRrec& n) {
      n.Billing = c.billing;
      n.BillGroups.add(0);
      n.Credit.set(c.credit);
      n.WarnLevel.set(c.warn);
      n.StopLevel.set(c.stop);
    });
    std::vector<int> notices;
    std::vector<std::string> notified;
    // The hook changes the current node on purpose: forwarding must not rely on CurNode after a
    // notice has gone out.
    SetCreditNoticeHook([&](std::uint8_t kind) {
      notices.push_back(kind);
      notified.push_back(NetAddressSpecToStr(NotifyAddress, A(1)));
      FindNode(A(2));  // a notice looks other nodes up
    });
    int bills = 0;
    // The billing entry is made from the current node, so the charged node must be current when
    // this is called.
    TicHooks.AddBillOrReportEntry = [&](bool report) {
      EXPECT_FALSE(report);
      EXPECT_TRUE(CompareNetAddress(CurNode->Address, A(3)));
      ++bills;
    };
    CurFileEcho->CostUnit = 2;
    CurFileEcho->FileCost.set(5);
    CurFileEcho->CostShare = 2;
    Run();
    // The hook may have left another node current, and the credit is to be read from the charged
    // one.
    FindNode(A(3));
    EXPECT_DOUBLE_EQ(CurNode->Credit.get(), c.after);
    EXPECT_EQ(platform::IsRegularFile(base + "out/01180003.flo"), c.sent);
    if (!c.sent) {
      EXPECT_EQ(LogTexts().back(), "# Msg  Skipping 2:280/3, credit low");
    }
    // Only a node that is billed per file gets an entry: none for a membership, and none when the
    // file was held back.
    EXPECT_EQ(bills, c.sent && c.billing == kBillingYes ? 1 : 0);
    EXPECT_EQ(notices, c.notice ? std::vector<int>{c.notice} : std::vector<int>{});
    if (c.notice) {
      EXPECT_EQ(notified, std::vector<std::string>{"2:280/3"});
    }
    TearDown();
  }
}

TEST_F(Forward, HatchedTicsNameTheSendingAka) {
  CurTic->Hatch = true;
  EditNode(3, [](NodeMGRrec& n) { n.UseAka = 1; });  // 21:1/100
  Run();
  const std::string text = ReadFile(Dir("tic") + "A5C00000.TIC");
  EXPECT_NE(text.find("\r\nOrigin 21:1/100\r\nFrom 21:1/100\r\n"), std::string::npos) << text;
  // The address goes into the TIC record in memory as well, not just into the file written for
  // this node.
  EXPECT_TRUE(CompareNetAddress(CurTic->Origin, MakeNetAddress(21, 1, 100)));
}

TEST_F(Forward, TheShortDescriptionFromTheLongOne) {
  CurTic->Desc.assign("");
  // A CR separates the lines of the long description, so the short one ends before it.
  std::strcpy(CurTic->LDesc, "First\rSecond");
  Run();
  EXPECT_EQ(CurTic->Desc.str(), "First");
}

TEST_F(Forward, RoutedAndHeldFiles) {
  // 2:280/9 is not linked to the area. It is there only as the node that the files for 2:280/3 are
  // routed through.
  AddLink(9);
  EditNode(3, [](NodeMGRrec& n) {
    n.TicMode = kTicAdvanced;
    n.RouteVia = A(9);
  });
  Run();
  // The flow file is that of the routing node, while the To line of the TIC still names the final
  // receiver.
  EXPECT_EQ(Flow(9), (std::vector<std::string>{data, "^" + Dir("tic") + "A5C00000.TIC"}));
  EXPECT_EQ(Handovers().back(), "$ Msg  Updating flo file for 2:280/9 (A5C00000.TIC) (routed for 2:280/3)");
  EXPECT_NE(ReadFile(Dir("tic") + "A5C00000.TIC").find("\r\nTo 2:280/3\r\n"), std::string::npos);

  // A holding directory gets the TIC and a copy; no flow line.
  SetUp();
  const std::string hold = base + "hold/three";
  EditNode(3, [&](NodeMGRrec& n) { n.HoldDir = hold + "/"; });
  Run();
  EXPECT_FALSE(platform::IsRegularFile(base + "out/01180003.flo"));
  // The TIC is moved into the holding directory, whereas the area's file is copied and stays where
  // it was.
  EXPECT_EQ(Tics(), std::vector<std::string>{});
  EXPECT_EQ(Names(hold), (std::vector<std::string>{"A5C00000.TIC", "F.ZIP"}));
  EXPECT_TRUE(platform::IsRegularFile(data));
  EXPECT_EQ(Handovers(), (std::vector<std::string>{"# Msg  Created new holding directory for 2:280/3",
                                                   "# Msg  Copying files to holding dir for 2:280/3 (" + hold + ")"}));
  // The fileecho that never holds.
  SetUp();
  EditNode(3, [&](NodeMGRrec& n) { n.HoldDir = hold + "/"; });
  // The area's option wins over the holding directory of the node, so both names are in the flow
  // file again.
  CurFileEcho->Options2 = kFo2NeverHold;
  Run();
  EXPECT_EQ(Flow(3).size(), 2u);
}

TEST_F(Forward, AttachNetmailsInTheNetmailModes) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  const std::string tic = Dir("tic") + "A5C00000.TIC";
  // The case needs two names too long for one subject. Their length depends on the temporary
  // directory, so it is checked before anything rests on it.
  ASSERT_GT(data.size() + tic.size(), 70u);
  Run();
  // Two names of more than 70 characters together: a netmail for each.
  ASSERT_EQ(Names(Dir("netmail")), (std::vector<std::string>{"2.msg", "3.msg"}));
  const std::uint16_t want = kMsgFileAttach | kMsgKillSent | kMsgLocal;
  const NetMail first = MsgHeader(Dir("netmail") + "2.msg"), second = MsgHeader(Dir("netmail") + "3.msg");
  EXPECT_EQ(first.Subject.str(), data);
  EXPECT_EQ(second.Subject.str(), tic);
  for (const NetMail& m : {first, second}) {
    EXPECT_EQ(m.Attribute.get() & want, want);
    EXPECT_EQ(m.ToUserName.str(), "Downlink Sysop");
    EXPECT_EQ(m.DestNode.get(), 3);
  }
  // The number in brackets counts the netmails for this receiver, and the TIC is named only on the
  // one that carries it.
  EXPECT_EQ(Handovers(), (std::vector<std::string>{"$ Msg  Echoing to 2:280/3 (2.msg) [1]",
                                                   "$ Msg  Echoing to 2:280/3 (3.msg, A5C00000.TIC) [2]"}));
  EXPECT_EQ(Flow(3), std::vector<std::string>{});

  // Names that fit together: one netmail; a file sent without a TIC says so.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::MainDoorMode);
  ComputeOutgoingCost(ctx, false, false);
  // With no directory the file's part of the subject is just "F.ZIP", which leaves room for the
  // path of the TIC beside it.
  ForwardFileToLinks(*ctx.ForwardList, false, "", 0, false, "", "F.ZIP");
  EXPECT_EQ(MsgHeader(Dir("netmail") + "2.msg").Subject.str(), "F.ZIP " + Dir("tic") + "A5C00000.TIC");
  EXPECT_EQ(Handovers().back(), "$ Msg  Echoing to 2:280/3 (2.msg, A5C00000.TIC)");
  // The first flag sends the file without a TIC, so the count of TIC files below stays at one.
  ForwardFileToLinks(*ctx.ForwardList, true, "", 0, false, FoundDir, FoundName);
  EXPECT_EQ(MsgHeader(Dir("netmail") + "3.msg").Subject.str(), data);
  EXPECT_EQ(Handovers().back(), "$ Msg  Echoing to 2:280/3 (3.msg, <no TIC file>)");
  EXPECT_EQ(Tics().size(), 1u);

  // A name that no subject holds misses the link, and the log says which.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  // With its slashes the directory has 82 characters and "F.ZIP" makes it 87, too many for a
  // subject even on its own.
  const std::string deep = "/" + std::string(80, 'd') + "/";
  ComputeOutgoingCost(ctx, false, false);
  ForwardFileToLinks(*ctx.ForwardList, false, "", 0, false, deep, "F.ZIP");
  EXPECT_EQ(Names(Dir("netmail")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(MsgHeader(Dir("netmail") + "2.msg").Subject.str(), Dir("tic") + "A5C00000.TIC");
  const std::vector<std::string> h = Handovers();
  // The failed attach still counts as the first, so the only netmail written is marked [2].
  EXPECT_EQ(h, (std::vector<std::string>{"! Msg  Unable to attach " + deep + "F.ZIP for 2:280/3, the name is too long",
                                         "$ Msg  Echoing to 2:280/3 (2.msg, A5C00000.TIC) [2]"}));
}

TEST_F(Forward, AnnouncementsForNodesThatTakeThem) {
  ASSERT_EQ(platform::MakeDirPath(Dir("templates")), 0);
  veldra::Setup.TemplatePath = Dir("templates");
  WriteFile(Dir("templates") + "NEWFILE.apl", "Arrived: @FILENAME\n");
  EditNode(3, [](NodeMGRrec& n) { n.IncludeTemplate = true; });
  Run(0, "NEWFILE");
  EXPECT_EQ(Flow(3).size(), 2u);
  ASSERT_EQ(Names(Dir("netmail")), std::vector<std::string>{"2.msg"});
  const NetMail m = MsgHeader(Dir("netmail") + "2.msg");
  EXPECT_EQ(m.Subject.str(), "New file");
  // The flow file carries the file here, so the announcement is a plain netmail with nothing
  // attached.
  EXPECT_EQ(m.Attribute.get() & kMsgFileAttach, 0);
  EXPECT_EQ(m.Attribute.get() & (kMsgKillSent | kMsgLocal), kMsgKillSent | kMsgLocal);
  EXPECT_NE(ReadFile(Dir("netmail") + "2.msg").find("Arrived: F.ZIP"), std::string::npos);
  EXPECT_EQ(Handovers().back(), "$ Msg  Sending netmail announcement to 2:280/3");

  // A node that takes no templates gets none.
  SetUp();
  veldra::Setup.TemplatePath = Dir("templates");
  Run(0, "NEWFILE");
  EXPECT_EQ(Names(Dir("netmail")), std::vector<std::string>{});

  // In a netmail mode the text goes with the attach.
  SetUp();
  ASSERT_EQ(platform::MakeDirPath(Dir("templates")), 0);
  veldra::Setup.TemplatePath = Dir("templates");
  WriteFile(Dir("templates") + "NEWFILE.apl", "Arrived: @FILENAME\n");
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  EditNode(3, [](NodeMGRrec& n) { n.IncludeTemplate = true; });
  Run(0, "NEWFILE");
  EXPECT_EQ(Names(Dir("netmail")), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_NE(ReadFile(Dir("netmail") + "2.msg").find("Arrived: F.ZIP"), std::string::npos);
  // Two netmails are needed for the two names, and the text goes into the first of them only.
  EXPECT_EQ(ReadFile(Dir("netmail") + "3.msg").find("Arrived"), std::string::npos);
}

TEST_F(Forward, NodesReachedByEmailGetTheFilesThatWay) {
  std::vector<PacketRecord> mails;
  // The writer only collects the mails and reports success, so nothing is sent and the records can
  // be examined.
  SetMsgWriterForTests(MsgBaseType::Internet, [&](PacketRecord& rec, TextFile&, const MsgWriterCall&) {
    mails.push_back(rec);
    return true;
  });
  EditNode(3, [](NodeMGRrec& n) {
    n.InetAddress = "sysop@three.example";
    n.InetSend = kInetFiles;
    n.InetGateway = kGatewayLocal;
  });
  Run();
  EXPECT_FALSE(platform::IsRegularFile(base + "out/01180003.flo")) << "no mailer form for an e-mail link";
  ASSERT_EQ(mails.size(), 2u);  // the two names do not fit one subject
  EXPECT_EQ(mails[0].EmailAddr.str(), "sysop@three.example");
  EXPECT_TRUE(mails[0].TaggedMail);
  EXPECT_EQ(mails[0].AttachPaths, std::vector<std::string>{data});
  EXPECT_EQ(mails[1].AttachPaths, std::vector<std::string>{Dir("tic") + "A5C00000.TIC"});
  EXPECT_TRUE(mails[0].Flavours.Has(FlavourType::KillSent));
  EXPECT_TRUE(mails[0].Flavours.Has(FlavourType::Attach));
  // Mail only: files still go through the mailer.
  SetUp();
  // SetUp has reset the message unit, so the collecting writer must be put in place again.
  SetMsgWriterForTests(MsgBaseType::Internet, [&](PacketRecord& rec, TextFile&, const MsgWriterCall&) {
    mails.push_back(rec);
    return true;
  });
  // The two mails of the first half are still in the list, and the check for none below needs it
  // empty.
  mails.clear();
  EditNode(3, [](NodeMGRrec& n) {
    n.InetAddress = "sysop@three.example";
    n.InetSend = kInetMail;
  });
  Run();
  EXPECT_EQ(Flow(3).size(), 2u);
  EXPECT_TRUE(mails.empty());
}

TEST_F(Forward, EachMailerModeHandsOverItsWay) {
  const std::string tic = Dir("tic") + "A5C00000.TIC";
  // D'Bridge with a mailer directory: its queue file.
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::DBridgeMode);
  veldra::Setup.MailerOutboundPath = Dir("out");
  Run();
  const std::vector<std::string> queues = Names(Dir("out"));
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].substr(0, 2), "Q-");
  // The TIC's line alone ends in K, just as the TIC alone has the ^ in a flow file.
  EXPECT_EQ(Lines(ReadFile(Dir("out") + queues[0])),
            (std::vector<std::string>{"N T " + data + " F.ZIP", "N T " + tic + " A5C00000.TIC K"}));
  EXPECT_EQ(Handovers().back(), "$ Msg  Updating queue file for 2:280/3 (A5C00000.TIC)");
  EXPECT_EQ(Names(Dir("netmail")), std::vector<std::string>{});

  // T-Mail: the filebox gets a copy of the file and the TIC itself.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::TMailMode);
  veldra::Setup.MailerOutboundPath = Dir("out");
  Run();
  // As with a holding directory, the TIC is moved and the area's file copied.
  EXPECT_EQ(Names(Dir("out") + FileboxName(A(3), false)), (std::vector<std::string>{"A5C00000.TIC", "F.ZIP"}));
  EXPECT_EQ(Tics(), std::vector<std::string>{});
  EXPECT_TRUE(platform::IsRegularFile(data));
  EXPECT_EQ(Handovers().back(), "$ Msg  Updating filebox for 2:280/3 (A5C00000.TIC)");

  // The FrontDoor file queue: a record for each.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorSTQ);
  veldra::Setup.MailerOutboundPath = Dir("out");
  Run();
  const std::string stqTic = Dir("tic") + "A5C00000.TIC";
  // The queue is read back through the module's own functions, which turn each record into a full
  // path again.
  ASSERT_TRUE(OpenFileQueue(Dir("out"), 0));
  stq_record r;
  std::vector<std::string> queued;
  while (ReadFileQueueRecord(r)) queued.push_back(StqFilePath(r));
  CloseFileQueue();
  EXPECT_EQ(queued, (std::vector<std::string>{data, stqTic}));
  EXPECT_EQ(Handovers().back(), "$ Msg  Updating STQ for 2:280/3 (A5C00000.TIC)");

  // D'Bridge without a mailer directory: a netmail.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::DBridgeMode);
  // With no outbound path there is no place for a queue file. The netmails are two because the
  // names are too long for one subject.
  veldra::Setup.MailerOutboundPath = "";
  Run();
  EXPECT_EQ(Names(Dir("netmail")).size(), 2u);
}

TEST_F(Forward, WhatAFlowFileDidNotTakeGoesByNetmail) {
  // The outbound cannot be made: both names go into netmails.
  veldra::Setup.MailerOutboundPath = base + "blocked/out";
  WriteFile(base + "blocked", "a file where the directory should be");
  Run();
  EXPECT_EQ(Names(Dir("netmail")), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(MsgHeader(Dir("netmail") + "2.msg").Subject.str(), data);

  // The TIC cannot be a flow-file line: the file is queued, the TIC alone
  // goes by netmail.
  SetUp();
  // The lines of a flow file end in CR LF, so a path with a CR in it would break its line apart.
  const std::string odd = Dir("tic") + "odd\r/";
  ASSERT_EQ(platform::MakeDirPath(odd), 0);
  veldra::Setup.TicOutPath = odd;
  Run();
  // Only the name that the flow file did not take goes by netmail; the file is not sent a second
  // time.
  EXPECT_EQ(Flow(3), std::vector<std::string>{data});
  ASSERT_EQ(Names(Dir("netmail")), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(MsgHeader(Dir("netmail") + "2.msg").Subject.str(), odd + "A5C00000.TIC");
}

TEST_F(Forward, ATicThatCouldNotBeWrittenLeavesNoTraceButTheLog) {
  // Every TIC write now fails with error 29. The file must still go out, and the flow file must
  // not name a TIC that does not exist.
  SetTicWriteFaultForTests([] { return 29; });
  Run();
  EXPECT_EQ(Tics(), std::vector<std::string>{});
  EXPECT_EQ(Flow(3), std::vector<std::string>{data});
  const std::vector<std::string> h = Handovers();
  ASSERT_GE(h.size(), 3u);
  EXPECT_EQ(h[0], "! Msg  Unable to create TIC file. IO error 29");
  EXPECT_EQ(h[1], "! Msg  No TIC file for 2:280/3, the file goes without one");
}

TEST_F(Forward, ChargedButNotHandedOver) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  // The netmail directory does not exist, so the hand-over fails. The charge has been made by
  // then, and the log must say so.
  veldra::Setup.NetmailOutPath = base + "missing/";
  EditNode(3, [](NodeMGRrec& n) {
    n.Billing = kBillingYes;
    n.BillGroups.add(0);
    n.Credit.set(100);
  });
  CurFileEcho->CostUnit = 2;
  CurFileEcho->FileCost.set(5);
  CurFileEcho->CostShare = 2;
  Run();
  EXPECT_EQ(LogTexts().back(), "! Msg  Charged 2:280/3 for F.ZIP, hand-over failed");
}

TEST_F(Forward, PackagesWaitForThePacker) {
  EditNode(3, [](NodeMGRrec& n) { n.PackMode = kPackTic; });
  Run();
  Again();  // a second file for the same package
  // The package is named after the receiver's address: the hex code with "._00" is the list of
  // what to pack, and with ".C00" the archive.
  const std::string code = HexLong(AddressFileCode(A(3)));
  const std::string list = Dir("tic") + code + "._00";
  // This kind of packing lists the TICs alone, one per line with a bare LF. Both runs add to the
  // same list.
  EXPECT_EQ(ReadFile(list), Dir("tic") + "A5C00000.TIC\n" + Dir("tic") + "A5C00001.TIC\n");
  // The file goes out as it is; the archive line comes when it is packed.
  EXPECT_EQ(Flow(3), (std::vector<std::string>{data, data}));
  std::vector<std::string> lines;
  for (const std::string& t : Handovers())
    if (t.find("list file") != std::string::npos) lines.push_back(t);
  EXPECT_EQ(lines, (std::vector<std::string>{"# Msg  Creating list file for 2:280/3",
                                             "# Msg  Updating list file for 2:280/3"}));
  // Two files for the same receiver share one entry.
  ASSERT_EQ(TicArchiveList.size(), 1u);

  // In a netmail mode the package's attach is held back as a work file.
  SetUp();
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode);
  EditNode(3, [](NodeMGRrec& n) { n.PackMode = kPackAll; });
  Run();
  Again();
  EXPECT_EQ(Names(Dir("netmail")), std::vector<std::string>{"2.VD"});
  // The subject names the archive, not the files packed into it. The second run adds to the list
  // and creates no second work file.
  EXPECT_EQ(MsgHeader(Dir("netmail") + "2.VD").Subject.str(), Dir("tic") + code + ".C00");
  ASSERT_EQ(TicArchiveList.size(), 1u);
  // The entry keeps the number of the netmail, which ties the package to 2.VD.
  EXPECT_EQ(TicArchiveList[0]->NetmailNumber.get(), 2);
  // With this kind of packing each run lists its TIC and then the file.
  EXPECT_EQ(ReadFile(Dir("tic") + code + "._00"), Dir("tic") + "A5C00000.TIC\n" + data + "\n" + Dir("tic") +
                                                      "A5C00001.TIC\n" + data + "\n");
}

TEST_F(Forward, TicAndFileInOneArchive) {
  testing::InstallTestArchivers();
  EditNode(3, [](NodeMGRrec& n) { n.PackMode = kPackTicAndFile; });
  Run();
  const std::string zic = Dir("tic") + "A5C00000.ZIC";
  // One line is enough, as the archive holds both files. It may be erased once sent, because the
  // area keeps its own copy.
  EXPECT_EQ(Flow(3), std::vector<std::string>{"^" + zic});
  EXPECT_EQ(Tics(), std::vector<std::string>{"A5C00000.ZIC"});
  std::string listing;
  // This form of unzip prints just the names, one to a line, in the order of the archive.
  EXPECT_EQ(testing::RunTool({"unzip", "-Z1", zic}, "", &listing), 0);
  EXPECT_EQ(listing, "A5C00000.TIC\nF.ZIP\n");
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(zic, info), 0);
  EXPECT_EQ(info.mode & 0777, 0640u);
  EXPECT_TRUE(platform::IsRegularFile(data));
  EXPECT_NE(std::find(Handovers().begin(), Handovers().end(), "# Msg  Created TIC+File archive for 2:280/3"),
            Handovers().end());

  // No archiver: the TIC is back, and both go as they are.
  SetUp();
  EditNode(3, [](NodeMGRrec& n) { n.PackMode = kPackTicAndFile; });
  Run();
  // The TIC has to be back under its own name after the failed attempt, since the flow file sends
  // it from there.
  EXPECT_EQ(Tics(), std::vector<std::string>{"A5C00000.TIC"});
  EXPECT_EQ(Flow(3), (std::vector<std::string>{data, "^" + Dir("tic") + "A5C00000.TIC"}));
  EXPECT_NE(std::find(Handovers().begin(), Handovers().end(), "? Msg  Error creating TIC+File archive for 2:280/3"),
            Handovers().end());
}

// ---- Two processors and binkd between them ----

TEST(ForwardPair, AFileGoesOnOverBinkdAndTheNextSystemAcceptsIt) {
  testing::TempDir root;
  const std::string u = root.dir() + "u/", d = root.dir() + "d/";
  // U (2:5020/1) gets LINUX from 2:5020/9 and sends it to D (2:5020/2).
  testing::WritePairSystem(u, 1, {{2, "DOWNPW", 1}, {9, "UPPW", 3}});
  testing::WritePairSystem(d, 2, {{1, "DOWNPW", 3}});
  const std::string work = root.dir() + "work/";
  ASSERT_EQ(platform::MakeDirPath(work), 0);
  WriteFile(work + "README.TXT", "Linux kernel sources\n" + std::string(4000, 'k') + "\n");
  ASSERT_EQ(testing::RunTool({"zip", "-q", "-j", u + "inbound/KERNEL.ZIP", work + "README.TXT"}), 0);
  // The CRC and size in the TIC are taken from the archive as it was really written, as its bytes
  // are not fixed in advance.
  const std::string zip = ReadFile(u + "inbound/KERNEL.ZIP");
  WriteFile(u + "inbound/AB12CD34.TIC",
            testing::TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9", "File KERNEL.ZIP",
                              "Desc Linux kernel sources", "Crc " + HexLong(StrCrc32(zip)),
                              "Size " + std::to_string(zip.size()),
                              "Path 2:5020/9 1700000000 Tue Nov 14 22:13:20 2023 UTC+0000", "Seenby 2:5020/9",
                              "Pw UPPW"}));

  std::string output;
  testing::RunPairProcessor(u, output);
  const std::string uLog = ReadFile(u + "veldra.log");
  const std::string areaFile = u + "areas/LINUX/KERNEL.ZIP";
  ASSERT_TRUE(platform::IsRegularFile(areaFile)) << uLog << output;
  const std::vector<std::string> tics = Names(u + "tic");
  ASSERT_EQ(tics.size(), 1u) << uLog;
  const std::string tic = tics[0];
  // Net 5020 is 139c in hex, so this is the flow file for 2:5020/2.
  const std::vector<std::string> flow = Lines(ReadFile(u + "out/139c0002.flo"));
  EXPECT_EQ(flow, (std::vector<std::string>{areaFile, "^" + u + "tic/" + tic})) << uLog;
  const std::vector<std::string> ticLines = Lines(ReadFile(u + "tic/" + tic));
  // The loop keeps the last Path line. U must have added its own after the one that came with the
  // file.
  std::string lastPath;
  for (const std::string& l : ticLines)
    if (l.rfind("Path ", 0) == 0) lastPath = l;
  EXPECT_EQ(lastPath.rfind("Path 2:5020/1 ", 0), 0u) << lastPath;

  const std::string carried = root.dir() + "carried";
  const testing::PeerRun run = testing::CarryOverBinkd(root.path(), u + "out", {"KERNEL.ZIP", tic}, carried);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("binkd-pair: 0 failed check(s)"), std::string::npos) << run.output;
  EXPECT_FALSE(platform::IsRegularFile(u + "tic/" + tic)) << "binkd erases a ^ line's file once sent";
  EXPECT_TRUE(platform::IsRegularFile(areaFile)) << "the area's file stays";

  // D takes what arrived as its inbound.
  testing::TakeCarriedInto(carried, d + "inbound/");
  testing::RunPairProcessor(d, output);
  const std::string dLog = ReadFile(d + "veldra.log");
  EXPECT_NE(dLog.find("from 2:5020/1"), std::string::npos) << dLog;
  // An empty directory for bad files shows that D refused nothing; the empty inbound at the end
  // shows that it took both the file and the TIC.
  EXPECT_EQ(Names(d + "bad"), std::vector<std::string>{}) << dLog;
  EXPECT_EQ(ReadFile(d + "areas/LINUX/KERNEL.ZIP"), ReadFile(areaFile)) << dLog;
  EXPECT_EQ(Names(d + "inbound"), std::vector<std::string>{}) << dLog;
}

}  // namespace
}  // namespace veldra
