#include "msgbase/msg_jam.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/msgbase/pack_kill.h"
#include "tests/support/byte_fields.h"
#include "tests/support/crash_child.h"

namespace veldra::testing {
namespace {

constexpr char kPackChildVar[] = "VELDRA_JAM_PACK_CHILD";

// The child of the kill test: packs the base named in the variable
// ("<base>|<step>") and kills itself with SIGKILL at that step of the pack.
[[maybe_unused]] ::testing::Environment* const kPackChild =
    ::testing::AddGlobalTestEnvironment(new PackChild(kPackChildVar, [](const std::string& path) {
      TJamBase base(path);
      if (!base.OpenReadWrite()) return 3;
      base.Pack(1709647629, 0, 0, 0, false, false);
      return base.Opened ? 0 : 4;
    }));

std::vector<std::int32_t> Numbers(const std::vector<JamListed>& listed) {
  std::vector<std::int32_t> v;
  for (const auto& l : listed) v.push_back(l.number);
  return v;
}

class JamTest : public MsgBaseTest {
 protected:
  void TearDown() override {
    SetBaseRewriteHookForTests(nullptr);
    ResetJamForTests();
    MsgBaseTest::TearDown();
  }
  std::string Base() const { return dir.dir() + "AREA"; }

  // A base of n sample messages (numbered from 1); those in deleted are
  // marked deleted, message i written i days before the clock.
  void Fill(int n, const std::set<int>& deleted = {}, const std::string& base = {}) {
    const std::string path = base.empty() ? Base() : base;
    if (!Exists(path + ".JHR") && !Exists(path + ".jhr")) MakeEmptyJamBase(path);
    TJamBase b(path);
    ASSERT_TRUE(b.OpenReadWrite());
    for (int i = 1; i <= n; ++i) {
      TJamMessage m = SampleJamMessage(i, static_cast<std::int32_t>(kMsgBaseClock - (n - i + 1) * 86400));
      if (deleted.count(i)) m.Attribute |= MSG_DELETED;
      ASSERT_TRUE(b.AddMessage(m));
    }
  }

  std::vector<JamListed> List(const std::string& base = {}) {
    TJamBase b(base.empty() ? Base() : base);
    if (!b.OpenReadOnly()) return {};
    return ListJamBase(b);
  }

  // The listing of the live messages of Fill(n, deleted) as a pack without
  // renumbering leaves them: a gap for each deleted one after the first.
  static std::vector<JamListed> Survivors(const std::vector<JamListed>& all) {
    std::vector<JamListed> out;
    for (const auto& l : all) {
      if (l.deleted && out.empty()) continue;
      out.push_back(l.deleted ? JamListed{-1, "", "", false} : l);
    }
    return out;
  }

  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& n : DirNames(dir.path())) files[n] = ReadFile(dir.file(n));
    return files;
  }
  void Restore(const std::map<std::string, std::string>& files) {
    for (const auto& n : DirNames(dir.path())) platform::RemoveFile(dir.file(n));
    for (const auto& [n, data] : files) WriteFile(dir.file(n), data);
  }
};

TEST(JamCrc, KnownValues) {
  EXPECT_EQ(TJamBase::JamCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(TJamBase::JamCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(TJamBase::JamNameCrc("All"), 0xC4E78E22u);
  EXPECT_EQ(TJamBase::JamNameCrc("ABC"), TJamBase::JamCrc("abc"));
  EXPECT_EQ(TJamBase::JamNameCrc("\x8E-Z"), TJamBase::JamCrc("\x8E-z"));  // only A-Z change
}

TEST_F(JamTest, FirstAddsWriteTheBaseHeaderHeadersAndIndexAtTheirOffsets) {
  MakeEmptyJamBase(Base());
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_FALSE(b.BaseHdrValid);
  TJamMessage m1 = SampleJamMessage(1), m2 = SampleJamMessage(2);
  ASSERT_TRUE(b.AddMessage(m1));
  ASSERT_TRUE(b.AddMessage(m2));
  EXPECT_EQ(m1.MessageNumber, 1);
  EXPECT_EQ(m1.HdrOffset, 1024);
  EXPECT_EQ(m2.MessageNumber, 2);
  EXPECT_EQ(m2.TxtOffset, static_cast<std::int32_t>(m1.Text.size()));
  b.Close();

  const std::string jhr = ReadFile(Base() + ".JHR"), jdx = ReadFile(Base() + ".JDX");
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(U32At(jhr, 4), static_cast<std::uint32_t>(kMsgBaseClock));  // DateCreated
  EXPECT_EQ(U32At(jhr, 8), 2u);                                           // ModCounter
  EXPECT_EQ(U32At(jhr, 12), 2u);                                          // ActiveMsgs
  EXPECT_EQ(U32At(jhr, 16), 0xFFFFFFFFu);                                 // PasswordCRC
  EXPECT_EQ(U32At(jhr, 20), 1u);                                          // BaseMsgNum
  const std::uint32_t sub1 = U32At(jhr, 1024 + 8);
  const std::size_t second = 1024 + 76 + sub1;
  EXPECT_EQ(static_cast<std::int32_t>(second), m2.HdrOffset);
  EXPECT_EQ(jhr.size(), second + 76 + U32At(jhr, second + 8));
  EXPECT_EQ(jhr.substr(1024, 4), std::string("JAM\0", 4));
  EXPECT_EQ(U16At(jhr, 1024 + 4), 1u);                      // Revision
  EXPECT_EQ(U32At(jhr, 1024 + 16), m1.MSGIDcrc);            // MSGIDcrc
  EXPECT_EQ(U32At(jhr, 1024 + 48), 1u);                     // MessageNumber
  EXPECT_EQ(U32At(jhr, 1024 + 52), MSG_TYPEECHO | MSG_LOCAL);
  EXPECT_EQ(U32At(jhr, 1024 + 60), 0u);                     // TxtOffset
  EXPECT_EQ(U32At(jhr, 1024 + 64), m1.Text.size());         // TxtLen
  EXPECT_EQ(U32At(jhr, second + 48), 2u);
  // The first subfield: sender name, HiID 0.
  EXPECT_EQ(U16At(jhr, 1100), JAMSFLD_SENDERNAME);
  EXPECT_EQ(U16At(jhr, 1102), 0u);
  EXPECT_EQ(U32At(jhr, 1104), 8u);
  EXPECT_EQ(jhr.substr(1108, 8), "Sender 1");
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(U32At(jdx, 0), 0xC4E78E22u);
  EXPECT_EQ(U32At(jdx, 4), 1024u);
  EXPECT_EQ(U32At(jdx, 12), second);
  EXPECT_EQ(ReadFile(Base() + ".JDT"), m1.Text + m2.Text);

  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_TRUE(b.BaseHdrValid);
  EXPECT_EQ(b.MessageCount(), 2);
  TJamMessage back;
  ASSERT_TRUE(b.ReadMessage(1, back));
  EXPECT_EQ(back.FromName, "Sender 2");
  EXPECT_EQ(back.ToName, "All");
  EXPECT_EQ(back.Subject, "Subject 2");
  EXPECT_EQ(back.OrigAddr, "2:5020/1.0");
  EXPECT_EQ(back.MsgId, m2.MsgId);
  EXPECT_EQ(back.Pid, "VELDRA 6.01");
  EXPECT_EQ(back.Text, m2.Text);
  EXPECT_EQ(back.DateWritten, m2.DateWritten);
  std::vector<std::uint16_t> ids;
  for (const auto& s : back.SubFields) ids.push_back(s.Id);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{2, 3, 6, 0, 4, 7, 2000, 2001, 2001, 2002}));
}

