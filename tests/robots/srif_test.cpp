/*
 * Runs file requests from the parsing of their text up to a live mailer session. A request line
 * becomes names with passwords, an SRIF text becomes a FreqInfoRec, and ProcessSrifRequest or
 * ProcessVirfRequest then reads the request list and writes the response list that the mailer
 * sends from. The tests judge that response list, the log and the files left on disk. Parsing
 * reads the own address from the global Setup, so the parser tests that set it also reset it. The
 * binkd tests instead write a whole system to disk and let the veldra program answer.
 */
#include "robots/srif.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "foundation/setup_file.h"
#include "msgbase/mail_spool.h"
#include "msgbase/msg_pkt.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/robots/freq_fixture.h"

namespace veldra {
namespace {

using Names = std::vector<std::string>;

// What binkd 1.1a writes for an external request processor (a copy of one
// it wrote in a session: LF line ends, lower-case paths).
constexpr const char* kBinkdSrif =
    "Sysop Peers Sysop\n"
    "AKA 2:5020/2@fidonet\n"
    "Baud 115200\n"
    "Time -1\n"
    "RequestList /tmp/i44bk/a/inb/ddee0424.req\n"
    "ResponseList /tmp/i44bk/a/outb/139c0002.rsp\n"
    "RemoteStatus PROTECTED\n"
    "SystemStatus LISTED\n"
    "CallerID 127.0.0.1\n"
    "SessionType OTHER\n";

// Writes an entry as its name, then ! and the password if it has one, so a whole parse compares as
// plain strings. A name that begins with ! and has no password looks the same as it was typed, as
// in the case !x.
Names NamesOf(const std::vector<FreqEntryRec>& entries) {
  Names out;
  for (const FreqEntryRec& e : entries) out.push_back(e.Name + (e.Password.empty() ? "" : "!" + e.Password));
  return out;
}

TEST(RequestLine, NamesAndPasswords) {
  // A word that starts with ! becomes the password of the name before it, in upper case, while
  // names keep their case. A lone ! sets no password. The last case pins the lengths: the 52
  // letters of the name are cut to 40 and the 26 of the password to 20.
  const struct {
    const char* line;
    Names entries;
  } cases[] = {
      {"one.zip two.zip !secret", {"one.zip", "two.zip!SECRET"}},
      {"!x a.zip", {"!x", "a.zip"}},  // "!" right at the start is a name
      {"  a.zip   !pw   b.zip  ", {"a.zip!PW", "b.zip"}},
      {"a.zip !", {"a.zip"}},
      {"", {}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ !abcdefghijklmnopqrstuvwxyz",
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN!ABCDEFGHIJKLMNOPQRST"}},
  };
  for (const auto& c : cases) {
    std::vector<FreqEntryRec> entries;
    ParseRequestLine(c.line, entries);
    EXPECT_EQ(NamesOf(entries), c.entries) << c.line;
  }
}

TEST(RequestLine, AHundredEntriesAtMost) {
  std::vector<FreqEntryRec> entries;
  std::string line;
  for (int i = 0; i < 60; ++i) line += "F" + std::to_string(i) + " ";
  ParseRequestLine(line, entries);
  // The parser appends to the list it is given, so the limit counts over both calls: 60 from the
  // first leave room for 40 of the second, F0 to F39, which puts F39 at index 99.
  ParseRequestLine(line, entries);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries[99].Name, "F39");
}

TEST(RequestText, LineEndsAndTheCut) {
  // CR, LF, CR LF and LF CR each end one line. The plain literal stops at its NUL when it is
  // turned into a string, so the f after it is not part of the input.
  EXPECT_EQ(SplitRequestText("a\rb\nc\r\nd\n\re\0f", 0), (Names{"a", "b", "c", "d", "e"}));
  // With the length given, the NUL is part of the input and ends a line like the others. The
  // second LF adds an empty line, but no further line follows the last line end.
  EXPECT_EQ(SplitRequestText(std::string_view("a\0f\n\n", 5), 0), (Names{"a", "f", ""}));
  // A second argument other than 0 cuts each line: at 3, abcdef gives abc and its rest is dropped,
  // not carried into the next line.
  EXPECT_EQ(SplitRequestText("abcdef\nxy", 3), (Names{"abc", "xy"}));
}

TEST(SrifText, BinkdSrifAsWritten) {
  ResetSetupForTests();
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 1);
  FreqInfoRec info;
  ASSERT_TRUE(ParseSrifText(kBinkdSrif, info));
  EXPECT_EQ(NetAddressToStr(info.Address), "2:5020/2");
  EXPECT_EQ(info.Sysop, "Peers Sysop");
  EXPECT_EQ(info.Baud, 115200);
  EXPECT_EQ(info.BaudText, "115200");
  // Paths as the mailer wrote them: upper-casing would name other files.
  EXPECT_EQ(info.RequestList, "/tmp/i44bk/a/inb/ddee0424.req");
  EXPECT_EQ(info.ResponseList, "/tmp/i44bk/a/outb/139c0002.rsp");
  EXPECT_TRUE(info.Listed);
  EXPECT_TRUE(info.Protected);
  ResetSetupForTests();
}

TEST(SrifText, KeywordRules) {
  ResetSetupForTests();
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  // Keywords are read in any case, but the value Listed does not count as LISTED. A PASSWORD line
  // sets or clears the protected state just as REMOTESTATUS does, and the later of the two holds:
  // with text it protects, empty it does not. With zone 2 and net 280 from the own address, aka 9
  // reads as 2:280/9.
  const struct {
    const char* what;
    const char* text;
    const char* address;
    bool listed, isProtected;
  } cases[] = {
      {"first usable AKA counts, domain dropped", "AKA @fido\nAKA 2:280/7@fidonet\nAKA 3:1/1\n", "2:280/7", false,
       false},
      {"missing parts from the own address", "aka 9\n", "2:280/9", false, false},
      {"an unreadable AKA is no address", "AKA fido\nAKA 2:28x/7\nAKA 2:280/\n", "none", false, false},
      {"an unreadable AKA leaves the next one", "AKA garbage@fidonet\nAKA 2:280/7\n", "2:280/7", false, false},
      {"Listed is not LISTED", "SystemStatus Listed\n", "none", false, false},
      {"later REMOTESTATUS wins", "Password x\nRemoteStatus UNPROTECTED\n", "none", false, false},
      {"later PASSWORD wins", "RemoteStatus PROTECTED\nPassword secret\r\nSYSTEMSTATUS LISTED\r\n", "none", true,
       true},
      {"an empty PASSWORD", "RemoteStatus PROTECTED\nPassword\n", "none", false, false},
  };
  for (const auto& c : cases) {
    FreqInfoRec info;
    // A text without a usable address still parses; ProcessSrifRequest is what turns it down
    // later.
    ASSERT_TRUE(ParseSrifText(c.text, info)) << c.what;
    // Zone 0 marks that no address was read.
    EXPECT_EQ(info.Address.zone.get() == 0 ? "none" : NetAddressToStr(info.Address), c.address) << c.what;
    EXPECT_EQ(info.Listed, c.listed) << c.what;
    EXPECT_EQ(info.Protected, c.isProtected) << c.what;
  }
  FreqInfoRec info;
  // The slash makes this path 256 characters, one more than the 255 that the next line passes. A
  // cut path would name another file, so the parse fails instead.
  EXPECT_FALSE(ParseSrifText("ResponseList /" + std::string(255, 'x') + "\n", info)) << "never cut";
  EXPECT_TRUE(ParseSrifText("ResponseList /" + std::string(254, 'x') + "\n", info));
  EXPECT_EQ(info.ResponseList.size(), 255u);
  ResetSetupForTests();
}

// Sets up one area FILES of group 1 with two files. Response gives the response list by lines, and
// inbound and the base's outbound hold the request and response files of the tests.
class SrifRequest : public testing::FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    // Opens group 1 without regard to a node record; the e-mail test clears it and then gets
    // nothing.
    veldra::Setup.FileRequests.Groups1.add(1);
    files = Dir("files");
    File(files, "ONE.ZIP");
    // The mixed case shows whether an answer carries the name as it is on disk: two.txt is asked
    // for and Two.Txt comes back.
    File(files, "Two.Txt");
    Areas({Area("FILES", 1, files)});
    inbound = Dir("inb");
  }
  std::vector<std::string> Response(const std::string& name) {
    std::vector<std::string> out;
    const std::string text = testing::ReadFile(name);
    for (std::size_t i = 0; i < text.size();) {
      // Splits at LF alone, so a CR in the response list would stay in the line and fail the
      // comparison. A last line without LF is still returned.
      std::size_t end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(i, end - i));
      i = end + 1;
    }
    return out;
  }
  std::string files, inbound;
};

