// The Hudson driver, and the GoldBase driver through the same tables: each
// test runs on both formats, with fixtures written at each format's offsets.
#include "msgbase/msg_hudson.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_goldbase.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/hudson_bytes.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"

namespace veldra::testing {
namespace {

// Runs one set of test bodies over two related message base formats by passing a small traits type
// as the template argument, which names the driver, its message and header records, the layout
// table and a text name. Most tests write fixture files as raw bytes, act through the driver, then
// compare whole files with bytes built independently from the expected records, so offsets and
// counts are checked along with the values. The rewrite tests first record the steps of an
// undisturbed pack or re-index, then repeat it with a failure or a kill at each step and open the
// base for writing before looking at the result. The killed runs happen in a child process that
// gets its job as a string split on bars. Ages in days are counted from one fixed clock, so
// results do not depend on the day of the run.
struct HudsonFormat {
  using Base = THudsonBase;
  using Message = THudsonMessage;
  using Hdr = HudsonHdrRec;
  static const HudsonLayout& L() { return kHudsonLayout; }
  static constexpr const char* kName = "hudson";
};
// The member names must match those of HudsonFormat, since RunChild and the fixtures below reach
// both formats through them.
struct GoldFormat {
  using Base = TGoldBase;
  using Message = TGoldBaseMessage;
  using Hdr = GoldBaseHdrRec;
  static const HudsonLayout& L() { return kGoldBaseLayout; }
  // Serves as the suffix of the test suite names and as the first field of the child's argument,
  // so it must not contain a bar.
  static constexpr const char* kName = "goldbase";
};

// The same clock DaysAgo counts back from: a message dated DaysAgo(5) is five days old to a pack
// given this time.
TDateTime Now() { return SecondsToDateTime(kMsgBaseClock); }

// The result becomes visible to the kill test as an exit code: 3 when the base does not open, 4
// when the rewrite leaves it closed, 0 when it went through. The pack arguments must stay equal to
// those in HudsonRewriteTest::Run, because the step numbers at which this child is killed are
// counted there.
template <class F>
int RunChild(const std::string& op, const std::string& dir) {
  typename F::Base base(dir);
  if (!base.OpenReadWrite()) return 3;
  THudsonPackStats st;
  if (op == "pack")
    base.Pack(st, 0, 4, true, false, Now());
  else
    base.ReIndex(true);
  return base.Opened ? 0 : 4;
}

// The child of the kill tests: "<format>|<pack|reindex>|<dir>".
constexpr char kChildVar[] = "VELDRA_HUDSON_REWRITE_CHILD";
// Registered while statics are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the variable exists only to make the
// registration happen.
[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new PackChild(kChildVar, [](const std::string& arg) {
      // For "goldbase|pack|/tmp/x/" a is 8 and b is 13, so the operation is the 4 characters from
      // 9 on. The directory is all that follows the second bar, so a bar inside it does no harm.
      const std::size_t a = arg.find('|'), b = arg.find('|', a + 1);
      const std::string format = arg.substr(0, a), op = arg.substr(a + 1, b - a - 1), dir = arg.substr(b + 1);
      // A format other than "hudson" runs as GoldBase, just as RunChild takes an operation other
      // than "pack" for a re-index.
      return format == HudsonFormat::kName ? RunChild<HudsonFormat>(op, dir) : RunChild<GoldFormat>(op, dir);
    }));

// "MM-DD-YY" of the day n days before the clock's.
std::string DaysAgo(int n) {
  // The cast makes the multiplication 64-bit; in a 32-bit int the seconds would overflow from
  // about 24855 days on.
  const platform::LocalTime t = platform::ToLocal(kMsgBaseClock - static_cast<std::int64_t>(n) * 86400);
  char buf[16];
  // The zero padding matters: ParseDate takes "1-1-99" for no date at all.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.month, t.day, t.year % 100);
  return buf;
}

using Msgs = std::vector<std::pair<HudsonHdrSpec, std::string>>;

// Message i (from 1) of n: number first + i - 1, board 1 + i % 3, written
// n - i days ago, a text of i lines of some length.
Msgs Sample(int n, const std::set<int>& deleted = {}, std::uint32_t first = 1) {
  // The deleted set holds positions i, not message numbers: with first = 20, {2} deletes message
  // 21. In Sample(3) the boards are 2, 3 and 1 and the ages 2, 1 and 0 days.
  Msgs msgs;
  for (int i = 1; i <= n; ++i) {
    HudsonHdrSpec s;
    s.msgNum = first + static_cast<std::uint32_t>(i) - 1;
    s.board = static_cast<std::uint16_t>(1 + i % 3);
    s.subject = "Subject " + std::to_string(i);
    s.fromName = "Sender " + std::to_string(i);
    s.postDate = DaysAgo(n - i);
    s.msgAttr = deleted.count(i) ? 1 : 0;
    s.prevReply = static_cast<std::uint32_t>(i + 100);
    std::string text;
    // With one-digit numbers a line is 44 characters, so message 3 has 132 and fits one
    // 255-character block, while message 6 has 264 and needs two.
    for (int k = 0; k < i; ++k) text += "Line " + std::to_string(k) + " of message " + std::to_string(i) + ", padded to some length.\r";
    msgs.emplace_back(s, text);
  }
  return msgs;
}

// The base class depends on the type parameter, so test bodies must write this-> for members and
// TestFixture:: for types; a plain name would not be looked up there.
template <class F>
class HudsonFamilyTest : public MsgBaseTest {
 protected:
  using Base = typename F::Base;
  using Message = typename F::Message;
  using Hdr = typename F::Hdr;
  static const HudsonLayout& L() { return F::L(); }
  std::string Name(const std::string& stem) const { return dir.dir() + HudsonFileName(L(), stem); }
  std::string File(const std::string& stem) const { return ReadFile(Name(stem)); }
  // MSGINFO is left with no bytes at all, not with a zeroed record, and the base still opens; the
  // first add then gets number 1.
  void MakeEmpty() { WriteHudsonBase(dir.dir(), L(), HudsonFixture{}); }
  // The five files, whatever else the directory holds.
  std::map<std::string, std::string> Files() const {
    // Keyed by stem without the extension, so one expected map serves both formats.
    std::map<std::string, std::string> files;
    for (const char* stem : {"MSGINFO", "MSGIDX", "MSGHDR", "MSGTXT", "MSGTOIDX"}) files[stem] = File(stem);
    return files;
  }
  // The number, board, subject and text of every message in index order.
  std::vector<std::string> List() {
    // Opens its own base, so it sees what is on disk under the file names rather than what a
    // test's open driver still holds. A failed open gives an empty list, which the callers' size
    // checks catch.
    Base b(dir.dir());
    std::vector<std::string> out;
    if (!b.OpenReadOnly()) return out;
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      Message m;
      if (!b.ReadMessage(i, m)) {
        // Holds the place of an unreadable message, so that later entries keep their index.
        out.push_back("?");
        continue;
      }
      out.push_back(std::to_string(m.MsgNum) + " " + std::to_string(m.Board) + " " + m.Subject + " " + m.Text);
    }
    return out;
  }
};

using Formats = ::testing::Types<HudsonFormat, GoldFormat>;
// GoogleTest calls GetName<T>(index) for each type and puts the result in the suite name, as in
// HudsonFamilyTest/hudson instead of HudsonFamilyTest/0.
class FormatNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return T::kName;
  }
};
TYPED_TEST_SUITE(HudsonFamilyTest, Formats, FormatNames);

