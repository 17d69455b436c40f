/*
 * Checks the spool that gathers mail parts in an index of fixed-size records, INTSPOOL.IDX, and a
 * data file, INTSPOOL.VDR. Parts go in through AddToSpool, ScanSpool joins complete sets into
 * inbound files or netmails and marks their records done, and PurgeSpool rewrites the pair without
 * done and overdue parts. The tests work on real files in a temporary directory, with the clock,
 * write faults and rewrite steps under their control. Later fixtures put a sending and a receiving
 * system in that directory and switch between them through the global setup, so the setup in force
 * decides whose files a call works on. The last group sends file requests through a hook that
 * plays the request processor and looks at the mails that result.
 */
#include "msgbase/mail_spool.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/busy_flag.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/byte_fields.h"
#include "tests/support/crash_child.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/msgbase/mail_fixture.h"
#include "tests/support/msgbase/mail_systems.h"
#include "tests/support/msgbase/msgbase_fixture.h"

namespace veldra::testing {
namespace {

// Parts that belong together share a stamp. Tests that need a second, unrelated group beside the
// first use kStamp + 1.
constexpr std::uint32_t kStamp = 0x65E7268D;
const netaddress kSender = MakeNetAddress(2, 280, 6);
const netaddress kOtherSender = MakeNetAddress(2, 280, 7);
const netaddress kUs = MakeNetAddress(2, 280, 5);
// The sender's file time, 2023-06-15 10:20:30, and that time as a file time
// (tests run in UTC).
const DosDateTime kFileTime = PackDosDateTime(2023, 6, 15, 10, 20, 30);
// A DOS time counts seconds in steps of two. The even 30 seconds therefore survive the trip
// through the packed time, and the tests can compare for equality.
constexpr std::int64_t kFileSeconds = 1686824430;
constexpr std::int64_t kDay = 86400;


// A received part as the tag reader leaves it.
vdSMTPobj Received(InternetMessageType type, const std::string& name, std::uint16_t number, std::uint16_t count,
                   const std::string& data, std::int32_t fileSize, std::uint32_t stamp = kStamp,
                   const netaddress& orig = kSender) {
  vdSMTPobj m;
  m.FromAddr = "bob@b.example";
  m.MailType = type;
  m.FileName = name;
  m.FileSize = fileSize;
  m.FileTime = static_cast<std::int32_t>(kFileTime.get());
  m.PartNumber = number;
  m.PartCount = count;
  m.OrigAddress = orig;
  m.DestAddress = kUs;
  m.MsgSubject = "Files for you";
  m.MsgTo = "Us";
  m.MsgFrom = "Bob";
  m.MsgDateText = "05 Mar 24  14:07:09";
  // The posted message is expected to have 0x0101, so of 0x0001 + 0x0010 + 0x0100 the 0x0010 bit
  // has to be dropped on the way.
  m.MsgFlags = 0x0111;  // Pvt, Attach, Lcl
  m.IdStamp = stamp;
  // The serial follows the part number: part 3 gets 103, which the layout test looks for at offset
  // 1328.
  m.IdSerial = 100u + number;
  m.PartBuffer = std::make_unique<blob_array>();
  // The copy has no check of its own, so data must fit into the part buffer. The length is kept in
  // 16 bits.
  std::memcpy(m.PartBuffer->data(), data.data(), data.size());
  m.PartLength = static_cast<std::uint16_t>(data.size());
  m.PartCrc = StrCrc32(data);
  return m;
}

// The parts of a whole file or text cut into pieces of partSize.
std::vector<vdSMTPobj> PartsOf(InternetMessageType type, const std::string& name, const std::string& content,
                               std::size_t partSize, std::uint32_t stamp = kStamp, const netaddress& orig = kSender) {
  std::vector<vdSMTPobj> parts;
  // Rounds up, so a shorter last piece still counts: 2500 bytes in pieces of 1000 give 3499 / 1000
  // = 3. Empty content gives no parts.
  const std::size_t count = (content.size() + partSize - 1) / partSize;
  // Part numbers start at 1. Each file part carries the size of the whole file, not of its piece,
  // because the rebuilt file is checked against it; text parts carry 0.
  for (std::size_t i = 0; i < count; ++i)
    parts.push_back(Received(type, name, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(count),
                             content.substr(i * partSize, partSize),
                             type == imt_File ? static_cast<std::int32_t>(content.size()) : 0, stamp, orig));
  return parts;
}

// A record as the spool holds it, for spools written directly.
InternetFileRecord Record(const std::string& name, std::uint16_t number, std::uint16_t count, std::int32_t offset,
                          std::int32_t length, std::int32_t fileSize, std::uint32_t stamp = kStamp) {
  InternetFileRecord r;
  // What is not set below stays zero, so a record starts as not done. The sender is the same for
  // each record, and tests separate groups by name and stamp.
  ZeroRecord(r);
  r.ReceivedTime = static_cast<std::int32_t>(kMsgBaseClock);
  r.FileName = name;
  r.FileSize = fileSize;
  r.FileTime = kFileTime;
  r.OrigAddress = kSender;
  r.PartNumber = number;
  r.PartCount = count;
  r.MailType = imt_File;
  r.IdStamp = stamp;
  r.DataOffset = offset;
  r.DataLength = length;
  return r;
}

// Gives each test an empty spool directory with an inbound directory and a netmail directory in
// it, and helpers that look at the spool files, the log and the posted netmails from outside.
// SetupDir names the same directory as dir here, so what AddToSpool writes is what Index reads.
class Spool : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    // These modules keep state for the whole process, so it is cleared before and after each test;
    // a fault or hook left over from one test would change the next.
    ResetIntSpoolForTests();
    ResetSmtpStateForTests();
    ResetDataAccessForTests();
    // A fixed mask makes file modes predictable: a file created with 0666 ends up as 0640, which
    // the rebuild test expects. The mask belongs to the process, so the old one is kept for
    // TearDown.
    savedMask = ::umask(027);
    in = dir.dir() + "in/";
    platform::MakeDir(in);
    platform::MakeDir(dir.file("netmail"));
    veldra::Setup.NetmailOutPath = dir.dir() + "netmail/";
    veldra::Setup.Akas[0] = kUs;
    veldra::Setup.SysopName = "Sys Op";
    veldra::Setup.Mail.SpoolKeepDays = 14;
  }
  void TearDown() override {
    ::umask(savedMask);
    // A hook may refer to local variables of the test that set it, so it must not outlive that
    // test.
    SetBaseRewriteHookForTests(nullptr);
    ResetIntSpoolForTests();
    ResetMailTransportForTests();
    ResetDataAccessForTests();
    MsgBaseTest::TearDown();
  }

  // A failed ASSERT leaves this helper but not the test that called it; the test goes on with the
  // failure recorded.
  void Add(const vdSMTPobj& part) { ASSERT_TRUE(AddToSpool(part, part.MailType, SetupDir)) << part.PartNumber; }

