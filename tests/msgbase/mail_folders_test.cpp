/*
 * Checks the tables and indexes that mail clients keep beside their mailboxes, comparing what the
 * tested functions leave on disk with bytes built here by hand. Written sends one small message
 * through SMTPobj, and the object, now holding the file name, position and lengths that the
 * writing gave it, goes on to the function that adds a table entry. The removal tests start from a
 * finished table, take one entry out and check the others for their moved offsets and their
 * unchanged rest. The fixture's clock stands still, so dates and times can be written out as fixed
 * text.
 */
#include "msgbase/mail_folders.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_boxes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/msgbase/mail_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

constexpr std::int64_t kNow = testing::kMailNow;  // Sat, 07 Mar 2026 14:05:09 UTC

// Copies the four bytes in the host's order, which matches the files on a little-endian machine.
// memcpy is needed because some fields lie at offsets that are no multiple of 4, such as 42 and 58
// in an Outlook index entry. There is no bounds check: the caller must know that the text reaches
// to at + 4.
std::int32_t I32At(const std::string& s, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Lowest byte first: 340 is 0x154 and gives the bytes 54 01 00 00. Building the string from a list
// of chars keeps the zero bytes, at which a plain C string would end.
std::string Le32(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

std::vector<std::string> Names(const testing::TempDir& dir) {
  std::vector<std::string> names;
  EXPECT_EQ(platform::ListDirectory(dir.path(), names), 0);
  return names;
}

class MailFolders : public testing::MailFixture {
 protected:
  // Returns the object because writing fills in what the tables are made from: tests read
  // MailFile, MsgPos and BytesWritten from it. With an empty file name the style picks the file,
  // such as OUT.MBX for pop_eudora. A failed write is reported here but does not stop the calling
  // test.
  SMTPobj Written(pop_style style, const std::string& file, const std::string& subject) {
    SMTPobj m(dir.dir(), file, "", "MSG");
    m.SetStyle(style);
    m.ToAddr = "bob@example.org";
    m.ToName = "Bob";
    m.FromAddr = "sysop@fido.example";
    m.FromName = "Sysop";
    m.DateText = "Sat, 07 Mar 2026 14:05:09 +0100";
    m.Subject = subject;
    m.Body = std::make_unique<lStringRecord>();
    std::strcpy(m.Body->data, "Text\r");
    EXPECT_TRUE(m.WriteMessage());
    return m;
  }
};

// ---------------------------------------------------------------------------
// SOUP lists.

TEST_F(MailFolders, SoupListsNameTheirMessageFile) {
  // The second field picks the line, whatever the case of its letters, and the first field gives
  // the name: in the second row the news line is passed over and 0000002 becomes 0000002.MSG. A
  // name with a path separator is refused with one log line per list, hence 2 in the fourth row; a
  // list that is absent logs nothing.
  struct Case {
    const char* areas;
    const char* replies;
    std::string areasFile, repliesFile;
    std::size_t logged;
  } cases[] = {
      {"0000001\tEmail\tmn\n", "R0000001\tmail\tbn\n", "0000001.MSG", "R0000001.MSG", 0},
      {"0000001\tnews\tun\r\n0000002\tEMAIL\tbn\r\n", "R1\tnews\nR2\tMail\n", "0000002.MSG", "R2.MSG", 0},
      {"", "mail\tbn\n", "", "", 0},  // " MAIL" after the first character only
      {"../x\temail\n", "a\\b\tmail\n", "", "", 2},
      {nullptr, nullptr, "", "", 0},
  };
  for (const Case& c : cases) {
    // A new directory for every row, so that a list written for an earlier row cannot be found by
    // the last one, which expects none.
    testing::TempDir own;
    veldra::Setup.Mail.InboxPath.assign(own.path());  // a trailing "/" is added
    if (c.areas) WriteFile(own.file("areas"), c.areas);  // found whatever its case
    if (c.replies) WriteFile(own.file("REPLIES"), c.replies);
    log.lines.clear();
    EXPECT_EQ(SoupAreasMailFile(), c.areasFile) << (c.areas ? c.areas : "none");
    EXPECT_EQ(SoupRepliesMailFile(), c.repliesFile) << (c.replies ? c.replies : "none");
    EXPECT_EQ(log.lines.size(), c.logged);
  }
  // A REPLIES file without a mail line gives the replies "MAIL.MSG".
  WriteFile(dir.file("REPLIES"), "R1\tnews\tbn\n");
  SMTPobj m = Written(pop_soup, "", "s");
  EXPECT_EQ(m.MailFile, "MAIL.MSG");
}

// ---------------------------------------------------------------------------
// Eudora.

TEST_F(MailFolders, OutTocIsMadeWithItsHeaderAndCountsEveryMail) {
  // One hour ahead of UTC: the entry's number below is therefore kNow less 3600 seconds, while its
  // date text still shows the clock's 02:05 PM.
  veldra::Setup.TimeZoneOffset.set(1);
  const SMTPobj a = Written(pop_eudora, "", "First");
  AddEudoraOutToc(a);
  std::string toc = ReadFile(dir.file("OUT.TOC"));
  ASSERT_EQ(toc.size(), 104u + 220);
  // Starts from 104 zero bytes and sets the others by position and value. The values are ints
  // because one like 149 does not fit a signed char before the cast. Byte 102 is the low byte of
  // the entry count, here 1.
  std::string header(104, '\0');
  for (const auto& [at, value] : std::vector<std::pair<int, int>>{{0, 48}, {2, 8}, {8, 'O'}, {9, 'u'}, {10, 't'},
                                                                {40, 1}, {46, 65}, {48, 70}, {50, 38}, {51, 2},
                                                                {52, 149}, {53, 1}, {70, 2}, {72, 2}, {84, 140}, {102, 1}})
    header[static_cast<std::size_t>(at)] = static_cast<char>(value);
  EXPECT_EQ(toc.substr(0, 104), header);
  const std::string mbox = ReadFile(dir.file("OUT.MBX"));
  // The numbers and flags take 4 + 4 + 4 + 1 + 3 + 1 + 1 = 18 bytes; the three zero-padded texts
  // after them take 32 + 64 + 106 = 202, which makes the 220 of one entry.
  std::string entry = Le32(0) + Le32(static_cast<std::uint32_t>(mbox.size() - 2)) + Le32(kNow - 3600) + "\x07" +
                      std::string(3, '\0') + "\x01" + std::string(1, '\0');
  entry += std::string("02:05 PM 07-03-26 +0100") + std::string(32 - 23, '\0');
  entry += std::string("sysop@fido.example") + std::string(64 - 18, '\0');
  entry += std::string("First") + std::string(106 - 5, '\0');
  EXPECT_EQ(toc.substr(104), entry) << "its length leaves out the line end after the body";
  EXPECT_EQ(a.BytesWritten, static_cast<std::int32_t>(mbox.size() - 2));

  const SMTPobj b = Written(pop_eudora, "", "Second");
  AddEudoraOutToc(b);
  toc = ReadFile(dir.file("OUT.TOC"));
  ASSERT_EQ(toc.size(), 104u + 2 * 220);
  EXPECT_EQ(toc[102], 2);
  // The second mail begins at the full size the mailbox had before it, line end included, although
  // the first entry's length is 2 less. Offsets can therefore not be found by adding up the
  // lengths.
  EXPECT_EQ(I32At(toc, 104 + 220), static_cast<std::int32_t>(mbox.size()));
  EXPECT_EQ(b.MsgPos, static_cast<std::int32_t>(mbox.size()));

  // A table of another making keeps its header; one too short to be a table stays alone.
  std::string theirs(104, '\x5a');
  // A count of 7, low byte first. Adding one mail must raise it to 8 and leave the 102 bytes in
  // front as they are.
  theirs[102] = 7;
  theirs[103] = 0;
  WriteFile(dir.file("OUT.TOC"), theirs);
  AddEudoraOutToc(b);
  toc = ReadFile(dir.file("OUT.TOC"));
  EXPECT_EQ(toc.substr(0, 102), theirs.substr(0, 102));
  EXPECT_EQ(toc[102], 8);
  WriteFile(dir.file("OUT.TOC"), "short");
  log.lines.clear();
  AddEudoraOutToc(b);
  EXPECT_EQ(ReadFile(dir.file("OUT.TOC")), "short");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
}

// Hours 0 and 12 both show as 12, told apart by AM and PM, and 14 becomes 02. The zone is copied
// from the last space of the date on, space included: "no-zone" has no space and adds nothing,
// while a date ending in a space adds just that space.
TEST_F(MailFolders, TocDateTextReadsTheTwelveHourClock) {
  struct Case {
    int hour, minute;
    const char* date;
    const char* text;
  } cases[] = {
      {0, 5, "Sat Mar 07 00:05:00 2026 -0500", "12:05 AM 07-03-26 -0500"},
      {9, 7, "Sat, 07 Mar 2026 09:07:00 +0100", "09:07 AM 07-03-26 +0100"},
      {12, 30, "no-zone", "12:30 PM 07-03-26"},
      {14, 5, "Sat, 07 Mar 2026 14:05:09 ", "02:05 PM 07-03-26 "},
      {23, 59, "", "11:59 PM 07-03-26"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EudoraTocDateText(MakeDateTime(2026, 3, 7, c.hour, c.minute), c.date), c.text) << c.hour;
}

// Builds a table with recognisable filling: the header is 0x11 throughout, entry 0 is made of 'a',
// entry 1 of 'b' and so on, with the mailbox offset over the first four bytes. The count goes into
// byte 102 alone, so at most 255 offsets can be given.
std::string InToc(const std::vector<std::int32_t>& offsets) {
  std::string toc(104, '\x11');
  toc[102] = static_cast<char>(offsets.size());
  toc[103] = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::string e(220, static_cast<char>('a' + i));
    std::memcpy(e.data(), &offsets[i], 4);
    toc += e;
  }
  return toc;
}

// Mails start at 0, 300 and 700. Removing the one at 0 with its 300 bytes drops the first entry
// and moves the others down by 300, to 0 and 400; the count falls from 3 to 2. The directory
// listing shows that no work file is left behind.
TEST_F(MailFolders, InTocLosesTheRemovedEntryAndMovesTheLaterOnes) {
  const std::string toc = InToc({0, 300, 700});
  WriteFile(dir.file("IN.TOC"), toc);
  RemoveEudoraInToc(dir.dir(), 0, 300);
  std::string after = ReadFile(dir.file("IN.TOC"));
  ASSERT_EQ(after.size(), 104u + 2 * 220);
  EXPECT_EQ(after[102], 2);
  EXPECT_EQ(after.substr(0, 102), toc.substr(0, 102));
  EXPECT_EQ(I32At(after, 104), 0);
  EXPECT_EQ(I32At(after, 104 + 220), 400);
  EXPECT_EQ(after.substr(108, 216), toc.substr(104 + 220 + 4, 216)) << "the rest of each entry is kept";
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"IN.TOC"}));

  // An injected write error leaves it byte for byte.
  WriteFile(dir.file("IN.TOC"), toc);
  SetMailRewriteFaultForTests(2);
  RemoveEudoraInToc(dir.dir(), 300, 400);
  EXPECT_EQ(ReadFile(dir.file("IN.TOC")), toc);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"IN.TOC"}));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');

  // No table, nothing made.
  testing::TempDir none;
  RemoveEudoraInToc(none.dir(), 0, 10);
  EXPECT_TRUE(Names(none).empty());
}

