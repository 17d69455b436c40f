#include "tic/processor_run.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/exit_handler.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"
#include "msgbase/netmail_options.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/msgbase/mail_systems.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using veldra::testing::LogCapture;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::TmuxSession;
using veldra::testing::WriteFile;

const std::string kVeldra = std::string(VELDRA_BIN_DIR) + "/veldra";

// A small system the processor can run on: its directories, setup.vdr with
// a main log, one node and one fileecho.
void WriteSystem(const std::string& dir, const std::string& logName = "veldra.log") {
  for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue"})
    ASSERT_EQ(platform::MakeDirPath(dir + sub), 0);
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.Akas[0] = MakeNetAddress(2, 280, 1);
  s.NetmailPath = dir + "netmail/";
  s.InboundPath = dir + "inbound/";
  s.OutboundPath = dir + "outbound/";
  s.TicOutPath = dir + "tic/";
  s.QueuePath = dir + "queue/";
  s.LogFileName = logName;
  ASSERT_TRUE(setup.SaveToFile(dir + "setup.vdr"));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(dir));
  ASSERT_TRUE(nodes.Add(veldra::testing::Node(2, 280, 2)));
  nodes.Close();
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(dir));
  ASSERT_TRUE(echoes.Add(veldra::testing::Echo("LINUX")));
  echoes.Close();
}

// Runs the program with its output taken; the exit code.
int RunVeldra(const std::vector<std::string>& args, const std::string& dir, std::string& output,
              const std::string& shellPrefix = "") {
  std::string cmd = shellPrefix + "exec env VELDRA='" + dir + "' TERM=dumb '" + kVeldra + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.workDir = dir;
  platform::ProcessResult result;
  EXPECT_EQ(platform::RunProcess({"bash", "-c", cmd}, options, result), 0);
  output = result.output;
  return result.exitCode;
}

std::vector<std::string> LogTexts(const std::string& log) {
  // Each line of the default log style: mark, blank, hh:mm:ss, two blanks, text.
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.size() > 12 && line[1] == ' ' && line[4] == ':') out.push_back(line.substr(0, 1) + " " + line.substr(12));
    at = end + 1;
  }
  // A run of a separate process may pass a second boundary.
  if (!out.empty() && out.back().size() > 7 && out.back().compare(out.back().size() - 7, 4, "(00:") == 0)
    out.back().replace(out.back().size() - 6, 5, "mm:ss");
  return out;
}

// The row of the screen on which text stands; -1 when it is not there.
int RowOf(const std::string& screen, const std::string& text) {
  const std::size_t at = screen.find(text);
  if (at == std::string::npos) return -1;
  int row = 0;
  for (std::size_t i = 0; i < at; ++i) row += screen[i] == '\n';
  return row;
}

class ProcessorRun : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  void Reset() {
    ResetProcessorEntriesForTests();
    ResetCommandLineForTests();
    ResetProcessorSetupForTests();
    ResetRunStatsForTests();
    ResetNetmailOptionsForTests();
    ResetSetupForTests();
    ResetLoggingForTests();
    ResetDataAccessForTests();
    ResetPathRulesForTests();
    ResetMgrRecLensForTests();
    ResetSetupDirForTests();
    SetConsoleSinkForTests(nullptr);
    platform::SetConsoleForTests(std::nullopt);
    platform::ResetEnvForTests();
  }
  TempDir dir;
};

