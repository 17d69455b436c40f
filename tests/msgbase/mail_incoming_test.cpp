/*
 * Runs two complete mail systems, a and b, in one process and checks how incoming mail is read,
 * spooled, answered and logged. Become swaps the global setup, directory and node list from one
 * system to the other; PostToB sends from a, Deliver plays the transport by moving files, and
 * ScanIncomingMail takes them in and writes replies that travel back the same way. ProcessIntLog
 * then drops or resends what the sender had logged. The tests compare files, log lines and
 * counters, so the order of becoming, delivering and scanning matters throughout.
 */
#include "msgbase/mail_incoming.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/busy_flag.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/mail_folders.h"
#include "msgbase/mail_spool.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/msgbase/mail_systems.h"
#include "tests/support/msgbase/msgbase_fixture.h"

namespace veldra::testing {
namespace {

const netaddress kA = MakeNetAddress(2, 280, 5);
const netaddress kB = MakeNetAddress(2, 280, 6);
const netaddress kC = MakeNetAddress(2, 280, 7);
const std::string kAMail = kMailOfA, kBMail = kMailOfB, kCMail = "carol@c.example";
// The time of the attached file, 2023-06-15 10:20:30 (tests run in UTC).
constexpr std::int64_t kFileSeconds = 1686824430;
constexpr std::int64_t kDay = 86400;

std::vector<std::string> Names(const std::string& dir) { return DirNames(dir); }

// The directory must end in a slash, since names are appended directly. Results of the removal are
// ignored; one test calls this on a system's own directory, whose subdirectories have to survive.
void EmptyDir(const std::string& dir) {
  for (const std::string& n : Names(dir)) platform::RemoveFile(dir + n);
}

// Changes the first occurrence only. A missing text fails the test and returns the input
// unchanged, so that a case cannot pass by silently using the original mail.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One byte of the first encoded line after every part's begin tag changed.
std::string Flipped(std::string text) {
  // The position stays behind the tag just handled, so the next search finds the following part,
  // and the loop ends when there is none.
  for (std::size_t at = 0; (at = text.find("_PART_BEGIN: ", at)) != std::string::npos;) {
    at = text.find('\n', at) + 1;
    while (text[at] == '\r' || text[at] == '\n') ++at;
    // The fourth character of the line is swapped for a different letter, A for B and anything
    // else for A. The line keeps its length, so the damage lies in the content alone.
    char& c = text[at + 3];
    c = c == 'A' ? 'B' : 'A';
  }
  return text;
}

// A missing log counts as an empty one, because processing deletes the file once its last entry is
// gone. A size that is no whole number of records fails the test. The copy is skipped for an empty
// vector, whose data pointer may be null.
std::vector<InternetLogRecord> IntLogOf(const std::string& dir) {
  const std::string bytes = Exists(dir + "INTLOG.VDR") ? ReadFile(dir + "INTLOG.VDR") : "";
  EXPECT_EQ(bytes.size() % sizeof(InternetLogRecord), 0u);
  std::vector<InternetLogRecord> recs(bytes.size() / sizeof(InternetLogRecord));
  if (!recs.empty()) std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(InternetLogRecord));
  return recs;
}

void WriteIntLog(const std::string& dir, const std::vector<InternetLogRecord>& recs) {
  std::string bytes(recs.size() * sizeof(InternetLogRecord), '\0');
  if (!recs.empty()) std::memcpy(bytes.data(), recs.data(), bytes.size());
  WriteFile(dir + "INTLOG.VDR", bytes);
}

// Counts by the size of the index, one fixed-size record per spooled part. No index means that
// nothing has been spooled yet or that the spool was purged.
std::size_t SpoolRecords(const std::string& dir) {
  return Exists(dir + "INTSPOOL.IDX") ? ReadFile(dir + "INTSPOOL.IDX").size() / sizeof(InternetFileRecord) : 0;
}

// The setup of system a (2:280/5, sysop@a.example) or b (2:280/6,
// bob@b.example) below root, into the global setup: incoming mail in
// WHO/in/, outgoing in WHO/out/, copies in WHO/copies/.
void FillSetup(const std::string& root, char who, pop_style style = pop_normal) {
  ResetSetupForTests();
  FillMailSystem(veldra::Setup, root + who + "/", who, style);
}

// The empty name comes first and makes the system's own directory. A failed assertion leaves this
// function but not its caller, which goes on.
void MakeDirs(const std::string& me) {
  for (const char* sub : {"", "in", "out", "copies", "inbound", "netmail", "outbound", "tic", "queue", "files"})
    ASSERT_EQ(platform::MakeDirPath(me + sub), 0);
}

// a links b and c (carol@c.example); b links a and c.
void WriteNodes(const std::string& me, char who) {
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(me));
  if (who == 'a') {
    ASSERT_TRUE(nodes.Add(Node(2, 280, 6, "Bob Receiver", kBMail)));
    ASSERT_TRUE(nodes.Add(Node(2, 280, 7, "Carol", kCMail)));
  } else {
    ASSERT_TRUE(nodes.Add(Node(2, 280, 5, "Al Sender", kAMail)));
    ASSERT_TRUE(nodes.Add(Node(2, 280, 7, "Carol", kCMail)));
  }
  nodes.Close();
}

// One of the two systems. Its setup is a stored copy: while the system is the running one, the
// global Setup holds the live values, and Become writes them back here when another takes over.
struct MailSystem {
  char who = 'a';
  std::string dir;  // its setup directory
  VELDRAcfg setup{};
  std::string In() const { return dir + "in/"; }
  std::string Out() const { return dir + "out/"; }
};

