/*
 * Checks a Squish base, a data file and an index file, by writing fixture bytes, running
 * TSquishBase on them and comparing the resulting files or a fresh listing with what is expected.
 * Frame and Fixture describe the messages, BuildSquishBase turns them into the bytes of both files
 * plus the frame offsets, and List reads a base back through a new reader. The failure and kill
 * tests first record the steps of an undisturbed rewrite, then repeat it from the same restored
 * tree with a stop at one step after another. For the kill tests the rewrite runs in a child
 * process, served by the environment registered near the top.
 */
#include "msgbase/msg_squish.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/msgbase/squish_bytes.h"

namespace veldra::testing {
namespace {

// The clock stands at about 1.71 billion seconds, below the 32-bit limit of 2147483647, so the
// narrowing loses nothing.
constexpr std::int32_t kToday = static_cast<std::int32_t>(kMsgBaseClock);  // 2024-03-05

// The child of the kill tests: "<pack|reindex>|<base>".
constexpr char kChildVar[] = "VELDRA_SQUISH_REWRITE_CHILD";
// The registration happens while static objects are constructed, so the environment is in place
// before the tests start, in the parent as well as in the child. GoogleTest takes ownership of the
// object; the pointer exists only so that there is an initializer to run.
[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new PackChild(kChildVar, [](const std::string& arg) {
      // The first bar splits the argument: "pack|/tmp/x/area" gives 4, so the operation is
      // characters 0 to 3 and the base path starts at 5. A further bar would stay part of the
      // path.
      const std::size_t bar = arg.find('|');
      TSquishBase base(arg.substr(bar + 1));
      // The exit codes tell the ways to fail apart: 3 when the base can't be opened, 4 when it is
      // not open after the rewrite. Neither can be mistaken for the 137 that a kill leaves.
      if (!base.OpenReadWrite()) return 3;
      if (arg.substr(0, bar) == "pack")
        base.Pack(kToday, 0, 4, false);
      else
        base.ReIndex();
      return base.Opened ? 0 : 4;
    }));

// What a base holds as our reader sees it, in index order.
struct Listed {
  // The defaulted comparison covers the id as well as subject and text, so a rewrite that keeps
  // the words of a message but renumbers it counts as a difference.
  std::uint32_t umsgid;
  std::string subject, text;
  bool operator==(const Listed&) const = default;
};
// GoogleTest finds this by name when it prints a failed comparison. The text is left out, so two
// entries that differ only in text print alike.
void PrintTo(const Listed& l, std::ostream* os) { *os << "{" << l.umsgid << " \"" << l.subject << "\"}"; }

// A message that can't be read still takes its place in the list, as id 0 with subject "?". The
// list therefore has MessageCount entries, and a damaged base can't pass for a shorter whole one.
std::vector<Listed> ListBase(TSquishBase& b) {
  std::vector<Listed> out;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    TSquishMessage m;
    if (b.ReadMessage(i, m))
      out.push_back({m.UMsgId, m.Subject, m.Text});
    else
      out.push_back({0, "?", ""});
  }
  return out;
}

// Frame i of a fixture: subject "Subject <i>", written i days before the
// clock's day when days is set.
SqFrameSpec Frame(int i, int daysAgo = -1) {
  // With daysAgo left at -1 the date of the spec stays at its default; 0 already means the clock's
  // own day.
  SqFrameSpec s;
  s.subj = "Subject " + std::to_string(i);
  s.from = "Sender " + std::to_string(i);
  s.text = "Text of message " + std::to_string(i) + ".\r";
  if (daysAgo >= 0) {
    // Indexed by daysAgo, so the value must not exceed 11. 2024 is a leap year, which is why five
    // days before 5 March is 29 February.
    static const char* const kDates[] = {"05 Mar 24", "04 Mar 24", "03 Mar 24", "02 Mar 24", "01 Mar 24",
                                         "29 Feb 24", "28 Feb 24", "27 Feb 24", "26 Feb 24", "25 Feb 24",
                                         "24 Feb 24", "23 Feb 24"};
    // Two blanks separate date and time. The whole is 9 + 2 + 8 = 19 characters, which leaves room
    // for the closing NUL in the 20-byte field.
    s.ftscDate = std::string(kDates[daysAgo]) + "  12:00:00";
  }
  return s;
}

// Gives each test a base named AREA in its own directory. The helpers take an empty base name to
// mean that one; tests about lower-case names pass their own path and extensions.
class SquishTest : public MsgBaseTest {
 protected:
  std::string Base() const { return dir.dir() + "AREA"; }
  void Write(const SqFixture& f, const std::string& base = {}, const std::string& d = ".SQD",
             const std::string& i = ".SQI") {
    WriteFile((base.empty() ? Base() : base) + d, f.sqd);
    WriteFile((base.empty() ? Base() : base) + i, f.sqi);
  }
  // Opens its own reader, so the result shows what the files hold and not what another object
  // remembers. A base that can't be opened gives an empty list, the same as a base without
  // messages.
  std::vector<Listed> List(const std::string& base = {}) {
    TSquishBase b(base.empty() ? Base() : base);
    if (!b.OpenReadOnly()) return {};
    return ListBase(b);
  }
  // n frames, frame i (from 1) written n - i days ago.
  SqFixture Fixture(int n, std::uint32_t firstId = 1) {
    // With n = 3 the frames are two, one and zero days old, oldest first. Since Frame knows twelve
    // dates, n must not exceed 12.
    std::vector<SqFrameSpec> frames;
    for (int i = 1; i <= n; ++i) frames.push_back(Frame(i, n - i));
    return BuildSquishBase(frames, firstId);
  }
};

// The value for "All" can be followed by hand with lower-case letters, each step shifting four
// bits and adding: 0x61, then 0x610 + 0x6C = 0x67C, then 0x67C0 + 0x6C = 0x682C. That lowering is
// why all three spellings agree.
TEST(SquishHash, KnownValuesCaseAndTopBit) {
  struct Case {
    std::string name;
    std::uint32_t hash;
  };
  const Case cases[] = {{"", 0},           {"All", 0x682C},       {"ALL", 0x682C},
                        {"aLl", 0x682C},   {"Joe Sysop", 0x577B7A70}, {"JOE SYSOP", 0x577B7A70}};
  for (const auto& c : cases) {
    // The field is zeroed in full, so the name is followed by NULs up to its 36 bytes and the hash
    // has to stop at the first of them.
    char field[36] = {};
    std::copy(c.name.begin(), c.name.end(), field);
    EXPECT_EQ(TSquishBase::SquishHash(field, sizeof field), c.hash) << c.name;
  }
  // A long name sets the top bits on the way; the result never has bit 31.
  char longName[36];
  std::fill(std::begin(longName), std::end(longName), '\xFF');
  EXPECT_EQ(TSquishBase::SquishHash(longName, sizeof longName) & 0x80000000u, 0u);
  // The same 36 bytes go through the test support's SquishHashOf, so the two computations have to
  // agree where the top bits come into play too.
  EXPECT_EQ(TSquishBase::SquishHash(longName, 36), SquishHashOf(std::string(36, '\xFF')));
  // Only the field's length counts when no NUL ends the name.
  EXPECT_EQ(TSquishBase::SquishHash("Allxyz", 3), 0x682Cu);
}

TEST(SquishFields, ArraysAndDates) {
  char field[8];
  TSquishBase::StrToArray("abcdefghij", field, sizeof field);
  EXPECT_EQ(TSquishBase::ArrayToStr(field, sizeof field), "abcdefgh");
  // The field still holds "abcdefgh" from the step before. The shorter string must clear the six
  // bytes after it, or "cdefgh" would stay behind in the file.
  TSquishBase::StrToArray("ab", field, sizeof field);
  EXPECT_EQ(std::string(field, 8), std::string("ab\0\0\0\0\0\0", 8));
  EXPECT_EQ(TSquishBase::ArrayToStr(field, sizeof field), "ab");
  const std::string big(300, 'x');
  EXPECT_EQ(TSquishBase::ArrayToStr(big.data(), big.size()).size(), 255u);

  struct DateCase {
    std::string text;
    int year, month, day;  // 0: no date
  };
  // Two-digit years are placed in a century: 99 becomes 1999, while 21 and 79 become 2021 and
  // 2079. The month is matched in any case and the time may be missing, but a cut year, an unknown
  // month or 30 February gives no date.
  const DateCase dates[] = {{"05 Mar 99  10:20:35", 1999, 3, 5}, {"05 Mar 21  10:20:35", 2021, 3, 5},
                            {"31 dec 79", 2079, 12, 31},        {"05 Mar 9", 0, 0, 0},
                            {"05 Xyz 99  10:20:35", 0, 0, 0},   {"30 Feb 99  10:20:35", 0, 0, 0}};
  for (const auto& c : dates) {
    char f[20] = {};
    std::copy(c.text.begin(), c.text.end(), f);
    // The expected value has no time of day, so 10:20:35 in the text must not show up in the
    // result.
    const TDateTime want = c.year ? EncodeDateTime(c.year, c.month, c.day) : TDateTime{};
    EXPECT_EQ(TSquishBase::FtscDateToDateTime(f, sizeof f), want) << c.text;
  }
}

TEST_F(SquishTest, FirstAddsWriteHeaderFramesAndIndexAtTheirOffsets) {
  // Opening never creates files, so the base starts as two empty ones. The header is not valid
  // until the first add has written it.
  WriteFile(Base() + ".SQD", "");
  WriteFile(Base() + ".SQI", "");
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_FALSE(b.BaseHdrValid);
  TSquishMessage m1;
  m1.FromName = "Sysop";
  m1.ToName = "Joe Sysop";
  m1.Subject = "Hello";
  m1.DateText = "05 Mar 24  14:07:09";
  m1.Attr = SQ_PRIVATE | SQ_LOCAL;
  m1.Orig.Zone = 2;
  m1.Orig.Net = 5020;
  m1.Orig.Node = 1;
  m1.Orig.Point = 3;
  m1.DateWritten = SquishStamp::FromDos(PackDosDateTime(2024, 3, 5, 10, 20, 35));
  m1.Ctrl = "\x01MSGID: 2:5020/1 1\x01PID: test";
  m1.Text = "Hello";  // five letters
  // Copied before the first add, so the second message starts without the id that AddMessage
  // stores in m1.
  TSquishMessage m2 = m1;
  m2.ToName = "All";
  m2.Text = "Second\r";
  ASSERT_TRUE(b.AddMessage(m1));
  ASSERT_TRUE(b.AddMessage(m2));
  EXPECT_EQ(m1.UMsgId, 1u);
  EXPECT_EQ(m2.UMsgId, 2u);
  b.Close();

  const std::string sqd = ReadFile(Base() + ".SQD"), sqi = ReadFile(Base() + ".SQI");
  const std::uint32_t clen = static_cast<std::uint32_t>(m1.Ctrl.size());
  // The control information is 18 + 10 = 28 bytes, so the message takes 238 + 28 + 6 = 272. The
  // second frame then starts at 256 for the base header, plus 28 for the frame header, plus 272,
  // which is 556.
  const std::uint32_t len1 = 238 + clen + 6;  // the five letters and a zero byte
  const std::uint32_t second = 256 + 28 + len1;
  EXPECT_EQ(U16At(sqd, sqbase::Len), 256u);
  EXPECT_EQ(U16At(sqd, sqbase::SzSqHdr), 28u);
  EXPECT_EQ(U32At(sqd, sqbase::NumMsg), 2u);
  EXPECT_EQ(U32At(sqd, sqbase::HighMsg), 2u);
  EXPECT_EQ(U32At(sqd, sqbase::Uid), 3u);  // the next id to hand out
  EXPECT_EQ(U32At(sqd, sqbase::BeginFrame), 256u);
  EXPECT_EQ(U32At(sqd, sqbase::LastFrame), second);
  // The end of the last frame has to be the end of the file, since that is where the next frame
  // goes.
  EXPECT_EQ(U32At(sqd, sqbase::EndFrame), sqd.size());
  // First frame: id, links both ways, lengths.
  EXPECT_EQ(U32At(sqd, 256 + sqframe::Id), kSqFrameId);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::NextFrame), second);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::PrevFrame), 0u);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::FrameLength), len1);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::MsgLength), len1);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::CLen), clen);
  EXPECT_EQ(U16At(sqd, 256 + sqframe::FrameType), 0u);
  EXPECT_EQ(U32At(sqd, 256 + sqframe::Attr), 0x101u);
  EXPECT_EQ(CharsAt(sqd, 256 + sqframe::From, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(CharsAt(sqd, 256 + sqframe::To, 10), std::string("Joe Sysop\0", 10));
  EXPECT_EQ(CharsAt(sqd, 256 + sqframe::Subj, 6), std::string("Hello\0", 6));
  // The address is a row of 16-bit words in the order zone, net, node, point, so the net stands at
  // +2 and the point at +6.
  EXPECT_EQ(U16At(sqd, 256 + sqframe::Orig + 2), 5020u);
  EXPECT_EQ(U16At(sqd, 256 + sqframe::Orig + 6), 3u);
  // 10:20:35: the date in the low word, 17 in the seconds bits of the high one.
  const std::uint32_t stamp = U32At(sqd, 256 + sqframe::DateWritten);
  // Years count from 1980, so 2024 is 44. Seconds are kept in steps of two: 35 is stored as 17 and
  // would read back as 34.
  EXPECT_EQ(stamp & 0xFFFF, (44u << 9) | (3u << 5) | 5u);
  EXPECT_EQ(stamp >> 16, (10u << 11) | (20u << 5) | 17u);
  EXPECT_EQ(CharsAt(sqd, 256 + sqframe::FtscDate, 20), std::string("05 Mar 24  14:07:09\0", 20));
  EXPECT_EQ(CharsAt(sqd, 256 + sqframe::Body, clen + 6), m1.Ctrl + std::string("Hello\0", 6));
  EXPECT_EQ(U32At(sqd, second + sqframe::PrevFrame), 256u);
  EXPECT_EQ(U32At(sqd, second + sqframe::NextFrame), 0u);
  // An index entry holds the frame's offset, the message id and the hash of the addressee's name,
  // here "Joe Sysop" and then "All".
  ASSERT_EQ(sqi, SqIndexEntry(256, 1, 0x577B7A70) + SqIndexEntry(second, 2, 0x682C));

  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 2);
  TSquishMessage back;
  ASSERT_TRUE(b.ReadMessage(0, back));
  // The zero byte that the frame stores after the text is not part of the text that comes back.
  EXPECT_EQ(back.Text, "Hello");
  EXPECT_EQ(back.Ctrl, m1.Ctrl);
  EXPECT_EQ(back.FromName, "Sysop");
  EXPECT_EQ(back.ToName, "Joe Sysop");
  EXPECT_EQ(back.DateText, "05 Mar 24  14:07:09");
  EXPECT_EQ(back.Attr, 0x101u);
  EXPECT_EQ(back.Orig.Point.get(), 3u);
  EXPECT_EQ(back.DateWritten.get(), stamp);
  EXPECT_EQ(back.UMsgId, 1u);
}