TEST(HudsonDates, ParseAndFormat) {
  struct Case {
    std::string text;
    int year, month, day;  // 0: no date
  };
  // The two-digit year turns over between 49 and 50: 49 is 2049 and 50 is 1950. The rest are
  // refused for a month of 13 or 0, a day February does not have, missing zero padding and
  // letters.
  const Case cases[] = {{"12-31-49", 2049, 12, 31}, {"01-01-50", 1950, 1, 1}, {"03-05-24", 2024, 3, 5},
                        {"13-01-99", 0, 0, 0},      {"02-30-99", 0, 0, 0},   {"1-1-99", 0, 0, 0},
                        {"ab-01-99", 0, 0, 0},      {"00-01-99", 0, 0, 0}};
  for (const auto& c : cases) {
    // A refused date has to come back as the default TDateTime, the unset value, not as some
    // nearby valid day.
    const TDateTime want = c.year ? EncodeDateTime(c.year, c.month, c.day) : TDateTime{};
    EXPECT_EQ(THudsonBase::ParseDate(c.text), want) << c.text;
    EXPECT_EQ(TGoldBase::ParseDate(c.text), want) << c.text;
  }
  // The 59 seconds show that FormatTime cuts them off and does not round up to 09:06.
  const TDateTime t = EncodeDateTime(2009, 7, 4, 9, 5, 59);
  EXPECT_EQ(THudsonBase::FormatDate(t), "07-04-09");
  EXPECT_EQ(THudsonBase::FormatTime(t), "09:05");
  EXPECT_EQ(THudsonBase::ParseDate(THudsonBase::FormatDate(EncodeDateTime(1999, 12, 31))), EncodeDateTime(1999, 12, 31));
}

// Each second value is the complement of the bit within a byte, such as 0xBF for 64, so a test
// that looked at any other bit would answer true there.
TEST(HudsonAttributes, EachTestTakesItsBit) {
  EXPECT_TRUE(THudsonBase::IsDeleted(1) && !THudsonBase::IsDeleted(0xFE));
  EXPECT_TRUE(THudsonBase::IsReceived(16) && !THudsonBase::IsReceived(0xEF));
  EXPECT_TRUE(THudsonBase::IsUnmovedEcho(32) && !THudsonBase::IsUnmovedEcho(0xDF));
  EXPECT_TRUE(THudsonBase::IsLocal(64) && !THudsonBase::IsLocal(0xBF));
  // GoldBase attributes are wider than a byte; the set high byte must not disturb the test of bit
  // 64 in either direction.
  EXPECT_TRUE(TGoldBase::IsLocal(0xFF40) && !TGoldBase::IsLocal(0xFFBF));
}

