/*
 * Runs whole requests and checks their effects: changed node and fileecho records, reply netmail,
 * log lines, notices and uplink database records. In the fixture, Data creates the node and
 * fileecho files in a temporary directory, Msg writes a request file, Run processes it, and
 * Replies decodes and deletes the answers. Much of the state behind this is global, so SetUp and
 * TearDown reset it, and Data has to come before a request is run. The remaining tests start the
 * processor program itself or pass messages through crashwrite and crashmail.
 */
#include "robots/areamgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "robots/uplink_requests.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/foundation/system_paths.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/binkd_pair.h"
#include "tic/command_line.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

namespace p = platform;

// One reply read back from disk, with kludge lines and everything from the tear line on already
// removed from text.
struct Sent {
  std::string to, subject, text;
  std::uint16_t attr;
};

// A request from 2:net/fromNode to 2:net/1 as tossed: header, kludges,
// body lines ending in CR.
std::string RequestBytes(std::uint16_t net, std::uint16_t fromNode, const std::string& subject,
                         const std::vector<std::string>& lines, const std::string& to = "VELDRA") {
  // Value-initialised, so fields not set below are zero on disk too. There is no FMPT kludge, so
  // the sender has no point.
  NetMail h{};
  h.FromUserName.assign("Sysop " + std::to_string(fromNode));
  h.ToUserName.assign(to);
  h.Subject.assign(subject);
  h.OrigNode.set(fromNode);
  h.OrigNet.set(net);
  h.DestNet.set(net);
  h.DestNode.set(1);
  const std::string from = "2:" + std::to_string(net) + "/" + std::to_string(fromNode);
  // The struct is written byte for byte as the message header, so its layout has to be the on-disk
  // one. Replies relies on the same when it copies a header back.
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes += "\x01INTL 2:" + std::to_string(net) + "/1 " + from + "\r\x01MSGID: " + from + " 12345678\r";
  for (const std::string& l : lines) bytes += l + "\r";
  return bytes;
}

class AreaMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetDataAccessForTests();
    ResetRunStatsForTests();
    ResetMsgUnitForTests();
    ResetDbaseForTests();
    // With the clock fixed, no time passes between the steps of a test.
    p::SetClockForTests(1709647629);
    SetupDir = tmp.dir();
    VELDRAcfg& s = veldra::Setup;
    // The address RequestBytes writes to when net is 280.
    s.Akas[0] = MakeNetAddress(2, 280, 1);
    s.SysopName.assign("Sys Op");
    // All command bits on; tests that need a disabled command clear them afterwards.
    s.AreaMgrCommands.set(0xFFFF);
    s.DeleteAreaMgrRequests = true;
    s.AutoRemovePassThru = true;
    // With zero days an uplink request is due again at once, which lets a test repeat it while the
    // clock stands still.
    s.ReRequestDays = 0;
    in = tmp.dir() + "in/";
    out = tmp.dir() + "out/";
    p::MakeDirPath(in);
    p::MakeDirPath(out);
    s.NetmailPath.assign(in);
    s.NetmailOutPath.assign(out);
    s.UplinkListPath.assign(tmp.dir());
    notices.clear();
    // Notices are recorded as "kind@address" instead of being sent; the third argument is ignored.
    // The lambda holds this, so TearDown has to take it out before the fixture is destroyed.
    SetAreaMgrNoticeSender([this](std::uint8_t kind, const netaddress& to, const std::string&) {
      notices.push_back(std::to_string(kind) + "@" + NetAddressToStr(to));
    });
  }
  void TearDown() override {
    // Applies to every test of this fixture: no log line may contain one of the passwords used
    // here, accepted or rejected. The text is upper-cased first, so "newpw" as typed in a request
    // is caught as well.
    for (const LoggedLine& l : log.lines)
      for (const char* secret : {"SECRET", "NEWPW", "WRONGPW", "ABCDEFGHI", "UPLPW"})
        EXPECT_EQ(UpperStr(l.text).find(secret), std::string::npos) << "password logged: " << l.text;
    SetAreaMgrNoticeSender(nullptr);
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    ResetDbaseForTests();
    ResetSetupDirForTests();
    ResetSetupForTests();
    p::SetClockForTests(std::nullopt);
  }

  // The node may use group 0, the default group of Area, so by default it is allowed to connect to
  // the test areas.
  static NodeMGRrec Node(std::uint16_t node, const std::string& password = "SECRET") {
    NodeMGRrec n = testing::Node(2, 280, node, "Sysop " + std::to_string(node));
    n.MgrPassword.assign(password);
    n.AuthGroups.add(0);
    return n;
  }
  // The description is derived from the tag, which is why replies read "FOO, FOO files".
  static FileMGRrec Area(const std::string& tag, std::uint8_t group = 0) {
    return testing::Echo(tag, group, tag + " files");
  }
  // Replaces all node and fileecho data. Both files are created even for empty lists, since both
  // are opened at the end. Call it before touching CurNode, because the record buffers are
  // allocated here.
  void Data(const std::vector<NodeMGRrec>& nodes, const std::vector<FileMGRrec>& areas) {
    ResetDataAccessForTests();
    {
      // The inner block destroys both file objects before the same files are opened through the
      // global data access below.
      TNodeFile nf;
      ASSERT_TRUE(nf.CreateNew(SetupDir));
      for (const NodeMGRrec& n : nodes) ASSERT_TRUE(nf.Add(n));
      TFAreasFile af;
      ASSERT_TRUE(af.CreateNew(SetupDir));
      for (const FileMGRrec& a : areas) ASSERT_TRUE(af.Add(a));
    }
    AllocRecordBuffers();
    OpenNodeList();
    OpenFileEchoList();
  }
  // A netmail as tossed: header, kludges, body lines ending in CR.
  std::string Msg(std::uint16_t fromNode, const std::string& subject, const std::vector<std::string>& lines,
                  const std::string& to = "VELDRA") {
    // The counter runs on through a test, so a second request never reuses the name of a kept one.
    const std::string bytes = RequestBytes(280, fromNode, subject, lines, to);
    const std::string name = in + std::to_string(++msgs) + ".msg";
    p::File f;
    EXPECT_EQ(f.Create(name), 0);
    EXPECT_EQ(f.Write(bytes.data(), bytes.size()), 0);
    return name;
  }
  // Uses a fresh request each time, so nothing parsed from one message can reach the next.
  void Run(const std::string& file, bool fileRobot = true) {
    AreaMgrRequest r;
    ProcessAreaMgrRequest(r, file, fileRobot, false);
  }
  // The netmail we wrote, oldest first; the folder is emptied.
  std::vector<Sent> Replies() {
    std::vector<std::string> names;
    p::ListDirectory(out, names);
    // Compares the numbers, not the text: atoi stops at the dot, so 2.msg comes before 10.msg,
    // which a plain sort would reverse.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    std::vector<Sent> sent;
    for (const std::string& n : names) {
      std::string bytes = ReadAll(out + n);
      // Anything below 190 bytes has no complete header to decode.
      if (bytes.size() < 190) continue;
      NetMail h;
      std::memcpy(&h, bytes.data(), sizeof h);
      std::string body;
      for (const std::string& line : Lines(bytes.substr(190)))
        if (line.find('\x01') == std::string::npos) body += line + "\n";
      const std::size_t tear = body.rfind("---\n");  // the tear line and what follows
      // The match must stand at the start of a line. In "A\n---\nx\n" it is at 2 after a newline,
      // so "A\n" remains; in "A---\n" it is at 1 after a letter, and the text is kept.
      if (tear != std::string::npos && (tear == 0 || body[tear - 1] == '\n')) body.resize(tear);
      sent.push_back({h.ToUserName.str(), h.Subject.str(), body, h.Attribute.get()});
      p::RemoveFile(out + n);
    }
    return sent;
  }
  // A line is emitted only at a CR or NUL, so the NUL that closes a message also ends its last
  // line, while text after the final terminator is dropped. LF is skipped.
  static std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : s) {
      if (c == '\r' || c == '\0') {
        lines.push_back(cur);
        cur.clear();
      } else if (c != '\n') {
        cur += c;
      }
    }
    return lines;
  }
  static std::string ReadAll(const std::string& name) { return testing::ReadFile(name); }
  // Compares whole log lines, not parts of them.
  bool Logged(const std::string& text) const {
    for (const LoggedLine& l : log.lines)
      if (l.text == text) return true;
    return false;
  }
  // Walks the uplink records from first to last. Each is copied out before FindNextDbRecord fills
  // rec again.
  std::vector<UplinkDbaseRec> UplinkRecords() {
    std::vector<UplinkDbaseRec> recs;
    UplinkDbaseRec rec{};
    std::uint16_t length = 0;
    for (bool ok = FindFirstDbRecord(RecTypes::Uplink, rec, length); ok; ok = FindNextDbRecord(rec, length))
      recs.push_back(rec);
    return recs;
  }
  // n counts from 1. The options replace those already set, and group 0 matches the default group
  // of Area.
  void SetUplink(int n, std::uint16_t node, std::uint16_t options) {
    UplinkRec& u = veldra::Setup.Uplinks[n - 1];
    u.Address = MakeNetAddress(2, 280, node);
    u.RobotName.assign("FileFix");
    u.Password.assign("UPLPW");
    u.Options.set(options);
    u.Groups.add(0);
  }

  // Declared first, so it is destroyed last and the directory outlives the other members.
  testing::TempDir tmp;
  testing::LogCapture log;
  std::string in, out;
  int msgs = 0;
  std::vector<std::string> notices;
};