  // Reads the index as raw records in file order. A missing file gives an empty list, and the
  // division drops a cut-off record at the end: 1440 bytes hold one record of 1340.
  std::vector<InternetFileRecord> Index() const {
    const std::string bytes = Exists(dir.file("INTSPOOL.IDX")) ? ReadFile(dir.file("INTSPOOL.IDX")) : "";
    std::vector<InternetFileRecord> recs(bytes.size() / sizeof(InternetFileRecord));
    if (!recs.empty()) std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(InternetFileRecord));
    return recs;
  }
  // One character for each record in index order, so "-D---" says that the second part spooled is
  // done and the others still wait.
  std::string DoneFlags() const {
    std::string flags;
    for (const InternetFileRecord& r : Index()) flags += r.Done ? 'D' : '-';
    return flags;
  }
  // Writes both files directly, past the checks in AddToSpool, so that damaged records can be put
  // in place. The caller must make the offsets in the records fit the data, or miss it on purpose.
  void WriteSpool(const std::vector<InternetFileRecord>& recs, const std::string& data) const {
    std::string idx(recs.size() * sizeof(InternetFileRecord), '\0');
    if (!recs.empty()) std::memcpy(idx.data(), recs.data(), idx.size());
    WriteFile(dir.file("INTSPOOL.IDX"), idx);
    WriteFile(dir.file("INTSPOOL.VDR"), data);
  }
  // The mark is the kind of log line. The tests find progress under '#', and refusals, damage and
  // failures under '?' and '!'.
  std::vector<std::string> Logged(char mark) const {
    std::vector<std::string> texts;
    for (const LoggedLine& l : log.lines)
      if (l.mark == mark) texts.push_back(l.text);
    return texts;
  }
  // Other names are left out, so a helper file in the netmail directory would not count as a
  // message.
  std::vector<std::string> Netmails() const {
    std::vector<std::string> names = DirNames(dir.dir() + "netmail");
    std::erase_if(names, [](const std::string& n) { return !n.ends_with(".msg"); });
    return names;
  }
  std::unique_ptr<TMsgFile> Netmail(const std::string& name) const {
    int result = 0;
    std::string error;
    auto m = TMsgFile::OpenReadOnly(dir.dir() + "netmail/" + name, result, error);
    EXPECT_TRUE(m) << error;
    return m;
  }

  mode_t savedMask = 0;
  // Ends in a slash, so the tests append file names to it directly.
  std::string in;
};

// ---------------------------------------------------------------------------
// Spooling.

TEST_F(Spool, APartIsSpooledAtTheDocumentedOffsets) {
  // The first part is left out on purpose: offsets and numbers can be checked on an incomplete
  // set. The 6 and 10 bytes make up the file size of 16.
  Add(Received(imt_File, "A.ZIP", 2, 3, "abcdef", 16));
  Add(Received(imt_File, "A.ZIP", 3, 3, "ghijklmnop", 16));
  const std::string idx = ReadFile(dir.file("INTSPOOL.IDX"));
  // The record size is part of the file format: the last field starts at 1336 and takes 4 bytes,
  // which makes 1340.
  ASSERT_EQ(idx.size(), 2 * 1340u);
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.VDR")), "abcdefghijklmnop");
  const std::string r = RecordAt(idx, 1340, 1);
  EXPECT_EQ(r[0], 0) << "not done";
  EXPECT_EQ(U32At(r, 1), kMsgBaseClock);
  // A text field takes 256 bytes, so the file name at 5 ends where the file size begins, at 261.
  // The four texts further down follow one another at the same distance.
  EXPECT_EQ(StrAt(r, 5), "A.ZIP");
  EXPECT_EQ(U32At(r, 261), 16u);
  EXPECT_EQ(U32At(r, 265), kFileTime.get());
  EXPECT_EQ(U32At(r, 269), 0u);
  // Adds zone, net and node into one number, 2 * 1000 + 280 + 6 = 2286, to check three fields in
  // one line.
  EXPECT_EQ(U16At(r, 273) * 1000 + U16At(r, 275) + U16At(r, 277), 2000u + 280 + 6);
  // An address takes 8 bytes, so the destination starts at 281 and its net is at 283.
  EXPECT_EQ(U16At(r, 283), 280u);
  EXPECT_EQ(StrAt(r, 289) + "|" + StrAt(r, 545) + "|" + StrAt(r, 801) + "|" + StrAt(r, 1057),
            "Files for you|Us|Bob|05 Mar 24  14:07:09");
  EXPECT_EQ(U16At(r, 1313), 0x0111u);
  EXPECT_EQ(U16At(r, 1315) * 10 + U16At(r, 1317), 33u);
  // The sender is kept as the CRC of the address in capitals, not as text. Any mix of upper and
  // lower case gives the same value, and the scan can tell senders apart by it.
  EXPECT_EQ(U32At(r, 1319), StrCrc32("BOB@B.EXAMPLE")) << "the sender";
  EXPECT_EQ(r[1323], imt_File);
  EXPECT_EQ(U32At(r, 1324), kStamp);
  EXPECT_EQ(U32At(r, 1328), 103u);
  EXPECT_EQ(U32At(r, 1332), 6u) << "after the first part's data";
  EXPECT_EQ(U32At(r, 1336), 10u);
  for (const char* name : {"INTSPOOL.IDX", "INTSPOOL.VDR"}) {
    struct stat st;
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
    // Under the mask of 027 a plainly created file would have 0640, so the spool files need a mode
    // of their own to be closed to the group.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(Spool, FileNamesLoseTheirDirectoryAndMustThenBeBare) {
  // The directory is cut off first, with either kind of slash, and the rest is judged.
  // "dir/../X.ZIP" therefore passes as X.ZIP, while "dir/.." leaves ".." and is refused.
  const struct {
    std::string received, stored;  // "" stored: refused
  } cases[] = {
      {"X.ZIP", "X.ZIP"},  {"dir/../X.ZIP", "X.ZIP"}, {"C:\\DOS\\Y.ZIP", "Y.ZIP"}, {"a b.zip", "a b.zip"},
      {"dir/", ""},        {"..", ""},                {"dir/..", ""},              {"a:b", ""},
      {"", ""},            {"x\x01y", ""},            {"*.ZIP", ""},
  };
  for (const auto& c : cases) {
    const std::size_t before = Index().size();
    const bool added = AddToSpool(Received(imt_File, c.received, 1, 1, "data", 4), imt_File, SetupDir);
    EXPECT_EQ(added, !c.stored.empty()) << c.received;
    // A bool counts as 0 or 1 here: a refused part must leave no record, and an accepted one adds
    // exactly one.
    ASSERT_EQ(Index().size(), before + added) << c.received;
    if (added) {
      EXPECT_EQ(Index().back().FileName.str(), c.stored);
    }
  }
  // Seven of the eleven names are refused, and each refusal logs one line.
  EXPECT_EQ(Logged('?').size(), 7u);
  // 251 + 4 = 255 characters, the most the name field can hold, and it has to come through the
  // rebuild uncut.
  const std::string longest = std::string(251, 'n') + ".ZIP";
  Add(Received(imt_File, longest, 1, 1, "long", 4));
  // X.ZIP was accepted twice under the same stamp and part number. The two records count as copies
  // of one part, so a single file results.
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DirNames(in), (std::vector<std::string>{"X.ZIP", "Y.ZIP", "a b.zip", longest}));
  // A message part's name is no path and is kept as sent; other kinds are no parts.
  EXPECT_TRUE(AddToSpool(Received(imt_Normal, "x/y", 1, 1, "text\r", 0), imt_Normal, SetupDir));
  EXPECT_EQ(Index().back().FileName.str(), "x/y");
  for (InternetMessageType t : {imt_Ack, imt_Err, imt_None})
    EXPECT_FALSE(AddToSpool(Received(imt_File, "X.ZIP", 1, 1, "d", 1), t, SetupDir));
}

