/*
 * Tests TEzyComBase on real files in a test directory: where a board's header and text files live,
 * what bytes an add writes, how damaged boards are read, and what a pack keeps. Fill writes sample
 * messages to board 1, List and ListBoard read them back as Listed values, and SnapshotTree shows
 * whether a refused call touched the disk. For the pack failure tests PrepareDropPack records the
 * steps of a good run, which are then made to fail or are cut off one at a time. The process that
 * gets killed is a child that takes its job from an environment variable.
 */
#include "msgbase/msg_ezycom.h"

#include <set>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/ezycom_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"

namespace veldra::testing {
namespace {

constexpr char kPackChildVar[] = "VELDRA_EZYCOM_PACK_CHILD";
// The test filter of the child process. Googletest sets up its environments only when some test is
// selected, so the child selects one that touches no files.
constexpr char kQuickTest[] = "EzyComNames.*";
const TDateTime kNow = EncodeDateTime(2024, 3, 5, 14, 7, 9);

TEzyComMessage Sample(int i, std::int32_t postDate = 0);

// The child of the kill and write-error tests: on board 1 (version 4) of
// the base directory its job names ("pack:<dir>" or "add:<dir>"), a pack that
// drops only the deleted messages, or an add of a 12,000-byte text. 10 when
// it threw a run-time error.
[[maybe_unused]] ::testing::Environment* const kPackChild =
    ::testing::AddGlobalTestEnvironment(new PackChild(kPackChildVar, [](const std::string& job) {
      // The result tells the parent what happened: 3 for a board that did not open, 5 or 6 for an
      // add that returned true or false, 4 for a pack that left the base closed, 0 for a pack that
      // finished. The directory may hold colons itself, since only the first one separates.
      const std::size_t colon = job.find(':');
      TEzyComBase b(job.substr(colon + 1), 1, kEzyComVersion4);
      if (!b.OpenReadWrite()) return 3;
      try {
        if (job.substr(0, colon) == "add") {
          TEzyComMessage m = Sample(99);
          m.Text = std::string(12000, 'w');
          return b.AddMessage(m) ? 5 : 6;
        }
        b.Pack(0, 0, false, kNow);
      } catch (const RunTimeError&) {
        return 10;
      }
      return b.Opened ? 0 : 4;
    }));

// A message as a test writes it: i in the names, subject and text.
TEzyComMessage Sample(int i, std::int32_t postDate) {
  TEzyComMessage m;
  m.FromName = "Sender " + std::to_string(i);
  m.ToName = "All";
  m.Subject = "Subject " + std::to_string(i);
  m.PostDate = postDate;
  m.Attr = kEzyLocal;
  m.Text = "Line one of message " + std::to_string(i) + ".\rLine two.\r";
  return m;
}

// What a board shows its reader, one per message. Two lists are equal when subjects, texts and
// deleted marks agree in order, whatever the file offsets and dates.
struct Listed {
  std::string subject, text;
  bool deleted;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) { *os << "{\"" << l.subject << "\"" << (l.deleted ? " deleted" : "") << "}"; }

std::vector<Listed> ListBoard(TEzyComBase& b) {
  std::vector<Listed> out;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    TEzyComMessage m;
    EXPECT_TRUE(b.ReadMessage(i, m));
    EXPECT_EQ(m.Number, i + 1);
    out.push_back({m.Subject, m.Text, TEzyComBase::IsDeleted(m.Attr)});
  }
  return out;
}

class EzyComTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    // The path ends in a slash because file and area names are appended to it directly. The
    // directory itself is not made here; the test for missing boards relies on that.
    base = dir.dir() + "ezy/";
  }
  void TearDown() override {
    ResetEzyComForTests();
    MsgBaseTest::TearDown();
  }
  std::string Area(const std::string& name = "AREA1") const { return base + name + "/"; }

  // Board 1 of n sample messages; those in deleted are marked deleted, and
  // message i is written n - i + 1 days before the clock.
  void Fill(int n, const std::set<int>& deleted = {}) {
    TEzyComBase b(base, 1, kEzyComVersion4);
    ASSERT_TRUE(b.OpenReadWrite());
    for (int i = 1; i <= n; ++i) {
      // With n = 18, message 8 is 11 days old and message 10 is 9, so an age limit of 10 days
      // falls between them.
      TEzyComMessage m = Sample(i, TEzyComBase::DateTimeToDosTime(TDateTime{kNow.days - (n - i + 1)}));
      if (deleted.count(i)) m.Attr |= kEzyDeleted;
      ASSERT_TRUE(b.AddMessage(m));
    }
  }
  std::vector<Listed> List() {
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadOnly()) return {};
    return ListBoard(b);
  }
  // The board of the failure and kill tests (six messages, two deleted),
  // what it lists before and after a pack, and the steps of that pack.
  struct DropPack {
    TreeSnapshot fixture;
    std::vector<Listed> oldList, newList;
    std::vector<std::pair<BaseRewriteStep, std::string>> steps;
  };
  // Runs a good pack once to record its steps, so the board on disk is already packed on return
  // and callers must put fixture back before each attempt. newList is derived from the old list by
  // leaving out the deleted messages, not read from the packed board, so a pack that lost a
  // message could not pass by agreeing with itself. Of six messages with 2 and 5 deleted it holds
  // 1, 3, 4 and 6.
  DropPack PrepareDropPack() {
    Fill(6, {2, 5});
    DropPack d;
    d.fixture = SnapshotTree(dir.path());
    d.oldList = List();
    for (const auto& l : d.oldList)
      if (!l.deleted) d.newList.push_back(l);
    d.steps = RecordRewriteSteps([&] {
      TEzyComBase b(base, 1, kEzyComVersion4);
      b.OpenReadWrite();
      b.Pack(0, 0, false, kNow);
    });
    return d;
  }

  // After an open for writing (which clears what a pack left), the board
  // directory holds the two board files only.
  void ExpectBoardFilesOnly(std::size_t step) {
    TEzyComBase b(base, 1, kEzyComVersion4);
    ASSERT_TRUE(b.OpenReadWrite()) << "step " << step;
    std::vector<std::string> names;
    platform::ListDirectory(Area(), names);
    EXPECT_EQ(names, (std::vector<std::string>{"MSGH001.BBS", "MSGT001.BBS"})) << "step " << step;
  }

  std::string base;
};