// ---------------------------------------------------------------------------
// PMMail and MR/2 ICE.

TEST_F(MailFolders, FolderBagLineCarriesCleanFieldsAndGoesByItsFileField) {
  WriteFile(dir.file("A.BIN"), std::string(2500, 'a'));
  SMTPobj m(dir.dir(), "", "", "MSG");
  m.SetStyle(pop_pmmail);
  m.ToAddr = "bob@example.org";
  m.FromAddr = "sysop@fido.example";
  // The literal is split because b is a hex digit and would otherwise become part of the \xDE
  // escape. The field separator, the CR and the LF inside the subject each turn into one space,
  // giving "a b  c", so a subject can neither add a field nor end the line.
  m.Subject = "a\xDE" "b\r\nc";
  m.Attachment = dir.file("A.BIN");
  ASSERT_TRUE(m.WriteMessage());
  AddPmmailFolderBag(m);
  const std::string line = ReadFile(dir.file("FOLDER.BAG"));
  // Integer division rounds down, so 3K stands for any size from 3072 to 4095 bytes.
  const std::string kilobytes = std::to_string(ReadFile(dir.file(m.MailFile)).size() / 1024) + "K";
  EXPECT_EQ(kilobytes, "3K");
  EXPECT_EQ(line, std::string("1\xDE" "1\xDE" "26-03-07\xDE" "14:05:09\xDE" "a b  c\xDE" "bob@example.org\xDE\xDE"
                              "sysop@fido.example\xDE\xDE") + kilobytes + "\xDE" + m.MailFile + "\xDE\n");

  // Another message whose subject holds the name stays; so does a line of another file.
  const std::string other = std::string("1\xDE" "0\xDE" "26-03-07\xDE" "14:05:09\xDE") + "About " + m.MailFile +
                            "\xDE\xDE\xDE\xDE\xDE" "0K\xDE" "OTHER.MSG\xDE\n";
  WriteFile(dir.file("FOLDER.BAG"), other + line + "junk line\n");
  // The name is given in lower case and must still match the file field. A search through the
  // whole line would also take the other message, whose subject contains the same name.
  RemovePmmailFolderBag(dir.dir(), LowerStr(m.MailFile));
  EXPECT_EQ(ReadFile(dir.file("FOLDER.BAG")), other + "junk line\n");
}