// The constructor adds the missing closing slash, but an empty name has to stay empty: a slash
// added to it would turn the current directory into the root.
TYPED_TEST(HudsonFamilyTest, DirectoriesAndFilesAreFoundAndNeverCreated) {
  typename TestFixture::Base b("/bbs/msg");
  EXPECT_EQ(b.BaseDir, "/bbs/msg/");
  b.Create("");
  EXPECT_EQ(b.BaseDir, "");
  b.Create(this->dir.dir());
  EXPECT_EQ(b.BaseDir, this->dir.dir());

  // Lower-case files are found; a missing to-name index fails both opens.
  WriteHudsonBase(this->dir.dir(), TestFixture::L(), BuildHudsonBase(TestFixture::L(), Sample(2)), true);
  const std::string toidx = this->dir.dir() + "msgtoidx" + LowerStr(TestFixture::L().ext);
  EXPECT_EQ(b.LocateFile(HudsonFileName(TestFixture::L(), "MSGTOIDX")), toidx);
  // With no match in either case, the name comes back as it was asked for, joined to the
  // directory.
  EXPECT_EQ(b.LocateFile("NOSUCH.BBS"), this->dir.dir() + "NOSUCH.BBS");
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 2);
  const auto names = DirNames(this->dir.path());
  platform::RemoveFile(toidx);
  // The base is still open from the success above. A failed reopen must leave it closed, not
  // working on with the old files.
  EXPECT_FALSE(b.OpenReadOnly());
  EXPECT_FALSE(b.OpenReadWrite());
  EXPECT_FALSE(b.Opened);
  EXPECT_EQ(DirNames(this->dir.path()).size(), names.size() - 1);  // nothing created
  // A FIFO in its place is refused at once, never waited on.
  ASSERT_EQ(::mkfifo(toidx.c_str(), 0600), 0);
  EXPECT_FALSE(b.OpenReadOnly());
  EXPECT_FALSE(b.OpenReadWrite());
}

TYPED_TEST(HudsonFamilyTest, TheIndexCountsWholeEntriesOnly) {
  WriteHudsonBase(this->dir.dir(), TestFixture::L(), HudsonFixture{});
  // A Hudson entry takes three bytes, so with the stray "x" the file has 10 bytes, and 10 / 3
  // gives 3 entries.
  const std::string idx = HudsonIdxBytes(TestFixture::L(), 1, 1) + HudsonIdxBytes(TestFixture::L(), 2, 3) +
                          HudsonIdxBytes(TestFixture::L(), 70, 9);
  WriteFile(this->Name("MSGIDX"), idx + "x");  // 10 bytes for Hudson
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 3);
  // HudsonIdxRec is the Hudson entry type; if constexpr keeps these calls from being compiled for
  // GoldBase.
  if constexpr (std::is_same_v<TypeParam, HudsonFormat>) {
    HudsonIdxRec e;
    ASSERT_TRUE(b.ReadIndex(2, e));
    EXPECT_EQ(e.MsgNum.get(), 70u);
    EXPECT_EQ(e.Board, 9u);
    // Entry 3 would begin at byte 9, where only the stray byte is left.
    EXPECT_FALSE(b.ReadIndex(3, e));
    EXPECT_FALSE(b.ReadIndex(-1, e));
  }
  b.Close();
  EXPECT_EQ(b.MessageCount(), 0);
}

TYPED_TEST(HudsonFamilyTest, AddsWriteEveryFileAtItsOffsets) {
  this->MakeEmpty();
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  typename TestFixture::Message m;
  m.Board = 7;
  m.FromName = "Sysop";
  m.ToName = "Joe User";
  m.Subject = "Hello";
  m.PostTime = "14:07";
  m.PostDate = "03-05-24";
  // 96 is 32 + 64, the unmoved echo and local bits together.
  m.MsgAttr = 96;
  m.NetAttr = 3;
  m.OrigZone = 2;
  m.OrigNet = 5020;
  m.OrigNode = 1;
  m.DestZone = 1;
  m.DestNet = 100;
  m.DestNode = 200;
  m.Cost = 5;
  m.PrevReply = 11;
  m.NextReply = 12;
  m.TimesRead = 3;
  // A block is a length byte and up to 255 characters, so 600 characters fill blocks of 255, 255
  // and 90. A different letter in each shows up blocks that are swapped or cut at the wrong place.
  m.Text = std::string(255, 'a') + std::string(255, 'b') + std::string(90, 'c');  // 600 characters
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.MsgNum, 1);
  typename TestFixture::Message empty;
  empty.Board = 0;  // counted only in the total
  empty.ToName = "All";
  ASSERT_TRUE(b.AddMessage(empty));
  EXPECT_EQ(empty.MsgNum, 2);
  typename TestFixture::Message high = empty;
  // One past the last board: such a message is stored and numbered but, like board 0, has no
  // counter of its own. The cast is needed because the two formats' Board fields differ in width.
  high.Board = static_cast<decltype(high.Board)>(TestFixture::L().boards + 1);
  high.Text = "x";
  ASSERT_TRUE(b.AddMessage(high));
  b.Close();

  const HudsonLayout& L = TestFixture::L();
  // Low number 1, high number 3, three messages in total, yet only board 7 has a count.
  EXPECT_EQ(this->File("MSGINFO"), HudsonInfoBytes(L, 1, 3, 3, {{7, 1}}));
  // The post time and date are not set here, so the defaults of HudsonHdrSpec have to equal the
  // "14:07" and "03-05-24" given to m. The name "All" in e2 and e3 is a default too.
  HudsonHdrSpec h;
  h.msgNum = 1;
  h.prevReply = 11;
  h.nextReply = 12;
  h.timesRead = 3;
  h.startBlock = 0;
  h.numBlocks = 3;
  h.destNet = 100;
  h.destNode = 200;
  h.origNet = 5020;
  h.origNode = 1;
  h.destZone = 1;
  h.origZone = 2;
  h.cost = 5;
  h.msgAttr = 96;
  h.netAttr = 3;
  h.board = 7;
  h.toName = "Joe User";
  h.fromName = "Sysop";
  h.subject = "Hello";
  HudsonHdrSpec e2;
  e2.msgNum = 2;
  e2.startBlock = 3;  // an empty text takes no block
  e2.numBlocks = 0;
  e2.destNet = e2.destNode = e2.origNet = e2.origNode = 0;
  e2.destZone = e2.origZone = 0;
  e2.board = 0;
  e2.postTime = e2.postDate = e2.fromName = e2.subject = "";
  // The copy keeps startBlock 3: the empty message took no block, so the third text starts where
  // the second would have.
  HudsonHdrSpec e3 = e2;
  e3.msgNum = 3;
  e3.numBlocks = 1;
  e3.board = static_cast<std::uint16_t>(L.boards + 1);
  EXPECT_EQ(this->File("MSGHDR"), HudsonHeaderBytes(L, h) + HudsonHeaderBytes(L, e2) + HudsonHeaderBytes(L, e3));
  EXPECT_EQ(this->File("MSGIDX"), HudsonIdxBytes(L, 1, 7) + HudsonIdxBytes(L, 2, 0) + HudsonIdxBytes(L, 3, L.boards + 1));
  EXPECT_EQ(this->File("MSGTOIDX"), HudsonToIdxBytes("Joe User") + HudsonToIdxBytes("All") + HudsonToIdxBytes("All"));
  const std::string txt = this->File("MSGTXT");
  ASSERT_EQ(txt.size(), 4u * 256);
  // Plain char may be signed, and a length byte of 255 would then compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(txt[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(txt[256]), 255);
  EXPECT_EQ(static_cast<unsigned char>(txt[512]), 90);
  EXPECT_EQ(txt, HudsonTextBlocks(m.Text) + HudsonTextBlocks("x"));

  // Reopening makes the read come from the files and not from anything the writing driver kept.
  ASSERT_TRUE(b.OpenReadOnly());
  typename TestFixture::Message back;
  ASSERT_TRUE(b.ReadMessage(0, back));
  EXPECT_EQ(back.Text, m.Text);
  EXPECT_EQ(back.MsgNum, 1);
  EXPECT_EQ(back.Board, 7);
  EXPECT_EQ(back.ToName, "Joe User");
  EXPECT_EQ(back.PostDate, "03-05-24");
  EXPECT_EQ(back.MsgAttr, 96);
  EXPECT_EQ(back.NetAttr, 3);
  EXPECT_EQ(back.DestNode, 200);
  EXPECT_EQ(back.NextReply, 12);
  ASSERT_TRUE(b.ReadMessage(1, back));
  EXPECT_EQ(back.Text, "");
  EXPECT_FALSE(b.ReadMessage(3, back));
}

