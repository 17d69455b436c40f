/*
 * Checks the PCBoard message base class on real files: a message file of 128-byte blocks that
 * opens with a base record, and an index beside it, either new (.IDX) or old (.NDX). Fixture
 * functions build the expected bytes apart from the class, and the number test compares both
 * encoders with literal values. Tests write a base, run one operation, then compare the files or
 * the list of messages that a fresh open gives. For rewrites, the steps of a pack are recorded
 * first, and the pack is then made to fail or be killed at each of them. Kills and write errors
 * happen in a child process, which runs this same program with a job in an environment variable.
 */
#include "msgbase/msg_pcboard.h"

#include <cstring>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/msgbase/pcboard_fixture.h"

namespace veldra::testing {
namespace {

constexpr char kPackChildVar[] = "VELDRA_PCBOARD_PACK_CHILD";
// The child has to be given some test to run, and this one needs no files. The string must follow
// the test if it is renamed.
constexpr char kQuickTest[] = "PcbClass.MbfNumbers";

// The child of the kill and write-error tests: on the base named in the
// job ("pack:<name>" or "add:<name>"), a pack that drops only the removed
// messages without renumbering, or an add of a 20,000-byte text. 10 when it
// threw a run-time error.
[[maybe_unused]] ::testing::Environment* const kPackChild =
    ::testing::AddGlobalTestEnvironment(new PackChild(kPackChildVar, [](const std::string& job) {
      // Only the first colon splits the job, so a path may hold further ones.
      const std::size_t colon = job.find(':');
      TPCBoardBase b(job.substr(colon + 1));
      if (!b.OpenReadWrite()) return 3;
      // Each outcome has its own exit code: 5 or 6 for an add that was done or refused, 0 or 4 for
      // a pack that left the base open or closed, 3 for a failed open. The write-error test
      // accepts only 10, so a job that quietly succeeded fails it too.
      try {
        if (job.substr(0, colon) == "add") {
          TPCBoardMessage m;
          m.Text = std::string(20000, 'w');
          return b.AddMessage(m) ? 5 : 6;
        }
        b.Pack(0, 0, false, 0);
      } catch (const RunTimeError&) {
        return 10;
      }
      return b.Opened ? 0 : 4;
    }));

std::string Bytes4(const Mbf32& m) { return std::string(reinterpret_cast<const char*>(m.b), 4); }

// 0xE1 marks a live message and 0xE2 a removed one. Sender and subject carry the number as text,
// so a message can still be recognised after a pack has given it another number. The default date
// is day 45355 in an index entry.
PcbFixtureMessage Stored(std::uint32_t number, const std::string& text, std::uint8_t active = 0xE1,
                         const std::string& date = "03-05-24") {
  PcbFixtureMessage m;
  m.number = number;
  m.to = "ALL";
  m.from = "SENDER " + std::to_string(number);
  m.subject = "Subject " + std::to_string(number);
  m.text = text;
  m.active = active;
  m.date = date;
  return m;
}

struct Listed {
  std::int32_t number;
  std::string subject, text;
  bool operator==(const Listed&) const = default;
};
// The text is compared but not printed, so two lists that look alike in a failure report may
// differ there.
void PrintTo(const Listed& l, std::ostream* os) { *os << "{" << l.number << " \"" << l.subject << "\"}"; }

std::vector<Listed> ListBase(TPCBoardBase& b) {
  std::vector<Listed> out;
  // Removed messages are listed as well, since the active flag is not looked at. An entry that
  // cannot be read becomes number -1, which keeps the later messages at their index positions.
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    TPCBoardMessage m;
    if (b.ReadMessage(i, m)) out.push_back({m.Number, m.Subject, m.Text});
    else out.push_back({-1, "", ""});
  }
  return out;
}

class PcbTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    base = dir.dir() + "MSGS";
  }
  // The extension must match the form of the index bytes, because the class goes by the file's
  // name to tell old from new.
  void Write(const PcbBaseFiles& f, const std::string& idxExt = ".IDX") {
    WriteFile(base, f.messages);
    WriteFile(base + idxExt, f.index);
  }
  std::vector<Listed> List() {
    // Opened read-only on purpose: an open for writing would first clear what a broken rewrite
    // left, and the crash tests want to see what a plain reader gets. A failed open gives an empty
    // list, which equals neither the old nor the new one.
    TPCBoardBase b(base);
    if (!b.OpenReadOnly()) return {};
    return ListBase(b);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    platform::ListDirectory(dir.path(), names);
    return names;
  }
  // The base of the failure and kill tests (three messages, one removed,
  // an old index), what it lists before and after a pack, and the steps of
  // that pack.
  struct DropPack {
    // The tests put this back before each run, since one run may have left the new base in place.
    TreeSnapshot fixture;
    std::vector<Listed> oldList, newList;
    std::vector<std::pair<BaseRewriteStep, std::string>> steps;
  };
  DropPack PrepareDropPack() {
    // An old index makes the pack change the index name from .NDX to .IDX, so the rewrite also has
    // to cope with two index files for a moment. Message 2 is removed, so a pack that only drops
    // removed messages still has work to do.
    Write(PcbBaseBytes({Stored(1, "One"), Stored(2, "Two", 0xE2), Stored(3, "Three")}, true), ".NDX");
    DropPack d;
    d.fixture = SnapshotTree(dir.path());
    d.oldList = List();
    // Written out by hand and not read from the recorded pack, so a pack that lost a message would
    // not define its own expected result.
    d.newList = {{1, "Subject 1", "One"}, {3, "Subject 3", "Three"}};
    // Recording runs a real pack, so the directory holds the packed base when this function
    // returns.
    d.steps = RecordRewriteSteps([&] {
      TPCBoardBase b(base);
      b.OpenReadWrite();
      b.Pack(0, 0, false, 0);
    });
    return d;
  }
  // After an open for writing (which clears what a rewrite left), the
  // directory holds the message file and one index.
  void ExpectBaseFilesOnly(std::size_t step) {
    TPCBoardBase b(base);
    ASSERT_TRUE(b.OpenReadWrite()) << "step " << step;
    const auto names = Names();
    EXPECT_TRUE(names == (std::vector<std::string>{"MSGS", "MSGS.NDX"}) ||
                names == (std::vector<std::string>{"MSGS", "MSGS.IDX"}))
        << "step " << step;
  }

  std::string base;
};