// The name stands right-aligned in 39 columns with its dot written as a space: 27 spaces and the
// 12 characters of "69AC347D MSG". A name of 44 characters overflows that width, so the first
// field must be found by its end and not cut at column 39.
TEST_F(MailFolders, Mr2iLineIsMatchedByItsFirstField) {
  const SMTPobj m = Written(pop_mr2ice, "", "See 0000ABCD MSG");
  ASSERT_EQ(m.MailFile, "69AC347D.MSG");
  const std::string mine = ReadFile(dir.file("MR2I.OUT"));
  EXPECT_EQ(mine.substr(0, 39), std::string(27, ' ') + "69AC347D MSG");
  const std::string other = PadLeftSpaces("0000ABCD MSG", 39) + PadLeftSpaces("12", 12) +
                            "o 26/03/07 14:05                sysop@fido.example\x01See 69AC347D MSG\x01\x01" + "x@y\n";
  const std::string longName = std::string(40, 'L') + " MSG" + PadLeftSpaces("9", 12) + "o rest\n";
  WriteFile(dir.file("MR2I.OUT"), other + mine + longName);
  RemoveMr2iOut(dir.dir(), m.MailFile);
  EXPECT_EQ(ReadFile(dir.file("MR2I.OUT")), other + longName);
  RemoveMr2iOut(dir.dir(), std::string(40, 'L') + ".MSG");
  EXPECT_EQ(ReadFile(dir.file("MR2I.OUT")), other);
}

