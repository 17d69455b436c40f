/*
 * Posts messages through the mail transport and checks what reaches the disk: mail files, kept
 * copies, INTLOG.VDR records, log lines and the serial counter. One fixture points the global
 * setup at a temporary directory, counts saves and sent mails through two hooks, and has helpers
 * that build a record, post it and read the mails back. Larger tagged mails also go through a
 * Python script, so a mistake shared by the writer and the reader still shows. The tag tests skip
 * the disk and feed body text straight to ParseTags. Setup values, files and log lines last
 * through a test, so loops that count them clear them first.
 */
#include "msgbase/mail_transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/uucode.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/msgbase/mail_fixture.h"
#include "tests/support/msgbase/mail_systems.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// The clock of the fixture, Sat, 07 Mar 2026 14:05:09 UTC, as a transport stamp.
const std::string kStamp = "69AC3095";

// Makes repeatable data in which a swapped or repeated part shows. The multiplier is odd, so
// without the last term the bytes would repeat every 256 places and all 768-byte parts would be
// alike. The term i / 251 shifts later blocks: with seed 1, byte 0 is 7, byte 256 is 8 and byte
// 768 is 10.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + seed * 7 + i / 251) % 256);
  return s;
}

// Splits at CR, the line end a body has in memory. A CR at the very end adds no empty last line,
// so "a\r" gives one line and "a\r\r" gives "a" and "". Text after the last CR still counts as a
// line, and an object without a body gives an empty list.
std::vector<std::string> BodyLines(const SMTPobj& m) {
  std::vector<std::string> lines;
  if (!m.Body) return lines;
  std::string_view rest(m.Body->data);
  while (!rest.empty()) {
    const std::size_t cr = rest.find('\r');
    lines.emplace_back(rest.substr(0, cr));
    rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
  }
  return lines;
}

// Takes PartLength bytes rather than stopping at a NUL, because file parts hold zero bytes.
// Without a part buffer the result is empty, whatever PartLength says.
std::string PartData(const vdSMTPobj& m) {
  return m.PartBuffer ? std::string(reinterpret_cast<const char*>(m.PartBuffer->data()), m.PartLength) : "";
}

// Python's own decoders on mail files as written (CR LF line ends): for each
// mail one line "Subject|To|Message-ID|tags in order|part|CRC right|bytes";
// the file parts, joined in the order of the mails, go to "joined/" + the
// file name.
const char* const kPythonCheck = R"(
import binascii, email, sys, zlib
join_dir = sys.argv[1]
joined = {}
for path in sys.argv[2:]:
    m = email.message_from_bytes(open(path, 'rb').read())
    lines = m.get_payload(decode=True).decode('latin-1').split('\r\n')
    tags, part, crc, data, name, i = [], '', None, b'', '', 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith('VELDRA_'):
            continue
        tag, _, value = line.partition(': ')
        tags.append(tag)
        if tag.endswith('_PART_CRC'): crc = int(value, 16)
        if tag == 'VELDRA_FILE_NAME': name = value
        if tag.endswith('_PART_BEGIN'):
            part = value
            end = tag.replace('BEGIN', 'END')
            while lines[i] != end:
                data += binascii.a2b_uu(lines[i])
                i += 1
    if name:
        joined[name] = joined.get(name, b'') + data
    print('|'.join([m['Subject'], m['To'], m['Message-ID'], ','.join(tags), part,
                    str(crc == zlib.crc32(data)), str(len(data))]))
for name, data in joined.items():
    open(join_dir + name, 'wb').write(data)
)";

// The Python check joins the tags with commas in the order of the mail, so comparing with these
// lists fixes the order of the lines as well as their presence.
const std::string kMsgTags =
    "VELDRA_MSG_ID,VELDRA_MSG_ORIG_ADDRS,VELDRA_MSG_DEST_ADDRS,VELDRA_MSG_FROM,VELDRA_MSG_TO,VELDRA_MSG_SUBJ,"
    "VELDRA_MSG_DATE,VELDRA_MSG_FLAGS";
const std::string kTextTags = kMsgTags + ",VELDRA_MSG_PART_CRC,VELDRA_MSG_PART_BEGIN,VELDRA_MSG_PART_END";
// Name, size and time stand in each file mail, not just in the first, so a part can be matched to
// its file when it is read alone. VELDRA_FILE_CRC is not among the tags sent, though the reader
// accepts it, as TagTable shows.
const std::string kFileTags = kMsgTags +
                              ",VELDRA_FILE_NAME,VELDRA_FILE_SIZE,VELDRA_FILE_TIME,VELDRA_FILE_PART_CRC,"
                              "VELDRA_FILE_PART_BEGIN,VELDRA_FILE_PART_END";