// ---- Class operations ----

TEST(PcbClass, MbfNumbers) {
  // The last byte is the exponent, 0x81 for 1, and the three before it hold the fraction, lowest
  // byte first, with the leading 1 left out. 100 is 64 times 1.5625: six doublings give 0x87, and
  // 0.5625 times 128 is 0x48.
  const std::pair<std::int32_t, std::string> cases[] = {
      {1, std::string("\0\0\0\x81", 4)},        {2, std::string("\0\0\0\x82", 4)},
      {3, std::string("\0\0\x40\x82", 4)},      {100, std::string("\0\0\x48\x87", 4)},
      {1000, std::string("\0\0\x7A\x8A", 4)},  {0, std::string(4, '\0')},
      {16777216, std::string("\0\0\0\x99", 4)},
  };
  for (const auto& [n, bytes] : cases) {
    EXPECT_EQ(Bytes4(TPCBoardBase::LongToMbf(n)), bytes) << n;
    // The fixture's encoder faces the same literals, because the other tests build their expected
    // files with it.
    EXPECT_EQ(PcbMbf(static_cast<std::uint32_t>(n)), bytes) << n;
    Mbf32 m;
    std::memcpy(m.b, bytes.data(), 4);
    EXPECT_EQ(TPCBoardBase::MbfToLong(m), n) << n;
  }
  EXPECT_EQ(TPCBoardBase::MbfToLong(TPCBoardBase::LongToMbf(-5)), 1);  // negatives are not encoded
  // A zero exponent means zero, whatever the other bytes hold.
  Mbf32 noExponent{{0x12, 0x34, 0x56, 0}};
  EXPECT_EQ(TPCBoardBase::MbfToLong(noExponent), 0);
  // The top bit of the third byte is the sign: 0xC0 is 0x80 for minus plus 0x40, the fraction of
  // 3.
  Mbf32 negative{{0, 0, 0xC0, 0x82}};
  EXPECT_EQ(TPCBoardBase::MbfToLong(negative), -3);
}

TEST(PcbClass, DatesFieldsAndStatusTests) {
  // Day 1 is 1 January 1900. 28 February is 59 and 1 March 60, since 1900 had no leap day, and the
  // time of day adds nothing.
  const std::pair<TDateTime, std::uint16_t> indexDates[] = {
      {EncodeDateTime(1900, 1, 1), 1},        {EncodeDateTime(1900, 2, 28), 59}, {EncodeDateTime(1900, 3, 1), 60},
      {EncodeDateTime(2000, 1, 1), 36525},    {EncodeDateTime(2000, 3, 1), 36585},
      {EncodeDateTime(2024, 3, 5, 14, 7), 45355},
  };
  for (const auto& [t, want] : indexDates) EXPECT_EQ(TPCBoardBase::DateTimeToPcbIndexDate(t), want) << want;

  struct DateCase {
    std::string date, time;
    TDateTime want;
  };
  // Years from 80 on belong to the 1900s and those below to the 2000s, so 79 is 2079. A leading
  // space reads as a zero, but a trailing one, an impossible day or hour, or a blank hour gives an
  // unset date.
  const DateCase dates[] = {
      {"12-31-79", "23:59", EncodeDateTime(2079, 12, 31, 23, 59)},
      {"01-01-80", "00:00", EncodeDateTime(1980, 1, 1)},
      {" 3- 5-24", "14:07", EncodeDateTime(2024, 3, 5, 14, 7)},
      {"13-01-99", "10:00", {}},
      {"AB-01-99", "10:00", {}},
      {"02-30-24", "10:00", {}},
      {"01-01-99", "24:00", {}},
      {"01-01-99", "10:6 ", {}},
      {"01-01-99", "  :00", {}},
  };
  for (const auto& d : dates)
    EXPECT_EQ(TPCBoardBase::PcbDateTimeToDateTime(d.date.data(), 8, d.time.data(), 5).days, d.want.days)
        << d.date << " " << d.time;
  // A field may lack its last character: "01-01-8" reads as the year 8, so 2008, and "10:0" as
  // 10:00. One character less is refused.
  EXPECT_EQ(TPCBoardBase::PcbDateTimeToDateTime("01-01-8", 7, "10:0", 4).days, EncodeDateTime(2008, 1, 1, 10, 0).days);
  EXPECT_FALSE(TPCBoardBase::PcbDateTimeToDateTime("01-01-80", 6, "10:00", 5).IsSet());
  EXPECT_FALSE(TPCBoardBase::PcbDateTimeToDateTime("01-01-80", 8, "10:00", 3).IsSet());

  // The buffers have no room for a NUL; the function fills exactly 8 and 5 bytes.
  char date[8], time[5];
  TPCBoardBase::DateTimeToPcbDateTime(EncodeDateTime(2079, 12, 31, 9, 5), date, time);
  EXPECT_EQ(std::string(date, 8), "12-31-79");
  EXPECT_EQ(std::string(time, 5), "09:05");

  // Spaces and NULs are trimmed from the end only, in any mixture. The NUL between B and C stays,
  // so the result must not be handled as a C string.
  EXPECT_EQ(TPCBoardBase::TrimField("AB \0C  \0 ", 9), std::string("AB \0C", 5));
  EXPECT_EQ(TPCBoardBase::TrimField("  X", 3), "  X");
  char field[6];
  TPCBoardBase::PadField("ABCDEFGH", field, 6);
  EXPECT_EQ(std::string(field, 6), "ABCDEF");
  TPCBoardBase::PadField("AB", field, 6);
  EXPECT_EQ(std::string(field, 6), "AB    ");

  using Test = bool (*)(std::uint8_t);
  // Each function is tried with all 256 byte values, so the string beside it is the complete set
  // it accepts. The sets overlap: '+' is both private and read.
  const std::pair<Test, std::string> tests[] = {
      {TPCBoardBase::IsActive, "\xE1"},        {TPCBoardBase::IsInactive, "\xE2"},
      {TPCBoardBase::IsRemoved, "\xE2"},       {TPCBoardBase::IsPrivate, "*+"},
      {TPCBoardBase::IsComment, "~`"},         {TPCBoardBase::IsPasswordProtected, "%^"},
      {TPCBoardBase::IsGroupProtected, "!#$"}, {TPCBoardBase::IsPublicRead, "-"},
      {TPCBoardBase::IsRead, "#+-^`"},         {TPCBoardBase::IsEcho, "E"},
  };
  for (const auto& [test, yes] : tests)
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(test(static_cast<std::uint8_t>(b)), yes.find(static_cast<char>(b)) != std::string::npos) << yes << b;
  EXPECT_TRUE(TPCBoardBase::IsMiscBit6(64 | 1));
  EXPECT_FALSE(TPCBoardBase::IsMiscBit6(255 & ~64));
}

