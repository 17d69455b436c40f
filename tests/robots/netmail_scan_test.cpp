/*
 * Feeds the netmail scan with message files written byte by byte, and checks the route chosen, the
 * handling of attached files, the log and what becomes of the message. The fixture builds a small
 * system in a temporary directory and puts two lambdas in place of the real copies and file
 * actions, so that tests read the scan's decisions from copies and acts. Tests run ScanNetmail
 * over the folder or hand single messages to ProcessNetmailMessage. Setup, options, node data and
 * collected requests are global to the process, which is why ResetAll runs before and after a
 * test.
 */
#include "robots/netmail_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "datafiles/routing.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/filefind_scan.h"
#include "robots/outbound_maint.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/command_line.h"
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace msgattr;

// 2027-01-01 12:00 UTC.
constexpr std::int64_t kNow = 1798848000 - 86400 + 12 * 3600;

// The defaults describe mail that no route applies to: 2:100/2 is a plain node, no attribute is
// set and Someone is no robot. Such a message stays in the folder, and a test changes just the
// fields its case is about.
struct MsgSpec {
  std::string to = "Someone", from = "Sysop", subject = "Hello";
  std::uint16_t attr = 0, destNet = 100, destNode = 2;
  std::string date = "01 Jan 27  10:00:00";
  std::string body = "hello\r";
};

// The zero fill ends the strings. No INTL line is added, so a test that needs a control line puts
// it at the start of the body. The two names are not clipped and must fit their 36 bytes with a
// NUL.
std::string Msg(const MsgSpec& s) {
  std::string h(190, '\0');
  std::memcpy(&h[0], s.from.data(), s.from.size());
  std::memcpy(&h[36], s.to.data(), s.to.size());
  // Clipped to 71 so that byte 143 stays NUL and the date at 144 stays whole. A subject of several
  // paths would lose its end here, so the temporary directory's path has to be short.
  std::memcpy(&h[72], s.subject.data(), std::min<std::size_t>(s.subject.size(), 71));
  std::memcpy(&h[144], s.date.data(), s.date.size());
  // Low byte first: net 100 goes in as 64 00 in hexadecimal.
  auto put = [&](std::size_t off, std::uint16_t v) {
    h[off] = static_cast<char>(v & 0xFF);
    h[off + 1] = static_cast<char>(v >> 8);
  };
  put(166, s.destNode);
  put(168, 9);    // orig node
  put(172, 200);  // orig net
  put(174, s.destNet);
  put(186, s.attr);
  return h + s.body + '\0';
}

// For messages whose destination does not matter; it stays 2:100/2.
std::string Msg(const std::string& to, const std::string& subject, std::uint16_t attr, const std::string& body) {
  MsgSpec s;
  s.to = to;
  s.subject = subject;
  s.attr = attr;
  s.body = body;
  return Msg(s);
}

// One request of the scan for a copy, as the seam received it. The order in copies is the order in
// which the scan asked.
struct CopyCall {
  NetmailCopyMode mode;
  MsgBaseType type;
  std::string origin, target, subject;
};