TEST_F(Spool, AFailedWriteKeepsNothingAndLeavesBothFilesAsTheyWere) {
  Add(Received(imt_File, "A.ZIP", 1, 2, "first", 9));
  const std::string idx = ReadFile(dir.file("INTSPOOL.IDX")), data = ReadFile(dir.file("INTSPOOL.VDR"));
  for (unsigned fault : {1u, 2u}) {  // the data, then the index record
    log.lines.clear();
    // The numbers pick the write that fails. With 2 the data is already in its file when the index
    // record fails, so it has to be cut off again for the comparison below to hold.
    SetSpoolWriteFaultForTests(fault);
    EXPECT_FALSE(AddToSpool(Received(imt_File, "A.ZIP", 2, 2, "last", 9), imt_File, SetupDir)) << fault;
    SetSpoolWriteFaultForTests(0);
    EXPECT_EQ(ReadFile(dir.file("INTSPOOL.IDX")), idx) << fault;
    EXPECT_EQ(ReadFile(dir.file("INTSPOOL.VDR")), data) << fault;
    ASSERT_EQ(Logged('!').size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning and leaves the system's reason after the colon open.
    EXPECT_EQ(Logged('!')[0].rfind("Cannot write the Internet spool in " + SetupDir + ": ", 0), 0u);
  }
  // A record cut off by a killed run is written over by the next part.
  WriteFile(dir.file("INTSPOOL.IDX"), idx + std::string(100, 'x'));
  Add(Received(imt_File, "A.ZIP", 2, 2, "last", 9));
  EXPECT_EQ(Index().size(), 2u);
  // Before the call the file had 1340 + 100 bytes. The new record starts at 1340, the last whole
  // record boundary, and ends at 2680, covering the stray bytes.
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.IDX")).size(), 2 * 1340u);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "A.ZIP"), "firstlast");
}

TEST_F(Spool, OpenCreatesOnlyWhatIsMissing) {
  Add(Received(imt_File, "A.ZIP", 1, 2, "first", 9));
  const std::string idx = ReadFile(dir.file("INTSPOOL.IDX"));
  platform::RemoveFile(dir.file("INTSPOOL.VDR"));
  platform::File data, index;
  // With creation turned off, one missing file is enough to fail, and the file that does exist
  // must not stay open.
  EXPECT_FALSE(OpenSpool(data, index, SetupDir, false));
  EXPECT_FALSE(data.IsOpen() || index.IsOpen());
  ASSERT_TRUE(OpenSpool(data, index, SetupDir));
  CloseSpool(data, index);
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.VDR")), "");
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.IDX")), idx) << "the index is never emptied";
}

// ---------------------------------------------------------------------------
// Rebuilding files.

TEST_F(Spool, AFileWhosePartsArriveTwoThreeOneIsRebuiltByTheScanAfterPartOne) {
  const std::string content = PatternBytes(2500, 1);
  std::vector<vdSMTPobj> parts = PartsOf(imt_File, "REPORT.ZIP", content, 1000);
  ASSERT_EQ(parts.size(), 3u);
  Add(parts[1]);
  Add(parts[2]);
  // A scan of an incomplete set must neither leave a partial file nor mark the parts done, or the
  // scan after part one would have nothing to work with.
  ScanSpool(SetupDir, in);
  EXPECT_TRUE(DirNames(in).empty()) << "no first part yet";
  EXPECT_EQ(DoneFlags(), "--");
  Add(parts[0]);
  log.lines.clear();
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DirNames(in), std::vector<std::string>{"REPORT.ZIP"});
  EXPECT_EQ(ReadFile(in + "REPORT.ZIP"), content);
  EXPECT_EQ(DoneFlags(), "DDD");
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(in + "REPORT.ZIP", info), 0);
  EXPECT_EQ(info.mtime, kFileSeconds) << "the sender's file time";
  EXPECT_EQ(info.mode & 0777, 0640u) << "a plain new file under the umask, readable by the BBS";
  EXPECT_EQ(Logged('#'), (std::vector<std::string>{"Scanning Internet spool file", "  Creating file REPORT.ZIP"}));
  // Done parts are not used again.
  platform::RemoveFile(in + "REPORT.ZIP");
  // The file is gone but its parts are marked done in the index. The mark decides, not whether the
  // file is still in the inbound directory.
  ScanSpool(SetupDir, in);
  EXPECT_TRUE(DirNames(in).empty());
}

TEST_F(Spool, ATextAndTwoFilesUnderOneStampAndASecondSenderStayApart) {
  const std::string a = PatternBytes(1800, 2), b = PatternBytes(700, 3), other = PatternBytes(1800, 4);
  const std::string text = "Here are your files.\rSecond line\r" + std::string(900, 't') + "\rEnd\r";
  std::vector<vdSMTPobj> all;
  const auto append = [&](std::vector<vdSMTPobj> group) {
    // A part owns its buffer through a unique_ptr and cannot be copied, so the groups are handed
    // over by value and their parts moved out.
    for (vdSMTPobj& p : group) all.push_back(std::move(p));
  };
  append(PartsOf(imt_Normal, "", text, 600));
  append(PartsOf(imt_File, "A.ZIP", a, 1000));
  append(PartsOf(imt_File, "B.ZIP", b, 1000));
  append(PartsOf(imt_File, "A.ZIP", other, 1000, kStamp, kOtherSender));
  // The indexes used below are 0 and 1 for the text, 2 and 3 for the first A.ZIP, 4 for B.ZIP, and
  // 5 and 6 for the second sender's A.ZIP.
  ASSERT_EQ(all.size(), 2u + 2 + 1 + 2);
  // Interleaved, the second sender's parts first, the last parts before the first ones.
  for (std::size_t i : {6u, 5u, 3u, 1u, 4u, 2u, 0u}) Add(all[i]);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DirNames(in), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(ReadFile(in + "A.ZIP"), other) << "the group whose first part came first";
  EXPECT_EQ(ReadFile(in + "B.ZIP"), b);
  // The other A.ZIP waits: the name is taken.
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"  File exists in inbound, parts kept: A.ZIP"});
  // In the order added these are the second sender's two parts, part 2 of A.ZIP, part 2 of the
  // text, B.ZIP, part 1 of A.ZIP and part 1 of the text. The two dashes are the A.ZIP that has to
  // wait.
  EXPECT_EQ(DoneFlags(), "DD-DD-D");

  ASSERT_EQ(Netmails().size(), 1u);
  auto m = Netmail(Netmails()[0]);
  EXPECT_EQ(m->FromName() + "|" + m->ToName() + "|" + m->Subject(), "Bob|Us|Files for you");
  EXPECT_EQ(m->OrigNet() * 1000 + m->OrigNode(), 280006u);
  EXPECT_EQ(m->DestNet() * 1000 + m->DestNode(), 280005u);
  EXPECT_EQ(m->Attribute(), 0x0101) << "Pvt and Lcl; no attach of the sender's paths";
  std::string body;
  // Rebuilds the text without the control lines, which start with byte 1 and are not part of what
  // was sent. Empty lines are kept. Without a further CR the rest is taken whole, which ends the
  // loop.
  for (std::string_view rest(m->Text()); !rest.empty();) {
    const std::size_t cr = rest.find('\r');
    const std::string_view line = rest.substr(0, cr);
    if (line.empty() || line[0] != '\x01') body += std::string(line) + "\r";
    rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
  }
  EXPECT_EQ(body, text);

  // Once the name is free, the second sender's file follows.
  platform::RenameNoReplace(in + "A.ZIP", in + "A1.ZIP");
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "A.ZIP"), a);
  EXPECT_EQ(DoneFlags(), "DDDDDDD");
  // The text was posted by the first scan; its done parts must not give a second netmail.
  EXPECT_EQ(Netmails().size(), 1u);
}