// ---- Opening and reading ----

TEST_F(PcbTest, TheIndexIsTheIdxOrElseTheNdxFile) {
  const PcbBaseFiles f = PcbBaseBytes({Stored(1, ""), Stored(2, "Two")});
  WriteFile(base, f.messages);
  // Only an old index, in lower case: record numbers 2 and 3 (-3 too).
  WriteFile(dir.dir() + "msgs.ndx", PcbNdxEntryBytes(2) + std::string("\0\0\xC0\x82", 4) + std::string(4, '\0'));
  EXPECT_EQ(TPCBoardBase::IndexFileName(base), dir.dir() + "msgs.ndx");
  {
    TPCBoardBase b(base);
    ASSERT_TRUE(b.OpenReadOnly());
    EXPECT_EQ(b.IndexFormat(), TPCBIndexFormat::pcbIdxOld);
    EXPECT_EQ(b.MessageCount(), 3);
    // Old entries hold record numbers counted from 1 in blocks of 128 bytes, so record 2 starts at
    // 128 and record 3 at 256. Zero stands for no message, and a position behind the last entry
    // gives the same answer.
    EXPECT_EQ(b.ReadIndexOffset(0), 128);
    EXPECT_EQ(b.ReadIndexOffset(1), 256);
    EXPECT_EQ(b.ReadIndexOffset(2), 0);
    EXPECT_EQ(b.ReadIndexOffset(3), 0);
    EXPECT_EQ(ListBase(b), (std::vector<Listed>{{1, "Subject 1", ""}, {2, "Subject 2", "Two"}, {-1, "", ""}}));
  }
  // An ".IDX" beside it wins; a removed entry's offset is read as positive.
  WriteFile(base + ".IDX", PcbIdxEntryBytes(-256, 2, "ALL", "X", ' ', 0) + PcbIdxEntryBytes(0, 0, "", "", ' ', 0) +
                               PcbIdxEntryBytes(-1280, 9, "", "", ' ', 0));
  EXPECT_EQ(TPCBoardBase::IndexFileName(base), base + ".IDX");
  // An extension on the base name is replaced, not added to.
  EXPECT_EQ(TPCBoardBase::IndexFileName(base + ".DAT"), base + ".IDX");
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.IndexFormat(), TPCBIndexFormat::pcbIdxNew);
  EXPECT_EQ(b.MessageCount(), 3);
  EXPECT_EQ(b.ReadIndexOffset(0), 256);
  EXPECT_EQ(b.ReadIndexOffset(1), 0);
  // The offset comes back as stored although the file is shorter than 1280 bytes. Whether
  // something can be read there is decided by the functions that read the header.
  EXPECT_EQ(b.ReadIndexOffset(2), 1280);
  EXPECT_EQ(b.ReadIndexOffset(-1), 0);
  PCBMsgRec h;
  EXPECT_FALSE(b.ReadHeader(1, h));
  ASSERT_TRUE(b.ReadHeader(0, h));
  EXPECT_EQ(TPCBoardBase::MbfToLong(h.MsgNumber), 2);
  // The index lists 2 and 9, so these limits are not taken from it; they are those of the base
  // record.
  EXPECT_EQ(b.HighMessageNumber(), 2);
  EXPECT_EQ(b.LowMessageNumber(), 1);

  TPCBoardBase missing(dir.dir() + "NONE");
  EXPECT_FALSE(missing.OpenReadWrite());
  EXPECT_FALSE(missing.Opened);
}