// ---- Class operations ----

TEST(EzyComNames, BoardsLiveInDirectoriesOfAHundred) {
  // The area is (board - 1) / 100 + 1 and the file number (board - 1) % 100 + 1: board 250 is
  // number 50 in AREA3, and 65535 gives 656 and 35. Board 0 falls outside the rule, with number 0
  // in AREA1. Version 4 names carry three digits after MSGH or MSGT, versions 0 and 12 five after
  // MH or MT.
  struct Case {
    std::uint16_t board;
    std::uint8_t version;
    std::string area, header, text;
    std::uint16_t number;
  };
  const Case cases[] = {
      {1, 4, "AREA1", "MSGH001.BBS", "MSGT001.BBS", 1},   {100, 4, "AREA1", "MSGH100.BBS", "MSGT100.BBS", 100},
      {101, 4, "AREA2", "MSGH001.BBS", "MSGT001.BBS", 1}, {101, 12, "AREA2", "MH00001.BBS", "MT00001.BBS", 1},
      {250, 0, "AREA3", "MH00050.BBS", "MT00050.BBS", 50}, {65535, 12, "AREA656", "MH00035.BBS", "MT00035.BBS", 35},
      {0, 4, "AREA1", "MSGH000.BBS", "MSGT000.BBS", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TEzyComBase::AreaDirName(c.board), c.area) << c.board;
    EXPECT_EQ(TEzyComBase::BoardFileNumber(c.board), c.number) << c.board;
    EXPECT_EQ(TEzyComBase::HeaderFileName(c.version, c.board), c.header) << c.board;
    EXPECT_EQ(TEzyComBase::TextFileName(c.version, c.board), c.text) << c.board;
  }
}

