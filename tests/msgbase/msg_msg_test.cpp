/*
 * Exercises the storage of messages as numbered *.MSG files: one class reads and writes a single
 * file, and TMsgDir scans a directory, gives out numbers, opens by number and packs. Tests plant
 * files, act on them, then compare names and raw bytes on disk. Expected bytes come from ToNetMail
 * and MsgFileBytes, so the first test pins the field offsets with literal bytes and the later ones
 * lean on it. TMsgDir makes lower-case names while the tests mostly plant upper-case ones, so in a
 * listing the case of a name shows which files a pack renamed.
 */
#include "msgbase/msg_msg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_io.h"
#include "msgbase/msg_kludges.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// The date has 19 characters, which leaves exactly one closing NUL in its 20-byte field.
TMsgMessage Message(const std::string& subject, const std::string& text = "Text\r") {
  TMsgMessage m;
  m.FromName = "Sysop";
  m.ToName = "All";
  m.Subject = subject;
  m.DateTime = "05 Mar 24  14:07:09";
  m.Text = text;
  return m;
}

// The result serves both as a file to plant and as the content expected after a write. A field
// that ToNetMail dropped would be absent on both sides of such a comparison, which is why the
// offsets are also checked literally.
std::string FileBytes(const TMsgMessage& m) {
  NetMail h;
  TMsgFile::ToNetMail(h, m);
  return MsgFileBytes(h, m.Text);
}

class MsgFileTest : public testing::MsgBaseTest {
 protected:
  // A failed open is reported here but still hands back null, so a test stops at it only if it
  // asserts the pointer itself. The numeric result is dropped; tests that need it call the
  // TMsgFile functions directly.
  std::unique_ptr<TMsgFile> Open(const std::string& name, bool readOnly = true) {
    int r = 0;
    std::string error;
    auto f = readOnly ? TMsgFile::OpenReadOnly(dir.file(name), r, error)
                      : TMsgFile::OpenReadWrite(dir.file(name), r, error);
    EXPECT_TRUE(f) << error;
    return f;
  }
  // Callers compare whole lists in byte order, where "10.MSG" comes before "7.MSG". That way a
  // stray work file or a lost message fails a test even when nobody looked for it by name.
  std::vector<std::string> Names(const std::string& d = "") {
    std::vector<std::string> names;
    platform::ListDirectory(d.empty() ? dir.path() : d, names);
    return names;
  }
  // A write into the open file keeps this number, while a new file renamed over the old one brings
  // its own. Content alone could not tell the two apart.
  std::uint64_t Inode(const std::string& name) {
    platform::FileInfo info;
    platform::StatPath(dir.file(name), info);
    return info.inode;
  }
};

TEST_F(MsgFileTest, FieldsConvertThroughTheStoredHeader) {
  TMsgMessage m = Message(std::string(80, 's'));
  m.FromName = std::string(40, 'f');
  m.OrigNet = 280;
  m.Attribute = kMsgPrivate | kMsgLocal;
  m.NextReply = 0x1234;
  NetMail h;
  TMsgFile::ToNetMail(h, m);
  const std::string bytes = MsgFileBytes(h, "Body\r\0more");
  ASSERT_EQ(bytes.size(), kNetMailSize + 5 + 1);
  // The 40-character name is cut to 35 and, below, the 80-character subject to 71, each one less
  // than the width of its field.
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'f') + '\0') << "one byte of a name stays NUL";
  EXPECT_EQ(bytes.substr(72, 72), std::string(71, 's') + '\0');
  // 280 is 0x0118 and goes out low byte first, as 18 01.
  EXPECT_EQ(bytes.substr(172, 2), std::string("\x18\x01", 2));
  // Private and local make 0x0101 together, and NextReply 0x1234 follows as 34 12, so these four
  // bytes fix the place and byte order of two neighbouring fields.
  EXPECT_EQ(bytes.substr(186, 4), std::string("\x01\x01\x34\x12", 4));
  EXPECT_EQ(bytes.substr(kNetMailSize), std::string("Body\r\0", 6)) << "a NUL would end the text early";

  // Bytes after a NUL (crashmail leaves memory there) and a full field.
  std::memcpy(h.ToUserName.data, "All\0garbage", 11);
  // This leaves no NUL in the 20 bytes. Reading still gives 19 characters, because the last byte
  // of the field does not count as text.
  std::memset(h.DateTime.data, 'd', 20);
  TMsgMessage back;
  // A header carries no text, so FromNetMail must empty this field, or a reused object would keep
  // the text of the message before.
  back.Text = "stale";
  TMsgFile::FromNetMail(back, h);
  EXPECT_EQ(back.ToName, "All");
  EXPECT_EQ(back.FromName, std::string(35, 'f'));
  EXPECT_EQ(back.DateTime, std::string(19, 'd'));
  EXPECT_EQ(back.OrigNet, 280);
  EXPECT_EQ(back.NextReply, 0x1234);
  EXPECT_EQ(back.Text, "");

  // These two helpers use the full width: six characters fill the buffer with no NUL, and
  // ZStrToStr then stops at the given size. The spare byte in the header fields is therefore kept
  // by their callers.
  char buf[6];
  TMsgFile::StrToZBuf("abcdefgh", buf, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(TMsgFile::ZStrToStr(buf, 6), "abcdef");
  TMsgFile::StrToZBuf("ab", buf, 6);
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0\0", 6));
  EXPECT_EQ(TMsgFile::ZStrToStr(buf, 6), "ab");
}

