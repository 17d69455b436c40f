/*
 * Drives TPktFile through the life of a packet: building a header, telling its type, reading
 * messages, and appending directly or through a queue. Expected bytes are mostly assembled by hand
 * from little-endian words and padded strings, so reader and writer are checked against a fixed
 * layout and not merely against each other. The damage tests then cut or spoil such bytes and
 * check which messages still come out and what ReadError says. Failed and killed appends run
 * through the crash helpers, and the surviving file is read afterwards. The last test reads
 * packets written by an outside program, crashwrite.
 */
#include "msgbase/msg_pkt.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "msgbase/msg_io.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Low byte first, whatever the host's byte order: Word(280) gives the bytes 18 01 in hex. The
// result may contain zero bytes, so it has to stay a std::string and must not pass through a C
// string.
std::string Word(std::uint16_t w) { return std::string{char(w & 0xFF), char(w >> 8)}; }
// s must not be longer than n: the subtraction is unsigned and would wrap to a huge length.
std::string Padded(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), '\0'); }

PktHeaderBytes ToBytes(const std::string& s) {
  // The braces zero the array, so a string shorter than a header leaves zeros behind it; a longer
  // one is cut at the header size.
  PktHeaderBytes b{};
  std::memcpy(b.data(), s.data(), std::min(s.size(), b.size()));
  return b;
}
std::string FromBytes(const PktHeaderBytes& b) {
  // The explicit length keeps the zero bytes, which a header is full of; building from the pointer
  // alone would stop at the first one.
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A packed message as FTS-0001 lays it out, names and text as given.
std::string Packed(const std::string& to, const std::string& from, const std::string& subject,
                   const std::string& text, std::uint16_t type = 2) {
  // Seven words and a date field of 20 bytes make a fixed part of 34 bytes, and the zero-ended
  // strings follow. The cut positions in the damage test are counted from this. Names are not
  // shortened here, so a test can hand the reader fields that are too long.
  std::string m = Word(type) + Word(1) + Word(2) + Word(280) + Word(280) + Word(0) + Word(0);
  m += Padded("05 Mar 24  14:07:09", 20);
  return m + to + '\0' + from + '\0' + subject + '\0' + text + '\0';
}

// Each test works in the fixture's dir and may look at the lines collected in its log. The helpers
// here only read or build bytes, so a test writes its packet first and closes it where the
// writer's lock matters.
class PktFileTest : public testing::MsgBaseTest {
 protected:
  std::unique_ptr<TPktFile> Open(const std::string& name) {
    int r = 0;
    std::string error;
    // A failed open is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The caller still gets the null pointer and has to cope with it.
    auto f = TPktFile::OpenReadOnly(dir.file(name), r, error);
    EXPECT_TRUE(f) << error;
    return f;
  }
  // Every message of the packet; error gets the reader's last reason.
  std::vector<TPktMessage> ReadAll(const std::string& name, std::string& error) {
    std::vector<TPktMessage> out;
    auto f = Open(name);
    if (!f) return out;
    // ReadMessage returns false both at the regular end and at damage, so the loop alone can't
    // tell them apart; ReadError, taken after it, does. If the open failed, error keeps whatever
    // the caller put in it.
    for (TPktMessage m; f->ReadMessage(m);) out.push_back(m);
    error = f->ReadError();
    return out;
  }
  // Both points are 0, so the origin net stands in its ordinary place and the auxiliary field is
  // empty. The type detection cases change single words of this header and rely on that plain
  // starting point.
  std::string Header2Plus() {
    return FromBytes(TPktFile::HeaderBytes(TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, "")));
  }
};

