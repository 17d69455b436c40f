/*
 * Tests the record file pair: a data file of fixed-size records and an index file of sorted keys
 * with record numbers. Small builders produce raw records and index entries as byte strings, which
 * the tests write to a temporary directory before calling the code and compare with the files
 * afterwards. The groups run from key comparison and formatting through opening with repairs,
 * index inserts and deletes, rebuild, sort and pack, to duplicate checks and misuse. Message boxes
 * are answered by scripted keys set beforehand, and the count of keys left over shows whether a
 * box really waited.
 */
#include "ui/record_file.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"
#include "tests/support/ui/kit.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The test layout: a String[5] name at offset 0 (the key), 10 payload bytes.
constexpr std::uint16_t kRecSize = 16;
// One length byte plus five characters. An index entry adds a two-byte record number, so it takes
// 6 + 2 = 8 bytes; the literal 6, 7 and 8 in the helpers below depend on this value.
constexpr std::uint8_t kKeyLength = 6;

// The name may have at most five characters. Rec("AB", 'x') gives 02 'A' 'B' 00 00 00 and then ten
// 'x' bytes: the unused name bytes stay zero, and the payload starts right after the key.
std::string Rec(const std::string& name, char payload = 'x') {
  std::string r(kRecSize, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  std::fill(r.begin() + 6, r.end(), payload);
  return r;
}
// A record counts as deleted when its key bytes are all zero. The payload is left non-zero on
// purpose, so a test fails if the code looks beyond the key to decide.
std::string Deleted(char payload = 'd') {
  std::string r(kRecSize, payload);
  std::fill(r.begin(), r.begin() + kKeyLength, '\0');
  return r;
}
std::string Entry(const std::string& name, std::uint16_t recNo) {
  std::string e(kKeyLength + 2, '\0');
  e[0] = static_cast<char>(name.size());
  e.replace(1, name.size(), name);
  // The record number is stored low byte first: 258 becomes 02 01.
  e[6] = static_cast<char>(recNo & 0xFF);
  e[7] = static_cast<char>(recNo >> 8);
  return e;
}

// (name, record number) of each entry of an index file of the test layout.
std::vector<std::pair<std::string, int>> Entries(const std::string& data) {
  std::vector<std::pair<std::string, int>> out;
  // A tail shorter than one entry is ignored, so a damaged index yields its whole entries without
  // reading past the end.
  for (std::size_t p = 0; p + 8 <= data.size(); p += 8) {
    auto len = static_cast<std::size_t>(static_cast<unsigned char>(data[p]));
    // The length byte is capped at 5 so that a bad one cannot pull record number bytes into the
    // name. The casts to unsigned char keep bytes from 128 up from turning negative when the
    // number is put together.
    out.emplace_back(data.substr(p + 1, std::min<std::size_t>(len, 5)),
                     static_cast<unsigned char>(data[p + 6]) | (static_cast<unsigned char>(data[p + 7]) << 8));
  }
  return out;
}
using EntryList = std::vector<std::pair<std::string, int>>;

class RecordFileTest : public ::testing::Test {
 protected:
  // Clears the state of the test kit between tests, so that scripted keys or screens of one test
  // do not carry over into the next.
  void SetUp() override { testing::ResetKitForTests(); }
  // Sets up the object without opening any file. InitRecordFile has to come first, because
  // AddKeyField checks the key part against the record size.
  void Init(RecordFileOBJ& obj) {
    obj.InitRecordFile(tmp.path(), "TEST", kRecSize);
    obj.AddKeyField(SortType::Str, 0, kKeyLength, "Name");
  }
  std::string Dat() const { return tmp.file("TEST.DAT"); }
  std::string Idx() const { return tmp.file("TEST.IDX"); }
  void Records(const std::vector<std::string>& recs) {
    std::string all;
    for (const auto& r : recs) all += r;
    WriteFile(Dat(), all);
  }
  // Takes the key description from a real object, so that the free functions for sorting,
  // rebuilding and packing get exactly what Init sets up. No file is opened for it.
  IndexArray NameKey() {
    RecordFileOBJ obj;
    Init(obj);
    return obj.KeyFields;
  }

  TempDir tmp;
};

// ---- CompareKeys ----

struct Part {
  SortType kind;
  std::uint8_t length;
};

// Builds a key description with the parts packed end to end. For a Str of 6 and an Int of 1 the
// starts are 0 and 6 and the ranks 1 and 2; the first part alone is marked primary.
IndexArray Fields(const std::vector<Part>& parts) {
  IndexArray f{};
  std::uint8_t start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    f[i].Kind = parts[i].kind;
    f[i].Length = parts[i].length;
    f[i].Start = start;
    f[i].Rank = static_cast<std::uint8_t>(i + 1);
    f[i].Primary = i == 0;
    start = static_cast<std::uint8_t>(start + parts[i].length);
  }
  return f;
}