TYPED_TEST(HudsonFamilyTest, TheFirstAddToAnEmptyInfoFileWritesAWholeRecord) {
  this->MakeEmpty();
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  typename TestFixture::Message m;
  m.Board = 1;
  m.Text = "Hello\r";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.MsgNum, 1);
  EXPECT_EQ(this->File("MSGINFO").size(), TestFixture::L().infoSize);
  EXPECT_EQ(this->File("MSGINFO"), HudsonInfoBytes(TestFixture::L(), 1, 1, 1, {{1, 1}}));
  // An info record another writer changed since our open counts on.
  WriteFile(this->Name("MSGINFO"), HudsonInfoBytes(TestFixture::L(), 1, 40, 9, {{1, 9}}));
  // The add must take the high number from the file at this moment: 40 gives 41 and the count goes
  // from 9 to 10. A value remembered from the first add would give number 2 again.
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.MsgNum, 41);
  EXPECT_EQ(this->File("MSGINFO"), HudsonInfoBytes(TestFixture::L(), 1, 41, 10, {{1, 10}}));
}

TYPED_TEST(HudsonFamilyTest, ReadsStayInsideTheFilesOfADamagedBase) {
  const HudsonLayout& L = TestFixture::L();
  HudsonFixture f = BuildHudsonBase(L, Sample(3));
  // Message 3's text loses half of its last block; message 2 claims blocks
  // beyond the end; a torn header follows the three.
  f.txt.resize(f.txt.size() - 100);
  HudsonHdrSpec two = f.headers[1];
  // Message 2 starts at block 1 and claims far more than the file holds. Cut to 668 bytes, the
  // file has two whole blocks, so the read gives message 2's own text and nothing of message 3.
  two.numBlocks = 60000;
  f.hdr = f.hdr.substr(0, L.hdrSize) + HudsonHeaderBytes(L, two) + f.hdr.substr(2 * L.hdrSize) + "torn";
  WriteHudsonBase(this->dir.dir(), L, f);
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadOnly());
  typename TestFixture::Message m;
  const auto msgs = Sample(3);
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.Text, msgs[0].second);
  ASSERT_TRUE(b.ReadMessage(1, m));
  // The second term is what whole blocks of message 3 still follow; its text fits one block, so
  // 255 * (1 - 1) = 0 characters are expected.
  EXPECT_EQ(m.Text, msgs[1].second + msgs[2].second.substr(0, 255 * (f.headers[2].numBlocks - 1)));
  ASSERT_TRUE(b.ReadMessage(2, m));
  EXPECT_EQ(m.Text, msgs[2].second.substr(0, 255 * (f.headers[2].numBlocks - 1)));  // whole blocks only
  EXPECT_FALSE(b.ReadMessage(3, m));
  // The variable still held message 3, so a failed read has to clear it and not leave the old
  // contents to be taken for message 4.
  EXPECT_TRUE(m.Text.empty() && m.Subject.empty());
  std::string text;
  // 668 / 256 + 1 is block 3, past the end of the file.
  b.ReadText(text, static_cast<typename TestFixture::Base::Block>(f.txt.size() / 256 + 1), 5);
  EXPECT_EQ(text, "");
  b.ReadText(text, 0, 0);
  EXPECT_EQ(text, "");
  b.Close();
  b.ReadText(text, 0, 1);
  EXPECT_EQ(text, "");
}