TEST_F(SquishTest, ReadsAHandBuiltBaseWhateverTheCaseOfItsExtensions) {
  SqFrameSpec a = Frame(1), c = Frame(2);
  a.from = std::string(36, 'F');  // a full field without a NUL
  a.attr = 0x0109;
  a.dateWritten = 0x51234567;
  a.dateArrived = 0x51234568;
  a.replyTo = 77;
  c.ctrl = "";
  c.text = "";
  // Ids start at 40 and there are two frames, so the header's next id is 42, as checked below.
  const SqFixture f = BuildSquishBase({a, c}, 40);
  const std::string low = dir.dir() + "echo";
  Write(f, low, ".sqd", ".sqi");
  TSquishBase b(low);
  // LocateFile answers with the name of the file that exists. When there is none, as for ".Sql"
  // here, the name comes back just as it was asked for.
  EXPECT_EQ(b.LocateFile(".SQD"), low + ".sqd");
  EXPECT_EQ(b.LocateFile(".Sql"), low + ".Sql");
  // Any other case of the extension is found too; the base path stays as
  // written.
  WriteFile(low + ".sQl", "");
  EXPECT_EQ(b.LocateFile(".SQL"), low + ".sQl");
  EXPECT_EQ(TSquishBase(dir.dir() + "ECHO").LocateFile(".SQD"), dir.dir() + "ECHO.SQD");
  platform::RemoveFile(low + ".sQl");
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_TRUE(b.BaseHdrValid);
  EXPECT_EQ(b.BaseHdr.Uid.get(), 42u);
  ASSERT_EQ(b.MessageCount(), 2);
  TSquishMessage m;
  ASSERT_TRUE(b.ReadMessage(0, m));
  EXPECT_EQ(m.FromName, std::string(35, 'F'));  // cut to 35
  EXPECT_EQ(m.ToName, "All");
  EXPECT_EQ(m.Subject, "Subject 1");
  EXPECT_EQ(m.Attr, 0x0109u);
  EXPECT_EQ(m.DateWritten.get(), 0x51234567u);
  EXPECT_EQ(m.DateArrived.get(), 0x51234568u);
  EXPECT_EQ(m.ReplyTo, 77u);
  EXPECT_EQ(m.Dest.Node.get(), 2u);
  EXPECT_EQ(m.UMsgId, 40u);
  EXPECT_EQ(m.Ctrl, a.ctrl);
  EXPECT_EQ(m.Text, a.text);
  ASSERT_TRUE(b.ReadMessage(1, m));
  EXPECT_EQ(m.Ctrl, "");
  EXPECT_EQ(m.Text, "");
  EXPECT_FALSE(b.ReadMessage(2, m));
  EXPECT_FALSE(b.ReadMessage(-1, m));
}