// Pads with zeros up to the full key size and cuts off what does not fit, so two keys built from
// the same bytes are equal as whole arrays.
DataArray Key(const std::string& bytes) {
  DataArray k{};
  std::memcpy(k.data(), bytes.data(), std::min(bytes.size(), k.size()));
  return k;
}
// The tail fills the bytes behind the text: Str5("AB", 'z') is 02 'A' 'B' 'z' 'z' 'z'. Tests use
// it to plant leftovers that a comparison has to ignore.
std::string Str5(const std::string& s, char tail = '\0') {
  std::string b(6, tail);
  b[0] = static_cast<char>(s.size());
  b.replace(1, s.size(), s);
  return b;
}
std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Zone, net, node and point as four 16-bit words, low byte first, eight bytes in all.
std::string Addr(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p) {
  return Le16(z) + Le16(n) + Le16(f) + Le16(p);
}

// Longs are compared by their low word first and the high word settles ties: 65536 has low word 0
// and 1 has low word 1, so 65536 sorts first. Existing indexes depend on this order, so it must
// not be turned into a plain numeric one. Words and address parts go by value: 256 is stored as 00
// 01 and 255 as FF 00, which a byte by byte comparison would get backwards. With a count of 0 the
// result is -1, even for "B" against "A".
TEST(CompareKeysTest, OrdersEveryKindAsStored) {
  const auto str = Fields({{SortType::Str, 6}});
  const auto lng = Fields({{SortType::Long, 4}});
  const auto wrd = Fields({{SortType::Wrd, 2}});
  const auto aka = Fields({{SortType::Aka, 8}});
  const auto two = Fields({{SortType::Str, 6}, {SortType::Int, 1}});
  struct Case {
    const char* what;
    const IndexArray* fields;
    std::uint8_t count;
    std::string a, b;
    int expected;
  } cases[] = {
      {"65536 before 1", &lng, 1, Le32(65536), Le32(1), -1},
      {"1 after 65536", &lng, 1, Le32(1), Le32(65536), 1},
      {"high word decides equal low words", &lng, 1, Le32(0x00020005), Le32(0x00010005), 1},
      {"equal longs", &lng, 1, Le32(7), Le32(7), 0},
      {"word by value", &wrd, 1, Le16(255), Le16(256), -1},
      {"AB before ABC", &str, 1, Str5("AB"), Str5("ABC"), -1},
      {"ABC before ab", &str, 1, Str5("ABC"), Str5("ab"), -1},
      {"ab after AB", &str, 1, Str5("ab"), Str5("AB"), 1},
      {"bytes after the length never count", &str, 1, Str5("AB", 'z'), Str5("AB", 'a'), 0},
      {"zone first", &aka, 1, Addr(1, 999, 999, 9), Addr(2, 1, 1, 0), -1},
      {"then net", &aka, 1, Addr(2, 280, 1, 0), Addr(2, 5020, 1, 0), -1},
      {"then node", &aka, 1, Addr(2, 280, 300, 0), Addr(2, 280, 2, 0), 1},
      {"then point", &aka, 1, Addr(2, 280, 1, 0), Addr(2, 280, 1, 1), -1},
      {"net 256 after net 255", &aka, 1, Addr(2, 256, 1, 0), Addr(2, 255, 1, 0), 1},
      {"second part decides", &two, 2, Str5("AB") + "\x05", Str5("AB") + "\x03", 1},
      {"first part decides", &two, 2, Str5("AA") + "\x09", Str5("AB") + "\x01", -1},
      {"all parts equal", &two, 2, Str5("AB") + "\x05", Str5("AB") + "\x05", 0},
      {"no field of the rank", &str, 0, Str5("B"), Str5("A"), -1},
  };
  for (const auto& c : cases) {
    // Fresh copies are needed because CompareKeys may change the keys it is given, as the next
    // test shows.
    DataArray a = Key(c.a), b = Key(c.b);
    EXPECT_EQ(CompareKeys(a, b, *c.fields, c.count, 1), c.expected) << c.what;
  }
}