TYPED_TEST(HudsonFamilyTest, AMessageWithoutANumberLeftIsRefused) {
  const HudsonLayout& L = TestFixture::L();
  this->MakeEmpty();
  // The highest number is already the largest the format can hold, so the next add has none to
  // give. The other files are empty, which shows that the number decides here and not their size.
  WriteFile(this->Name("MSGINFO"), HudsonInfoBytes(L, 1, L.maxNumber, 7));
  const auto before = this->Files();
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  typename TestFixture::Message m;
  m.Text = "Text";
  EXPECT_FALSE(b.AddMessage(m));
  ASSERT_EQ(this->log.lines.size(), 1u);
  EXPECT_EQ(this->log.lines[0].mark, '!');
  EXPECT_EQ(this->log.lines[0].text,
            "Message base " + this->dir.dir() + " has no message number left. Pack your message base");
  // The refusal has to come before the first write, or one file would have an entry that the
  // others lack.
  EXPECT_EQ(this->Files(), before);
}

TYPED_TEST(HudsonFamilyTest, HeadersAreRewrittenInPlace) {
  const HudsonLayout& L = TestFixture::L();
  const HudsonFixture f = BuildHudsonBase(L, Sample(3));
  WriteHudsonBase(this->dir.dir(), L, f);
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  // What the FileFind scan does: find a request, mark it received.
  typename TestFixture::Hdr h;
  ASSERT_TRUE(b.ReadHeader(1, h));
  EXPECT_FALSE(TestFixture::Base::IsReceived(h.MsgAttr));
  std::string text;
  b.ReadText(text, h.StartBlock, h.NumBlocks);
  EXPECT_EQ(text, Sample(3)[1].second);
  // The bitwise or works in int, so the result is cast back to the format's attribute type.
  h.MsgAttr = static_cast<typename TestFixture::Base::Attr>(h.MsgAttr | HUDSON_RECEIVED);
  EXPECT_TRUE(b.WriteHeader(1, h));
  HudsonHdrSpec marked = f.headers[1];
  marked.msgAttr |= HUDSON_RECEIVED;
  EXPECT_EQ(this->File("MSGHDR"), f.hdr.substr(0, L.hdrSize) + HudsonHeaderBytes(L, marked) + f.hdr.substr(2 * L.hdrSize));
  // The file has headers 0 to 2. A write at 3 would append a header with no index, to-name or text
  // belonging to it.
  EXPECT_FALSE(b.WriteHeader(3, h));  // beyond the file
  EXPECT_FALSE(b.WriteHeader(-1, h));
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_FALSE(b.WriteHeader(0, h));
  EXPECT_FALSE(b.ReadHeader(3, h));
  EXPECT_EQ(this->File("MSGHDR").size(), 3 * L.hdrSize);
}

TYPED_TEST(HudsonFamilyTest, ReadOnlyAndClosedBasesAreNeverWritten) {
  WriteHudsonBase(this->dir.dir(), TestFixture::L(), BuildHudsonBase(TestFixture::L(), Sample(3, {2})));
  const auto before = SnapshotTree(this->dir.path());
  typename TestFixture::Base b(this->dir.dir());
  typename TestFixture::Message m;
  typename TestFixture::Hdr h{};
  // The first round runs on a base that was not opened yet, the second on one opened for reading
  // only.
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_TRUE(b.OpenReadOnly());
    }
    EXPECT_FALSE(b.AddMessage(m));
    EXPECT_FALSE(b.WriteHeader(0, h));
    const THudsonReIndexStats r = b.ReIndex(true);
    EXPECT_EQ(r.Total + r.Active + r.Deleted, 0);
    THudsonPackStats p;
    b.Pack(p, 1, 1, true, true, Now());
    EXPECT_EQ(p.Total + p.Kept + p.BytesBefore, 0);
    // This call gives no result to check; only the snapshot after the loop shows that it wrote
    // nothing.
    b.WriteBaseHeader();
  }
  EXPECT_EQ(SnapshotTree(this->dir.path()), before);
}