TEST_F(MsgFileTest, OpeningLoadsTheMessage) {
  const std::string header = FileBytes(Message("Subject")).substr(0, kNetMailSize);
  // Opening and loading are separate results. A header of 189 bytes or a text one byte over
  // kMaxMsgText still yields an object, but with Loaded() false and empty fields, and only the
  // oversized text is logged.
  struct Case {
    const char* what;
    std::string bytes;
    bool loaded;
    std::string subject, text;
    std::size_t logged;
  } cases[] = {
      {"whole", header + "Line\r" + '\0', true, "Subject", "Line\r", 0},
      {"garbage after the NUL", header + "Line\r" + '\0' + "junk", true, "Subject", "Line\r", 0},
      {"no NUL", header + "To the end", true, "Subject", "To the end", 0},
      {"header only", header, true, "Subject", "", 0},
      {"short header", header.substr(0, 189), false, "", "", 0},
      {"text too long", header + std::string(kMaxMsgText + 1, 'x'), false, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    WriteFile(dir.file("1.MSG"), c.bytes);
    auto f = Open("1.MSG");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Loaded(), c.loaded);
    EXPECT_EQ(f->Subject(), c.subject);
    EXPECT_EQ(f->Text(), c.text);
    EXPECT_TRUE(f->ReadOnly());
    EXPECT_EQ(log.lines.size(), c.logged);
  }
  int r = 0;
  std::string error;
  EXPECT_FALSE(TMsgFile::OpenReadOnly(dir.file("9.MSG"), r, error));
  // A file that does not exist gives null and code 2, unlike a broken one, which opens without
  // being loaded.
  EXPECT_EQ(r, 2);
  EXPECT_EQ(error, "Cannot open file \"" + dir.file("9.MSG") + "\": File not found");
}