// Builds both systems below one temporary directory before every test. After SetUp no system is
// running yet; a test picks one with Become, or with PostToB, which makes it a.
class Incoming : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    ResetAll();
    root = dir.dir();
    MakeSystem(a, 'a');
    MakeSystem(b, 'b');
  }
  void TearDown() override {
    // ResetAll installs a counter hook that captures this fixture, which is why the transport is
    // reset once more after it.
    ResetAll();
    ResetMailTransportForTests();  // no hook outlives the fixture
    MsgBaseTest::TearDown();
  }
  // Returns the modules' state to a fresh start and then sets the hooks, which must come after the
  // transport reset. The counts are not cleared, so a test that resets midway and compares totals
  // clears them itself. With current at null, the next Become stores nothing back.
  void ResetAll() {
    ResetMailIncomingForTests();
    ResetIntSpoolForTests();
    ResetMailTransportForTests();
    ResetSmtpStateForTests();
    ResetDataAccessForTests();
    current = nullptr;
    SetSetupSaveHook([] { return true; });
    SetMailCounterHook([this](MailCounter c) { ++counts[c]; });
  }

  void MakeSystem(MailSystem& s, char who, pop_style style = pop_normal) {
    s.who = who;
    s.dir = root + who + "/";
    MakeDirs(s.dir);
    FillSetup(root, who, style);
    // FillSetup works on the global setup, so the copy is taken straight afterwards, before the
    // next system overwrites it.
    s.setup = veldra::Setup;
    WriteNodes(s.dir, who);
  }
  // Call this while no system is running, as after ResetAll. It overwrites the global setup, and
  // the next Become would store that into whichever system was current.
  void SetStyle(MailSystem& s, pop_style style) {
    FillSetup(root, s.who, style);
    s.setup = veldra::Setup;
  }

  // Makes the system the one this process runs as.
  void Become(MailSystem& s) {
    // Saves what the running system changed in its setup before the other one's is loaded.
    // Becoming the same system again is harmless for that reason: the values go out and come
    // straight back.
    if (current) current->setup = veldra::Setup;
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    veldra::Setup = s.setup;
    // The directory must be set before OpenNodeList, which takes no path. The data files of the
    // former system were let go above, so that its node list is not used for this one.
    SetupDir = s.dir;
    AllocRecordBuffers();
    OpenNodeList();
    current = &s;
  }

  // System a posts a tagged netmail to b: the text (no mail when empty) and
  // the attached files.
  void PostToB(const std::vector<std::string>& lines, const std::vector<std::string>& files = {},
               const std::string& subject = "Weekly report") {
    // Leaves a as the running system; a test that goes on as b has to call Become(b).
    Become(a);
    PacketRecord rec;
    InitPacketRecord(rec, kA, kB, subject, "Bob Receiver", "Al Sender");
    rec.EmailAddr = kBMail;
    rec.TaggedMail = true;
    // The Attach flavour and the list of paths are set together or not at all.
    if (!files.empty()) {
      rec.Flavours.Add(FlavourType::Attach);
      rec.AttachPaths = files;
    }
    TextFile work;
    OpenMsgWorkFile(work, true);
    for (const std::string& l : lines) WriteMsgText(work, l + "\r");
    // When this returns, the mails are already in a's outgoing directory, with one log entry and
    // one kept copy for every mail; the tests look at them without a further step.
    ASSERT_TRUE(PostMessage(rec, work, false, MsgBaseType::Netmail, false, -1, true, false));
  }
  // Gives the file a fixed modification time, so that the receiving side can be checked for having
  // restored it.
  std::string AttachedFile(const std::string& name, const std::string& data) {
    const std::string path = a.dir + "files/" + name;
    WriteFile(path, data);
    EXPECT_EQ(platform::SetModTime(path, kFileSeconds), 0);
    return path;
  }

  // The mails of one system's outgoing directory moved into the other's
  // incoming one, as a mail transport would carry them (pop_normal).
  std::vector<std::string> Deliver(const MailSystem& from, const MailSystem& to) {
    // A rename that refuses to replace makes a name clash in the other mailbox fail the test
    // instead of losing a mail. The names come back in the order of the directory listing, which
    // later checks rely on.
    std::vector<std::string> moved;
    for (const std::string& n : Names(from.Out())) {
      EXPECT_EQ(platform::RenameNoReplace(from.Out() + n, to.In() + n), 0);
      moved.push_back(n);
    }
    return moved;
  }

  vdSMTPobj ReadMail(const std::string& path) const {
    vdSMTPobj m(platform::DirPart(path), platform::NamePart(path), "", "");
    EXPECT_TRUE(m.Receive()) << path;
    return m;
  }

  // Filters by mark and keeps the order. Lines pile up until log.lines.clear(), so tests that
  // check one scan clear them first.
  std::vector<std::string> Logged(char mark) const {
    std::vector<std::string> texts;
    for (const LoggedLine& l : log.lines)
      if (l.mark == mark) texts.push_back(l.text);
    return texts;
  }
  int Count(MailCounter c) const {
    const auto it = counts.find(c);
    return it == counts.end() ? 0 : it->second;
  }

  std::string root;
  MailSystem a, b;
  MailSystem* current = nullptr;
  std::map<MailCounter, int> counts;
};

// ---------------------------------------------------------------------------
// The round trip between two systems.

TEST_F(Incoming, ANetmailWithTextAndATwoPartFileGoesOverAndEveryMailIsAcknowledged) {
  // The file is split into two parts and the text travels as a mail of its own, which makes the
  // three mails, three log entries and three copies checked below.
  const std::string report = PatternBytes(1000, 1);  // 768 + 232 bytes
  PostToB({"Here is the report.", "Regards"}, {AttachedFile("REPORT.ZIP", report)});
  const std::vector<InternetLogRecord> sent = IntLogOf(a.dir);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Names(a.dir + "copies").size(), 3u);
  const std::vector<std::string> mails = Deliver(a, b);
  ASSERT_EQ(mails.size(), 3u);

  Become(b);
  std::string console;
  // The sink points to a local string, so it is taken away again right after the scan.
  SetConsoleSinkForTests(&console);
  ScanIncomingMail();
  SetConsoleSinkForTests(nullptr);
  EXPECT_EQ(console.rfind("Scanning incoming emails\n", 0), 0u);
  EXPECT_TRUE(Names(b.In()).empty()) << "every mail taken";
  EXPECT_EQ(SpoolRecords(b.dir), 3u);
  EXPECT_EQ(Logged('!'), std::vector<std::string>{});
  EXPECT_EQ(Count(MailCounter::Received), 3);
  std::vector<std::string> expectedLog;
  // Five lines for every mail, the first of them empty. The scan follows the order of the names,
  // so the text mail comes first and the two file parts after it.
  for (std::size_t i = 0; i < 3; ++i)
    for (const std::string& l :
         {std::string(), "Processing incoming SMTP message " + mails[i], "  From: " + kAMail,
          std::string("  Type: ") + (i == 0 ? "Normal msg" : "File attach"), std::string("  Send: Acknowledgement reply")})
      expectedLog.push_back(l);
  EXPECT_EQ(Logged('#'), expectedLog);

  // Puts the spooled parts together: the two file parts become one file in inbound, the text one
  // netmail. The scan before only filled the spool.
  ScanSpool(b.dir, b.dir + "inbound/");
  EXPECT_EQ(ReadFile(b.dir + "inbound/REPORT.ZIP"), report);
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(b.dir + "inbound/REPORT.ZIP", info), 0);
  EXPECT_EQ(info.mtime, kFileSeconds);
  std::vector<std::string> netmails = Names(b.dir + "netmail");
  ASSERT_EQ(netmails.size(), 1u);
  int result = 0;
  std::string error;
  auto msg = TMsgFile::OpenReadOnly(b.dir + "netmail/" + netmails[0], result, error);
  ASSERT_TRUE(msg) << error;
  EXPECT_EQ(msg->FromName() + "|" + msg->ToName() + "|" + msg->Subject(), "Al Sender|Bob Receiver|Weekly report");
  EXPECT_NE(msg->Text().find("Here is the report.\rRegards\r"), std::string::npos);

  // Three acknowledgements, each to a, each naming one of a's mails.
  const std::vector<std::string> replies = Deliver(b, a);
  ASSERT_EQ(replies.size(), 3u);
  // Compared as sets, because the names of the replies need not sort like those of the mails.
  // Three replies giving exactly the three logged ids mean that none is answered twice and none
  // left out.
  std::set<std::string> acked, ids;
  for (const std::string& n : replies) {
    const vdSMTPobj r = ReadMail(a.In() + n);
    EXPECT_EQ(r.Subject + "|" + r.ToAddr + "|" + r.FromAddr, "Acknowledgement|" + kAMail + "|" + kBMail);
    EXPECT_EQ(r.MailType, imt_Ack);
    EXPECT_EQ(std::string(r.Body->text()), "VELDRA_ACK: " + MsgIdText(r.IdStamp, r.IdSerial) + "\r");
    acked.insert(MsgIdText(r.IdStamp, r.IdSerial));
  }
  for (const InternetLogRecord& e : sent) ids.insert(MsgIdText(e.IdStamp.get(), e.IdSerial.get()));
  EXPECT_EQ(acked, ids);

  Become(a);
  ScanIncomingMail();
  EXPECT_TRUE(Names(a.In()).empty());
  EXPECT_EQ(Count(MailCounter::Acknowledgement), 3);
  for (const InternetLogRecord& e : IntLogOf(a.dir)) {
    EXPECT_EQ(e.Result, irc_Acknowledged);
    EXPECT_EQ(e.ChangeTime.get(), kMsgBaseClock);
  }
  // Acknowledged entries are dropped together with their copies, and a log left without entries is
  // deleted as a file.
  ProcessIntLog();
  EXPECT_FALSE(Exists(a.dir + "INTLOG.VDR"));
  EXPECT_TRUE(Names(a.dir + "copies").empty());
  EXPECT_TRUE(Names(a.Out()).empty()) << "acknowledgements are never answered";
}