// A system 2:100/1 with its netmail folder, inbounds, outbounds, queue, a
// work directory, a BBS area and these nodes: 2:100/2 plain; 2:100/3 reached
// by e-mail (neither crash nor hold mail); 2:100/4 with a holding
// directory; 2:100/6 reached by e-mail and with a holding directory; the
// pack-via system 2:100/7. The copies and file actions are caught.
class NetmailScanTest : public testing::FreshSetupTest {
 protected:
  // SetupDir and the paths must be in place before InstallNodes, which writes its data files there
  // and opens them. The seams capture the fixture, so TearDown resets the scan before the members
  // go.
  void SetUp() override {
    FreshSetupTest::SetUp();
    ResetAll();
    SetupDir = tmp.dir();
    for (const char* d : {"net", "in", "in2", "outbound", "tic", "queue", "hold", "work", "area", "rcvd"})
      MakeDirPath(tmp.dir() + d);
    auto& s = veldra::Setup;
    // Both netmail settings name the same folder, so tests have a single place to write messages
    // to and to look for them.
    s.NetmailOutPath = tmp.dir() + "net/";
    s.NetmailPath = tmp.dir() + "net/";
    s.InboundPath = tmp.dir() + "in/";
    s.SecondInboundPath = tmp.dir() + "in2/";
    s.OutboundPath = tmp.dir() + "outbound/";
    s.TicOutPath = tmp.dir() + "tic/";
    s.QueuePath = tmp.dir() + "queue/";
    s.WorkPath = tmp.dir() + "work/";
    s.Mail.OwnAddress = "fido@example.org";
    s.Akas[0] = ParseNodeAddress("2:100/1", s.Akas[0]);
    platform::SetClockForTests(kNow);
    SetConsoleSinkForTests(&console);
    // Robot requests are collected as in a MGR run.
    OptMgr = true;
    InstallNodes();
    SetNetmailScanSeamsForTests({[this](const NetmailMessage& m, const netaddress& origin, const netaddress& target,
                                        NetmailCopyMode mode, MsgBaseType type) {
                                   // The subject is read from the header in memory up to its NUL,
                                   // so it shows what the scan passes on after rebuilding it, not
                                   // what the file held.
                                   copies.push_back({mode, type, NetAddressToStr(origin), NetAddressToStr(target),
                                                     std::string(reinterpret_cast<const char*>(&m.Header[72]))});
                                   // Read at the time of the call, so a test can let the copies of
                                   // one message succeed and those of the next fail.
                                   return copyResult;
                                 },
                                 [this](const std::string& path, int action) { acts.emplace_back(path, action); }});
  }
  void TearDown() override {
    ResetAll();
    SetConsoleSinkForTests(nullptr);
    platform::SetClockForTests(std::nullopt);
    ResetSetupDirForTests();
    FreshSetupTest::TearDown();
  }
  // State added to one of these modules needs its reset here, or the outcome of a test begins to
  // depend on the tests before it.
  static void ResetAll() {
    OptMgr = OptFile = OptFileFind = false;
    ResetNetmailScanForTests();
    ResetOutboundMaintForTests();
    ResetFileFindScanForTests();
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    ResetRunStatsForTests();
  }
  // The node file is written and closed before the node list is opened on it, so lookups in the
  // tests go through the real file code.
  void InstallNodes() {
    NodeMGRrec email = testing::Node(2, 100, 3, "Sysop", "node3@example.org");
    // This setting keeps crash and hold mail off the e-mail route. The crash rows for 2:100/3 and
    // 2:100/6 in the routing table depend on it.
    email.InetSend = kInetEverythingOnHold;
    NodeMGRrec holding = testing::Node(2, 100, 4);
    holding.HoldDir.assign(tmp.dir() + "hold/");
    NodeMGRrec both = testing::Node(2, 100, 6, "Sysop", "node6@example.org");
    both.InetSend = kInetEverythingOnHold;
    both.HoldDir.assign(tmp.dir() + "hold/");
    TNodeFile nf;
    ASSERT_TRUE(nf.CreateNew(SetupDir));
    for (const NodeMGRrec& n : {testing::Node(2, 100, 2), email, holding, both, testing::Node(2, 100, 7)})
      ASSERT_TRUE(nf.Add(n));
    nf.Close();
    AllocRecordBuffers();
    OpenNodeList();
    RouteTable routes{};
    // 2:100/7 is entered as a pack-via system, with no route leading to it. Mail for 7 itself is
    // then packed for 7, which explains log lines such as 2:100/7 --> 2:100/7.
    routes.ViaList[0] = ParseNodeAddress("2:100/7", routes.ViaList[0]);
    ASSERT_TRUE(SaveRouteTable(tmp.dir() + "PACKFILE.VDR", routes));
  }
  std::string Net(const std::string& name) const { return tmp.dir() + "net/" + name; }
  // Needs a file of at least 188 bytes, as the indexes are not checked, so use it where the
  // message should have stayed.
  std::uint16_t AttrOf(const std::string& name) const {
    const std::string bytes = ReadFile(Net(name));
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[186]) | (static_cast<std::uint8_t>(bytes[187]) << 8));
  }
  // Compares the whole line and not a part of it. A mark of 0 accepts a line of whatever kind.
  bool Logged(const std::string& text, char mark = 0) const {
    for (const LoggedLine& l : log.lines)
      if (l.text == text && (mark == 0 || l.mark == mark)) return true;
    return false;
  }

  TempDir tmp;
  LogCapture log;
  std::string console;
  std::vector<CopyCall> copies;
  std::vector<std::pair<std::string, int>> acts;
  bool copyResult = true;
};