TEST_F(PktFileTest, TypeTwoPlusHeaderOfAPointNamesItsNetInTheAuxiliaryField) {
  int r = 0;
  std::string error;
  auto f = TPktFile::CreateNew(dir.file("p.pkt"),
                               TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 3, 2, 281, 2, 4, "SECRET12X"), r, error);
  ASSERT_TRUE(f) << error;
  ASSERT_EQ(f->WriteTerminator(), 0);
  f.reset();
  // 2024-03-05 14:07:09, month 0-11; version 6.1.
  const std::string expected = Word(1) + Word(2) + Word(2024) + Word(2) + Word(5) + Word(14) + Word(7) + Word(9) +
                               Word(0) + Word(2) + Word(0xFFFF) + Word(281) + "\xEB\x06" + "SECRET12" + Word(2) +
                               Word(2) + Word(280) + std::string("\x00\x01\x00\x01", 4) + Word(1) + Word(2) + Word(2) +
                               Word(3) + Word(4) + std::string(4, '\0');
  ASSERT_EQ(expected.size(), kPktHeaderSize);
  // The two zero bytes after the header are the terminator, so a packet without messages is 60
  // bytes long.
  EXPECT_EQ(ReadFile(dir.file("p.pkt")), expected + std::string(2, '\0'));

  // Reading back undoes the detour through the auxiliary field: OrigNet must be 280 here, not
  // 0xFFFF.
  const TPktHeaderInfo info = Open("p.pkt")->HeaderInfo();
  EXPECT_EQ(info.PktType, TPktType::ptType2Plus);
  EXPECT_EQ(info.OrigNet, 280);
  EXPECT_EQ(info.OrigPoint, 3);
  EXPECT_EQ(info.OrigNode, 1);
  EXPECT_EQ(info.DestNet, 281);
  EXPECT_EQ(info.DestPoint, 4);
  EXPECT_EQ(info.OrigZone, 2);
  EXPECT_EQ(info.Password, "SECRET12");
  EXPECT_EQ(info.ProductCode, 235);
  EXPECT_EQ(info.Revision, 0x0106);
  EXPECT_EQ(info.Month, 2);
  EXPECT_EQ(info.CapabilityWord, 1);

  // The stand-alone writer names the net itself and no auxiliary net.
  platform::File raw;
  ASSERT_EQ(raw.CreateNew(dir.file("raw.pkt")), 0);
  ASSERT_EQ(WritePktHeaderRecord(raw, 2, 280, 1, 3, 2, 281, 2, 4, "SECRET12X"), 0);
  raw.Close();
  std::string plain = expected;
  // Only these two words differ from the TPktFile header. There is no terminator either, since the
  // record writer puts out the header alone.
  plain.replace(20, 2, Word(280));
  plain.replace(38, 2, Word(0));
  EXPECT_EQ(ReadFile(dir.file("raw.pkt")), plain);

  // A node's packet has its net at 20 and none at 38; a date given is kept.
  TPktHeaderInfo dated = TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 281, 2, 0, "");
  dated.Year = 2023;
  dated.Month = 11;
  dated.Day = 31;
  const std::string node = FromBytes(TPktFile::HeaderBytes(dated));
  // Months run from 0 to 11 in the file too, so 11 is December and is written unchanged.
  EXPECT_EQ(node.substr(4, 4), Word(2023) + Word(11));
  EXPECT_EQ(node.substr(20, 2), Word(280));
  EXPECT_EQ(node.substr(38, 2), Word(0));
}

TEST_F(PktFileTest, DetectTypeByTheSubVersionAndTheCapabilityWordAndItsCopy) {
  const std::string base = Header2Plus();
  auto with = [&](std::initializer_list<std::pair<std::size_t, std::string>> changes) {
    std::string s = base;
    // Each replacement covers as many bytes as it brings, so the header keeps its length and later
    // offsets stay valid however many changes are listed.
    for (const auto& [at, bytes] : changes) s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    // Each row changes just what its name says. The type 2.2 row leaves the capability words
    // intact, which shows that the 2 at offset 16 outranks them. In the row without bit 0, the
    // bytes 01 00 at 40 and 00 01 at 44 are a properly swapped pair, yet the word is 0x0100, so
    // the header still counts as plain type 2.
    TPktType type;
  } cases[] = {
      {"type 2+", base, TPktType::ptType2Plus},
      {"words 16 and 18 both 2", with({{16, Word(2)}}), TPktType::ptType22},
      {"capability without its copy", with({{40, Word(0)}}), TPktType::ptType2},
      {"copy not swapped", with({{40, std::string("\x01\x00", 2)}}), TPktType::ptType2},
      {"capability without bit 0", with({{40, std::string("\x01\x00", 2)}, {44, Word(0x0100)}}), TPktType::ptType2},
      {"other capabilities with bit 0", with({{40, std::string("\x00\x03", 2)}, {44, Word(3)}}),
       TPktType::ptType2Plus},
      {"no packet type", with({{18, Word(0)}, {40, Word(0)}}), TPktType::ptUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TPktFile::DetectType(ToBytes(c.bytes)), c.type);
  }
  // A plain type 2 header takes its zones from 34 and 36 and has no points.
  std::string plain = with({{40, Word(0)}, {34, Word(7)}, {36, Word(8)}, {46, Word(9)}, {50, Word(5)}});
  const TPktHeaderInfo info = TPktFile::ParseHeader(ToBytes(plain));
  EXPECT_EQ(info.PktType, TPktType::ptType2);
  EXPECT_EQ(info.OrigZone, 7);
  EXPECT_EQ(info.DestZone, 8);
  EXPECT_EQ(info.OrigPoint, 0);
  EXPECT_EQ(info.OrigNet, 280);
}