TEST_F(SquishTest, ReadsStayInsideTheFilesOfADamagedBase) {
  const SqFixture f = Fixture(3);
  ByteRecord sqd(f.sqd);
  // Frame 2 claims more control information and text than the file holds,
  // frame 3 lost its id.
  sqd.U32(f.offsets[1] + sqframe::CLen, 0x7FFFFFF0).U32(f.offsets[1] + sqframe::MsgLength, 0x7FFFFFF0);
  sqd.U32(f.offsets[2] + sqframe::Id, 0x12345678);
  // Only 300 bytes of the third frame stay. That still covers its headers, so its refusal below
  // comes from the wrong id and not from its size.
  const std::string cut = sqd.bytes().substr(0, f.offsets[2] + 300);
  WriteFile(Base() + ".SQD", cut);
  // Offset 100 lies within the 256-byte base header. The other entry leaves 265 bytes to the end
  // of the file, one less than the 28 + 238 that a frame needs. The closing "xyz" is a quarter of
  // a 12-byte entry, so 3 + 2 entries count.
  WriteFile(Base() + ".SQI", f.sqi + SqIndexEntry(100, 9, 0) + SqIndexEntry(static_cast<std::uint32_t>(cut.size()) - 265, 9, 0) + "xyz");
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 5);  // a torn entry does not count
  TSquishMessage m;
  ASSERT_TRUE(b.ReadMessage(1, m));
  EXPECT_EQ(m.Subject, "Subject 2");
  // The control information runs on through the bytes of the third frame, since the claim is cut
  // only at the end of the file. That leaves nothing for the text.
  EXPECT_EQ(m.Ctrl, cut.substr(f.offsets[1] + sqframe::Body));  // up to the end of the file
  EXPECT_EQ(m.Text, "");
  EXPECT_FALSE(b.ReadMessage(2, m));  // no frame id
  EXPECT_FALSE(b.ReadMessage(3, m));  // inside the base header
  EXPECT_FALSE(b.ReadMessage(4, m));  // no whole frame left
  // The message still held frame 2 before the failed reads, so this shows that a failed read
  // clears it.
  EXPECT_TRUE(m.Subject.empty() && m.Text.empty());
  b.Close();
  EXPECT_EQ(b.MessageCount(), 0);
  EXPECT_FALSE(b.ReadMessage(0, m));
}