TEST_F(Incoming, ACorruptPartGetsAnErrorReplyAndIsResentUpToTheMaximum) {
  PostToB({"Short text"}, {AttachedFile("ONE.ZIP", PatternBytes(500, 2))});
  ASSERT_EQ(IntLogOf(a.dir).size(), 2u);
  // The first three rounds run the full circle: damaged on the way, error reply, resent with the
  // count at 1, 2 and 3. The third round then adds another damaged delivery, after which the
  // fourth finds nothing to move.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> moved = Deliver(a, b);
    if (round == 4) {
      EXPECT_TRUE(moved.empty()) << "the maximum of 3 resends reached";
      break;
    }
    ASSERT_EQ(moved.size(), 2u);
    // The kept copy is good, so every resend leaves a intact and has to be damaged anew here.
    for (const std::string& n : moved) WriteFile(b.In() + n, Flipped(ReadFile(b.In() + n)));
    Become(b);
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_EQ(Logged('!'), (std::vector<std::string>{"  Err : message part corrupt", "  Err : File part corrupt"}));
    EXPECT_TRUE(Names(b.In()).empty());
    EXPECT_EQ(SpoolRecords(b.dir), 0u) << "nothing of a corrupt part is kept";
    // The counters run on over the rounds, two mails a round: 2, 4 and 6.
    EXPECT_EQ(Count(MailCounter::CorruptPart), 2 * round);
    ASSERT_EQ(Deliver(b, a).size(), 2u);

    Become(a);
    ScanIncomingMail();
    EXPECT_EQ(Count(MailCounter::ErrorReply), 2 * round);
    for (const InternetLogRecord& e : IntLogOf(a.dir)) EXPECT_EQ(e.Result, irc_Error);
    log.lines.clear();
    ProcessIntLog();
    const std::vector<InternetLogRecord> after = IntLogOf(a.dir);
    ASSERT_EQ(after.size(), 2u);
    for (const InternetLogRecord& e : after) {
      EXPECT_EQ(e.Result, irc_Resent);
      EXPECT_EQ(e.ResendCount.get(), round);
    }
    EXPECT_EQ(Logged('#'), std::vector<std::string>(2, "Resending incorrectly received message"));
    EXPECT_EQ(Count(MailCounter::Resent), 2 * round);
    // A resent mail is the copy again: the same id.
    std::set<std::string> resent;
    for (const std::string& n : Names(a.Out())) {
      const vdSMTPobj m = ReadMail(a.Out() + n);
      resent.insert(MsgIdText(m.IdStamp, m.IdSerial));
      EXPECT_EQ(m.MessageId.substr(0, 2), "<2") << "no second pair of angle brackets";
    }
    EXPECT_EQ(resent, (std::set<std::string>{MsgIdText(after[0].IdStamp.get(), after[0].IdSerial.get()),
                                             MsgIdText(after[1].IdStamp.get(), after[1].IdSerial.get())}));
    if (round == 3) {
      // The third error reply: nothing more is sent, the entries stay.
      Deliver(a, b);
      for (const std::string& n : Names(b.In())) WriteFile(b.In() + n, Flipped(ReadFile(b.In() + n)));
      Become(b);
      ScanIncomingMail();
      Deliver(b, a);
      Become(a);
      ScanIncomingMail();
      ProcessIntLog();
      // A count of 3 has reached the maximum. The entries stay as errors with their count
      // unchanged, where the earlier rounds turned them into resent ones.
      for (const InternetLogRecord& e : IntLogOf(a.dir)) {
        EXPECT_EQ(e.Result, irc_Error);
        EXPECT_EQ(e.ResendCount.get(), 3);
      }
    }
  }
}

TEST_F(Incoming, AResentGoodMailIsAcknowledgedAgainButSpooledOnce) {
  PostToB({}, {AttachedFile("ONE.ZIP", PatternBytes(300, 3))});
  const std::vector<std::string> mails = Deliver(a, b);
  ASSERT_EQ(mails.size(), 1u);
  // Kept in memory because a successful scan removes the mail from the directory.
  const std::string mail = ReadFile(b.In() + mails[0]);
  Become(b);
  ScanIncomingMail();
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
  WriteFile(b.In() + mails[0], mail);  // its acknowledgement was lost: a resends it
  log.lines.clear();
  ScanIncomingMail();
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"  Err : Duplicate message"});
  EXPECT_EQ(Count(MailCounter::Duplicate), 1);
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
  EXPECT_TRUE(Names(b.In()).empty());
  EXPECT_EQ(Names(b.Out()).size(), 2u) << "acknowledged both times";

  // A second linked system whose mail carries the same stamp and serial.
  WriteFile(b.In() + "CAROL.MSG", Replaced(mail, "<" + kAMail + ">", "<" + kCMail + ">"));
  log.lines.clear();
  ScanIncomingMail();
  EXPECT_EQ(Logged('!'), std::vector<std::string>{});
  // The sender belongs to the key of the duplicate check: the same stamp and serial from another
  // address is a new mail and is spooled.
  EXPECT_EQ(SpoolRecords(b.dir), 2u);
  const vdSMTPobj reply = ReadMail(b.Out() + Names(b.Out()).back());
  EXPECT_EQ(reply.ToAddr, kCMail);
}

TEST_F(Incoming, ASpoolThatCannotBeWrittenLeavesTheMailForTheNextScan) {
  PostToB({"Text"});
  const std::vector<std::string> mails = Deliver(a, b);
  ASSERT_EQ(mails.size(), 1u);
  Become(b);
  // Read before the scan, because the key is looked up afterwards, when the mail may be gone from
  // the mailbox.
  const vdSMTPobj received = ReadMail(b.In() + mails[0]);
  SetSpoolWriteFaultForTests(1);
  ScanIncomingMail();
  SetSpoolWriteFaultForTests(0);
  EXPECT_EQ(Names(b.In()), mails);
  EXPECT_TRUE(Names(b.Out()).empty()) << "no acknowledgement";
  // The key may be stored only once the spool holds the mail. Stored earlier, it would make the
  // next scan take the mail for a duplicate and drop it without ever having spooled it.
  EXPECT_FALSE(IsDupeMail(received, false)) << "no key stored";
  EXPECT_EQ(SpoolRecords(b.dir), 0u);
  const std::vector<std::string> errors = Logged('!');
  ASSERT_FALSE(errors.empty());
  // The spool may log lines of its own first, so just the last one is compared.
  EXPECT_EQ(errors.back(), "  Mail " + mails[0] + " kept in the mailbox for the next scan");

  ScanIncomingMail();
  EXPECT_TRUE(Names(b.In()).empty());
  EXPECT_EQ(Names(b.Out()).size(), 1u);
  EXPECT_TRUE(IsDupeMail(received, false));
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
}