// ---------------------------------------------------------------------------
// Outlook Express.

TEST_F(MailFolders, FolderRecordIsPaddedAndCounted) {
  platform::File folder;
  ASSERT_EQ(folder.Create(dir.file("F.MBX")), 0);
  ASSERT_TRUE(WriteOutlookFolderHeader(folder));
  const std::string text(30, 't');
  // The message text goes in first, 16 bytes behind the record's start, and the header is filled
  // in afterwards, once the length is known. 16 + 30 = 46 bytes are padded to 48, so the next
  // record starts at 84 + 48 = 132; there 16 + 4 = 20 needs no padding.
  ASSERT_EQ(folder.WriteAt(84, (std::string(16, ' ') + text).data(), 46), 0);
  std::int32_t length = 0;
  EXPECT_EQ(WriteOutlookMsgHeader(folder, 84, 30, length), 1);
  EXPECT_EQ(length, 48);
  ASSERT_EQ(folder.WriteAt(132, (std::string(16, ' ') + "1234").data(), 20), 0);
  EXPECT_EQ(WriteOutlookMsgHeader(folder, 132, 4, length), 2);
  EXPECT_EQ(length, 20);
  folder.Close();
  EXPECT_EQ(ReadFile(dir.file("F.MBX")),
            "JMF6" + Le32(0x00010003) + Le32(2) + Le32(2) + Le32(152) + std::string(64, '\0') +
                std::string("\x00\x7f\x00\x7f", 4) + Le32(1) + Le32(48) + Le32(30) + text + std::string(2, '\0') +
                std::string("\x00\x7f\x00\x7f", 4) + Le32(2) + Le32(20) + Le32(4) + "1234");
}