TEST_F(SquishTest, OpensWholeBasesOnlyAndNeverCreatesOne) {
  TSquishBase b(Base());
  EXPECT_FALSE(b.OpenReadWrite());
  EXPECT_FALSE(b.OpenReadOnly());
  WriteFile(Base() + ".SQD", "");
  EXPECT_FALSE(b.OpenReadWrite());
  EXPECT_FALSE(b.Opened);
  // The refused open for writing must not have made the missing index file.
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"AREA.SQD"}));
  // Another program's exclusive hold refuses both opens.
  WriteFile(Base() + ".SQI", "");
  platform::File holder;
  ASSERT_EQ(holder.Open(Base() + ".SQI", {platform::Access::ReadWrite, platform::Share::DenyAll}, true), 0);
  EXPECT_FALSE(b.OpenReadOnly());
  EXPECT_FALSE(b.OpenReadWrite());
  holder.Close();
  EXPECT_TRUE(b.OpenReadWrite());
  // A FIFO under a file's name is refused at once, never waited on.
  b.Close();
  platform::RemoveFile(Base() + ".SQI");
  ASSERT_EQ(::mkfifo((Base() + ".SQI").c_str(), 0600), 0);
  EXPECT_FALSE(b.OpenReadOnly());
  EXPECT_FALSE(b.OpenReadWrite());
}