TEST_F(SrifRequest, SrifFileAnswered) {
  const std::string req = inbound + "ddee0424.req";
  const std::string rsp = outbound + "139c0005.rsp";
  testing::WriteFile(req, "one.zip two.txt !pw\nnothere.zip\n");
  const std::string srif = Text("139c0005.srf", "Sysop Remote Sysop\nAKA 2:280/5@fidonet\nBaud 9600\nRequestList " +
                                                    req + "\nResponseList " + rsp +
                                                    "\nRemoteStatus PROTECTED\nSystemStatus LISTED\n");
  ProcessSrifRequest("-srif " + srif + " ");
  const std::vector<std::string> lines = Response(rsp);
  // The report packet comes first, then one line for each file found; the name not found has no
  // line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(".pkt"));
  // A leading + tells the mailer to keep the file after sending, as area files must be; the binkd
  // test below sees files with - deleted.
  EXPECT_EQ(lines[1], "+" + files + "ONE.ZIP");
  EXPECT_EQ(lines[2], "+" + files + "Two.Txt");
  EXPECT_FALSE(testing::Exists(req)) << "the request list is erased";
  EXPECT_TRUE(testing::Exists(srif)) << "the SRIF file is kept";
  EXPECT_EQ(Logged('#'), (Names{"Processing file request from 2:280/5", "  Sysop: Remote Sysop",
                                "  Response file: " + rsp, "  Request file : " + req, "  FREQ: one.zip",
                                "  FREQ: two.txt", "  FREQ: nothere.zip", "Unable to open REQUEST.IDX file, scanning areas instead", "  Send: " + files + "ONE.ZIP",
                                "  Send: " + files + "Two.Txt"}));
  EXPECT_TRUE(HasLine("  Not found: NOTHERE.ZIP", '?'));
  platform::RemoveFile(rsp);
}