TEST_F(MsgFileTest, TextLinesAreReadWhole) {
  const std::string header = FileBytes(Message("S")).substr(0, kNetMailSize);
  const std::string longLine(5000, 'l');
  // CR, LF and CR LF each end one line, but LF CR counts as two ends and so gives an empty line
  // between. A line end just before the NUL does not start another, empty line.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"line ends", "a\rb\nc\r\nd\r\re", {"a", "b", "c", "d", "", "e"}},
      {"LF then CR", "a\n\rb", {"a", "", "b"}},
      {"a NUL ends the text", std::string("abc\0def\r", 8), {"abc"}},
      {"after a last CR", std::string("abc\r\0", 5), {"abc"}},
      {"empty", std::string(1, '\0'), {}},
      {"a long line", longLine + "\rx", {longLine, "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.file("1.MSG"), header + c.text);
    auto f = Open("1.MSG");
    f->RewindText();
    std::vector<std::string> got;
    for (std::string line; f->ReadTextLine(line);) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    // At the end the caller's string is emptied as well, so a loop that ignores the result cannot
    // take the last line twice.
    std::string line = "stale";
    EXPECT_FALSE(f->ReadTextLine(line));
    EXPECT_EQ(line, "");
  }
}

TEST_F(MsgFileTest, HeaderRewritesStayInPlaceAndWholeRewritesReplaceTheFile) {
  WriteFile(dir.file("5.MSG"), FileBytes(Message("Original", "Old text\r")));
  const std::uint64_t inode = Inode("5.MSG");
  auto f = Open("5.MSG", false);
  ASSERT_TRUE(f && f->Loaded());
  EXPECT_FALSE(f->HasAttr(kMsgSent));
  f->SetAttr(kMsgSent | kMsgPrivate);
  f->ClearAttr(kMsgPrivate);
  // Only the Sent bit is set here, yet asking for Sent or Crash succeeds: HasAttr is true when at
  // least one of the given bits is set.
  EXPECT_TRUE(f->HasAttr(kMsgSent | kMsgCrash));
  EXPECT_FALSE(f->HasAttr(kMsgPrivate));
  f->SetSubject(std::string(100, 'n'));
  // The setter cuts at once, so the object in memory already agrees with what the 72-byte field
  // can hold.
  EXPECT_EQ(f->Subject().size(), 71u);
  f->SetDestPoint(7);
  ASSERT_EQ(f->WriteHeader(), 0);
  EXPECT_EQ(Inode("5.MSG"), inode) << "the router's Sent mark is written in place";
  TMsgMessage expected = Message(std::string(71, 'n'), "Old text\r");
  expected.Attribute = kMsgSent;
  expected.DestPoint = 7;
  EXPECT_EQ(ReadFile(dir.file("5.MSG")), FileBytes(expected));

  f->SetText("New text\r");
  ASSERT_EQ(f->WriteMessage(), 0);
  expected.Text = "New text\r";
  EXPECT_EQ(ReadFile(dir.file("5.MSG")), FileBytes(expected));
  EXPECT_NE(Inode("5.MSG"), inode) << "replaced whole in one rename";
  // After the rename the object must have moved on to the new file. A handle left on the old one
  // would write to a file that no longer has this name, and the comparison below would not find
  // the new attribute.
  f->SetAttr(kMsgKillSent);
  ASSERT_EQ(f->WriteHeader(), 0) << "the new file is open";
  expected.Attribute = kMsgSent | kMsgKillSent;
  EXPECT_EQ(ReadFile(dir.file("5.MSG")), FileBytes(expected));
  EXPECT_EQ(Names(), std::vector<std::string>{"5.MSG"});
  f.reset();

  auto ro = Open("5.MSG");
  // A read-only object refuses both kinds of write with code 5 at the moment of writing; the open
  // itself succeeds.
  EXPECT_EQ(ro->WriteHeader(), 5);
  EXPECT_EQ(ro->WriteMessage(), 5);
}

TEST_F(MsgFileTest, ANewMessageAppearsOnlyWhenStoredWhole) {
  int r = 0;
  std::string error;
  {
    // Until it is stored, the message lives under a hidden name made of a dot, the target name and
    // a suffix. The inner block ends the object's life, so the next check sees whether the work
    // file went with it.
    auto f = TMsgFile::CreateNew(dir.file("7.MSG"), r, error);
    ASSERT_TRUE(f) << error;
    EXPECT_FALSE(f->Loaded());
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(0, 7), ".7.MSG.");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{}) << "dropped before it was stored";
  {
    auto f = TMsgFile::CreateNew(dir.file("7.MSG"), r, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->StoreMessage(Message("Stored")), 0);
    f->SetAttr(kMsgSent);
    ASSERT_EQ(f->WriteHeader(), 0);
  }
  TMsgMessage stored = Message("Stored");
  stored.Attribute = kMsgSent;
  EXPECT_EQ(ReadFile(dir.file("7.MSG")), FileBytes(stored));

  // Taken names, also in the other case, and a name taken meanwhile.
  EXPECT_FALSE(TMsgFile::CreateNew(dir.file("7.MSG"), r, error));
  EXPECT_EQ(r, 80);
  WriteFile(dir.file("8.msg"), "theirs");
  EXPECT_FALSE(TMsgFile::CreateNew(dir.file("8.MSG"), r, error));
  EXPECT_EQ(r, 80);
  WriteFile(dir.file("10.MSG"), "older");
  EXPECT_FALSE(TMsgFile::CreateNew(dir.file("10.msg"), r, error));
  EXPECT_EQ(r, 80);
  {
    auto f = TMsgFile::CreateNew(dir.file("9.MSG"), r, error);
    ASSERT_TRUE(f);
    // The name was free at CreateNew and is taken before the write. WriteMessage has to answer 80
    // instead of renaming over the other program's file, and its own work file must be gone
    // afterwards.
    WriteFile(dir.file("9.MSG"), "theirs");
    f->SetSubject("Ours");
    EXPECT_EQ(f->WriteMessage(), 80);
  }
  EXPECT_EQ(ReadFile(dir.file("9.MSG")), "theirs");
  EXPECT_EQ(Names(), (std::vector<std::string>{"10.MSG", "7.MSG", "8.msg", "9.MSG"}));
}