TEST_F(Incoming, MailsFromNoLinkedSystemStayAndForgedAnswersChangeNothing) {
  PostToB({}, {AttachedFile("ONE.ZIP", PatternBytes(300, 4))});
  const std::vector<std::string> mails = Deliver(a, b);
  const std::string mail = ReadFile(b.In() + mails[0]);
  platform::RemoveFile(b.In() + mails[0]);
  Become(b);
  // An unknown address, b's own address in capitals and a's address with a dash in front. None
  // equals a linked node's address, so the mail stays in the mailbox unchanged, without reply,
  // spool record or count.
  for (const std::string& from :
       {std::string("mallory@m.example"), std::string("BOB@B.EXAMPLE"), std::string("-sysop@a.example")}) {
    SCOPED_TRACE(from);
    WriteFile(b.In() + "FORGED.MSG", Replaced(mail, "<" + kAMail + ">", "<" + from + ">"));
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_EQ(Logged('?'), std::vector<std::string>{"  Refused: sender is no linked system: " + from});
    EXPECT_EQ(Names(b.In()), std::vector<std::string>{"FORGED.MSG"});
    EXPECT_EQ(ReadFile(b.In() + "FORGED.MSG"), Replaced(mail, "<" + kAMail + ">", "<" + from + ">"));
    EXPECT_EQ(SpoolRecords(b.dir), 0u);
    EXPECT_TRUE(Names(b.Out()).empty());
    EXPECT_EQ(Count(MailCounter::Received), 0);
  }
  // The case of the sender's address does not count.
  WriteFile(b.In() + "FORGED.MSG", Replaced(mail, "<" + kAMail + ">", "<SYSOP@A.Example>"));
  ScanIncomingMail();
  EXPECT_TRUE(Names(b.In()).empty());
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
  ASSERT_EQ(Names(b.Out()).size(), 1u);
  // The comparison ignores case, but the reply goes to the address as the mail spelled it.
  EXPECT_EQ(ReadMail(b.Out() + Names(b.Out())[0]).ToAddr, "SYSOP@A.Example");
  EmptyDir(b.Out());

  // An acknowledgement of a's mail, written by someone a does not link.
  const InternetLogRecord entry = IntLogOf(a.dir).at(0);
  // The id is right and the sender unknown: the log keeps its bytes and the mail stays, as with
  // any mail from an address that is not linked.
  WriteFile(a.In() + "ACK.MSG", "From: Mallory <mallory@m.example>\nSubject: Acknowledgement\n\nVELDRA_ACK: " +
                                    MsgIdText(entry.IdStamp.get(), entry.IdSerial.get()) + "\n");
  const std::string before = ReadFile(a.dir + "INTLOG.VDR");
  Become(a);
  ScanIncomingMail();
  EXPECT_EQ(ReadFile(a.dir + "INTLOG.VDR"), before);
  EXPECT_TRUE(Exists(a.In() + "ACK.MSG"));
  // From the linked system it counts; an id that a never sent changes nothing.
  WriteFile(a.In() + "ACK.MSG", "From: <" + kBMail + ">\nSubject: Acknowledgement\n\nVELDRA_ACK: " +
                                    MsgIdText(entry.IdStamp.get(), entry.IdSerial.get() + 7) + "\n");
  // This sender is linked, so the answer is taken out of the mailbox, although no entry has the
  // serial and the log does not change.
  ScanIncomingMail();
  EXPECT_EQ(ReadFile(a.dir + "INTLOG.VDR"), before);
  EXPECT_FALSE(Exists(a.In() + "ACK.MSG"));
  WriteFile(a.In() + "ACK.MSG", "From: <" + kBMail + ">\nSubject: Acknowledgement\n\nVELDRA_ACK: " +
                                    MsgIdText(entry.IdStamp.get(), entry.IdSerial.get()) + "\n");
  ScanIncomingMail();
  EXPECT_EQ(IntLogOf(a.dir).at(0).Result, irc_Acknowledged);
}

// An answer counts only from the address the answered mail went to (in any
// case): another linked system that knows or guesses the id changes nothing.
TEST_F(Incoming, AnAnswerFromAnotherLinkedSystemLeavesTheKeptCopy) {
  PostToB({"Text"});
  // Emptied so that anything found here after ProcessIntLog would have to be a resend.
  EmptyDir(a.Out());
  const InternetLogRecord entry = IntLogOf(a.dir).at(0);
  const std::string id = MsgIdText(entry.IdStamp.get(), entry.IdSerial.get());
  const std::string before = ReadFile(a.dir + "INTLOG.VDR");
  Become(a);
  for (const char* answer : {"ACK", "ERR"}) {
    SCOPED_TRACE(answer);
    WriteFile(a.In() + "ANSWER.MSG", "From: <" + kCMail + ">\nSubject: Answer\n\nVELDRA_" + answer + ": " + id + "\n");
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_EQ(Logged('?'), std::vector<std::string>{"  Refused: " +
                                                    std::string(*answer == 'A' ? "Acknowledgement" : "Error") +
                                                    " from " + kCMail + " for a mail that did not go there"});
    // A refused answer from a linked system is removed, unlike a mail from an unknown sender,
    // which stays. Left in place, it would be refused again at every scan.
    EXPECT_FALSE(Exists(a.In() + "ANSWER.MSG"));
    EXPECT_EQ(ReadFile(a.dir + "INTLOG.VDR"), before);
  }
  // The entry is still unanswered and no time has passed, so it is neither dropped nor resent and
  // its copy remains.
  ProcessIntLog();
  EXPECT_EQ(Names(a.dir + "copies").size(), 1u) << "the copy is kept";
  EXPECT_TRUE(Names(a.Out()).empty()) << "nothing resent";

  WriteFile(a.In() + "ANSWER.MSG", "From: <BOB@B.Example>\nSubject: Answer\n\nVELDRA_ACK: " + id + "\n");
  ScanIncomingMail();
  EXPECT_EQ(IntLogOf(a.dir).at(0).Result, irc_Acknowledged);
  ProcessIntLog();
  EXPECT_TRUE(Names(a.dir + "copies").empty());
}

// The origin of a tagged netmail must be the sending node or one of its
// points; a system that is neither this one nor another linked node is
// netmail the sender routes on.
TEST_F(Incoming, ATaggedNetmailWhoseOriginIsAnotherSystemPostsNothing) {
  PostToB({"Text"});
  const std::vector<std::string> mails = Deliver(a, b);
  ASSERT_EQ(mails.size(), 1u);
  const std::string mail = ReadFile(b.In() + mails[0]);
  platform::RemoveFile(b.In() + mails[0]);
  const vdSMTPobj sent = ReadMail(a.dir + "copies/" + Names(a.dir + "copies")[0]);
  const std::string id = "VELDRA_MSG_ID: " + MsgIdText(sent.IdStamp, sent.IdSerial);
  // Refused are another linked node, this system itself and a point of this system. Taken are the
  // sender, a point of the sender, and 3:333/3, which b does not link and which the sender may
  // therefore be passing on.
  const struct {
    const char* origin;
    bool taken;
  } cases[] = {{"2:280/7.0", false}, {"2:280/6.0", false}, {"2:280/6.2", false},
               {"2:280/5.0", true},  {"2:280/5.3", true},  {"3:333/3.0", true}};
  Become(b);
  std::size_t spooled = 0;
  // Raised for every row: with the same serial twice, the duplicate check would answer before the
  // origin is looked at.
  std::uint32_t serial = sent.IdSerial;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string forged = Replaced(Replaced(mail, "VELDRA_MSG_ORIG_ADDRS: 2:280/5.0",
                                                 std::string("VELDRA_MSG_ORIG_ADDRS: ") + c.origin),
                                        id, "VELDRA_MSG_ID: " + MsgIdText(sent.IdStamp, ++serial));
    WriteFile(b.In() + "TAGGED.MSG", forged);
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_TRUE(Names(b.In()).empty());
    spooled += c.taken;
    EXPECT_EQ(SpoolRecords(b.dir), spooled);
    // A refused mail gets no error reply either. It is removed from the mailbox and logged, and
    // nothing goes back to the sender.
    EXPECT_EQ(Names(b.Out()).size(), c.taken ? 1u : 0u) << "acknowledged only when taken";
    if (!c.taken) {
      EXPECT_EQ(Logged('!'), std::vector<std::string>{"  Err : Origin " +
                                                      NetAddressToStr(ParseNodeAddress(c.origin, kA)) +
                                                      " is not the sending system; not posted"});
    }
    EmptyDir(b.Out());
  }
  ScanSpool(b.dir, b.dir + "inbound/");
  EXPECT_EQ(Names(b.dir + "netmail").size(), 3u) << "only the taken ones are posted";
}