// A row writes one message, runs a whole scan and compares the copies asked for, in order, with
// what is left of the message. A copy that succeeds lets the message be marked or deleted; one
// that fails leaves it as it was.
TEST_F(NetmailScanTest, RoutingByEmailHoldingDirectoryPackViaAndTheCopies) {
  // A row switches on one of these at most. NoEmail works the other way round and takes the
  // system's own e-mail address away.
  enum Setting { None, NoEmail, Gateway, SentBase, RcvdBase, PackLocal };
  struct Row {
    const char* what;
    MsgSpec msg;
    Setting setting;
    bool copyOk;
    std::vector<NetmailCopyMode> modes;
    const char* line;  // "" for none
    // The second flag is looked at when the first is true; for a message that goes, its value has
    // no effect.
    bool kept, sentBit;  // the message stays; with the Sent bit
  };
  auto mail = [](std::uint16_t node, std::uint16_t attr, const std::string& to = "Someone") {
    MsgSpec s;
    s.destNode = node;
    s.attr = attr;
    s.to = to;
    return s;
  };
  using M = NetmailCopyMode;
  // Mail put into a holding directory, a message base or a packet for the node itself is deleted
  // even without KillSent. Mail sent by e-mail or packed for a pack-via system stays, marked Sent,
  // unless KillSent is set. The Sent mark also stops further packing: local mail for 2:100/7 with
  // PackLocal on shows PackVia and no Local after it.
  const Row rows[] = {
      {"e-mail system, kept as sent", mail(3, 0), None, true, {M::EmailNode}, "Re-routing netmail via internet for 2:100/3", true, true},
      {"e-mail system, KillSent", mail(3, KillSent), None, true, {M::EmailNode}, "Re-routing netmail via internet for 2:100/3", false, false},
      {"e-mail send failed", mail(3, KillSent), None, false, {M::EmailNode}, "Re-routing netmail via internet for 2:100/3", true, false},
      {"e-mail transport off", mail(3, 0), NoEmail, true, {}, "", true, false},
      {"crash, e-mail not allowed: holding", mail(6, Crash), None, true, {M::Gateway}, "Moving netmail to holding directory for 2:100/6", false, false},
      {"crash, e-mail not allowed, no holding: never pack-via", mail(3, Crash), None, true, {}, "", true, false},
      {"holding directory", mail(4, 0), None, true, {M::Gateway}, "Moving netmail to holding directory for 2:100/4", false, false},
      {"holding directory, packet failed", mail(4, 0), None, false, {M::Gateway}, "Moving netmail to holding directory for 2:100/4", true, false},
      {"received: no holding, into the rcvd base", mail(4, Received), RcvdBase, true, {M::RcvdBase}, "Rcvd mail 2:100/4 (1.MSG)", false, false},
      {"received, rcvd base copy failed", mail(4, Received), RcvdBase, false, {M::RcvdBase}, "", true, false},
      {"pack-via", mail(7, 0), None, true, {M::PackVia}, "Packing mail for 2:100/7 --> 2:100/7", true, true},
      {"pack-via, then the sent base", mail(7, 0), SentBase, true, {M::PackVia, M::SentBase}, "Sent mail 2:100/7 (1.MSG)", false, false},
      {"hold: never pack-via", mail(7, Hold), None, true, {}, "", true, false},
      {"crash: never pack-via", mail(7, Crash), None, true, {}, "", true, false},
      {"gateway for a local addressee with an at sign", mail(2, Local, "joe@example.org"), Gateway, true, {M::Gateway}, "Re-routing netmail via internet for 2:100/2", true, true},
      {"gateway, not local", mail(2, 0, "joe@example.org"), Gateway, true, {}, "", true, false},
      {"sent: into the sent base", mail(2, Sent), SentBase, true, {M::SentBase}, "Sent mail 2:100/2 (1.MSG)", false, false},
      {"sent, sent base copy failed", mail(2, Sent), SentBase, false, {M::SentBase}, "", true, true},
      {"local, packed", mail(2, Local), PackLocal, true, {M::Local}, "Netmail for 2:100/2 (1.MSG)", false, false},
      {"local, not packed without the switch", mail(2, Local), None, true, {}, "", true, false},
      {"local, sent already: not packed again", mail(2, Local | Sent), PackLocal, true, {}, "", true, true},
      {"local, packed for its pack-via system: not packed again", mail(7, Local), PackLocal, true, {M::PackVia}, "Packing mail for 2:100/7 --> 2:100/7", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto& s = veldra::Setup;
    // The settings a row can change are all written anew here, so no row inherits them from the
    // one before.
    s.Mail.OwnAddress = row.setting == NoEmail ? "" : "fido@example.org";
    s.Mail.RouteAtAddressees = row.setting == Gateway;
    s.SentMailArea.BaseType = static_cast<std::uint8_t>(row.setting == SentBase ? MsgBaseType::Msg : MsgBaseType::Null);
    s.SentMailArea.Path = tmp.dir() + "area/";
    s.RcvdMailArea.BaseType = static_cast<std::uint8_t>(row.setting == RcvdBase ? MsgBaseType::Msg : MsgBaseType::Null);
    s.RcvdMailArea.Path = tmp.dir() + "area/";
    s.PackLocalNetmail = row.setting == PackLocal;
    s.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    copies.clear();
    log.lines.clear();
    copyResult = row.copyOk;
    RunCounters = {};
    WriteFile(Net("1.MSG"), Msg(row.msg));
    ScanNetmail();
    std::vector<NetmailCopyMode> modes;
    for (const CopyCall& c : copies) modes.push_back(c.mode);
    EXPECT_EQ(modes, row.modes);
    // The mark # belongs to the routing lines. A row with an empty text demands that the scan
    // wrote none of them.
    if (*row.line) {
      EXPECT_TRUE(Logged(row.line, '#'));
    } else {
      for (const LoggedLine& l : log.lines) EXPECT_NE(l.mark, '#') << l.text;
    }
    EXPECT_EQ(Exists(Net("1.MSG")), row.kept);
    // The counter follows the attempt and not the success: the row with the failed e-mail send
    // expects 1 as well. Searching at position 0 tests how the line starts.
    EXPECT_EQ(RunCounters.InternetReroutes, std::string(row.line).rfind("Re-routing", 0) == 0 ? 1u : 0u);
    for (const CopyCall& c : copies) {
      if (c.mode == M::EmailNode || c.mode == M::Gateway) {
        EXPECT_EQ(c.target, "2:100/" + std::to_string(row.msg.destNode));
      }
      // A Gateway copy is a packet when it goes to a holding directory. The row for 2:100/2 uses
      // Gateway for the e-mail gateway instead, so its type is left out.
      if (c.mode == M::PackVia || c.mode == M::Local || (c.mode == M::Gateway && row.msg.destNode != 2)) {
        EXPECT_EQ(c.type, MsgBaseType::Pkt);
      }
    }
    if (row.kept) {
      EXPECT_EQ((AttrOf("1.MSG") & Sent) != 0, row.sentBit);
      platform::RemoveFile(Net("1.MSG"));
    }
  }
}

// Style 1 puts the time of sending into the words at 180 and 182, date first. Size, attribute word
// and text are compared too, so marking a message may set no bit but Sent and must leave the bytes
// from 190 on alone.
TEST_F(NetmailScanTest, SentMarkCarriesTheSendingTimeWithHeaderStyleOne) {
  veldra::Setup.NetmailDateMode = 1;
  MsgSpec s;
  s.destNode = 3;
  WriteFile(Net("1.MSG"), Msg(s));
  ScanNetmail();
  const std::string bytes = ReadFile(Net("1.MSG"));
  ASSERT_EQ(bytes.size(), Msg(s).size());
  const DosDateTime now = FileTimeToDosDateTime(kNow);
  auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  };
  EXPECT_EQ(word(180), now.DateHalf());
  EXPECT_EQ(word(182), now.TimeHalf());
  EXPECT_EQ(word(186), Sent);
  EXPECT_EQ(bytes.substr(190), Msg(s).substr(190));
}