TEST_F(SquishTest, ReadOnlyAndClosedBasesAreNeverWritten) {
  Write(Fixture(3));
  const auto before = SnapshotTree(dir.path());
  TSquishBase b(Base());
  TSquishMessage m;
  m.Text = "x";
  // The first pass uses the base before any open, the second after a read-only open. Each writing
  // call has to refuse by itself in both states.
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_TRUE(b.OpenReadOnly());
    }
    EXPECT_FALSE(b.AddMessage(m));
    b.WriteAttributes(0, 0xFFFF);
    EXPECT_EQ(b.ReIndex().Scanned, 0);
    // These limits would drop two of the three messages if the pack ran. A refused pack returns
    // zero counts.
    EXPECT_EQ(b.Pack(kToday, 1, 1, true).Kept, 0);
    b.WriteBaseHeader();
  }
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST_F(SquishTest, AttributesAreRewrittenInPlace) {
  const SqFixture f = Fixture(2);
  Write(f);
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  b.WriteAttributes(1, 0x00010008);
  b.WriteAttributes(2, 1);  // no such entry
  const std::string sqd = ReadFile(Base() + ".SQD");
  EXPECT_EQ(U32At(sqd, f.offsets[1] + sqframe::Attr), 0x00010008u);
  // The bytes before and after the four of the attribute field are compared apart, so a write that
  // is too wide or misplaced shows up.
  EXPECT_EQ(sqd.substr(0, f.offsets[1] + sqframe::Attr), f.sqd.substr(0, f.offsets[1] + sqframe::Attr));
  EXPECT_EQ(sqd.substr(f.offsets[1] + sqframe::Attr + 4), f.sqd.substr(f.offsets[1] + sqframe::Attr + 4));
  // An entry that leads to no frame writes nothing.
  WriteFile(Base() + ".SQI", SqIndexEntry(260, 1, 0));
  ASSERT_TRUE(b.OpenReadWrite());
  b.WriteAttributes(0, 0xFFFFFFFF);
  EXPECT_EQ(ReadFile(Base() + ".SQD"), sqd);
}

TEST_F(SquishTest, ReIndexKeepsEachMessagesIdAndGivesNewFramesFreshOnes) {
  // Four message frames and one of another type; the old index knows frames
  // 1 and 3 (with ids 7 and 5) and has an entry of a frame that is gone.
  std::vector<SqFrameSpec> frames = {Frame(1), Frame(2), Frame(3), Frame(4), Frame(5)};
  // A frame of another type is passed over in the chain: it counts as scanned but gets no index
  // entry, hence 5 scanned and 4 indexed.
  frames[3].frameType = 1;
  SqFixture f = BuildSquishBase(frames, 1);
  ByteRecord hdr(f.sqd);
  // The stored next id is lower than ids already in the index, so it can't be trusted alone when
  // fresh ones are handed out.
  hdr.U32(sqbase::Uid, 6);
  WriteFile(Base() + ".SQD", hdr.bytes());
  // Frame 1 appears twice, with ids 7 and 8, and the first entry wins. The entry for the vanished
  // frame still counts for numbering: its 30 is the highest id, so the frames without an entry get
  // 31 and 32 and the next id becomes 33.
  WriteFile(Base() + ".SQI", SqIndexEntry(f.offsets[2], 5, 0) + SqIndexEntry(f.offsets[0], 7, 0) +
                                 SqIndexEntry(999999, 30, 0) + SqIndexEntry(f.offsets[0], 8, 0));
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  const TSquishReIndexStats st = b.ReIndex();
  EXPECT_EQ(st.Scanned, 5);
  EXPECT_EQ(st.Indexed, 4);
  EXPECT_TRUE(b.Opened && !b.ReadOnly);
  // Chain order; the fresh ids lie above every old one and Uid follows them.
  EXPECT_EQ(ReadFile(Base() + ".SQI"), SqIndexEntry(f.offsets[0], 7, 0x682C) + SqIndexEntry(f.offsets[1], 31, 0x682C) +
                                           SqIndexEntry(f.offsets[2], 5, 0x682C) +
                                           SqIndexEntry(f.offsets[4], 32, 0x682C));
  EXPECT_EQ(U32At(ReadFile(Base() + ".SQD"), sqbase::Uid), 33u);
  // The counts of the header (five, one frame of another type among them)
  // follow the messages indexed.
  EXPECT_EQ(U32At(ReadFile(Base() + ".SQD"), sqbase::NumMsg), 4u);
  EXPECT_EQ(U32At(ReadFile(Base() + ".SQD"), sqbase::HighMsg), 4u);
  // The three changed fields lie in the first 24 bytes, so all that follows must be equal byte for
  // byte.
  EXPECT_EQ(ReadFile(Base() + ".SQD").substr(24), hdr.bytes().substr(24));  // nothing else changes
  // A base whose index is whole keeps it, and Uid is never lowered.
  const SqFixture whole = Fixture(3);
  // The next id is far above the ids 1 to 3 in use. It stays, and the add below receives exactly
  // 100.
  WriteFile(Base() + ".SQD", ByteRecord(whole.sqd).U32(sqbase::Uid, 100).bytes());
  WriteFile(Base() + ".SQI", whole.sqi);
  ASSERT_TRUE(b.OpenReadWrite());
  b.ReIndex();
  EXPECT_EQ(ReadFile(Base() + ".SQI"), whole.sqi);
  EXPECT_EQ(U32At(ReadFile(Base() + ".SQD"), sqbase::Uid), 100u);
  TSquishMessage next;
  ASSERT_TRUE(b.AddMessage(next));
  EXPECT_EQ(next.UMsgId, 100u);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"AREA.SQD", "AREA.SQI"}));
}