TEST_F(Spool, ATakenNameOrAMismatchKeepsThePartsAndTouchesNothingThere) {
  const std::string content = PatternBytes(1500, 5);
  // The content is the same 1500 bytes in each case, while the announced size, the announced CRC
  // or the inbound directory changes. XOR with 1 flips a single bit, so that CRC is sure to be
  // wrong.
  const struct {
    std::string what;
    std::int32_t fileSize;
    std::uint32_t fileCrc;
    bool taken;
    std::string line;  // "" rebuilt
  } cases[] = {
      {"taken", 1500, 0, true, "  File exists in inbound, parts kept: F.ZIP"},
      {"size", 1499, 0, false, "  File does not have its size of 1499 bytes, parts kept: F.ZIP"},
      {"negative size", -1, 0, false, "  File does not have its size of -1 bytes, parts kept: F.ZIP"},
      {"crc", 1500, StrCrc32(content) ^ 1, false,
       "  File does not have its CRC " + HexLong(StrCrc32(content) ^ 1) + ", parts kept: F.ZIP"},
      {"crc right", 1500, StrCrc32(content), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so inbound files and spool are removed before each. Parts kept
    // by the case before would join the next set, as names and stamps are equal.
    for (const std::string& n : DirNames(in)) platform::RemoveFile(in + n);
    platform::RemoveFile(dir.file("INTSPOOL.IDX"));
    platform::RemoveFile(dir.file("INTSPOOL.VDR"));
    if (c.taken) WriteFile(in + "F.ZIP", "the sysop's own file");
    // The temporary vector lives as long as the loop, so its parts can be changed in place before
    // they are added.
    for (vdSMTPobj& p : PartsOf(imt_File, "F.ZIP", content, 1000)) {
      p.FileSize = c.fileSize;
      p.FileCrc = c.fileCrc;
      Add(p);
    }
    log.lines.clear();
    ScanSpool(SetupDir, in);
    EXPECT_EQ(Logged('!'), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    // Marking parts done is the last word on them, so it may happen only after the file is in
    // place under its name.
    EXPECT_EQ(DoneFlags(), c.line.empty() ? "DD" : "--");
    EXPECT_EQ(DirNames(in), c.taken || c.line.empty() ? std::vector<std::string>{"F.ZIP"} : std::vector<std::string>{})
        << "no work file is left behind";
    if (c.taken) {
      EXPECT_EQ(ReadFile(in + "F.ZIP"), "the sysop's own file");
    }
    if (c.line.empty()) {
      EXPECT_EQ(ReadFile(in + "F.ZIP"), content);
    }
  }
  // A write error while rebuilding keeps the parts as well.
  for (const std::string& n : DirNames(in)) platform::RemoveFile(in + n);
  platform::RemoveFile(dir.file("INTSPOOL.IDX"));
  for (vdSMTPobj& p : PartsOf(imt_File, "F.ZIP", content, 1000)) Add(p);
  // Set only after the parts are spooled, because the same number would make the data write in
  // AddToSpool fail. The scan further down, with the fault gone, shows that the parts were still
  // usable.
  SetSpoolWriteFaultForTests(1);  // the file's data
  ScanSpool(SetupDir, in);
  SetSpoolWriteFaultForTests(0);
  EXPECT_TRUE(DirNames(in).empty());
  EXPECT_EQ(DoneFlags(), "--");
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "F.ZIP"), content);
}

TEST_F(Spool, DamagedRecordsAreNeverUsed) {
  const std::string data = "0123456789";
  const std::uint32_t other = kStamp + 1;
  std::vector<InternetFileRecord> recs = {
      // A whole file of one part, but for a name that is no name.
      Record("..", 1, 1, 0, 2, 2, 1),
      // The data of part 2 lies past the end of the data file.
      Record("B.ZIP", 1, 2, 0, 2, 7, 2), Record("B.ZIP", 2, 2, 5, 6, 7, 2),
      // A negative offset and a negative length.
      Record("C.ZIP", 1, 1, -1, 2, 2, 3), Record("D.ZIP", 1, 1, 0, -2, -2, 4),
      // Numbers outside the count, a count of 0, an unknown kind.
      Record("E.ZIP", 2, 1, 0, 1, 1, 5), Record("F.ZIP", 1, 0, 0, 1, 1, 6), Record("G.ZIP", 1, 1, 0, 1, 1, 7),
      // A name with its directory, from an index written elsewhere: only the bare name counts.
      Record("../../H.ZIP", 1, 1, 3, 4, 4, other),
  };
  // Index 7 is G.ZIP. Record makes file parts only, so the kind is changed afterwards to one that
  // the spool does not hold.
  recs[7].MailType = imt_Ack;
  WriteSpool(recs, data);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DirNames(in), std::vector<std::string>{"H.ZIP"});
  // Offset 3 and length 4 in "0123456789".
  EXPECT_EQ(ReadFile(in + "H.ZIP"), "3456");
  // The listing shows just the pair and the two directories, so a path inside a record made no
  // file beside the spool.
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"INTSPOOL.IDX", "INTSPOOL.VDR", "in", "netmail"}));
  // The six are part 2 of B.ZIP, whose data would end at 5 + 6 = 11 of 10 bytes, and C to G. The
  // record named ".." has sound numbers, so it fails later, on its name. Part 1 of B.ZIP is sound
  // too and simply waits.
  EXPECT_EQ(Logged('?'), (std::vector<std::string>{"  6 damaged records of " + dir.file("INTSPOOL.IDX") + " skipped",
                                                   "  No bare file name, parts kept: .."}));
  EXPECT_EQ(DoneFlags(), "--------D");
}

TEST_F(Spool, TheLaterCopyOfAPartCountsAndTheEarlierGoesWithIt) {
  const std::string content = "AAAABBBB";
  // Part 2 comes twice, first with "xxxx" at offset 0 and then with "BBBB" at offset 8. The later
  // record wins, and the replaced one is marked done with the set, or it would wait for a part 1
  // that is already used.
  WriteSpool({Record("R.ZIP", 2, 2, 0, 4, 8), Record("R.ZIP", 1, 2, 4, 4, 8), Record("R.ZIP", 2, 2, 8, 4, 8)},
             "xxxxAAAABBBB");
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "R.ZIP"), content);
  EXPECT_EQ(DoneFlags(), "DDD");
}

// A later copy replaces a part only when the same system (its address in
// any case) sent it; one from another system makes a group of its own.
TEST_F(Spool, APartIsReplacedOnlyByItsOwnSender) {
  const std::vector<vdSMTPobj> parts = PartsOf(imt_File, "R.ZIP", "AAAABBBB", 4);
  // Same name, stamp and part number, but another address. If the address did not count, this
  // later copy would replace part 2 and the file would read AAAAXXXX.
  vdSMTPobj forged = Received(imt_File, "R.ZIP", 2, 2, "XXXX", 8);
  forged.FromAddr = "carol@c.example";
  vdSMTPobj again = Received(imt_File, "R.ZIP", 1, 2, "AAAA", 8);
  again.FromAddr = "BOB@B.Example";
  Add(parts[0]);
  Add(parts[1]);
  Add(forged);
  Add(again);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "R.ZIP"), "AAAABBBB");
  EXPECT_EQ(DoneFlags(), "DD-D") << "the other sender's part waits in a group of its own";
}