TEST_F(MsgFileTest, AScanFindsTheHighestNumberAndRemovesOnlyDeadWorkFiles) {
  for (const char* name : {"3.msg", "12.MSG", "x.MSG", "70000.MSG", "20.txt", ".4.MSG.17.new", ".5.vd.3.new",
                           ".other.new", ".6.MSG.new"})
    WriteFile(dir.file(name), "x");
  // This object has to outlive the scan: its work file belongs to a write in progress, so Scan
  // must leave it, while .4.MSG.17.new and .5.vd.3.new have no owner and are removed.
  TMsgWorkFile live;
  ASSERT_EQ(live.Create(dir.file("13.MSG")), 0);
  TMsgDir d;
  d.Create(dir.path());
  EXPECT_EQ(d.Directory, dir.dir());
  EXPECT_FALSE(d.Scanned);
  d.Scan();
  EXPECT_TRUE(d.Scanned);
  // Neither 70000.MSG nor the live work file for 13 counts, so the highest is 12.
  EXPECT_EQ(d.HighestNumber, 12);
  std::vector<std::string> kept = {".6.MSG.new", ".other.new", platform::NamePart(live.path()), "12.MSG",
                                   "20.txt",     "3.msg",      "70000.MSG",                     "x.MSG"};
  // The suffix of the live work file is not known beforehand, so its place in the list has to be
  // found by sorting.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(), kept) << "only the work files of killed writes go";
  EXPECT_EQ(d.MsgFileName(13), dir.dir() + "13.msg");
  TMsgDir root;
  root.Create("");
  EXPECT_EQ(root.Directory, "/");
}

TEST_F(MsgFileTest, MessagesAreAddedAsTheNextFreeNumberAndOpenedByNumber) {
  WriteFile(dir.file("2.MSG"), FileBytes(Message("Two")));
  TMsgDir d;
  d.Create(dir.dir());
  EXPECT_EQ(d.AddMessage(Message("Three")), 3);
  WriteFile(dir.file("4.MSG"), "theirs");  // taken meanwhile, in the other case
  // After 3 comes 4, but 4.MSG blocks 4.msg in spite of the case, so the message lands in 5. The
  // returned number is the one really used.
  EXPECT_EQ(d.AddMessage(Message("Five")), 5);
  EXPECT_EQ(ReadFile(dir.file("5.msg")), FileBytes(Message("Five")));
  int r = 0;
  std::string error;
  auto f = d.NewMessage(r, error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->FileName(), dir.file("6.msg"));
  ASSERT_EQ(f->StoreMessage(Message("Six")), 0);
  f.reset();

  auto opened = d.OpenMessage(4, true, r, error);
  ASSERT_TRUE(opened) << "found whatever the case of its name";
  EXPECT_EQ(opened->FileName(), dir.file("4.MSG"));
  auto six = d.OpenMessage(6, false, r, error);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->Subject(), "Six");
  EXPECT_FALSE(d.OpenMessage(7, true, r, error));
  EXPECT_EQ(r, 2);

  TMsgDir missing;
  missing.Create(dir.file("missing"));
  // Zero can stand for failure because it is not a number given to a message.
  EXPECT_EQ(missing.AddMessage(Message("Lost")), 0);

  // Number 1 is never written: an empty directory, or one holding only a
  // peer's high-water mark, starts at 2.
  for (const char* mark : {"", "1.msg"}) {
    SCOPED_TRACE(mark);
    testing::TempDir area;
    if (*mark) WriteFile(area.file(mark), "mark");
    TMsgDir a;
    a.Create(area.path());
    EXPECT_EQ(a.AddMessage(Message("First")), 2);
    TMsgDir b;
    b.Create(area.path());
    auto made = b.NewMessage(r, error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->FileName(), area.file("3.msg"));
  }
}