TEST_F(SrifRequest, CommandLineForm) {
  const std::string req = inbound + "x.req";
  const std::string rsp = outbound + "x.rsp";
  // No sixth word: the response list names the request too; the mailer
  // reads the answer from the same file.
  testing::WriteFile(rsp, "ONE.ZIP\n");
  // The words are address, sysop with _ for spaces, baud, status and response list, then an
  // optional request list.
  ProcessSrifRequest("2:280/5 Remote_Sysop 2400 secure " + rsp + " ");
  EXPECT_TRUE(HasLine("  Sysop: Remote Sysop", '#'));
  EXPECT_TRUE(HasLine("  Request file : " + rsp, '#'));
  const std::vector<std::string> lines = Response(rsp);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "+" + files + "ONE.ZIP");
  platform::RemoveFile(rsp);

  ClearLog();
  testing::WriteFile(req, "TWO.TXT\n");
  // Without a zone the address takes 2 from the own address. The sixth word names a request list
  // of its own, which is erased once it is answered.
  ProcessSrifRequest("280/5 Remote 0 - " + rsp + " " + req + " ");
  EXPECT_TRUE(HasLine("Processing file request from 2:280/5", '#'));
  EXPECT_EQ(Response(rsp).back(), "+" + files + "Two.Txt");
  EXPECT_FALSE(testing::Exists(req));
  platform::RemoveFile(rsp);
}