TEST_F(JamTest, OpensWholeBasesOnlyAndFindsTheirFilesInEitherCase) {
  TJamBase b(Base());
  EXPECT_FALSE(b.OpenReadWrite());
  EXPECT_FALSE(b.OpenReadOnly());
  EXPECT_TRUE(DirNames(dir.path()).empty());  // nothing is created
  WriteFile(Base() + ".JHR", "");
  WriteFile(Base() + ".JDT", "");
  EXPECT_FALSE(b.OpenReadWrite());
  EXPECT_FALSE(b.Opened);

  // Upper case first, then lower case, else the extension as given.
  const std::string low = dir.dir() + "echo";
  WriteFile(low + ".JHR", "");
  WriteFile(low + ".jhr", "");
  WriteFile(low + ".jdt", "");
  TJamBase e(low);
  EXPECT_EQ(e.LocateFile(".jhr"), low + ".JHR");
  EXPECT_EQ(e.LocateFile(".JDT"), low + ".jdt");
  EXPECT_EQ(e.LocateFile(".Jdx"), low + ".Jdx");
  platform::RemoveFile(low + ".JHR");
  WriteFile(low + ".jdx", "");
  EXPECT_TRUE(e.OpenReadWrite());
  EXPECT_EQ(e.HdrStream.path(), low + ".jhr");

  // Another program's exclusive hold refuses both opens.
  e.Close();
  platform::File holder;
  ASSERT_EQ(holder.Open(low + ".jdt", {platform::Access::ReadWrite, platform::Share::DenyAll}, true), 0);
  TJamBase other(low);
  EXPECT_FALSE(other.OpenReadOnly());
  EXPECT_FALSE(other.OpenReadWrite());
}

TEST_F(JamTest, ReadsStayInsideTheFilesOfADamagedBase) {
  Fill(2);
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadOnly());
  TJamMessage first;
  ASSERT_TRUE(b.ReadMessage(0, first));
  const std::int32_t second = b.MessageCount() > 1 ? [&] {
    JamIdxRec e;
    b.ReadIndex(1, e);
    return static_cast<std::int32_t>(e.HdrOffset.get());
  }() : 0;
  b.Close();
  const std::string jhr = ReadFile(Base() + ".JHR");
  const std::string jdt = ReadFile(Base() + ".JDT");

  // The second header claims far more subfields and text than the files
  // hold, and its last subfield runs past the end.
  ByteRecord damaged(jhr);
  damaged.U32(second + 8, 0x7FFFFFF0).U32(second + 64, 0x7FFFFFF0);
  std::string cut = damaged.bytes().substr(0, jhr.size() - 3);
  WriteFile(Base() + ".JHR", cut);
  WriteFile(Base() + ".JDX", ReadFile(Base() + ".JDX") + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + "xyz");
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.MessageCount(), 3);  // a torn entry does not count
  TJamMessage m;
  ASSERT_TRUE(b.ReadMessage(1, m));
  EXPECT_EQ(m.Subject, "Subject 2");
  EXPECT_EQ(m.Text, jdt.substr(static_cast<std::size_t>(m.TxtOffset)));  // cut at the end of the text file
  EXPECT_FALSE(m.SubFields.empty());
  EXPECT_EQ(m.SubFields.back().Id, JAMSFLD_SEENBY2D);  // the PATH item was cut off
  EXPECT_FALSE(b.ReadMessage(2, m));  // a gap entry
  EXPECT_EQ(m.MessageNumber, 0);
  EXPECT_FALSE(b.ReadMessage(3, m));
  JamHdr h;
  EXPECT_FALSE(b.ReadHeaderAt(static_cast<std::int64_t>(cut.size()) - 75, h));
  EXPECT_FALSE(b.ReadHeaderAt(-1, h));
  EXPECT_EQ(b.ReadText(static_cast<std::int64_t>(jdt.size()), 10), "");
  EXPECT_EQ(b.ReadText(0, -5), "");
  EXPECT_EQ(b.ReadText(3, 4), jdt.substr(3, 4));
  // A header without the signature is no message.
  EXPECT_FALSE(b.ReadMessageAt(1025, m));
  EXPECT_TRUE(m.Text.empty() && m.SubFields.empty());

  // Subfield lengths: one reaching past the declared length is cut to it, a
  // negative one reads as empty, and an area beyond the end of the file
  // gives what was whole before it and false.
  auto head = [](std::uint16_t id, std::uint32_t len) { return ByteRecord(8).U16(0, id).U32(4, len).bytes(); };
  struct SubCase {
    std::string area;
    std::int64_t declared;
    bool whole;
    TJamSubFields items;
  };
  const SubCase subCases[] = {
      {head(6, 100) + "abcdef", 11, true, {{6, "abc"}}},
      {head(6, 0xFFFFFFFB) + head(7, 2) + "ab", 18, true, {{6, ""}, {7, "ab"}}},
      {head(6, 3) + "abc" + head(7, 2) + "ab", 1000, false, {{6, "abc"}, {7, "ab"}}},
      {head(6, 3) + "abc" + head(7, 9) + "ab", 1000, false, {{6, "abc"}}},
      {head(6, 3) + "abc" + "1234567", 18, true, {{6, "abc"}}},  // a remainder under 8 bytes is skipped
  };
  for (const auto& c : subCases) {
    WriteFile(dir.file("S.JHR"), std::string(1024, '\0') + c.area);
    WriteFile(dir.file("S.JDT"), "");
    WriteFile(dir.file("S.JDX"), "");
    TJamBase s(dir.dir() + "S");
    ASSERT_TRUE(s.OpenReadOnly());
    TJamSubFields list;
    s.HdrStream.Seek(1024);
    EXPECT_EQ(s.ReadSubFields(c.declared, list), c.whole) << c.declared;
    EXPECT_EQ(list, c.items) << c.declared;
  }
  TJamSubFields list;

  // A closed base reads nothing.
  b.Close();
  EXPECT_EQ(b.MessageCount(), 0);
  EXPECT_FALSE(b.ReadMessage(0, m));
  EXPECT_EQ(b.ReadText(0, 10), "");
  EXPECT_FALSE(b.ReadSubFields(10, list));
}