class MsgPackTest : public MsgFileTest {
 protected:
  void Files(std::initializer_list<int> numbers) {
    for (int n : numbers) WriteFile(dir.file(std::to_string(n) + ".MSG"), FileBytes(Message("M" + std::to_string(n))));
  }
  // A limit of zero is switched off. Each call starts with a fresh TMsgDir, so the pack works from
  // what is on disk and not from an earlier scan, and ages count from the fixed test clock.
  TMsgPackStats Pack(std::uint16_t maxAge, std::uint16_t maxArrival, std::uint16_t maxCount, bool renumber,
                     bool arrival = true) {
    TMsgDir d;
    d.Create(dir.dir());
    TMsgPackStats stats;
    d.Pack(stats, testing::kMsgBaseClock, maxAge, maxArrival, maxCount, renumber, arrival);
    EXPECT_TRUE(d.Scanned);
    return stats;
  }
  // The subject starts at byte 72. Three bytes take in the closing NUL, so "M1" cannot pass for
  // "M12".
  std::string SubjectOf(const std::string& name) { return ReadFile(dir.file(name)).substr(72, 3); }
};

TEST_F(MsgPackTest, RenumberingClosesTheGaps) {
  Files({3, 7, 9});
  const TMsgPackStats s = Pack(0, 0, 0, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(SubjectOf("2.msg"), std::string("M3\0", 3));
  EXPECT_EQ(SubjectOf("4.msg"), std::string("M9\0", 3));
  EXPECT_EQ(s.Scanned, 3);
  EXPECT_EQ(s.Kept, 3);
  EXPECT_EQ(s.Purged, 0);
  EXPECT_EQ(s.BytesBefore, 3 * static_cast<std::int64_t>(FileBytes(Message("M3")).size()));
  EXPECT_EQ(s.BytesAfter, s.BytesBefore);
}

// 1.msg is the high-water mark of the peers that share the area.
TEST_F(MsgPackTest, AMaximumCountKeepsTheHighestNumbersAndZeroAndOneAreLeftAlone) {
  Files({0, 1, 2, 3, 4, 5, 6});
  const TMsgPackStats s = Pack(0, 0, 2, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"0.MSG", "1.MSG", "2.msg", "3.msg"}));
  EXPECT_EQ(SubjectOf("0.MSG"), std::string("M0\0", 3));
  EXPECT_EQ(SubjectOf("1.MSG"), std::string("M1\0", 3));
  EXPECT_EQ(SubjectOf("2.msg"), std::string("M5\0", 3));
  EXPECT_EQ(SubjectOf("3.msg"), std::string("M6\0", 3));
  // Scanned and BytesBefore include files 0 and 1, but Kept, Purged and BytesAfter do not: 7
  // scanned against 2 kept and 3 purged.
  EXPECT_EQ(s.Scanned, 7);
  EXPECT_EQ(s.Kept, 2);
  EXPECT_EQ(s.Purged, 3);
  const std::int64_t one = static_cast<std::int64_t>(FileBytes(Message("M0")).size());
  EXPECT_EQ(s.BytesBefore, 7 * one);
  EXPECT_EQ(s.BytesAfter, 2 * one);
  EXPECT_EQ(Pack(0, 0, 0, false).Scanned, 4) << "an empty pack only counts";
}