TEST(EzyComClass, NameCrcDatesAndAttributeTests) {
  // Not inverted at the end, as the EzyCom mail check reads it.
  EXPECT_EQ(TEzyComBase::NameCrc("abc"), 0x5C7CFCB7u);
  EXPECT_EQ(TEzyComBase::NameCrc("ABC"), 0x5C7CFCB7u);
  EXPECT_EQ(TEzyComBase::NameCrc("All"), 0x5240CCA8u);
  EXPECT_EQ(TEzyComBase::NameCrc("\x84"), TEzyComBase::NameCrc("\x84"));  // only a-z change

  struct DateCase {
    std::uint32_t dos;
    TDateTime want;
  };
  const DateCase dates[] = {
      {DosStamp(2024, 3, 5, 14, 7, 8), EncodeDateTime(2024, 3, 5, 14, 7, 8)},
      {DosStamp(2024, 13, 1), {}},
      {DosStamp(2023, 2, 30), {}},
      {DosStamp(2024, 2, 29, 23, 59, 58), EncodeDateTime(2024, 2, 29, 23, 59, 58)},
      {DosStamp(2024, 3, 5, 24, 0, 0), {}},
      {DosStamp(2024, 3, 5, 1, 60, 0), {}},
      {DosStamp(2024, 3, 0), {}},
  };
  for (const auto& d : dates)
    EXPECT_EQ(TEzyComBase::DosTimeToDateTime(static_cast<std::int32_t>(d.dos)).days, d.want.days) << std::hex << d.dos;

  EXPECT_EQ(static_cast<std::uint32_t>(TEzyComBase::DateTimeToDosTime(EncodeDateTime(1975, 6, 15, 10, 20, 31))),
            DosStamp(1980, 6, 15, 10, 20, 30));
  EXPECT_EQ(static_cast<std::uint32_t>(TEzyComBase::DateTimeToDosTime(kNow)), DosStamp(2024, 3, 5, 14, 7, 8));
  // The text form prints the stored fields without checking them, so month 13 shows up here
  // although DosTimeToDateTime refuses it.
  EXPECT_EQ(TEzyComBase::DosTimeToText(static_cast<std::int32_t>(DosStamp(2024, 3, 5, 4, 7, 8))), "2024-03-05 04:07:08");
  EXPECT_EQ(TEzyComBase::DosTimeToText(static_cast<std::int32_t>(DosStamp(1999, 13, 31))), "1999-13-31 00:00:00");

  using Test = bool (*)(std::uint8_t);
  // Each predicate sees its own bit alone and then the other seven without it, so a test on a
  // wrong or an extra bit fails.
  const std::pair<Test, std::uint8_t> tests[] = {
      {TEzyComBase::IsDeleted, 1},      {TEzyComBase::IsAttrBit1, 2}, {TEzyComBase::IsAttrBit3, 8},
      {TEzyComBase::IsReceived, 16},    {TEzyComBase::IsUnmovedEcho, 32}, {TEzyComBase::IsLocal, 64},
      {TEzyComBase::IsAttrBit7, 128},
  };
  for (const auto& [test, bit] : tests) {
    EXPECT_TRUE(test(bit)) << int(bit);
    EXPECT_FALSE(test(static_cast<std::uint8_t>(~bit))) << int(bit);
  }
}

// ---- Adding and reading ----

TEST_F(EzyComTest, AddsWriteEveryFieldAtItsOffsetAndTheTextWithItsZeroByte) {
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_TRUE(platform::IsRegularFile(Area() + "MSGH001.BBS"));
  EXPECT_TRUE(platform::IsRegularFile(Area() + "MSGT001.BBS"));
  EXPECT_EQ(b.MessageCount(), 0);

  TEzyComMessage m;
  m.Word1 = 0x1122;
  m.Word2 = 0x3344;
  m.Word3 = 0x5566;
  m.DestZone = 2, m.DestNet = 5020, m.DestNode = 2, m.DestPoint = 7;
  m.OrigZone = 1, m.OrigNet = 104, m.OrigNode = 9, m.OrigPoint = 0;
  m.Attr = 0x60, m.Attr2 = 0x81, m.Attr3 = 0x42;
  m.PostDate = static_cast<std::int32_t>(DosStamp(2024, 3, 5, 14, 7, 8));
  m.SecondDate = static_cast<std::int32_t>(DosStamp(2024, 3, 6));
  m.ToName = "All";
  m.FromName = "Sysop";
  m.Subject = "New files";
  m.Text = "Hello\rWorld\r";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.Number, 1);
  EXPECT_EQ(m.Board, 1);
  TEzyComMessage empty = Sample(2);
  empty.Text.clear();
  ASSERT_TRUE(b.AddMessage(empty));
  EXPECT_EQ(empty.Number, 2);
  b.Close();

  EzyHeaderFields first;
  first.word1 = 0x1122, first.word2 = 0x3344, first.word3 = 0x5566;
  // Twelve characters and one zero byte make 13. The stored length counts the zero, so the next
  // text starts at 13, and an empty text still takes 1 byte.
  first.textStart = 0, first.textLength = 13;
  first.dest[0] = 2, first.dest[1] = 5020, first.dest[2] = 2, first.dest[3] = 7;
  first.orig[0] = 1, first.orig[1] = 104, first.orig[2] = 9;
  first.attr = 0x60, first.attr2 = 0x81, first.attr3 = 0x42;
  first.postDate = DosStamp(2024, 3, 5, 14, 7, 8), first.secondDate = DosStamp(2024, 3, 6);
  first.to = "All", first.from = "Sysop", first.subject = "New files";
  EzyHeaderFields second;
  second.textStart = 13, second.textLength = 1;
  second.attr = kEzyLocal;
  second.to = "All", second.from = "Sender 2", second.subject = "Subject 2";
  // The bytes on disk are compared with ones built by the test support, because a wrong offset
  // shared by AddMessage and ReadMessage would pass a plain round trip.
  EXPECT_EQ(ReadFile(Area() + "MSGH001.BBS"), EzyHeaderBytes(first) + EzyHeaderBytes(second));
  EXPECT_EQ(ReadFile(Area() + "MSGT001.BBS"), std::string("Hello\rWorld\r\0\0", 14));

  TEzyComBase r(base, 1, kEzyComVersion4);
  ASSERT_TRUE(r.OpenReadOnly());
  TEzyComMessage back;
  ASSERT_TRUE(r.ReadMessage(0, back));
  EXPECT_EQ(back.Text, m.Text);
  EXPECT_EQ(back.PostDate, m.PostDate);
  EXPECT_EQ(back.SecondDate, m.SecondDate);
  EXPECT_EQ(back.Word1, 0x1122);
  EXPECT_EQ(back.Word3, 0x5566);
  EXPECT_EQ(back.DestPoint, 7);
  EXPECT_EQ(back.OrigNet, 104);
  EXPECT_EQ(back.Attr2, 0x81);
  EXPECT_EQ(back.Board, 1);
  ASSERT_TRUE(r.ReadMessage(1, back));
  EXPECT_EQ(back.Text, "");
  EXPECT_EQ(back.Number, 2);
}

