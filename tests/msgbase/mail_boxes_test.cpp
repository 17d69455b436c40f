/*
 * Writes mails in the file formats of eleven mail client styles, reads them back and removes them,
 * and compares the files and fields with exact expected bytes. A test fills an SMTPobj through
 * Mail and calls WriteMessage; PMMail, Eudora and Outlook then need a separate call that adds the
 * message to their list or index. Reader sets a file and a start position, ReadMessage fills the
 * fields, and GetNextMsgPos gives the start of the following message or -1 at the end.
 * RemoveMessage acts on the message last read, so it comes after ReadMessage.
 */
#include "msgbase/mail_boxes.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_folders.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"
#include "tests/support/msgbase/mail_fixture.h"
#include "tests/support/msgbase/mail_systems.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::int64_t kNow = testing::kMailNow;  // Sat, 07 Mar 2026 14:05:09 UTC
const char* const kCrLf = "\r\n";

// The end goes after the last line too: two lines "" and "a" with CR LF give a blank line and then
// "a" with its line end, five bytes.
std::string J(std::string_view end, std::initializer_list<std::string_view> lines) {
  std::string s;
  for (std::string_view l : lines) (s += l) += end;
  return s;
}

// The order of SOUP's length prefix, high byte first, so 9 gives 00 00 00 09. The list of
// characters keeps the zero bytes that a string built from a C string would lose.
std::string BigEndian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The order of the numbers in an Outlook folder, built by shifts so that the host's own byte order
// plays no part: 84 gives 54 00 00 00.
std::string Le32(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// A message read without a text can have a null Body, which gives an empty string here; the text
// in data ends at its first zero byte.
std::string BodyText(const SMTPobj& m) { return m.Body ? std::string(m.Body->data) : std::string(); }

// Returns nothing because ASSERT_LT leaves the function with a bare return. The strict comparison
// keeps one byte for the closing zero, which the copy takes along.
void SetBody(SMTPobj& m, const std::string& text) {
  m.Body = std::make_unique<lStringRecord>();
  ASSERT_LT(text.size(), sizeof m.Body->data);
  std::memcpy(m.Body->data, text.c_str(), text.size() + 1);
}

// The general header lines of the standard mail, as every client reads them.
const std::initializer_list<std::string_view> kGeneral = {
    "Message-ID: <202603071405.0000002B@fido.example>", "To: Bob Example <bob@example.org>",
    "Date: Sat, 07 Mar 2026 14:05:09 +0100",           "From: Sysop Name <sysop@fido.example>",
    "Subject: Hello there",                            "Organization: Example BBS",
    "X-Mailer: VELDRA 6.1"};

// With CR LF ends and no first line this is 234 bytes of headers, a blank line and 25 bytes of
// body, 261 together; LF ends save one byte on each of the ten lines, giving 251. The first line
// serves UUCP's leading "From " line.
std::string General(std::string_view end, std::string_view first = {}) {
  std::string s;
  if (!first.empty()) (s += first) += end;
  for (std::string_view l : kGeneral) (s += l) += end;
  return s + J(end, {"", "First line", "Second line"});
}

class MailBoxes : public testing::MailFixture {
 protected:
  // The standard outgoing mail of a style.
  SMTPobj Mail(pop_style style, const std::string& file = "", const std::string& index = "") {
    // An empty file name leaves the naming to WriteMessage, which puts its choice in MailFile;
    // "MSG" is the extension seen in names such as 69AC347D.MSG.
    SMTPobj m(dir.dir(), file, index, "MSG");
    m.SetStyle(style);
    m.ToAddr = "bob@example.org";
    m.ToName = "Bob Example";
    m.FromAddr = "sysop@fido.example";
    m.FromName = "Sysop Name";
    m.DateText = "Sat, 07 Mar 2026 14:05:09 +0100";
    m.Subject = "Hello there";
    // Given without angle brackets, which the writer adds. Reading keeps them, so a round trip
    // does not give back this exact string.
    m.MessageId = "202603071405.0000002B@fido.example";
    m.Organization = "Example BBS";
    m.XMailer = "VELDRA 6.1";
    m.UucpNode = "uucpnode";
    SetBody(m, "First line\rSecond line\r");
    return m;
  }

  // No mail field is filled here, so what a test finds in them came from the file. pos is the byte
  // where the message starts: 0 for the first one, but 84 in an Outlook folder, whose records
  // follow a head of that size.
  SMTPobj Reader(pop_style style, const std::string& file, std::int32_t pos = 0, const std::string& index = "") {
    SMTPobj m(dir.dir(), file, index, "");
    m.SetStyle(style);
    m.SetMsgPos(pos);
    return m;
  }
};

// Python's e-mail parser on one message file as it was written (a SOUP
// message without its length): the six fields, one line each, as
// hexadecimal text.
std::vector<std::string> PythonParse(const std::string& path, bool soup) {
  // Hexadecimal keeps CR, LF and blanks inside a value apart from the line ends of the output. A
  // missing header prints an empty line, so the six places keep their order.
  static const char* script = R"(
import email, sys
data = open(sys.argv[1], 'rb').read()
if sys.argv[2] == 'soup': data = data[4:]
m = email.message_from_bytes(data)
for k in ('To', 'From', 'Subject', 'Date', 'Message-ID'):
    print((m[k] or '').encode('latin-1').hex())
print(m.get_payload(decode=True).hex())
)";
  platform::ProcessOptions o;
  o.captureOutput = true;
  platform::ProcessResult r;
  // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
  // value; the caller's check for six fields stops the test instead.
  EXPECT_EQ(platform::RunProcess({"python3", "-c", script, path, soup ? "soup" : "raw"}, o, r), 0);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> fields;
  // One field a line. If the last LF is missing, the rest is removed by its size, because npos + 1
  // wraps to 0 and the loop would not end.
  for (std::string_view rest(r.output); !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    std::string hex(rest.substr(0, lf)), text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    fields.push_back(text);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return fields;
}

// ---------------------------------------------------------------------------
// Reading headers.

TEST_F(MailBoxes, HeaderLinesFillTheirFields) {
  // Header names match in either case, as "from:" and "TO:" show. Continuation lines fare by
  // field: the subject joins them with one blank, Received and the other headers keep them after a
  // CR and six blanks, and X-Mailer drops its own.
  const std::string received = "Received: from a.example by b.example";
  WriteFile(dir.file("in.msg"),
            J("\r\n", {received, "\t(with SMTP)", "from: \"Ann Other\"   <ann@x.example> (Ann)", "TO: carl@y.example",
                       "Subject: two", "\tparts", "Date:  Sat, 07 Mar 2026 14:05:09 +0100 ", "X-Mailer: Mailer 1",
                       "  continued mailer", "Message-ID: <id@x>", "X-UIDL: 77", "Organization: Org", "X-Other: o",
                       "   more other", "", "Body +OK line", "From ???@??? inside"}));
  SMTPobj m = Reader(pop_normal, "in.msg");
  ASSERT_TRUE(m.ReadMessage());
  // The name keeps its quotes, and the comment in parentheses after the address is dropped. A bare
  // address, as in the TO line, leaves the name empty.
  EXPECT_EQ(m.FromName, "\"Ann Other\"");
  EXPECT_EQ(m.FromAddr, "ann@x.example");
  EXPECT_EQ(m.ToName, "");
  EXPECT_EQ(m.ToAddr, "carl@y.example");
  EXPECT_EQ(m.Subject, "two parts");
  EXPECT_EQ(m.DateText, "Sat, 07 Mar 2026 14:05:09 +0100");
  EXPECT_EQ(m.XMailer, "Mailer 1");
  EXPECT_EQ(m.MessageId, "<id@x>");
  EXPECT_EQ(m.XUidl, "77");
  EXPECT_EQ(m.Organization, "Org");
  EXPECT_EQ(std::string(m.ReceivedText->data), received + "\r      (with SMTP)");
  EXPECT_EQ(std::string(m.OtherHeaders->data), "X-Other: o\r      more other");
  EXPECT_EQ(BodyText(m), "Body +OK line\rFrom ???@??? inside\r");
  EXPECT_EQ(m.GetNextMsgPos(), -1);
}

// With a CR each, 27 of the 72-character lines make 27 * 73 - 1 = 1970 characters; a 28th would
// make 2043 and pass the limit of 2000. Such a line is left out whole, while an overlong subject
// is cut at 255.
TEST_F(MailBoxes, HeaderTextsStopBelowTheirLimitAndTheBodyBelow32001) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("X-Long-" + std::to_string(100 + i) + ": " + std::string(60, 'h'));
  lines.push_back("Subject: " + std::string(300, 's'));
  lines.push_back("");
  for (int i = 0; i < 400; ++i) lines.push_back(std::string(99, static_cast<char>('a' + i % 26)));
  std::string text;
  // LF CR has to count as one line end: taken as two, it would give a blank line after the first
  // header and end the header there.
  for (const std::string& l : lines) text += l + "\n\r";
  WriteFile(dir.file("in.msg"), text);
  SMTPobj m = Reader(pop_normal, "in.msg");
  ASSERT_TRUE(m.ReadMessage());
  const std::string other = m.OtherHeaders->data;
  EXPECT_LT(other.size(), 2001u);
  EXPECT_EQ(other.size(), 73u * 27 - 1) << "27 whole lines of 72 and their CRs";
  EXPECT_EQ(m.Subject, std::string(255, 's'));
  EXPECT_EQ(BodyText(m).size(), 320u * 100) << "the 321st line would pass 32000";
  // One message per file: reading stopped at the line that did not fit.
  EXPECT_GT(m.GetNextMsgPos(), 0);
}