TEST(JamSubFields, NamedStringsAndFurtherItems) {
  TJamMessage m;
  m.SubFields = {{JAMSFLD_SUBJECT, "first"}, {JAMSFLD_FLAGS, "IMM"}, {2000, "TZUTC: 0100"},
                 {JAMSFLD_SUBJECT, "second"}, {JAMSFLD_DADDRESS, "1:2/3.0"}};
  m.Pid = "left over";
  TJamBase::SubFieldsToMessage(m);
  EXPECT_EQ(m.Subject, "second");  // a later item wins
  EXPECT_EQ(m.Flags, "IMM");
  EXPECT_EQ(m.DestAddr, "1:2/3.0");
  EXPECT_EQ(m.Pid, "");
  EXPECT_EQ(m.SubFields.size(), 5u);

  TJamMessage a;
  a.FromName = "From";
  a.Flags = "DIR";
  a.SubFields = {{JAMSFLD_SUBJECT, "dropped: a named id"}, {2001, "1/2"}, {2001, "1/2"}, {2001, "1/3"},
                 {JAMSFLD_SENDERNAME, "From"}, {2000, "Via x"}};
  TJamSubFields list;
  TJamBase::MessageToSubFields(list, a);
  EXPECT_EQ(list, (TJamSubFields{{2, "From"}, {2003, "DIR"}, {2001, "1/2"}, {2001, "1/3"}, {2000, "Via x"}}));

  TJamBase::SetSubField(list, 2001, "9/9");
  TJamBase::SetSubField(list, 7, "PID");
  EXPECT_EQ(TJamBase::GetSubField(list, 2001), "9/9");
  EXPECT_EQ(TJamBase::GetSubField(list, 7), "PID");
  EXPECT_EQ(TJamBase::GetSubField(list, 5), "");
  EXPECT_EQ(list.size(), 6u);

  std::string bytes;
  TJamBase::EncodeSubFields(bytes, {{2000, "ab"}, {3, ""}});
  EXPECT_EQ(bytes, std::string("\xD0\x07\0\0\x02\0\0\0ab\x03\0\0\0\0\0\0\0", 18));
}

TEST_F(JamTest, AMessageReadBackAndAddedAgainKeepsEverySubfield) {
  MakeEmptyJamBase(Base());
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  TJamMessage m = SampleJamMessage(1);
  m.ReplyId = "2:5020/9 1234abcd";
  m.Flags = "NPD";
  m.DestAddr = "2:5020/2.0";
  m.SubFields.push_back({JAMSFLD_SEENBY2D, "5020/1 2"});  // an exact copy: stored once
  m.SubFields.push_back({9999, "unknown id"});
  ASSERT_TRUE(b.AddMessage(m));
  TJamMessage first, again;
  ASSERT_TRUE(b.ReadMessage(0, first));
  EXPECT_EQ(std::count(first.SubFields.begin(), first.SubFields.end(), TJamSubFieldItem{2001, "5020/1 2"}), 1);
  EXPECT_EQ(TJamBase::GetSubField(first.SubFields, 9999), "unknown id");
  TJamMessage copy = first;
  ASSERT_TRUE(b.AddMessage(copy));
  ASSERT_TRUE(b.ReadMessage(1, again));
  EXPECT_EQ(again.SubFields, first.SubFields);
  EXPECT_EQ(again.Text, first.Text);
  EXPECT_EQ(again.ReplyId, "2:5020/9 1234abcd");
  EXPECT_EQ(again.MessageNumber, 2);
}

TEST_F(JamTest, ReadOnlyAndClosedBasesAreNeverWritten) {
  Fill(3, {2});
  const auto before = Snapshot();
  TJamBase b(Base());
  TJamMessage m = SampleJamMessage(9);
  JamHdr h{};
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_TRUE(b.OpenReadOnly());
    }
    EXPECT_FALSE(b.AddMessage(m));
    EXPECT_FALSE(b.WriteHeaderAt(1024, h));
    EXPECT_EQ(b.ReIndex(true).Scanned, 0);
    EXPECT_EQ(b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 1, 1, 1, true, true).Scanned, 0);
    b.WriteBaseHeader();
  }
  EXPECT_EQ(Snapshot(), before);
  // A header write never lands on the base header or past the end.
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_FALSE(b.WriteHeaderAt(1000, h));
  EXPECT_FALSE(b.WriteHeaderAt(static_cast<std::int64_t>(ReadFile(Base() + ".JHR").size()) - 75, h));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(JamTest, DeletingThroughAHeaderWrite) {
  Fill(2);
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  JamIdxRec e;
  ASSERT_TRUE(b.ReadIndex(1, e));
  JamHdr h;
  ASSERT_TRUE(b.ReadHeaderAt(e.HdrOffset.get(), h));
  h.Attribute = h.Attribute.get() | MSG_DELETED;
  ASSERT_TRUE(b.WriteHeaderAt(e.HdrOffset.get(), h));
  TJamMessage m;
  ASSERT_TRUE(b.ReadMessage(1, m));  // still read, marked
  EXPECT_TRUE(TJamBase::HasAttr(m.Attribute, MSG_DELETED));
  EXPECT_EQ(m.Subject, "Subject 2");
}