TYPED_TEST(HudsonFamilyTest, ReIndexOfFiveSevenDeletedAndNine) {
  const HudsonLayout& L = TestFixture::L();
  Msgs msgs = Sample(3, {2});
  // Gives the numbers 5, 7 and 9, so that a kept number and a renumbered one cannot be mistaken
  // for each other.
  for (std::size_t i = 0; i < 3; ++i) msgs[i].first.msgNum = 5 + 2 * static_cast<std::uint32_t>(i);
  HudsonFixture f = BuildHudsonBase(L, msgs);
  for (const bool renumber : {false, true}) {
    f.info = HudsonInfoBytes(L, 0, 0, 0);
    f.idx = f.toidx = "";  // lost: rebuilt from the headers
    WriteHudsonBase(this->dir.dir(), L, f);
    typename TestFixture::Base b(this->dir.dir());
    ASSERT_TRUE(b.OpenReadWrite());
    const THudsonReIndexStats st = b.ReIndex(renumber);
    EXPECT_TRUE(b.Opened && !b.ReadOnly);
    EXPECT_EQ(st.Total, 3);
    EXPECT_EQ(st.Active, 2);
    EXPECT_EQ(st.Deleted, 1);
    EXPECT_EQ(st.Renumbered, renumber);
    // Renumbering gives the live messages 1 and 2 and skips the deleted one, which keeps its 7 in
    // the header and the index.
    const std::uint32_t n1 = renumber ? 1 : 5, n3 = renumber ? 2 : 9;
    const auto& h = f.headers;
    // Only the two live messages count in the total, for their boards and for the low and high
    // number.
    EXPECT_EQ(this->File("MSGINFO"), HudsonInfoBytes(L, n1, n3, 2, {{h[0].board, 1}, {h[2].board, 1}}));
    // The deleted message keeps its entry: entry i of the index and to-name files belongs to
    // header i, so leaving one out would shift those after it.
    EXPECT_EQ(this->File("MSGIDX"),
              HudsonIdxBytes(L, n1, h[0].board) + HudsonIdxBytes(L, 7, h[1].board) + HudsonIdxBytes(L, n3, h[2].board));
    EXPECT_EQ(this->File("MSGTOIDX"), HudsonToIdxBytes("All") + HudsonToIdxBytes("All") + HudsonToIdxBytes("All"));
    HudsonHdrSpec a = h[0], c = h[2];
    a.msgNum = n1;
    c.msgNum = n3;
    EXPECT_EQ(this->File("MSGHDR"), HudsonHeaderBytes(L, a) + HudsonHeaderBytes(L, h[1]) + HudsonHeaderBytes(L, c));
    EXPECT_EQ(this->File("MSGTXT"), f.txt);
    EXPECT_EQ(DirNames(this->dir.path()).size(), 5u);
  }
}

// A maxAge or keep of 0 means no such limit. The ages are in days, and keep counts live messages
// from the newest back.
struct PackCase {
  std::uint16_t maxAge, keep;
  bool renumber;
  std::vector<int> kept;  // sample numbers that survive
};

TYPED_TEST(HudsonFamilyTest, PackTable) {
  const HudsonLayout& L = TestFixture::L();
  // Seventeen messages, 3 and 9 deleted: fifteen live ones; message i was
  // written 17 - i days ago.
  const std::vector<int> live = {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17};
  // With a maxAge of 5, message 12 is exactly 5 days old and stays, while message 11 is 6 days old
  // and goes. That leaves six, of which a keep of 3 leaves 15, 16 and 17.
  const PackCase cases[] = {
      {0, 0, false, live},
      {0, 10, false, {7, 8, 10, 11, 12, 13, 14, 15, 16, 17}},  // the first five live ones go
      {0, 10, true, {7, 8, 10, 11, 12, 13, 14, 15, 16, 17}},
      {5, 0, false, {12, 13, 14, 15, 16, 17}},  // older than five whole days go
      {5, 3, true, {15, 16, 17}},
      {0, 20, false, live},
  };
  const Msgs msgs = Sample(17, {3, 9});
  const HudsonFixture f = BuildHudsonBase(L, msgs);
  for (const auto& c : cases) {
    // Empties the directory, so a file left by one case cannot hide or cause a failure in the
    // next.
    RestoreTree(this->dir.path(), {});
    WriteHudsonBase(this->dir.dir(), L, f);
    typename TestFixture::Base b(this->dir.dir());
    ASSERT_TRUE(b.OpenReadWrite());
    THudsonPackStats st;
    b.Pack(st, c.maxAge, c.keep, c.renumber, false, Now());
    EXPECT_TRUE(b.Opened && !b.ReadOnly);
    EXPECT_EQ(st.Total, 17);
    EXPECT_EQ(st.Kept, static_cast<std::int32_t>(c.kept.size()));
    // Purged counts only live messages dropped by the limits; deleted ones are counted apart. In
    // the second case 10 kept + 5 purged + 2 deleted make the 17.
    EXPECT_EQ(st.Purged, 15 - st.Kept);
    EXPECT_EQ(st.Deleted, 2);
    std::int64_t before = 0, after = 0;
    for (const auto& s : {f.info, f.idx, f.hdr, f.txt, f.toidx}) before += static_cast<std::int64_t>(s.size());
    for (const auto& [name, data] : this->Files()) after += static_cast<std::int64_t>(data.size());
    EXPECT_EQ(st.BytesBefore, before);
    EXPECT_EQ(st.BytesAfter, after);
    // The survivors with their texts one after another.
    Msgs want;
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      auto m = msgs[static_cast<std::size_t>(c.kept[i] - 1)];
      if (c.renumber) m.first.msgNum = static_cast<std::uint32_t>(i + 1);
      want.push_back(m);
    }
    // Building a base from the survivors alone gives the start blocks, index entries and board
    // counts a pack must arrive at, so comparing whole files checks them together.
    const HudsonFixture w = BuildHudsonBase(L, want);
    EXPECT_EQ(this->Files(), (std::map<std::string, std::string>{
                                 {"MSGHDR", w.hdr}, {"MSGIDX", w.idx}, {"MSGINFO", w.info}, {"MSGTOIDX", w.toidx}, {"MSGTXT", w.txt}}))
        << c.kept.size() << " kept, renumber " << c.renumber;
    EXPECT_EQ(DirNames(this->dir.path()).size(), 5u);
  }
}