// False means that nothing was read: the next position is -1, which ends a reading loop, and a
// field set before the call keeps its value.
TEST_F(MailBoxes, MessageOfNoFileIsFalseAndLeavesTheFields) {
  SMTPobj m = Reader(pop_nettamer, "MAIL.DLU");
  m.Subject = "kept";
  EXPECT_FALSE(m.ReadMessage());
  EXPECT_EQ(m.GetNextMsgPos(), -1);
  EXPECT_EQ(m.Subject, "kept");
}

// ---------------------------------------------------------------------------
// Writing: every style's files, byte for byte, and what reading gives back.

struct WrittenFile {
  std::string name, content;
};

TEST_F(MailBoxes, EveryStyleWritesItsClientsFiles) {
  const std::string E = kCrLf;
  const std::string numbered = "69AC347D.MSG";
  const std::string general = General(E);
  const std::string sender = "Sysop Name <sysop@fido.example>";
  // The literals are split after \xDE because a hexadecimal escape takes in the hex digits that
  // follow it: "\xDE0" or "\xDEbob" would name a different, oversized character.
  const std::string bag = std::string("1\xDE" "0\xDE" "26-03-07\xDE" "14:05:09\xDE" "Hello there\xDE"
                                      "bob@example.org\xDE" "Bob Example\xDE" "sysop@fido.example\xDE"
                                      "Sysop Name\xDE" "0K\xDE") + numbered + "\xDE\n";
  // The line of MR/2 ICE's list starts with the file name, a blank in place of its dot, in a field
  // of 39, and goes on with the size of the mail file, 261, in a field of 12.
  const std::string mr2i = PadLeftSpaces("69AC347D MSG", 39) + PadLeftSpaces(std::to_string(general.size()), 12) +
                           "o 26/03/07 14:05" + std::string(16, ' ') + "sysop@fido.example\x01Hello there\x01\x01" +
                           "bob@example.org\n";
  const std::string soupText = General("\n");
  const std::string outlookText = general;  // 30 + ... bytes, padded below
  // Zero bytes fill a record up to a multiple of four: 16 bytes of record head and 261 of text
  // make 277, so pad is 3 and the record 280.
  const std::uint32_t pad = (16 + outlookText.size()) % 4 ? 4 - (16 + outlookText.size()) % 4 : 0;
  const std::uint32_t record = static_cast<std::uint32_t>(16 + outlookText.size() + pad);
  // The folder head takes 4 + 4 * 4 + 64 = 84 bytes, and the last of its numbers is the length of
  // the whole file, 84 + 280 = 364. The record then starts with its mark, its number, its own
  // length and that of its text. The mark is built with an explicit length of 4, since its first
  // byte is zero and would end a C string.
  const std::string folder = "JMF6" + Le32(0x00010003) + Le32(1) + Le32(1) + Le32(84 + record) + std::string(64, '\0') +
                             std::string("\x00\x7f\x00\x7f", 4) + Le32(1) + Le32(record) +
                             Le32(static_cast<std::uint32_t>(outlookText.size())) + outlookText + std::string(pad, '\0');
  // What the line writer counted: all but the lines written around it.
  const std::size_t bodyLfCr = J(E, {"", "First line", "Second line"}).size(), bodyLf = 24;
  // PostRoad, NetTamer and SOUP put their header lines around the line writer, so its count covers
  // the blank line and the body: 2 + 12 + 13 = 27 bytes with CR LF, 24 with LF. Their header size
  // is then the blank line alone, 2 or 1. UUCP's header size leaves out the leading "From " line,
  // although the byte count includes it.
  struct Case {
    pop_style style;
    std::vector<WrittenFile> files;
    std::int32_t headerBytes;  // 0: up to the first blank line
    std::int64_t counted;      // -1: the whole file; -2: all but its closing line end
  } cases[] = {
      {pop_normal, {{numbered, general}}, 0, -1},
      {pop_postroad,
       {{numbered, "\x05\x01" "Bob Example <bob@example.org>\n\x05\x0b" + sender + "\n\x05" "1" + sender +
                       "\n\x05\x0f" "Hello there\nOrganization: Example BBS\n" + J(E, {"", "First line", "Second line"})}},
       2, static_cast<std::int64_t>(bodyLfCr)},
      {pop_nettamer, {{"MAIL.$0001", "bob@example.org\nHello there\n" + J(E, {"", "First line", "Second line"})}}, 2,
       static_cast<std::int64_t>(bodyLfCr)},
      {pop_pmmail, {{numbered, general}, {"FOLDER.BAG", bag}}, 0, -1},
      {pop_uucp,
       {{"TM0001.DAT", General("\n", "From uucpnode!fido.example!sysop Sat, 07 Mar 2026 14:05:09 +0100")},
        {"TM0001.CMD",
         "S TM0001.DAT D.uucpnode_txM0001 uucp - TM0001.DAT 0666\nS TM0001.XQT X.uucpnode_txM0001 uucp - TM0001.XQT 0666\n"},
        {"TM0001.XQT", "# VELDRA\nU VELDRA uucpnode\nF D.uucpnode_txM0001\nI D.uucpnode_txM0001\nC rmail bob@example.org\n"}},
       static_cast<std::int32_t>(General("\n").find("\n\n") + 2), -1},
      {pop_soup, {{"MAIL.MSG", BigEndian(static_cast<std::uint32_t>(soupText.size())) + soupText}}, 1,
       static_cast<std::int64_t>(bodyLf)},
      {pop_eudora,
       {{"OUT.MBX", J(E, {"From ???@??? Sat, 07 Mar 2026 14:05:09 +0100", "To: Bob Example <bob@example.org>",
                          "From: " + sender, "Subject: Hello there", "Cc:", "Bcc:", "X-Attachments:", "In-Reply-To:",
                          "References:", "", "First line", "Second line"}) + E}},
       0, -2},
      {pop_ka9q, {{numbered, general}, {"69AC347D.WRK", "example.org\nsysop@fido.example\nbob@example.org\n"}}, 0, -1},
      {pop_mr2ice, {{numbered, general}, {"MR2I.OUT", mr2i}}, 0, -1},
      {pop_pegasus,
       {{numbered, J(E, {"bob@example.org, Hello there" + std::string(24, ' ') + "\r", "SY:0", "TO:bob@example.org",
                         "SU:Hello there", "CC:", "EN:0", "CS:0", "RC:0", "DC:0", "UR:0", "SS:0", "SG:0", "MI:1", "EX:0",
                         "TE: 1", "FL:0", "", "First line", "Second line", "\x15"})},
        {"WINPMFUA.PM", "bob@example.org\n"}},
       0, -1},
      {pop_outlook, {{"FOLDER.MBX", folder}}, 0, static_cast<std::int64_t>(outlookText.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    // A fresh directory for each style, so that the listing below shows exactly what one mail
    // wrote.
    testing::TempDir own;
    veldra::Setup.Mail.InboxPath.assign(own.dir());
    SMTPobj m = Mail(c.style, c.style == pop_outlook ? "FOLDER.MBX" : "", c.style == pop_outlook ? "FOLDER.IDX" : "");
    m.MailDir = own.dir();
    ASSERT_TRUE(m.WriteMessage());
    // PMMail's FOLDER.BAG comes from this second call, after the write, because its line names the
    // MailFile that the write chose. MR/2 ICE's list is written by WriteMessage itself.
    if (c.style == pop_pmmail) AddPmmailFolderBag(m);
    EXPECT_EQ(m.MailFile, c.files[0].name);
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListDirectory(own.path(), names), 0);
    // The count catches a stray work file, which the comparison of the named files would miss.
    EXPECT_EQ(names.size(), c.files.size());
    for (const WrittenFile& f : c.files) EXPECT_EQ(ReadFile(own.file(f.name)), f.content) << f.name;
    // Outlook's sizes are measured in the text of the record, not in the folder around it.
    const std::string& text = c.style == pop_outlook ? outlookText : c.files[0].content;
    // For pop_normal the last header's line end is found at byte 232, and 232 + 4 = 236 is the
    // first byte after the blank line.
    EXPECT_EQ(m.HeaderBytes, c.headerBytes ? c.headerBytes : static_cast<std::int32_t>(text.find("\r\n\r\n") + 4));
    const auto size = static_cast<std::int64_t>(text.size());
    EXPECT_EQ(m.BytesWritten, c.counted == -1 ? size : (c.counted == -2 ? size - 2 : c.counted))
        << "the bytes through the line writer";
    EXPECT_EQ(m.MsgPos, c.style == pop_outlook ? 84 : 0);
    if (c.style != pop_outlook) continue;
    EXPECT_EQ(m.FolderRecordLength, static_cast<std::int32_t>(record));
    EXPECT_EQ(m.FolderMsgNumber, 1);
  }
}

TEST_F(MailBoxes, ReadingGivesBackWhatEachStyleCarries) {
  // The fields that each client's own framing leaves to the reader: all
  // headers, the addresses and subject (Eudora writes no more), or the body
  // alone.
  enum Fields { All, AddressesAndSubject, BodyOnly };
  // Lines come back with CR ends whatever the file used. Eudora's expected body has one CR more,
  // for the blank line that closes a message in OUT.MBX.
  const std::string body = "First line\rSecond line\r";
  const std::string sender = "Sysop Name <sysop@fido.example>";
  struct Case {
    pop_style style;
    Fields fields;
    std::string body, other;
  } cases[] = {
      {pop_normal, All, body, ""},
      {pop_pmmail, All, body, ""},
      {pop_ka9q, All, body, ""},
      {pop_mr2ice, All, body, ""},
      {pop_uucp, All, body, "From uucpnode!fido.example!sysop Sat, 07 Mar 2026 14:05:09 +0100"},
      {pop_soup, All, body, ""},
      {pop_outlook, All, body, ""},
      {pop_eudora, AddressesAndSubject, body + "\r", "Cc:\rBcc:\rX-Attachments:\rIn-Reply-To:\rReferences:"},
      {pop_nettamer, BodyOnly, body, ""},
      {pop_postroad, BodyOnly, body,
       "\x05\x01" "Bob Example <bob@example.org>\r\x05\x0b" + sender + "\r\x05" "1" + sender + "\r\x05\x0f" "Hello there"},
      {pop_pegasus, BodyOnly,
       "SY:0\rTO:bob@example.org\rSU:Hello there\rCC:\rEN:0\rCS:0\rRC:0\rDC:0\rUR:0\rSS:0\rSG:0\rMI:1\rEX:0\rTE: 1\rFL:0\r\r" +
           body + "\x15\r",
       "bob@example.org, Hello there" + std::string(24, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    testing::TempDir own;
    SMTPobj w = Mail(c.style, c.style == pop_outlook ? "F.MBX" : "", c.style == pop_outlook ? "F.IDX" : "");
    w.MailDir = own.dir();
    ASSERT_TRUE(w.WriteMessage());
    // The index entry is a step of its own after the write. The reader below needs both positions:
    // byte 84 for the first record of the folder and byte 80 for the first entry of the index.
    if (c.style == pop_outlook) {
      ASSERT_TRUE(AddOutlookIndexEntry(w));
    }
    SMTPobj r = Reader(c.style, w.MailFile, c.style == pop_outlook ? 84 : 0, w.IndexFile);
    r.MailDir = own.dir();
    if (c.style == pop_outlook) r.SetIndexPos(80);
    ASSERT_TRUE(r.ReadMessage());
    EXPECT_EQ(BodyText(r), c.body);
    EXPECT_EQ(std::string(r.OtherHeaders->data), c.other);
    EXPECT_EQ(r.GetNextMsgPos(), -1);
    // Header lines in a client's own form do not fill the fields. PostRoad still writes a plain
    // Organization line, so that one is found. Pegasus puts an extra CR after its first line,
    // which reads as a blank line and ends the header there; the lines from SY: on then count as
    // body.
    if (c.fields == BodyOnly) {
      EXPECT_EQ(r.Organization, c.style == pop_postroad ? "Example BBS" : "");
      continue;
    }
    EXPECT_EQ(r.FromName, "Sysop Name");
    EXPECT_EQ(r.FromAddr, "sysop@fido.example");
    EXPECT_EQ(r.Subject, "Hello there");
    EXPECT_EQ(r.ToName, "Bob Example");
    EXPECT_EQ(r.ToAddr, "bob@example.org");
    if (c.fields == AddressesAndSubject) continue;
    EXPECT_EQ(r.DateText, "Sat, 07 Mar 2026 14:05:09 +0100");
    EXPECT_EQ(r.MessageId, "<202603071405.0000002B@fido.example>");
    EXPECT_EQ(r.Organization, "Example BBS");
    EXPECT_EQ(r.XMailer, "VELDRA 6.1");
  }
}

// Every style that writes an Internet header (NetTamer, PostRoad and
// Pegasus write headers of their own clients): Python reads the file as it
// stands, its lines ended CR LF (LF for SOUP and UUCP) and a leading "From "
// line taken for the separator it is.
TEST_F(MailBoxes, PythonsEmailParserReadsTheStandardHeaders) {
  for (pop_style style : {pop_normal, pop_pmmail, pop_ka9q, pop_mr2ice, pop_soup, pop_uucp, pop_outlook, pop_eudora}) {
    SCOPED_TRACE(static_cast<int>(style));
    testing::TempDir own;
    SMTPobj m = Mail(style, style == pop_outlook ? "F.MBX" : "");
    m.MailDir = own.dir();
    ASSERT_TRUE(m.WriteMessage());
    std::string path = own.file(m.MailFile);
    // The text of the first record begins at 84 + 16 = 100, and BytesWritten is its length without
    // the padding.
    if (style == pop_outlook) {  // the record's text alone
      WriteFile(own.file("text"), ReadFile(path).substr(84 + 16, static_cast<std::size_t>(m.BytesWritten)));
      path = own.file("text");
    }
    const auto f = PythonParse(path, style == pop_soup);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], "Bob Example <bob@example.org>");
    EXPECT_EQ(f[1], "Sysop Name <sysop@fido.example>");
    EXPECT_EQ(f[2], "Hello there");
    const std::string end = style == pop_soup || style == pop_uucp ? "\n" : kCrLf;
    // A Eudora mail has no Date or Message-ID line, so the body is checked here, with its closing
    // blank line, and the other checks are passed over.
    if (style == pop_eudora) {
      EXPECT_EQ(f[5], "First line" + end + "Second line" + end + end);
      continue;
    }
    EXPECT_EQ(f[3], "Sat, 07 Mar 2026 14:05:09 +0100");
    EXPECT_EQ(f[4], "<202603071405.0000002B@fido.example>");
    EXPECT_EQ(f[5], "First line" + end + "Second line" + end);
  }
}

TEST_F(MailBoxes, PythonsMboxFindsEudorasMessagesAtTheirTableOffsets) {
  for (int i = 0; i < 3; ++i) {
    SMTPobj m = Mail(pop_eudora);
    m.Subject = "Subject " + std::to_string(i);
    ASSERT_TRUE(m.WriteMessage());
    // Adds the entry of the message just written, so it has to follow each write; the three mails
    // share one OUT.MBX.
    AddEudoraOutToc(m);
  }
  SMTPobj u = Mail(pop_uucp);
  ASSERT_TRUE(u.WriteMessage());
  const std::string toc = ReadFile(dir.file("OUT.TOC"));
  // A head of 104 bytes and an entry of 220 for each message. The first four bytes of an entry are
  // the message's offset in OUT.MBX, so the third offset is read at 104 + 440 = 544.
  ASSERT_EQ(toc.size(), 104u + 3 * 220);
  std::string offsets;
  for (int i = 0; i < 3; ++i) {
    std::int32_t o;
    std::memcpy(&o, toc.data() + 104 + 220 * i, 4);
    offsets += std::to_string(o) + " ";
  }
  // The mailbox module fills its internal _toc on demand, hence the explicit _generate_toc. The
  // blank printed after the offsets matches the string built above. The UUCP file counts as a
  // mailbox of one message, with its "From " line as the separator.
  static const char* script = R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
box._generate_toc()
print(' '.join(str(box._toc[k][0]) for k in sorted(box._toc)) + ' ', end='|')
print(','.join(box[k]['Subject'] for k in sorted(box._toc)), end='|')
print(len(mailbox.mbox(sys.argv[2])), end='')
)";
  platform::ProcessOptions o;
  o.captureOutput = true;
  platform::ProcessResult r;
  ASSERT_EQ(platform::RunProcess({"python3", "-c", script, dir.file("OUT.MBX"), dir.file(u.MailFile)}, o, r), 0);
  EXPECT_EQ(r.output, offsets + "|Subject 0,Subject 1,Subject 2|1");
  EXPECT_EQ(offsets.substr(0, 2), "0 ");
}