// Shared base of all tests here: a transport with tagged parts of 768 bytes, a known serial and a
// known clock. A test that needs other settings changes veldra::Setup after SetUp and before its
// first Post.
class MailTransport : public testing::MailFixture {
 protected:
  // The base fixture goes first because dir, used for the paths below, belongs to it. The mail
  // options are taken by reference, so the assignments change the global setup itself.
  void SetUp() override {
    MailFixture::SetUp();
    MailOptions& m = veldra::Setup.Mail;
    m.OwnAddress = "sysop@fido.example";
    m.OutboxPath = dir.dir() + "out/";
    m.MailLogPath = dir.dir() + "copies/";
    m.ClientStyle = pop_normal;
    m.OutExtension = "MSG";
    // 42 is 2A in hex, so the first mail of a test has a Message-ID ending in 0000002A before the
    // domain, and four mails leave the counter at 46.
    m.MailSerial = 42;
    m.PartSizeKB = 3;  // 768 bytes a part
    veldra::Setup.SystemName = "Example BBS";
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 5);
    // Both hooks hold this fixture, so they must not be called once it is gone. The result is read
    // from saveResult at each call, which lets a test make saving fail halfway through.
    SetSetupSaveHook([this] {
      ++saves;
      return saveResult;
    });
    // The comparison adds 1 for a sent mail and 0 for the other counters, so sent stays a pure
    // count of mails that went out.
    SetMailCounterHook([this](MailCounter c) { sent += c == MailCounter::Sent; });
  }
  void TearDown() override {
    ResetMailTransportForTests();
    MailFixture::TearDown();
  }

  // Builds a netmail from 2:280/5 to 2:280/6.1, by Sysop to Bob. AttachPaths stays empty, so with
  // the Attach flavour the words of the subject serve as file paths unless the test fills the
  // list.
  PacketRecord Message(const std::string& subject, bool tagged, std::initializer_list<FlavourType> flavours = {}) {
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 280, 5), MakeNetAddress(2, 280, 6, 1), subject, "Bob", "Sysop");
    rec.EmailAddr = "bob@example.org";
    rec.TaggedMail = tagged;
    rec.Flavours = MakeFlavours(flavours);
    return rec;
  }

  // Posts the lines as a netmail to the e-mail address.
  bool Post(PacketRecord rec, const std::vector<std::string>& lines, bool byEmail = true) {
    // byEmail opens the work file with the break size for e-mail, which is what cuts long texts
    // into parts that fit a mail. With false the text stays one part of any length; the test for
    // an oversized part depends on that.
    OpenMsgWorkFile(work, byEmail);
    for (const std::string& l : lines) WriteMsgText(work, l);
    return PostMessage(rec, work, false, MsgBaseType::Netmail, false, -1, true, false);
  }

  // The tests take the names as the order of sending, comparing the first name with the first
  // mail, so the file names given to the mails must sort in that order.
  std::vector<std::string> Files(const std::string& sub = "out/") {
    std::vector<std::string> names;
    platform::ListDirectory(dir.dir() + sub, names);
    return names;
  }

  // Reads with pop_normal whatever style the setup has, since the fixture's mails and the kept
  // copies are plain message files. A failed Receive is reported with the file name, but the test
  // goes on with what the object holds.
  vdSMTPobj ReadBack(const std::string& name, const std::string& sub = "out/") {
    vdSMTPobj m(dir.dir() + sub, name, "", "");
    m.SetStyle(pop_normal);
    EXPECT_TRUE(m.Receive()) << name;
    return m;
  }

  // The directory has to exist before the script runs, because the script opens its output files
  // there and does not create it. The first argument ends in a slash since the script puts the
  // file name straight behind it.
  std::vector<std::string> PythonCheck(const std::vector<std::string>& names) {
    platform::MakeDir(dir.dir() + "joined");
    std::vector<std::string> args = {dir.dir() + "joined/"};
    for (const std::string& n : names) args.push_back(dir.dir() + "out/" + n);
    const std::vector<std::string> lines = testing::PythonLines(kPythonCheck, args);
    return lines;
  }

  // A missing log counts as no records, which lets a test ask for the records without checking for
  // the file. A size that is no multiple of the record size fails the test; the division then
  // drops the incomplete tail, so the copy stays inside the vector.
  std::vector<InternetLogRecord> IntLog() {
    const std::string bytes = Exists(dir.file("INTLOG.VDR")) ? ReadFile(dir.file("INTLOG.VDR")) : "";
    EXPECT_EQ(bytes.size() % sizeof(InternetLogRecord), 0u);
    std::vector<InternetLogRecord> recs(bytes.size() / sizeof(InternetLogRecord));
    if (!recs.empty()) std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(InternetLogRecord));
    return recs;
  }

  // The log gathers lines over the whole test. Callers that post more than once and compare the
  // full list have to clear log.lines between the posts.
  std::vector<std::string> Logged(char mark) {
    std::vector<std::string> texts;
    for (const LoggedLine& l : log.lines)
      if (l.mark == mark) texts.push_back(l.text);
    return texts;
  }

  int saves = 0;
  bool saveResult = true;
  int sent = 0;
  // Work file of the message text. Post opens it anew for each message, so one object serves a
  // test that posts several times.
  TextFile work;
};


// ---------------------------------------------------------------------------
// Sending tagged mail.