TEST_F(MsgPackTest, AgesByDateTextAndByArrivalAndNeverAFileThatCannotBeOpened) {
  const std::int64_t day = 86400;
  // A negative age writes a date that cannot be parsed, and a negative arrival age leaves the
  // arrival out. Arrival is kept in the two point fields, date half in DestPoint and time half in
  // OrigPoint, and counts only with the Received attribute.
  auto write = [&](int n, std::int64_t age, std::uint16_t attr, std::int64_t arrivalAge) {
    TMsgMessage m = Message("M" + std::to_string(n));
    m.DateTime = age < 0 ? "garbage" : FtsDateText(testing::kMsgBaseClock - age * day);
    m.Attribute = attr;
    if (arrivalAge >= 0) {
      const DosDateTime arrived = FileTimeToDosDateTime(testing::kMsgBaseClock - arrivalAge * day);
      m.DestPoint = arrived.DateHalf();
      m.OrigPoint = arrived.TimeHalf();
    }
    WriteFile(dir.file(std::to_string(n) + ".MSG"), FileBytes(m));
  };
  write(2, 40, 0, -1);             // written 40 days ago
  write(3, 10, 0, -1);             // 10 days ago
  write(4, -1, 0, -1);             // no date to judge by
  write(5, 1, kMsgReceived, 40);   // arrived 40 days ago
  write(6, 1, 0, 40);              // not received: no arrival time
  write(7, 1, kMsgReceived, 10);
  WriteFile(dir.file("8.MSG"), "short");  // broken
  write(9, 40, 0, -1);             // old, but held by another program
  // The exclusive open must last through the packs below; once it closed, number 9 would be purged
  // for its 40 days.
  platform::File holder;
  ASSERT_EQ(holder.Open(dir.file("9.MSG"), platform::OpenMode{platform::Access::Read, platform::Share::DenyAll}, true),
            0);

  const TMsgPackStats s = Pack(30, 30, 0, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"3.MSG", "4.MSG", "6.MSG", "7.MSG", "9.MSG"}));
  // The three are 2 by its written date, 5 by its arrival and 8 for being broken. 4 and 6 stay,
  // since an unknown age is no reason to delete.
  EXPECT_EQ(s.Purged, 3);
  EXPECT_EQ(s.Kept, 5);

  write(5, 1, kMsgReceived, 40);
  EXPECT_EQ(Pack(0, 30, 0, false, false).Purged, 0) << "arrival times not used";
  EXPECT_EQ(Pack(0, 30, 0, false, true).Purged, 1);
}

// What crashmail writes into *.MSG areas (2.msg on, memory left after the
// NULs of the names) reads here.
TEST_F(MsgFileTest, CrashmailMessagesRead) {
  testing::ExpectPeerInstalled("crashmail");
  testing::TempDir peerTmp, out;
  const testing::PeerRun run = testing::RunCrashmailRoundtrip({"--out", out.path()}, peerTmp.path());
  ASSERT_TRUE(run.Passed()) << run.output;
  struct Case {
    const char* file;
    const char* to;
    const char* subject;
    std::uint16_t attr, origNet, origNode, destNode;
    const char* text;
  } cases[] = {
      {"msgsys/msg/echo/2.msg", "All", "Echo test", kMsgSent, 0, 0, 0, "Hello from crashwrite.\rThis is line two"},
      {"msgsys/msg/netmail/2.msg", "Peers Sysop", "Netmail test", kMsgSent | kMsgPrivate, 5020, 1, 2,
       "\x01INTL 2:5020/2 2:5020/1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int r = 0;
    std::string error;
    auto f = TMsgFile::OpenReadOnly(out.file(c.file), r, error);
    ASSERT_TRUE(f) << error;
    EXPECT_TRUE(f->Loaded());
    EXPECT_EQ(f->FromName(), "Peer Sender");
    EXPECT_EQ(f->ToName(), c.to);
    EXPECT_EQ(f->Subject(), c.subject);
    EXPECT_EQ(f->DateTime().size(), 19u);
    EXPECT_EQ(f->Attribute(), c.attr);
    EXPECT_EQ(f->OrigNet(), c.origNet);
    EXPECT_EQ(f->OrigNode(), c.origNode);
    EXPECT_EQ(f->DestNode(), c.destNode);
    // Only part of the text is compared, so further lines around it do not matter; the NUL check
    // below makes sure that nothing behind the end of the text was read in.
    EXPECT_NE(f->Text().find(c.text), std::string::npos) << f->Text();
    EXPECT_EQ(f->Text().find('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace veldra