TEST_F(PcbTest, ReadMessageTakesEveryFieldAndTheExtendedLines) {
  // Marked lines at the start of the text replace the names of the header and are taken out of the
  // text. A 0xFF further on is ordinary text and stays, while the spaces behind the last line end
  // count as padding.
  PcbFixtureMessage m = Stored(7, "\xFF@TO:Somebody Else\r\xFF@FROM:The Sender\rBody line.\rSecond \xFF line.\r  ");
  m.ref = 3;
  m.status = '-';
  m.echo = 'E';
  m.misc = 64;
  m.time = "09:30";
  PcbFixtureMessage ext = Stored(8, std::string("\xFF@SUBJECT:") + "A subject that ends in RUN" + std::string(34, ' ') +
                                        "N\rText.\r\xFF");
  ext.extFlags = 4;
  // The 72-byte forms of the addressee and the sender lines that PCBoard
  // writes: the names padded to 60, then a status letter.
  auto line = [](const std::string& function, const std::string& text) {
    // The parts add up to 72: two for the mark, seven for the padded function name, a colon, 60
    // for the text, the status letter and the line end.
    return "\xFF@" + function + std::string(7 - function.size(), ' ') + ":" + text + std::string(60 - text.size(), ' ') +
           "N\r";
  };
  PcbFixtureMessage padded = Stored(9, line("TO", "A Name Ending In N") + line("FROM", "Far Sender") + "Text.\r");
  Write(PcbBaseBytes({m, ext, padded}));
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  TPCBoardMessage r;
  ASSERT_TRUE(b.ReadMessage(0, r));
  EXPECT_EQ(r.Number, 7);
  EXPECT_EQ(r.RefNumber, 3);
  EXPECT_EQ(r.ToName, "Somebody Else");
  EXPECT_EQ(r.FromName, "The Sender");
  EXPECT_EQ(r.Subject, "Subject 7");
  EXPECT_EQ(r.Text, "Body line.\rSecond \xFF line.\r");
  EXPECT_EQ(r.DateTime.days, EncodeDateTime(2024, 3, 5, 9, 30).days);
  EXPECT_EQ(r.Status, '-');
  EXPECT_EQ(r.ActiveFlag, 0xE1);
  EXPECT_EQ(r.EchoFlag, 'E');
  EXPECT_EQ(r.MiscFlags, 64);
  ASSERT_TRUE(b.ReadMessage(1, r));
  // The status letter N stands after the 60 padded places. Taking off a trailing N before the
  // padding is cut, and just once, is what keeps the N of RUN.
  EXPECT_EQ(r.Subject, "A subject that ends in RUN");
  EXPECT_EQ(r.ExtFlags, 4);
  EXPECT_EQ(r.Text, "Text.\r\xFF");
  // The same object is read into again, so this also shows that the longer addressee of the first
  // message does not linger.
  EXPECT_EQ(r.ToName, "ALL");
  ASSERT_TRUE(b.ReadMessage(2, r));
  EXPECT_EQ(r.ToName, "A Name Ending In N");
  EXPECT_EQ(r.FromName, "Far Sender");
  EXPECT_EQ(r.Text, "Text.\r");
}

TEST_F(PcbTest, ReadsStayInsideTheFileOfADamagedBase) {
  PcbFixtureMessage longer = Stored(1, "Cut short");
  // The header claims 200 blocks while the file holds one whole block of text and 50 bytes more.
  // The text must end with the file: 128 bytes with the padding inside, then the 50.
  longer.blocks = 200;
  PcbBaseFiles f = PcbBaseBytes({longer});
  f.index += PcbIdxEntryBytes(100000, 2, "", "", ' ', 0) + PcbIdxEntryBytes(200, 3, "", "", ' ', 0);
  f.index += std::string(30, 'x');  // a torn entry
  f.messages += std::string(50, 'y');
  Write(f);
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadOnly());
  // The torn entry is shorter than a full one and is not counted.
  EXPECT_EQ(b.MessageCount(), 3);
  TPCBoardMessage m;
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.Text, "Cut short" + std::string(128 - 9, ' ') + std::string(50, 'y'));
  EXPECT_FALSE(b.ReadMessage(1, m));
  ASSERT_TRUE(b.ReadMessage(2, m));  // a header where none is: read as what is there
  PCBMsgRec h;
  // A header needs 128 bytes, so one that starts 127 before the end is refused, and one byte
  // earlier is the last place that works.
  EXPECT_FALSE(b.ReadHeaderAt(static_cast<std::int64_t>(f.messages.size()) - 127, h));
  EXPECT_TRUE(b.ReadHeaderAt(static_cast<std::int64_t>(f.messages.size()) - 128, h));
  EXPECT_FALSE(b.ReadHeaderAt(-128, h));
  PCBMsgRec oneBlock{};
  // The count includes the header block, so 1 means no text.
  oneBlock.NumBlocks = 1;
  EXPECT_EQ(b.ReadText(oneBlock, 128), "");
}

// ---- Adding ----