TEST_F(MailTransport, AttachedFilesFollowTheTextEachMailWithTheMessageHeader) {
  // With 768 bytes a part, 1500 bytes give parts of 768 and 732, and 700 bytes give a single part.
  // Together with the text mail that makes the four mails expected below.
  const std::string a = Bytes(1500, 1), b = Bytes(700, 2);
  WriteFile(dir.file("A.ZIP"), a);
  WriteFile(dir.file("B.ZIP"), b);
  // The record has no path list, so A.ZIP and B.ZIP from the subject are looked up relative to the
  // current directory, which has to be the one holding the files.
  testing::InDirectory here(dir.path());
  PacketRecord rec = Message("A.ZIP B.ZIP", true,
                             {FlavourType::Attach, FlavourType::Crash, FlavourType::Pvt, FlavourType::Hold,
                              FlavourType::Direct});
  // The line starting with \x01 must not be sent. That leaves "Hello\r" and "Second\r", 6 + 7 = 13
  // bytes, the size the Python check reports for the text part.
  ASSERT_TRUE(Post(rec, {"Hello\r", "\x01KLUDGE: stays out\r", "Second\r"}));

  const std::vector<std::string> mails = Files();
  ASSERT_EQ(mails.size(), 4u);
  // The serial's last hex digit is left off here and added for each mail: 42 to 45 are 2A to 2D.
  const std::string head = "|Bob <bob@example.org>|<202603071405.0000002";
  EXPECT_EQ(PythonCheck(mails),
            (std::vector<std::string>{"A.ZIP B.ZIP" + head + "A@fido.example>|" + kTextTags + "|1/1|True|13",
                                      "A.ZIP B.ZIP" + head + "B@fido.example>|" + kFileTags + "|1/2|True|768",
                                      "A.ZIP B.ZIP" + head + "C@fido.example>|" + kFileTags + "|2/2|True|732",
                                      "A.ZIP B.ZIP" + head + "D@fido.example>|" + kFileTags + "|1/1|True|700"}));
  EXPECT_EQ(ReadFile(dir.file("joined/A.ZIP")), a);
  EXPECT_EQ(ReadFile(dir.file("joined/B.ZIP")), b);

  // The eight header lines, in their order, the same in every mail but for
  // the serial; Hold and Direct stay out of the attribute word.
  const std::vector<std::string> header = {"VELDRA_MSG_ORIG_ADDRS: 2:280/5.0", "VELDRA_MSG_DEST_ADDRS: 2:280/6.1",
                                           "VELDRA_MSG_FROM: Sysop",          "VELDRA_MSG_TO: Bob",
                                           "VELDRA_MSG_SUBJ: A.ZIP B.ZIP",    "VELDRA_MSG_DATE: 07 Mar 26  14:05:09",
                                           "VELDRA_MSG_FLAGS: 19"};
  const std::string textPart = "Hello\rSecond\r";
  struct Expected {
    std::uint16_t number, count;
    InternetMessageType type;
    std::string fileName, data;
  } expected[] = {{1, 1, imt_Normal, "", textPart},
                  {1, 2, imt_File, "A.ZIP", a.substr(0, 768)},
                  {2, 2, imt_File, "A.ZIP", a.substr(768)},
                  {1, 1, imt_File, "B.ZIP", b}};
  for (std::size_t i = 0; i < mails.size(); ++i) {
    const Expected& e = expected[i];
    vdSMTPobj m = ReadBack(mails[i]);
    const std::vector<std::string> lines = BodyLines(m);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[0], "VELDRA_MSG_ID: " + kStamp + "-" + HexLong(42 + i)) << i;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 8), header) << i;
    EXPECT_EQ(m.IdStamp, 0x69AC3095u);
    EXPECT_EQ(m.IdSerial, 42 + i);
    EXPECT_EQ(m.MsgFrom + "|" + m.MsgTo + "|" + m.MsgSubject + "|" + m.MsgDateText,
              "Sysop|Bob|A.ZIP B.ZIP|07 Mar 26  14:05:09");
    EXPECT_EQ(NetAddressToStr(m.OrigAddress) + " " + NetAddressToStr(m.DestAddress), "2:280/5 2:280/6.1");
    // Pvt, Crash and Attach make 1 + 2 + 16 = 19. The record also has Hold and Direct, so a larger
    // number would mean that one of them got through.
    EXPECT_EQ(m.MsgFlags, 19);
    EXPECT_EQ(m.MailType, e.type) << i;
    // Number and count are packed into one value so that a single check covers both: part 1 of 2
    // is 102, part 2 of 2 is 202.
    EXPECT_EQ(m.PartNumber * 100 + m.PartCount, e.number * 100 + e.count) << i;
    EXPECT_EQ(m.FileName, e.fileName) << i;
    // FileSize is the size of the whole file and not of the part, so both mails of A.ZIP say 1500.
    // A text mail has no size tag and leaves it at 0.
    EXPECT_EQ(m.FileSize, e.fileName.empty() ? 0 : static_cast<std::int32_t>((e.fileName == "A.ZIP" ? a : b).size()));
    EXPECT_EQ(PartData(m), e.data) << i;
    EXPECT_EQ(m.PartCrc, StrCrc32(e.data)) << i;
    EXPECT_FALSE(m.PartCorrupt);
    EXPECT_EQ(m.Subject, "A.ZIP B.ZIP");
    EXPECT_EQ(m.XMailer, "VELDRA " + VersionText());
  }
  EXPECT_EQ(saves, 4) << "one save for every serial";
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(veldra::Setup.Mail.MailSerial.get(), 46);
  EXPECT_EQ(LastMsgName, "SMTP");

  // Every tagged mail is kept and logged for its acknowledgement.
  const std::vector<std::string> copies = Files("copies/");
  const std::vector<InternetLogRecord> logged = IntLog();
  ASSERT_EQ(copies.size(), 4u);
  ASSERT_EQ(logged.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const InternetLogRecord& r = logged[i];
    EXPECT_EQ(r.CopyName.str(), copies[i]);
    // The copy must match the sent mail byte for byte, so that it can stand in for it if the mail
    // has to go out again.
    EXPECT_EQ(ReadFile(dir.file("copies/" + copies[i])), ReadFile(dir.file("out/" + mails[i])));
    EXPECT_EQ(r.SentTime.get(), testing::kMailNow);
    EXPECT_EQ(r.ChangeTime.get(), testing::kMailNow);
    EXPECT_EQ(r.ResendCount.get() + r.Result, 0);
    EXPECT_EQ(r.IdStamp.get(), 0x69AC3095u);
    EXPECT_EQ(r.IdSerial.get(), 42 + i);
    // The length is given because the bytes are all zero; a string built from the pointer alone
    // would end at once and check nothing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Reserved), 512), std::string(512, '\0'));
  }
  // The file of an attach without KillSent or Truncate is left as it was.
  EXPECT_EQ(ReadFile(dir.file("A.ZIP")), a);
}


// The one rule for the setup's part size: (setting - 2) x 768 data bytes,
// 0 to 2 as 16, above 30 as 30.
TEST_F(MailTransport, PartSizeSettings) {
  // Examples of the rule: 3 gives 1 x 768, 29 gives 27 x 768 = 20736, and 30 gives 28 x 768 =
  // 21504. The settings 0 to 2 would give no data or less, so they count as 16, which is 14 x 768
  // = 10752.
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {
      {0, 10752},  {1, 10752},   {2, 10752},   {3, 768},     {16, 10752}, {29, 20736},
      {30, 21504}, {31, 21504}, {100, 21504}, {200, 21504}, {255, 21504}};
  for (const auto& [setting, bytes] : cases) EXPECT_EQ(MailPartSize(setting), bytes) << int(setting);
}