TEST_F(AreaMgrTest, PktPasswordOnlyIsChangedAndAnswered) {
  Data({Node(5)}, {});
  // The subject carries the password. It is written in lower case here and still matches the
  // stored "SECRET"; the new password is stored in upper case.
  const std::string file = Msg(5, "secret", {"%PKTPASSWORD newpw"});
  Run(file);
  // Loads the node into CurNode again, so the check does not rely on what processing left there.
  FindNode(MakeNetAddress(2, 280, 5));
  EXPECT_EQ(CurNode->PktPassword.str(), "NEWPW");
  const auto sent = Replies();
  // Without any area line, the password receipt is the only reply.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "Sysop 5");
  EXPECT_EQ(sent[0].subject, "VELDRA receipt");
  EXPECT_NE(sent[0].text.find("PKT password successfully changed.\n"), std::string::npos);
  EXPECT_TRUE(Logged("Processing AreaMgr request from 2:280/5"));
  EXPECT_TRUE(Logged("%PKTPASSWORD"));
  EXPECT_FALSE(p::IsRegularFile(file));
  EXPECT_EQ(RunCounters.RobotRequests, 1u);
}

// One request per row. An empty replyHas or logHas means that part is not checked, but the notices
// are compared in each row, so an empty list demands that none were sent.
TEST_F(AreaMgrTest, RequestTable) {
  struct Case {
    std::vector<std::string> lines;
    std::string subject;
    std::uint16_t commands;
    std::string replyHas, logHas;
    std::vector<std::string> notices;
  };
  // When %PAUSE and %RESUME come together, the pause is what is reported. The refused packet
  // password is reported without its value. A wrong manager password stops %QUERY and brings
  // notice 5, the same kind %HELP brings.
  const Case cases[] = {
      {{"%PAUSE", "%RESUME"}, "SECRET", 0xFFFF, "Your system is paused: no files will be sent to it until %RESUME.\n",
       "%PAUSE", {"9@2:280/5"}},
      {{"%RESUME"}, "SECRET", 0xFFFF, "Your system is active again: files will be sent to it as before.\n", "%RESUME",
       {"10@2:280/5"}},
      {{"%HELP", "%FROM"}, "SECRET", 0xFFFF, "", "", {"5@2:280/5"}},
      {{"%PKTPASSWORD ABCDEFGHI"}, "SECRET", 0xFFFF, "Incorrect syntax : %PKTPASSWORD\n",
       "Incorrect syntax : %PKTPASSWORD", {}},
      {{"%TICK NONE"}, "SECRET", 0, "The %TICK has been disabled by the SysOp.\n", "VELDRA command %TICK disabled",
       {}},
      {{"%QUERY"}, "WRONGPW", 0xFFFF, "Invalid or missing password for 2:280/5. Please contact Sys Op.\n",
       "Invalid password from 2:280/5", {"5@2:280/5"}},
      {{"%BOGUS"}, "SECRET -Q", 0xFFFF, "Unknown command  : %BOGUS\n", "Unknown command  : %BOGUS", {"1@2:280/5"}},
  };
  for (const Case& c : cases) {
    // The node is rebuilt for each row; otherwise the pause set by the first row would still hold
    // in the second.
    Data({Node(5)}, {});
    veldra::Setup.AreaMgrCommands.set(c.commands);
    log.lines.clear();
    notices.clear();
    Run(Msg(5, c.subject, c.lines));
    const auto sent = Replies();
    if (!c.replyHas.empty()) {
      ASSERT_EQ(sent.size(), 1u) << c.lines[0];
      EXPECT_NE(sent[0].text.find(c.replyHas), std::string::npos) << sent[0].text;
    }
    if (!c.logHas.empty()) {
      EXPECT_TRUE(Logged(c.logHas)) << c.lines[0];
    }
    EXPECT_EQ(notices, c.notices) << c.lines[0];
  }
  FindNode(MakeNetAddress(2, 280, 5));
  EXPECT_TRUE(CurNode->PktPassword.empty());
}

// Neither existing file may be sent. A.ZIP is on disk but has no line in FILES.BBS, so "A.*" finds
// nothing. B.ZIP is described, and "../files/" even leads back to the same directory, but a mask
// with a path is not accepted. An unknown area gets the same wording as a missing file.
TEST_F(AreaMgrTest, ResendNeedsADescriptionAndABareMask) {
  const std::string dir = tmp.dir() + "files/";
  p::MakeDirPath(dir);
  testing::WriteFile(dir + "A.ZIP", "aaaa");
  testing::WriteFile(dir + "B.ZIP", "bbbb");
  testing::WriteFile(dir + "FILES.BBS", "B.ZIP  The b file\r\n");
  FileMGRrec area = Area("FILES");
  area.DestDir.assign(dir);
  Data({Node(5)}, {area});
  Run(Msg(5, "SECRET", {"%RESEND FILES:A.*", "%RESEND FILES:../files/B.ZIP", "%RESEND NONE:*"}));
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text,
            "A.* not found in fileecho FILES\n../FILES/B.ZIP not found in fileecho FILES\n"
            "* not found in fileecho NONE\n");
  EXPECT_TRUE(Logged("%RESEND A.* not found in fileecho FILES"));
}