TYPED_TEST(HudsonFamilyTest, PackKeepsLowerCaseNamesAndOnRequestTheOldFiles) {
  const HudsonLayout& L = TestFixture::L();
  const HudsonFixture f = BuildHudsonBase(L, Sample(4, {1}));
  WriteHudsonBase(this->dir.dir(), L, f, true);
  // The pack has to replace this file: further down, the backup must hold the header file as it
  // was just before this pack.
  WriteFile(this->dir.dir() + L.hdrBackup, "an older backup");
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  THudsonPackStats st;
  b.Pack(st, 0, 0, false, true, Now());
  EXPECT_EQ(st.Kept, 3);
  const std::string ext = LowerStr(L.ext);
  // The backup names are used as the layout gives them, while the five base files keep their
  // lower-case names.
  std::vector<std::string> names = {L.hdrBackup, L.txtBackup, "msghdr" + ext, "msgidx" + ext, "msginfo" + ext,
                                    "msgtoidx" + ext, "msgtxt" + ext};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(DirNames(this->dir.path()), names);
  EXPECT_EQ(ReadFile(this->dir.dir() + L.hdrBackup), f.hdr);
  EXPECT_EQ(ReadFile(this->dir.dir() + L.txtBackup), f.txt);
  EXPECT_EQ(this->List().size(), 3u);
  // Without keeping them, a pack clears backups left by an earlier one.
  b.Pack(st, 0, 0, false, false, Now());
  EXPECT_EQ(DirNames(this->dir.path()).size(), 5u);
  EXPECT_EQ(this->List().size(), 3u);
}