// A text line that begins with "From " would split the message for every
// mbox reader: it is written quoted (one ">" more, so that quoted lines come
// back as they were), Python's mailbox finds one message per mail with the
// line in it, and our reader takes the quote off again.
TEST_F(MailBoxes, EudoraQuotesTextLinesThatBeginWithFrom) {
  // The first three lines are zero or more ">" followed by "From " and gain one ">". The others
  // stay as they are: a colon follows From, a blank stands between ">" and From, or there is no
  // From.
  const std::string text = "From here on\r>From there\r>>From far\rFrom:colon\r> From spaced\rplain\r";
  for (const char* subject : {"First", "Second"}) {
    SMTPobj m = Mail(pop_eudora);
    m.Subject = subject;
    SetBody(m, text);
    ASSERT_TRUE(m.WriteMessage());
  }
  const std::string box = ReadFile(dir.file("OUT.MBX"));
  EXPECT_NE(box.find(J(kCrLf, {"", ">From here on", ">>From there", ">>>From far", "From:colon", "> From spaced"})),
            std::string::npos);
  static const char* script = R"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
print(len(box))
for m in box:
    print(m['Subject'] + '|' + '/'.join(m.get_payload().rstrip().splitlines()))
)";
  const std::string quoted = ">From here on/>>From there/>>>From far/From:colon/> From spaced/plain";
  EXPECT_EQ(testing::PythonLines(script, {dir.file("OUT.MBX")}),
            (std::vector<std::string>{"2", "First|" + quoted, "Second|" + quoted}));

  SMTPobj first = Reader(pop_eudora, "OUT.MBX");
  ASSERT_TRUE(first.ReadMessage());
  // One quote is taken off, so ">>>From far" reads as ">>From far" again. The added CR is the
  // blank line that closes the message.
  EXPECT_EQ(BodyText(first), text + "\r");
  SMTPobj second = Reader(pop_eudora, "OUT.MBX", first.GetNextMsgPos());
  ASSERT_TRUE(second.ReadMessage());
  EXPECT_EQ(second.Subject, "Second");
  EXPECT_EQ(BodyText(second), text + "\r");

  // The line after the separator is read only when it has a header's form.
  for (const auto& [line, other] : {std::pair{"X-Persona: p", "X-Persona: p"}, std::pair{"no header here", ""}}) {
    // A line that is no header is passed over: it appears neither in OtherHeaders nor in the body,
    // and the Subject after it is still read.
    SCOPED_TRACE(line);
    WriteFile(dir.file("IN.MBX"),
              J(kCrLf, {"From ???@??? Sat Mar 07 14:05:09 2026", line, "Subject: kept", "", "body"}));
    SMTPobj r = Reader(pop_eudora, "IN.MBX");
    ASSERT_TRUE(r.ReadMessage());
    EXPECT_EQ(r.Subject, "kept");
    EXPECT_EQ(std::string(r.OtherHeaders->data), other);
    EXPECT_EQ(BodyText(r), "body\r");
  }
}