// A file of exactly one part must not bring an empty second mail, one byte more must bring a part
// of one byte, and an empty file brings no mail at all while the post still succeeds.
TEST_F(MailTransport, FilesAtThePartBoundaries) {
  struct Case {
    std::size_t size;
    std::vector<std::string> parts;  // "number/count:bytes"
  } cases[] = {
      {768, {"1/1:768"}},
      {769, {"1/2:768", "2/2:1"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    // The outbox is emptied before each size, since the parts are collected from whatever files
    // lie there.
    for (const std::string& f : Files()) platform::RemoveFile(dir.file("out/" + f));
    const std::string data = Bytes(c.size, 3);
    WriteFile(dir.file("F.BIN"), data);
    PacketRecord rec = Message("F.BIN", true, {FlavourType::Attach, FlavourType::KillSent});
    rec.AttachPaths = {dir.file("F.BIN")};
    ASSERT_TRUE(Post(rec, {}));
    std::vector<std::string> parts;
    std::string joined;
    for (const std::string& name : Files()) {
      vdSMTPobj m = ReadBack(name);
      parts.push_back(std::to_string(m.PartNumber) + "/" + std::to_string(m.PartCount) + ":" +
                      std::to_string(m.PartLength));
      EXPECT_EQ(m.PartCrc, StrCrc32(PartData(m)));
      joined += PartData(m);
    }
    EXPECT_EQ(parts, c.parts) << c.size;
    EXPECT_EQ(joined, data);
    EXPECT_EQ(ReadFile(dir.file("F.BIN")), data) << "KillSent erases no file outside the processor's own directories";
  }
}

// The largest part with the longest texts the tag lines can hold still fits.
TEST_F(MailTransport, TheLargestPartFitsOneBody) {
  // A setting of 200 is held at 30, which means 21504 data bytes a part. That is 358 lines of 60
  // bytes and one of 24; with the length character and CR they take 358 x 82 + 34 = 29390
  // characters. Of the 32000 a body can hold, 2610 are left for the tag lines, which the longest
  // names, addresses and texts below try to use up.
  veldra::Setup.Mail.PartSizeKB = 200;
  const std::string name = std::string(200, 'n') + ".ZIP";
  // Ten bytes beyond one part, so the first mail is completely full and a second one must follow.
  const std::string data = Bytes(21504 + 10, 4);
  WriteFile(dir.file(name), data);
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(65535, 65535, 65535, 65535), MakeNetAddress(65535, 65535, 65535, 65535),
                   std::string(71, 's'), std::string(35, 't'), std::string(35, 'f'));
  rec.EmailAddr = "bob@example.org";
  rec.TaggedMail = true;
  rec.Flavours = MakeFlavours({FlavourType::Attach});
  rec.AttachPaths = {dir.file(name)};
  ASSERT_TRUE(Post(rec, {}));
  EXPECT_TRUE(Logged('!').empty());
  const std::vector<std::string> mails = Files();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(PartData(ReadBack(mails[0])) + PartData(ReadBack(mails[1])), data);
}

TEST_F(MailTransport, FortyThousandCharactersArriveAsTwoParts) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 500; ++i) {
    // Each line is padded to 79 characters and gets a CR, 80 in all, so 500 lines make 40000. The
    // line number at the start shows where lines were lost or moved.
    lines.push_back(PadRight("Line " + std::to_string(i) + " ", 79, '-') + "\r");
    text += lines.back();
  }
  ASSERT_EQ(text.size(), 40000u);
  ASSERT_TRUE(Post(Message("Report", true), lines));
  const std::vector<std::string> mails = Files();
  ASSERT_EQ(mails.size(), 2u);
  const std::vector<std::string> checked = PythonCheck(mails);
  ASSERT_EQ(checked.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(checked[i].find("|" + std::to_string(i + 1) + "/2|True|"), std::string::npos) << checked[i];
    vdSMTPobj m = ReadBack(mails[i]);
    EXPECT_EQ(m.PartNumber * 10 + m.PartCount, 10 * (i + 1) + 2);
    EXPECT_EQ(m.PartCrc, StrCrc32(PartData(m)));
    EXPECT_EQ(m.MsgSubject, i == 0 ? "Report" : "Report (part 2)");
    joined += PartData(m);
    // Full encoded lines of 81 characters are written and read whole.
    std::size_t full = 0;
    // 60 bytes encode to 80 characters plus the length character, hence 81. The first part has
    // over 20000 bytes, at least 333 such lines. The second has at least 40001 - 21504 = 18497
    // bytes, at least 308 lines, so both pass the limit of 300.
    for (const std::string& l : BodyLines(m)) full += l.size() == 81;
    EXPECT_GT(full, 300u);
  }
  // The text comes back whole; part 2 begins with the empty line that the
  // break leaves in front of every later part.
  const std::size_t first = PartData(ReadBack(mails[0])).size();
  EXPECT_GT(first, 20000u);
  EXPECT_LE(first, 21504u);
  EXPECT_EQ(joined.substr(first, 1), "\r");
  // Cutting the one extra CR out of the joined parts must give the original text. Any other byte
  // added or lost at the break would show here.
  EXPECT_EQ(joined.substr(0, first) + joined.substr(first + 1), text);
}

// ---------------------------------------------------------------------------
// Reading tags.

std::string Encoded(const std::string& data) {
  std::string out;
  uu_inbuffer piece;
  for (std::size_t at = 0; at < data.size(); at += 60) {
    const std::size_t n = std::min<std::size_t>(60, data.size() - at);
    std::memcpy(piece, data.data() + at, n);
    out += UUEncodeLine(piece, static_cast<std::uint16_t>(n)) + "\r";
  }
  return out;
}

// n decoded bytes in few body characters: a line of the length character
// alone decodes to that many zero bytes.
std::string ZeroLines(std::size_t n) {
  std::string out;
  for (; n >= 60; n -= 60) out += "\\\r";
  // Example: 32768 is 546 lines of 60, written as a backslash since ' ' + 60 is '\\', and a last
  // line "(" for the 8 that remain. That is about 1100 characters, while the same bytes fully
  // encoded would not fit the 32000 of a body. With 32769 the last line stands for 9 bytes;
  // dropping it leaves the 32760 that TagTable expects.
  if (n) out += std::string(1, static_cast<char>(' ' + n)) + "\r";
  return out;
}

// Puts what ParseTags sets, apart from the part's data, into one line, so a table row also checks
// that the fields its body does not mention kept their defaults.
std::string Summary(const vdSMTPobj& m) {
  return InternetMessageTypeText(m.MailType) + " " + MsgIdText(m.IdStamp, m.IdSerial) + " [" + m.MsgSubject + "|" +
         m.MsgFrom + "|" + m.MsgTo + "|" + m.MsgDateText + "|" + std::to_string(m.MsgFlags) + "] " +
         NetAddressToStr(m.OrigAddress) + ">" + NetAddressToStr(m.DestAddress) + " part " +
         std::to_string(m.PartNumber) + "/" + std::to_string(m.PartCount) + " " + std::to_string(m.PartLength) +
         (m.PartCorrupt ? " corrupt" : "") + " crc " + HexLong(m.PartCrc) + " file [" + m.FileName + "|" +
         std::to_string(m.FileSize) + "|" + std::to_string(m.FileTime) + "|" + HexLong(m.FileCrc) + "]";
}