TEST_F(Spool, NineHundredNinetyNinePartsAreRebuiltAThousandNever) {
  // The limit lies between these two counts. The set of 1000 is whole and sound as well, so its
  // number of parts alone keeps it from being rebuilt.
  for (std::uint16_t count : {999, 1000}) {
    for (const std::string& n : DirNames(in)) platform::RemoveFile(in + n);
    std::vector<InternetFileRecord> recs;
    std::string data;
    // Written from the last part to the first, so file order and part order are opposite and a
    // scan that merely copied the data along would give the wrong bytes.
    for (std::uint16_t n = count; n >= 1; --n) {
      recs.push_back(Record("MANY.ZIP", n, count, static_cast<std::int32_t>(data.size()), 1, count));
      data += static_cast<char>('a' + n % 26);
    }
    WriteSpool(recs, data);
    ScanSpool(SetupDir, in);
    EXPECT_EQ(Exists(in + "MANY.ZIP"), count == 999) << count;
  }
  std::string expected;
  // The letter depends on the part number, so a misplaced part shows: part 1 is 'b', part 25 is
  // 'z' and part 26 is 'a'.
  for (int n = 1; n <= 999; ++n) expected += static_cast<char>('a' + n % 26);
  platform::RemoveFile(in + "MANY.ZIP");
  // The index is built again for the content check: part n is one byte at offset 999 - n, so part
  // 999 comes first and part 1 lies at 998.
  std::vector<InternetFileRecord> recs;
  for (std::uint16_t n = 999; n >= 1; --n)
    recs.push_back(Record("MANY.ZIP", n, 999, static_cast<std::int32_t>(999 - n), 1, 999));
  std::string data;
  for (int n = 999; n >= 1; --n) data += static_cast<char>('a' + n % 26);
  WriteSpool(recs, data);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "MANY.ZIP"), expected);
}

// ---------------------------------------------------------------------------
// Rebuilding messages.

TEST_F(Spool, AMessageThatCannotBePostedStaysInTheSpool) {
  // A plain file in place of the directory makes posting fail without any fault setting.
  platform::RemoveDir(dir.file("netmail"));
  WriteFile(dir.file("netmail"), "not a directory");
  for (vdSMTPobj& p : PartsOf(imt_Normal, "", "Hello\rWorld\r", 100)) Add(p);
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DoneFlags(), "-");
  EXPECT_EQ(Logged('!').back(), "  Message from Bob not posted, parts kept");
  platform::RemoveFile(dir.file("netmail"));
  platform::MakeDir(dir.file("netmail"));
  ScanSpool(SetupDir, in);
  EXPECT_EQ(DoneFlags(), "D");
  // One message after two scans: the failed attempt left none behind, and the second posted the
  // text once.
  ASSERT_EQ(Netmails().size(), 1u);
  EXPECT_NE(Netmail(Netmails()[0])->Text().find("Hello\rWorld\r"), std::string::npos);
}

TEST_F(Spool, TheMessageTextIsThePartsJoinedEachUpToItsFirstZeroByte) {
  const std::string longLine(400, 'w');
  Add(Received(imt_Normal, "", 1, 2, "one\rtwo", 0));
  // The length of 9 is needed because the literal holds a zero byte; without it the string would
  // end there and be empty.
  Add(Received(imt_Normal, "", 2, 2, longLine + std::string("\0ignored\r", 9), 0));
  ScanSpool(SetupDir, in);
  ASSERT_EQ(Netmails().size(), 1u);
  const std::string text = Netmail(Netmails()[0])->Text();
  // Part 1 ends in the middle of a line, so no CR may be put in at the joint. The CR after the
  // long line is added at the end of the text, as the one sent lies behind the zero byte.
  EXPECT_NE(text.find("one\rtwo" + longLine + "\r"), std::string::npos)
      << "one text: a line goes on in the next part, and a long line is not cut";
  EXPECT_EQ(text.find("ignored"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Purging.

TEST_F(Spool, APurgeKeepsWhatWaitsWithItsDataAndALaterScanRebuildsIt) {
  const std::string keep = PatternBytes(1500, 6), stale = PatternBytes(900, 7), done = PatternBytes(300, 8);
  // The spool stamps a part with the time it arrives, so turning the clock back makes it old. With
  // 14 days to keep, 20 days are too many and 13 are not.
  platform::SetClockForTests(kMsgBaseClock - 20 * kDay);
  Add(PartsOf(imt_File, "STALE.ZIP", stale, 500)[0]);  // 20 days old, never complete
  platform::SetClockForTests(kMsgBaseClock - 13 * kDay);
  for (vdSMTPobj& p : PartsOf(imt_File, "DONE.ZIP", done, 1000, kStamp + 1)) Add(p);
  std::vector<vdSMTPobj> parts = PartsOf(imt_File, "KEEP.ZIP", keep, 600);
  Add(parts[2]);
  Add(parts[0]);
  ScanSpool(SetupDir, in);  // DONE.ZIP
  platform::SetClockForTests(kMsgBaseClock);
  Add(parts[1]);
  // The records are STALE.ZIP, DONE.ZIP and then parts 3, 1 and 2 of KEEP.ZIP.
  ASSERT_EQ(DoneFlags(), "-D---");
  platform::RemoveFile(in + "DONE.ZIP");
  log.lines.clear();
  PurgeSpool(SetupDir);
  EXPECT_EQ(Logged('#'), std::vector<std::string>{"Purging Internet spool file"});
  const std::vector<InternetFileRecord> kept = Index();
  ASSERT_EQ(kept.size(), 3u) << "the 20 days old part and the done one go";
  const std::string data = ReadFile(dir.file("INTSPOOL.VDR"));
  EXPECT_EQ(data.size(), keep.size()) << "only the kept data";
  // The kept records stay in index order, which is the order of arrival: the last 300 bytes, then
  // the first 600, then the middle 600.
  const std::string expected[] = {keep.substr(1200), keep.substr(0, 600), keep.substr(600, 600)};
  // Offsets have to be made anew with the data. Part 2 was written at 500 + 300 + 300 + 600 =
  // 1700, which is past the end of the new file of 1500 bytes.
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(data.substr(static_cast<std::size_t>(kept[i].DataOffset.get()), kept[i].DataLength.get()), expected[i]);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"INTSPOOL.IDX", "INTSPOOL.VDR", "in", "netmail"}));
  ScanSpool(SetupDir, in);
  EXPECT_EQ(ReadFile(in + "KEEP.ZIP"), keep);
  // Now everything is done: nothing is left, not even empty files.
  PurgeSpool(SetupDir);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"in", "netmail"}));
  PurgeSpool(SetupDir);  // without a spool nothing happens
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"in", "netmail"}));
  // An empty index (and its data file) goes as well.
  WriteSpool({}, "orphaned data");
  PurgeSpool(SetupDir);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"in", "netmail"}));
}

TEST_F(Spool, KeepDaysZeroKeepsUndonePartsOfAnyAge) {
  // Zero turns the age limit off; it does not mean that parts go at once. Done parts are purged
  // all the same.
  veldra::Setup.Mail.SpoolKeepDays = 0;
  platform::SetClockForTests(kMsgBaseClock - 5000 * kDay);
  Add(Received(imt_File, "OLD.ZIP", 1, 2, "old", 6));
  platform::SetClockForTests(kMsgBaseClock);
  Add(Received(imt_File, "DONE.ZIP", 1, 1, "done", 4));
  ScanSpool(SetupDir, in);
  ASSERT_EQ(DoneFlags(), "-D");
  PurgeSpool(SetupDir);
  ASSERT_EQ(Index().size(), 1u);
  EXPECT_EQ(Index()[0].FileName.str(), "OLD.ZIP");
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.VDR")), "old");
}