TEST_F(SquishTest, WalksEndAtAFrameVisitedBefore) {
  // The third frame leads back to the first.
  SqFixture f = Fixture(3);
  ByteRecord sqd(f.sqd);
  sqd.U32(f.offsets[2] + sqframe::NextFrame, f.offsets[0]);
  WriteFile(Base() + ".SQD", sqd.bytes());
  WriteFile(Base() + ".SQI", f.sqi);
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  // Following the links without remembering the visited frames would never end here. The third
  // frame itself still counts; only the step back to the first is not taken.
  EXPECT_EQ(b.ReIndex().Indexed, 3);
  EXPECT_EQ(ReadFile(Base() + ".SQI"), f.sqi);
  const TSquishPackStats st = b.Pack(kToday, 0, 0, false);
  EXPECT_EQ(st.Kept, 3);
  EXPECT_EQ(List().size(), 3u);
  // A frame that leads to itself.
  sqd.U32(f.offsets[0] + sqframe::NextFrame, f.offsets[0]);
  WriteFile(Base() + ".SQD", sqd.bytes());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.ReIndex().Scanned, 1);
}

// One row of the pack table. A limit of 0 means no limit of that kind.
struct PackCase {
  std::uint16_t maxAge, maxCount;
  std::vector<int> kept;  // frame numbers that survive
};

// Both limits may apply at once. With age 4 and count 2, age leaves frames 6 to 10, and the count
// then keeps the last two of these. Frame 10 has no readable date and is never dropped for its
// age.
TEST_F(SquishTest, PackTable) {
  // Ten frames, frame i written 10 - i days ago; the last one's date is no date.
  const PackCase cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {0, 8, {3, 4, 5, 6, 7, 8, 9, 10}},  // the last eight
      {4, 0, {6, 7, 8, 9, 10}},           // older than four whole days go
      {4, 2, {9, 10}},
      {0, 1, {10}},
  };
  for (const auto& c : cases) {
    // Restoring an empty snapshot clears the directory, so no row sees the files of the row
    // before.
    RestoreTree(dir.path(), {});
    std::vector<SqFrameSpec> frames;
    for (int i = 1; i <= 10; ++i) frames.push_back(Frame(i, 10 - i));
    frames[9].ftscDate = "no date at all";
    frames[9].ctrl = std::string(3000, 'c');  // a long control information
    // Ids run from 11 to 20. The next id therefore has to be 21 after the pack, however many
    // messages went.
    const SqFixture f = BuildSquishBase(frames, 11);
    Write(f);
    const std::vector<Listed> all = List();
    TSquishBase b(Base());
    ASSERT_TRUE(b.OpenReadWrite());
    const TSquishPackStats st = b.Pack(kToday, c.maxAge, c.maxCount, false);
    EXPECT_TRUE(b.Opened && !b.ReadOnly);
    EXPECT_EQ(st.Total, 10);
    EXPECT_EQ(st.Kept, static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(st.Purged, 10 - st.Kept);
    EXPECT_EQ(st.BytesBefore, static_cast<std::int64_t>(f.sqd.size() + f.sqi.size()));
    const std::string sqd = ReadFile(Base() + ".SQD"), sqi = ReadFile(Base() + ".SQI");
    EXPECT_EQ(st.BytesAfter, static_cast<std::int64_t>(sqd.size() + sqi.size()));
    // The survivors with their ids, as one chain of frames one after another.
    std::vector<Listed> want;
    for (int k : c.kept) want.push_back(all[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(ListBase(b), want) << c.kept.size() << " kept";
    std::string frames2;
    std::uint32_t at = 256, prev = 0;
    // Walks the frames as they should lie: the first at 256, each next one directly after it. The
    // previous link is 0 for the first and the next link 0 for the last.
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const std::uint32_t size = static_cast<std::uint32_t>(SqFrameBytes(frames[static_cast<std::size_t>(c.kept[i] - 1)], 0, 0).size());
      EXPECT_EQ(U32At(sqd, at + sqframe::PrevFrame), prev);
      EXPECT_EQ(U32At(sqd, at + sqframe::NextFrame), i + 1 < c.kept.size() ? at + size : 0u);
      EXPECT_EQ(U32At(sqi, i * 12), at);
      prev = at;
      at += size;
    }
    EXPECT_EQ(sqd.size(), at);
    EXPECT_EQ(U32At(sqd, sqbase::NumMsg), c.kept.size());
    EXPECT_EQ(U32At(sqd, sqbase::HighMsg), c.kept.size());
    EXPECT_EQ(U32At(sqd, sqbase::BeginFrame), 256u);
    EXPECT_EQ(U32At(sqd, sqbase::LastFrame), prev);
    EXPECT_EQ(U32At(sqd, sqbase::EndFrame), at);
    EXPECT_EQ(U32At(sqd, sqbase::Uid), 21u);
    EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"AREA.SQD", "AREA.SQI"}));
  }
}