// Each row gives a raw body and the state it must lead to. Tag names match in any case, a subject
// is cut to 35 characters, and flags of 70000 stop at 65535. An address of "/7" takes the missing
// 2:280 from the system's own address set in SetUp, not from the sender's address read just before
// it.
TEST_F(MailTransport, TagTable) {
  const std::string none = "Normal msg 00000000-00000000 [||||0] > part 0/0 0 crc 00000000 file [|0|0|00000000]";
  const std::string msgPart = "VELDRA_MSG_PART_BEGIN: 1/1\r" + Encoded("ab");
  struct Case {
    std::string body, summary;
  } cases[] = {
      {"veldra_msg_subj: Mixed Case Subject\r",
       "Normal msg 00000000-00000000 [Mixed Case Subject||||0] > part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_SUBJ: " + std::string(30, 's') + "1234567890\rVELDRA_MSG_FROM:  Ann  \rVeldra_Msg_To: Bob\r"
       "VELDRA_MSG_DATE: 07 Mar 26  14:05:09\rVELDRA_MSG_FLAGS: 19\r",
       "Normal msg 00000000-00000000 [" + std::string(30, 's') +
           "12345|Ann|Bob|07 Mar 26  14:05:09|19] > part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_ID: 5A3C0F10-0000002B\r",
       "Normal msg 5A3C0F10-0000002B [||||0] > part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      {"Veldra_Ack: 5A3C0F10-0000002B\r",
       "Acknowledgement 5A3C0F10-0000002B [||||0] > part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_ERR:5a3c0f10-0000002b\r",
       "Error 5A3C0F10-0000002B [||||0] > part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_ORIG_ADDRS: 1:2/3.4\rVELDRA_MSG_DEST_ADDRS: /7\rVELDRA_MSG_FLAGS: 70000\r",
       "Normal msg 00000000-00000000 [||||65535] 1:2/3.4>2:280/7 part 0/0 0 crc 00000000 file [|0|0|00000000]"},
      // A wrong-case end tag ends nothing: it and the tag after it are data.
      {msgPart + "veldra_msg_part_end\rVELDRA_MSG_SUBJ: after\r",
       "Normal msg 00000000-00000000 [||||0] > part 1/1 56 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_PART_CRC: 1234abcd\r" + msgPart + "VELDRA_MSG_PART_END\rVELDRA_MSG_SUBJ: after\r",
       "Normal msg 00000000-00000000 [after||||0] > part 1/1 2 crc 1234ABCD file [|0|0|00000000]"},
      {"VELDRA_FILE_NAME: a b.zip\rVELDRA_FILE_SIZE: -5\rVELDRA_FILE_TIME: -1234\rVELDRA_FILE_CRC: FFFF0000\r"
       "VELDRA_FILE_PART_CRC: 00000001\rVELDRA_FILE_PART_BEGIN: 2/3\r" + Encoded("xyz") + "VELDRA_FILE_PART_END\r",
       "File attach 00000000-00000000 [||||0] > part 2/3 3 crc 00000001 file [a b.zip|-5|-1234|FFFF0000]"},
      // An unterminated part takes the lines to the end of the body.
      {"VELDRA_FILE_PART_BEGIN: 999/999\r" + Encoded("xyz"),
       "File attach 00000000-00000000 [||||0] > part 999/999 3 crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_FILE_PART_BEGIN: 1/1\r" + ZeroLines(32768) + "VELDRA_FILE_PART_END\r",
       "File attach 00000000-00000000 [||||0] > part 1/1 32768 crc 00000000 file [|0|0|00000000]"},
      // Nothing is written past the part buffer: the line that would pass it is dropped.
      {"VELDRA_FILE_PART_BEGIN: 1/1\r" + ZeroLines(32769) + "VELDRA_FILE_PART_END\rVELDRA_FILE_NAME: N\r",
       "File attach 00000000-00000000 [||||0] > part 1/1 32760 corrupt crc 00000000 file [N|0|0|00000000]"},
      {"VELDRA_MSG_PART_BEGIN: 0/2\r" + Encoded("ab") + "VELDRA_MSG_PART_END\r",
       "Normal msg 00000000-00000000 [||||0] > part 0/2 2 corrupt crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_PART_BEGIN: 3/2\r",
       "Normal msg 00000000-00000000 [||||0] > part 3/2 0 corrupt crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_PART_BEGIN: 1/1000\r",
       "Normal msg 00000000-00000000 [||||0] > part 1/1000 0 corrupt crc 00000000 file [|0|0|00000000]"},
      {"VELDRA_MSG_PART_BEGIN: 7\r",
       "Normal msg 00000000-00000000 [||||0] > part 7/0 0 corrupt crc 00000000 file [|0|0|00000000]"},
      {"no colon here\r\rX-VELDRA_MSG_SUBJ: no\r VELDRA_MSG_SUBJ: no\rVELDRA_MSG_SUBJECT: no\r", none},
  };
  // A fresh object for each row, since fields not named in a body keep their old values. ParseTags
  // returns true even for bodies with no tag or with a corrupt part; what was found is told by the
  // fields, corruption by PartCorrupt.
  for (const Case& c : cases) {
    vdSMTPobj m;
    ASSERT_TRUE(m.AppendBody(c.body)) << c.body.size();
    EXPECT_TRUE(m.ParseTags());
    EXPECT_EQ(Summary(m), c.summary) << c.body.substr(0, 60);
    EXPECT_LE(m.PartLength, kPartBufferSize);
  }
  // Without any body ParseTags returns false and leaves the object at its defaults.
  vdSMTPobj empty;
  EXPECT_FALSE(empty.ParseTags());
  EXPECT_EQ(Summary(empty), none);
}

// A name of 300 characters is cut to 255, but its line is consumed to the end. If the rest were
// taken for a new line, the subject after it could be missed.
TEST_F(MailTransport, FileNamesUpTo255AndLongTagLinesAreReadWhole) {
  const std::string name = std::string(300, 'n');
  vdSMTPobj m;
  ASSERT_TRUE(m.AppendBody("VELDRA_FILE_NAME: " + name + "\rVELDRA_MSG_SUBJ: after\r"));
  ASSERT_TRUE(m.ParseTags());
  EXPECT_EQ(m.FileName, std::string(255, 'n'));
  EXPECT_EQ(m.MsgSubject, "after");
}

// An append is taken whole or not at all. 31990 + 11 would be 32001, so the b's are refused and
// leave nothing behind, and the 10 c's after them still fit to exactly 32000. From then on even
// one character is refused.
TEST_F(MailTransport, AppendBodyKeepsAtMost32000Characters) {
  vdSMTPobj m;
  EXPECT_TRUE(m.AppendBody(std::string(31990, 'a')));
  EXPECT_FALSE(m.AppendBody(std::string(11, 'b')));
  EXPECT_TRUE(m.AppendBody(std::string(10, 'c')));
  EXPECT_EQ(std::strlen(m.Body->data), 32000u);
  EXPECT_FALSE(m.AppendBody("d"));
}