// The number comes from the file name and not from the content, so the result is 20, neither the
// old 400 nor 70000.
TEST_F(NetmailScanTest, NetmailOutNumbersRaiseTheHighestNumberAndAreMarkedKnown) {
  LastNetmailNo = 400;  // from an earlier pass: counted afresh
  WriteFile(Net("7.MSG"), Msg(MsgSpec{}));
  WriteFile(Net("12.MSG"), Msg(MsgSpec{}));
  WriteFile(Net("20.MSG"), "short");  // too short to read, still counted
  WriteFile(Net("70000.MSG"), "x");   // beyond the numbers
  ScanNetmail();
  EXPECT_EQ(LastNetmailNo, 20);
  EXPECT_TRUE(NetmailScanned);
}

// Offers 34 requests and expects exactly kMaxCollectedRequests, so a limit above 34 would need
// more files here. Requests the list has no room for must stay in the folder unchanged. Passing
// the messages singly fixes their order.
TEST_F(NetmailScanTest, RobotRequestsAreCollectedUpToTheLimit) {
  for (int i = 1; i <= 34; ++i) WriteFile(Net(std::to_string(i) + ".MSG"), Msg("AreaMgr", "pw", 0, "+ALL\r"));
  // Received: no request, routed like any netmail.
  MsgSpec received;
  received.to = "AreaMgr";
  received.attr = Received;
  received.destNode = 3;
  WriteFile(Net("40.MSG"), Msg(received));
  for (int i = 1; i <= 34; ++i) ProcessNetmailMessage(tmp.dir() + "net", std::to_string(i) + ".MSG");
  ProcessNetmailMessage(tmp.dir() + "net", "40.MSG");
  EXPECT_EQ(CollectedRequestCount(), kMaxCollectedRequests);
  EXPECT_EQ(ReadFile(Net("33.MSG")), Msg("AreaMgr", "pw", 0, "+ALL\r"));
  EXPECT_TRUE(Exists(Net("34.MSG")));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].mode, NetmailCopyMode::EmailNode);
  EXPECT_TRUE(Logged("Re-routing netmail via internet for 2:100/3"));
}

TEST_F(NetmailScanTest, RobotRequestsAreNeverRoutedButTakeTheCopies) {
  veldra::Setup.SentMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseType::Msg);
  veldra::Setup.SentMailArea.Path = tmp.dir() + "area/";
  MsgSpec sent;
  sent.to = "AreaMgr";
  sent.attr = Sent;
  sent.destNode = 3;
  WriteFile(Net("1.MSG"), Msg(sent));
  MsgSpec routed = sent;
  routed.attr = 0;
  routed.to = "Filewren";
  // The message is addressed to Filewren, so the match has to ignore case.
  veldra::Setup.FileRobotNames[0] = "FILEWREN";
  WriteFile(Net("2.MSG"), Msg(routed));
  // Both messages are for 2:100/3, where ordinary unsent mail would leave by e-mail. The single
  // copy below is the first one's, which shows that the second was kept out of routing.
  ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
  ProcessNetmailMessage(tmp.dir() + "net", "2.MSG");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].mode, NetmailCopyMode::SentBase);
  EXPECT_FALSE(Exists(Net("1.MSG")));
  EXPECT_TRUE(Logged("Sent mail 2:100/3 (1.MSG)"));
  // The copy of our own sent request is gone before the requests run; the
  // request to the e-mail system's file robot waits for its answer.
  EXPECT_EQ(CollectedRequestCount(), 1u);
  EXPECT_TRUE(Exists(Net("2.MSG")));
}