TEST_F(Incoming, OrdinaryMailsStayOnlyFileRequestsAreAnsweredAndRemoved) {
  PostToB({"Text"});
  const std::vector<std::string> mails = Deliver(a, b);
  const std::string tagged = ReadFile(b.In() + mails[0]);
  platform::RemoveFile(b.In() + mails[0]);
  const vdSMTPobj sent = ReadMail(a.dir + "copies/" + Names(a.dir + "copies")[0]);
  const std::string id = "VELDRA_MSG_ID: " + MsgIdText(sent.IdStamp, sent.IdSerial);
  // A request needs a subject of exactly FREQ, in any case of letters, and a plain sender address;
  // the sender need not be linked. FREQ3 has more in its subject and FREQ4 a space in its address.
  // The last two rows have a zero stamp or a zero serial, which makes them ordinary mail, so they
  // stay as well.
  const struct {
    std::string name, text;
    bool removed;
  } cases[] = {
      {"FREQ1.MSG", "From: <" + kCMail + ">\nSubject: freq\n\nFREQ: FILES.ZIP\n", true},
      {"FREQ2.MSG", "From: Somebody <someone@far.example>\nSubject: FReq\n\nFREQ: FILES.ZIP\n", true},
      {"FREQ3.MSG", "From: <" + kCMail + ">\nSubject: FREQ please\n\nFREQ: FILES.ZIP\n", false},
      {"FREQ4.MSG", "From: <someone far@x.example>\nSubject: FREQ\n\nFREQ: FILES.ZIP\n", false},
      {"HELLO.MSG", "From: <" + kAMail + ">\nSubject: Hello\n\nVELDRA_ACK: 00000000-00000000\n", false},
      {"NOSTAMP.MSG", Replaced(tagged, id, "VELDRA_MSG_ID: 00000000-" + HexLong(sent.IdSerial)), false},
      {"NOSERIAL.MSG", Replaced(tagged, id, "VELDRA_MSG_ID: " + HexLong(sent.IdStamp) + "-00000000"), false},
  };
  for (const auto& c : cases) WriteFile(b.In() + c.name, c.text);
  std::vector<std::string> requests;
  // Stands in for the program that serves file requests: it notes the request file's text, empties
  // the file and reports success, upon which the mail is removed.
  SetVirfRequestHook([&] {
    requests.push_back(ReadFile(VirfRequestPath()));
    WriteFile(VirfRequestPath(), "");
    return true;
  });
  Become(b);
  ScanIncomingMail();
  EXPECT_EQ(requests, (std::vector<std::string>{kCMail + "\nFILES.ZIP\n", "someone@far.example\nFILES.ZIP\n"}));
  EXPECT_EQ(Count(MailCounter::FileRequest), 2);
  for (const auto& c : cases) {
    EXPECT_EQ(Exists(b.In() + c.name), !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(ReadFile(b.In() + c.name), c.text) << c.name;
    }
  }
  EXPECT_EQ(SpoolRecords(b.dir), 0u);
  EXPECT_EQ(Count(MailCounter::Received), 0);
  // FREQ4 alone is worth a line in the log; the other mails that stay are passed over in silence.
  EXPECT_EQ(Logged('?'),
            std::vector<std::string>{"  Refused: file request from no plain e-mail address: someone far@x.example"});
}

TEST_F(Incoming, AFileNameThatIsNotBareGetsAnErrorReply) {
  PostToB({}, {AttachedFile("ONE.ZIP", PatternBytes(100, 5))});
  const std::vector<std::string> mails = Deliver(a, b);
  const std::string mail = ReadFile(b.In() + mails[0]);
  Become(b);
  // The directory part is dropped before the check, so "dir/.." comes down to "..", which is
  // refused like the plain one. The third name contains a wildcard.
  for (const std::string& name : {std::string(".."), std::string("dir/.."), std::string("A*.ZIP")}) {
    SCOPED_TRACE(name);
    WriteFile(b.In() + mails[0], Replaced(mail, "VELDRA_FILE_NAME: ONE.ZIP", "VELDRA_FILE_NAME: " + name));
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_EQ(Logged('!'), std::vector<std::string>{"  Err : Invalid file name"});
    EXPECT_TRUE(Names(b.In()).empty());
    EXPECT_EQ(SpoolRecords(b.dir), 0u);
    ASSERT_EQ(Names(b.Out()).size(), 1u);
    EXPECT_EQ(ReadMail(b.Out() + Names(b.Out())[0]).MailType, imt_Err);
    EmptyDir(b.Out());
  }
  // A directory in front of a bare name is dropped, as the spool drops it.
  WriteFile(b.In() + mails[0], Replaced(mail, "VELDRA_FILE_NAME: ONE.ZIP", "VELDRA_FILE_NAME: C:\\TMP\\ONE.ZIP"));
  ScanIncomingMail();
  // All mails in this test carry the same id. That this one is spooled shows that the refused ones
  // before it left no key in the duplicate check.
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
}

// ---------------------------------------------------------------------------
// The internet log.

TEST_F(Incoming, LogEntriesAreDroppedKeptOrResentByTheirStateAndTheSettings) {
  // Describes a logged entry, the settings and the outcome. Error replies are resent without
  // waiting, even with 0 waiting days, whereas 0 days switches off resending of unanswered mails.
  // An unanswered mail must be older than the waiting time: 3 days against 2 is resent, 2 against
  // 2 is not. Neither kind goes out once the resends have reached the maximum, and a maximum of 0
  // stops both.
  const struct Case {
    const char* what;
    std::uint8_t result;
    std::uint16_t resends;
    int ageDays;
    bool copy;
    std::uint8_t waitDays, maxResends;
    bool kept, resent;
    std::uint8_t resultAfter;
    std::vector<std::string> logged;  // the beginnings of the lines, led by their marks
  } cases[] = {
      {"acknowledged", irc_Acknowledged, 0, 0, true, 2, 3, false, false, 0, {}},
      {"acknowledged, copy gone", irc_Acknowledged, 1, 0, false, 2, 3, false, false, 0, {}},
      {"error", irc_Error, 1, 0, true, 2, 3, true, true, irc_Resent, {"#Resending incorrectly received message"}},
      {"error at the maximum", irc_Error, 3, 0, true, 2, 3, true, false, irc_Error, {}},
      {"error, waiting days 0", irc_Error, 0, 9, true, 0, 3, true, true, irc_Resent,
       {"#Resending incorrectly received message"}},
      {"unanswered, waiting days 0", irc_None, 0, 30, true, 0, 3, true, false, irc_None, {}},
      {"unanswered 3 days, waiting 2", irc_None, 0, 3, true, 2, 3, true, true, irc_TimeOut,
       {"#Resending un-acknowledged message"}},
      {"unanswered 2 days, waiting 2", irc_None, 0, 2, true, 2, 3, true, false, irc_None, {}},
      {"resent, overdue", irc_Resent, 1, 5, true, 2, 3, true, true, irc_TimeOut, {"#Resending un-acknowledged message"}},
      {"timed out, overdue at the maximum", irc_TimeOut, 3, 5, true, 2, 3, true, false, irc_TimeOut, {}},
      {"error, maximum 0", irc_Error, 0, 0, true, 2, 0, true, false, irc_Error, {}},
      {"overdue, maximum 0", irc_None, 0, 30, true, 2, 0, true, false, irc_None, {}},
      {"overdue, copy deleted", irc_None, 0, 30, false, 2, 3, true, false, irc_None, {}},
      {"error, copy deleted", irc_Error, 0, 0, false, 2, 3, true, false, irc_Error, {"#Resending incorrectly received message", "!Copy of logged mail missing: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes a the running system before its log is deleted and posts a real mail after that, so
    // every row starts with one entry whose copy matches it.
    Become(a);
    platform::RemoveFile(a.dir + "INTLOG.VDR");
    EmptyDir(a.dir + "copies/");
    PostToB({"Text"});
    EmptyDir(a.Out());
    std::vector<InternetLogRecord> log1 = IntLogOf(a.dir);
    ASSERT_EQ(log1.size(), 1u);
    InternetLogRecord& e = log1[0];
    const std::string copy = a.dir + "copies/" + e.CopyName.str();
    e.Result = c.result;
    e.ResendCount = c.resends;
    // Ages the entry by moving its time back, since the clock stands still: 3 days are 259200
    // seconds.
    e.ChangeTime = static_cast<std::int32_t>(kMsgBaseClock - c.ageDays * kDay);
    WriteIntLog(a.dir, log1);
    if (!c.copy) platform::RemoveFile(copy);
    veldra::Setup.Mail.ResendDays = c.waitDays;
    veldra::Setup.Mail.MaxResends = c.maxResends;
    // The counter is not reset between rows, so the difference is what counts.
    const int resentBefore = Count(MailCounter::Resent);
    log.lines.clear();
    ProcessIntLog();

    EXPECT_EQ(Names(a.Out()).size(), c.resent ? 1u : 0u);
    EXPECT_EQ(Count(MailCounter::Resent) - resentBefore, c.resent ? 1 : 0);
    std::vector<std::string> lines;
    for (const LoggedLine& l : log.lines) lines.push_back(l.mark + l.text);
    ASSERT_EQ(lines.size(), c.logged.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.logged[i], 0), 0u) << lines[i];
    const std::vector<InternetLogRecord> after = IntLogOf(a.dir);
    // The row's single entry was dropped, and the log file went with it. resultAfter has no
    // meaning for such a row and is not compared.
    if (!c.kept) {
      EXPECT_FALSE(Exists(a.dir + "INTLOG.VDR"));
      EXPECT_FALSE(Exists(copy));
      continue;
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].Result, c.resultAfter);
    EXPECT_EQ(after[0].ResendCount.get(), c.resends + (c.resent ? 1 : 0));
    // A resend sets the time to now, so the waiting starts afresh; an entry left alone keeps its
    // old time.
    EXPECT_EQ(after[0].ChangeTime.get(), c.resent ? kMsgBaseClock : e.ChangeTime.get());
    EXPECT_EQ(Exists(copy), c.copy);
  }
}