TEST_F(MailTransport, TypeTextsAndAFreshObject) {
  const std::pair<int, const char*> texts[] = {{0, "None"},  {1, "File attach"}, {2, "Normal msg"},
                                               {3, "Acknowledgement"}, {4, "Error"}, {5, "None"}, {255, "None"}};
  // Type numbers outside the known range, such as 5 and 255, read as "None" and do not index past
  // the names.
  for (const auto& [type, text] : texts) EXPECT_EQ(InternetMessageTypeText(static_cast<std::uint8_t>(type)), text);
  vdSMTPobj m(dir.dir(), "F.MSG", "F.IDX", "EXTENSION");
  EXPECT_EQ(m.MailDir + "|" + m.MailFile + "|" + m.IndexFile + "|" + m.MailExt, dir.dir() + "|F.MSG|F.IDX|EXT");
  EXPECT_EQ(m.MailType, imt_Normal);
  EXPECT_EQ(m.XMailer, "VELDRA " + VersionText());
  EXPECT_FALSE(m.PartBuffer);
  m.IdSerial = 5;
  // The part buffer does not exist on a fresh object; a part's begin tag creates it. Init must
  // then drop it together with the body, or the next mail read into the object would show the old
  // part.
  m.AppendBody("VELDRA_MSG_PART_BEGIN: 1/1\r");
  m.ParseTags();
  ASSERT_TRUE(m.PartBuffer);
  m.Init(dir.dir(), "", "", "");
  EXPECT_EQ(m.IdSerial + m.PartNumber, 0u);
  EXPECT_FALSE(m.PartBuffer || m.Body);
  m.Done();
  EXPECT_FALSE(m.ReceivedText);
}

// ---------------------------------------------------------------------------
// Headers and serials.

TEST_F(MailTransport, DateAndMessageIdHeaders) {
  // Month 03 and minute 05: a time text that went through the date macros
  // would show the month as its minute.
  const struct {
    std::int16_t offset;
    pop_style style;
    const char* text;
  } dates[] = {
      {0, pop_normal, "Sat, 07 Mar 2026 14:05:09 -0000"},  {2, pop_normal, "Sat, 07 Mar 2026 14:05:09 +0200"},
      {-5, pop_soup, "Sat, 07 Mar 2026 14:05:09 -0500"},   {12, pop_outlook, "Sat, 07 Mar 2026 14:05:09 +1200"},
      {0, pop_eudora, "Sat Mar 07 14:05:09 2026 -0000"},   {-11, pop_eudora, "Sat Mar 07 14:05:09 2026 -1100"},
  };
  for (const auto& d : dates) EXPECT_EQ(MailDateText(d.offset, d.style), d.text) << d.offset;
  // The serial goes into the id as eight hex digits, 43 as 0000002B. What follows is the address
  // from its first @ on, so "a@b@c" gives "@b@c"; an address without @ is appended whole.
  EXPECT_EQ(MailMessageId("sysop@fido.example", 43), "202603071405.0000002B@fido.example");
  EXPECT_EQ(MailMessageId("sysop", 43), "202603071405.0000002Bsysop");
  EXPECT_EQ(MailMessageId("a@b@c", 0xFFFFFFFF), "202603071405.FFFFFFFF@b@c");
  EXPECT_EQ(MsgIdText(0x5A3C0F10, 0x2B), "5A3C0F10-0000002B");
}

// The counter holds the next serial to hand out. 0 and negative values start again at 1, and after
// INT32_MAX comes 1, so neither a zero nor an overflow reaches a mail. Each call saves the setup
// once, before the caller has a mail to write.
TEST_F(MailTransport, SerialsAreNeverZeroAndEachIsSavedOnce) {
  const std::pair<std::int32_t, std::vector<std::int64_t>> cases[] = {
      {0, {1, 2, 3}}, {-7, {1, 2}}, {43, {43, 44}}, {INT32_MAX - 1, {INT32_MAX - 1, INT32_MAX, 1, 2}}};
  for (const auto& [counter, serials] : cases) {
    veldra::Setup.Mail.MailSerial = counter;
    saves = 0;
    for (std::size_t i = 0; i < serials.size(); ++i) {
      EXPECT_EQ(NextMailSerial(), serials[i]) << counter;
      EXPECT_EQ(saves, static_cast<int>(i + 1)) << "saved before the mail is written";
    }
  }
  EXPECT_TRUE(Logged('!').empty());

  // A failed save is logged, and the mail goes out all the same.
  saveResult = false;
  veldra::Setup.Mail.MailSerial = 0;
  saves = 0;
  ASSERT_TRUE(Post(Message("Hi", true), {"text\r"}));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Unable to save the e-mail serial number 1 in the setup"});
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(ReadBack(Files()[0]).IdSerial, 1u);
  // The counter moves on in memory although the save failed, so the next mail of this run does not
  // repeat serial 1.
  EXPECT_EQ(veldra::Setup.Mail.MailSerial.get(), 2);
}

// ---------------------------------------------------------------------------
// Attached files.

TEST_F(MailTransport, PathsThatNameNoRegularFileAreSkipped) {
  WriteFile(dir.file("with blank.zip"), Bytes(100, 5));
  WriteFile(dir.file("B.ZIP"), Bytes(50, 6));
  platform::MakeDir(dir.file("adir"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // opening it would wait for a writer
  // Tagged and plain mail have to skip the same paths and go on with the rest. One skipped path
  // makes Post return false, although both regular files went out.
  for (bool tagged : {true, false}) {
    for (const std::string& f : Files()) platform::RemoveFile(dir.file("out/" + f));
    log.lines.clear();
    PacketRecord rec = Message("with blank.zip", tagged, {FlavourType::Attach});
    rec.AttachPaths = {dir.file("with blank.zip"), dir.file("adir"), dir.file("fifo"), dir.file("missing.zip"), "",
                       dir.file("B.ZIP")};
    EXPECT_FALSE(Post(rec, {})) << "not every file was sent";
    std::vector<std::string> sentNames;
    for (const std::string& name : Files()) {
      vdSMTPobj m = ReadBack(name);
      // Plain mail has no tags to name the file, so there the name is looked for in the subject.
      sentNames.push_back(tagged ? m.FileName : m.Subject);
    }
    EXPECT_EQ(sentNames, (std::vector<std::string>{"with blank.zip", "B.ZIP"})) << tagged;
    const std::string no = " is no regular file; not sent by e-mail";
    EXPECT_EQ(Logged('?'), (std::vector<std::string>{"Attached file " + dir.file("adir") + no,
                                                     "Attached file " + dir.file("fifo") + no,
                                                     "Attached file " + dir.file("missing.zip") + no,
                                                     "Attached file " + no}));
  }
}

TEST_F(MailTransport, WithoutAListTheSubjectsWordsAreThePaths) {
  WriteFile(dir.file("A.ZIP"), "a");
  WriteFile(dir.file("B.ZIP"), "b");
  WriteFile(dir.file("C.ZIP"), "c");
  testing::InDirectory here(dir.path());
  // The two blanks after B.ZIP enclose an empty word. The list ends there, so C.ZIP is not sent,
  // and the post still counts as a success.
  ASSERT_TRUE(Post(Message("A.ZIP B.ZIP  C.ZIP", true, {FlavourType::Attach}), {}));
  std::vector<std::string> names;
  for (const std::string& name : Files()) names.push_back(ReadBack(name).FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"A.ZIP", "B.ZIP"})) << "an empty word ends the list";
}