TYPED_TEST(HudsonFamilyTest, PackCopiesOnlyWholeBlocksThatAreThere) {
  const HudsonLayout& L = TestFixture::L();
  const Msgs msgs = Sample(3);
  HudsonFixture f = BuildHudsonBase(L, msgs);
  f.txt.resize(f.txt.size() - 10);  // the last block of message 3 is torn
  WriteHudsonBase(this->dir.dir(), L, f);
  typename TestFixture::Base b(this->dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  THudsonPackStats st;
  b.Pack(st, 0, 0, false, false, Now());
  // Message 3 stays in the base although its only block is torn; just its block count drops, here
  // to 0.
  EXPECT_EQ(st.Kept, 3);
  typename TestFixture::Hdr h;
  ASSERT_TRUE(b.ReadHeader(2, h));
  EXPECT_EQ(h.NumBlocks.get(), f.headers[2].numBlocks - 1);  // it claims what was copied
  EXPECT_EQ(this->File("MSGTXT").size() % 256, 0u);
}

// The fixture of the failure and kill tests: six messages, the second
// deleted; the rewrites pack to the last four live ones, renumbered, and
// re-index with renumbering.
template <class F>
class HudsonRewriteTest : public HudsonFamilyTest<F> {
 protected:
  void SetUp() override {
    HudsonFamilyTest<F>::SetUp();
    // Numbers 20 to 25, with 21 deleted. Starting at 20 makes renumbering change the files in both
    // rewrites; the pack keeps 22 to 25 as 1 to 4.
    Msgs msgs = Sample(6, {2}, 20);
    WriteHudsonBase(this->dir.dir(), this->L(), BuildHudsonBase(this->L(), msgs), true);
    fixture = SnapshotTree(this->dir.path());
  }
  // Must do the same work as RunChild: the steps recorded from this method are the points at which
  // the child is killed.
  void Run(const std::string& op) {
    typename F::Base b(this->dir.dir());
    ASSERT_TRUE(b.OpenReadWrite());
    THudsonPackStats st;
    if (op == "pack")
      b.Pack(st, 0, 4, true, false, Now());
    else
      b.ReIndex(true);
  }
  TreeSnapshot fixture;
};
TYPED_TEST_SUITE(HudsonRewriteTest, Formats, FormatNames);

TYPED_TEST(HudsonRewriteTest, AFailureAtAnyStepLeavesTheOldOrTheNewBaseWhole) {
  for (const std::string op : {"pack", "reindex"}) {
    RestoreTree(this->dir.path(), this->fixture);
    // This undisturbed run supplies both the number of steps to fail at and, in the snapshot after
    // it, the finished state to compare with.
    const auto steps = RecordRewriteSteps([&] { this->Run(op); });
    const auto newFiles = SnapshotTree(this->dir.path());
    // If the rewrite changed nothing, old and new would be the same and the checks below would
    // hold without proving anything.
    ASSERT_NE(newFiles, this->fixture);
    ExpectOldOrNewAfterEveryFailure<TreeSnapshot>(
        steps.size(), [&] { RestoreTree(this->dir.path(), this->fixture); }, [&] { this->Run(op); },
        [&] {
          // The next writer's open finishes a commit or clears the litter.
          typename TypeParam::Base b(this->dir.dir());
          EXPECT_TRUE(b.OpenReadWrite()) << op;
          return SnapshotTree(this->dir.path());
        },
        this->fixture, newFiles, [](std::size_t) {});
  }
}

TYPED_TEST(HudsonRewriteTest, AKillAtAnyMomentLeavesTheOldOrTheNewBaseWhole) {
  for (const std::string op : {"pack", "reindex"}) {
    RestoreTree(this->dir.path(), this->fixture);
    const auto steps = RecordRewriteSteps([&] { this->Run(op); });
    const auto newFiles = SnapshotTree(this->dir.path());
    bool sawOld = false, sawNew = false;
    // Step numbers start at 1. The extra round past the last step kills nothing, so the child must
    // finish with exit code 0; a killed one reports 128 + 9 = 137.
    for (std::size_t k = 1; k <= steps.size() + 1; ++k) {
      RestoreTree(this->dir.path(), this->fixture);
      const platform::ProcessResult res =
          RunCrashChild(kChildVar, std::string(TypeParam::kName) + "|" + op + "|" + this->dir.dir(), k, "HudsonDates.*");
      EXPECT_EQ(res.exitCode, k > steps.size() ? 0 : 128 + SIGKILL) << op << " step " << k << ": " << res.output;
      // The next writer's open finishes a commit or clears the litter.
      typename TypeParam::Base b(this->dir.dir());
      // The open has to come before the snapshot, since it is what brings an interrupted rewrite
      // to one of the two states.
      ASSERT_TRUE(b.OpenReadWrite()) << op << " step " << k;
      const auto files = SnapshotTree(this->dir.path());
      EXPECT_TRUE(files == this->fixture || files == newFiles) << op << " step " << k;
      (files == this->fixture ? sawOld : sawNew) = true;
    }
    // Both outcomes must turn up, which shows that the kills fell on either side of the point
    // where the new files take over.
    EXPECT_TRUE(sawOld && sawNew) << op;
  }
}

TYPED_TEST(HudsonFamilyTest, WritesWaitForTheLockOfAnotherWriterAndFollowItsPack) {
  WriteHudsonBase(this->dir.dir(), TestFixture::L(), BuildHudsonBase(TestFixture::L(), Sample(3)));
  const auto before = SnapshotTree(this->dir.path());
  typename TestFixture::Base ours(this->dir.dir()), packer(this->dir.dir());
  ASSERT_TRUE(ours.OpenReadWrite());
  platform::File other;
  ASSERT_EQ(other.Open(this->Name("MSGINFO"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // Writers agree on this one byte, the first of MSGINFO; holding it stands for another program at
  // work on the base.
  ASSERT_EQ(platform::TryLockRange(other, 0, 1), 0);
  // Shortens the wait for the lock, so that the refused calls below give up after a fifth of a
  // second.
  BaseLockWaitMs = 200;
  typename TestFixture::Message m;
  m.Subject = "After the pack";
  m.Board = 1;
  EXPECT_FALSE(ours.AddMessage(m));
  ASSERT_EQ(this->log.lines.size(), 1u);
  EXPECT_EQ(this->log.lines[0].text, "Message base " + this->dir.dir() + " is locked by another program");
  typename TestFixture::Hdr h;
  // Reading does not need the lock. The header read here is also the outdated one offered for
  // writing after the pack.
  ASSERT_TRUE(ours.ReadHeader(0, h));
  EXPECT_FALSE(ours.WriteHeader(0, h));
  EXPECT_EQ(ours.ReIndex(false).Total, 0);
  EXPECT_EQ(SnapshotTree(this->dir.path()), before);
  platform::UnlockRange(other, 0, 1);
  other.Close();

  // Another program packs while we hold the base open: our add goes into
  // its new files.
  ASSERT_TRUE(packer.OpenReadWrite());
  THudsonPackStats st;
  // Keeps only the newest message and renumbers it to 1, so the files that ours opened are no
  // longer the current ones.
  packer.Pack(st, 0, 1, true, false, Now());
  EXPECT_EQ(st.Kept, 1);
  // Our header 0 is another message in the new base: a write by place is
  // refused, not put there.
  const auto packed = SnapshotTree(this->dir.path());
  EXPECT_FALSE(ours.WriteHeader(0, h));
  EXPECT_EQ(SnapshotTree(this->dir.path()), packed);
  // An add does not depend on a position in the old files, so it can go on with the new ones:
  // after the packed message 1 it gets number 2.
  ASSERT_TRUE(ours.AddMessage(m));
  EXPECT_EQ(m.MsgNum, 2);
  const auto listed = this->List();
  ASSERT_EQ(listed.size(), 2u);
  // The blank at the end is List's separator before a text that is empty.
  EXPECT_EQ(listed[1], "2 1 After the pack ");
}

using HudsonOnlyTest = HudsonFamilyTest<HudsonFormat>;

TEST_F(HudsonOnlyTest, ATextThatWouldStartPastBlock65535IsRefused) {
  MakeEmpty();
  // 65536 blocks: the next text would start at block 65536, which the
  // 16-bit StartBlock cannot hold.
  platform::File txt;
  ASSERT_EQ(txt.Open(Name("MSGTXT"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // Makes the file 16777216 bytes long without writing any messages; the add looks only at where
  // the next block would be.
  ASSERT_EQ(txt.TruncateTo(65536ull * 256), 0);
  txt.Close();
  THudsonBase b(dir.dir());
  ASSERT_TRUE(b.OpenReadWrite());
  THudsonMessage m;
  m.Text = "Text";
  EXPECT_FALSE(b.AddMessage(m));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "MSGTXT.BBS is full. Pack your message base");
  // The full text file has to be noticed before anything is written, or a header would be left
  // without its text.
  EXPECT_EQ(File("MSGHDR"), "");
  EXPECT_EQ(File("MSGINFO"), "");
  // One block less, and it fits as the last one.
  ASSERT_EQ(txt.Open(Name("MSGTXT"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // Blocks 0 to 65534 are now taken, so the text starts at 65535, the largest value 16 bits can
  // hold.
  ASSERT_EQ(txt.TruncateTo(65535ull * 256), 0);
  txt.Close();
  // The base stayed open while the file was cut, so the add must work from the current length and
  // not from the one at opening.
  ASSERT_TRUE(b.AddMessage(m));
  HudsonHdrRec h;
  ASSERT_TRUE(b.ReadHeader(0, h));
  EXPECT_EQ(h.StartBlock.get(), 65535u);
}

}  // namespace
}  // namespace veldra::testing