TEST_F(Incoming, TheLogKeepsItsOrderAndDamagedEntriesTouchNothingOutside) {
  PostToB({"One"});
  PostToB({"Two"});
  PostToB({"Three"});
  std::vector<InternetLogRecord> entries = IntLogOf(a.dir);
  ASSERT_EQ(entries.size(), 3u);
  EmptyDir(a.Out());
  WriteFile(a.dir + "victim.txt", "keep");
  entries[0].Result = irc_Acknowledged;
  // Dropping an acknowledged entry deletes its copy. A name that leads out of the copies directory
  // must not be followed: the entry goes, the file stays.
  entries[0].CopyName = "../victim.txt";
  entries[1].Result = irc_Error;
  // The same for reading: an absolute path is treated as a missing copy, so nothing from there is
  // mailed, and the entry stays in the log.
  entries[1].CopyName = "/etc/passwd";
  WriteIntLog(a.dir, entries);
  Become(a);
  log.lines.clear();
  ProcessIntLog();
  EXPECT_EQ(ReadFile(a.dir + "victim.txt"), "keep");
  EXPECT_TRUE(Names(a.Out()).empty());
  const std::vector<InternetLogRecord> after = IntLogOf(a.dir);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].CopyName.str(), "/etc/passwd");
  EXPECT_EQ(after[1].CopyName.str(), entries[2].CopyName.str());
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Copy of logged mail missing: /etc/passwd"});

  // A copy that is no longer the entry's mail is not sent under its name.
  const std::string copy = a.dir + "copies/" + entries[2].CopyName.str();
  std::vector<InternetLogRecord> two = after;
  two[1].Result = irc_Error;
  WriteIntLog(a.dir, two);
  // Puts a digit in front of the id, so the copy's stamp no longer agrees with the entry's. The id
  // in the copy is compared before sending, and the resend count stays 0.
  WriteFile(copy, Replaced(ReadFile(copy), "VELDRA_MSG_ID: ", "VELDRA_MSG_ID: 1"));
  ProcessIntLog();
  EXPECT_TRUE(Names(a.Out()).empty());
  EXPECT_EQ(IntLogOf(a.dir)[1].ResendCount.get(), 0);
}

TEST_F(Incoming, ResendByIdSendsTheCopyAndKeepsTheEntry) {
  PostToB({"Text"});
  EmptyDir(a.Out());
  const InternetLogRecord e = IntLogOf(a.dir).at(0);
  const std::string before = ReadFile(a.dir + "INTLOG.VDR");
  Become(a);
  EXPECT_FALSE(ResendById(e.IdStamp.get(), e.IdSerial.get() + 1));
  EXPECT_TRUE(ResendById(e.IdStamp.get(), e.IdSerial.get()));
  ASSERT_EQ(Names(a.Out()).size(), 1u);
  EXPECT_EQ(ReadMail(a.Out() + Names(a.Out())[0]).IdSerial, e.IdSerial.get());
  // A resend by id leaves the log byte for byte the same: the count, the state and the time still
  // belong to ProcessIntLog.
  EXPECT_EQ(ReadFile(a.dir + "INTLOG.VDR"), before);
}

TEST_F(Incoming, AnswersDuringOneScanAreFoundAlsoForEntriesAppendedMeanwhile) {
  for (int i = 0; i < 3; ++i) PostToB({"Text " + std::to_string(i)});
  const std::vector<InternetLogRecord> entries = IntLogOf(a.dir);
  ASSERT_EQ(entries.size(), 3u);
  EmptyDir(a.Out());
  Become(a);
  // The answers arrive in another order than the mails went out; the second
  // answer's entry is appended only after the scan has begun.
  WriteIntLog(a.dir, {entries[2], entries[0]});
  WriteFile(a.In() + "1.MSG", "From: <" + kBMail + ">\n\nVELDRA_ACK: " +
                                  MsgIdText(entries[2].IdStamp.get(), entries[2].IdSerial.get()) + "\n");
  WriteFile(a.In() + "2.MSG", "From: <" + kBMail + ">\n\nVELDRA_ERR: " +
                                  MsgIdText(entries[1].IdStamp.get(), entries[1].IdSerial.get()) + "\n");
  WriteFile(a.In() + "3.MSG", "From: <" + kBMail + ">\n\nVELDRA_ACK: " +
                                  MsgIdText(entries[0].IdStamp.get(), entries[0].IdSerial.get()) + "\n");
  bool appended = false;
  // Replaces the fixture's counting hook, so Count says nothing in this test. The error reply is
  // counted before its entry is looked up, which lets the hook append the entry just in time; the
  // flag keeps it to one append.
  SetMailCounterHook([&](MailCounter c) {
    if (c == MailCounter::ErrorReply && !appended) {
      appended = true;
      ASSERT_TRUE(AppendIntLogRecord(entries[1]));
    }
  });
  ScanIncomingMail();
  const std::vector<InternetLogRecord> after = IntLogOf(a.dir);
  ASSERT_EQ(after.size(), 3u);
  // The log now holds the entries 2, 0 and 1 in this order, and each answer has found its own:
  // acknowledged, acknowledged, error.
  EXPECT_EQ(after[0].Result, irc_Acknowledged);
  EXPECT_EQ(after[1].Result, irc_Acknowledged);
  EXPECT_EQ(after[2].Result, irc_Error);
  EXPECT_TRUE(Names(a.In()).empty());
}

// ---------------------------------------------------------------------------
// Mailboxes of every client style.

// b's incoming mailbox of the style, made of a's pop_normal mails (or, for
// the styles that collect many in one file, a's outgoing mailbox of that style).
void MakeIncomingMailbox(pop_style style, const MailSystem& from, const MailSystem& to) {
  // Listed before anything is moved. The cases for styles with one file for many mails rename that
  // file and return; the others copy the mails in their client's form and end by emptying the
  // outgoing directory.
  const std::vector<std::string> names = Names(from.Out());
  std::string box;
  switch (style) {
    case pop_eudora:
      ASSERT_EQ(platform::RenameNoReplace(from.Out() + "OUT.MBX", to.In() + "IN.MBX"), 0);
      return;
    case pop_soup:
      ASSERT_EQ(platform::RenameNoReplace(from.Out() + "MAIL.MSG", to.In() + "IN0001.MSG"), 0);
      WriteFile(to.In() + "AREAS", "IN0001\tEmail\tbn\n");
      return;
    case pop_outlook:
      ASSERT_EQ(platform::RenameNoReplace(from.Out() + "SENT.MBX", to.In() + "INBOX.MBX"), 0);
      ASSERT_EQ(platform::RenameNoReplace(from.Out() + "SENT.IDX", to.In() + "INBOX.IDX"), 0);
      return;
    case pop_nettamer:
      // The octet count is the same 2000 for every mail and need not match its real size, so a
      // mail must also be found without relying on it. The closing line with 0x7F ends the
      // mailbox.
      for (const std::string& n : names) box += "1 2000\n+OK 2000 octets\n" + ReadFile(from.Out() + n);
      WriteFile(to.In() + "MAIL.DLU", box + "\x7f\n");
      break;
    case pop_uucp:
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string job = to.In() + "JOB" + std::to_string(i);
        // A job is a pair of files with the same base name, JOB0.D with the mail and JOB0.X with
        // the commands. The name in the F line is the same for all of them and is not what pairs
        // them.
        WriteFile(job + ".D", ReadFile(from.Out() + names[i]));
        WriteFile(job + ".X", "U uucp a\nF D.job\nC rmail " + kBMail + "\n");
      }
      break;
    default:
      for (const std::string& n : names) WriteFile(to.In() + n, ReadFile(from.Out() + n));
      break;
  }
  EmptyDir(from.Out());
}