// No peer reads type 2.2 reliably (crashmail takes its domains for zones and
// points): the header is pinned to FSC-0045's layout by hand.
TEST_F(PktFileTest, TypeTwoTwoHeaderAsFsc0045LaysItOut) {
  // The domains fill offsets 38 to 53, where type 2+ has its auxiliary net, capability words,
  // zones and points, so the type must be known before those bytes are interpreted. Points take
  // the place of year and month, at 4 and 6. "othernet" fills its eight bytes with no zero after
  // it, so the reader has to stop at the field's width.
  const std::string fsc0045 = Word(1) + Word(2)      // origNode, destNode
                              + Word(3) + Word(4)    // origPoint, destPoint
                              + std::string(8, '\0')  // reserved
                              + Word(2) + Word(2)    // subVersion 2, version 2
                              + Word(280) + Word(281)  // origNet, destNet
                              + "\xEB\x01"             // productCode, revision
                              + Padded("PW", 8)        // password
                              + Word(2) + Word(3)      // origZone, destZone
                              + Padded("fidonet", 8) + "othernet"  // domains
                              + std::string(4, '\0');               // product data
  ASSERT_EQ(fsc0045.size(), kPktHeaderSize);
  const PktHeaderBytes bytes = ToBytes(fsc0045);
  EXPECT_EQ(TPktFile::DetectType(bytes), TPktType::ptType22);
  const TPktHeaderInfo info = TPktFile::ParseHeader(bytes);
  EXPECT_EQ(info.PktType, TPktType::ptType22);
  EXPECT_EQ(info.OrigNode, 1);
  EXPECT_EQ(info.DestNode, 2);
  EXPECT_EQ(info.OrigPoint, 3);
  EXPECT_EQ(info.DestPoint, 4);
  EXPECT_EQ(info.OrigNet, 280);
  EXPECT_EQ(info.DestNet, 281);
  EXPECT_EQ(info.OrigZone, 2);
  EXPECT_EQ(info.DestZone, 3);
  EXPECT_EQ(info.ProductCode, 235);
  EXPECT_EQ(info.Revision, 1);
  EXPECT_EQ(info.Password, "PW");
  EXPECT_EQ(info.OrigDomain, "fidonet");
  EXPECT_EQ(info.DestDomain, "othernet");
  // This layout has no date, so the year stays 0 instead of picking up the origin point from the
  // same offset.
  EXPECT_EQ(info.Year, 0);

  // "othernetwork" is longer than its field and must be cut to "othernet" for the file to equal
  // the bytes built by hand.
  const TPktHeaderInfo made =
      TPktFile::MakeHeaderInfo22(2, 280, 1, 3, 3, 281, 2, 4, "PW", "fidonet", "othernetwork");
  int r = 0;
  std::string error;
  ASSERT_TRUE(TPktFile::CreateNew(dir.file("22.pkt"), made, r, error)) << error;
  EXPECT_EQ(ReadFile(dir.file("22.pkt")), fsc0045);
  EXPECT_EQ(Open("22.pkt")->HeaderInfo().DestDomain, "othernet");
}