// The comparison has a side effect: the 'z' bytes behind "AB" are zero afterwards. Callers that
// store a key after comparing it therefore write the cleared form.
TEST(CompareKeysTest, ClearsStringTailsInTheKeysCompared) {
  const auto str = Fields({{SortType::Str, 6}});
  DataArray a = Key(Str5("AB", 'z')), b = Key(Str5("ABC"));
  EXPECT_EQ(CompareKeys(a, b, str, 1, 1), -1);
  EXPECT_EQ(a, Key(Str5("AB")));
}

// The same bits read differently by kind: a Wrd is unsigned, so 65535 stays 65535, while a Long is
// signed and 0xFFFFFFFF prints as -1. An address drops a point of 0 and comes out empty when the
// zone is 0. "No " carries a trailing space that makes it as wide as "Yes", and Chrs gives no
// text.
TEST(CompareKeysTest, FormatsEachKind) {
  struct Case {
    std::string bytes;
    std::uint8_t length;
    SortType kind;
    std::string expected;
  } cases[] = {
      {Str5("Node"), 6, SortType::Str, "Node"},
      {"\x07", 1, SortType::Int, "7"},
      {Addr(2, 280, 1, 0), 8, SortType::Aka, "2:280/1"},
      {Addr(2, 280, 1, 5), 8, SortType::Aka, "2:280/1.5"},
      {Addr(0, 280, 1, 5), 8, SortType::Aka, ""},
      {std::string("\x01", 1), 1, SortType::Bol, "Yes"},
      {std::string("\x00", 1), 1, SortType::Bol, "No "},
      {Le16(65535), 2, SortType::Wrd, "65535"},
      {Le32(0xFFFFFFFF), 4, SortType::Long, "-1"},
      {"A", 1, SortType::Chrs, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatKeyField(Key(c.bytes), c.length, c.kind, 0), c.expected) << c.expected;
  double d = 12.5;
  std::string real(8, '\0');
  // A Rel part holds the eight bytes of a double in the machine's own layout, so the test copies
  // them instead of spelling them out. The text has two decimals.
  std::memcpy(real.data(), &d, 8);
  EXPECT_EQ(FormatKeyField(Key(real), 8, SortType::Rel, 0), "12.50");
}

// ---- Opening, with its repairs ----

TEST_F(RecordFileTest, ElevenLiveRecordsWithAnEmptyIndexAllSurviveTheOpen) {
  std::vector<std::string> recs;
  // Written in reverse, so record 0 is K and record 10 is A, and the sorted index cannot match the
  // file order by chance.
  for (char c = 'K'; c >= 'A'; --c) recs.push_back(Rec(std::string(1, c), c));
  Records(recs);
  const std::string before = ReadFile(Dat());
  // With 11 records and no entries, the gap alone looks like 11 deleted records, enough to trigger
  // a pack. Packing by this empty index would lose them all, so the open has to notice that the
  // records are live and rebuild the index first.
  WriteFile(Idx(), "");
  RecordFileOBJ obj;
  Init(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  EXPECT_EQ(obj.EntryCount, 11u);
  EXPECT_EQ(ReadFile(Dat()), before);  // rebuilt, not packed
  EntryList expected;
  for (int i = 0; i < 11; ++i) expected.emplace_back(std::string(1, static_cast<char>('A' + i)), 10 - i);
  EXPECT_EQ(Entries(ReadFile(Idx())), expected);
  EXPECT_EQ(obj.CurIndex.RecNo, 10);
  obj.CloseFiles();
}

// Each case opens a prepared pair and checks the index, the data size and the records reached
// through the entries. The limit for packing shows in two cases: ten deleted records stay, eleven
// are packed away, and LIVE moves from number 4 to 0. In the "sound index kept" case the live
// record A has no entry on purpose: a rebuild would add one, so finding B alone proves the index
// was left as it was.
TEST_F(RecordFileTest, OpenRepairsWhatItFinds) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    // Tells a missing index file from an empty one: when false, no file is written and the index
    // text below is not used.
    bool writeIndex;
    std::string index;
    EntryList entries;      // after the open
    std::size_t records_after;
  } cases[] = {
      {"missing index rebuilt and sorted", {Rec("B"), Rec("A")}, false, "", {{"A", 1}, {"B", 0}}, 2},
      {"index of a wrong size rebuilt", {Rec("A"), Rec("B")}, true, Entry("A", 0) + "x", {{"A", 0}, {"B", 1}}, 2},
      {"entry naming a record past the end rebuilt", {Rec("A")}, true, Entry("A", 5), {{"A", 0}}, 1},
      {"index out of order rebuilt", {Rec("A"), Rec("B")}, true, Entry("B", 1) + Entry("A", 0),
       {{"A", 0}, {"B", 1}}, 2},
      {"sound index kept", {Rec("A"), Rec("B"), Deleted()}, true, Entry("B", 1), {{"B", 1}}, 3},
      {"ten deleted records are not packed", std::vector<std::string>(10, Deleted()), true, "", {}, 10},
      {"deleted records packed away, live one kept",
       [] {
         std::vector<std::string> r(11, Deleted());
         r.insert(r.begin() + 4, Rec("LIVE", 'L'));
         return r;
       }(),
       true, Entry("LIVE", 4), {{"LIVE", 0}}, 1},
      {"zero-key records get no entry", {Deleted(), Rec("Z"), Deleted()}, false, "", {{"Z", 1}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own for each case, so files left by an earlier one cannot influence the
    // open.
    TempDir dir;
    std::string all;
    for (const auto& r : c.records) all += r;
    WriteFile(dir.file("TEST.DAT"), all);
    if (c.writeIndex) WriteFile(dir.file("TEST.IDX"), c.index);
    RecordFileOBJ obj;
    obj.InitRecordFile(dir.path(), "TEST", kRecSize);
    obj.AddKeyField(SortType::Str, 0, kKeyLength, "Name");
    ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
    EXPECT_EQ(obj.EntryCount, c.entries.size());
    EXPECT_EQ(Entries(ReadFile(dir.file("TEST.IDX"))), c.entries);
    EXPECT_EQ(ReadFile(dir.file("TEST.DAT")).size(), c.records_after * kRecSize);
    // Follows the entries into the data file, so an index that is sorted but holds stale record
    // numbers still fails.
    for (const auto& [name, recNo] : c.entries) {
      obj.ReadRecord(static_cast<std::uint16_t>(recNo));
      EXPECT_EQ(std::string(obj.CurRecord.begin(), obj.CurRecord.end()).substr(1, name.size()), name);
    }
    obj.CloseFiles();
  }
}

// Unlike the ten deleted records above, eleven are packed, which leaves nothing. The pair stays
// open and usable with zero entries; closing it while still empty removes both files.
TEST_F(RecordFileTest, PackOfOnlyDeletedRecordsLeavesAnEmptyPairOpen) {
  Records(std::vector<std::string>(11, Deleted()));
  WriteFile(Idx(), "");
  RecordFileOBJ obj;
  Init(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  EXPECT_EQ(obj.EntryCount, 0u);
  EXPECT_EQ(ReadFile(Dat()), "");
  obj.CloseFiles();
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Idx()));
}

TEST_F(RecordFileTest, CorruptDataFileIsRefusedAndLeftAsItIs) {
  // 16 + 16 + 1 = 33 bytes, not a multiple of the record size. A damaged index can be rebuilt from
  // the data, but a damaged data file has no such source, so the open refuses it and touches
  // neither file.
  const std::string data = Rec("A") + Rec("B") + "!";
  WriteFile(Dat(), data);
  WriteFile(Idx(), Entry("A", 0));
  RecordFileOBJ obj;
  Init(obj);
  platform::SetScriptedKeysForTests("\r");
  EXPECT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Corrupt);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);  // the box waited for its answer
  EXPECT_EQ(ReadFile(Dat()), data);
  EXPECT_EQ(ReadFile(Idx()), Entry("A", 0));
  EXPECT_EQ(ScreenStackDepth(), 0u);
}