// The route gives a base action and a flag replaces it. By e-mail that is 3, which leaves the
// file, with TFS 10 to empty it and KFS 11 to erase it. For a holding directory it is 2, with TFS
// 0 and KFS 1. What the numbers do to real files is tested at the end.
TEST_F(NetmailScanTest, AttachedFilesGetTheActionOfTheRouteAndItsFlags) {
  WriteFile(tmp.dir() + "in/A.ZIP", "a");
  struct Row {
    std::uint16_t node;
    const char* flags;
    int action;
  };
  const Row rows[] = {{3, "", 3}, {3, "TFS", 10}, {3, "KFS", 11}, {4, "", 2}, {4, "TFS", 0}, {4, "KFS", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.node) + row.flags);
    acts.clear();
    MsgSpec s;
    s.destNode = row.node;
    s.attr = FileAttached | Local;
    // The second file is not created: an action is handed over for a missing file too. The two
    // blanks between the names are there to be reduced to one.
    s.subject = "A.ZIP  " + tmp.dir() + "outbound/b.pkt";
    // The literal is split because F is a hexadecimal digit; in one piece the escape would take it
    // in and no longer mean byte 1.
    s.body = std::string("\x01" "FLAGS ") + row.flags + "\rhello\r";
    WriteFile(Net("1.MSG"), Msg(s));
    ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
    EXPECT_EQ(acts, (std::vector<std::pair<std::string, int>>{{"A.ZIP", row.action},
                                                               {tmp.dir() + "outbound/b.pkt", row.action}}));
    // The copy carries the rebuilt subject: single blanks, the case kept.
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.back().subject, "A.ZIP " + tmp.dir() + "outbound/b.pkt");
    platform::RemoveFile(Net("1.MSG"));
  }
}

// A refused name costs the message that one file and not its route: GOOD.ZIP, named in the same
// subject, still gets its action.
TEST_F(NetmailScanTest, AttachOutsideTheAllowedDirectoriesIsRefusedAndLogged) {
  WriteFile(tmp.dir() + "setup.vdr", "keep");
  WriteFile(tmp.dir() + "in/GOOD.ZIP", "good");
  // Transit netmail for a holding directory and for an e-mail system with KFS.
  MsgSpec transit;
  transit.attr = FileAttached | KillSent;
  transit.subject = tmp.dir() + "setup.vdr ../x GOOD.ZIP";
  transit.body = "\x01" "FLAGS KFS\rhello\r";
  for (std::uint16_t node : {4, 3}) {
    transit.destNode = node;
    WriteFile(Net(std::to_string(node) + ".MSG"), Msg(transit));
    ProcessNetmailMessage(tmp.dir() + "net", std::to_string(node) + ".MSG");
  }
  // A local message names files of this system's directories only.
  MsgSpec local = transit;
  local.attr = FileAttached | Local;
  // The third path leads back into an allowed directory and is refused all the same, since a
  // dot-dot step is enough.
  for (const std::string& path : {tmp.dir() + "setup.vdr", tmp.dir() + "outbound/../setup.vdr",
                                  tmp.dir() + "in/../in/GOOD.ZIP"}) {
    local.subject = path;
    WriteFile(Net("9.MSG"), Msg(local));
    ProcessNetmailMessage(tmp.dir() + "net", "9.MSG");
  }
  int refused = 0;
  for (const auto& l : log.lines)
    if (l.text.rfind("Attach refused: ", 0) == 0 && l.text.find("(outside the allowed directories)") != std::string::npos &&
        l.mark == '!')
      ++refused;
  // Two refused names in each of the two transit messages make 4, and the three local paths bring
  // it to 7.
  EXPECT_EQ(refused, 7);
  EXPECT_TRUE(Logged("Attach refused: ../x (outside the allowed directories)"));
  // KFS gives 1 on the way to the holding directory and 11 by e-mail. The local messages add
  // nothing, as their one file was refused.
  EXPECT_EQ(acts, (std::vector<std::pair<std::string, int>>{{"GOOD.ZIP", 1}, {"GOOD.ZIP", 11}}));
  // The refused path must not travel on in the subject of a copy either.
  for (const CopyCall& c : copies) EXPECT_EQ(c.subject.find("setup.vdr"), std::string::npos);
  EXPECT_EQ(ReadFile(tmp.dir() + "setup.vdr"), "keep");
}