TEST_F(AreaMgrTest, PauseWinsOverResume) {
  Data({Node(5)}, {});
  // Here %RESUME comes first; in the request table it comes second. Both orders end paused.
  Run(Msg(5, "SECRET", {"%RESUME %PAUSE"}));
  FindNode(MakeNetAddress(2, 280, 5));
  EXPECT_TRUE(CurNode->Inactive);
}

TEST_F(AreaMgrTest, UnknownSystemsAndKeptRequests) {
  Data({Node(5), Node(6)}, {});
  // An unknown sender is refused; its message is kept and marked.
  const std::string unknown = Msg(9, "SECRET", {"+FOO"});
  Run(unknown);
  // The refused message stays on disk although DeleteAreaMgrRequests is on.
  auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("2:280/9 is not allowed to make AreaMgr requests.\nPlease contact Sys Op about this "
                              "problem.\n"),
            std::string::npos);
  ASSERT_TRUE(p::IsRegularFile(unknown));
  // Byte 186 is the low byte of the attribute word in the header, and 4 is its received bit.
  EXPECT_EQ(ReadAll(unknown)[186] & 4, 4);
  // %FROM to an unknown system: no reply at all.
  FindNode(MakeNetAddress(2, 280, 5));
  CurNode->RemoteMaint = true;
  // CurNode is only a buffer. The flag has to be written back, because processing the next message
  // looks the node up again.
  UpdateNode();
  // The sender is known and its password is right, so the unknown address named by %FROM is what
  // stops the request, including its "+FOO".
  Run(Msg(5, "SECRET", {"%FROM 2:280/77", "+FOO"}));
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(Logged("%FROM System for remote maintenance unknown : 2:280/77"));
  // Kept requests are marked received.
  veldra::Setup.DeleteAreaMgrRequests = false;
  const std::string kept = Msg(5, "SECRET", {"%QUERY"});
  Run(kept);
  EXPECT_EQ(ReadAll(kept)[186] & 4, 4);
  // Auto-add needs a password, which becomes the new node's.
  veldra::Setup.AutoAddNodes = true;
  Run(Msg(10, "", {"%QUERY"}));
  FindNode(MakeNetAddress(2, 280, 10));
  EXPECT_FALSE(NodeFound);
  // The -L switch is stripped before the password is taken, so the new node gets "NEWPW" and not
  // the whole subject.
  Run(Msg(11, "NEWPW -L", {"%QUERY"}));
  FindNode(MakeNetAddress(2, 280, 11));
  ASSERT_TRUE(NodeFound);
  EXPECT_EQ(CurNode->MgrPassword.str(), "NEWPW");
  EXPECT_TRUE(Logged("Auto-added node : 2:280/11"));
}

// Both passwords are empty and would compare equal, yet the request is refused. FOO exists in a
// group the node may use, so the password is the only obstacle.
TEST_F(AreaMgrTest, EmptyStoredPasswordIsRefused) {
  Data({Node(5, "")}, {Area("FOO")});
  Run(Msg(5, "", {"+FOO"}));
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("Invalid or missing password"), std::string::npos);
}

TEST_F(AreaMgrTest, LinkingTexts) {
  FileMGRrec mandatory = Area("MAND");
  // The low bits hold the link type and efMandatory is added on top, so the node is already
  // connected and may not leave.
  mandatory.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 5), static_cast<std::uint8_t>(3 | efMandatory)};
  FileMGRrec other = Area("OTHER", 7);
  Data({Node(5)}, {Area("FOO"), mandatory, other});
  // Lines are carried out in order, so -FOO removes the link +FOO has just made and each total is
  // 1. OTHER is in group 7, which the node may not use. Disconnecting the unknown BAR produces no
  // line, while connecting the unknown NOPE does.
  Run(Msg(5, "SECRET", {"+FOO", "+MAND", "-MAND", "+OTHER", "-BAR", "+NOPE", "-FOO"}));
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text,
            "Added  : FOO, FOO files\n"
            "Already connected: MAND\n"
            "MAND                                     not removed (mandatory area)\n"
            "Unauthorized area: OTHER\n"
            "Unknown: NOPE\n"
            "Removed: FOO, FOO files\n"
            "\n1 fileecho(s) added\n1 fileecho(s) removed\n\n\n");
  EXPECT_EQ(notices, std::vector<std::string>{"1@2:280/5"});
}