TEST_F(PktFileTest, NamesAreReadCutAndInStepTextsWhole) {
  const std::string text(4000, 't');
  // The names of the first message exceed what is kept: 50 and 40 characters become 35, and 80 of
  // subject become 71. The reader must still consume each field up to its zero byte; if it stopped
  // at the limit, the leftovers would be taken for the next field, and the second message would
  // come out wrong.
  WriteFile(dir.file("n.pkt"), Header2Plus() +
                                   Packed(std::string(50, 'T'), std::string(40, 'F'), std::string(80, 'S'), text) +
                                   Packed("To", "From", "Subject", "Second\r") + std::string(2, '\0'));
  // The starting value differs from every expected one, so an empty error at the end proves that
  // the reader's answer was really fetched.
  std::string error = "unset";
  const std::vector<TPktMessage> got = ReadAll("n.pkt", error);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ToName, std::string(35, 'T'));
  EXPECT_EQ(got[0].FromName, std::string(35, 'F'));
  EXPECT_EQ(got[0].Subject, std::string(71, 'S'));
  EXPECT_EQ(got[0].Text, text);
  EXPECT_EQ(got[0].OrigNet, 280);
  EXPECT_EQ(got[0].DateTime.view(), "05 Mar 24  14:07:09");
  EXPECT_EQ(got[1].ToName, "To");
  EXPECT_EQ(got[1].Subject, "Subject");
  EXPECT_EQ(got[1].Text, "Second\r");
  EXPECT_EQ(error, "") << "the terminator is the regular end";
}

TEST_F(PktFileTest, ADamagedPacketReadsUpToTheDamageAndSaysWhy) {
  const std::string first = Packed("To", "From", "One", "First\r");
  const std::string second = Packed("To", "From", "Two", "Second message text\r");
  // One character over the limit, the smallest text that has to be refused.
  const std::string huge = Packed("To", "From", "Big", std::string(kMaxMsgText + 1, 'h'));
  struct Case {
    const char* what;
    std::string after;  // the bytes after the header and the first message
    std::size_t messages;
    std::string error;
  } cases[] = {
      {"whole", second + std::string(2, '\0'), 2, ""},
      {"no terminator", second, 2, ""},
      {"cut in the text", second.substr(0, second.size() - 5), 1, "truncated"},
      {"cut in the names", second.substr(0, 38), 1, "truncated"},
      {"cut in the header", second.substr(0, 10), 1, "truncated"},
      {"one byte", std::string(1, '\0'), 1, "truncated"},
      {"unknown type", Packed("To", "From", "Three", "x", 3), 1, "message type 3"},
      {"text too long", huge, 1, "text longer than 1048576 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log belongs to the fixture and is shared by the rows, so it is emptied for the count
    // below to cover one row only.
    log.lines.clear();
    WriteFile(dir.file("d.pkt"), Header2Plus() + first + c.after);
    std::string error = "unset";
    const std::vector<TPktMessage> got = ReadAll("d.pkt", error);
    ASSERT_EQ(got.size(), c.messages);
    EXPECT_EQ(got[0].Text, "First\r");
    EXPECT_EQ(error, c.error);
    // Only the oversized text is also logged; the other kinds of damage are told through ReadError
    // alone.
    EXPECT_EQ(log.lines.size(), c.error.find("longer") != std::string::npos ? 1u : 0u);
  }

  // A file shorter than a header opens with an empty header and no message.
  WriteFile(dir.file("short.pkt"), Header2Plus().substr(0, 30));
  auto f = Open("short.pkt");
  EXPECT_EQ(f->HeaderInfo().PktType, TPktType::ptType2);
  EXPECT_EQ(f->HeaderInfo().OrigNode, 0);
  TPktMessage m;
  EXPECT_FALSE(f->ReadMessage(m));
  EXPECT_TRUE(f->AtEnd());
}

TEST_F(PktFileTest, AppendingGoesOverTheTerminatorUnderAnExclusiveLock) {
  int r = 0;
  std::string error;
  const TPktHeaderInfo info = TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, "");
  TPktMessage m;
  m.Subject = "One";
  m.Text = "First\r";
  {
    auto f = TPktFile::CreateNew(dir.file("a.pkt"), info, r, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->AppendMessage(m), 0);
    m.Subject = "Two";
    // The second append has to start on the terminator left by the first. Otherwise two zero bytes
    // would stand between the messages, and a reader would stop there.
    ASSERT_EQ(f->AppendMessage(m), 0);
  }
  {
    auto f = TPktFile::OpenAppend(dir.file("a.pkt"), r, error);
    ASSERT_TRUE(f) << error;
    int r2 = 0;
    std::string e2;
    EXPECT_FALSE(TPktFile::OpenAppend(dir.file("a.pkt"), r2, e2)) << "one writer at a time";
    EXPECT_EQ(r2, 5);
    m.Subject = "Six";
    ASSERT_EQ(f->AppendMessage(m), 0);
  }
  const std::string bytes = ReadFile(dir.file("a.pkt"));
  // m is "Six" by now, but the three subjects have equal length and the rest is the same, so this
  // one size serves for all three messages.
  const std::string one = PackedMessageBytes(m);
  EXPECT_EQ(bytes.size(), kPktHeaderSize + 3 * one.size() + 2);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  std::string readError;
  const std::vector<TPktMessage> got = ReadAll("a.pkt", readError);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].Subject, "Six");

  // A packet that does not end in a terminator is appended to at its end.
  WriteFile(dir.file("tail.pkt"), Header2Plus() + "xy");
  {
    auto f = TPktFile::OpenAppend(dir.file("tail.pkt"), r, error);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->AppendMessage(m), 0);
  }
  EXPECT_EQ(ReadFile(dir.file("tail.pkt")), Header2Plus() + "xy" + one + std::string(2, '\0'));

  // An existing packet is never created over.
  EXPECT_FALSE(TPktFile::CreateNew(dir.file("tail.pkt"), info, r, error));
  EXPECT_EQ(r, 80);
  EXPECT_EQ(error, "Cannot create file \"" + dir.file("tail.pkt") + "\": File exists");
  EXPECT_EQ(ReadFile(dir.file("tail.pkt")).substr(kPktHeaderSize, 2), "xy");
}