TEST_F(RecordFileTest, MissingDataFileStartsAnEmptyPairThatCloseErases) {
  // An index left over from a data file that is gone. Its entry names record 3, which does not
  // exist, so the open has to empty it.
  WriteFile(Idx(), Entry("OLD", 3));
  RecordFileOBJ obj;
  Init(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  EXPECT_EQ(obj.EntryCount, 0u);
  EXPECT_EQ(ReadFile(Idx()), "");
  struct stat st;
  ASSERT_EQ(::stat(Dat().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the node file holds passwords
  obj.CloseFiles();
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Idx()));
}

// ---- Index insert and delete ----

TEST_F(RecordFileTest, InsertPlacesEntriesInKeyOrder) {
  RecordFileOBJ obj;
  Init(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  struct Step {
    std::string name;
    std::uint16_t recNo;
    std::uint32_t position;
  } steps[] = {
      {"M", 0, 0},  // into an empty index
      {"Z", 1, 1},  // not smaller than any: appended
      {"A", 2, 0},  // smaller than every entry: first
      {"M", 3, 1},  // equal: before the first equal entry
  };
  for (const auto& s : steps) {
    IndexRecord e;
    // The 'q' bytes behind the name stand for leftovers in a key buffer; the file check below
    // expects zeros in their place.
    e.Key = Key(Str5(s.name, 'q'));
    e.RecNo = s.recNo;
    ASSERT_TRUE(obj.InsertIndexEntry(e));
    EXPECT_EQ(obj.IndexPos, s.position) << s.name;
    EXPECT_EQ(obj.CurIndex.RecNo, s.recNo);
  }
  EXPECT_EQ(obj.EntryCount, 4u);
  EXPECT_EQ(Entries(ReadFile(Idx())), (EntryList{{"A", 2}, {"M", 3}, {"M", 0}, {"Z", 1}}));
  // Compared entries are stored with the bytes after their length cleared.
  EXPECT_EQ(ReadFile(Idx()).substr(0, 8), Entry("A", 2));

  // IndexPos selects the entry to delete. Removing the last one, at 3, steps back to 2; removing
  // the first keeps position 0, where the following entry has moved up. In both cases CurIndex is
  // loaded with the entry now at that position.
  obj.IndexPos = 3;  // the last
  obj.DeleteIndexEntry();
  EXPECT_EQ(obj.IndexPos, 2u);
  EXPECT_EQ(obj.CurIndex.RecNo, 0);
  obj.IndexPos = 0;
  obj.DeleteIndexEntry();
  EXPECT_EQ(obj.IndexPos, 0u);
  EXPECT_EQ(obj.CurIndex.RecNo, 3);
  EXPECT_EQ(Entries(ReadFile(Idx())), (EntryList{{"M", 3}, {"M", 0}}));
  obj.DeleteIndexEntry();
  obj.DeleteIndexEntry();
  EXPECT_EQ(obj.EntryCount, 0u);
  EXPECT_EQ(ReadFile(Idx()), "");
  obj.DeleteIndexEntry();  // nothing left to delete
  EXPECT_EQ(obj.EntryCount, 0u);
  obj.CloseFiles();
}

TEST_F(RecordFileTest, AddedRecordsAreFoundThroughTheirEntries) {
  RecordFileOBJ obj;
  Init(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  for (const char* name : {"ECHO", "ALPHA", "DELTA"}) {
    std::string r = Rec(name, name[0]);
    // The record to add is taken from CurRecord, so it has to be filled before the call.
    std::memcpy(obj.CurRecord.data(), r.data(), kRecSize);
    ASSERT_TRUE(obj.AddCurrentRecord());
    // CurEntryNo counts from 1 and IndexPos from 0. Mixing them up would pick the neighbouring
    // entry.
    EXPECT_EQ(obj.CurEntryNo, obj.IndexPos + 1);
  }
  // Records stay in the order they were added and only the index is sorted: position 1 holds
  // DELTA, which is record 2.
  EXPECT_EQ(Entries(ReadFile(Idx())), (EntryList{{"ALPHA", 1}, {"DELTA", 2}, {"ECHO", 0}}));
  ASSERT_TRUE(obj.ReadIndexEntry(1, obj.CurIndex));
  obj.ReadRecord(obj.CurIndex.RecNo);
  EXPECT_EQ(obj.KeyFieldString(0, kKeyLength), "DELTA");
  EXPECT_EQ(obj.KeyFieldByte(6), 'D');  // not a key field: from the record
  obj.CloseFiles();
}

// Record numbers have 16 bits, so 65535 is the last one and a file can hold 65536 records. The
// entry count then no longer fits in 16 bits and needs the wider type.
TEST_F(RecordFileTest, AddPastRecord65535IsRefused) {
  RecordFileOBJ obj;
  obj.InitRecordFile(tmp.path(), "TEST", 1);
  obj.AddKeyField(SortType::Int, 0, 1, "Byte");
  // 65535 live records, each with its entry: the index is sound and kept.
  WriteFile(Dat(), std::string(65535, '\x01'));
  std::string index;
  // With a one-byte key an entry is three bytes: the key and the record number, low byte first.
  // The keys are all equal, so the index counts as sorted.
  for (int i = 0; i < 65535; ++i) index += std::string("\x01") + static_cast<char>(i & 0xFF) + static_cast<char>(i >> 8);
  WriteFile(Idx(), index);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  std::uint16_t recNo = 0;
  // Asking for a number does not use it up: the add below still gets 65535. Key 7 is greater than
  // the stored 1s, so its entry goes to the end.
  ASSERT_TRUE(obj.NewRecordNumber(recNo));
  EXPECT_EQ(recNo, 65535);
  obj.CurRecord[0] = 7;
  ASSERT_TRUE(obj.AddCurrentRecord());
  EXPECT_EQ(obj.IndexPos, 65535u);
  EXPECT_FALSE(obj.NewRecordNumber(recNo));
  EXPECT_FALSE(obj.AddCurrentRecord());
  EXPECT_EQ(obj.EntryCount, 65536u);
  obj.CloseFiles();
  EXPECT_EQ(ReadFile(Dat()).size(), 65536u);
}

// ---- Rebuild, sort, pack ----

TEST_F(RecordFileTest, RebuildSortsManyEntriesAndSkipsDeletedRecords) {
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::vector<std::string> recs;
  std::vector<std::string> live;
  for (int i = 0; i < 600; ++i) {
    // Records 0, 7, 14 and so on up to 595 are deleted, 86 of 600, which leaves 514 entries.
    if (i % 7 == 0) {
      recs.push_back(Deleted());
      continue;
    }
    std::string name;
    // The limit is drawn anew on each pass, but it lies between 1 and 5, so a name gets one to
    // five letters and fits the key.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 5); ++k) name += static_cast<char>("ABab"[rng() % 4]);
    recs.push_back(Rec(name));
    live.push_back(name);
  }
  Records(recs);
  RebuildIndexFile(tmp.dir(), "TEST", kRecSize, NameKey(), 1);
  auto entries = Entries(ReadFile(Idx()));
  ASSERT_EQ(entries.size(), live.size());
  std::vector<std::string> names;
  for (const auto& [name, recNo] : entries) {
    // Many names repeat, so the order of record numbers among equal names is not fixed here. The
    // test checks instead that each number leads to a record with that name.
    EXPECT_EQ(recs[static_cast<std::size_t>(recNo)].substr(1, name.size()), name);
    names.push_back(name);
  }
  // Byte order of the names, a prefix first.
  std::vector<std::string> sorted = live;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  EXPECT_EQ(ScreenStackDepth(), 0u);
}

// Covers none, one and two entries, the sizes where a sort can easily step outside its range. The
// record numbers must move along with their keys.
TEST_F(RecordFileTest, SortHandlesTinyIndexes) {
  struct Case {
    std::string index, expected;
  } cases[] = {
      {"", ""},
      {Entry("B", 0), Entry("B", 0)},
      {Entry("B", 0) + Entry("A", 1), Entry("A", 1) + Entry("B", 0)},
  };
  for (const auto& c : cases) {
    WriteFile(Idx(), c.index);
    platform::File f;
    ASSERT_EQ(f.Open(Idx(), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
    SortIndexFile(f, NameKey(), 1, 1, kKeyLength);
    f.Close();
    EXPECT_EQ(ReadFile(Idx()), c.expected);
  }
}

TEST_F(RecordFileTest, RebuildOfAnEmptyDataFileErasesThePair) {
  WriteFile(Dat(), "");
  WriteFile(Idx(), Entry("A", 0));
  RebuildIndexFile(tmp.dir(), "TEST", kRecSize, NameKey(), 1);
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Idx()));
}

// The pack follows the index, not the data file: entries A, B, C name records 2, 3 and 0, so the
// hook runs three times and never sees the deleted record 1. Setting size to 0 leaves a record
// out. Packing changes record numbers, here C from 0 to 1, so the old index no longer fits and a
// rebuild has to follow.
TEST_F(RecordFileTest, PackWritesIndexOrderAndTheHookMayDropRecords) {
  Records({Rec("C", 'c'), Deleted(), Rec("A", 'a'), Rec("B", 'b')});
  WriteFile(Idx(), Entry("A", 2) + Entry("B", 3) + Entry("C", 0));
  int calls = 0;
  ASSERT_TRUE(PackDataFile(tmp.dir(), "TEST", kRecSize, NameKey(), 1, [&](std::uint8_t* rec, std::uint16_t& size) {
    ++calls;
    if (rec[1] == 'B') size = 0;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ReadFile(Dat()), Rec("A", 'a') + Rec("C", 'c'));

  // Through the editor's pair: pack, then the index rebuilt on the new numbers.
  Records({Deleted(), Rec("Q", 'q'), Deleted(), Rec("P", 'p')});
  WriteFile(Idx(), Entry("P", 3) + Entry("Q", 1));
  RecordFileOBJ obj;
  Init(obj);
  // Works on the closed pair: the object has been set up, but its files have not been opened.
  obj.PackAndRebuild();
  EXPECT_EQ(ReadFile(Dat()), Rec("P", 'p') + Rec("Q", 'q'));
  EXPECT_EQ(Entries(ReadFile(Idx())), (EntryList{{"P", 0}, {"Q", 1}}));
}

// Entry B names record 9 of a file that has two. The bad entry comes after a good one, so the pack
// has already started when it fails; the data file must still hold its old bytes.
TEST_F(RecordFileTest, PackOfARecordTheDataFileLacksEndsTheProgramAndChangesNothing) {
  const std::string data = Rec("A") + Rec("B");
  Records({Rec("A"), Rec("B")});
  WriteFile(Idx(), Entry("A", 0) + Entry("B", 9));
  platform::SetScriptedKeysForTests("\x1b\r");  // Esc does not close this box
  try {
    PackDataFile(tmp.dir(), "TEST", kRecSize, NameKey(), 1);
    FAIL() << "the pack went on";
  } catch (const FatalExit& e) {
    EXPECT_NE(e.code, 0);
  }
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  EXPECT_EQ(ReadFile(Dat()), data);
  std::vector<std::string> names;
  platform::ListDirectory(tmp.path(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"TEST.DAT", "TEST.IDX"}));  // no work file left
}

// The index decides which records survive a pack. Without one, going on would drop the live record
// A, so the call returns false and leaves the data alone.
TEST_F(RecordFileTest, PackWithoutAnIndexPacksNothing) {
  Records({Deleted(), Rec("A")});
  EXPECT_FALSE(PackDataFile(tmp.dir(), "TEST", kRecSize, NameKey(), 1));
  EXPECT_EQ(ReadFile(Dat()), Deleted() + Rec("A"));
}

// ---- Duplicates and misuse ----

TEST_F(RecordFileTest, DuplicateCheckLooksAtThePrimaryPartOnly) {
  RecordFileOBJ obj;
  obj.InitRecordFile(tmp.path(), "TEST", kRecSize);
  obj.AddKeyField(SortType::Str, 0, kKeyLength, "Name");
  obj.AddKeyField(SortType::Int, 6, 1, "Kind");
  std::string a = Rec("AA", '\x01'), b = Rec("BB", '\x02');
  Records({a, b});
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  ASSERT_EQ(obj.EntryCount, 2u);
  // Makes BB, at position 1, the current entry. The check searches the index itself, so the loop
  // verifies that position and entry are back in place after each call.
  obj.ReadIndexEntry(1, obj.CurIndex);
  const IndexRecord current = obj.CurIndex;
  auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  struct Case {
    const char* what;
    bool checks, addNew;
    // Number of the entry being edited, counted from 1, or 0 for a new record. With 2 the entry BB
    // is skipped, so a record does not collide with itself, while AA still matches entry 1.
    std::uint32_t current;
    std::string rec;
    bool duplicate;
  } cases[] = {
      {"new key taken, other second part", true, true, 0, Rec("BB", '\x09'), true},
      {"new key free", true, true, 0, Rec("CC"), false},
      {"the entry being edited is skipped", true, false, 2, Rec("BB", '\x07'), false},
      {"another entry's key when editing", true, false, 2, Rec("AA"), true},
      {"checks switched off", false, true, 0, Rec("AA"), false},
  };
  for (const auto& c : cases) {
    obj.CheckDuplicates = c.checks;
    platform::SetScriptedKeysForTests("\r");
    EXPECT_EQ(obj.CheckDuplicate(c.addNew, c.current, bytes(c.rec)), c.duplicate) << c.what;
    // The key is used up only if a box appeared: a duplicate is reported to the user, and the
    // other cases must stay silent.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), c.duplicate ? 0u : 1u) << c.what;
    EXPECT_EQ(obj.IndexPos, 1u);
    EXPECT_EQ(obj.CurIndex.Key, current.Key);
  }
  obj.CloseFiles();
}

// Record sizes from 1 to 10240 are accepted. The key part case fails because it would end at 4 + 8
// = 12 in a record of 8 bytes. The object can be set up again after these failures, as the last
// call shows.
TEST_F(RecordFileTest, MisuseEndsTheProgramWithANonZeroCode) {
  RecordFileOBJ obj;
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"record size above 10240", [&] { obj.InitRecordFile(tmp.path(), "TEST", 10241); }},
      {"record size 0", [&] { obj.InitRecordFile(tmp.path(), "TEST", 0); }},
      {"key part outside the record",
       [&] {
         obj.InitRecordFile(tmp.path(), "TEST", 8);
         obj.AddKeyField(SortType::Aka, 4, 8, "Address");
       }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what;
    } catch (const FatalExit& e) {
      EXPECT_NE(e.code, 0) << c.what;
    }
  }
  obj.InitRecordFile(tmp.path(), "TEST", 10240);  // the largest allowed
  EXPECT_EQ(obj.CurRecord.size(), 10240u);
}

}  // namespace
}  // namespace veldra