TEST_F(AreaMgrTest, FullTableIsNotReportedAsAdded) {
  FileMGRrec full = Area("FULL");
  // Fills every slot with other systems, 3:1/1 upwards, so node 5 is not linked yet and finds no
  // free entry. The total in the reply must then stay at 0.
  for (int i = 0; i < kMaxExports; ++i)
    full.Links.entries[i] = ExportEntry{MakeNetAddress(3, 1, static_cast<std::uint16_t>(i + 1)), 3};
  Data({Node(5)}, {full});
  Run(Msg(5, "SECRET", {"+FULL"}));
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("Unable to add: FULL (too many connected systems)\n\n0 fileecho(s) added"),
            std::string::npos);
}

TEST_F(AreaMgrTest, PassThroughAreaIsRemovedWithItsRecord) {
  FileMGRrec pass = Area("PASS");
  pass.Options.set(8);
  // 2:280/2 feeds the area and 2:280/5 receives it. Once node 5 leaves, no receiver is left, so
  // the area itself is removed.
  pass.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 2};
  pass.Links.entries[1] = ExportEntry{MakeNetAddress(2, 280, 5), 1};
  Data({Node(5)}, {pass});
  SetUplink(1, 2, uoPlusPrefix);
  Run(Msg(5, "SECRET", {"-PASS"}));
  EXPECT_FALSE(FindFileEcho("PASS"));
  EXPECT_TRUE(Logged("No systems receiving files for passthru fileecho: PASS"));
  EXPECT_TRUE(Logged("Removing fileecho by uplink"));
  // The deleted area leaves a record behind in the database, under its tag.
  RemovedEchoDbaseRec rec{};
  std::uint16_t length = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::RemovedEcho, rec, length));
  EXPECT_EQ(rec.AreaTag.str(), "PASS");
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 2u);
  // The message to the uplink is written before the receipt. It goes to the robot name of the
  // uplink, with the uplink password as its subject.
  EXPECT_EQ(sent[0].to, "FileFix");
  EXPECT_EQ(sent[0].subject, "UPLPW");
  EXPECT_EQ(sent[0].text, "-PASS\n");
}

TEST_F(AreaMgrTest, UnknownAreasGoToTheUplinkOnce) {
  Data({Node(5), Node(6)}, {});
  SetUplink(1, 2, uoPlusPrefix | uoCarriesAll);
  // Both nodes need ForwardRequests. Each is loaded into CurNode, changed and written back before
  // the next lookup replaces the buffer.
  for (auto& n : {5, 6}) {
    FindNode(MakeNetAddress(2, 280, static_cast<std::uint16_t>(n)));
    CurNode->ForwardRequests = true;
    UpdateNode();
  }
  Run(Msg(5, "SECRET", {"+NEWAREA"}));
  auto sent = Replies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "+NEWAREA\n");
  EXPECT_NE(sent[1].text.find("Not available: NEWAREA requested from uplink\n"), std::string::npos);
  EXPECT_TRUE(Logged("Not available: NEWAREA requested from 2:280/2"));
  // NEWAREA is already on record as requested, so the uplink gets no second message. Node 6 still
  // gets a record of its own as requester.
  Run(Msg(6, "SECRET", {"+NEWAREA"}));
  sent = Replies();
  ASSERT_EQ(sent.size(), 1u);  // the receipt alone
  auto recs = UplinkRecords();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(NetAddressToStr(recs[1].Requester), "2:280/6");
  // The same area twice in one request: twice in the message, two records.
  Run(Msg(5, "SECRET", {"+TWICE", "+TWICE"}));
  sent = Replies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "+TWICE\n+TWICE\n");
  // Two records for NEWAREA and two for TWICE. Repeats are held back only against earlier
  // requests, not within the one being processed.
  EXPECT_EQ(UplinkRecords().size(), 4u);
}