// Messages kept for one write give the packet that appending each gives;
// the messages are found again by their bytes among others from a place
// on, and where the messages end is told when one is not there (a piece
// of it at the end included).
TEST_F(PktFileTest, QueuedMessagesAreWrittenAsAppendedOnesAndFoundAgainByTheirBytes) {
  int r = 0;
  std::string error;
  const TPktHeaderInfo info = TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, "");
  std::vector<TPktMessage> ms(3);
  // One-digit numbers keep the three packed messages equally long, which the position check below
  // uses when it multiplies one size by three.
  for (int i = 0; i < 3; ++i) {
    ms[i].Subject = "Message " + std::to_string(i);
    ms[i].Text = "Text " + std::to_string(i) + "\r";
  }
  {
    auto f = TPktFile::CreateNew(dir.file("each.pkt"), info, r, error);
    ASSERT_TRUE(f) << error;
    for (const TPktMessage& m : ms) ASSERT_EQ(f->AppendMessage(m), 0);
  }
  auto f = TPktFile::CreateNew(dir.file("queued.pkt"), info, r, error);
  ASSERT_TRUE(f) << error;
  for (const TPktMessage& m : ms) EXPECT_FALSE(f->QueueMessage(m)) << "far from the size to write at";
  // The append position already counts the queued messages while the file on disk still holds
  // nothing but its header.
  EXPECT_EQ(f->AppendPosition(), kPktHeaderSize + 3 * PackedMessageBytes(ms[0]).size());
  EXPECT_EQ(ReadFile(dir.file("queued.pkt")).size(), kPktHeaderSize);
  ASSERT_EQ(f->WriteQueued(), 0);
  // WriteQueued must therefore add the terminator as well. Whole files are compared, so the two
  // headers must also carry the same time.
  EXPECT_EQ(ReadFile(dir.file("queued.pkt")), ReadFile(dir.file("each.pkt")));

  const std::uint64_t second = kPktHeaderSize + PackedMessageBytes(ms[0]).size();
  std::uint64_t at = 0;
  // A successful search sets at to the start of the match, here behind the first two messages. A
  // failed one sets it to where the complete messages end, which is where a writer could go on.
  EXPECT_TRUE(f->FindPackedFrom(kPktHeaderSize, PackedMessageBytes(ms[2]), at)) << "stepping over two";
  EXPECT_EQ(at, second + PackedMessageBytes(ms[1]).size());
  TPktMessage missing = ms[1];
  missing.Subject = "Never written";
  EXPECT_FALSE(f->FindPackedFrom(second, PackedMessageBytes(missing), at));
  EXPECT_EQ(at, f->AppendPosition()) << "at the terminator";
  // A piece of it at the end, as a kill amid its write leaves it.
  const std::string piece = PackedMessageBytes(missing).substr(0, 30);
  WriteFile(dir.file("cut.pkt"), ReadFile(dir.file("each.pkt")).substr(0, second) + piece);
  f = TPktFile::OpenAppend(dir.file("cut.pkt"), r, error);
  ASSERT_TRUE(f) << error;
  EXPECT_FALSE(f->FindPackedFrom(kPktHeaderSize, PackedMessageBytes(missing), at));
  // The piece is not stepped over as a message: the position stays at its first byte, and
  // EndsInPieceAt then confirms that the rest of the file is a beginning of the wanted message.
  EXPECT_EQ(at, second);
  EXPECT_TRUE(f->EndsInPieceAt(at, PackedMessageBytes(missing)));
}