TEST_F(PcbTest, AnAddToAnEmptyBaseWritesTheBaseRecordTheHeaderAndItsIndexEntry) {
  WriteFile(base, "");
  WriteFile(base + ".IDX", "");
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  TPCBoardMessage m;
  m.ToName = "All";
  m.FromName = "Sysop";
  m.Subject = "New files";
  m.RefNumber = 7;
  m.MiscFlags = 64;
  m.DateTime = EncodeDateTime(2024, 3, 5, 14, 7);
  // A text of exactly 128 bytes is the edge case: it must take one block, not start a second,
  // empty one.
  m.Text = "Hello\r" + std::string(121, 'x') + "\r";  // 128 bytes
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 1);
  // Read while the base is still open: after an add, the highest number, lowest number and count
  // are already in the file.
  EXPECT_EQ(ReadFile(base).substr(0, 128), PcbBaseRecordBytes(1, 1, 1));
  TPCBoardMessage empty;
  empty.ToName = "Somebody with a name longer than the field";
  empty.FromName = "me";
  empty.Subject = "Empty";
  empty.EchoFlag = 'X';
  empty.ExtraText = "extra text longer";
  empty.ExtraNumber = 100;
  ASSERT_TRUE(b.AddMessage(empty));  // dated by the clock
  EXPECT_EQ(empty.Number, 2);
  b.Close();

  PcbFixtureMessage first = Stored(1, m.Text);
  first.from = "SYSOP";
  first.subject = "New files";
  first.ref = 7;
  first.misc = 64;
  first.time = "14:07";
  PcbFixtureMessage second = Stored(2, "");
  second.to = "SOMEBODY WITH A NAME LONG";
  second.from = "ME";
  second.subject = "Empty";
  second.echo = 'X';
  // Names go into the header in capitals and are cut at 25 characters, while the subject keeps its
  // case. The fixture has no fields for the two extras, so they are patched in at bytes 48 and
  // 108, the text cut to 12.
  std::string secondBytes = PcbMessageBytes(second);
  secondBytes.replace(48, 4, PcbMbf(100));
  secondBytes.replace(108, 12, "extra text l");
  const std::string messages = ReadFile(base);
  EXPECT_EQ(messages, PcbBaseRecordBytes(2, 1, 2) + PcbMessageBytes(first) + secondBytes);
  EXPECT_EQ(static_cast<std::uint8_t>(messages[128 + 9]), 2);  // a 128-byte text: two blocks
  EXPECT_EQ(static_cast<std::uint8_t>(messages[384 + 9]), 1);  // no text: the header alone
  EXPECT_EQ(ReadFile(base + ".IDX"), PcbIdxEntryBytes(128, 1, "ALL", "SYSOP", ' ', 45355) +
                                         PcbIdxEntryBytes(384, 2, "SOMEBODY WITH A NAME LONG", "ME", ' ', 45355));
  ASSERT_TRUE(b.OpenReadOnly());
  TPCBoardMessage r;
  ASSERT_TRUE(b.ReadMessage(1, r));
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.ExtraText, "extra text l");
  EXPECT_EQ(r.ExtraNumber, 100);
}

TEST_F(PcbTest, LongSubjectsGoIntoAnExtendedHeader) {
  WriteFile(base, "");
  WriteFile(base + ".IDX", "");
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  // The header field takes 25 characters, so all three are too long for it. The second is also
  // longer than the 60 places of the extended line, and the third ends in N, the letter that
  // follows those places.
  const std::string s30 = "A subject of thirty characters", s70(70, 's'), sRun = "Subjects that end in an N: RUN";
  for (const std::string& s : {s30, s70, sRun}) {
    TPCBoardMessage m;
    m.ToName = "All";
    m.FromName = "Sysop";
    m.Subject = s;
    m.Text = "Body\r";
    ASSERT_TRUE(b.AddMessage(m));
  }
  b.Close();
  const std::string messages = ReadFile(base);
  const std::string header = messages.substr(128, 128);
  EXPECT_EQ(CharsAt(header, 83, 25), s30.substr(0, 25));
  EXPECT_EQ(static_cast<std::uint8_t>(header[126]), 4);
  // The extended line fills 72 bytes of the first text block, and the body starts right behind it.
  // Line ends are stored as 0xE3 and come back as CR when the message is read.
  EXPECT_EQ(messages.substr(256, 72), "\xFF@SUBJECT:" + s30 + std::string(30, ' ') + "N\xE3");
  EXPECT_EQ(messages.substr(256 + 72, 56), "Body\xE3" + std::string(51, ' '));
  ASSERT_TRUE(b.OpenReadOnly());
  std::vector<std::string> subjects, texts;
  for (std::int32_t i = 0; i < 3; ++i) {
    TPCBoardMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    subjects.push_back(m.Subject);
    texts.push_back(m.Text);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{s30, s70.substr(0, 60), sRun}));
  EXPECT_EQ(texts, (std::vector<std::string>(3, "Body\r")));
}

TEST_F(PcbTest, ATextBeyond254BlocksIsRefusedNeverCut) {
  WriteFile(base, "");
  WriteFile(base + ".IDX", "");
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  TPCBoardMessage fits;
  // The block count is one byte and includes the header, so 254 blocks of text, 32,512 bytes, make
  // 255. One byte more would need 256, which would not fit.
  fits.Text = std::string(254 * 128, 'a');
  ASSERT_TRUE(b.AddMessage(fits));
  EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(base)[128 + 9]), 255);
  // Taken after the add that fits, so the comparison at the end covers the refused messages alone.
  const std::string messages = ReadFile(base), index = ReadFile(base + ".IDX");
  for (std::size_t size : {254u * 128 + 1, 40000u}) {
    TPCBoardMessage big;
    big.Text = std::string(size, 'b');
    EXPECT_FALSE(b.AddMessage(big));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().text,
              "Message of " + std::to_string(size) + " bytes too long for PCBoard message base " + base);
    EXPECT_EQ(log.lines.back().mark, '!');
  }
  EXPECT_EQ(ReadFile(base), messages);
  EXPECT_EQ(ReadFile(base + ".IDX"), index);
}

TEST_F(PcbTest, AnAddToAnOldIndexAppendsTheRecordNumber) {
  PcbBaseFiles f = PcbBaseBytes({Stored(1, "One")}, true);
  f.messages += "torn";  // a block cut short: the next header starts a whole block
  Write(f, ".NDX");
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  TPCBoardMessage m;
  m.Text = "Two";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 2);
  // The message ends at 384 and the torn bytes at 388, so the next whole block starts at 512,
  // which is record 5. The gap is filled, and the torn bytes stay where they were.
  EXPECT_EQ(ReadFile(base + ".NDX"), PcbNdxEntryBytes(2) + PcbNdxEntryBytes(5));
  EXPECT_EQ(ReadFile(base).substr(384, 4), "torn");
  EXPECT_EQ(ReadFile(base).size(), 6u * 128);
  EXPECT_EQ(ListBase(b), (std::vector<Listed>{{1, "Subject 1", "One"}, {2, "", "Two"}}));
}