TEST_F(AreaMgrTest, ReRequestLimitSameTagsAndFullLists) {
  Data({Node(5)}, {});
  SetUplink(1, 2, 0);
  veldra::Setup.ReRequestCount = 3;
  // Writes a record straight into the database, so that a test can choose the resend count. The
  // fields not set here stay zero.
  auto add = [](const std::string& tag, int count) {
    UplinkDbaseRec rec{};
    rec.AreaTag.assign(tag);
    rec.Uplink = MakeNetAddress(2, 280, 2);
    rec.Requester = MakeNetAddress(2, 280, 5);
    rec.ResendCount.set(static_cast<std::uint16_t>(count));
    AppendDbRecord(RecTypes::Uplink, sizeof rec, &rec);
  };
  add("A", 0);
  add("A", 0);
  add("B", 3);
  add("C", 4);
  // With a limit of 3, B at 3 goes out once more and rises to 4, while C at 4 is not sent. Tag A
  // is sent once for its two records, and only the first of them is counted up. Options are 0, so
  // the tags carry no plus sign.
  ReRequestUplinks(false);
  auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "A\nB\n");
  EXPECT_TRUE(Logged("Re-sending uplink request to 2:280/2"));
  auto recs = UplinkRecords();
  // Four records went in: the two for A and the one for B remain, and C, past the limit, is gone.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].ResendCount.get(), 1);
  EXPECT_EQ(recs[1].ResendCount.get(), 0);
  EXPECT_EQ(recs[2].ResendCount.get(), 4);
  ReRequestUplinks(false);  // B now at 4: re-sent no more
  sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "A\n");
  // Together with the earlier records these are more tags than one message takes, so the same
  // uplink is sent two.
  for (int i = 0; i < 300; ++i) add("T" + std::to_string(i), 0);
  ReRequestUplinks(true);
  EXPECT_EQ(Replies().size(), 2u);
}

TEST_F(AreaMgrTest, ReLinkUsesEachKindsOwnTable) {
  FileMGRrec fed = Area("FED");
  // Type 2 marks an area we get from 2:280/2, type 1 one we only send there. Only the first kind
  // is worth asking for again, so SENT must not appear.
  fed.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 2};
  FileMGRrec notFed = Area("SENT");
  notFed.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 1};
  Data({Node(5)}, {fed, notFed});
  // Both uplinks have the same address. Only the options tell the one for fileechos from the one
  // for conferences, so a mixed-up table would put FED or CONF in the wrong message.
  SetUplink(1, 2, uoPlusPrefix);
  SetUplink(2, 2, kUplinkServesConferences);
  EchoMGRrec conf{};
  conf.Tag.assign("CONF");
  conf.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 2), 2};
  AddEchoArea(conf);
  ReLinkUplinks();
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "+FED\n");
  EXPECT_EQ(sent[1].text, "CONF\n");
  EXPECT_TRUE(Logged("Re-linking fileechos with 2:280/2"));
}