TEST_F(PktFileTest, TheWritersOfHeadersAndMessagesStepByStep) {
  // An empty file can be opened for appending, and no header is put in on opening;
  // WriteHeader2Plus supplies it.
  WriteFile(dir.file("s.pkt"), "");
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(2, 280, 1), MakeNetAddress(2, 280, 2), "Subject", "To", "From");
  rec.PktOrigNet = rec.PktDestNet = 280;
  rec.PktOrigNode = 1;
  rec.PktDestNode = 2;
  rec.PktDateTime.assign("05 Mar 24  14:07:09");
  rec.Flavours = MakeFlavours({FlavourType::Hold});
  int r = 0;
  std::string error;
  {
    auto f = TPktFile::OpenAppend(dir.file("s.pkt"), r, error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->WriteHeader2Plus(2, 280, 1, 0, 2, 280, 2, 0, "PW"), 0);
    // Unlike AppendMessage, this writes no terminator, so a packet built in steps needs the
    // separate WriteTerminator. The comparison below allows exactly one.
    ASSERT_EQ(f->WriteMessage(rec, "Text\r"), 0);
    ASSERT_EQ(f->WriteTerminator(), 0);
    EXPECT_EQ(f->HeaderInfo().Password, "PW");
  }
  const TPktMessage m = PktMessageOf(rec, "Text\r");
  // The Hold flavour set on the record turns into attribute bit 9, which is 512.
  EXPECT_EQ(m.Attribute, 512);
  EXPECT_EQ(ReadFile(dir.file("s.pkt")),
            FromBytes(TPktFile::HeaderBytes(TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, "PW"))) +
                PackedMessageBytes(m) + std::string(2, '\0'));
}

TEST_F(PktFileTest, AFailedAppendLeavesThePacketAsItWas) {
  int r = 0;
  std::string error;
  {
    auto f = TPktFile::CreateNew(dir.file("f.pkt"), TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, ""),
                                 r, error);
    ASSERT_TRUE(f);
    TPktMessage m;
    m.Text = "Kept\r";
    ASSERT_EQ(f->AppendMessage(m), 0);
  }
  const std::string before = ReadFile(dir.file("f.pkt"));
  // A file-size limit just above the packet makes the next write fail.
  const std::string result = testing::DiskFullIn(before.size() + 100, [&] {
    int rr = 0;
    std::string ee;
    auto f = TPktFile::OpenAppend(dir.file("f.pkt"), rr, ee);
    TPktMessage m;
    m.Text = std::string(5000, 'l');
    // The outcome travels as text, so a failed open shows its reason in the comparison instead of
    // passing for a write error.
    return f ? std::to_string(f->AppendMessage(m)) : "not opened: " + ee;
  });
  EXPECT_EQ(result, "39") << "the write failed with disk full";
  EXPECT_EQ(ReadFile(dir.file("f.pkt")), before);
}