TEST_F(SrifRequest, InvalidDescriptionsAreRefused) {
  // At 301 characters this path is over the limit of 255, so the parse itself fails. The other
  // descriptions below are refused because they lack a usable address or a response list, or
  // because the file does not exist.
  const std::string longPath = "/" + std::string(300, 'r');
  const std::string noAka = Text("a.srf", "RequestList " + inbound + "a.req\nResponseList " + outbound + "a.rsp\n");
  const std::string tooLong =
      Text("b.srf", "AKA 2:280/5\nRequestList " + longPath + "\nResponseList " + outbound + "b.rsp\n");
  const std::string noResponse = Text("c.srf", "AKA 2:280/5\nRequestList " + inbound + "c.req\n");
  // Read as the own address, it would have this system's rights.
  testing::WriteFile(inbound + "e.req", "ONE.ZIP\n");
  const std::string badAka =
      Text("e.srf", "AKA own\nRequestList " + inbound + "e.req\nResponseList " + outbound + "e.rsp\n");
  for (const std::string& srif : {noAka, tooLong, noResponse, badAka, tmp.file("missing.srf")}) {
    ClearLog();
    ProcessSrifRequest("-SRIF " + srif + " ");
    EXPECT_EQ(Logged(), Names{"Invalid SRIF file: " + srif});
  }
  ClearLog();
  ProcessSrifRequest("2:280/5 ");
  EXPECT_EQ(Logged(), Names{"Invalid command line options: 2:280/5 "});
  EXPECT_FALSE(testing::Exists(outbound + "a.rsp"));
  ClearLog();
  // The same rule for the command line: a first word that is no address refuses the request, and
  // the request file stays.
  ProcessSrifRequest("own Remote 0 - " + outbound + "e.rsp " + inbound + "e.req ");
  EXPECT_EQ(Logged(), Names{"Invalid command line options: own Remote 0 - " + outbound + "e.rsp " + inbound + "e.req "});
  EXPECT_FALSE(testing::Exists(outbound + "e.rsp")) << "nothing answered";
  EXPECT_TRUE(testing::Exists(inbound + "e.req"));

  ClearLog();
  const std::string srif = Text("d.srf", "AKA 2:280/5\nRequestList " + inbound + "gone.req\nResponseList " +
                                             outbound + "d.rsp\n");
  // This description is valid, so the failure comes one step later, when the request list cannot
  // be read.
  ProcessSrifRequest("-SRIF " + srif);
  EXPECT_TRUE(HasLine("Unable to read request file: " + inbound + "gone.req", '?'));
  EXPECT_FALSE(testing::Exists(outbound + "d.rsp")) << "no response list";
}

TEST_F(SrifRequest, EmailRequestAnsweredAsFromAnUnknownSystem) {
  // The sender's node may have every group; the From line can be forged.
  veldra::Setup.FileRequests.Groups1.clear();
  {
    // The block closes the node file before OpenNodeList reads it.
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(SetupDir));
    NodeMGRrec n = testing::Node(2, 280, 5, "Remote", "remote@example.org");
    // With all 256 groups the node could have the file if its record were used; Not found below
    // shows that it is not.
    for (int g = 0; g < 256; ++g) n.AuthGroups.add(static_cast<std::uint8_t>(g));
    ASSERT_TRUE(nodes.Add(n));
  }
  OpenNodeList();
  // Leaves NodeFound set, as the transport does before it hands a request over; the call has to
  // put that state back.
  FindNodeByEmail("remote@example.org");
  ASSERT_TRUE(NodeFound);
  testing::WriteFile(VirfRequestPath(), "remote@example.org\nONE.ZIP\n");
  // The first line names the asker, the rest are requests. The answer overwrites the same file, so
  // an empty file is the answer when nothing was found, and the call still succeeds.
  EXPECT_TRUE(ProcessVirfRequest());
  EXPECT_TRUE(NodeFound) << "the transport's lookup is given back";
  EXPECT_EQ(testing::ReadFile(VirfRequestPath()), "") << "the response list, not the request";
  EXPECT_TRUE(HasLine("Processing file request from remote@example.org", '#'));
  EXPECT_TRUE(HasLine("  Not found: ONE.ZIP", '?'));

  veldra::Setup.FileRequests.Groups1.add(1);
  testing::WriteFile(VirfRequestPath(), "remote@example.org\r\nONE.ZIP two.txt\r\n");
  EXPECT_TRUE(ProcessVirfRequest());
  EXPECT_EQ(Response(VirfRequestPath()), (Names{"+" + files + "ONE.ZIP", "+" + files + "Two.Txt"}));

  ClearLog();
  testing::WriteFile(VirfRequestPath(), "remote@example.org\n");
  EXPECT_FALSE(ProcessVirfRequest());
  EXPECT_EQ(Logged(), Names{"VIRF file is invalid"});
  platform::RemoveFile(VirfRequestPath());
}

// ---- Through binkd ----