bool CollectsMany(pop_style s) { return s == pop_eudora || s == pop_soup || s == pop_outlook; }

TEST_F(Incoming, EveryClientStyleTakesItsMailboxOnceAndNeverLoops) {
  // The counter is a plain byte, because an enum cannot be incremented. The loop needs the styles
  // from pop_normal to pop_outlook to be numbered without gaps.
  for (std::uint8_t s = pop_normal; s <= pop_outlook; ++s) {
    const pop_style style = static_cast<pop_style>(s);
    SCOPED_TRACE("style " + std::to_string(s));
    ResetAll();
    for (const MailSystem* sys : {&a, &b})
      for (const char* sub : {"in/", "out/", "copies/", "inbound/", "netmail/", ""}) EmptyDir(sys->dir + sub);
    // The empty name in the loop above has removed the files in each system's own directory, the
    // node list among them, so it is written again. Without it every sender would be unknown.
    WriteNodes(a.dir, 'a');
    WriteNodes(b.dir, 'b');
    // The sender uses the client's own style where one file collects many mails, since that file
    // is then renamed for b. For the other styles it writes plain mails, which are put into the
    // client's form afterwards.
    SetStyle(a, CollectsMany(style) ? style : pop_normal);
    SetStyle(b, style);
    PostToB({"First"});
    PostToB({"Second"});
    MakeIncomingMailbox(style, a, b);
    Become(b);
    log.lines.clear();
    ScanIncomingMail();
    EXPECT_EQ(Logged('!'), std::vector<std::string>{});
    EXPECT_EQ(Logged('?'), std::vector<std::string>{});
    EXPECT_EQ(SpoolRecords(b.dir), 2u);
    // Counted from the log, because in some styles the replies end up together in one outgoing
    // file.
    std::vector<std::string> replies;
    for (const std::string& l : Logged('#'))
      if (l.rfind("  Send: ", 0) == 0) replies.push_back(l);
    EXPECT_EQ(replies, std::vector<std::string>(2, "  Send: Acknowledgement reply"));
    // Taken out of the mailbox: nothing is read a second time.
    log.lines.clear();
    ScanIncomingMail();
    for (const std::string& l : Logged('#')) EXPECT_EQ(l.find("Processing incoming"), std::string::npos) << l;
    EXPECT_EQ(SpoolRecords(b.dir), 2u);
  }
}

// GOOD has both halves and is taken. NORMAIL mentions rmail only on a line that is no C command,
// and NODATA has the command but its data under another extension. Both pairs stay as they were,
// and a job file that does not exist is no mail job either.
TEST_F(Incoming, AUucpJobIsTakenOnlyWithItsRmailLineAndItsDataFile) {
  SetStyle(b, pop_uucp);
  PostToB({"One"});
  PostToB({"Two"});
  PostToB({"Three"});
  const std::vector<std::string> mails = Names(a.Out());
  ASSERT_EQ(mails.size(), 3u);
  WriteFile(b.In() + "GOOD.X", "U uucp a\nc rmail ignored\nC RMAIL " + kBMail + "\n");
  WriteFile(b.In() + "GOOD.D", ReadFile(a.Out() + mails[0]));
  WriteFile(b.In() + "NORMAIL.X", "U uucp a\nC rnews\n rmail\n");
  WriteFile(b.In() + "NORMAIL.D", ReadFile(a.Out() + mails[1]));
  WriteFile(b.In() + "NODATA.X", "C rmail " + kBMail + "\n");
  WriteFile(b.In() + "NODATA.DAT", ReadFile(a.Out() + mails[2]));
  EXPECT_TRUE(IsRmailJob(b.In() + "GOOD.X"));
  EXPECT_FALSE(IsRmailJob(b.In() + "NORMAIL.X"));
  EXPECT_FALSE(IsRmailJob(b.In() + "MISSING.X"));
  Become(b);
  ScanIncomingMail();
  EXPECT_EQ(Names(b.In()), (std::vector<std::string>{"NODATA.DAT", "NODATA.X", "NORMAIL.D", "NORMAIL.X"}));
  EXPECT_EQ(SpoolRecords(b.dir), 1u);
  // Index 0 is the empty line that precedes every mail in the log.
  EXPECT_EQ(Logged('#')[1], "Processing incoming UUCP message GOOD.D");
}

// A message of a mailbox of many, framed as its client frames it.
std::string Framed(pop_style style, const std::string& text) {
  switch (style) {
    case pop_eudora: return "From ???@??? Sat Mar 05 14:07:09 2024\r\n" + text + "\r\n";
    // Four bytes of length, highest first, stand in front of the text: 300 is 0x12C and gives 00
    // 00 01 2C. Nothing follows the text, so a wrong length would shift all later messages.
    case pop_soup: {
      const auto n = static_cast<std::uint32_t>(text.size());
      return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)} +
             text;
    }
    default: return "1 " + std::to_string(text.size()) + "\r\n+OK " + std::to_string(text.size()) + " octets\r\n" + text;
  }
}

// 400 acknowledgements in front of a 20 MB mail that stays: the scan takes
// every acknowledgement and rewrites the mailbox once, not once per mail
// (which copied the 20 MB 400 times). A mail the client appends meanwhile
// stays too.
TEST_F(Incoming, AScanRemovesAllItsMailsFromAMailboxInOneRewrite) {
  constexpr int kAcks = 400;
  constexpr std::uint32_t kStamp = 0x65E7270D;
  std::string big = "From: <someone@far.example>\r\nSubject: Big\r\n\r\n";
  const std::string line = std::string(98, 'b') + "\r\n";
  while (big.size() < 20u * 1024 * 1024) big += line;
  const std::string appended = "From: <late@far.example>\r\nSubject: Late\r\n\r\nlate\r\n";
  for (pop_style style : {pop_eudora, pop_soup, pop_nettamer}) {
    SCOPED_TRACE(static_cast<int>(style));
    ResetAll();
    // ResetAll does not do this, and the totals of the style before would be added to this one's.
    counts.clear();
    SetStyle(a, style);
    EmptyDir(a.In());
    EmptyDir(a.dir + "copies/");
    // The logged mails, each sent to b, with its kept copy.
    std::vector<InternetLogRecord> logged;
    std::string box;
    for (std::uint32_t serial = 1; serial <= kAcks; ++serial) {
      const std::string id = MsgIdText(kStamp, serial), copy = "C" + std::to_string(serial) + ".MSG";
      // The copy names b as its receiver, because an answer counts only from the address the mail
      // went to.
      WriteFile(a.dir + "copies/" + copy, "To: <" + kBMail + ">\r\n\r\nVELDRA_MSG_ID: " + id + "\r\n");
      InternetLogRecord rec;
      ZeroRecord(rec);
      rec.CopyName = copy;
      rec.IdStamp = kStamp;
      rec.IdSerial = serial;
      logged.push_back(rec);
      box += Framed(style, "From: <" + kBMail + ">\r\nSubject: Acknowledgement\r\n\r\nVELDRA_ACK: " + id + "\r\n");
    }
    WriteIntLog(a.dir, logged);
    box += Framed(style, big);
    const std::string closing = style == pop_nettamer ? "\x7f\r\n" : "";
    const std::string file = style == pop_eudora ? "IN.MBX" : style == pop_soup ? "IN0001.MSG" : "MAIL.DLU";
    if (style == pop_soup) WriteFile(a.In() + "AREAS", "IN0001\tEmail\tbn\n");
    WriteFile(a.In() + file, box + closing);
    if (style == pop_eudora)
      SetMailCounterHook([&](MailCounter c) {
        if (++counts[c] == 1 && c == MailCounter::Received)
          WriteFile(a.In() + file, ReadFile(a.In() + file) + Framed(style, appended));
      });

    Become(a);
    SetMailRewriteFaultForTests(0);
    ScanIncomingMail();
    EXPECT_EQ(MailRewritesForTests(), 1u);
    EXPECT_EQ(Count(MailCounter::Acknowledgement), kAcks);
    for (const InternetLogRecord& e : IntLogOf(a.dir)) EXPECT_EQ(e.Result, irc_Acknowledged);
    // What remains is the big mail, the closing line where the style has one, and for Eudora the
    // mail appended during the scan. A rewrite working from the file as first read would lose that
    // last one.
    EXPECT_TRUE(ReadFile(a.In() + file) ==
                Framed(style, big) + closing + (style == pop_eudora ? Framed(style, appended) : ""))
        << "the big mail, and what was appended, stay";
  }
}