TEST_F(Spool, AFailedPurgeLeavesTheOldPair) {
  // Parts 1 and 3 wait for part 2, so there is something to keep and the purge has to write a new
  // pair instead of just removing the old one.
  for (vdSMTPobj& p : PartsOf(imt_File, "W.ZIP", PatternBytes(1500, 9), 500)) {
    if (p.PartNumber != 2) Add(p);
  }
  const std::string idx = ReadFile(dir.file("INTSPOOL.IDX")), data = ReadFile(dir.file("INTSPOOL.VDR"));
  // Fault 3 hits the writing of the new pair. The old files may be replaced only when the new ones
  // are complete, so they must come out unchanged and with no work file beside them.
  SetSpoolWriteFaultForTests(3);
  PurgeSpool(SetupDir);
  SetSpoolWriteFaultForTests(0);
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.IDX")), idx);
  EXPECT_EQ(ReadFile(dir.file("INTSPOOL.VDR")), data);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"INTSPOOL.IDX", "INTSPOOL.VDR", "in", "netmail"}));
  ASSERT_EQ(Logged('!').size(), 1u);
  EXPECT_EQ(Logged('!')[0].rfind("Cannot write the new Internet spool in " + dir.dir(), 0), 0u);
}

// The child of the kill test: purges the spool of the directory named in the
// variable ("<dir>|<step>") and kills itself at that step of the rewrite.
// Runs before any test, so the child does nothing else.
constexpr char kPurgeChildVar[] = "VELDRA_SPOOL_PURGE_CHILD";

// Created while the program's statics are set up, since environments have to be registered before
// the tests run. The test framework owns the object, and the variable is just a means to make the
// call.
[[maybe_unused]] ::testing::Environment* const kPurgeChild =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kPurgeChildVar, [](const std::string& dir, KillAtStep& kill) {
      // No fixture has run in the child, so it sets up what a purge needs by itself. Keep days and
      // clock must match the parent's, or the child would keep other records and its steps would
      // not be the ones counted there.
      ResetSetupForTests();
      SetupDir = dir;
      veldra::Setup.Mail.SpoolKeepDays = 14;
      platform::SetClockForTests(kMsgBaseClock);
      LogEcho = false;
      // Called at each step of the rewrite; returning 0 lets it go on.
      SetBaseRewriteHookForTests([&kill](BaseRewriteStep, const std::string&) {
        kill.Step();
        return 0;
      });
      PurgeSpool(SetupDir);
      return 0;
    }));

TEST_F(Spool, APurgeKilledAtAnyMomentLeavesAWholePairAndTheSameFilesRebuilt) {
  const std::string keep = PatternBytes(2000, 10);
  platform::SetClockForTests(kMsgBaseClock - 30 * kDay);
  Add(Received(imt_File, "STALE.ZIP", 1, 2, "stale", 10));
  platform::SetClockForTests(kMsgBaseClock);
  // Four bytes in pieces of 10 make one part, so the next scan completes DONE.ZIP and the purge
  // finds a done record, an overdue one and three to keep.
  for (vdSMTPobj& p : PartsOf(imt_File, "DONE.ZIP", "done", 10, kStamp + 1)) Add(p);
  ScanSpool(SetupDir, in);
  platform::RemoveFile(in + "DONE.ZIP");
  for (vdSMTPobj& p : PartsOf(imt_File, "KEEP.ZIP", keep, 700)) Add(p);
  ASSERT_EQ(DoneFlags(), "-D---");
  const std::string idx = ReadFile(dir.file("INTSPOOL.IDX")), data = ReadFile(dir.file("INTSPOOL.VDR"));

  // The steps of one purge, counted as the child counts them.
  int steps = 0;
  // The comma counts the step first and then returns 0, so this purge runs to its end. The count
  // limits the loop below.
  SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) { return ++steps, 0; });
  PurgeSpool(SetupDir);
  SetBaseRewriteHookForTests(nullptr);
  ASSERT_GT(steps, 8);
  const std::vector<InternetFileRecord> purged = Index();
  ASSERT_EQ(purged.size(), 3u);

  int sawOld = 0, sawNew = 0;
  // The extra round past the last step is never killed and must end normally, which shows that the
  // steps were counted in full.
  for (int k = 1; k <= steps + 1; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    // Clears what the last round left, hidden work files included, so each kill starts from the
    // same old pair.
    for (const std::string& n : DirNames(dir.path()))
      if (n.rfind("INTSPOOL", 0) == 0 || n[0] == '.') platform::RemoveFile(dir.file(n));
    WriteFile(dir.file("INTSPOOL.IDX"), idx);
    WriteFile(dir.file("INTSPOOL.VDR"), data);
    // The last argument names a test defined above, so the two have to be renamed together.
    const platform::ProcessResult res =
        RunCrashChild(kPurgeChildVar, dir.dir(), k, "Spool.OpenCreatesOnlyWhatIsMissing");
    // A process ended by a signal is reported as 128 plus the signal number, 137 for a kill.
    ASSERT_EQ(res.exitCode, k > steps ? 0 : 128 + SIGKILL) << res.output;
    platform::File d, i;
    // The first open after the kill, with creation turned off, has to succeed at whichever step
    // the purge died, and the directory must then hold the pair and no work files.
    ASSERT_TRUE(OpenSpool(d, i, SetupDir, false));
    CloseSpool(d, i);
    EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"INTSPOOL.IDX", "INTSPOOL.VDR", "in", "netmail"}));
    const std::string nowIdx = ReadFile(dir.file("INTSPOOL.IDX")), nowData = ReadFile(dir.file("INTSPOOL.VDR"));
    const bool isOld = nowIdx == idx && nowData == data;
    // The new pair is known by its sizes, three records and the 2000 bytes of KEEP.ZIP. An old
    // index with new data, or the reverse, fits neither side, and its offsets would point at the
    // wrong bytes.
    EXPECT_TRUE(isOld || (nowIdx.size() == 3 * 1340u && nowData.size() == keep.size()));
    (isOld ? sawOld : sawNew)++;
    // Both pairs must give the same result. In the old one DONE.ZIP is still marked done and
    // STALE.ZIP lacks a part, so neither turns up again.
    ScanSpool(SetupDir, in);
    EXPECT_EQ(DirNames(in), std::vector<std::string>{"KEEP.ZIP"});
    EXPECT_EQ(ReadFile(in + "KEEP.ZIP"), keep);
    platform::RemoveFile(in + "KEEP.ZIP");
  }
  // Each outcome must have been seen. Otherwise no kill fell on one side of the change from the
  // old pair to the new.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// ---------------------------------------------------------------------------
// Files by e-mail, and the receiving system of the same kind.

class SpoolMail : public Spool {
 protected:
  void SetUp() override {
    Spool::SetUp();
    for (const char* d : {"a", "a/out", "a/copies", "a/files", "b", "b/in", "b/netmail"})
      platform::MakeDir(dir.file(d));
    SenderSetup();
    // Takes the place of saving the setup to disk and reports success.
    SetSetupSaveHook([] { return true; });
  }
  void SenderSetup() {
    // Starts from a blank setup, so no path or address of the other system stays in force.
    ResetSetupForTests();
    SetupDir = dir.dir() + "a/";
    MailOptions& m = veldra::Setup.Mail;
    m.OwnAddress = "sysop@a.example";
    m.OutboxPath = dir.dir() + "a/out/";
    m.MailLogPath = dir.dir() + "a/copies/";
    m.ClientStyle = pop_normal;
    m.OutExtension = "MSG";
    m.MailSerial = 1;
    m.PartSizeKB = 3;  // 768 bytes a part
    veldra::Setup.SysopName = "Sys Op";
    veldra::Setup.Akas[0] = kUs;
  }
  void ReceiverSetup() {
    ResetSetupForTests();
    SetupDir = dir.dir() + "b/";
    veldra::Setup.Mail.InboxPath = dir.dir() + "a/out/";
    veldra::Setup.Mail.SpoolKeepDays = 14;
    veldra::Setup.NetmailOutPath = dir.dir() + "b/netmail/";
    // The receiver is node 2:280/6, the one Bob's entry describes. The constant is named for its
    // part in the earlier tests and stands for the addressee here.
    veldra::Setup.Akas[0] = kSender;
  }
  // The flag decides how a file request from this node is answered, in tagged parts or as plain
  // mail.
  NodeMGRrec Bob(bool tagged) const {
    NodeMGRrec n = Node(2, 280, 6, "Bob", "bob@b.example");
    n.InetEncodeFreq = tagged;
    return n;
  }
  // The tests take the order of the names for the order of sending: the first name is the first
  // mail, and back() gives the newest.
  std::vector<std::string> Mails() const { return DirNames(dir.dir() + "a/out"); }
  vdSMTPobj ReadMail(const std::string& name) const {
    vdSMTPobj m(dir.dir() + "a/out/", name, "", "");
    m.SetStyle(pop_normal);
    EXPECT_TRUE(m.Receive()) << name;
    return m;
  }
};