// A local message may also name files of the fileechos' and the BBS's file
// areas, in those directories themselves; directories compare byte for
// byte, and a refused path is logged as written.
TEST_F(NetmailScanTest, LocalAttachesInTheAreaDirectoriesAndTheCaseOfADirectory) {
  for (const char* d : {"areas/LINUX/old", "bbs/docs"}) MakeDirPath(tmp.dir() + d);
  {
    // The block ends the life of the echo file object before OpenFileEchoList reads what it wrote.
    FileMGRrec echo = testing::Echo("LINUX");
    echo.DestDir = tmp.dir() + "areas/LINUX/";
    TFAreasFile echoes;
    ASSERT_TRUE(echoes.CreateNew(SetupDir));
    ASSERT_TRUE(echoes.Add(echo));
  }
  OpenFileEchoList();
  testing::InstallFileAreaList(tmp.dir(), {}, {{tmp.dir() + "bbs/docs", "FILES.BBS"}});
  // None of the named files is created, so the answer depends on the directory and the Local bit
  // alone. The last row repeats the first path without Local.
  const struct {
    std::string path;
    std::uint16_t attr;
    bool allowed;
  } rows[] = {
      {tmp.dir() + "areas/LINUX/KERNEL.ZIP", FileAttached | Local, true},
      {tmp.dir() + "bbs/docs/README.TXT", FileAttached | Local, true},
      {tmp.dir() + "in/GOOD.ZIP", FileAttached | Local, true},
      {tmp.dir() + "areas/LINUX/old/KERNEL.ZIP", FileAttached | Local, false},  // a subdirectory
      {tmp.dir() + "AREAS/LINUX/KERNEL.ZIP", FileAttached | Local, false},      // another directory
      {tmp.dir() + "IN/GOOD.ZIP", FileAttached | Local, false},
      {tmp.dir() + "areas/LINUX/KERNEL.ZIP", FileAttached, false},  // not a local message
  };
  for (const auto& row : rows) {
    // Paths repeat between rows, so a line kept from an earlier row could answer for a later one.
    log.lines.clear();
    MsgSpec s;
    s.attr = row.attr;
    s.subject = row.path;
    WriteFile(Net("1.MSG"), Msg(s));
    ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
    EXPECT_EQ(Logged("Attach refused: " + row.path + " (outside the allowed directories)", '!'), !row.allowed)
        << row.path;
    platform::RemoveFile(Net("1.MSG"));
  }
}

// The link and the FIFO lie in an allowed directory under ordinary names, so the directory rule
// alone would let them through. The link leads to a file outside it, and opening a FIFO for
// reading can block until a writer comes.
TEST_F(NetmailScanTest, AnAttachedFileThatIsNoPlainFileIsRefused) {
  WriteFile(tmp.dir() + "in/GOOD.ZIP", "good");
  WriteFile(tmp.dir() + "elsewhere", "keep");
  ASSERT_EQ(::symlink((tmp.dir() + "elsewhere").c_str(), (tmp.dir() + "in/LINK.ZIP").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp.dir() + "in/FIFO.ZIP").c_str(), 0600), 0);
  MsgSpec transit;
  transit.attr = FileAttached | KillSent;
  transit.subject = "LINK.ZIP FIFO.ZIP GOOD.ZIP";
  transit.body = "\x01" "FLAGS KFS\rhello\r";
  transit.destNode = 4;
  WriteFile(Net("4.MSG"), Msg(transit));
  ProcessNetmailMessage(tmp.dir() + "net", "4.MSG");
  EXPECT_TRUE(Logged("Attach refused: LINK.ZIP (not a plain file)"));
  EXPECT_TRUE(Logged("Attach refused: FIFO.ZIP (not a plain file)"));
  EXPECT_EQ(acts, (std::vector<std::pair<std::string, int>>{{"GOOD.ZIP", 1}}));
  ASSERT_FALSE(copies.empty());
  // Refused names drop out of the subject, and the accepted one moves to its start.
  EXPECT_EQ(copies.back().subject, "GOOD.ZIP");
}

