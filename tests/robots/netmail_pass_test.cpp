// The whole netmail pass with nothing stubbed: real *.MSG folders, the real
// copies and file actions, the mail packer closing the packets, crashmail
// tossing them, and the processor program itself.
#include "robots/netmail_scan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "datafiles/routing.h"
#include "foundation/crc32.h"
#include "foundation/setup_file.h"
#include "datafiles/keyed_files.h"
#include "platform/process.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/processor_program.h"
#include "tests/support/tic/tic_fixture.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/foundation/system_paths.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tic/mailer_mode.h"

namespace veldra::testing {
namespace {

using namespace msgattr;

struct NetMsg {
  std::string from, to, subject;
  netaddress orig, dest;
  std::uint16_t attr = 0;
  std::string body;
};

// A stored *.MSG: header by the documented offsets, the INTL line and the
// body, NUL-ended.
std::string MsgBytes(const NetMsg& m) {
  std::string h(190, '\0');
  std::memcpy(&h[0], m.from.data(), m.from.size());
  std::memcpy(&h[36], m.to.data(), m.to.size());
  EXPECT_LE(m.subject.size(), 71u);
  std::memcpy(&h[72], m.subject.data(), std::min<std::size_t>(m.subject.size(), 71));
  std::memcpy(&h[144], "05 Mar 24  14:07:09", 19);  // kTossNow
  PutWord(h, 166, m.dest.node);
  PutWord(h, 168, m.orig.node);
  PutWord(h, 172, m.orig.net);
  PutWord(h, 174, m.dest.net);
  PutWord(h, 186, m.attr);
  return h + "\x01INTL " + NetAddressToStr(m.dest) + " " + NetAddressToStr(m.orig) + "\r" + m.body + '\0';
}

class NetmailPass : public TosserTest {
 protected:
  void SetUp() override {
    TosserTest::SetUp();
    ResetNetmailScanForTests();
    auto& s = veldra::Setup;
    s.Akas[0] = MakeNetAddress(2, 5020, 1);
    s.Akas[1] = netaddress{};
    s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    s.MailerOutboundPath.assign(dir.dir() + "out");
    s.Programs.Archivers[4].PackProgram.assign("zip");
    s.Programs.Archivers[4].PackParams.assign("-j -q");
    for (const char* sub : {"hold", "area"}) ASSERT_EQ(platform::MakeDir(dir.file(sub)), 0);
  }
  void TearDown() override {
    ResetNetmailScanForTests();
    TosserTest::TearDown();
  }
  std::string Bundle(const netaddress& a, const std::string& sub) const {
    return dir.file(sub) + "/" + LowerStr(HexLong(AddressFileCode(a))) + ".tu0";
  }
};

struct Expected {
  netaddress system;  // the crashmail system the bundle is for
  const char* sub;    // where the bundle lies
  NetMsg msg;
  const char* subject;
};

// Transit mail for a routed system, mail for a node served through a
// holding directory with two attaches, and local mail packed for a
// Binkley-style mailer: packed, bundled, and tossed by crashmail at each
// destination with nothing bad and every header and body as written.
TEST_F(NetmailPass, RoutedHeldAndLocalNetmailReachCrashmailIntact) {
  ExpectPeerInstalled("crashmail");
  ExpectPeerInstalled("zip");
  const netaddress us = MakeNetAddress(2, 5020, 1), via = MakeNetAddress(2, 5020, 2),
                   local = MakeNetAddress(2, 5020, 3), held = MakeNetAddress(2, 5020, 4),
                   far = MakeNetAddress(2, 5020, 9), sender = MakeNetAddress(2, 5020, 7);
  NodeMGRrec holding = Node(2, 5020, 4);
  holding.HoldDir.assign(dir.dir() + "hold/");
  nodes = {Node(2, 5020, 2), Node(2, 5020, 3), holding};
  areas = {};
  Install();
  RouteTable routes{};
  routes.ViaList[0] = via;
  routes.RouteList[0].Mask = MakeNetAddressSpec(2, 5020, 9);
  routes.RouteList[0].ViaIndex = 1;
  ASSERT_TRUE(SaveRouteTable(dir.dir() + "PACKFILE.VDR", routes));
  auto& s = veldra::Setup;
  s.PackLocalNetmail = true;
  s.NetmailDateMode = 1;

  const std::string own = dir.file("out") + "/1.tic", area = dir.file("area") + "/A.ZIP";
  WriteFile(own, "own tic");
  WriteFile(area, "area file");
  const Expected expected[] = {
      {via, "out", {"Far Sender", "Far Sysop", "Transit mail", sender, far, Private,
                    "\x01MSGID: 2:5020/7 11111111\rRouted through us.\r\rSecond paragraph.\r"}, "Transit mail"},
      {held, "hold", {"VELDRA", "Held Sysop", own + " " + area, us, held, Private | Local | FileAttached | KillSent,
                      "\x01MSGID: 2:5020/1 22222222\rTwo files for you.\r"}, nullptr},
      {local, "out", {"Our Sysop", "Local Sysop", "Local mail", us, local, Private | Local | KillSent,
                      "\x01MSGID: 2:5020/1 33333333\rWritten here.\r"}, "Local mail"},
  };
  for (int i = 0; i < 3; ++i) WriteFile(dir.file("netmail") + "/" + std::to_string(i + 1) + ".MSG", MsgBytes(expected[i].msg));

  ScanNetmail();
  EXPECT_TRUE(LoggedText("Packing mail for 2:5020/9 --> 2:5020/2"));
  EXPECT_TRUE(LoggedText("Moving netmail to holding directory for 2:5020/4"));
  EXPECT_TRUE(LoggedText("Netmail for 2:5020/3 (3.MSG)"));
  EXPECT_TRUE(Logged('!').empty()) << Logged('!')[0];
  // Transit mail without KillSent stays, marked sent with the time it went
  // as its arrival stamp; the other two are gone.
  EXPECT_EQ(Files("netmail"), std::vector<std::string>{"1.MSG"});
  int rc = 0;
  std::string err;
  auto kept = TMsgFile::OpenReadOnly(dir.file("netmail") + "/1.MSG", rc, err);
  ASSERT_TRUE(kept) << err;
  EXPECT_EQ(kept->Attribute(), Private | Sent);
  EXPECT_EQ(kept->DestPoint(), ((2024 - 1980) << 9) | (3 << 5) | 5) << "date word of 2024-03-05";
  EXPECT_EQ(kept->OrigPoint(), (14 << 11) | (7 << 5) | (9 / 2)) << "time word of 14:07:09";
  kept.reset();
  // Our own file moved into the holding directory; the area's file copied
  // and still where it was.
  EXPECT_FALSE(Exists(own));
  EXPECT_EQ(ReadFile(dir.file("hold") + "/1.tic"), "own tic");
  EXPECT_EQ(ReadFile(area), "area file");
  EXPECT_EQ(ReadFile(dir.file("hold") + "/A.ZIP"), "area file");

  PackOutboundMail();
  for (const Expected& e : expected) {
    SCOPED_TRACE(NetAddressToStr(e.system));
    const std::string bundle = Bundle(e.system, e.sub);
    ASSERT_TRUE(Exists(bundle)) << bundle;
    const std::string root = dir.dir() + "cm" + std::to_string(e.system.node.get());
    CrashmailSystem cm(root, NetAddressToStr(e.system), NetAddressToStr(us));
    // The routed system also answers for the system behind it.
    if (e.system.node.get() == via.node.get()) WriteFile(cm.config, ReadFile(cm.config) + "AKA 2:5020/9\n");
    ASSERT_EQ(RunPeer({"unzip", "-q", "-j", bundle, "-d", cm.in}).exitCode, 0);
    const PeerRun run = cm.Run({"TOSS"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(cm.Errors(), "") << cm.newLog;
    EXPECT_NE(run.output.find("Imported messages:      1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Bad messages:      0"), std::string::npos) << run.output;
    std::vector<std::string> names;
    platform::ListDirectory(cm.netmail, names);
    std::unique_ptr<TMsgFile> got;
    for (const std::string& n : names) {
      auto f = TMsgFile::OpenReadOnly(cm.netmail + "/" + n, rc, err);
      if (f && !f->FromName().empty()) got = std::move(f);  // crashmail's high-water mark has no sender
    }
    ASSERT_TRUE(got) << err;
    EXPECT_EQ(got->FromName(), e.msg.from);
    EXPECT_EQ(got->ToName(), e.msg.to);
    EXPECT_EQ(got->Subject(), e.subject ? std::string(e.subject) : e.msg.subject);
    EXPECT_EQ(got->OrigNet(), e.msg.orig.net.get());
    EXPECT_EQ(got->OrigNode(), e.msg.orig.node.get());
    EXPECT_EQ(got->DestNet(), e.msg.dest.net.get());
    EXPECT_EQ(got->DestNode(), e.msg.dest.node.get());
    EXPECT_NE(got->Text().find(e.msg.body.substr(e.msg.body.find('\r') + 1)), std::string::npos) << got->Text();
  }
}

// A local attach of a file outside this system's directories (a BBS
// area's) is only ever copied, and only by a route that copies it: through
// a holding directory. Transit mail, a path with a ".." step, a file of the
// setup directory, or a route that would hand the path on, refuse it.
TEST_F(NetmailPass, OutsideFilesOnlyCopiedThroughAHoldingDirectory) {
  NodeMGRrec holding = Node(2, 5020, 4);
  holding.HoldDir.assign(dir.dir() + "hold/");
  nodes = {Node(2, 5020, 3), holding};
  Install();
  const std::string area = dir.file("area") + "/A.ZIP", setupFile = dir.dir() + "KEY.VDR";
  WriteFile(area, "area file");
  WriteFile(setupFile, "secret");
  const struct {
    const char* what;
    std::uint16_t node, attr;
    std::string path;
    bool copied;
  } rows[] = {
      {"local, held", 4, Local, area, true},
      {"transit, held", 4, 0, area, false},
      {"local, a dot-dot step", 4, Local, dir.file("area") + "/../area/A.ZIP", false},
      {"local, the setup directory", 4, Local, setupFile, false},
      {"local, a plain node", 3, Local, area, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    logged.clear();
    const NetMsg m{"Sysop", "Held Sysop", row.path, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, row.node),
                   static_cast<std::uint16_t>(row.attr | FileAttached | Private), "files\r"};
    WriteFile(dir.file("netmail") + "/1.MSG", MsgBytes(m));
    ProcessNetmailMessage(dir.file("netmail"), "1.MSG");
    EXPECT_EQ(Exists(dir.file("hold") + "/A.ZIP"), row.copied);
    EXPECT_EQ(LoggedText("Attach refused: " + row.path + " (outside the allowed directories)"), !row.copied);
    EXPECT_EQ(ReadFile(area), "area file");
    EXPECT_EQ(ReadFile(setupFile), "secret");
    EXPECT_EQ(Files("hold").size(), row.copied ? 1u : 0u);
    platform::RemoveFile(dir.file("hold") + "/A.ZIP");
    platform::RemoveFile(dir.file("netmail") + "/1.MSG");
    platform::RemoveFile(Qqq(MakeNetAddress(2, 5020, row.node)));
  }
}

// The processor program: "veldra SCAN" and "veldra MGR" on a system with a
// robot request and a transit netmail for a routed system. The program
// runs on its own clock, so the bundle is found by its form, not its day.
TEST_F(NetmailPass, TheProcessorAnswersRequestsAndPacksTransitMail) {
  ExpectPeerInstalled("zip");
  for (const char* command : {"SCAN", "MGR"}) {
    SCOPED_TRACE(command);
    const std::string d = dir.dir() + command + "/";
    for (const char* sub : kSystemDirs) ASSERT_EQ(platform::MakeDirPath(d + sub), 0);
    ASSERT_EQ(platform::MakeDirPath(d + "tpl"), 0);
    // The answer's closing part.
    WriteFile(d + "tpl/QUERY.apl", "Your areas as they are now.\n");
    TSetupFile setup;
    setup.SetDefaults();
    VELDRAcfg& s = setup.Record();
    s.Akas[0] = MakeNetAddress(2, 280, 1);
    SetSystemPaths(s, d);
    s.TemplatePath = d + "tpl/";
    s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    s.Programs.Archivers[4].PackProgram = "zip";
    s.Programs.Archivers[4].PackParams = "-j -q";
    ASSERT_TRUE(setup.SaveToFile(d + "setup.vdr"));
    NodeMGRrec requester = Node(2, 280, 2);
    requester.MgrPassword.assign("SECRET");
    TNodeFile nf;
    ASSERT_TRUE(nf.CreateNew(d));
    for (const NodeMGRrec& n : {requester, Node(2, 280, 3)}) ASSERT_TRUE(nf.Add(n));
    nf.Close();
    TFAreasFile fileEchoes;
    ASSERT_TRUE(fileEchoes.CreateNew(d));
    fileEchoes.Close();
    RouteTable routes{};
    routes.ViaList[0] = MakeNetAddress(2, 280, 3);
    routes.RouteList[0].Mask = MakeNetAddressSpec(2, 280, 9);
    routes.RouteList[0].ViaIndex = 1;
    ASSERT_TRUE(SaveRouteTable(d + "PACKFILE.VDR", routes));
    const std::string request = MsgBytes({"Requester", "AreaMgr", "SECRET", MakeNetAddress(2, 280, 2),
                                          MakeNetAddress(2, 280, 1), Private, "+NO.SUCH.AREA\r"});
    WriteFile(d + "netmail/1.MSG", request);
    WriteFile(d + "netmail/2.MSG", MsgBytes({"Far Sender", "Far Sysop", "Transit", MakeNetAddress(2, 280, 7),
                                             MakeNetAddress(2, 280, 9), Private | KillSent, "Passing through.\r"}));
    struct {
      int exitCode;
      std::string output;
    } r;
    r.exitCode = testing::RunProcessorProgram(d, command, r.output);
    ASSERT_NE(r.exitCode, -1) << "veldra did not start";
    const std::string log = ReadFile(d + "veldra.log");
    const bool scan = std::string(command) == "SCAN";
    // 11: the answer is a netmail written.
    EXPECT_EQ(r.exitCode, scan ? 0 : 11) << r.output << log;
    EXPECT_NE(r.output.find("Scanning Netmail"), std::string::npos) << r.output;
    EXPECT_NE(log.find(std::string("  Command : ") + (scan ? "Scan" : "Mgr")), std::string::npos) << log;
    EXPECT_NE(log.find("Packing mail for 2:280/9 --> 2:280/3"), std::string::npos) << log;
    // The transit mail went (KillSent). Requests are answered by MGR only:
    // SCAN leaves them as they were.
    EXPECT_FALSE(Exists(d + "netmail/2.MSG"));
    EXPECT_EQ(log.find("Processing AreaMgr request from 2:280/2") != std::string::npos, !scan) << log;
    bool answered = false;
    for (const StoredMsg& m : ReadMsgDir(d + "netmail"))
      if (m.to == "Sysop" && m.subject == "AreaMgr receipt" && m.text.find("Unknown: NO.SUCH.AREA\r") != std::string::npos)
        answered = true;
    EXPECT_EQ(answered, !scan) << log;
    if (scan) {
      EXPECT_EQ(ReadFile(d + "netmail/1.MSG"), request);
    }
    // SCAN bundles the routed system's packet and names the bundle in its
    // flow file; MGR leaves the packet open.
    std::vector<std::string> names;
    platform::ListDirectory(d + "out", names);
    std::string bundle, qqq;
    for (const std::string& n : names) {
      if (IsArcMailName(n)) bundle = n;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".QQQ") qqq = d + "out/" + n;
    }
    if (scan) {
      EXPECT_EQ(qqq, "") << "every open packet closed";
      ASSERT_FALSE(bundle.empty()) << log;
      EXPECT_EQ(ReadFile(d + "out/01180003.flo"), "#" + d + "out/" + bundle + "\r\n");
      EXPECT_EQ(RunPeer({"unzip", "-l", d + "out/" + bundle}).exitCode, 0);
    } else {
      EXPECT_TRUE(bundle.empty());
      ASSERT_NE(qqq, "");
      const std::string closed = d + "closed.pkt";
      WriteFile(closed, ReadFile(qqq) + std::string(2, '\0'));
      const ReadPkt pkt = ReadPacket(closed);
      ASSERT_EQ(pkt.messages.size(), 1u);
      EXPECT_EQ(pkt.messages[0].Subject, "Transit");
      EXPECT_EQ(pkt.messages[0].DestNode, 9);
      EXPECT_EQ(pkt.messages[0].OrigNode, 7);
    }
  }
}

// With a file-attach mailer mode the processor forwards a file by a netmail
// that names the area's file and the TIC; the netmail pass of the same run
// takes both as this system's own and leaves the message, as written, for
// the mailer.
TEST(FileAttachMode, TheForwardingNetmailIsLeftForTheMailerAsWritten) {
  TempDir root;
  const std::string u = root.dir() + "u/";
  WritePairSystem(u, 1, {{2, "DOWNPW", 1}, {9, "UPPW", 3}});
  EditPairSetup(u, [](VELDRAcfg& s) { s.MailerMode = static_cast<std::uint8_t>(MailerModeType::FrontDoorMode); });
  const std::string data = "Linux kernel sources";
  WriteFile(u + "inbound/KERNEL.ZIP", data);
  WriteFile(u + "inbound/AB12CD34.TIC",
            TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9", "File KERNEL.ZIP", "Desc Linux kernel",
                     "Crc " + HexLong(StrCrc32(data)), "Size " + std::to_string(data.size()), "Seenby 2:5020/9",
                     "Pw UPPW"}));
  std::string output;
  ASSERT_NE(RunPairProcessor(u, output), -1);
  const std::string log = ReadFile(u + "veldra.log");
  const std::string areaFile = u + "areas/LINUX/KERNEL.ZIP";
  ASSERT_EQ(ReadFile(areaFile), data) << log;
  EXPECT_EQ(log.find("Attach refused"), std::string::npos) << log;
  std::vector<std::string> tics, netmail;
  platform::ListDirectory(u + "tic", tics);
  platform::ListDirectory(u + "netmail", netmail);
  ASSERT_EQ(tics.size(), 1u) << log;
  // The two paths are too long for one subject: a netmail each.
  std::vector<std::string> subjects;
  for (const std::string& name : netmail) {
    int rc = 0;
    std::string err;
    auto msg = TMsgFile::OpenReadOnly(u + "netmail/" + name, rc, err);
    ASSERT_TRUE(msg) << err;
    subjects.push_back(msg->Subject());
    EXPECT_EQ(msg->DestNode(), 2);
    EXPECT_TRUE(msg->Attribute() & FileAttached);
    EXPECT_FALSE(msg->Attribute() & Sent);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{areaFile, u + "tic/" + tics[0]})) << log;
}

}  // namespace
}  // namespace veldra::testing