// After a file is sent, KillSent erases it and Truncate empties it, but only if it lies directly
// in one of the processor's own directories. Subdirectories, file areas, the mailer's queue and
// links are left alone. The paths are set both with and without a final slash, and both forms must
// be recognized.
TEST_F(MailTransport, KillSentAndTruncateTouchOnlyTheProcessorsOwnFiles) {
  veldra::Setup.OutboundPath = dir.dir() + "outbound/";
  veldra::Setup.TicOutPath = dir.dir() + "ticout";
  veldra::Setup.MailerOutboundPath = dir.dir() + "mailer/";
  veldra::Setup.WorkPath = dir.dir() + "tmp/";
  for (const char* d : {"outbound", "outbound/sub", "ticout", "mailer", "tmp", "area"}) platform::MakeDir(dir.file(d));
  WriteFile(dir.file("area/TARGET.ZIP"), "area file");
  ASSERT_EQ(::symlink(dir.file("area/TARGET.ZIP").c_str(), dir.file("outbound/LINK.ZIP").c_str()), 0);
  struct Case {
    std::string file;
    FlavourType flavour;
    bool tagged;
    std::string after;  // the file's content afterwards; "-" erased
  } cases[] = {
      {"outbound/F.ZIP", FlavourType::KillSent, true, "-"},
      {"ticout/F.TIC", FlavourType::KillSent, false, "-"},
      {"outbound/F.PKT", FlavourType::Truncate, true, ""},
      // The mailer's directory is a queue: nothing in it is the processor's to erase.
      {"mailer/F.PKT", FlavourType::Truncate, true, "data"},
      {"mailer/F.ZIP", FlavourType::KillSent, false, "data"},
      {"tmp/F.LST", FlavourType::Truncate, false, ""},
      {"area/F.ZIP", FlavourType::KillSent, true, "data"},
      {"area/F.ZIP", FlavourType::Truncate, false, "data"},
      {"outbound/sub/F.ZIP", FlavourType::KillSent, true, "data"},
      {"F.ZIP", FlavourType::KillSent, true, "data"},
  };
  for (const Case& c : cases) {
    // Written anew for each row, because some rows use the same file and an earlier one may have
    // erased or emptied it.
    WriteFile(dir.file(c.file), "data");
    PacketRecord rec = Message("F", c.tagged, {FlavourType::Attach, c.flavour});
    rec.AttachPaths = {dir.file(c.file)};
    ASSERT_TRUE(Post(rec, {})) << c.file;
    EXPECT_EQ(Exists(dir.file(c.file)) ? ReadFile(dir.file(c.file)) : "-", c.after) << c.file;
  }
  // A queue path that is also the temporary directory stays a queue.
  veldra::Setup.QueuePath = veldra::Setup.WorkPath;
  // The same directory is now both work path and queue path. Being a queue wins, so the file stays
  // even though KillSent erases files in a plain work directory.
  WriteFile(dir.file("tmp/Q.ZIP"), "data");
  PacketRecord queued = Message("Q.ZIP", true, {FlavourType::Attach, FlavourType::KillSent});
  queued.AttachPaths = {dir.file("tmp/Q.ZIP")};
  ASSERT_TRUE(Post(queued, {}));
  EXPECT_EQ(ReadFile(dir.file("tmp/Q.ZIP")), "data");
  // A link in an outbound is neither erased nor followed.
  for (FlavourType f : {FlavourType::Truncate, FlavourType::KillSent}) {
    PacketRecord rec = Message("LINK.ZIP", true, {FlavourType::Attach, f});
    rec.AttachPaths = {dir.file("outbound/LINK.ZIP")};
    ASSERT_TRUE(Post(rec, {}));
    // Reading goes through the link, so this one check fails if either the link was erased or its
    // target was emptied.
    EXPECT_EQ(ReadFile(dir.file("outbound/LINK.ZIP")), "area file");
  }
  // A file that was not sent stays, whatever the flavours say.
  WriteFile(dir.file("outbound/F.ZIP"), "data");
  PacketRecord rec = Message("F.ZIP", true, {FlavourType::Attach, FlavourType::KillSent});
  // The blank makes the address unusable, so the mail is refused. The file must survive, since
  // erasing it would lose the last copy of something never sent.
  rec.EmailAddr = "bob smith@example.org";
  rec.AttachPaths = {dir.file("outbound/F.ZIP")};
  EXPECT_FALSE(Post(rec, {}));
  EXPECT_EQ(ReadFile(dir.file("outbound/F.ZIP")), "data");
}

TEST_F(MailTransport, AFileOfTooManyPartsIsNotSent) {
  // 999 parts hold 767232 bytes, and the one extra byte asks for part 1000. The count is checked
  // before the first mail is written, so the outbox stays empty instead of holding part of a file.
  WriteFile(dir.file("BIG.ZIP"), std::string(768 * 999 + 1, 'x'));
  PacketRecord rec = Message("BIG.ZIP", true, {FlavourType::Attach});
  rec.AttachPaths = {dir.file("BIG.ZIP")};
  EXPECT_FALSE(Post(rec, {}));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Logged('!'), std::vector<std::string>{"Attached file " + dir.file("BIG.ZIP") +
                                                  " would take 1000 e-mails, more than 999; not sent"});
}

// ---------------------------------------------------------------------------
// Plain mail, client styles, failures.