TEST_F(SquishTest, PackThatKeepsNothingLeavesAnEmptyBase) {
  SqFixture f = BuildSquishBase({Frame(1, 5), Frame(2, 6), Frame(3, 7)});
  ByteRecord hdr(f.sqd);
  // The free-frame fields point at a chain that the pack leaves behind, so they must be zero
  // afterwards. The high-water field is carried over as it was.
  hdr.U32(sqbase::FreeFrame, 300).U32(sqbase::LastFreeFrame, 400).U32(sqbase::HighWater, 2).Str(sqbase::Base, "AREA");
  WriteFile(Base() + ".SQD", hdr.bytes());
  WriteFile(Base() + ".SQI", f.sqi);
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(kToday, 1, 0, false).Purged, 3);
  const std::string sqd = ReadFile(Base() + ".SQD");
  ASSERT_EQ(sqd.size(), 256u);
  for (std::size_t at : {sqbase::NumMsg, sqbase::HighMsg, sqbase::BeginFrame, sqbase::LastFrame, sqbase::FreeFrame,
                         sqbase::LastFreeFrame})
    EXPECT_EQ(U32At(sqd, at), 0u) << at;
  EXPECT_EQ(U32At(sqd, sqbase::EndFrame), 256u);
  EXPECT_EQ(U32At(sqd, sqbase::HighWater), 2u);  // stored, not interpreted
  // Three ids were handed out, and the next stays 4 although no message is left, so an id is not
  // given twice.
  EXPECT_EQ(U32At(sqd, sqbase::Uid), 4u);
  EXPECT_EQ(StrAt(sqd, sqbase::Base), "AREA");
  EXPECT_EQ(ReadFile(Base() + ".SQI"), "");
  // An add goes on from there.
  TSquishMessage m;
  m.Text = "New";
  ASSERT_TRUE(b.AddMessage(m));
  EXPECT_EQ(m.UMsgId, 4u);
  EXPECT_EQ(U32At(ReadFile(Base() + ".SQD"), sqbase::BeginFrame), 256u);
}

TEST_F(SquishTest, PackKeepsLowerCaseNamesAndOnRequestTheOldFiles) {
  const std::string low = dir.dir() + "echo";
  const SqFixture f = Fixture(4);
  Write(f, low, ".sqd", ".sqi");
  WriteFile(low + ".sql", "last-read records");
  // This older backup has to give way to the one made by the pack; its contents are compared
  // below.
  WriteFile(low + ".BQD", "an older backup");
  TSquishBase b(low);
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(kToday, 0, 2, true).Kept, 2);
  EXPECT_EQ(DirNames(dir.path()),
            (std::vector<std::string>{"echo.BQD", "echo.BQI", "echo.sqd", "echo.sqi", "echo.sql"}));
  EXPECT_EQ(ReadFile(low + ".BQD"), f.sqd);
  EXPECT_EQ(ReadFile(low + ".BQI"), f.sqi);
  EXPECT_EQ(ReadFile(low + ".sql"), "last-read records");
  EXPECT_EQ(b.DataStream.path(), low + ".sqd");
  // Without keeping them, a pack clears backups left by an earlier one.
  b.Pack(kToday, 0, 0, false);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));
  EXPECT_EQ(List(low).size(), 2u);
}

TEST_F(SquishTest, PackOfABaseWithoutAWholeHeaderChangesNothing) {
  // 200 bytes are less than the 256 of a base header. The base still opens, but a pack has no
  // header to carry over and gives up before it touches either file.
  WriteFile(Base() + ".SQD", std::string(200, 'x'));
  WriteFile(Base() + ".SQI", SqIndexEntry(256, 1, 0));
  const auto before = SnapshotTree(dir.path());
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(kToday, 0, 0, false).Kept, 0);
  EXPECT_TRUE(b.Opened);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST_F(SquishTest, PackCopiesOnlyWhatADamagedFrameHolds) {
  // The last frame claims far more text than the file holds.
  const SqFixture f = Fixture(2);
  ByteRecord sqd(f.sqd);
  sqd.U32(f.offsets[1] + sqframe::MsgLength, 1000000);
  WriteFile(Base() + ".SQD", sqd.bytes());
  WriteFile(Base() + ".SQI", f.sqi);
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(kToday, 0, 0, false).Kept, 2);
  const std::string out = ReadFile(Base() + ".SQD");
  // The copy stores the length it could really read. The damaged frame was the last one and its
  // text ran to the end of the file, so that length is the original one and the files become equal
  // again.
  EXPECT_EQ(out, f.sqd);  // the claim shrinks to what was there
}

// The walk to a fresh fixture of the failure and kill tests: six frames, an
// index that knows only the first four.
class SquishRewriteTest : public SquishTest {
 protected:
  void SetUp() override {
    SquishTest::SetUp();
    base = dir.dir() + "area";
    f = Fixture(6);
    WriteFile(base + ".sqd", f.sqd);
    // Index entries are 12 bytes, so the first four messages are listed and two frames are known
    // only to the chain. A reindex lists all six; a pack to four keeps frames 3 to 6. Both results
    // differ from the old list of 1 to 4.
    WriteFile(base + ".sqi", f.sqi.substr(0, 4 * 12));
    fixture = SnapshotTree(dir.path());
    oldList = List(base);
  }
  std::string base;
  SqFixture f;
  TreeSnapshot fixture;
  std::vector<Listed> oldList;
};