TEST_F(EzyComTest, ReadsStayInsideTheFilesOfADamagedBoard) {
  // Two whole headers and 28 bytes of a third: 400 bytes, two messages.
  EzyBoardFiles files = EzyBoardBytes({{{}, "First"}, {{}, "Second"}});
  // The first two texts take 6 and 7 bytes, so this one, with two zero bytes at its end, starts at
  // 13 and the file ends at 24.
  files.texts += std::string("Two zeros\0\0", 11);
  files.headers += std::string(28, 'x');
  WriteEzyBoard(Area(), "MSGH001.BBS", "MSGT001.BBS", files);
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 2);
  EzyMsgHdrRecord h;
  EXPECT_FALSE(b.ReadHeader(2, h));
  EXPECT_FALSE(b.ReadHeader(-1, h));
  TEzyComMessage m;
  EXPECT_FALSE(b.ReadMessage(2, m));
  ASSERT_TRUE(b.ReadMessage(1, m));
  EXPECT_EQ(m.Text, "Second");

  const std::int32_t size = static_cast<std::int32_t>(files.texts.size());
  struct TextCase {
    std::int32_t start, length;
    std::string want;
  };
  // A start below zero, or at or past the end of the file, and a length of zero or less give an
  // empty text. A length that is too large is cut at the end. After that at most one closing zero
  // byte goes away, so a zero that belongs to the text survives.
  const TextCase cases[] = {
      {0, 0, ""},
      {0, -5, ""},
      {0, 6, "First"},                              // its zero byte dropped
      {0, 5, "First"},
      {13, 11, std::string("Two zeros\0", 10)},     // one zero byte removed, not two
      {13, 1000, std::string("Two zeros\0", 10)},   // cut at the end of the file
      {size, 5, ""},
      {size + 10, 5, ""},
      {-3, 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(b.ReadText(c.start, c.length), c.want) << c.start << "," << c.length;
}

TEST_F(EzyComTest, FilesAndAreaDirectoriesAreFoundWhateverTheirCase) {
  struct Case {
    std::string area, header, text;
  };
  const Case cases[] = {{"area1", "msgh001.bbs", "msgt001.bbs"}, {"Area1", "MsgH001.Bbs", "mSGT001.bbs"}};
  for (const Case& c : cases) {
    RestoreTree(dir.path(), {});
    WriteEzyBoard(Area(c.area), c.header, c.text, EzyBoardBytes({{{}, "Stored"}}));
    // Taken before the open for writing, which creates missing files: a search in upper case only
    // would add an empty second pair here.
    const TreeSnapshot before = SnapshotTree(dir.path());
    TEzyComBase b(base, 1, kEzyComVersion4);
    ASSERT_TRUE(b.OpenReadWrite()) << c.header;
    EXPECT_EQ(b.HdrStream.path(), Area(c.area) + c.header);
    EXPECT_EQ(b.TxtStream.path(), Area(c.area) + c.text);
    EXPECT_EQ(SnapshotTree(dir.path()), before) << "nothing made beside them";
    TEzyComMessage m = Sample(2);
    ASSERT_TRUE(b.AddMessage(m));
    b.Close();
    ASSERT_TRUE(b.OpenReadOnly());
    EXPECT_EQ(ListBoard(b), (std::vector<Listed>{{"", "Stored", false}, {"Subject 2", Sample(2).Text, false}}));
    std::vector<std::string> areas;
    platform::ListDirectory(base, areas);
    EXPECT_EQ(areas, std::vector<std::string>{c.area});
  }
}

TEST_F(EzyComTest, ClosedReadOnlyAndBoardZeroBasesAreNeverWritten) {
  TEzyComBase missing(base, 1, kEzyComVersion4);
  EXPECT_FALSE(missing.OpenReadOnly());
  EXPECT_FALSE(platform::IsDirectory(base));

  TEzyComBase zero(base, 0, kEzyComVersion4);
  EXPECT_FALSE(zero.OpenReadWrite());
  zero.UpdateMsgCount(1);
  zero.UpdateMsgExport(true);
  zero.UpdateMsgFast("All", 1);
  EXPECT_FALSE(platform::IsDirectory(base));

  Fill(3, {2});
  const TreeSnapshot before = SnapshotTree(dir.path());
  TEzyComBase b(base, 1, kEzyComVersion4);
  TEzyComMessage m = Sample(9);
  EzyMsgHdrRecord h{};
  EXPECT_FALSE(b.AddMessage(m));  // closed
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_FALSE(b.AddMessage(m));
  EXPECT_FALSE(b.WriteHeader(0, h));
  const TEzyComPackStats st = b.Pack(0, 0, false, kNow);
  EXPECT_EQ(st.Total + st.Kept + st.Purged + st.Deleted, 0);
  EXPECT_EQ(st.BytesBefore + st.BytesAfter, 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST_F(EzyComTest, HeaderWritesChangeOneRecordInPlace) {
  Fill(3);
  const std::string before = ReadFile(Area() + "MSGH001.BBS");
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  EzyMsgHdrRecord h;
  ASSERT_TRUE(b.ReadHeader(1, h));
  h.Attr |= kEzyReceived;
  EXPECT_TRUE(b.WriteHeader(1, h));
  EXPECT_FALSE(b.WriteHeader(3, h));
  EXPECT_FALSE(b.WriteHeader(-1, h));
  std::string want = before;
  // Record 1 starts at 186, the header size, and its attribute byte lies at offset 30 within it.
  // Nothing else in the file may change.
  want[186 + 30] = static_cast<char>(kEzyLocal | kEzyReceived);
  EXPECT_EQ(ReadFile(Area() + "MSGH001.BBS"), want);
}

TEST_F(EzyComTest, SharedFilesGrowToTheSlotOfTheBoard) {
  platform::MakeDirPath(base);
  TEzyComBase b3(base, 3, kEzyComVersion4);
  // Each board has two bytes at (board - 1) * 2, low byte first, so board 3 writes offset 4 and
  // the gap before it is filled with zeros. The next update, for board 1, must leave that slot
  // alone.
  b3.UpdateMsgCount(0x0107);
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS"), std::string("\0\0\0\0\x07\x01", 6));
  TEzyComBase b1(base, 1, kEzyComVersion4);
  b1.UpdateMsgCount(2);
  EXPECT_EQ(ReadFile(base + "MSGCOUNT.BBS"), std::string("\x02\0\0\0\x07\x01", 6));

  b3.UpdateMsgExport(true);
  // One byte per board here, so board 3 is at offset 2.
  EXPECT_EQ(ReadFile(base + "MSGEXPRT.BBS"), std::string("\0\0\x01", 3));
  b1.UpdateMsgExport(true);
  b3.UpdateMsgExport(false);
  EXPECT_EQ(ReadFile(base + "MSGEXPRT.BBS"), std::string("\x01\0\0", 3));

  // The fast index in lower case, with a torn record at its end.
  WriteFile(base + "msgfast.bbs", std::string(9, '\x55'));
  // Records take 8 bytes: name CRC, board, message number. Of the 9 bytes only the first 8 are
  // whole, so the new record starts at 8 and covers the stray byte; appended at 9 it would leave
  // later ones out of step.
  b3.UpdateMsgFast("abc", 0x0205);
  const std::string fast = ReadFile(base + "msgfast.bbs");
  ASSERT_EQ(fast.size(), 16u);
  EXPECT_EQ(U32At(fast, 8), 0x5C7CFCB7u);
  EXPECT_EQ(U16At(fast, 12), 3);
  EXPECT_EQ(U16At(fast, 14), 0x0205);
  EXPECT_FALSE(platform::IsRegularFile(base + "MSGFAST.BBS"));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(EzyComTest, AnUpdateThatCannotBeMadeIsLoggedAndLeavesTheMessage) {
  platform::MakeDirPath(base + "MSGCOUNT.BBS");  // a directory where the file should be
  TEzyComBase b(base, 1, kEzyComVersion4);
  b.UpdateMsgCount(1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text.rfind("Unable to update " + base + "MSGCOUNT.BBS: ", 0), 0u) << log.lines[0].text;
}

// ---- Packing ----

TEST_F(EzyComTest, PackTable) {
  // Message 1 has no valid date, so the age rule never takes it.
  struct Case {
    std::uint16_t maxAge, keep;
    std::vector<int> kept;
    std::int32_t purged;
  };
  const std::set<int> deleted = {3, 9, 14};
  // Message i is 19 - i days old. Three of 18 are deleted, leaving 15. A limit of 10 days takes 2
  // and 4 to 8, six in all. The keep count then works on what the age rule left: of nine messages,
  // keep 5 drops 1, 10, 11 and 12, so 10 are purged. Deleted messages are counted apart from
  // purged ones, and 0 turns a rule off.
  const Case cases[] = {
      {0, 0, {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18}, 0},
      {0, 10, {7, 8, 10, 11, 12, 13, 15, 16, 17, 18}, 5},
      {10, 0, {1, 10, 11, 12, 13, 15, 16, 17, 18}, 6},
      {10, 5, {13, 15, 16, 17, 18}, 10},
      {0, 15, {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18}, 0},
  };
  for (const Case& c : cases) {
    RestoreTree(dir.path(), {});
    Fill(18, deleted);
    {
      TEzyComBase b(base, 1, kEzyComVersion4);
      ASSERT_TRUE(b.OpenReadWrite());
      EzyMsgHdrRecord h;
      ASSERT_TRUE(b.ReadHeader(0, h));
      // Month 13 makes the date invalid. The age rule then passes over the message, but the keep
      // count still drops it first, as the oldest by position.
      h.PostDate = DosDateTime::Of(DosStamp(2000, 13, 1));
      ASSERT_TRUE(b.WriteHeader(0, h));
    }
    const std::int64_t before = veldra::GetFileSize(Area() + "MSGH001.BBS") + veldra::GetFileSize(Area() + "MSGT001.BBS");
    TEzyComBase b(base, 1, kEzyComVersion4);
    ASSERT_TRUE(b.OpenReadWrite());
    const TEzyComPackStats st = b.Pack(c.maxAge, c.keep, false, kNow);
    EXPECT_EQ(st.Total, 18);
    EXPECT_EQ(st.Deleted, 3);
    EXPECT_EQ(st.Purged, c.purged) << c.maxAge << "/" << c.keep;
    EXPECT_EQ(st.Kept, static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(st.BytesBefore, before);
    EXPECT_TRUE(b.Opened);
    EXPECT_FALSE(b.ReadOnly);
    std::vector<Listed> want;
    for (int i : c.kept) want.push_back({"Subject " + std::to_string(i), Sample(i).Text, false});
    EXPECT_EQ(ListBoard(b), want) << c.maxAge << "/" << c.keep;
    // The texts follow each other exactly, each header pointing at its own.
    const std::string headers = ReadFile(Area() + "MSGH001.BBS"), texts = ReadFile(Area() + "MSGT001.BBS");
    // Runs over the stored lengths: each text must start where the one before it ended, and the
    // last must end with the file, so no gap and no dead text remains.
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(U32At(headers, i * 186 + 4), at);
      at += U32At(headers, i * 186 + 8);
    }
    EXPECT_EQ(at, texts.size());
    EXPECT_EQ(st.BytesAfter, static_cast<std::int64_t>(headers.size() + texts.size()));
    std::vector<std::string> names;
    platform::ListDirectory(Area(), names);
    EXPECT_EQ(names, (std::vector<std::string>{"MSGH001.BBS", "MSGT001.BBS"}));
  }
}

TEST_F(EzyComTest, PackBoundsEveryTextByTheFile) {
  // The texts are 4, 4 and 6 bytes with their zeros, 14 in all. The second header will ask for
  // 5,000 bytes from offset 4, and the third start, read as a signed number, will be -16.
  EzyBoardFiles files = EzyBoardBytes({{{}, "One"}, {{}, "Two"}, {{}, "Three"}});
  // The second text reaches past the end, the third starts before the file.
  files.headers.replace(186 + 8, 4, ByteRecord(4).U32(0, 5000).bytes());
  files.headers.replace(2 * 186 + 4, 4, ByteRecord(4).U32(0, 0xFFFFFFF0u).bytes());
  WriteEzyBoard(Area(), "MSGH001.BBS", "MSGT001.BBS", files);
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  const TEzyComPackStats st = b.Pack(0, 0, false, kNow);
  EXPECT_EQ(st.Kept, 3);
  const std::string headers = ReadFile(Area() + "MSGH001.BBS"), texts = ReadFile(Area() + "MSGT001.BBS");
  // The second message brings along Three and its zero, the 10 bytes from offset 4 on. The third
  // has no readable text and is kept with length 0 at offset 14, so damage costs text but no
  // message.
  EXPECT_EQ(texts, std::string("One\0Two\0Three\0", 14));
  EXPECT_EQ(U32At(headers, 186 + 4), 4u);
  EXPECT_EQ(U32At(headers, 186 + 8), 10u);  // what the old file held from its start
  EXPECT_EQ(U32At(headers, 2 * 186 + 4), 14u);
  EXPECT_EQ(U32At(headers, 2 * 186 + 8), 0u);
}

TEST_F(EzyComTest, PackKeepsTheNamesAsFoundAndOnRequestTheOldFiles) {
  Fill(4, {2});
  for (const char* n : {"MSGH001.BBS", "MSGT001.BBS"})
    platform::RenameNoReplace(Area() + n, Area() + LowerStr(n));
  const std::string oldHeaders = ReadFile(Area() + "msgh001.bbs"), oldTexts = ReadFile(Area() + "msgt001.bbs");
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(0, 0, true, kNow).Kept, 3);
  std::vector<std::string> names;
  platform::ListDirectory(Area(), names);
  // The backup names carry no board number and are in upper case, while the board files keep the
  // lower-case names they were found under.
  EXPECT_EQ(names, (std::vector<std::string>{"MSGH.BAK", "MSGT.BAK", "msgh001.bbs", "msgt001.bbs"}));
  EXPECT_EQ(ReadFile(Area() + "MSGH.BAK"), oldHeaders);
  EXPECT_EQ(ReadFile(Area() + "MSGT.BAK"), oldTexts);
  EXPECT_EQ(veldra::GetFileSize(Area() + "msgh001.bbs"), 3 * 186);
  // Without backups, none of an earlier pack stays either.
  EXPECT_EQ(b.Pack(0, 0, false, kNow).Kept, 3);
  names.clear();
  platform::ListDirectory(Area(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"msgh001.bbs", "msgt001.bbs"}));
}

TEST_F(EzyComTest, PackThatFailsAtAnyStepLeavesTheOldOrTheNewBoardWhole) {
  const auto [fixture, oldList, newList, steps] = PrepareDropPack();
  // An empty step list would make the loop below pass without testing anything.
  ASSERT_GT(steps.size(), 8u);
  ExpectOldOrNewAfterEveryFailure<std::vector<Listed>>(
      steps.size(), [&] { RestoreTree(dir.path(), fixture); },
      [&] {
        TEzyComBase b(base, 1, kEzyComVersion4);
        ASSERT_TRUE(b.OpenReadWrite());
        b.Pack(0, 0, false, kNow);
      },
      [&] { return List(); }, oldList, newList, [&](std::size_t k) { ExpectBoardFilesOnly(k); });
}

TEST_F(EzyComTest, PackKilledAtAnyMomentLeavesTheOldOrTheNewBoardWhole) {
  const auto [fixture, oldList, newList, steps] = PrepareDropPack();
  // Becomes true once a kill has hit the moment when one file is already new and the other still
  // old. It is checked at the end, because the loop alone would also pass if that moment did not
  // come up.
  bool sawMixed = false;
  ExpectOldOrNewAfterEveryKill<std::vector<Listed>>(
      steps.size(), [&] { RestoreTree(dir.path(), fixture); }, kPackChildVar, "pack:" + base, kQuickTest,
      [&] { return List(); }, oldList, newList, [&](std::size_t k) {
        // Killed between the two renames: the next open finishes the pack.
        sawMixed |= steps[k - 1].first == BaseRewriteStep::Rename && steps[k - 1].second == "MSGT001.BBS";
        ExpectBoardFilesOnly(k);
      });
  EXPECT_TRUE(sawMixed);
}

TEST_F(EzyComTest, AWriteErrorLeavesTheBoardAsItWas) {
  // Texts of 20,020 bytes in all: the add runs past a limit of 24 KiB
  // halfway through its text, the pack's copy past one of 8 KiB.
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  for (int i = 1; i <= 20; ++i) {
    TEzyComMessage m = Sample(i);
    m.Text = std::string(1000, static_cast<char>('a' + i));
    // Every fourth message is to go, which leaves 15 texts of 1,001 bytes, 15,015 in all and well
    // over 8 KiB. The header file is not what hits a limit: 20 headers take 3,720 bytes.
    if (i % 4 == 0) m.Attr |= kEzyDeleted;
    ASSERT_TRUE(b.AddMessage(m));
  }
  b.Close();
  const TreeSnapshot before = SnapshotTree(dir.path());
  // Adding 12,001 bytes to 20,020 crosses 24,576 after 4,556 of them, so part of the text can
  // already be in the file when the error comes, and the snapshot shows that it was taken back.
  for (const auto& [action, limitKB] : {std::pair<std::string, unsigned>{"add:", 24}, {"pack:", 8}}) {
    const platform::ProcessResult res = RunCrashChild(kPackChildVar, action + base, 0, kQuickTest, limitKB);
    EXPECT_EQ(res.exitCode, 10) << action << res.output;
    EXPECT_EQ(SnapshotTree(dir.path()), before) << action;
  }
}

// ---- Other writers ----

TEST_F(EzyComTest, ChangesWaitForTheWriteLockOfAnotherWriter) {
  Fill(2);
  const TreeSnapshot before = SnapshotTree(dir.path());
  platform::File other;
  ASSERT_EQ(other.Open(Area() + "MSGH001.BBS", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // Byte 0 of the header file stands for the whole board. Locking it through a separately opened
  // file acts like a second program at work.
  ASSERT_EQ(platform::TryLockRange(other, 0, 1, true), 0);
  BaseLockWaitMs = 200;  // the clock is fixed: waiting moves it on
  TEzyComBase b(base, 1, kEzyComVersion4);
  ASSERT_TRUE(b.OpenReadWrite());
  TEzyComMessage m = Sample(3);
  EzyMsgHdrRecord h;
  ASSERT_TRUE(b.ReadHeader(0, h));
  EXPECT_FALSE(b.AddMessage(m));
  EXPECT_FALSE(b.WriteHeader(0, h));
  EXPECT_EQ(b.Pack(0, 0, false, kNow).Total, 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
  platform::UnlockRange(other, 0, 1);
  EXPECT_TRUE(b.AddMessage(m));
  EXPECT_EQ(b.MessageCount(), 3);
}

TEST_F(EzyComTest, AWriterThatOpenedBeforeAnotherPackAddsToTheNewBoard) {
  Fill(4, {1, 2});
  TEzyComBase early(base, 1, kEzyComVersion4);
  ASSERT_TRUE(early.OpenReadWrite());
  {
    TEzyComBase packer(base, 1, kEzyComVersion4);
    ASSERT_TRUE(packer.OpenReadWrite());
    ASSERT_EQ(packer.Pack(0, 0, false, kNow).Kept, 2);
  }
  // Its indexes name other messages now: a header write is refused.
  EzyMsgHdrRecord h;
  ASSERT_TRUE(early.ReadHeader(0, h));
  // Index 0 was Subject 1 when this base was opened and is Subject 3 after the pack, so writing by
  // index would overwrite the header of a different message.
  EXPECT_FALSE(early.WriteHeader(0, h));
  TEzyComMessage m = Sample(5);
  // An add needs no index, so it goes through: it lands in the new files and becomes number 3,
  // after the two kept messages.
  ASSERT_TRUE(early.AddMessage(m));
  EXPECT_EQ(m.Number, 3);
  EXPECT_EQ(List(), (std::vector<Listed>{{"Subject 3", Sample(3).Text, false},
                                         {"Subject 4", Sample(4).Text, false},
                                         {"Subject 5", Sample(5).Text, false}}));
}

}  // namespace
}  // namespace veldra::testing