// A local attach from VELDRA counts as this system's own. The clock stands at 1 January 2027 and
// the limit is 7 days: 20 December is 12 days back, so the message goes although its file exists.
// 30 December is 2 days back, and that message goes just when its file is missing and
// CheckAttachFiles is on.
TEST_F(NetmailScanTest, OwnAttachesByAgeReferenceAndMissingFile) {
  veldra::Setup.FileAttachMaxAgeDays = 7;
  WriteFile(tmp.dir() + "tic/THERE.TIC", "t");
  struct Row {
    const char* what;
    std::string date, file;
    bool report, kept;
    const char* line;
  };
  const Row rows[] = {
      {"old", "20 Dec 26  10:00:00", "THERE.TIC", false, false, "Removing old file attach to : SOMEONE (1.MSG)"},
      {"young, present", "30 Dec 26  10:00:00", "THERE.TIC", true, true, ""},
      {"young, missing, not reported", "30 Dec 26  10:00:00", "GONE.TIC", false, true, ""},
      {"young, missing, reported", "30 Dec 26  10:00:00", "GONE.TIC", true, false, "Msg (1.MSG) is missing file-attachment"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log.lines.clear();
    veldra::Setup.CheckAttachFiles = row.report;
    MsgSpec s;
    s.from = "VELDRA";
    s.attr = FileAttached | Local;
    s.date = row.date;
    s.subject = tmp.dir() + "tic/" + row.file;
    WriteFile(Net("1.MSG"), Msg(s));
    ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
    EXPECT_EQ(Exists(Net("1.MSG")), row.kept);
    if (*row.line) {
      EXPECT_TRUE(Logged(row.line));
    }
    platform::RemoveFile(Net("1.MSG"));
  }
}

TEST_F(NetmailScanTest, AttachesClaimInboundFilesAndProtectOutboundOnes) {
  OptFile = true;
  veldra::Setup.RcvdPath = tmp.dir() + "rcvd/";
  WriteFile(tmp.dir() + "tic/AB000001.TIC", "t");
  WriteFile(tmp.dir() + "queue/PASS.ZIP", "q");
  // Has to run before the messages are read. An attach protects a file by blanking the Name of an
  // entry already in this list, and the entry itself stays in place.
  CollectPurgeCandidates();
  MsgSpec s;
  s.attr = FileAttached | Local;
  for (const std::string& subject :
       {"Long-Name.tar.gz " + tmp.dir() + "in/X.ZIP", tmp.dir() + "tic/AB000001.TIC", tmp.dir() + "queue/PASS.ZIP"}) {
    s.subject = subject;
    WriteFile(Net("1.MSG"), Msg(s));
    ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
  }
  // Neither file exists in the inbound; being named in a subject is what claims it. X.ZIP was
  // given with its full path and is asked for by its bare name.
  EXPECT_FALSE(IsUnknownInboundFile("Long-Name.tar.gz"));
  EXPECT_FALSE(IsUnknownInboundFile("X.ZIP"));
  for (const PurgeCandidate& c : PurgeCandidates()) EXPECT_EQ(c.Name, "");
}

// Both messages go to this system's own node 1 and differ in the point of their TOPT line.
// PointNet is 5, so the first belongs to the file find, while the one for point 6 stays.
TEST_F(NetmailScanTest, MailForTheFileFindPointIsScannedAndDeleted) {
  OptFileFind = true;
  ScanMailForFileFind = true;
  veldra::Setup.PointNet = 5;
  // The content cannot be unpacked, and the message that names it is deleted nevertheless.
  WriteFile(tmp.dir() + "outbound/0000FFFF.MO0", "not an archive");
  MsgSpec s;
  s.attr = FileAttached | Local;
  s.destNode = 1;
  s.body = "\x01TOPT 5\r";
  s.subject = tmp.dir() + "outbound/0000FFFF.MO0";
  WriteFile(Net("1.MSG"), Msg(s));
  s.body = "\x01TOPT 6\r";  // another point: kept
  WriteFile(Net("2.MSG"), Msg(s));
  ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
  ProcessNetmailMessage(tmp.dir() + "net", "2.MSG");
  EXPECT_FALSE(Exists(Net("1.MSG")));
  EXPECT_TRUE(Exists(Net("2.MSG")));
}

// An unread message may name files that the purge would otherwise delete. A folder that could not
// be scanned therefore leaves the purge without candidates, and the TIC written here survives.
TEST_F(NetmailScanTest, LockedMessageIsRetriedThenSkippedAndDisablesThePurge) {
  WriteFile(tmp.dir() + "tic/AB000001.TIC", "t");
  WriteFile(Net("1.MSG"), Msg("AreaMgr", "pw", 0, "+ALL\r"));
  // Keeps the message locked until the test ends, so that none of the retries can succeed.
  platform::File holder;
  ASSERT_EQ(holder.Open(Net("1.MSG"), platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyAll}, true),
            0);
  ScanNetmail();
  int retries = 0, busy = 0;
  // The lines are counted and not just looked for, as a scan that gave up after one retry would
  // also have written the text once.
  for (const auto& l : log.lines) {
    if (l.text == Net("1.MSG") + " locked, retrying for 30 seconds" && l.mark == '!') ++retries;
    if (l.text == "System is busy, Netmail folder will not be scanned" && l.mark == '!') ++busy;
  }
  EXPECT_EQ(retries, 30);
  EXPECT_EQ(busy, 1);
  EXPECT_TRUE(PurgeCandidates().empty());
  EXPECT_TRUE(Exists(tmp.dir() + "tic/AB000001.TIC"));
  EXPECT_EQ(CollectedRequestCount(), 0u);
}

// Netmail that crashwrite wrote and crashmail tossed into its netmail folder
// (the sender's name first in the header, the origin's point in FMPT).
TEST_F(NetmailScanTest, CrashmailTossedNetmailIsCollectedAndRouted) {
  testing::ExpectPeerInstalled("crashwrite");
  testing::ExpectPeerInstalled("crashmail");
  // crashmail plays the system 2:100/4 and tosses mail that comes from 2:100/9.
  testing::CrashmailSystem cm(tmp.dir() + "cm", "2:100/4", "2:100/9");
  const std::string pkt = tmp.dir() + "pkt/";
  MakeDirPath(pkt);
  WriteFile(tmp.dir() + "body.txt", "+ALL\n");
  for (const char* to : {"AreaMgr", "Someone"}) {
    ASSERT_EQ(testing::RunPeer({"crashwrite", "DIR", pkt, "FROMNAME", "Point Three", "FROMADDR", "2:100/9.3", "TONAME",
                                to, "TOADDR", "2:100/4", "SUBJECT", "pw", "TEXT", tmp.dir() + "body.txt"})
                  .exitCode,
              0);
  }
  const testing::PeerRun toss = cm.Run({"TOSSDIR", pkt, "NOSECURITY"});
  ASSERT_EQ(toss.exitCode, 0) << toss.output << cm.newLog;
  // Files under 190 bytes lack a full header and are passed over, yet they count in the result.
  // The expected 2 therefore also says that the folder holds nothing else.
  auto scan = [&] {
    std::vector<std::string> names;
    platform::ListDirectory(cm.netmail, names);
    for (const std::string& n : names)
      if (ReadFile(cm.netmail + "/" + n).size() >= 190) ProcessNetmailMessage(cm.netmail, n);
    return names.size();
  };
  // crashmail marks what it tossed as sent: nothing is routed.
  ASSERT_EQ(scan(), 2u);
  // A request marked sent is still collected as long as no sent-mail base is set. With one, as in
  // the second scan, the copy takes the message away first.
  EXPECT_EQ(CollectedRequestCount(), 1u);
  EXPECT_TRUE(copies.empty());
  // With a sent-mail base both go there, from the origin point, and the
  // request with them.
  veldra::Setup.SentMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseType::Msg);
  veldra::Setup.SentMailArea.Path = tmp.dir() + "area/";
  scan();
  EXPECT_EQ(CollectedRequestCount(), 1u);  // only the one of the first scan
  ASSERT_EQ(copies.size(), 2u);
  for (const CopyCall& c : copies) {
    EXPECT_EQ(c.mode, NetmailCopyMode::SentBase);
    EXPECT_EQ(c.origin, "2:100/9.3");
    EXPECT_EQ(c.target, "2:100/4");
  }
  // Both messages were deleted after their copies, so the folder is empty.
  EXPECT_EQ(scan(), 0u);
}