struct ReIndexCase {
  std::set<int> deleted;
  bool renumber;
  std::vector<std::int32_t> numbers;  // per index entry, -1 a gap
  std::int32_t baseMsgNum;
};

TEST_F(JamTest, ReIndexTable) {
  const ReIndexCase cases[] = {
      {{}, false, {1, 2, 3, 4, 5, 6}, 1},
      {{2, 3}, false, {1, -1, -1, 4, 5, 6}, 1},
      {{1, 2}, false, {3, 4, 5, 6}, 3},  // gone in front: the base number rises
      {{6}, false, {1, 2, 3, 4, 5, -1}, 1},
      {{1, 2, 3, 4, 5, 6}, false, {}, 7},
      {{2, 3}, true, {1, 2, 3, 4}, 1},
      {{1, 6}, true, {1, 2, 3, 4}, 1},
  };
  for (const auto& c : cases) {
    Restore({});
    Fill(6, c.deleted);
    std::vector<JamListed> all = List();
    TJamBase b(Base());
    ASSERT_TRUE(b.OpenReadWrite());
    const std::uint32_t mod = b.BaseHdr.ModCounter.get();
    const TJamReIndexStats st = b.ReIndex(c.renumber);
    EXPECT_EQ(st.Scanned, 6);
    EXPECT_EQ(st.Deleted, static_cast<std::int32_t>(c.deleted.size()));
    EXPECT_EQ(st.Indexed, 6 - static_cast<std::int32_t>(c.deleted.size()));
    EXPECT_EQ(Numbers(ListJamBase(b)), c.numbers) << c.deleted.size() << " renumber " << c.renumber;
    EXPECT_EQ(b.BaseHdr.BaseMsgNum.get(), c.baseMsgNum);
    EXPECT_EQ(b.BaseHdr.ActiveMsgs.get(), static_cast<std::uint32_t>(st.Indexed));
    EXPECT_EQ(b.BaseHdr.ModCounter.get(), mod + 1);
    // Index entry n holds message BaseMsgNum + n, and the next add follows on.
    const auto listed = ListJamBase(b);
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i].number != -1) {
        EXPECT_EQ(listed[i].number, c.baseMsgNum + static_cast<std::int32_t>(i));
      }
    TJamMessage next = SampleJamMessage(7);
    ASSERT_TRUE(b.AddMessage(next));
    EXPECT_EQ(next.MessageNumber, c.baseMsgNum + static_cast<std::int32_t>(c.numbers.size()));
    EXPECT_EQ(ReadFile(Base() + ".JDT").size(), 0u + [&] {
      std::size_t n = 0;
      for (const auto& l : all) n += l.text.size();
      return n + next.Text.size();
    }());  // the texts are not touched
    EXPECT_TRUE(std::none_of(DirNames(dir.path()).begin(), DirNames(dir.path()).end(),
                             [](const std::string& n) { return n[0] == '.'; }));
  }
}

struct PackCase {
  std::set<int> deleted;
  std::uint16_t ageWritten, ageReceived, maxCount;
  bool renumber;
  std::vector<int> kept;  // sample numbers that survive
  std::int32_t purged;
};