TEST_F(SpoolMail, WhatOneSystemSendsTheOtherSpoolsAndRebuildsByteForByte) {
  const std::string report = PatternBytes(2000, 11);
  const std::string file = dir.file("a/files/REPORT.ZIP");
  WriteFile(file, report);
  // The mails carry this time, and the file rebuilt by the receiver must have it again.
  ASSERT_EQ(platform::SetModTime(file, kFileSeconds), 0);
  ASSERT_TRUE(SendFileToNode(file, true, Bob(true)));
  ASSERT_EQ(Mails().size(), 3u) << "768 + 768 + 464 bytes";
  // A netmail of two parts to the same system, by e-mail too.
  PacketRecord rec;
  InitPacketRecord(rec, kUs, kSender, "Weekly report", "Bob", "Sys Op");
  rec.EmailAddr = "bob@b.example";
  rec.TaggedMail = true;
  TextFile work;
  OpenMsgWorkFile(work, true);
  std::vector<std::string> lines;
  // 400 lines of 79 characters and a CR make 32000 bytes, which go out as two mails. The 768 bytes
  // of a file part do not apply to text, or there would be 42.
  for (int i = 0; i < 400; ++i) {
    lines.push_back(PadRight("Line " + std::to_string(i) + " ", 79, '-'));
    WriteMsgText(work, lines.back() + "\r");
  }
  ASSERT_TRUE(PostMessage(rec, work, false, MsgBaseType::Netmail, false, -1, true, false));
  const std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 5u);

  // The receiving system reads the sender's outbox as its incoming mailbox,
  // newest mail first.
  ReceiverSetup();
  // Going backwards puts the higher parts into the spool first, so the right order must come from
  // the part numbers and not from arrival.
  for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
    vdSMTPobj m = ReadMail(*it);
    ASSERT_FALSE(m.PartCorrupt);
    ASSERT_EQ(m.PartCrc, Crc32Update(0, m.PartBuffer->data(), m.PartLength));
    ASSERT_TRUE(AddToSpool(m, m.MailType, SetupDir));
  }
  ScanSpool(SetupDir, dir.dir() + "b/in/");
  EXPECT_EQ(DirNames(dir.dir() + "b/in"), std::vector<std::string>{"REPORT.ZIP"});
  EXPECT_EQ(ReadFile(dir.file("b/in/REPORT.ZIP")), report);
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(dir.file("b/in/REPORT.ZIP"), info), 0);
  EXPECT_EQ(info.mtime, kFileSeconds);

  std::vector<std::string> netmails = DirNames(dir.dir() + "b/netmail");
  ASSERT_EQ(netmails.size(), 1u);
  int result = 0;
  std::string error;
  auto m = TMsgFile::OpenReadOnly(dir.dir() + "b/netmail/" + netmails[0], result, error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->FromName() + "|" + m->ToName() + "|" + m->Subject(), "Sys Op|Bob|Weekly report");
  std::vector<std::string> got;
  // Drops control lines and empty ones. None of the lines sent is empty, so the rest can be
  // compared with them one to one.
  for (std::string_view rest(m->Text()); !rest.empty();) {
    const std::size_t cr = rest.find('\r');
    const std::string_view line = rest.substr(0, cr);
    if (!line.empty() && line[0] != '\x01') got.emplace_back(line);
    rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
  }
  EXPECT_EQ(got, lines) << "both parts, in their order";
  for (const InternetFileRecord& r : Index()) EXPECT_TRUE(r.Done);
}

TEST_F(SpoolMail, FilesToANodeOrAnAddressAreTrueOnlyWhenTheyWentOut) {
  const std::string data = PatternBytes(1000, 12);
  const std::string file = dir.file("a/files/F.ZIP");
  WriteFile(file, data);
  // Plain to a node, and plain to an address: one mail each, the file attached.
  ASSERT_TRUE(SendFileToNode(file, false, Bob(false)));
  ASSERT_TRUE(SendFileToAddress(file, "carol@c.example"));
  ASSERT_EQ(Mails().size(), 2u);
  // In order of sending. A mail to a bare address has no node behind it and therefore no name for
  // the addressee.
  const struct {
    std::string to, toName;
  } expected[] = {{"bob@b.example", "Bob"}, {"carol@c.example", ""}};
  for (std::size_t i = 0; i < 2; ++i) {
    vdSMTPobj m = ReadMail(Mails()[i]);
    EXPECT_EQ(m.Subject, "F.ZIP");
    // Stamp and serial are what marks a tagged part, and a plain mail has neither.
    EXPECT_EQ(m.IdStamp + m.IdSerial, 0u) << "plain mail";
    EXPECT_EQ(m.ToAddr + "|" + m.ToName + "|" + m.FromName, expected[i].to + "|" + expected[i].toName + "|Sys Op");
    ExpectUudecodeGives(dir, ReadFile(dir.dir() + "a/out/" + Mails()[i]), data);
  }
  // Whole paths with blanks are sent as they are.
  WriteFile(dir.file("a/files/with blank.zip"), "x");
  EXPECT_TRUE(SendFileToNode(dir.file("a/files/with blank.zip"), true, Bob(true)));
  EXPECT_EQ(ReadMail(Mails().back()).FileName, "with blank.zip");
  // Nothing went out: false.
  const std::size_t before = Mails().size();
  EXPECT_FALSE(SendFileToNode(dir.file("a/files/missing.zip"), true, Bob(true)));
  NodeMGRrec noMail = Bob(true);
  noMail.InetAddress = "";
  EXPECT_FALSE(SendFileToNode(file, true, noMail));
  EXPECT_FALSE(SendFileToAddress(file, "bob smith@b.example"));
  EXPECT_EQ(Mails().size(), before);
  EXPECT_EQ(ReadFile(file), data) << "never erased";
}

// ---------------------------------------------------------------------------
// File requests by e-mail.

class FileRequest : public SpoolMail {
 protected:
  void SetUp() override {
    SpoolMail::SetUp();
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(dir.path() + "/a"));
    ASSERT_TRUE(nodes.Add(Bob(true)));
    NodeMGRrec carol = Node(2, 280, 8, "Carol", "carol@c.example");
    ASSERT_TRUE(nodes.Add(carol));
    // Closed first, so that the node list is opened on a finished file.
    nodes.Close();
    AllocRecordBuffers();
    OpenNodeList();
  }
  // The body is copied as a C string, so it must fit the buffer and hold no zero byte.
  SMTPobj Request(const std::string& from, const std::string& body) const {
    SMTPobj m;
    m.FromAddr = from;
    m.Subject = "FREQ";
    m.Body = std::make_unique<lStringRecord>();
    std::strcpy(m.Body->data, body.c_str());
    return m;
  }
  // One file serves both ways: first it holds the request, then the processor writes its answer
  // list over it.
  std::string Virf() const { return dir.dir() + "a/VIRF.$$$"; }
};