TEST_F(ProcessorRun, CommandsRunInTheirOrderAndTheNetmailPassOnce) {
  std::vector<std::string> calls;
  const char* names[kProcessorEntryCount] = {"ImportTics",       "NetmailPass",        "MoveOrphansToRcvd",
                                             "AnnounceNewFiles", "SendNotifications",  "UpdateNodeCredit",
                                             "PackOutboundMail", "TossEchomail",       "FileFind",
                                             "ProcessSrifRequest", "ReRequestUplinks", "ReLinkUplinks",
                                             "FakeAreaMgrRequest", "ProcessInternetMail", "LoadTicArchiveRecords",
                                             "PackOutboundFiles"};
  for (std::size_t i = 0; i < kProcessorEntryCount; ++i)
    RegisterProcessorEntry(static_cast<ProcessorEntry>(i), [&calls, n = names[i]] { calls.push_back(n); });
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"FILE"}, {"ImportTics", "NetmailPass", "MoveOrphansToRcvd", "AnnounceNewFiles"}},
      {{"RELINK", "ECHO", "SCAN", "ANNOUNCE", "FILE", "REREQUEST", "FF", "CREDIT", "2:280/2", "5", "BILL"},
       {"ImportTics", "NetmailPass", "MoveOrphansToRcvd", "AnnounceNewFiles", "SendNotifications",
        "UpdateNodeCredit", "PackOutboundMail", "TossEchomail", "FileFind", "ReRequestUplinks", "ReLinkUplinks"}},
      {{"MGR", "SCAN"}, {"NetmailPass", "PackOutboundMail"}},
      {{"FILE", "MAIL"}, {"ProcessInternetMail", "ImportTics", "NetmailPass", "MoveOrphansToRcvd", "AnnounceNewFiles"}},
      {{"MGR"}, {"NetmailPass"}},
      {{"ANNOUNCE"}, {"AnnounceNewFiles"}},
      {{"RP", "-SRIF", "x.srf"}, {"ProcessSrifRequest"}},
      {{"FAKEFIX", "2:280/2", "+LINUX"}, {"FakeAreaMgrRequest"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ParseArguments(c.args));
    calls.clear();
    EXPECT_EQ(RunSelectedCommands(), 0);
    EXPECT_EQ(calls, c.calls) << c.args[0];
  }
}

TEST_F(ProcessorRun, ACommandThisBuildLacksIsNamedOnceAndEndsWith254) {
  std::vector<std::string> calls;
  RegisterProcessorEntry(ProcessorEntry::ImportTics, [&] { calls.push_back("ImportTics"); });
  RegisterProcessorEntry(ProcessorEntry::TossEchomail, [&] { calls.push_back("TossEchomail"); });
  ASSERT_TRUE(ParseArguments({"FILE", "ECHO", "BILL", "FAKEMGR"}) == false);  // FAKEMGR after a command
  ASSERT_TRUE(ParseArguments({"FILE", "ECHO", "BILL"}));
  LogCapture log;
  EXPECT_EQ(RunSelectedCommands(), 254);
  EXPECT_EQ(calls, (std::vector<std::string>{"ImportTics", "TossEchomail"}));
  std::vector<std::string> texts;
  for (const auto& l : log.lines) {
    EXPECT_EQ(l.mark, '!');
    texts.push_back(l.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Command File is not available in this build",
                                             "Command Bill is not available in this build"}));
}

TEST_F(ProcessorRun, AWholeRunInThisProcess) {
  WriteSystem(dir.dir());
  platform::SetEnvForTests("VELDRA", dir.path());
  std::string console;
  SetConsoleSinkForTests(&console);
  platform::SetConsoleForTests(platform::TestConsole{false, 25, ""});
  for (ProcessorEntry e : {ProcessorEntry::ImportTics, ProcessorEntry::NetmailPass, ProcessorEntry::MoveOrphansToRcvd,
                           ProcessorEntry::AnnounceNewFiles})
    RegisterProcessorEntry(e, [] {
      RunCounters.FilesImported += 1;
      RunCounters.FilesExported += 3;
    });
  ProgramArgs = {"FILE", "-NOKILL"};
  InstallProcessorExitProc();
  EXPECT_EQ(RunProgramEntry(RunProcessor), 8);
  EXPECT_EQ(SetupDir, dir.dir());
  const std::vector<std::string> lines = LogTexts(ReadFile(dir.file("veldra.log")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "# Command : File -NoKill",
                       "# File : Import   [4  ] Export   [12 ] Hatched  [0  ] In cost  [0.0]",
                       "% Active (mm:ss)",
                   }));
  EXPECT_EQ(console.find("Command :"), std::string::npos);
  EXPECT_NE(console.find("Active (00:0"), std::string::npos);
}