TEST_F(JamTest, PackTable) {
  // Twelve messages; message i was written 13 - i days ago.
  const PackCase cases[] = {
      {{}, 0, 0, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {{4, 9}, 0, 0, 8, false, {3, 5, 6, 7, 8, 10, 11, 12}, 2},  // ten live, the last eight stay
      {{4, 9}, 0, 0, 8, true, {3, 5, 6, 7, 8, 10, 11, 12}, 2},
      {{1, 12}, 0, 0, 0, false, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0},
      {{}, 5, 0, 0, false, {8, 9, 10, 11, 12}, 7},  // older than five whole days go
      {{}, 0, 5, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},  // nothing was received
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, 0, 0, false, {}, 0},
  };
  for (const auto& c : cases) {
    Restore({});
    Fill(12, c.deleted);
    const std::vector<JamListed> all = List();
    TJamBase b(Base());
    ASSERT_TRUE(b.OpenReadWrite());
    const std::int64_t before = static_cast<std::int64_t>(
        ReadFile(Base() + ".JHR").size() + ReadFile(Base() + ".JDT").size() + ReadFile(Base() + ".JDX").size());
    const TJamPackStats st = b.Pack(static_cast<std::int32_t>(kMsgBaseClock), c.ageWritten, c.ageReceived,
                                    c.maxCount, c.renumber, false);
    EXPECT_TRUE(b.Opened && !b.ReadOnly);
    EXPECT_EQ(st.Scanned, 12);
    EXPECT_EQ(st.Kept, static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(st.Purged, c.purged);
    EXPECT_EQ(st.Deleted, static_cast<std::int32_t>(c.deleted.size()));
    EXPECT_EQ(st.BytesBefore, before);
    EXPECT_EQ(st.BytesAfter, static_cast<std::int64_t>(ReadFile(Base() + ".JHR").size() +
                                                      ReadFile(Base() + ".JDT").size() +
                                                      ReadFile(Base() + ".JDX").size()));
    // The survivors with their texts; without renumbering under their own
    // numbers with gaps for the ones gone between, with it from 1.
    std::vector<JamListed> want;
    std::int32_t last = 0;
    for (int k : c.kept) {
      JamListed l = all[static_cast<std::size_t>(k - 1)];
      if (c.renumber) l.number = static_cast<std::int32_t>(want.size()) + 1;
      while (!c.renumber && last != 0 && ++last < l.number) want.push_back({-1, "", "", false});
      want.push_back(l);
      last = l.number;
    }
    while (!c.renumber && last != 0 && last++ < 12) want.push_back({-1, "", "", false});
    EXPECT_EQ(ListJamBase(b), want) << "case with " << c.kept.size() << " kept";
    const std::int32_t base = c.renumber ? 1 : (c.kept.empty() ? 13 : c.kept.front());
    EXPECT_EQ(b.BaseHdr.BaseMsgNum.get(), base);
    EXPECT_EQ(b.BaseHdr.ActiveMsgs.get(), c.kept.size());
    TJamMessage next = SampleJamMessage(13);
    ASSERT_TRUE(b.AddMessage(next));
    if (!c.renumber && !c.kept.empty()) {
      EXPECT_EQ(next.MessageNumber, 13);  // no number is handed out twice
    }
    EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JHR", "AREA.JLR"}));
  }
}

TEST_F(JamTest, PackKeepsLowerCaseNamesTheLastReadFileAndOnRequestTheOldFiles) {
  const std::string low = dir.dir() + "echo";
  MakeEmptyJamBase(low, true);
  WriteFile(low + ".jlr", "last-read records");
  Fill(5, {2}, low);
  const std::string oldHdr = ReadFile(low + ".jhr"), oldTxt = ReadFile(low + ".jdt"), oldIdx = ReadFile(low + ".jdx");
  WriteFile(low + ".BHR", "an older backup");
  TJamBase b(low);
  ASSERT_TRUE(b.OpenReadWrite());
  EXPECT_EQ(b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 0, 0, 0, false, true).Kept, 4);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"echo.BDT", "echo.BDX", "echo.BHR", "echo.jdt",
                                                            "echo.jdx", "echo.jhr", "echo.jlr"}));
  EXPECT_EQ(ReadFile(low + ".jlr"), "last-read records");
  EXPECT_EQ(ReadFile(low + ".BHR"), oldHdr);
  EXPECT_EQ(ReadFile(low + ".BDT"), oldTxt);
  EXPECT_EQ(ReadFile(low + ".BDX"), oldIdx);
  EXPECT_EQ(b.HdrStream.path(), low + ".jhr");
  EXPECT_EQ(List(low).size(), 5u);  // four and the gap of message 2
  // Without keeping them, a pack clears backups left by an earlier one.
  b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 0, 0, 0, true, false);
  EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"echo.jdt", "echo.jdx", "echo.jhr", "echo.jlr"}));
  EXPECT_EQ(Numbers(List(low)), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST_F(JamTest, PackOfABaseWithoutAWholeHeaderChangesNothing) {
  WriteFile(Base() + ".JHR", std::string(500, 'x'));
  WriteFile(Base() + ".JDT", "text");
  WriteFile(Base() + ".JDX", "");
  const auto before = Snapshot();
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  const TJamPackStats st = b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 0, 0, 0, true, false);
  EXPECT_EQ(st.Scanned, 0);
  EXPECT_EQ(st.Kept, 0);
  EXPECT_TRUE(b.Opened);
  EXPECT_EQ(Snapshot(), before);
}

// The steps a pack of the fixture base goes through, in order.
std::vector<std::pair<BaseRewriteStep, std::string>> RecordPackSteps(const std::string& base) {
  std::vector<std::pair<BaseRewriteStep, std::string>> steps;
  SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string& name) {
    steps.emplace_back(s, platform::NamePart(name));
    return 0;
  });
  TJamBase b(base);
  b.OpenReadWrite();
  b.Pack(1709647629, 0, 0, 0, false, false);
  SetBaseRewriteHookForTests(nullptr);
  return steps;
}

TEST_F(JamTest, PackThatFailsAtAnyStepLeavesTheOldOrTheNewBaseWhole) {
  Fill(6, {2, 5});
  const auto fixture = Snapshot();
  const std::vector<JamListed> oldList = List(), newList = Survivors(oldList);
  const auto steps = RecordPackSteps(Base());
  ASSERT_GT(steps.size(), 10u);
  std::size_t sawOld = 0, sawNew = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    Restore(fixture);
    std::size_t step = 0;
    SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) { return step++ == k ? 39 : 0; });
    TJamBase b(Base());
    ASSERT_TRUE(b.OpenReadWrite());
    EXPECT_THROW(b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 0, 0, 0, false, false), RunTimeError);
    SetBaseRewriteHookForTests(nullptr);
    b.Close();
    TJamBase again(Base());
    ASSERT_TRUE(again.OpenReadWrite()) << "step " << k;
    const auto listed = ListJamBase(again);
    EXPECT_TRUE(listed == oldList || listed == newList) << "step " << k;
    (listed == oldList ? sawOld : sawNew)++;
    EXPECT_EQ(DirNames(dir.path()), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JHR", "AREA.JLR"}))
        << "step " << k;
  }
  EXPECT_GT(sawOld, 0u);
  EXPECT_GT(sawNew, 0u);
}

// crashmail as another writer of a JAM base: a system 2:5020/2 whose echo
// area PEERS.TEST is the base, fed by packets of its link 2:5020/1.
class CrashmailTosser {
 public:
  explicit CrashmailTosser(const std::string& basePath) : prefs_(root_.file("crashmail.prefs")) {
    for (const char* d : {"in", "out", "tmp", "netmail", "bad"}) platform::MakeDirPath(root_.file(d));
    const std::string r = root_.path();
    WriteFile(prefs_, "SYSOP \"Peers Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 5\n" +
                          "DUPEFILE \"" + r + "/dupes\" 1000\nDUPEMODE BAD\nDEFAULTZONE 2\n" + "INBOUND \"" + r +
                          "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r + "/tmp\"\nCREATEPKTDIR \"" + r +
                          "/tmp\"\nPACKETDIR \"" + r + "/out\"\nSTATSFILE \"" + r + "/stats\"\nIMPORTSEENBY\nNOROUTE\nAKA 2:5020/2\n" +
                          "DOMAIN \"fidonet\"\nNODE 2:5020/1 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:5020/2 MSG \"" + r +
                          "/netmail\"\nAREA \"BAD\" 2:5020/2 MSG \"" + r + "/bad\"\n" +
                          "AREA \"PEERS.TEST\" 2:5020/2 JAM \"" + basePath + "\"\nEXPORT 2:5020/1\n");
  }
  // Tosses the packet; the log lines of the run.
  std::string Toss(const std::string& packet) {
    WriteFile(root_.file("in/0000abcd.pkt"), packet);
    platform::ProcessResult res;
    platform::ProcessOptions opt;
    opt.captureOutput = true;
    platform::RunProcess({"crashmail", "SETTINGS", prefs_, "TOSS"}, opt, res);
    const std::string log = ReadFile(root_.file("crashmail.log"));
    WriteFile(root_.file("crashmail.log"), "");
    return log;
  }