TEST_F(MailTransport, PlainMailCarriesTheTextAndTheFileAsAnAttachment) {
  const std::string data = Bytes(1000, 7);
  WriteFile(dir.file("DATA.BIN"), data);
  PacketRecord rec = Message("DATA.BIN", false, {FlavourType::Attach});
  rec.AttachPaths = {dir.file("DATA.BIN")};
  // 5 + 40 + 1 + 40 = 86 characters, longer than the 78 allowed. The line breaks at the last blank
  // that fits, and the CR takes that blank's place.
  const std::string longLine = "word " + std::string(40, 'a') + " " + std::string(40, 'b');
  ASSERT_TRUE(Post(rec, {"Hello\r", "\x01" "PID: stays out\r", longLine + "\r"}));
  const std::vector<std::string> mails = Files();
  // One mail for the text and one for the file. Its 1000 bytes exceed the 768 of a tagged part,
  // but plain attachments are not split.
  ASSERT_EQ(mails.size(), 2u);
  vdSMTPobj text = ReadBack(mails[0]);
  EXPECT_EQ(std::string(text.Body->data),
            "Hello\rword " + std::string(40, 'a') + "\r" + std::string(40, 'b') + "\r") << "wrapped at 78";
  EXPECT_EQ(text.Subject, "DATA.BIN");
  EXPECT_EQ(text.MessageId, "<202603071405.0000002A@fido.example>");
  EXPECT_EQ(text.IdStamp + text.IdSerial, 0u) << "no tags: an ordinary mail for the receiver";
  EXPECT_EQ(ReadBack(mails[1]).Subject, "DATA.BIN");

  // The whole mail file, headers included, goes to uudecode, as a receiver without this program
  // would handle it.
  testing::ExpectUudecodeGives(dir, ReadFile(dir.file("out/" + mails[1])), data);

  EXPECT_TRUE(Files("copies/").empty()) << "plain mails are not kept";
  EXPECT_FALSE(Exists(dir.file("INTLOG.VDR")));
  EXPECT_EQ(sent, 2);
  // Plain mails use up a serial too, for their Message-ID, so each one costs a save even though no
  // copy or log record is made.
  EXPECT_EQ(saves, 2);
}

TEST_F(MailTransport, EveryClientStyleGetsItsFilesAndTheCopyIsAPlainFile) {
  veldra::Setup.Mail.UucpSystemName = "fidonode";
  const struct {
    pop_style style;
    std::string outbox;
    std::vector<std::string> files;
    std::string lastName;
  } cases[] = {
      {pop_pmmail, "out/", {"FOLDER.BAG"}, "SMTP"},
      {pop_eudora, "out/", {"OUT.MBX", "OUT.TOC"}, "SMTP"},
      {pop_outlook, "out/Outbox", {"Outbox.IDX", "Outbox.MBX"}, "SMTP"},
      {pop_uucp, "out/", {"TM0001.CMD", "TM0001.DAT", "TM0001.XQT"}, "UUCP"},
  };
  // Each style writes its own set of files, so outbox and copies are emptied before each one. For
  // pop_outlook the outbox path is a file name without extension, not a directory, which is why
  // its two files are called Outbox.
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const std::string& f : Files()) platform::RemoveFile(dir.file("out/" + f));
    for (const std::string& f : Files("copies/")) platform::RemoveFile(dir.file("copies/" + f));
    veldra::Setup.Mail.ClientStyle = c.style;
    veldra::Setup.Mail.OutboxPath = dir.dir() + c.outbox;
    ASSERT_TRUE(Post(Message("Hi", true), {"text\r"}));
    std::vector<std::string> files = Files();
    std::erase_if(files, [](const std::string& f) { return f.ends_with(".MSG"); });  // PMMail's message file
    EXPECT_EQ(files, c.files) << c.style;
    EXPECT_EQ(LastMsgName, c.lastName);
    const std::vector<std::string> copies = Files("copies/");
    ASSERT_EQ(copies.size(), 1u);
    // The copy reads back as a plain message file whatever the client style. The counter already
    // points to the next serial, so the copy's own is one less.
    EXPECT_EQ(ReadBack(copies[0], "copies/").IdSerial, veldra::Setup.Mail.MailSerial.get() - 1u) << c.style;
  }
  // This works because pop_uucp is the last row and nothing clears the outbox after it.
  EXPECT_NE(ReadFile(dir.file("out/TM0001.DAT")).find("From fidonode!fido.example!sysop "), std::string::npos);
}

// Copy, log record and counter follow a successful write. If they came first, a refused mail would
// sit in the log waiting for an acknowledgement that cannot come.
TEST_F(MailTransport, AMailThatIsNotWrittenIsNotKeptNorCounted) {
  PacketRecord rec = Message("Hi", true);
  rec.EmailAddr = "bob smith@example.org";
  EXPECT_FALSE(Post(rec, {"text\r"}));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Files("copies/").empty());
  EXPECT_FALSE(Exists(dir.file("INTLOG.VDR")));
  EXPECT_EQ(sent, 0);
  ASSERT_EQ(Logged('!').size(), 1u);
  EXPECT_NE(Logged('!')[0].find("not a plain e-mail address"), std::string::npos);
}

TEST_F(MailTransport, APartThatDoesNotFitOneMailIsNotSent) {
  // 500 x 80 = 40000 characters, above the 32000 of a body even before encoding, so tagged and
  // plain mail both have to refuse it.
  std::vector<std::string> lines(500, std::string(79, 'x') + "\r");
  for (bool tagged : {true, false}) {
    log.lines.clear();
    // Opened without the e-mail break size, with no maximum: one part of 40000.
    EXPECT_FALSE(Post(Message("Hi", tagged), lines, false));
    EXPECT_TRUE(Files().empty());
    ASSERT_EQ(Logged('!').size(), 1u);
    EXPECT_EQ(Logged('!')[0], std::string(tagged ? "Message part 1/1 (40000 characters)"
                                                 : "A message part of 40000 characters") +
                                  " does not fit into one e-mail to bob@example.org; not sent");
  }
}

TEST_F(MailTransport, WithoutTheLogOrACopyDirectoryTheMailStillGoesOut) {
  // A directory under the log's name makes opening the log fail. The mail and its copy are still
  // written, and the failure ends up as one line in the program's log.
  platform::MakeDir(dir.file("INTLOG.VDR"));  // cannot be opened as a file
  ASSERT_TRUE(Post(Message("Hi", true), {"text\r"}));
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(Files("copies/").size(), 1u);
  ASSERT_EQ(Logged('!').size(), 1u);
  // Compares only the start of the line, because the reason behind the colon comes from the system
  // and may differ.
  EXPECT_EQ(Logged('!')[0].rfind("Cannot write " + dir.file("INTLOG.VDR") + ": ", 0), 0u);

  // Removed so that the last check can tell whether the second post made a log. Without a copy
  // directory there is no copy to record, so the single copy is still the one from the first post
  // and no log appears.
  platform::RemoveDir(dir.file("INTLOG.VDR"));
  veldra::Setup.Mail.MailLogPath = "";
  ASSERT_TRUE(Post(Message("Hi", true), {"text\r"}));
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Files("copies/").size(), 1u);
  EXPECT_FALSE(Exists(dir.file("INTLOG.VDR")));
}
}  // namespace
}  // namespace veldra