TEST_F(ProcessorRun, WithoutArgumentsTheProgramPrintsTheUsageAndEndsWithZero) {
  std::string out;
  EXPECT_EQ(RunVeldra({}, dir.dir(), out), 0);
  std::string usage;
  for (std::string_view line : UsageText) usage += std::string(line) + "\n";
  EXPECT_NE(out.find(usage), std::string::npos) << out;
  EXPECT_EQ(out.find("Press any key"), std::string::npos);  // no terminal, no pause
  EXPECT_EQ(RunVeldra({"-NOKILL"}, dir.dir(), out), 0);
  EXPECT_NE(out.find(usage), std::string::npos);
}

TEST_F(ProcessorRun, TheProgramRunsFileWithItsNetmailPassOverAnEmptySystem) {
  WriteSystem(dir.dir());
  std::string out;
  EXPECT_EQ(RunVeldra({"FILE"}, dir.dir(), out), 0);
  EXPECT_EQ(LogTexts(ReadFile(dir.file("veldra.log"))),
            (std::vector<std::string>{"# Command : File", "% Nothing to do (mm:ss)"}));
  EXPECT_EQ(out.find("is not available in this build"), std::string::npos);
}

TEST_F(ProcessorRun, FatalProblemsOfTheProgramEndWith254) {
  std::string out;
  // No setup at all.
  EXPECT_EQ(RunVeldra({"FILE"}, dir.dir(), out), 254);
  EXPECT_NE(out.find("File not found : '" + dir.file("setup.vdr") + "'"), std::string::npos);
  // A setup of an older layout is left as it is.
  WriteSystem(dir.dir());
  std::string bytes = ReadFile(dir.file("setup.vdr"));
  bytes[0] = 17;
  WriteFile(dir.file("setup.vdr"), bytes);
  EXPECT_EQ(RunVeldra({"FILE"}, dir.dir(), out), 254);
  EXPECT_NE(out.find("setup.vdr contains incorrect version identifier.\nPlease run VSETUP to correct the problem.\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir.file("setup.vdr")), bytes);
  // A missing directory, logged.
  bytes[0] = 18;
  WriteFile(dir.file("setup.vdr"), bytes);
  ASSERT_EQ(platform::RemoveDir(dir.file("queue")), 0);
  EXPECT_EQ(RunVeldra({"MGR"}, dir.dir(), out), 254);
  EXPECT_EQ(LogTexts(ReadFile(dir.file("veldra.log"))),
            (std::vector<std::string>{"# Command : Mgr",
                                      "! 'Queue path' directory not found: '" + dir.file("queue/") + "'"}));
}

TEST_F(ProcessorRun, AWriteErrorOnTheMainLogEndsTheRunThroughTheRunTimeErrorPath) {
  // The main log is larger than the file-size limit, so every line written
  // to it fails as on a full disk.
  WriteSystem(dir.dir());
  WriteFile(dir.file("veldra.log"), std::string(8192, '.') + "\n");
  std::string out;
  EXPECT_EQ(RunVeldra({"FILE"}, dir.dir(), out, "ulimit -f 4; "), 254);
  const std::uint32_t crc = StrCrc32("log write");
  const std::string address = HexWord(static_cast<std::uint16_t>(crc >> 16)) + ":" +
                              HexWord(static_cast<std::uint16_t>(crc & 0xFFFF));
  EXPECT_NE(out.find("\nDisk write error, program aborted.\nError address : " + address + "\n"), std::string::npos)
      << out;
  EXPECT_EQ(ReadFile(dir.file("veldra.log")), std::string(8192, '.') + "\n");
}

TEST_F(ProcessorRun, UsagePagesOnARealTerminal) {
  const std::string line19 = std::string(UsageText[18]);  // the last command
  const std::string line21 = "Switches:";
  const std::string last = "option passed on the commandline is an SRIF file";
  const std::string prompt = "Press any key to continue, [ESC] to abort";
  {
    TmuxSession s("'" + kVeldra + "'", dir.path(), 80, 25);
    std::string screen;
    ASSERT_TRUE(s.WaitFor(prompt, 10000, &screen)) << screen;
    EXPECT_NE(screen.find(line19), std::string::npos);
    EXPECT_EQ(screen.find(line21), std::string::npos);
    // Below the banner's three rows, the 19th line of the text, the (empty)
    // 20th, then the prompt.
    EXPECT_EQ(RowOf(screen, line19), 21);
    EXPECT_EQ(RowOf(screen, prompt), 23);
    s.SendKeys({"Escape"});
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.Capture().find(line21), std::string::npos);
  }
  {
    TmuxSession s("'" + kVeldra + "'", dir.path(), 80, 25);
    ASSERT_TRUE(s.WaitFor(prompt));
    s.SendKeys({"Down"});  // a cursor key begins with Esc, but is no Esc
    std::string screen;
    ASSERT_TRUE(s.WaitFor(last, 10000, &screen)) << screen;
    EXPECT_EQ(s.WaitExit(), 0);
    screen = s.Capture();
    // The 23 lines after the pause fit the page: no second prompt, and the
    // first one was written over.
    EXPECT_EQ(screen.find(prompt), std::string::npos) << screen;
    EXPECT_NE(screen.find(line21), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// veldra MAIL between two systems, each a process of its own: a (2:280/5,
// sysop@a.example) posts tagged mails to b (2:280/6, bob@b.example).

const std::string kAMail = veldra::testing::kMailOfA, kBMail = veldra::testing::kMailOfB;
constexpr std::int64_t kFileSeconds = 1686824430;  // the attached file's time

// Prints one line a mail of the mailbox: "Subject|To|first body line".
// normal: the mail files given; eudora: one mbox; soup: one file of
// length-prefixed mails.
const char* const kPythonMailbox = R"(
import email, struct, sys
style, paths = sys.argv[1], sys.argv[2:]
raw = []
for path in paths:
    data = open(path, 'rb').read()
    if style == 'soup':
        at = 0
        while at + 4 <= len(data):
            n = struct.unpack('>I', data[at:at + 4])[0]
            raw.append(data[at + 4:at + 4 + n])
            at += 4 + n
    elif style == 'eudora':
        cur = None
        for line in data.replace(b'\n\r', b'\n').replace(b'\r\n', b'\n').split(b'\n'):
            if line.startswith(b'From ???@???'):
                if cur is not None: raw.append(b'\n'.join(cur))
                cur = []
            elif cur is not None:
                cur.append(line)
        if cur is not None: raw.append(b'\n'.join(cur))
    else:
        raw.append(data)
for r in raw:
    m = email.message_from_bytes(r.replace(b'\n\r', b'\n').replace(b'\r\n', b'\n'))
    body = m.get_payload(decode=True).decode('latin-1').replace('\r', '\n').strip().split('\n')[0]
    print('|'.join([m['Subject'], m['To'], body]))
)";

class MailCommand : public ProcessorRun {
 protected:
  std::string A() const { return dir.dir() + run + "a/"; }
  std::string B() const { return dir.dir() + run + "b/"; }
  std::string run;  // a directory of its own for each pair of systems

  VELDRAcfg SystemSetup(char who, pop_style style) const {
    const std::string me = who == 'a' ? A() : B();
    TSetupFile setup;
    setup.SetDefaults();
    VELDRAcfg s = setup.Record();
    veldra::testing::FillMailSystem(s, me, who, style);
    s.OutboundPath = me + "outbound/";
    s.TicOutPath = me + "tic/";
    s.QueuePath = me + "queue/";
    s.LogFileName = "veldra.log";
    // The loader makes the outgoing mailbox the incoming one for these.
    if (style == pop_eudora || style == pop_soup) s.Mail.OutboxPath = me + "in/";
    return s;
  }
  void WriteMailSystem(char who, const VELDRAcfg& cfg) {
    const std::string me = who == 'a' ? A() : B();
    for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue", "in", "out", "copies", "files"})
      ASSERT_EQ(platform::MakeDirPath(me + sub), 0);
    TSetupFile setup;
    setup.SetDefaults();
    setup.Record() = cfg;
    ASSERT_TRUE(setup.SaveToFile(me + "setup.vdr"));
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(me));
    if (who == 'a')
      ASSERT_TRUE(nodes.Add(veldra::testing::Node(2, 280, 6, "Bob Receiver", kBMail)));
    else
      ASSERT_TRUE(nodes.Add(veldra::testing::Node(2, 280, 5, "Al Sender", kAMail)));
    nodes.Close();
    TFAreasFile echoes;
    ASSERT_TRUE(echoes.CreateNew(me));
    echoes.Close();
  }
  void MakeSystems(pop_style style) {
    WriteMailSystem('a', SystemSetup('a', style));
    WriteMailSystem('b', SystemSetup('b', style));
  }

  // The test driver: a posts a tagged netmail with text and an attached file
  // to b through the transport, then keeps its advanced serial in its setup.
  void PostFromA(pop_style style, const std::string& fileData) {
    Reset();
    veldra::Setup = SystemSetup('a', style);
    SetupDir = A();
    SetSetupSaveHook([] { return true; });
    AllocRecordBuffers();
    OpenNodeList();
    const std::string file = A() + "files/REPORT.ZIP";
    WriteFile(file, fileData);
    ASSERT_EQ(platform::SetModTime(file, kFileSeconds), 0);
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 280, 5), MakeNetAddress(2, 280, 6), "Weekly report", "Bob Receiver",
                     "Al Sender");
    rec.EmailAddr = kBMail;
    rec.TaggedMail = true;
    rec.Flavours.Add(FlavourType::Attach);
    rec.AttachPaths = {file};
    TextFile work;
    OpenMsgWorkFile(work, true);
    WriteMsgText(work, "Here is the report.\r");
    ASSERT_TRUE(PostMessage(rec, work, false, MsgBaseType::Netmail, false, -1, true, false));
    const VELDRAcfg posted = veldra::Setup;
    Reset();
    WriteMailSystem('a', posted);
  }

  // What one system wrote for the other, moved into the other's incoming
  // mailbox as the mail transport would carry it.
  void Carry(pop_style style, const std::string& from, const std::string& to) {
    switch (style) {
      case pop_eudora:
        ASSERT_EQ(platform::RenameNoReplace(from + "in/OUT.MBX", to + "in/IN.MBX"), 0);
        break;
      case pop_soup:
        ASSERT_EQ(platform::RenameNoReplace(from + "in/MAIL.MSG", to + "in/IN0001.MSG"), 0);
        platform::RemoveFile(from + "in/REPLIES");
        WriteFile(to + "in/AREAS", "IN0001\tEmail\tbn\n");
        break;
      default:
        for (const std::string& n : Names(from + "out/"))
          ASSERT_EQ(platform::RenameNoReplace(from + "out/" + n, to + "in/" + n), 0);
        break;
    }
  }
  // The mails of the incoming mailbox of the system as python reads them.
  std::vector<std::string> Mailbox(pop_style style, const std::string& me) {
    std::vector<std::string> args = {style == pop_eudora ? "eudora" : style == pop_soup ? "soup" : "normal"};
    if (style == pop_eudora) args.push_back(me + "in/IN.MBX");
    else if (style == pop_soup) args.push_back(me + "in/IN0001.MSG");
    else
      for (const std::string& n : Names(me + "in/")) args.push_back(me + "in/" + n);
    std::vector<std::string> lines = veldra::testing::PythonLines(kPythonMailbox, args);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  static std::vector<std::string> Names(const std::string& d) {
    std::vector<std::string> names;
    platform::ListDirectory(d, names);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<InternetLogRecord> IntLog(const std::string& me) const {
    std::string bytes;
    platform::ReadWholeFile(me + "INTLOG.VDR", bytes);
    std::vector<InternetLogRecord> recs(bytes.size() / sizeof(InternetLogRecord));
    if (!recs.empty()) std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(InternetLogRecord));
    return recs;
  }
  int Mail(const std::string& me, std::string& out) { return RunVeldra({"MAIL"}, me, out); }
};

TEST_F(MailCommand, TwoSystemsExchangeANetmailAndAFileAndAcknowledgeEveryMail) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 131 + i / 251) % 256);  // two parts
  for (const pop_style style : {pop_normal, pop_eudora, pop_soup}) {
    SCOPED_TRACE("style " + std::to_string(style));
    run = std::to_string(style) + "/";
    MakeSystems(style);
    PostFromA(style, data);
    ASSERT_EQ(IntLog(A()).size(), 3u);
    ASSERT_EQ(Names(A() + "copies/").size(), 3u);
    Carry(style, A(), B());

    std::string out;
    ASSERT_EQ(Mail(B(), out), 11) << out;  // netmail written
    EXPECT_NE(out.find("Scanning incoming emails"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(B() + "inbound/REPORT.ZIP"), data);
    platform::FileInfo info;
    ASSERT_EQ(platform::StatPath(B() + "inbound/REPORT.ZIP", info), 0);
    EXPECT_EQ(info.mtime, kFileSeconds);
    std::vector<std::string> netmails = Names(B() + "netmail/");
    ASSERT_EQ(netmails.size(), 1u);
    EXPECT_NE(ReadFile(B() + "netmail/" + netmails[0]).find("Here is the report."), std::string::npos);
    EXPECT_FALSE(veldra::testing::Exists(B() + "VDMAIL.BSY")) << "the exit handler erases the flag";
    const std::string bLog = ReadFile(B() + "veldra.log");
    EXPECT_EQ(bLog.find("\n! "), std::string::npos) << bLog;
    EXPECT_EQ(bLog.find("\n? "), std::string::npos) << bLog;

    Carry(style, B(), A());
    std::vector<std::string> expected;
    for (const InternetLogRecord& e : IntLog(A()))
      expected.push_back("Acknowledgement|" + kAMail + "|VELDRA_ACK: " + MsgIdText(e.IdStamp.get(), e.IdSerial.get()));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Mailbox(style, A()), expected);

    ASSERT_EQ(Mail(A(), out), 0) << out;
    const std::vector<InternetLogRecord> answered = IntLog(A());
    ASSERT_EQ(answered.size(), 0u) << "acknowledged, then dropped by the log processing of the same run";
    EXPECT_FALSE(veldra::testing::Exists(A() + "INTLOG.VDR"));
    EXPECT_TRUE(Names(A() + "copies/").empty());
    const std::string aLog = ReadFile(A() + "veldra.log");
    EXPECT_EQ(aLog.find("\n! "), std::string::npos) << aLog;
  }
}