TEST_F(PcbTest, ABaseThatPCBoardHoldsLockedIsLeftByteForByte) {
  PcbBaseFiles f = PcbBaseBytes({Stored(1, "One"), Stored(2, "Two", 0xE2)});
  // The mark sits at byte 16 of the base record. Opening and reading still work with it, since
  // only changes have to be refused.
  f.messages.replace(16, 6, "LOCKED");
  Write(f);
  const TreeSnapshot before = SnapshotTree(dir.path());
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  TPCBoardMessage m;
  m.Text = "New";
  EXPECT_FALSE(b.AddMessage(m));
  PCBMsgRec h;
  ASSERT_TRUE(b.ReadHeader(0, h));
  h.Status = '-';
  EXPECT_FALSE(b.WriteHeaderAt(128, h));
  PCBBaseRec rec;
  ASSERT_TRUE(b.ReadBaseHeader(rec));
  EXPECT_FALSE(b.WriteBaseHeader(rec));
  EXPECT_FALSE(b.ReIndex());
  const TPCBoardPackStats st = b.Pack(0, 0, false, 1);
  EXPECT_EQ(st.Total + st.Kept + st.Purged + st.Renumbered, 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
  // One line each for the add, the header write, the base record write, the re-index and the pack.
  ASSERT_EQ(log.lines.size(), 5u);
  for (const auto& l : log.lines) EXPECT_EQ(l.text, "PCBoard message base is locked: " + base);
}

TEST_F(PcbTest, HeaderWritesChangeTheHeaderInPlace) {
  Write(PcbBaseBytes({Stored(1, "One"), Stored(2, "Two")}));
  const std::string before = ReadFile(base);
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  PCBMsgRec h;
  ASSERT_TRUE(b.ReadHeader(1, h));
  h.Status = '-';
  // The offset comes from the index: 128 for the base record plus 256 for the first message gives
  // 384. The status is the first byte of a header, so a single byte may differ.
  EXPECT_TRUE(b.WriteHeaderAt(b.ReadIndexOffset(1), h));
  std::string want = before;
  want[384] = '-';
  EXPECT_EQ(ReadFile(base), want);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_FALSE(b.WriteHeaderAt(256, h));
}

// ---- Re-indexing ----

TEST_F(PcbTest, ReIndexFindsTheHeadersByTheirBlocks) {
  // 1 live, 2 removed, 3 without text right after 2, a block of rubbish, 4
  // without text after the rubbish (not taken: no header ends there), 5 live.
  const PcbBaseFiles f =
      PcbBaseBytes({Stored(1, "One"), Stored(2, "Two", 0xE2), Stored(3, ""), Stored(4, ""), Stored(5, "Five")});
  std::string messages = f.messages;
  // The rubbish goes in at 768, where message 4 began, which moves 4 to 896 and 5 to 1024.
  messages.insert(static_cast<std::size_t>(f.offsets[3]), std::string(128, '\x01'));
  PcbFixtureMessage bad = Stored(6, "x");
  bad.to = "\x1F";  // a name that no header has
  messages += PcbMessageBytes(bad);
  WriteFile(base, messages);
  WriteFile(dir.dir() + "MSGS.NDX", PcbNdxEntryBytes(2));
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  ASSERT_TRUE(b.ReIndex());
  EXPECT_EQ(b.IndexFormat(), TPCBIndexFormat::pcbIdxNew);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MSGS", "MSGS.IDX"}));
  // The entry of the removed message gets its offset with a minus sign; the others are positive.
  const std::int32_t o[] = {128, 384, 640, 1024};
  EXPECT_EQ(ReadFile(base + ".IDX"), PcbIdxEntryBytes(o[0], 1, "ALL", "SENDER 1", ' ', 45355) +
                                         PcbIdxEntryBytes(-o[1], 2, "ALL", "SENDER 2", ' ', 45355) +
                                         PcbIdxEntryBytes(o[2], 3, "ALL", "SENDER 3", ' ', 45355) +
                                         PcbIdxEntryBytes(o[3], 5, "ALL", "SENDER 5", ' ', 45355));
  EXPECT_EQ(ListBase(b), (std::vector<Listed>{
                             {1, "Subject 1", "One"}, {2, "Subject 2", "Two"}, {3, "Subject 3", ""}, {5, "Subject 5", "Five"}}));
  // Once more on the new index: the same entries.
  const std::string index = ReadFile(base + ".IDX");
  ASSERT_TRUE(b.ReIndex());
  EXPECT_EQ(ReadFile(base + ".IDX"), index);
}

// ---- Packing ----

TEST_F(PcbTest, PackRenumbersTheSurvivorsAndAlwaysDropsRemovedMessages) {
  std::vector<PcbFixtureMessage> msgs = {Stored(5, "Five"), Stored(6, "Six", 0xE2), Stored(7, "Seven"),
                                         Stored(8, "Eight", 0xE2), Stored(9, "Nine")};
  for (auto& m : msgs) m.ref = 4;
  Write(PcbBaseBytes(msgs), ".NDX");
  // The index names just two of the five messages, at records 2 and 4. The pack still finds 5
  // through 9, so it goes by the message file, and only Total comes from the index.
  WriteFile(base + ".NDX", PcbNdxEntryBytes(2) + PcbNdxEntryBytes(4));
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  const TPCBoardPackStats st = b.Pack(0, 100, false, 1);
  EXPECT_EQ(st.Total, 2);  // the entries of the old index
  EXPECT_EQ(st.Kept, 3);
  EXPECT_EQ(st.Purged, 2);
  EXPECT_EQ(st.Renumbered, 3);
  EXPECT_TRUE(b.Opened);
  EXPECT_EQ(b.IndexFormat(), TPCBIndexFormat::pcbIdxNew);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MSGS", "MSGS.IDX"}));
  // These keep the fixture's own reference number, so the 4 set above is expected to vanish: after
  // renumbering it would point to some other message. The old sender and subject show which
  // message got which number.
  std::vector<PcbFixtureMessage> kept = {Stored(1, "Five"), Stored(2, "Seven"), Stored(3, "Nine")};
  kept[0].from = "SENDER 5", kept[0].subject = "Subject 5";
  kept[1].from = "SENDER 7", kept[1].subject = "Subject 7";
  kept[2].from = "SENDER 9", kept[2].subject = "Subject 9";
  const PcbBaseFiles want = PcbBaseBytes(kept);
  EXPECT_EQ(ReadFile(base), want.messages);
  // The base record starts with the highest number, the lowest number and the count.
  EXPECT_EQ(ReadFile(base).substr(0, 12), PcbMbf(3) + PcbMbf(1) + PcbMbf(3));
  std::string index;
  for (int i = 0; i < 3; ++i)
    index += PcbIdxEntryBytes(static_cast<std::int32_t>(want.offsets[i]), i + 1, "ALL", kept[i].from, ' ', 45355);
  EXPECT_EQ(ReadFile(base + ".IDX"), index);
}

TEST_F(PcbTest, PackTable) {
  // Numbers 1 to 10 in file order, number k dated 11 - k days before the
  // clock's 5 March 2024; 5 and 9 removed, 8 with no valid date.
  const char* dates[] = {"03-04-24", "03-03-24", "13-01-24", "03-01-24", "02-29-24",
                         "02-28-24", "02-27-24", "02-26-24", "02-25-24", "02-24-24"};
  std::vector<PcbFixtureMessage> msgs;
  for (int n = 10; n >= 1; --n)
    msgs.push_back(Stored(static_cast<std::uint32_t>(11 - n), "Text " + std::to_string(11 - n),
                          n == 2 || n == 6 ? 0xE2 : 0xE1, dates[n - 1]));
  struct Case {
    std::uint16_t maxAge, keep;
    std::vector<int> kept;
  };
  // The limit of 5 days keeps number 6, which is exactly 5 days old, and 8, whose age is unknown.
  // The count applies to what is left without the removed messages, so 3 keeps 7, 8 and 10, and 8
  // drops nothing more.
  const Case cases[] = {
      {0, 0, {1, 2, 3, 4, 6, 7, 8, 10}},
      {0, 3, {7, 8, 10}},
      {5, 0, {6, 7, 8, 10}},
      {8, 2, {8, 10}},
      {0, 8, {1, 2, 3, 4, 6, 7, 8, 10}},
  };
  for (const Case& c : cases) {
    // Restoring an empty snapshot clears the directory, so no file of the case before can take
    // part.
    RestoreTree(dir.path(), {});
    Write(PcbBaseBytes(msgs));
    TPCBoardBase b(base);
    ASSERT_TRUE(b.OpenReadWrite());
    const TPCBoardPackStats st = b.Pack(c.maxAge, c.keep, false, 0);
    EXPECT_EQ(st.Total, 10);
    EXPECT_EQ(st.Kept, static_cast<std::int32_t>(c.kept.size())) << c.maxAge << "/" << c.keep;
    EXPECT_EQ(st.Purged, 10 - st.Kept);
    EXPECT_EQ(st.Renumbered, 0);
    std::vector<Listed> want;
    for (int n : c.kept) want.push_back({n, "Subject " + std::to_string(n), "Text " + std::to_string(n)});
    EXPECT_EQ(ListBase(b), want) << c.maxAge << "/" << c.keep;
    EXPECT_EQ(b.HighMessageNumber(), c.kept.back());
    EXPECT_EQ(b.LowMessageNumber(), c.kept.front());
    EXPECT_EQ(ReadFile(base).substr(8, 4), PcbMbf(static_cast<std::uint32_t>(c.kept.size())));
  }
}

TEST_F(PcbTest, PackKeepsTheOldFilesOnRequestAndBoundsBlockCountsByTheFile) {
  PcbFixtureMessage cut = Stored(2, std::string(300, 'c'));
  // The text needs three blocks and the header one, so 9 claims more than the file has.
  cut.blocks = 9;
  PcbBaseFiles f = PcbBaseBytes({Stored(1, "One"), cut});
  f.messages.resize(f.messages.size() - 100);  // the last block is torn
  Write(f);
  const std::string oldMessages = f.messages, oldIndex = f.index;
  TPCBoardBase b(base);
  ASSERT_TRUE(b.OpenReadWrite());
  const TPCBoardPackStats st = b.Pack(0, 0, true, 0);
  EXPECT_EQ(st.Kept, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MSGS", "MSGS.BIX", "MSGS.BMG", "MSGS.IDX"}));
  EXPECT_EQ(ReadFile(base + ".BMG"), oldMessages);
  EXPECT_EQ(ReadFile(base + ".BIX"), oldIndex);
  const std::string messages = ReadFile(base);
  // 284 bytes of the text are left: three blocks, the last one padded.
  EXPECT_EQ(messages.size(), 128u + 256 + 128 + 384);
  // The count is written anew from what was found: three text blocks and the header.
  EXPECT_EQ(static_cast<std::uint8_t>(messages[384 + 9]), 4);
  TPCBoardMessage m;
  ASSERT_TRUE(b.ReadMessage(1, m));
  EXPECT_EQ(m.Text, std::string(284, 'c'));
  // A pack that keeps nothing also removes the .BMG and .BIX files of the pack before.
  EXPECT_EQ(b.Pack(0, 0, false, 0).Kept, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MSGS", "MSGS.IDX"}));
  TPCBoardBase tiny(dir.dir() + "TINY");
  // Five bytes are less than a base record, so there is nothing to pack and the file must stay as
  // it is.
  WriteFile(dir.dir() + "TINY", "short");
  WriteFile(dir.dir() + "TINY.IDX", "");
  ASSERT_TRUE(tiny.OpenReadWrite());
  EXPECT_EQ(tiny.Pack(0, 0, false, 1).Kept, 0);
  EXPECT_EQ(ReadFile(dir.dir() + "TINY"), "short");
}

TEST_F(PcbTest, PackThatFailsAtAnyStepLeavesTheOldOrTheNewBaseWhole) {
  const auto [fixture, oldList, newList, steps] = PrepareDropPack();
  // Guards the loop below: with few or no recorded steps it would pass without having tried much.
  ASSERT_GT(steps.size(), 8u);
  ExpectOldOrNewAfterEveryFailure<std::vector<Listed>>(
      steps.size(), [&] { RestoreTree(dir.path(), fixture); },
      [&] {
        TPCBoardBase b(base);
        ASSERT_TRUE(b.OpenReadWrite());
        b.Pack(0, 0, false, 0);
      },
      [&] { return List(); }, oldList, newList, [&](std::size_t k) { ExpectBaseFilesOnly(k); });
}

TEST_F(PcbTest, PackKilledAtAnyMomentLeavesTheOldOrTheNewBaseWhole) {
  const auto [fixture, oldList, newList, steps] = PrepareDropPack();
  // The message file and the index cannot be renamed in one go, so there is a moment with a new
  // message file and an old index. This flag proves that a kill really fell there.
  bool sawMixed = false;
  ExpectOldOrNewAfterEveryKill<std::vector<Listed>>(
      steps.size(), [&] { RestoreTree(dir.path(), fixture); }, kPackChildVar, "pack:" + base, kQuickTest,
      [&] { return List(); }, oldList, newList, [&](std::size_t k) {
        // Killed after the message file was renamed, before the index was.
        sawMixed |= steps[k - 1].first == BaseRewriteStep::Rename && steps[k - 1].second == "MSGS.IDX";
        ExpectBaseFilesOnly(k);
      });
  EXPECT_TRUE(sawMixed);
}

TEST_F(PcbTest, AWriteErrorLeavesTheBaseAsItWas) {
  // Twenty messages of 1,000 bytes; the child may write files of 8 KiB.
  std::vector<PcbFixtureMessage> msgs;
  // Every fourth message is removed. The 15 left take 1,152 bytes each, over 17,000 together, so
  // the packed file is sure to pass the limit, as is the added text of 20,000 bytes.
  for (std::uint32_t n = 1; n <= 20; ++n) msgs.push_back(Stored(n, std::string(1000, 'x'), n % 4 ? 0xE1 : 0xE2));
  Write(PcbBaseBytes(msgs));
  WriteFile(dir.dir() + "SMALL", PcbBaseRecordBytes(1, 1, 1) + PcbMessageBytes(Stored(1, "One")));
  WriteFile(dir.dir() + "SMALL.IDX", PcbIdxEntryBytes(128, 1, "ALL", "SENDER 1", ' ', 0));
  const TreeSnapshot before = SnapshotTree(dir.path());
  for (const std::string& job : {"add:" + dir.dir() + "SMALL", "pack:" + base}) {
    const platform::ProcessResult res = RunCrashChild(kPackChildVar, job, 0, kQuickTest, 8);
    // The error has to surface as a run-time error in the child, and the comparison below then
    // shows that neither half-written data nor a work file was left.
    EXPECT_EQ(res.exitCode, 10) << job << res.output;
    EXPECT_EQ(SnapshotTree(dir.path()), before) << job;
  }
}

// ---- Other writers ----

TEST_F(PcbTest, ChangesWaitForTheWriteLockAndFollowAnotherWritersPack) {
  Write(PcbBaseBytes({Stored(1, "One", 0xE2), Stored(2, "Two")}));
  TPCBoardBase early(base);
  ASSERT_TRUE(early.OpenReadWrite());
  platform::File other;
  ASSERT_EQ(other.Open(base, {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // Writers agree on a lock of the first byte of the message file. Holding it through another
  // handle plays the part of a second program that is just writing.
  ASSERT_EQ(platform::TryLockRange(other, 0, 1, true), 0);
  BaseLockWaitMs = 200;  // the clock is fixed: waiting moves it on
  const TreeSnapshot before = SnapshotTree(dir.path());
  TPCBoardMessage m;
  m.Text = "Three";
  EXPECT_FALSE(early.AddMessage(m));
  EXPECT_FALSE(early.ReIndex());
  EXPECT_EQ(SnapshotTree(dir.path()), before);
  platform::UnlockRange(other, 0, 1);
  {
    // The pack puts new files in place while the earlier object still has the old message file
    // open. The inner block closes the packer before that object goes on.
    TPCBoardBase packer(base);
    ASSERT_TRUE(packer.OpenReadWrite());
    ASSERT_EQ(packer.Pack(0, 0, false, 1).Kept, 1);
  }
  // Offsets of the old file lead elsewhere now: header writes are refused;
  // an add goes into the new base.
  PCBMsgRec h;
  ASSERT_TRUE(early.ReadHeader(1, h));
  EXPECT_FALSE(early.WriteHeaderAt(256, h));
  ASSERT_TRUE(early.AddMessage(m));
  // In the old file the next number would have been 3. Getting 2 shows that the add went by the
  // packed base, where the one message left has number 1.
  EXPECT_EQ(m.Number, 2);
  EXPECT_EQ(List(), (std::vector<Listed>{{1, "Subject 2", "Two"}, {2, "", "Three"}}));
}

}  // namespace
}  // namespace veldra::testing