TEST_F(MailBoxes, UudecodeRebuildsTheAttachment) {
  std::string data;
  // 37 is odd, so the first 256 steps give each byte value once. Zero, CR and LF are among them
  // and would show an attachment being handled as text.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37) % 256);
  WriteFile(dir.file("ATTACH.BIN"), data);
  for (pop_style style : {pop_normal, pop_uucp}) {
    SMTPobj m = Mail(style);
    m.Attachment = dir.file("ATTACH.BIN");
    ASSERT_TRUE(m.WriteMessage());
    std::string text = ReadFile(dir.file(m.MailFile));
    EXPECT_NE(text.find(J(style == pop_uucp ? "\n" : kCrLf, {"Second line", "", "begin 644 ATTACH.BIN"})),
              std::string::npos);
    // The lone "`" is uuencode's line of length zero, which comes before "end". Line ends within
    // the attachment follow the style, like those of the mail.
    const std::string tail = style == pop_uucp ? "\n`\nend\n" : "\n`\r\nend\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    testing::ExpectUudecodeGives(dir, text, data);
  }
}

TEST_F(MailBoxes, SoupLengthCountsEveryByteAfterItAttachmentIncluded) {
  WriteFile(dir.file("A.BIN"), std::string(100, 'x'));
  // The entry in REPLIES names the mailbox, so both mails go to R0000001.MSG; in a directory
  // without REPLIES this style writes MAIL.MSG.
  WriteFile(dir.file("REPLIES"), "R0000001\tmail\tbn\n");
  for (int i = 0; i < 2; ++i) {
    SMTPobj m = Mail(pop_soup);
    m.Attachment = dir.file("A.BIN");
    ASSERT_TRUE(m.WriteMessage());
    EXPECT_EQ(m.MailFile, "R0000001.MSG");
  }
  const std::string box = ReadFile(dir.file("R0000001.MSG"));
  // The casts come first because a plain char of 0x80 or more may be negative, and its sign would
  // then fill the higher bytes.
  const std::uint32_t first = (std::uint8_t(box[0]) << 24) | (std::uint8_t(box[1]) << 16) | (std::uint8_t(box[2]) << 8) |
                              std::uint8_t(box[3]);
  // Two equal mails, each a length of four bytes and as many bytes as it says. A length without
  // the attachment would make this sum too small and miss the start of the second mail.
  EXPECT_EQ(box.size(), 2 * (4 + first));
  EXPECT_EQ(box.substr(4 + first - 4, 4), "end\n");
  EXPECT_EQ(box.substr(4 + first, 4), box.substr(0, 4));
}