// The flag held by another run (here the test holds its lock): the program
// stays away. The flag of a run that was killed (no lock held) is taken over.
TEST_F(MailCommand, ASecondRunWhileTheBusyFlagIsHeldDoesNothing) {
  MakeSystems(pop_normal);
  PostFromA(pop_normal, "tiny");
  Carry(pop_normal, A(), B());
  WriteFile(B() + "VDMAIL.BSY", "");
  std::string out;
  {
    platform::File holder;
    ASSERT_EQ(holder.Open(B() + "VDMAIL.BSY", {platform::Access::Read, platform::Share::DenyAll}, true), 0);
    EXPECT_EQ(Mail(B(), out), 0) << out;
  }
  EXPECT_NE(ReadFile(B() + "veldra.log").find("Mail processing busy: VDMAIL.BSY exists"), std::string::npos);
  EXPECT_EQ(Names(B() + "in/").size(), 2u);
  EXPECT_TRUE(Names(B() + "inbound/").empty());
  EXPECT_TRUE(veldra::testing::Exists(B() + "VDMAIL.BSY")) << "another run's flag stays";

  EXPECT_EQ(Mail(B(), out), 11) << "the netmail was written: " << out;
  EXPECT_NE(ReadFile(B() + "veldra.log").find("Busy flag " + B() + "VDMAIL.BSY is held by no run; taken over"),
            std::string::npos);
  EXPECT_TRUE(Names(B() + "in/").empty());
  EXPECT_FALSE(veldra::testing::Exists(B() + "VDMAIL.BSY")) << "erased at the end of the run";
}

}  // namespace
}  // namespace veldra