TEST_F(MailFolders, NewIndexGetsItsHeaderAndAnEntryOfTheStoredLengths) {
  // No message is written here. The positions and lengths are set by hand to different values, so
  // that a field filled from the wrong one shows up.
  SMTPobj m(dir.dir(), "FOLDER.MBX", "FOLDER.IDX", "");
  m.Subject = "abc";
  m.MsgPos = 84;
  m.BytesWritten = 300;
  m.HeaderBytes = 120;
  m.FolderRecordLength = 316;
  m.FolderMsgNumber = 5;
  ASSERT_TRUE(AddOutlookIndexEntry(m));
  const std::string idx = ReadFile(dir.file("FOLDER.IDX"));
  ASSERT_EQ(idx.size(), 80u + 260);
  EXPECT_EQ(idx.substr(0, 24), "JMF9" + Le32(0x00010004) + Le32(1) + Le32(340) + Le32(1) + Le32(0x00010010));
  EXPECT_EQ(idx.substr(24, 56), std::string(56, '\0'));
  const std::string e = idx.substr(80);
  // Offsets count from the entry's start. The entry sits at 80, right after the index header, and
  // is 212 + 8 + 8 * 5 = 260 bytes long; the value at 28 is that length less 31.
  const struct {
    std::size_t at;
    std::int32_t value;
  } fields[] = {{0, 14}, {8, 5}, {12, 80}, {16, 260}, {20, 84}, {24, 316}, {28, 229}, {42, 300},
                {46, 136}, {58, 300}, {122, 120}, {126, 300}, {186, 70}, {190, 0}};
  for (const auto& f : fields) EXPECT_EQ(I32At(e, f.at), f.value) << "offset " << f.at;
  EXPECT_EQ(e.substr(32, 4), std::string("\x01\x00(\x10", 4));
  EXPECT_EQ(e[50], 1);
  EXPECT_EQ(e[66], 1);
  EXPECT_EQ(e[138], 1);
  // Block D follows block B directly; then the strings, "abc" and eight empty ones.
  std::string strings = Le32(4) + std::string("abc\0", 4);
  for (int i = 0; i < 8; ++i) strings += Le32(1) + std::string(1, '\0');
  EXPECT_EQ(e.substr(194, 18), std::string(18, '\0'));
  EXPECT_EQ(e.substr(212), strings);

  // The second entry: at the end, counted; the setup's text is its seventh string.
  veldra::Setup.Mail.IndexEntryText.assign("Inbox text");
  m.Subject = "";
  ASSERT_TRUE(AddOutlookIndexEntry(m));
  const std::string two = ReadFile(dir.file("FOLDER.IDX"));
  EXPECT_EQ(I32At(two, 8), 2);
  EXPECT_EQ(I32At(two, 12), static_cast<std::int32_t>(two.size()));
  EXPECT_EQ(I32At(two, 340 + 12), 340);
  // The stored length counts the closing zero byte: 10 characters and 1 make 11.
  EXPECT_NE(two.find(Le32(11) + "Inbox text" + std::string(1, '\0')), std::string::npos);
  // Something that is no index is left alone.
  WriteFile(dir.file("OTHER.IDX"), std::string(100, 'x'));
  // With just MailFile changed, the index in question becomes the one named after it, OTHER.IDX,
  // although the object was made with FOLDER.IDX.
  m.MailFile = "OTHER.MBX";
  EXPECT_FALSE(AddOutlookIndexEntry(m));
  EXPECT_EQ(ReadFile(dir.file("OTHER.IDX")), std::string(100, 'x'));
}