// The answering system 2:5020/1 in dir: one fileecho FILES (group 1) with
// ONE.ZIP, TWO.TXT and TWO.DOC; the asking node 2:5020/2, known, with
// TICs of requested files; the service SVC; the report template FREQREP.
void WriteAnsweringSystem(const std::string& dir) {
  // A failed ASSERT leaves only this function; the test that called it goes on and fails at a
  // later check.
  for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue", "areas/files", "service"})
    ASSERT_EQ(platform::MakeDirPath(dir + sub), 0);
  testing::WriteFile(dir + "areas/files/ONE.ZIP", std::string(3000, 'z'));
  testing::WriteFile(dir + "areas/files/TWO.TXT", "two\n");
  testing::WriteFile(dir + "areas/files/TWO.DOC", "doc\n");
  // TWO.TXT has no description here; the text for ONE.ZIP comes back in the Desc line of its TIC.
  testing::WriteFile(dir + "areas/files/FILES.BBS", "ONE.ZIP  The first file\n");
  // The script writes its first argument to SVC.TXT. The magic record passes %A, which arrives as
  // the asker's address, 2:5020/2.
  testing::WriteScript(dir + "svc.sh", "echo \"service for $1\" > '" + dir + "service/SVC.TXT'");
  testing::WriteFile(dir + "FREQREP.apl",
                     "Hello @FREQFROM,\n@FILEBEGIN\nSent @FILENAME\n@END\n"
                     "@REQUESTBEGIN\nFailed @REQUESTNAME: @REQUESTERR\n@END\n");
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.Akas[0] = MakeNetAddress(2, 5020, 1);
  s.SysopName = "Answering Sysop";
  s.NetmailPath = dir + "netmail/";
  s.InboundPath = dir + "inbound/";
  s.OutboundPath = dir + "outbound/";
  s.TicOutPath = dir + "tic/";
  s.QueuePath = dir + "queue/";
  s.TemplatePath = dir;
  s.LogFileName = "veldra.log";
  s.FileRequests.ReportTemplate = "FREQREP";
  s.FileRequests.ResponseListStyle = 0;
  ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(dir));
  NodeMGRrec node = testing::Node(2, 5020, 2, "Sysop b");
  node.AuthGroups.add(1);
  node.TicWithFreq = true;
  node.TicMode = kTicNormal;
  node.EchoPassword = "TICPW";
  ASSERT_TRUE(nodes.Add(node));
  // The files are closed here because another process, the veldra program that answers the
  // session, opens them.
  nodes.Close();
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(dir));
  FileMGRrec files = testing::Echo("FILES", 1, "Files to request");
  files.DestDir = dir + "areas/files/";
  ASSERT_TRUE(echoes.Add(files));
  echoes.Close();
  TMagicFile magic;
  ASSERT_TRUE(magic.CreateNew(dir));
  MagicFileMgrRec svc = testing::Magic("SVCPW", mtService, "SVC");
  svc.Path = dir + "service/";
  svc.Path2 = dir + "svc.sh %A";
  ASSERT_TRUE(magic.Add(svc));
  magic.Close();
}

Names TextLines(const std::string& text) { return SplitRequestText(text, 0); }

// The request list req, sent by 2:5020/2 in a binkd session, answered by the
// system in dir; what came of it in out (see freq_binkd.sh).
testing::PeerRun AnswerOverBinkd(const testing::TempDir& tmp, const std::string& system, const std::string& req,
                                 const std::string& out) {
  return testing::RunPeer({"env", "TMPDIR=" + tmp.dir(), "bash", VELDRA_SOURCE_DIR "/tests/robots/freq_binkd.sh",
                           system, VELDRA_BIN_DIR "/veldra", req, out});
}