TEST_F(PktFileTest, AKilledAppendLeavesTheEarlierMessagesReadableAndTheCutReported) {
  int r = 0;
  std::string error;
  {
    auto f = TPktFile::CreateNew(dir.file("k.pkt"), TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, ""),
                                 r, error);
    ASSERT_TRUE(f);
    TPktMessage m;
    m.Text = "Earlier\r";
    ASSERT_EQ(f->AppendMessage(m), 0);
  }
  ASSERT_TRUE(testing::KilledIn([&] {
    // SIGKILL can't be caught, so no destructor or rollback gets to run and the file stays just as
    // the first block left it. The hook is set inside the callback, which keeps it out of this
    // process's later writes.
    SetMsgWriteHookForTests([](std::size_t) { ::raise(SIGKILL); });  // after the first block
    int rr = 0;
    std::string ee;
    auto f = TPktFile::OpenAppend(dir.file("k.pkt"), rr, ee);
    TPktMessage m;
    // Three blocks of text guarantee that the message is unfinished when the hook fires.
    m.Text = std::string(3 * kMsgWriteBlock, 'c');
    // Should the open fail, nothing raises the signal, and the assertion around KilledIn reports
    // it.
    if (f) f->AppendMessage(m);
  }));
  std::string readError;
  const std::vector<TPktMessage> got = ReadAll("k.pkt", readError);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, "Earlier\r");
  EXPECT_EQ(readError, "truncated");
}

// What crashwrite writes (type 2+ echomail and netmail packets) reads here.
TEST_F(PktFileTest, CrashwritePacketsRead) {
  testing::ExpectPeerInstalled("crashwrite");
  testing::TempDir peerTmp, out;
  // The program's working directory and its output are kept apart, and the packets are then looked
  // for in pkt below the output directory.
  const testing::PeerRun run = testing::RunCrashmailRoundtrip({"--out", out.path()}, peerTmp.path());
  ASSERT_TRUE(run.Passed()) << run.output;
  struct Case {
    const char* file;
    const char* subject;
    const char* to;
    std::uint16_t attr;
    const char* textStart;
    const char* body;
  } cases[] = {
      {"00000001.pkt", "Echo test", "All", 0, "AREA:PEERS.TEST\r", "Hello from crashwrite.\rThis is line two"},
      {"00000002.pkt", "Netmail test", "Peers Sysop", 1, "\x01INTL 2:5020/2 2:5020/1\r", "Hello, sysop.\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int r = 0;
    std::string error;
    auto f = TPktFile::OpenReadOnly(out.file(std::string("pkt/") + c.file), r, error);
    ASSERT_TRUE(f) << error;
    const TPktHeaderInfo& info = f->HeaderInfo();
    EXPECT_EQ(info.PktType, TPktType::ptType2Plus);
    EXPECT_EQ(info.ProductCode, 0xFE);
    EXPECT_EQ(info.OrigZone, 2);
    EXPECT_EQ(info.OrigNet, 5020);
    EXPECT_EQ(info.OrigNode, 1);
    EXPECT_EQ(info.DestNode, 2);
    // The date comes from the other program's run, so only its range can be checked: a month
    // counted from 1 would show here in December alone.
    EXPECT_LE(info.Month, 11);
    TPktMessage m;
    ASSERT_TRUE(f->ReadMessage(m)) << f->ReadError();
    EXPECT_EQ(m.Subject, c.subject);
    EXPECT_EQ(m.FromName, "Peer Sender");
    EXPECT_EQ(m.ToName, c.to);
    EXPECT_EQ(m.Attribute, c.attr);
    EXPECT_EQ(m.Text.substr(0, std::strlen(c.textStart)), c.textStart);
    EXPECT_NE(m.Text.find(c.body), std::string::npos) << m.Text;
    EXPECT_EQ(m.DateTime.view().size(), 19u);
    // The second read must fail with an empty reason, which proves that the packet holds one
    // message and ends regularly.
    EXPECT_FALSE(f->ReadMessage(m));
    EXPECT_EQ(f->ReadError(), "");
  }
}

}  // namespace
}  // namespace veldra