// Block C is left out when byte 34 is '(' in the first row, and when it is a space with kind 0; a
// space with kind 2 and the other byte values bring it in. Reader and writer must agree on this,
// since the strings behind the block would otherwise be read from the wrong place.
TEST_F(MailFolders, BlockCIsThereOnlyWhereTheEntrySaysSo) {
  struct Case {
    std::uint8_t byte34;
    std::int32_t kind;
    bool blockC;
  } cases[] = {{'(', 0, false}, {' ', 0, false}, {' ', 2, true}, {'x', 0, true}, {0, 1, true}};
  for (const Case& c : cases) {
    ol_indexrecord e;
    ZeroRecord(e);
    e.Byte34 = c.byte34;
    e.Kind.set(c.kind);
    e.Strings[0].assign("subject!");
    std::memset(e.BlockC, 0xC, sizeof e.BlockC);
    const std::string bytes = OutlookIndexEntryBytes(e);
    // Blocks of 28, 166 and 18 bytes, nine string lengths, nine closing zeros and the 8 letters of
    // "subject!". Block C adds 184, a multiple of 4, so the padding is 3 bytes either way: 268 or
    // 452 in total.
    const std::size_t plain = 28 + 166 + 18 + 9 * 4 + 9 + 8;  // 265: padded to 268
    EXPECT_EQ(bytes.size(), (c.blockC ? plain + 184 : plain) + 3) << int(c.byte34);
    EXPECT_EQ(e.EntryLength.get(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(e.Field28.get(), bytes.size() - 3 - 31);
    // The extra bytes stand where another entry would begin; the position check shows that reading
    // stops exactly in front of them, padding included.
    WriteFile(dir.file("E.IDX"), bytes + "next");
    platform::File f;
    ASSERT_EQ(f.Open(dir.file("E.IDX"), platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}), 0);
    ol_indexrecord back;
    ASSERT_TRUE(ReadOutlookIndexEntry(f, back));
    EXPECT_EQ(f.Position(), bytes.size());
    // In memory block C has its 184 bytes at 194 in both cases. An entry stored without it must
    // read back as zeros there, not as the 0x0C the original held.
    const std::string want = testing::Bytes(e).substr(0, 194) + std::string(184, c.blockC ? '\x0c' : '\0') +
                             testing::Bytes(e).substr(378);
    EXPECT_TRUE(testing::Bytes(back) == want) << "the entry read back";
  }
}

TEST_F(MailFolders, IndexEntriesThatCannotBeWholeAreRefused) {
  ol_indexrecord e;
  ZeroRecord(e);
  e.Byte34 = '(';
  const std::string good = OutlookIndexEntryBytes(e);  // 257 bytes and 3 of padding
  std::string longString = good;
  // Without block C the strings start at 28 + 166 + 18 = 212. The first length becomes 257, one
  // above the highest that is accepted.
  std::memcpy(longString.data() + 212, Le32(257).data(), 4);
  std::string badPadding = good;
  std::memcpy(badPadding.data() + 16, Le32(static_cast<std::uint32_t>(good.size()) + 4).data(), 4);
  const struct {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {{"whole", good, true},
               {"string above 256", longString, false},
               {"padding of 4", badPadding + "\0\0\0\0", false},
               {"short block D", good.substr(0, 200), false},
               {"short string", good.substr(0, good.size() - 1), false}};
  for (const auto& c : cases) {
    WriteFile(dir.file("E.IDX"), c.bytes);
    platform::File f;
    ASSERT_EQ(f.Open(dir.file("E.IDX"), platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}), 0);
    ol_indexrecord back;
    EXPECT_EQ(ReadOutlookIndexEntry(f, back), c.ok) << c.what;
  }
}

// The records sit at 84, 184 and 284 in the folder. Taking out message 2 moves the third entry
// within the index, so its own offset drops to 80 + first, but its folder position stays 284: the
// folder's records are not moved by this call.
TEST_F(MailFolders, RemovingAnIndexEntryKeepsTheOthersAndTheirFolderOffsets) {
  SMTPobj m(dir.dir(), "F.MBX", "F.IDX", "");
  for (int n = 1; n <= 3; ++n) {
    m.Subject = std::string(static_cast<std::size_t>(n), 's');
    m.FolderMsgNumber = n;
    m.MsgPos = 84 + 100 * (n - 1);
    m.FolderRecordLength = 100;
    ASSERT_TRUE(AddOutlookIndexEntry(m));
  }
  const std::string before = ReadFile(dir.file("F.IDX"));
  const std::size_t first = static_cast<std::size_t>(I32At(before, 80 + 16));
  const std::size_t second = static_cast<std::size_t>(I32At(before, 80 + static_cast<std::int32_t>(first) + 16));
  RemoveOutlookIndexEntry(dir.dir(), "F.MBX", 2);
  const std::string after = ReadFile(dir.file("F.IDX"));
  ASSERT_EQ(after.size(), before.size() - second);
  EXPECT_EQ(I32At(after, 8), 2);
  EXPECT_EQ(I32At(after, 12), static_cast<std::int32_t>(after.size()));
  EXPECT_EQ(after.substr(80, first), before.substr(80, first));
  const std::string third = after.substr(80 + first);
  EXPECT_EQ(I32At(third, 8), 3);
  EXPECT_EQ(I32At(third, 12), static_cast<std::int32_t>(80 + first));
  EXPECT_EQ(I32At(third, 20), 284) << "the folder keeps its records";
  EXPECT_EQ(third.substr(24), before.substr(80 + first + second + 24));
  // No entry has the number 9, so the index stays byte for byte the same.
  RemoveOutlookIndexEntry(dir.dir(), "F.MBX", 9);
  EXPECT_EQ(ReadFile(dir.file("F.IDX")), after);
}

}  // namespace
}  // namespace veldra