TEST_F(AreaMgrTest, FakeRequests) {
  Data({Node(5)}, {Area("FILEECHO")});
  // A fake request has no message file: the address and the areas come from the program arguments,
  // and the file name stays empty.
  ProgramArgs = {"FAKEFIX", "2:280/9", "+FILEECHO"};
  AreaMgrRequest r;
  ProcessAreaMgrRequest(r, "", true, true);
  EXPECT_TRUE(Logged("Unable to process FakeReq, unknown node : 2:280/9"));
  EXPECT_TRUE(Replies().empty());
  // One argument may name several areas, separated by commas.
  ProgramArgs = {"FAKEFIX", "2:280/5", "+FILEECHO,+NONE"};
  ProcessAreaMgrRequest(r, "", true, true);
  EXPECT_TRUE(Logged("Process FakeReq for 2:280/5"));
  const auto sent = Replies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("Added  : FILEECHO, FILEECHO files\nUnknown: NONE\n"), std::string::npos);
  // The argument list is global, so it is emptied here to keep it from reaching later tests.
  ProgramArgs.clear();
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// A request written by crashwrite and tossed by crashmail into its netmail
// folder is answered from that folder.
TEST_F(AreaMgrTest, CrashmailTossedRequestIsAnswered) {
  testing::ExpectPeerInstalled("crashwrite");
  testing::ExpectPeerInstalled("crashmail");
  // Node 5 matches the sender address given to crashwrite below, and "secret" in the subject
  // matches its default password.
  Data({Node(5)}, {Area("FOO")});
  testing::CrashmailSystem cm(tmp.path() + "/cm", "2:280/1", "2:280/5");
  const std::string pkt = tmp.dir() + "pkt/";
  p::MakeDirPath(pkt);
  testing::WriteFile(tmp.dir() + "body.txt", "+FOO\n%PKTPASSWORD newpw\n");
  ASSERT_EQ(testing::RunPeer({"crashwrite", "DIR", pkt, "FROMNAME", "Sysop 5", "FROMADDR", "2:280/5.0", "TONAME",
                              "VELDRA", "TOADDR", "2:280/1", "SUBJECT", "secret", "TEXT", tmp.dir() + "body.txt"})
                .exitCode,
            0);
  const testing::PeerRun toss = cm.Run({"TOSSDIR", pkt, "NOSECURITY"});
  ASSERT_EQ(toss.exitCode, 0) << toss.output << cm.newLog;
  std::vector<std::string> names;
  p::ListDirectory(cm.netmail, names);
  int answered = 0;
  for (const std::string& n : names) {
    const std::string file = cm.netmail + "/" + n;
    // Skips files in the folder that are too short to be a message. The count afterwards makes
    // sure exactly one request was found and run.
    if (ReadAll(file).size() < 190) continue;
    Run(file);
    ++answered;
  }
  ASSERT_EQ(answered, 1);
  const auto sent = Replies();
  // The password change and the area link are answered in separate messages, the password first.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].text.find("PKT password successfully changed."), std::string::npos);
  EXPECT_NE(sent[1].text.find("Added  : FOO, FOO files"), std::string::npos);
  FindNode(MakeNetAddress(2, 280, 5));
  EXPECT_EQ(CurNode->PktPassword.str(), "NEWPW");
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// FAKEFIX through the processor program: the fileecho is connected and the
// system answered; an unknown address is refused.
TEST(AreaMgrProgram, FakeFixConnectsAndAnswers) {
  // Everything goes through files, because the program runs as its own process and shares no
  // globals with the test.
  testing::TempDir root;
  const std::string dir = root.dir();
  for (const char* sub : testing::kSystemDirs) ASSERT_EQ(p::MakeDirPath(dir + sub), 0);
  {
    // The block ends the life of the setup and data file objects before the program opens the same
    // files.
    TSetupFile setup;
    setup.SetDefaults();
    VELDRAcfg& s = setup.Record();
    s.SysopName = "Sys Op";
    s.Akas[0] = MakeNetAddress(2, 280, 1);
    testing::SetSystemPaths(s, dir);
    ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(dir));
    NodeMGRrec n = testing::Node(2, 280, 5, "Sysop 5");
    n.AuthGroups.add(0);
    ASSERT_TRUE(nodes.Add(n));
    TFAreasFile echoes;
    ASSERT_TRUE(echoes.CreateNew(dir));
    ASSERT_TRUE(echoes.Add(testing::Echo("FILEECHO", 0, "Some files")));
  }
  // The VELDRA variable points the program at the temporary system. Only the start is checked
  // here; the result is judged by the log and the netmail folder.
  auto run = [&](const std::string& addr) {
    p::ProcessOptions options;
    options.captureOutput = true;
    options.workDir = dir;
    p::ProcessResult result;
    EXPECT_EQ(p::RunProcess({"env", "VELDRA=" + dir, "TERM=dumb", VELDRA_BIN_DIR "/veldra", "FAKEFIX", addr,
                             "+FILEECHO"},
                            options, result),
              0);
    return result.output;
  };
  const std::string output = run("2:280/5");
  std::string logText = testing::ReadFile(dir + "veldra.log");
  EXPECT_NE(logText.find("Process FakeReq for 2:280/5"), std::string::npos) << logText << output;
  EXPECT_NE(logText.find("Adding: FILEECHO"), std::string::npos) << logText;
  std::vector<std::string> names;
  p::ListDirectory(dir + "netmail", names);
  ASSERT_EQ(names.size(), 1u) << logText;
  run("2:280/9");
  logText = testing::ReadFile(dir + "veldra.log");
  EXPECT_NE(logText.find("Unable to process FakeReq, unknown node : 2:280/9"), std::string::npos) << logText;
  // Cleared so that the count does not depend on whether ListDirectory appends. It must still be
  // 1, since the refused address gets no reply.
  names.clear();
  p::ListDirectory(dir + "netmail", names);
  EXPECT_EQ(names.size(), 1u);
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// Our receipt, written into crashmail's netmail folder, is exported by
// crashmail and tossed by a second crashmail at the requesting system.
TEST_F(AreaMgrTest, ReceiptsTravelThroughCrashmail) {
  testing::ExpectPeerInstalled("crashmail");
  Data({Node(5)}, {Area("FOO")});
  testing::CrashmailSystem here(tmp.path() + "/here", "2:280/1", "2:280/5", true);
  testing::CrashmailSystem there(tmp.path() + "/there", "2:280/5", "2:280/1");
  // Set after SetUp, so that receipts go straight into the folder crashmail scans, not into the
  // out folder of the fixture.
  veldra::Setup.NetmailOutPath.assign(here.netmail + "/");
  // crashmail keeps its high-water mark in 1.msg and exports from 2.msg on.
  testing::WriteFile(here.netmail + "/1.msg", std::string(190, '\0'));
  Run(Msg(5, "SECRET", {"+FOO"}));
  // The netmail writer names its files N.MSG; crashmail on Linux reads N.msg.
  std::vector<std::string> written;
  p::ListDirectory(here.netmail, written);
  for (const std::string& n : written)
    if (n.size() > 4 && n.substr(n.size() - 4) == ".MSG")
      p::RenameNoReplace(here.netmail + "/" + n, here.netmail + "/" + n.substr(0, n.size() - 4) + ".msg");
  const testing::PeerRun scan = here.Run({"SCAN"});
  ASSERT_EQ(scan.exitCode, 0) << scan.output << here.newLog;
  std::vector<std::string> packets;
  p::ListDirectory(here.out, packets);
  // The packet name has eight hex digits: 280 is 0118 and node 5 is 0005, which gives 01180005 and
  // twelve characters with the extension. The copy is renamed to .pkt so that the second system
  // finds it in its inbound.
  ASSERT_FALSE(packets.empty()) << here.newLog;
  // Its outbound holds the packet as a Binkley-style "<net><node>.?ut".
  for (const std::string& n : packets)
    if (n.size() == 12 && n.substr(10) == "ut")
      p::CopyFileData(here.out + "/" + n, there.in + "/" + n.substr(0, 8) + ".pkt", false);
  const testing::PeerRun toss = there.Run({"TOSS"});
  ASSERT_EQ(toss.exitCode, 0) << toss.output << there.newLog;
  std::vector<std::string> names;
  p::ListDirectory(there.netmail, names);
  // Without this flag the test would pass on an empty folder, as the checks in the loop would
  // never run.
  bool found = false;
  for (const std::string& n : names) {
    const std::string bytes = testing::ReadFile(there.netmail + "/" + n);
    if (bytes.size() < 190) continue;
    NetMail h;
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(h.ToUserName.str(), "Sysop 5");
    EXPECT_EQ(h.Subject.str(), "VELDRA receipt");
    // The raw file is searched, so the line must still end in CR after two passes through
    // crashmail.
    EXPECT_NE(bytes.find("Added  : FOO, FOO files\r"), std::string::npos);
    found = true;
  }
  EXPECT_TRUE(found) << there.newLog;
}

// ---- %RESEND through the processor program ----

// The TIC of a resent file names that file's size, and the next system,
// which checks sizes, takes the file.
TEST(AreaMgrResend, TheResentFilesTicHasItsSizeAndIsAccepted) {
  // The first system sends to the second. Both run the real program on their own directories, and
  // the test carries the files from one to the other.
  testing::TempDir root;
  const std::string u = root.dir() + "u/", d = root.dir() + "d/";
  testing::WritePairSystem(u, 1, {{2, "DOWNPW", 1}});
  testing::WritePairSystem(d, 2, {{1, "DOWNPW", 3}});
  // The bit is added to the commands already allowed instead of replacing them.
  testing::EditPairSetup(u, [](VELDRAcfg& s) { s.AreaMgrCommands.set(s.AreaMgrCommands.get() | (1u << 9)); });
  {
    // The manager password is separate from the link password DOWNPW, so it is put into the node
    // record here. The block closes the node file before the program needs it.
    TNodeFile nodes;
    ASSERT_TRUE(nodes.Open(u));
    const int at = nodes.Find(MakeNetAddress(2, 5020, 2));
    NodeMGRrec node;
    ASSERT_TRUE(nodes.Read(at, node));
    node.MgrPassword.assign("MGRPW");
    ASSERT_TRUE(nodes.Update(at, node));
  }
  const std::string file(1000, 'k');
  testing::WriteFile(u + "areas/LINUX/KERNEL.ZIP", file);
  // A resend finds only files that are described here.
  testing::WriteFile(u + "areas/LINUX/FILES.BBS", "KERNEL.ZIP  Linux kernel sources\r\n");
  // The NUL closes the message text. Net 5020 makes the sender 2:5020/2, the node that was just
  // given its password.
  testing::WriteFile(u + "netmail/2.msg", RequestBytes(5020, 2, "MGRPW", {"%RESEND LINUX:KERNEL.ZIP"}) + '\0');
  std::string output;
  ASSERT_NE(testing::RunProcessorProgram(u, "MGR", output), -1);
  const std::string uLog = testing::ReadFile(u + "veldra.log");
  std::vector<std::string> tics;
  p::ListDirectory(u + "tic", tics);
  ASSERT_EQ(tics.size(), 1u) << uLog;
  const std::string tic = testing::ReadFile(u + "tic/" + tics[0]);
  // The line breaks on both sides make these whole-line matches, so "Size 10000" would not pass.
  // 1000 is the length of the string written above.
  EXPECT_NE(tic.find("\r\nFile KERNEL.ZIP\r\nSize 1000\r\n"), std::string::npos) << tic;
  EXPECT_NE(tic.find("\r\nCrc " + HexLong(StrCrc32(file)) + "\r\n"), std::string::npos) << tic;

  // Stands in for the transfer: the TIC is passed on unchanged, together with the file it
  // describes.
  testing::WriteFile(d + "inbound/" + tics[0], tic);
  testing::WriteFile(d + "inbound/KERNEL.ZIP", file);
  testing::RunPairProcessor(d, output);
  // The file reaches the area only if the second system accepted the TIC; on failure its log is
  // printed.
  EXPECT_EQ(testing::ReadFile(d + "areas/LINUX/KERNEL.ZIP"), file) << testing::ReadFile(d + "veldra.log");
}

}  // namespace
}  // namespace veldra