// The file actions themselves, without the seam.
TEST_F(NetmailScanTest, HoldingMovesOnlyOwnFilesAndErasesNothingElse) {
  // ActOnAttachedFile is given no node. It takes the holding directory from the node found last,
  // so this lookup has to come first.
  FindNode(ParseNodeAddress("2:100/4", veldra::Setup.Akas[0]));
  ASSERT_TRUE(NodeFound);
  struct Row {
    const char* file;  // relative to the temp directory
    const char* given; // the path handed over; "" for the file itself
    int action;
    // In order: the source file still exists, a copy lies in hold/, and the source exists but has
    // lost its content.
    bool stays, inHold, emptied;
  };
  // Actions 0, 1 and 2 bring a file to the holding directory, 10 empties it, 11 erases it and 3
  // does nothing. The source's directory decides what may happen to it: files of outbound, work
  // and tic are moved, emptied or erased, while those of an inbound, a queue, a BBS area or a
  // holding directory keep their content in these rows.
  const Row rows[] = {
      {"outbound/P1.PKT", "", 1, false, true, false},   // own: moved
      {"work/P2.PKT", "", 2, false, true, false},       // own: moved
      {"queue/Q.ZIP", "", 1, true, true, false},        // a queue's: copied
      {"in/I.ZIP", "I.ZIP", 0, true, true, false},      // bare name of an inbound: copied
      {"in2/J.ZIP", "J.ZIP", 2, true, true, false},     // the second inbound
      {"area/F.ZIP", "", 2, true, true, false},         // a BBS area's: copied
      {"outbound/E.TIC", "", 11, false, false, false},  // own: erased
      {"tic/T.TIC", "", 10, true, false, true},         // own: emptied
      {"area/G.ZIP", "", 11, true, false, false},       // an area's: never erased
      {"queue/H.ZIP", "", 10, true, false, false},      // a queue's: never emptied
      {"hold/K.ZIP", "", 11, true, false, false},       // a holding directory's: never erased
      {"area/L.ZIP", "", 3, true, false, false},        // nothing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string path = tmp.dir() + row.file;
    WriteFile(path, "data");
    // Inbound files are handed over by bare name, the way a subject may give them, and must be
    // found through the inbound settings.
    ActOnAttachedFile(*row.given ? row.given : path, row.action);
    EXPECT_EQ(Exists(path), row.stays);
    const std::string held = tmp.dir() + "hold/" + platform::NamePart(path);
    // For hold/K.ZIP the held path is the source itself, and the check above has already covered
    // it.
    if (std::string(row.file).rfind("hold/", 0) != 0) {
      EXPECT_EQ(Exists(held), row.inHold);
    }
    if (row.inHold) {
      EXPECT_EQ(ReadFile(held), "data");
    }
    if (row.stays) {
      // Existence alone would not tell an emptied file from an untouched one.
      EXPECT_EQ(ReadFile(path), row.emptied ? "" : "data");
    }
  }
  // A bare name is never taken from the current directory.
  const std::string cwd = platform::CurrentDir();
  ASSERT_TRUE(ChangeToDir(tmp.dir() + "area"));
  WriteFile(tmp.dir() + "area/CWD.ZIP", "data");
  // One call tries to erase and the other to move. Had either found the file in the current
  // directory, it would be missing from area or present in hold.
  ActOnAttachedFile("CWD.ZIP", 11);
  ActOnAttachedFile("CWD.ZIP", 1);
  // The current directory belongs to the whole process and would carry over into later tests.
  ASSERT_TRUE(ChangeToDir(cwd));
  EXPECT_TRUE(Exists(tmp.dir() + "area/CWD.ZIP"));
  EXPECT_FALSE(Exists(tmp.dir() + "hold/CWD.ZIP"));
}

}  // namespace
}  // namespace veldra