TEST_F(MailBoxes, PlainBodiesWrapAt78AndEncodedBodiesStayWhole) {
  // With no blank to break at, the plain mail cuts this line after 78 characters and puts the
  // other 3 on a line of their own.
  const std::string encoded = "M" + std::string(80, 'A');  // an 81-character uuencoded line
  // 70 + 1 + 20 = 91 characters: the break falls at the blank, which is dropped, so both words
  // stay whole.
  const std::string words = std::string(70, 'w') + " " + std::string(20, 'v');
  const std::string header = std::string(300, 'h');
  for (bool isEncoded : {false, true}) {
    SMTPobj m = Mail(pop_normal, isEncoded ? "E.MSG" : "P.MSG");
    m.Subject = header;
    SetBody(m, encoded + "\r" + words + "\r");
    // Turns off the wrapping of the body. The header is not wrapped in either case, as the
    // 300-character subject shows.
    m.SetBodyEncoded(isEncoded);
    ASSERT_TRUE(m.WriteMessage());
    const std::string text = ReadFile(dir.file(m.MailFile));
    EXPECT_NE(text.find("\r\nSubject: " + header + "\r\n"), std::string::npos) << "a long header line stays whole";
    const std::string body = text.substr(text.find("\r\n\r\n") + 4);
    if (isEncoded)
      EXPECT_EQ(body, J(kCrLf, {encoded, words}));
    else
      EXPECT_EQ(body, J(kCrLf, {encoded.substr(0, 78), encoded.substr(78), std::string(70, 'w'), std::string(20, 'v')}));
  }
}

TEST_F(MailBoxes, HeaderValuesCannotAddLinesAndBadAddressesWriteNothing) {
  SMTPobj m = Mail(pop_uucp);
  // CR and LF each become a blank, so this subject stays one line with two blanks before "Bcc". An
  // empty name keeps the blank after it, which is why two stand before "<" in the From line.
  m.Subject = "hi\r\nBcc: x";
  m.FromName = "";
  m.ToName = "Bob\nCc: y";
  ASSERT_TRUE(m.WriteMessage());
  const std::string text = ReadFile(dir.file(m.MailFile));
  EXPECT_NE(text.find("\nSubject: hi  Bcc: x\n"), std::string::npos);
  EXPECT_NE(text.find("\nFrom:  <sysop@fido.example>\n"), std::string::npos);
  EXPECT_NE(text.find("\nTo: Bob Cc: y <bob@example.org>\n"), std::string::npos);
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\nCc:"), std::string::npos);

  // The addresses have a semicolon and blanks, have a line end, begin with a hyphen, or are empty.
  // The refusal has to come before the first file is made, or a mail could be left without its job
  // file.
  for (pop_style style : {pop_uucp, pop_ka9q, pop_pegasus, pop_nettamer, pop_normal}) {
    for (const char* bad : {"a@b;rm -rf /", "a@b\r\nBcc: x", "-f@x", ""}) {
      testing::TempDir own;
      SMTPobj b = Mail(style);
      b.MailDir = own.dir();
      b.ToAddr = bad;
      // Emptied so that the size check counts just the one line of this write.
      log.lines.clear();
      EXPECT_FALSE(b.WriteMessage()) << bad;
      std::vector<std::string> names;
      ASSERT_EQ(platform::ListDirectory(own.path(), names), 0);
      EXPECT_TRUE(names.empty()) << "no mail, no job file";
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].mark, '!');
    }
  }
  SMTPobj f = Mail(pop_normal);
  // The sender's address is checked as well; here a blank inside it is enough to refuse the mail.
  f.FromAddr = "me@x y";
  EXPECT_FALSE(f.WriteMessage());
  SMTPobj n = Mail(pop_nettamer);  // a NetTamer mail names no sender
  n.FromAddr = "";
  EXPECT_TRUE(n.WriteMessage());
}