TEST_F(FileRequest, RequestLines) {
  // A request line has FREQ in any case as its first word, then a run of blanks, colons or equal
  // signs, and the rest without outer blanks is taken as it stands. FREQUENT fails because a
  // letter follows, and "Freq :=: X.ZIP" gives X.ZIP.
  const struct {
    std::string line, written;  // "" nothing
  } cases[] = {
      {"FREQ: FILES.ZIP", "FILES.ZIP"},
      {"FREQUENT", ""},
      {"freq=  a.zip b.zip", "a.zip b.zip"},
      {"  Freq :=: X.ZIP  ", "X.ZIP"},
      {"FREQ", ""},
      {"FREQ: ", ""},
      {"FREQ:", ""},
      {"xFREQ: A.ZIP", ""},
      {"Please send FREQ: A.ZIP", ""},
      {"FREQ -/etc/passwd", "-/etc/passwd"},
  };
  // The work file starts with the sender's address, followed by one line for each request that
  // names something.
  std::string body, written = "carol@c.example\n";
  for (const auto& c : cases) {
    body += c.line + "\r";
    if (!c.written.empty()) written += c.written + "\n";
  }
  WriteFile(Virf(), "left by a run that stopped");
  // CR, LF and both together each end a line, and the pair does not count as an extra empty line.
  // What an earlier run left in the file is replaced.
  ASSERT_TRUE(WriteVirfRequest(Request("carol@c.example", body + "FREQ: LF.ZIP\nFREQ: CRLF.ZIP\r\n")));
  EXPECT_EQ(ReadFile(Virf()), written + "LF.ZIP\nCRLF.ZIP\n");
  struct stat st;
  ASSERT_EQ(::stat(Virf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileRequest, NothingIsSentOrErasedUnlessTheProcessorConfirmsItsList) {
  const std::string victim = dir.file("a/files/victim.dat");
  WriteFile(victim, "keep me");
  // The round without a hook has to come first, as the second one registers it.
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    std::string seen;
    if (registered)
      SetVirfRequestHook([&] {
        seen = ReadFile(Virf());
        return false;  // stopped before it wrote its list
      });
    log.lines.clear();
    // The request line has the form of an erase line in an answer list. Taking the unanswered
    // request file for a list would therefore send this file and erase it, so only the processor's
    // true may start the sending.
    AnswerMailFileRequest(Request("carol@c.example", "FREQ: -" + victim + "\r"));
    if (registered) {
      EXPECT_EQ(seen, "carol@c.example\n-" + victim + "\n");
    }
    EXPECT_TRUE(Mails().empty());
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_FALSE(Exists(Virf()));
    EXPECT_EQ(Logged('?'), std::vector<std::string>{"  File request from carol@c.example not answered"});
  }
}

TEST_F(FileRequest, AConfirmedListIsSentAndItsEraseLinesAreErasedOnceSent) {
  veldra::Setup.Mail.PartSizeKB = 3;
  for (const char* f : {"PLUS.ZIP", "MINUS.ZIP", "CARET.ZIP", "BARE.ZIP"}) WriteFile(dir.file(std::string("a/files/") + f), f);
  const std::string files = dir.dir() + "a/files/";
  for (const std::string& from : {std::string("bob@b.example"), std::string("carol@c.example")}) {
    SCOPED_TRACE(from);
    for (const std::string& n : Mails()) platform::RemoveFile(dir.dir() + "a/out/" + n);
    // Written again in each round, because the round before erased them.
    for (const char* f : {"MINUS.ZIP", "CARET.ZIP"}) WriteFile(files + f, f);
    // 768 * 999 + 1 = 767233 bytes need 1000 parts, one more than a tagged file may have.
    WriteFile(files + "BIG.ZIP", std::string(768 * 999 + 1, 'b'));  // too many parts for tagged mail
    // Plays the processor: it finds the request in the work file and writes its list there. The
    // node lookup inside moves to Carol, so the answer to Bob must not depend on whichever node
    // was looked up last.
    SetVirfRequestHook([&] {
      EXPECT_EQ(ReadFile(Virf()), from + "\nPLUS.ZIP\n");
      // The processor looks up nodes of its own.
      FindNodeByEmail("carol@c.example");
      // '-' and '^' ask for the file to be erased after sending; '+' and no mark keep it. The list
      // mixes line ends and has an empty line and a lone '+', which name no file and must be
      // passed over.
      WriteFile(Virf(), "+" + files + "PLUS.ZIP\r\n-" + files + "MINUS.ZIP\n^" + files + "CARET.ZIP\n\n" + files +
                            "BARE.ZIP\n-" + files + "BIG.ZIP\n+\n");
      return true;
    });
    log.lines.clear();
    AnswerMailFileRequest(Request(from, "FREQ: PLUS.ZIP\r"));
    std::vector<std::string> sent;
    for (const std::string& n : Mails()) {
      vdSMTPobj m = ReadMail(n);
      // A serial other than zero tells a tagged part from plain mail. The tagged one carries the
      // file name in its tag, the plain one in its subject.
      sent.push_back((m.IdSerial != 0 ? "tagged " + m.FileName : "plain " + m.Subject) + " to " + m.ToAddr);
    }
    const bool tagged = from == "bob@b.example";  // Bob's node asks for tagged file requests, Carol's not
    const std::string kind = tagged ? "tagged " : "plain ";
    std::vector<std::string> expected = {kind + "PLUS.ZIP to " + from, kind + "MINUS.ZIP to " + from,
                                         kind + "CARET.ZIP to " + from, kind + "BARE.ZIP to " + from};
    // As plain mail BIG.ZIP goes out in one piece, so the limit on parts touches Bob's answer
    // alone.
    if (!tagged) expected.push_back("plain BIG.ZIP to " + from);
    EXPECT_EQ(sent, expected);
    std::vector<std::string> encoded;
    // The prefix is 17 characters long, so what is left is the file name.
    for (const std::string& l : Logged('#'))
      if (l.rfind("  Encoding file: ", 0) == 0) encoded.push_back(l.substr(17));
    // Five attempts for both senders: BIG.ZIP is tried for Bob too, although no mail comes of it.
    EXPECT_EQ(encoded.size(), 5u);
    EXPECT_TRUE(Exists(files + "PLUS.ZIP") && Exists(files + "BARE.ZIP"));
    EXPECT_FALSE(Exists(files + "MINUS.ZIP") || Exists(files + "CARET.ZIP")) << "erased once sent";
    EXPECT_EQ(Exists(files + "BIG.ZIP"), tagged) << "erased only when it was sent";
    EXPECT_FALSE(Exists(Virf()));
  }
}

TEST_F(FileRequest, ASenderWithoutAPlainAddressGetsNoAnswer) {
  bool called = false;
  // Sets the flag and returns it, so a call would be noticed and would also count as a confirmed
  // list.
  SetVirfRequestHook([&] { return called = true; });
  // A blank, a leading minus, a line feed and an empty address. The address becomes the first line
  // of the work file, so a line feed in it would add a request line of its own; the check has to
  // come before the file is written.
  for (const std::string& from : {std::string("bob smith@b.example"), std::string("-x@b.example"),
                                  std::string("a@b.example\nFREQ: X"), std::string("")}) {
    log.lines.clear();
    AnswerMailFileRequest(Request(from, "FREQ: A.ZIP\r"));
    EXPECT_FALSE(called);
    EXPECT_FALSE(Exists(Virf()));
    ASSERT_EQ(Logged('?').size(), 1u);
    EXPECT_NE(Logged('?')[0].find("not answered: no plain e-mail address"), std::string::npos);
  }
}

}  // namespace
}  // namespace veldra::testing