 private:
  TempDir root_;
  std::string prefs_;
};

// A pack killed at every step, and then: our next open alone finds the old
// or the new base whole; crashmail tossing into what the kill left, before
// our next open, loses nothing, and after that open the base is whole to a
// strict reader and to jamnntpd, with crashmail's messages after the others.
TEST_F(JamTest, PackKilledAtAnyMomentLeavesTheOldOrTheNewBaseWhole) {
  const std::string base = dir.dir() + "area";  // lower case, as the peers want it
  MakeEmptyJamBase(base, true);
  Fill(6, {2, 5}, base);
  const auto fixture = Snapshot();
  const std::vector<JamListed> oldList = List(base), newList = Survivors(oldList);
  const auto steps = RecordPackSteps(base);
  const std::vector<std::string> files = {"area.jdt", "area.jdx", "area.jhr", "area.jlr"};
  const std::string packet = BuildPacket({SamplePktMessage(1), SamplePktMessage(2)});
  std::set<std::string> servedBy;  // the states jamnntpd was shown
  for (std::size_t k = 1; k <= steps.size() + 1; ++k) {
    Restore(fixture);
    const platform::ProcessResult res = RunCrashChild(kPackChildVar, base, k, "JamCrc.*");
    if (k > steps.size()) {
      EXPECT_EQ(res.exitCode, 0) << res.output;  // not stopped: the pack ran through
      EXPECT_EQ(List(base), newList);
      break;
    }
    ASSERT_EQ(res.exitCode, 128 + SIGKILL) << "step " << k << ": " << res.output;
    const auto killed = Snapshot();
    const auto& [step, name] = steps[k - 1];
    const bool renamed = k >= 2 && steps[k - 2].first == BaseRewriteStep::Rename && step != BaseRewriteStep::Rename;
    const std::string state = step == BaseRewriteStep::Rename ? "before renaming " + name
                              : step == BaseRewriteStep::Build ? "building"
                              : renamed                        ? "renamed"
                                                               : "";
    {
      TJamBase b(base);
      ASSERT_TRUE(b.OpenReadWrite()) << "step " << k;
      const auto listed = ListJamBase(b);
      EXPECT_TRUE(listed == oldList || listed == newList) << "step " << k;
      EXPECT_EQ(DirNames(dir.path()), files) << "step " << k;
      EXPECT_EQ(JamFaults(base), "") << "step " << k;
    }

    Restore(killed);
    CrashmailTosser crashmail(base);
    const std::string log = crashmail.Toss(packet);
    const std::size_t imported = log.find("Imported messages:");
    ASSERT_NE(imported, std::string::npos) << "step " << k << ":\n" << log;
    ASSERT_EQ(std::atoi(log.c_str() + imported + 18), 2) << "step " << k << ":\n" << log;
    ASSERT_EQ(log.find("\n!"), std::string::npos) << "step " << k << ":\n" << log;
    TJamBase b(base);
    ASSERT_TRUE(b.OpenReadWrite()) << "step " << k;
    std::vector<JamListed> listed = ListJamBase(b);
    b.Close();
    ASSERT_EQ(listed.size(), oldList.size() + 2) << "step " << k;
    for (int i = 0; i < 2; ++i) {
      const JamListed& m = listed[oldList.size() + static_cast<std::size_t>(i)];
      EXPECT_EQ(m.number, static_cast<std::int32_t>(oldList.size()) + i + 1) << "step " << k;
      EXPECT_EQ(m.subject, "Packet message " + std::to_string(i + 1)) << "step " << k;
      EXPECT_NE(m.text.find("Text of message " + std::to_string(i + 1)), std::string::npos) << "step " << k;
    }
    listed.resize(oldList.size());
    EXPECT_TRUE(listed == oldList || listed == newList) << "step " << k;
    EXPECT_EQ(DirNames(dir.path()), files) << "step " << k;
    EXPECT_EQ(JamFaults(base), "") << "step " << k;
    if (!state.empty() && servedBy.insert(state).second) {
      // What jamnntpd then finds: the live messages under their numbers,
      // nothing for the gaps or the deleted ones.
      std::vector<std::pair<std::int32_t, std::string>> live;
      TJamBase again(base);
      ASSERT_TRUE(again.OpenReadOnly());
      const auto all = ListJamBase(again);
      again.Close();
      for (const auto& l : all)
        if (l.number > 0 && !l.deleted) live.emplace_back(l.number, l.subject);
      EXPECT_EQ(CheckJamnntpdShows(VELDRA_SOURCE_DIR, base, all.size(), live), "") << "step " << k << " " << state;
    }
  }
  // Killed while building, before each rename (the old base, then half old
  // and half new twice), and after the last one.
  EXPECT_EQ(servedBy, (std::set<std::string>{"building", "before renaming area.jhr", "before renaming area.jdt",
                                             "before renaming area.jdx", "renamed"}));
}