// ---------------------------------------------------------------------------
// The MAIL command.

// Another run holds the flag; once it is gone without erasing it (killed),
// the flag is taken over.
TEST_F(Incoming, TheMailCommandStaysAwayWhileItsBusyFlagIsHeld) {
  PostToB({"Text"});
  Deliver(a, b);
  Become(b);
  WriteFile(b.dir + "VDMAIL.BSY", "");
  // Held through a pointer so that the lock can be dropped midway while the flag file stays on
  // disk, which is the state a killed run leaves.
  auto holder = std::make_unique<platform::File>();
  ASSERT_EQ(holder->Open(b.dir + "VDMAIL.BSY", {platform::Access::Read, platform::Share::DenyAll}, true), 0);
  ProcessInternetMail();
  EXPECT_EQ(Logged('?'), std::vector<std::string>{"Mail processing busy: VDMAIL.BSY exists"});
  EXPECT_EQ(Names(b.In()).size(), 1u);
  EXPECT_TRUE(Exists(b.dir + "VDMAIL.BSY"));
  // A run that did not get the flag must not remember its name, or it could erase the flag of the
  // run that holds it.
  EXPECT_EQ(BusyFlagName, "");
  holder.reset();
  log.lines.clear();
  ProcessInternetMail();
  EXPECT_EQ(Logged('?'),
            std::vector<std::string>{"Busy flag " + b.dir + "VDMAIL.BSY is held by no run; taken over"});
  EXPECT_TRUE(Names(b.In()).empty());
  EXPECT_EQ(BusyFlagName, b.dir + "VDMAIL.BSY");
  // The one text mail has gone the whole way in a single command: out of the mailbox, through the
  // spool and into netmail, with no file for inbound.
  EXPECT_EQ(Names(b.dir + "inbound").size(), 0u);
  EXPECT_EQ(Names(b.dir + "netmail").size(), 1u) << "the spool scanned and rebuilt";
  EXPECT_FALSE(Exists(b.dir + "INTSPOOL.IDX")) << "and purged";
}

// ---------------------------------------------------------------------------
// A log rewrite killed at every step.

// The child of the kill test: runs as system a below the directory named in
// the variable ("<root>|<step>") and kills itself at that step of the log
// processing. Runs before any test, so the child does nothing else.
constexpr char kLogChildVar[] = "VELDRA_INTLOG_CHILD";

// Built during static initialisation, ahead of the tests, and owned by googletest from then on.
// The child sets up by hand the few things that processing the log needs instead of going through
// the fixture.
[[maybe_unused]] ::testing::Environment* const kLogChild =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kLogChildVar, [](const std::string& root, KillAtStep& kill) {
      FillSetup(root, 'a');
      SetupDir = root + "a/";
      // The same fixed time as in the parent. Resent entries are stamped with it, so the child's
      // new log can equal the parent's byte for byte.
      platform::SetClockForTests(kMsgBaseClock);
      LogEcho = false;
      SetSetupSaveHook([] { return true; });
      SetIntLogStepHookForTests([&kill] { kill.Step(); });
      ProcessIntLog();
      return 0;
    }));

// Entries 0 and 5 are acknowledged and go, 2 is an error and 3 is ten days old, so both are
// resent, and 1 and 4 are left alone. The new log therefore holds four records.
TEST_F(Incoming, ALogProcessingKilledAtAnyStepLeavesTheOldOrTheNewLogWhole) {
  for (int i = 0; i < 6; ++i) PostToB({"Text " + std::to_string(i)});
  std::vector<InternetLogRecord> entries = IntLogOf(a.dir);
  ASSERT_EQ(entries.size(), 6u);
  EmptyDir(a.Out());
  entries[0].Result = irc_Acknowledged;
  entries[2].Result = irc_Error;
  entries[3].ChangeTime = static_cast<std::int32_t>(kMsgBaseClock - 10 * kDay);
  entries[5].Result = irc_Acknowledged;
  WriteIntLog(a.dir, entries);
  const std::string oldLog = ReadFile(a.dir + "INTLOG.VDR");
  std::map<std::string, std::string> copies;
  for (const std::string& n : Names(a.dir + "copies")) copies[n] = ReadFile(a.dir + "copies/" + n);
  // Brings back the state before the run. It removes any file with INTLOG in its name, since a
  // killed child can leave a work file beside the log, and puts back the copies that were deleted.
  const auto restore = [&] {
    for (const std::string& n : Names(a.dir))
      if (n.find("INTLOG") != std::string::npos) platform::RemoveFile(a.dir + n);
    WriteFile(a.dir + "INTLOG.VDR", oldLog);
    EmptyDir(a.dir + "copies/");
    for (const auto& [n, text] : copies) WriteFile(a.dir + "copies/" + n, text);
    EmptyDir(a.Out());
  };

  // One whole run in this process: its steps and its new log.
  Become(a);
  int steps = 0;
  SetIntLogStepHookForTests([&] { ++steps; });
  ProcessIntLog();
  SetIntLogStepHookForTests(nullptr);
  const std::string newLog = ReadFile(a.dir + "INTLOG.VDR");
  ASSERT_EQ(newLog.size(), 4 * sizeof(InternetLogRecord));
  // One step for each of the six entries and two more. A change in the number of steps has to be
  // carried over here, because the loop below visits every one.
  ASSERT_EQ(steps, 6 + 2);

  int sawOld = 0, sawNew = 0;
  // Goes one past the last step, so the final child is never killed and must exit with 0. The
  // others end with 128 + 9 = 137, the exit code for SIGKILL.
  for (int k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    restore();
    const platform::ProcessResult res =
        RunCrashChild(kLogChildVar, root, k, "Incoming.ResendByIdSendsTheCopyAndKeepsTheEntry");
    ASSERT_EQ(res.exitCode, k > steps ? 0 : 128 + SIGKILL) << res.output;
    const std::string now = ReadFile(a.dir + "INTLOG.VDR");
    // Old or new in full: a mixed or shortened log would match neither.
    EXPECT_TRUE(now == oldLog || now == newLog);
    (now == oldLog ? sawOld : sawNew)++;
    // The next run finishes the work: the same log and no work file left.
    ProcessIntLog();
    // This holds from both starting points. From the old log the work is done over; from the new
    // one nothing is due, as the resent entries carry the current time, so they do not go out
    // again.
    EXPECT_EQ(ReadFile(a.dir + "INTLOG.VDR"), newLog);
    std::vector<std::string> logs;
    for (const std::string& n : Names(a.dir))
      if (n.find("INTLOG") != std::string::npos) logs.push_back(n);
    EXPECT_EQ(logs, std::vector<std::string>{"INTLOG.VDR"});
    // Six copies less the two acknowledged ones. The number must also be right when the child died
    // with the new log already in place.
    EXPECT_EQ(Names(a.dir + "copies").size(), 4u) << "the acknowledged entries' copies are gone";
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace veldra::testing