// ---------------------------------------------------------------------------
// Numbered names.

TEST_F(MailBoxes, NetTamerNumbersContinueFromTheScanAndNeverOverwrite) {
  // The numbers are hexadecimal: $0A leads on to $000B, the existing $000C is stepped over, and
  // $000D and $000E follow.
  WriteFile(dir.file("MAIL.$0A"), "old");
  WriteFile(dir.file("MAIL.$000C"), "taken");
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    SMTPobj m = Mail(pop_nettamer);
    ASSERT_TRUE(m.WriteMessage());
    made.push_back(m.MailFile);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"MAIL.$000B", "MAIL.$000D", "MAIL.$000E"}));
  EXPECT_EQ(ReadFile(dir.file("MAIL.$0A")), "old");
  EXPECT_EQ(ReadFile(dir.file("MAIL.$000C")), "taken");

  // Other numbered styles step past what exists, companions included.
  SMTPobj u = Mail(pop_uucp);
  // A free .DAT name is not enough: UUCP writes .DAT, .CMD and .XQT files with one number, so a
  // single one that exists moves the number on.
  WriteFile(dir.file("TM0001.XQT"), "a job of someone else");
  ASSERT_TRUE(u.WriteMessage());
  EXPECT_EQ(u.MailFile, "TM0002.DAT");
  WriteFile(dir.file("69AC347D.MSG"), "x");
  SMTPobj p = Mail(pop_normal);
  ASSERT_TRUE(p.WriteMessage());
  // The next name tried is 1000 higher: 69AC347D + 3E8 = 69AC3865.
  EXPECT_EQ(p.MailFile, "69AC3865.MSG");
}

TEST_F(MailBoxes, AMissingDirectoryIsMadeAndAnUnwritableOneFailsAtOnce) {
  SMTPobj m = Mail(pop_normal);
  // Neither "new" nor "new/sub" exists yet, so the write has to make both levels.
  m.MailDir = dir.dir() + "new/sub/";
  ASSERT_TRUE(m.WriteMessage());
  EXPECT_TRUE(Exists(m.MailDir + m.MailFile));

  // The other user must be able to enter the temporary directory, so that the refusal comes from
  // "locked" with its mode 0555. Root would not do for this test, as it may write whatever the
  // mode says.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0555), 0);
  const std::string report = testing::AsOtherUser([&] {
    SMTPobj c = Mail(pop_normal);
    c.MailDir = dir.dir() + "locked/";
    // One string carries both the result and the name. The first name shows that a failed creation
    // does not move on by 1000 the way a name already taken does.
    return std::string(c.WriteMessage() ? "written " : "refused ") + c.MailFile;
  });
  EXPECT_EQ(report, "refused 69AC347D.MSG");  // no further name was tried
}

// ---------------------------------------------------------------------------
// Mailboxes of many messages.

std::string NetTamerMessage(const std::string& subject, const std::string& body, const char* end = "\r\n") {
  // A line with byte 127 opens a message, and a "+OK" line comes before its headers. A mailbox can
  // end with one more byte-127 line, which starts no message.
  return std::string("\x7f") + end + "+OK 100 octets" + end + "From: a@b.example" + end + "Subject: " + subject + end +
         end + body;
}