// A child process (python3) takes the byte-0 lock of ".JHR" as jamlib and
// crashmail do (fcntl F_SETLK, F_WRLCK, start 0, length 1) and holds it
// until it is released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) : ready_(signals_.file("locked")), release_(signals_.file("release")) {
    thread_ = std::thread([this, file] {
      const char* code =
          "import fcntl, os, sys, time\n"
          "f = open(sys.argv[1], 'r+b')\n"
          "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
          "open(sys.argv[2], 'w').close()\n"
          "end = time.time() + 60\n"
          "while not os.path.exists(sys.argv[3]) and time.time() < end:\n"
          "    time.sleep(0.005)\n";
      platform::ProcessResult r;
      platform::RunProcess({"python3", "-c", code, file, ready_, release_}, {}, r);
      exitCode_ = r.exitCode;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(ready_) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LockHolder() { Release(); }
  bool Holding() const { return Exists(ready_); }
  void Release() {
    if (!thread_.joinable()) return;
    WriteFile(release_, "");
    thread_.join();
  }
  int exitCode() const { return exitCode_; }

 private:
  TempDir signals_;
  std::string ready_, release_;
  std::thread thread_;
  int exitCode_ = -1;
};

TEST_F(JamTest, WritesWaitForTheByteZeroLockOfOtherJamWriters) {
  Fill(1);
  const auto before = Snapshot();
  TJamBase b(Base());
  ASSERT_TRUE(b.OpenReadWrite());
  TJamMessage m = SampleJamMessage(2);
  JamHdr h;
  ASSERT_TRUE(b.ReadHeaderAt(1024, h));
  platform::SetClockForTests(std::nullopt);  // real waits
  {
    LockHolder crashmail(Base() + ".JHR");
    ASSERT_TRUE(crashmail.Holding());
    TJamBase::JamLockWaitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.AddMessage(m));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_FALSE(b.WriteHeaderAt(1024, h));
    EXPECT_EQ(b.ReIndex(false).Scanned, 0);
    EXPECT_EQ(b.Pack(static_cast<std::int32_t>(kMsgBaseClock), 0, 0, 0, false, false).Scanned, 0);
    // Posting gives up the same way, with its log line.
    PacketRecord rec;
    InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), "Blocked", "All", "Sysop");
    rec.AreaPath = Base();
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, "Blocked\r");
    EXPECT_FALSE(PostMessage(rec, work, true, MsgBaseType::Jam, true, 1, true, false));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().text, "Unable to update JAM message base: " + Base());
    auto after = Snapshot();
    after.erase("MSGID.VDR");  // the posting core's serial file
    EXPECT_EQ(after, before);  // nothing written
    crashmail.Release();
    EXPECT_EQ(crashmail.exitCode(), 0);
  }
  // Released while we wait: the write goes through.
  TJamBase::JamLockWaitMs = 10000;
  LockHolder jamnntpd(Base() + ".JHR");
  ASSERT_TRUE(jamnntpd.Holding());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    jamnntpd.Release();
  });
  EXPECT_TRUE(b.AddMessage(m));
  release.join();
  EXPECT_EQ(m.MessageNumber, 2);
}

TEST_F(JamTest, AddsAfterAnotherWriterCountOnFromItsBaseHeader) {
  Fill(1);
  TJamBase ours(Base()), theirs(Base());
  ASSERT_TRUE(ours.OpenReadWrite());
  ASSERT_TRUE(theirs.OpenReadWrite());
  TJamMessage a = SampleJamMessage(2), c = SampleJamMessage(3);
  ASSERT_TRUE(theirs.AddMessage(a));
  ASSERT_TRUE(ours.AddMessage(c));  // our header in memory is older
  EXPECT_EQ(c.MessageNumber, 3);
  EXPECT_EQ(ours.BaseHdr.ActiveMsgs.get(), 3u);
  EXPECT_EQ(U32At(ReadFile(Base() + ".JHR"), 8), 3u);  // ModCounter
}

// An add killed after any of its writes: the next add leaves a whole base
// (counts as the index says, no header outside the index), holding the
// cut message only when its index entry, the last write, was made; what
// jamnntpd reads then is the same.
// One add, and a run of two adds held back for one flush under the write
// lock held on: a kill after any write leaves a base that the next add
// finds whole, with all of the run or none of it.
TEST_F(JamTest, AnAddKilledAfterAnyWriteLeavesAWholeBaseToTheNextAdd) {
  const std::string base = dir.dir() + "area";  // lower case, as the peer script wants it
  MakeEmptyJamBase(base, true);
  Fill(2, {}, base);
  const auto fixture = Snapshot();
  for (const bool deferred : {false, true}) {
    for (int step = 1; step <= 4; ++step) {
      SCOPED_TRACE(std::string(deferred ? "deferred, " : "") + std::to_string(step));
      Restore(fixture);
      ASSERT_TRUE(KilledIn([&] {
        SetJamAddStepHookForTests([&](int reached) {
          if (reached == step) std::raise(SIGKILL);
        });
        TJamBase b(base);
        TJamMessage m = SampleJamMessage(3), more = SampleJamMessage(5);
        if (!b.OpenReadWrite()) return;
        if (!deferred) {
          b.AddMessage(m);
          return;
        }
        b.HoldWriteLock(true);
        b.AddMessage(m);
        b.AddMessage(more);
        b.Flush();
      }));
      TJamBase b(base);
      ASSERT_TRUE(b.OpenReadWrite());
      EXPECT_EQ(b.HasMsgId(SampleJamMessage(3).MsgId), step == 4);
      EXPECT_EQ(b.HasMsgId(SampleJamMessage(5).MsgId), deferred && step == 4);
      TJamMessage next = SampleJamMessage(4);
      ASSERT_TRUE(b.AddMessage(next));
      EXPECT_TRUE(b.HasMsgId(next.MsgId));
      EXPECT_FALSE(b.HasMsgId("2:5020/1 00000000"));
      b.Close();
      EXPECT_EQ(JamFaults(base), "");
      std::vector<std::pair<std::int32_t, std::string>> live;
      std::vector<std::string> subjects;
      for (const JamListed& l : List(base)) {
        live.emplace_back(l.number, l.subject);
        subjects.push_back(l.subject);
      }
      std::vector<std::string> expected = {"Subject 1", "Subject 2"};
      if (step == 4) expected.push_back("Subject 3");
      if (step == 4 && deferred) expected.push_back("Subject 5");
      expected.push_back("Subject 4");
      EXPECT_EQ(subjects, expected);
      if (step == 3) {
        EXPECT_EQ(CheckJamnntpdShows(VELDRA_SOURCE_DIR, base, live.size(), live), "");
      }
    }
  }
}