TEST_F(SquishRewriteTest, AFailureAtAnyStepLeavesTheOldOrTheNewBaseWhole) {
  for (const bool pack : {true, false}) {
    RestoreTree(dir.path(), fixture);
    // The base object lives only inside the run, so its files are closed before the directory is
    // listed or restored.
    auto run = [&] {
      TSquishBase b(base);
      ASSERT_TRUE(b.OpenReadWrite());
      if (pack)
        b.Pack(kToday, 0, 4, false);
      else
        b.ReIndex();
    };
    const auto steps = RecordRewriteSteps(run);
    const std::vector<Listed> newList = List(base);
    // If both lists were equal, the check for old or new would pass whatever a failure did.
    ASSERT_NE(newList, oldList);
    ASSERT_GT(steps.size(), 5u);
    ExpectOldOrNewAfterEveryFailure<std::vector<Listed>>(
        steps.size(), [&] { RestoreTree(dir.path(), fixture); },
        [&] {
          TSquishBase b(base);
          ASSERT_TRUE(b.OpenReadWrite());
          // The casts to void are needed because the two calls return different types, which a
          // conditional expression can't join.
          pack ? (void)b.Pack(kToday, 0, 4, false) : (void)b.ReIndex();
        },
        [&] { return List(base); }, oldList, newList,
        [&](std::size_t k) {
          EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"area.sqd", "area.sqi"})) << "step " << k;
        });
  }
}

TEST_F(SquishRewriteTest, AKillAtAnyMomentLeavesTheOldOrTheNewBaseWhole) {
  for (const std::string op : {"pack", "reindex"}) {
    RestoreTree(dir.path(), fixture);
    const auto steps = RecordRewriteSteps([&] {
      TSquishBase b(base);
      ASSERT_TRUE(b.OpenReadWrite());
      op == "pack" ? (void)b.Pack(kToday, 0, 4, false) : (void)b.ReIndex();
    });
    const std::vector<Listed> newList = List(base);
    bool sawOld = false, sawNew = false;
    // The last round asks for a stop one step after the final one. No kill happens then, so the
    // child must finish with exit code 0.
    for (std::size_t k = 1; k <= steps.size() + 1; ++k) {
      RestoreTree(dir.path(), fixture);
      // The pattern picks the SquishHash suite, whose test uses no files and so can't disturb the
      // base.
      const platform::ProcessResult res = RunCrashChild(kChildVar, op + "|" + base, k, "SquishHash.*");
      if (k > steps.size()) {
        EXPECT_EQ(res.exitCode, 0) << res.output;  // not stopped: the rewrite ran through
      } else {
        ASSERT_EQ(res.exitCode, 128 + SIGKILL) << op << " step " << k << ": " << res.output;
      }
      // The next writer's open clears the litter of a rewrite cut short.
      TSquishBase b(base);
      // Listing comes after an open for writing, because that open is what removes leftovers; the
      // directory check below relies on it.
      ASSERT_TRUE(b.OpenReadWrite()) << op << " step " << k;
      const auto listed = ListBase(b);
      EXPECT_TRUE(listed == oldList || listed == newList) << op << " step " << k;
      (listed == oldList ? sawOld : sawNew) = true;
      EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"area.sqd", "area.sqi"})) << op << " step " << k;
    }
    // The round without a kill gives the new list, so an old list must come from a kill. Needing
    // both shows that the kills reached the time before the switch.
    EXPECT_TRUE(sawOld && sawNew) << op;
  }
}

TEST_F(SquishTest, WritesWaitForTheLockOfAnotherWriter) {
  Write(Fixture(1));
  const auto before = SnapshotTree(dir.path());
  TSquishBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  platform::File other;  // another open file: its lock meets ours as a writer's does
  ASSERT_EQ(other.Open(Base() + ".SQD", {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  // The lock covers one byte at offset 0 of the data file, the place where writers of this base
  // meet.
  ASSERT_EQ(platform::TryLockRange(other, 0, 1), 0);
  // A short wait keeps the refused calls below from holding up the run.
  BaseLockWaitMs = 200;
  TSquishMessage m;
  m.Text = "Blocked";
  EXPECT_FALSE(b.AddMessage(m));
  b.WriteAttributes(0, 0xFFFF);
  EXPECT_EQ(b.ReIndex().Scanned, 0);
  EXPECT_EQ(b.Pack(kToday, 0, 0, false).Kept, 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
  platform::UnlockRange(other, 0, 1);
  EXPECT_TRUE(b.AddMessage(m));
  // The refused add used up no id: the same message now gets 2, right after the one in the
  // fixture.
  EXPECT_EQ(m.UMsgId, 2u);
}

TEST_F(SquishTest, AnAddAfterAnotherProgramsPackGoesIntoTheNewBase) {
  Write(Fixture(3));
  TSquishBase ours(Base()), packer(Base());
  ASSERT_TRUE(ours.OpenReadWrite());
  ASSERT_TRUE(packer.OpenReadWrite());
  // Keeping one message leaves number 3 as entry 0, the place where the other object still sees
  // message 1.
  EXPECT_EQ(packer.Pack(kToday, 0, 1, false).Kept, 1);
  // Our index entry 0 named a message that the pack dropped: no write by
  // place lands in the new base.
  const auto packed = SnapshotTree(dir.path());
  ours.WriteAttributes(0, 0xFFFF);
  EXPECT_EQ(SnapshotTree(dir.path()), packed);
  TSquishMessage m;
  m.Subject = "After the pack";
  ASSERT_TRUE(ours.AddMessage(m));  // our streams showed the old files
  const auto listed = List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].subject, "Subject 3");
  EXPECT_EQ(listed[1].subject, "After the pack");
  // The next id came through the pack unchanged at 4, and the add reads it from the new header.
  EXPECT_EQ(listed[1].umsgid, 4u);
}

}  // namespace
}  // namespace veldra::testing