TEST_F(MailBoxes, NetTamerMailboxGivesEachMessageAndTheBodyLimitSkipsOnlyLines) {
  std::string longBody;
  for (int i = 0; i < 400; ++i) longBody += std::string(99, 'x') + "\r\n";
  const std::string box = NetTamerMessage("one", longBody) + NetTamerMessage("two", "see +OK here\r\n+OKAY\r\n") +
                          NetTamerMessage("three", "last\r\n") + "\x7f\r\n";
  WriteFile(dir.file("MAIL.DLU"), box);
  std::vector<std::string> subjects, bodies;
  std::vector<std::int32_t> starts;
  // Walks the mailbox with a new object for each message until the position is -1. A position that
  // did not move would repeat for ever, hence the ASSERT_NE.
  for (std::int32_t pos = 0; pos != -1;) {
    SMTPobj m = Reader(pop_nettamer, "MAIL.DLU", pos);
    ASSERT_TRUE(m.ReadMessage());
    starts.push_back(pos);
    subjects.push_back(m.Subject);
    bodies.push_back(BodyText(m));
    ASSERT_NE(m.GetNextMsgPos(), pos);
    pos = m.GetNextMsgPos();
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(bodies[0].size(), 320u * 100);
  EXPECT_EQ(bodies[1], "see +OK here\r+OKAY\r");
  EXPECT_EQ(bodies[2], "last\r");
  // Lines left out of the body still count for the position: 54 bytes of marks and headers and 400
  // * 101 bytes of body put the second message at 40454.
  EXPECT_EQ(static_cast<std::size_t>(starts[1]), NetTamerMessage("one", longBody).size());
}

TEST_F(MailBoxes, ManyMessageMailboxesSurviveAnOverlongBody) {
  // 30000 characters of body and a 10000-byte attachment: more than a body holds.
  std::string body;
  for (int i = 0; i < 300; ++i) body += std::string(99, 'y') + "\r";
  WriteFile(dir.file("A.BIN"), std::string(10000, 'a'));
  for (pop_style style : {pop_soup, pop_eudora, pop_outlook}) {
    SCOPED_TRACE(static_cast<int>(style));
    testing::TempDir own;
    const std::string folder = style == pop_outlook ? "F.MBX" : "";
    for (const char* subject : {"big", "next"}) {
      SMTPobj m = Mail(style, folder, "F.IDX");
      m.MailDir = own.dir();
      m.Subject = subject;
      if (subject[0] == 'b') {
        SetBody(m, body);
        // Keeps the 99-character lines from being wrapped at 78; the comparison of the first 30000
        // characters below relies on that.
        m.SetBodyEncoded(true);
        m.Attachment = dir.file("A.BIN");
      }
      ASSERT_TRUE(m.WriteMessage());
      if (style == pop_outlook) {
        ASSERT_TRUE(AddOutlookIndexEntry(m));
      }
    }
    const std::string file = style == pop_soup ? "MAIL.MSG" : (style == pop_eudora ? "OUT.MBX" : folder);
    SMTPobj a = Reader(style, file, style == pop_outlook ? 84 : 0, "F.IDX");
    a.MailDir = own.dir();
    a.SetIndexPos(80);
    ASSERT_TRUE(a.ReadMessage());
    const std::string got = BodyText(a);
    EXPECT_LE(got.size(), 32000u);
    // A full uuencoded line has 61 characters and a CR. If just the lines that no longer fit are
    // lost, fewer than 63 characters of room stay unused.
    EXPECT_GT(got.size(), 32000u - 63) << "only lines that no longer fit are lost";
    EXPECT_TRUE(got.compare(0, body.size(), body) == 0);
    ASSERT_GT(a.GetNextMsgPos(), 0);
    // The second message is found by the position after the first, not by where its body was full;
    // the rest of the attachment must not be read as a message. Outlook's index position moves on
    // with it.
    SMTPobj b = Reader(style, file, a.GetNextMsgPos(), "F.IDX");
    b.MailDir = own.dir();
    b.SetIndexPos(a.GetNextIndexPos());
    ASSERT_TRUE(b.ReadMessage());
    EXPECT_EQ(b.Subject, "next");
    EXPECT_EQ(BodyText(b).substr(0, 11), "First line\r");
    EXPECT_EQ(b.GetNextMsgPos(), -1);
  }
}

TEST_F(MailBoxes, RemovingAMiddleMessageLeavesTheOthersByteForByte) {
  // NetTamer with CR LF line ends, and Eudora with its IN.TOC.
  const std::string a = NetTamerMessage("a", "A body\r\n"), b = NetTamerMessage("b", "B +OK body\r\n"),
                    c = NetTamerMessage("c", "C body\r\n");
  WriteFile(dir.file("MAIL.DLU"), a + b + c + "\x7f\r\n");
  SMTPobj m = Reader(pop_nettamer, "MAIL.DLU", static_cast<std::int32_t>(a.size()));
  ASSERT_TRUE(m.ReadMessage());
  EXPECT_EQ(m.Subject, "b");
  m.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("MAIL.DLU")), a + c + "\x7f\r\n");
  // The following message has moved up into the gap, so the next position is the old start of the
  // removed one. Adding the removed length would skip a message.
  EXPECT_EQ(m.GetNextMsgPos(), static_cast<std::int32_t>(a.size()));
  SMTPobj next = Reader(pop_nettamer, "MAIL.DLU", m.GetNextMsgPos());
  ASSERT_TRUE(next.ReadMessage());
  EXPECT_EQ(next.Subject, "c");
  // The last message: the closing byte-127 line stays.
  next.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("MAIL.DLU")), a + "\x7f\r\n");

  std::vector<std::string> msgs;
  for (const char* s : {"one", "two", "three"})
    msgs.push_back(std::string("From ???@??? Sat Mar 07 14:05:09 2026\r\nX-Persona: p\r\nSubject: ") + s + "\r\n\r\nbody " +
                   s + "\r\n");
  WriteFile(dir.file("IN.MBX"), msgs[0] + msgs[1] + msgs[2]);
  std::string toc(104, '\0');
  // Byte 102 of the table's head holds the number of entries.
  toc[102] = 3;
  std::int32_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    // A different letter fills each entry, so that bytes kept from the wrong entry show up; the
    // offset then takes the first four.
    std::string e(220, static_cast<char>('a' + i));
    std::memcpy(e.data(), &offset, 4);
    toc += e;
    offset += static_cast<std::int32_t>(msgs[i].size());
  }
  WriteFile(dir.file("IN.TOC"), toc);
  SMTPobj e = Reader(pop_eudora, "IN.MBX", static_cast<std::int32_t>(msgs[0].size()));
  ASSERT_TRUE(e.ReadMessage());
  EXPECT_EQ(e.Subject, "two");
  EXPECT_EQ(e.GetNextMsgPos(), static_cast<std::int32_t>(msgs[0].size() + msgs[1].size()));
  e.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("IN.MBX")), msgs[0] + msgs[2]);
  const std::string after = ReadFile(dir.file("IN.TOC"));
  ASSERT_EQ(after.size(), 104u + 2 * 220);
  EXPECT_EQ(after[102], 2);
  std::int32_t third;
  std::memcpy(&third, after.data() + 104 + 220, 4);
  // The third message moved up by the size of the second, so it now has the offset that the second
  // had.
  EXPECT_EQ(third, static_cast<std::int32_t>(msgs[0].size()));
  EXPECT_EQ(after.substr(104 + 220 + 4), toc.substr(104 + 440 + 4)) << "the rest of the entry is kept";
  // The head and the first entry are unchanged save for the count: 102 bytes, the new count 2,
  // then byte 103 and the 220 bytes of the entry.
  EXPECT_EQ(after.substr(0, 104 + 220), toc.substr(0, 102) + '\2' + toc.substr(103, 1 + 220));
}

TEST_F(MailBoxes, SoupRemovalTakesOutTheFramedMessage) {
  // The lengths leave out their own four bytes, so these messages take 13 and 16 bytes and the
  // empty third one starts at 29.
  const std::string m1 = BigEndian(9) + "Subject:1", m2 = BigEndian(12) + "Subject: 2\r\n", m3 = BigEndian(0);
  WriteFile(dir.file("S.MSG"), m1 + m2 + m3);
  SMTPobj r = Reader(pop_soup, "S.MSG", static_cast<std::int32_t>(m1.size()));
  ASSERT_TRUE(r.ReadMessage());
  EXPECT_EQ(r.Subject, "2");
  EXPECT_EQ(r.GetNextMsgPos(), static_cast<std::int32_t>(m1.size() + m2.size()));
  r.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("S.MSG")), m1 + m3);
  EXPECT_EQ(r.GetNextMsgPos(), static_cast<std::int32_t>(m1.size()));
  // A length of 0 still makes a message: reading succeeds, the next position is -1 as the mailbox
  // ends there, and Body stays null.
  SMTPobj empty = Reader(pop_soup, "S.MSG", r.GetNextMsgPos());
  ASSERT_TRUE(empty.ReadMessage());
  EXPECT_EQ(empty.GetNextMsgPos(), -1);
  EXPECT_FALSE(empty.Body);
}