// Adds held back under the lock held on reach the base only at the flush,
// all together and numbered on; a close before it drops them. Reopened by
// the names found before, the base takes further adds.
TEST_F(JamTest, HeldBackAddsReachTheBaseTogetherAtTheFlush) {
  const std::string base = dir.dir() + "held";
  MakeEmptyJamBase(base);
  TJamBase writer(base);
  ASSERT_TRUE(writer.OpenReadWrite());
  ASSERT_TRUE(writer.HoldWriteLock(true));
  TJamMessage one = SampleJamMessage(1), two = SampleJamMessage(2);
  ASSERT_TRUE(writer.AddMessage(one));
  ASSERT_TRUE(writer.AddMessage(two));
  EXPECT_EQ(two.MessageNumber, 2);
  EXPECT_TRUE(List(base).empty());
  writer.Flush();
  EXPECT_EQ(List(base).size(), 2u);
  EXPECT_EQ(JamFaults(base), "");
  TJamMessage dropped = SampleJamMessage(3);
  ASSERT_TRUE(writer.AddMessage(dropped));
  writer.Close();
  ASSERT_TRUE(writer.ReopenReadWrite());
  TJamMessage three = SampleJamMessage(4);
  ASSERT_TRUE(writer.AddMessage(three));
  writer.Close();
  std::vector<std::pair<std::int32_t, std::string>> listed;
  for (const JamListed& l : List(base)) listed.emplace_back(l.number, l.subject);
  EXPECT_EQ(listed, (std::vector<std::pair<std::int32_t, std::string>>{{1, "Subject 1"}, {2, "Subject 2"}, {3, "Subject 4"}}));
  EXPECT_EQ(JamFaults(base), "");
}

// ---- Real components ----

TEST_F(JamTest, ReadsABaseThatJamnntpdAppendedTo) {
  const PeerRun run = RunPeerScript(VELDRA_SOURCE_DIR, "jam-nntp-read.sh", {"--out", dir.dir() + "nntp"});
  ASSERT_TRUE(run.Passed()) << run.output;
  TJamBase b(dir.dir() + "nntp/area");
  ASSERT_TRUE(b.OpenReadOnly());
  ASSERT_EQ(b.MessageCount(), 4);
  const std::string subjects[] = {"First message", "Second message", "Third message, with a longer body",
                                  "Posted via NNTP"};
  for (int i = 0; i < 4; ++i) {
    TJamMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    EXPECT_EQ(m.MessageNumber, i + 1);
    EXPECT_EQ(m.Subject, subjects[i]);
    EXPECT_EQ(m.ToName, "All");
    if (i < 3) {
      EXPECT_NE(m.Text.find("Last line.\r"), std::string::npos);
    }
  }
  TJamMessage posted;
  ASSERT_TRUE(b.ReadMessage(3, posted));
  EXPECT_EQ(posted.FromName, "Nntp Poster");
  EXPECT_EQ(posted.Pid, "JamNNTPd/Linux 1");
  EXPECT_EQ(posted.Attribute, MSG_LOCAL | MSG_TYPEECHO);
  EXPECT_EQ(posted.MSGIDcrc, TJamBase::JamNameCrc(posted.MsgId));  // jamnntpd's CRCs are right
  EXPECT_NE(posted.Text.find("This article was posted through jamnntpd.\r"), std::string::npos);
  EXPECT_EQ(TJamBase::GetSubField(posted.SubFields, JAMSFLD_FTSKLUDGE), "REPLYADDR poster@example.invalid");
  JamIdxRec e;
  ASSERT_TRUE(b.ReadIndex(3, e));
  EXPECT_EQ(e.UserCRC.get(), TJamBase::JamNameCrc("All"));
}

TEST_F(JamTest, ReadsEveryMessageCrashmailTossedFromOurPacket) {
  std::vector<PktMessage> msgs;
  for (int i = 1; i <= 3; ++i) msgs.push_back(SamplePktMessage(i));
  WriteFile(dir.file("0000abcd.pkt"), BuildPacket(msgs));
  const PeerRun run = RunPeerScript(VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh",
                                    {"--pkt", dir.file("0000abcd.pkt"), "--expect", "3", "--out", dir.dir() + "cm"});
  ASSERT_TRUE(run.Passed()) << run.output;
  const std::string echo = dir.dir() + "cm/jamsys/jam/echo";
  EXPECT_TRUE(Exists(echo + ".jlr"));
  TJamBase b(echo);
  ASSERT_TRUE(b.OpenReadOnly());
  EXPECT_EQ(b.HdrStream.path(), echo + ".jhr");
  // crashmail's index CRCs, MSGID CRCs and base-header counters are garbage:
  // only what its headers and subfields say is compared.
  ASSERT_EQ(b.MessageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    TJamMessage m;
    ASSERT_TRUE(b.ReadMessage(i, m));
    EXPECT_EQ(m.FromName, msgs[static_cast<std::size_t>(i)].from);
    EXPECT_EQ(m.ToName, "All");
    EXPECT_EQ(m.Subject, msgs[static_cast<std::size_t>(i)].subject);
    EXPECT_EQ(m.OrigAddr, "2:5020/1");
    EXPECT_EQ(m.MsgId.substr(0, 9), "2:5020/1 ");
    EXPECT_EQ(m.Attribute, MSG_SENT | MSG_TYPEECHO);
    EXPECT_NE(m.Text.find("Text of message " + std::to_string(i + 1)), std::string::npos);
    std::vector<std::uint16_t> ids;
    for (const auto& s : m.SubFields) ids.push_back(s.Id);
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{2, 3, 6, 0, 4, 2000, 7, 2001, 2002})) << i;
    EXPECT_EQ(TJamBase::GetSubField(m.SubFields, JAMSFLD_SEENBY2D), "5020/1 2");
  }
}

}  // namespace
}  // namespace veldra::testing