TEST(SrifBinkd, RequestAnsweredDuringASession) {
  testing::ExpectPeerInstalled("binkd");
  testing::TempDir tmp;
  const std::string system = tmp.dir() + "a-system/";
  WriteAnsweringSystem(system);
  const std::string out = tmp.dir() + "out/";
  const std::string req = tmp.file("request.req");
  // TWO.T* must match TWO.TXT and not TWO.DOC. The line with ../ names an existing file outside
  // the area and must fail, and the service gets its password in lower case.
  testing::WriteFile(req, "ONE.ZIP !secret TWO.T*\n../setup.vdr\nSVC !svcpw\n");
  const testing::PeerRun run = AnswerOverBinkd(tmp, system, req, out);
  ASSERT_EQ(run.exitCode, 0) << run.output << testing::ReadFile(out + "a-binkd.log");

  // binkd's SRIF, read as it stands.
  FreqInfoRec info;
  ResetSetupForTests();
  veldra::Setup.Akas[0] = MakeNetAddress(2, 5020, 1);
  ASSERT_TRUE(ParseSrifText(testing::ReadFile(out + "srif.copy"), info));
  ResetSetupForTests();
  EXPECT_EQ(NetAddressToStr(info.Address), "2:5020/2");
  EXPECT_EQ(info.Sysop, "Sysop b");
  EXPECT_TRUE(info.ResponseList.ends_with("/a/outb/139c0002.rsp")) << info.ResponseList;
  EXPECT_TRUE(info.RequestList.ends_with(".req")) << info.RequestList;
  EXPECT_TRUE(info.Listed && info.Protected);
  EXPECT_EQ(testing::ReadFile(out + "veldra-exit.txt"), "0\n") << testing::ReadFile(out + "veldra-output.txt");

  // The response list: the report packet, the files with their TICs, the
  // service's output.
  const Names response = TextLines(testing::ReadFile(out + "response.copy"));
  // Packet, service output, then each area file followed by its TIC. Files made for this answer
  // carry - and are deleted once sent, area files carry + and stay.
  ASSERT_EQ(response.size(), 6u) << testing::ReadFile(out + "response.copy");
  EXPECT_TRUE(response[0].starts_with("-" + system + "outbound/") && response[0].ends_with(".pkt"));
  EXPECT_EQ(response[1], "-" + system + "service/SVC.TXT");
  EXPECT_EQ(response[2], "+" + system + "areas/files/ONE.ZIP");
  EXPECT_TRUE(response[3].starts_with("-" + system + "tic/"));
  EXPECT_EQ(response[4], "+" + system + "areas/files/TWO.TXT");
  EXPECT_TRUE(response[5].starts_with("-" + system + "tic/"));

  // What reached B: the files byte-identical, nothing from outside the area.
  const std::string inbound = out + "inbound/";
  std::vector<std::string> arrived;
  platform::ListDirectory(inbound, arrived);
  EXPECT_EQ(testing::ReadFile(inbound + "ONE.ZIP"), std::string(3000, 'z'));
  EXPECT_EQ(testing::ReadFile(inbound + "TWO.TXT"), "two\n");
  EXPECT_EQ(testing::ReadFile(inbound + "SVC.TXT"), "service for 2:5020/2\n");
  EXPECT_FALSE(testing::Exists(inbound + "setup.vdr"));
  EXPECT_FALSE(testing::Exists(inbound + "TWO.DOC"));
  std::string pkt;
  std::vector<std::string> tics;
  for (const std::string& name : arrived) {
    if (name.ends_with(".pkt")) pkt = inbound + name;
    if (name.ends_with(".TIC")) tics.push_back(testing::ReadFile(inbound + name));
  }
  // Packet, SVC.TXT, two area files and two TICs make six, so nothing else reached the asker.
  EXPECT_EQ(arrived.size(), 6u);
  ASSERT_EQ(tics.size(), 2u);
  const std::string& oneTic = tics[0].find("File ONE.ZIP") != std::string::npos ? tics[0] : tics[1];
  EXPECT_TRUE(oneTic.starts_with("Area FILES\nOrigin 2:5020/1\nFrom 2:5020/1\nFile ONE.ZIP\nSize 3000\n"
                                 "Desc The first file\n"))
      << oneTic;
  EXPECT_TRUE(oneTic.ends_with("\nSeenby 2:5020/1\nPw TICPW\n"));
  // The senders deleted what they sent with "-": the packet and the TICs.
  // The answering binkd does so as its side of the session closes, which
  // can be a moment after the asker's side has ended.
  for (int wait = 0; wait < 100 && (testing::Exists(response[0].substr(1)) || testing::Exists(response[3].substr(1)));
       ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The wait gives up after 100 turns of 100 ms, ten seconds, and these checks then fail.
  EXPECT_FALSE(testing::Exists(response[0].substr(1)));
  EXPECT_FALSE(testing::Exists(response[3].substr(1)));
  EXPECT_TRUE(testing::Exists(system + "areas/files/ONE.ZIP"));

  // The report, in the packet that came with the files.
  ASSERT_FALSE(pkt.empty());
  int result = 0;
  std::string error;
  auto file = TPktFile::OpenReadOnly(pkt, result, error);
  ASSERT_TRUE(file) << error;
  TPktMessage msg;
  ASSERT_TRUE(file->ReadMessage(msg));
  EXPECT_EQ(msg.Subject, "File request report");
  EXPECT_EQ(msg.ToName, "Sysop b");
  EXPECT_EQ(msg.FromName, "Answering Sysop");
  // The line ends of the template have become CR. The refused name is reported in capitals, and
  // setup.vdr does exist, so its not being found shows that the path was not followed.
  for (const char* text : {"Hello Sysop b,\r", "Sent SVC.TXT\r", "Sent ONE.ZIP\r", "Sent TWO.TXT\r",
                           "Failed ../SETUP.VDR: File not found\r"})
    EXPECT_NE(msg.Text.find(text), std::string::npos) << text << "\n" << msg.Text;
  EXPECT_FALSE(file->ReadMessage(msg));
  file.reset();
  // crashmail, as B, tosses it as one netmail.
  testing::CrashmailSystem cm(tmp.dir() + "crashmail", "2:5020/2", "2:5020/1");
  platform::CopyFileData(pkt, cm.in + "/00000001.pkt", false);
  const testing::PeerRun toss = cm.Run({"TOSS"});
  EXPECT_EQ(toss.exitCode, 0) << toss.output;
  EXPECT_EQ(cm.Errors(), "") << cm.newLog;
  EXPECT_NE(toss.output.find("Imported messages:      1"), std::string::npos) << toss.output;
  EXPECT_NE(toss.output.find("Bad messages:      0"), std::string::npos) << toss.output;
  std::vector<std::string> netmail;
  platform::ListDirectory(cm.netmail, netmail);
  EXPECT_EQ(netmail.size(), 1u);
}

// Request commands of a known node: every answer goes into the one report
// packet that the response list sends, so all of them reach the asker and
// none stays behind in the outbound.
TEST(SrifBinkd, EveryAnswerOfTheRequestCommandsReachesTheAsker) {
  testing::ExpectPeerInstalled("binkd");
  testing::TempDir tmp;
  const std::string system = tmp.dir() + "a-system/";
  WriteAnsweringSystem(system);
  for (const char* name : {"LIST", "QUERY", "FILEMGR"})
    testing::WriteFile(system + name + ".apl", std::string("The ") + name + " answer\n");
  const std::string out = tmp.dir() + "out/";
  const std::string req = tmp.file("request.req");
  // %HELP is answered from the FILEMGR template, so three commands give three known texts.
  testing::WriteFile(req, "%LIST %QUERY %HELP\n");
  const testing::PeerRun run = AnswerOverBinkd(tmp, system, req, out);
  ASSERT_EQ(run.exitCode, 0) << run.output << testing::ReadFile(out + "a-binkd.log");
  const std::string log = testing::ReadFile(system + "veldra.log");

  const Names response = TextLines(testing::ReadFile(out + "response.copy"));
  ASSERT_EQ(response.size(), 1u) << testing::ReadFile(out + "response.copy") << log;
  EXPECT_TRUE(response[0].starts_with("-" + system + "outbound/") && response[0].ends_with(".pkt")) << response[0];
  Names left;
  // An empty outbound means that no second packet was left and that the sent one was deleted.
  platform::ListDirectory(system + "outbound", left);
  EXPECT_EQ(left, Names{}) << log;

  Names arrived;
  platform::ListDirectory(out + "inbound", arrived);
  ASSERT_EQ(arrived.size(), 1u) << log;
  int result = 0;
  std::string error;
  auto file = TPktFile::OpenReadOnly(out + "inbound/" + arrived[0], result, error);
  ASSERT_TRUE(file) << error;
  Names answers;
  TPktMessage msg;
  while (file->ReadMessage(msg)) {
    EXPECT_EQ(msg.ToName, "Sysop b");
    // The text must stand on a line of its own between two CRs. Names are collected in packet
    // order, so the comparison also checks that order and finds repeats.
    for (const char* name : {"LIST", "QUERY", "FILEMGR"})
      if (msg.Text.find(std::string("\rThe ") + name + " answer\r") != std::string::npos) answers.push_back(name);
  }
  EXPECT_EQ(answers, (Names{"LIST", "QUERY", "FILEMGR"})) << log;
}

}  // namespace
}  // namespace veldra