TEST_F(MailBoxes, ImpossibleFramingEndsTheMailboxAndRemovesNothing) {
  // The first message takes 4 + 5 = 9 bytes. The second claims 1000 where 5 are left.
  const std::string soup = BigEndian(5) + "To: x" + BigEndian(1000) + "short";
  WriteFile(dir.file("S.MSG"), soup);
  SMTPobj s = Reader(pop_soup, "S.MSG", 9);
  // Reading returns true even here; the position of -1 and the logged '!' line tell that the
  // framing was wrong, and the removal then leaves the file as it was.
  ASSERT_TRUE(s.ReadMessage());
  EXPECT_EQ(s.GetNextMsgPos(), -1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
  s.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("S.MSG")), soup);

  // Outlook records that claim a text longer than themselves, or run past the end.
  for (const auto& [r, t] : {std::pair{20u, 8u}, std::pair{400u, 8u}}) {
    // A record of 20 bytes has 16 of head, which leaves 4 for a text said to have 8. A record of
    // 400 would end at byte 484 of a file of 112.
    const std::string folder = "JMF6" + std::string(80, '\0') + std::string("\x00\x7f\x00\x7f", 4) + Le32(1) + Le32(r) +
                               Le32(t) + "Subject: x\n\r";
    WriteFile(dir.file("O.MBX"), folder);
    log.lines.clear();
    SMTPobj o = Reader(pop_outlook, "O.MBX", 84, "NONE.IDX");
    ASSERT_TRUE(o.ReadMessage());
    EXPECT_EQ(o.GetNextMsgPos(), -1);
    EXPECT_EQ(o.Subject, "");
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

TEST_F(MailBoxes, OutlookMarksEntriesAndReadingSkipsThem) {
  for (const char* subject : {"first", "second"}) {
    SMTPobj m = Mail(pop_outlook, "F.MBX", "F.IDX");
    m.Subject = subject;
    ASSERT_TRUE(m.WriteMessage());
    ASSERT_TRUE(AddOutlookIndexEntry(m));
  }
  SMTPobj a = Reader(pop_outlook, "F.MBX", 84, "F.IDX");
  a.SetIndexPos(80);
  ASSERT_TRUE(a.ReadMessage());
  EXPECT_EQ(a.Subject, "first");
  EXPECT_EQ(a.IndexPos, 80);
  // Reads the file anew at each call. Byte 80 is the status of the first entry: 14 after it was
  // added, 15 after its removal.
  const auto status = [&] { return static_cast<unsigned char>(ReadFile(dir.file("F.IDX"))[80]); };
  EXPECT_EQ(status(), 14);
  a.RemoveMessage();
  EXPECT_EQ(status(), 15);
  a.RemoveMessage();
  EXPECT_EQ(status(), 15) << "a second removal keeps the mark";
  // The next run starts at the first entry again and finds the second message.
  SMTPobj b = Reader(pop_outlook, "F.MBX", 84, "F.IDX");
  b.SetIndexPos(80);
  // The start positions are those of the first read, so it is the mark in the index that leads
  // past the first message.
  ASSERT_TRUE(b.ReadMessage());
  EXPECT_EQ(b.Subject, "second");
  EXPECT_GT(b.IndexPos, 80);
  b.RemoveMessage();
  SMTPobj c = Reader(pop_outlook, "F.MBX", 84, "F.IDX");
  c.SetIndexPos(80);
  // With both entries marked the call still returns true; that no message was left shows in the
  // empty subject and the -1.
  ASSERT_TRUE(c.ReadMessage());
  EXPECT_EQ(c.Subject, "");
  EXPECT_EQ(c.GetNextMsgPos(), -1);
}

TEST_F(MailBoxes, OneMessageFilesGoWithTheirCompanions) {
  // Companions are matched by base name: a UUCP message takes its .X file along and a KA9Q message
  // its .WRK file, while JOB2.X and M2.WRK belong to others. The plain style has no companion, so
  // there M1.WRK stays.
  struct Case {
    pop_style style;
    std::vector<std::string> before, after;
  } cases[] = {
      {pop_uucp, {"JOB1.D", "JOB1.X", "JOB2.X"}, {"JOB2.X"}},
      {pop_ka9q, {"M1.TXT", "M1.WRK", "M2.WRK"}, {"M2.WRK"}},
      {pop_normal, {"M1.TXT", "M1.WRK"}, {"M1.WRK"}},
  };
  for (const Case& c : cases) {
    testing::TempDir own;
    for (const std::string& n : c.before) WriteFile(own.file(n), "Subject: s\r\n");
    SMTPobj m = Reader(c.style, c.before[0]);
    m.MailDir = own.dir();
    ASSERT_TRUE(m.ReadMessage());
    m.RemoveMessage();
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListDirectory(own.path(), names), 0);
    EXPECT_EQ(names, c.after);
  }
  // PMMail and MR/2 ICE take the message's line out of their lists.
  for (pop_style style : {pop_pmmail, pop_mr2ice}) {
    testing::TempDir own;
    SMTPobj w = Mail(style);
    w.MailDir = own.dir();
    ASSERT_TRUE(w.WriteMessage());
    if (style == pop_pmmail) AddPmmailFolderBag(w);
    const std::string list = style == pop_pmmail ? "FOLDER.BAG" : "MR2I.OUT";
    // Shows that the list had a line to lose; otherwise the empty list at the end would prove
    // nothing.
    ASSERT_NE(ReadFile(own.file(list)), "");
    SMTPobj r = Reader(style, w.MailFile);
    r.MailDir = own.dir();
    ASSERT_TRUE(r.ReadMessage());
    r.RemoveMessage();
    EXPECT_FALSE(Exists(own.file(w.MailFile)));
    EXPECT_EQ(ReadFile(own.file(list)), "");
  }
}

// ---------------------------------------------------------------------------
// Crash safety of removals.

TEST_F(MailBoxes, AFailedRewriteKeepsTheMailboxAndItsNextPosition) {
  const std::string a = NetTamerMessage("a", "A\r\n"), b = NetTamerMessage("b", "B\r\n");
  WriteFile(dir.file("MAIL.DLU"), a + b);
  SMTPobj m = Reader(pop_nettamer, "MAIL.DLU");
  ASSERT_TRUE(m.ReadMessage());
  // Set after the read, so that the fault meets the rewrite done by the removal.
  SetMailRewriteFaultForTests(1);
  m.RemoveMessage();
  EXPECT_EQ(ReadFile(dir.file("MAIL.DLU")), a + b);
  // A removal that worked would give 0, where the second message would then start. As the first
  // one stays, the position has to lie past it.
  EXPECT_EQ(m.GetNextMsgPos(), static_cast<std::int32_t>(a.size())) << "the message is still there";
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"MAIL.DLU"}));
}

TEST_F(MailBoxes, KilledDuringARemovalLeavesTheOldOrTheNewMailboxWhole) {
  std::string first = NetTamerMessage("first", "f\r\n"), rest;
  // 20000 messages of about 257 bytes make some 5 MB, which gives the delays of 0 to 30 ms a
  // chance to fall at different points of the removal.
  for (int i = 0; i < 20000; ++i) rest += NetTamerMessage("m" + std::to_string(i), std::string(200, 'r') + "\r\n");
  const std::string old = first + rest;
  for (int delayUs : {0, 300, 1000, 3000, 10000, 30000}) {
    // Written again for each delay, since an earlier round may have finished its removal.
    WriteFile(dir.file("MAIL.DLU"), old);
    testing::KilledAfter(
        [&] {
          SMTPobj m = Reader(pop_nettamer, "MAIL.DLU");
          m.ReadMessage();
          m.RemoveMessage();
        },
        static_cast<std::uint32_t>(delayUs));
    const std::string now = ReadFile(dir.file("MAIL.DLU"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing strings of 5 MB; the delay and
    // the size found are printed instead.
    EXPECT_TRUE(now == old || now == rest) << "delay " << delayUs << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace veldra
