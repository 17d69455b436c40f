/*
 * Runs a TStatFile against real files in a temporary directory: a data file of 76-byte records,
 * each followed by its 8-byte addresses, and an index file of 8-byte entries holding a tag CRC and
 * a data position. CreateNew or Open has to succeed before Add, Read and Pack do anything. Add
 * appends to both files, Read finds a record through its index entry, and Pack drops the oldest
 * entries and shifts the rest down. The small builders also produce raw bytes, so that some tests
 * can write files that Add would not produce.
 */
#include "datafiles/statfile.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The record is zeroed first so that fields not set here have known bytes, which the comparison of
// whole records relies on. addrCount is stored as given and need not agree with the addresses that
// follow, which lets a test store a wrong count.
StatisticRecord Rec(const std::string& tag, const std::string& name, std::uint16_t addrCount = 0) {
  StatisticRecord r;
  ZeroRecord(r);
  r.AreaTag.assign(tag);
  r.FileName.assign(name);
  r.FileSize.set(1234);
  r.Added.set(1000);
  r.FileDate.set(900);
  r.Aka = MakeNetAddress(2, 280, 5);
  r.AddrCount.set(addrCount);
  return r;
}

// The nodes run from 1 to n, and a different net for each entry shows when Read returns the
// addresses of a neighbour.
std::vector<netaddress> Addrs(int n, std::uint16_t net = 100) {
  std::vector<netaddress> v;
  for (int i = 0; i < n; ++i) v.push_back(MakeNetAddress(2, net, static_cast<std::uint16_t>(i + 1)));
  return v;
}

// The CRC need not belong to a record's tag: the tests below use 1 and 2 for the tags A and B, and
// Read still accepts those entries.
std::string Index(std::uint32_t crc, std::int32_t pos) {
  StatisticIndex e;
  e.TagCrc.set(crc);
  e.DataPos.set(pos);
  return Bytes(e);
}

std::string Addresses(const std::vector<netaddress>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(netaddress));
}

TEST(StatFile, AddThenReadTakesEachEntrysAddressesUpToTheNext) {
  TempDir dir;
  TStatFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));  // "/" is added
  EXPECT_EQ(f.DataName, dir.file("STATFILE.VDR"));
  // The counts put the entries at 0, 76 + 2 * 8 = 92 and 92 + 76 = 168. The middle one has no
  // addresses, so the next record starts directly behind it.
  const std::vector<int> counts{2, 0, 3};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto a = Addrs(counts[i], static_cast<std::uint16_t>(100 + i));
    ASSERT_TRUE(f.Add(Rec(i == 1 ? "OTHER" : "NODELIST", "F" + std::to_string(i), static_cast<std::uint16_t>(counts[i])), a));
  }
  EXPECT_EQ(f.Count(), 3u);
  f.Close();

  ASSERT_TRUE(f.Open(dir.dir()));
  ASSERT_EQ(f.Count(), 3u);
  std::int32_t pos = 0;
  std::vector<TStatEntry> e(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.Read(i, e[i])) << i;
    EXPECT_EQ(e[i].Rec.FileName.view(), "F" + std::to_string(i));
    EXPECT_EQ(e[i].Index.DataPos.get(), pos);
    EXPECT_EQ(e[i].Rec.AddrCount.get(), counts[i]);
    ASSERT_EQ(e[i].Addresses.size(), static_cast<std::size_t>(counts[i]));
    for (int k = 0; k < counts[i]; ++k) EXPECT_TRUE(CompareNetAddress(e[i].Addresses[k], Addrs(counts[i], static_cast<std::uint16_t>(100 + i))[k]));
    pos += 76 + 8 * counts[i];
  }
  EXPECT_EQ(e[0].Index.TagCrc.get(), StrCrc32("NODELIST"));
  EXPECT_EQ(e[0].Index.TagCrc.get(), e[2].Index.TagCrc.get());
  EXPECT_NE(e[0].Index.TagCrc.get(), e[1].Index.TagCrc.get());

  // The index is byte for byte the documented layout.
  EXPECT_EQ(ReadFile(dir.file("STATFILE.IDX")).substr(8, 8), Index(StrCrc32("OTHER"), 92));

  TStatEntry kept = e[1];
  // With 3 entries, index 3 is the first one out of range. A failed Read must leave the caller's
  // entry as it was, so kept still holds entry 1.
  EXPECT_FALSE(f.Read(3, kept));
  EXPECT_EQ(kept.Rec.FileName.view(), "F1");
  EXPECT_EQ(kept.Index.DataPos.get(), 92);
}

TEST(StatFile, TheAddressCountIsTheSmallerOfStoredAndDerived) {
  TempDir dir;
  // Entry 0 says 1 address but 3 follow it; entry 1 (the last) says 5 but only
  // 2 whole addresses and a half follow it.
  std::string data = Bytes(Rec("A", "ONE", 1)) + Addresses(Addrs(3));
  // Entry 0 takes 76 + 3 * 8 = 100 bytes, so the second record starts at 100. Behind that record
  // lie 2 * 8 + 4 = 20 bytes, which hold 2 whole addresses.
  const std::int32_t second = static_cast<std::int32_t>(data.size());
  data += Bytes(Rec("B", "TWO", 5)) + Addresses(Addrs(2)) + "xyzw";
  WriteFile(dir.file("statfile.vdr"), data);  // found whatever the case
  WriteFile(dir.file("statfile.idx"), Index(1, 0) + Index(2, second) + "abc");  // a partial entry is none

  TStatFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Count(), 2u);
  TStatEntry e;
  ASSERT_TRUE(f.Read(0, e));
  EXPECT_EQ(e.Addresses.size(), 1u);
  EXPECT_EQ(e.Rec.AddrCount.get(), 1);
  ASSERT_TRUE(f.Read(1, e));
  EXPECT_EQ(e.Addresses.size(), 2u);
  EXPECT_EQ(e.Rec.AddrCount.get(), 2);

  // The next entry goes behind the last whole index entry, not behind the
  // partial one.
  ASSERT_TRUE(f.Add(Rec("C", "THREE", 9), Addrs(1)));
  // The index had 2 * 8 + 3 = 19 bytes. The new entry starts at 16 and covers the 3 stray bytes,
  // giving 24; appended at the end of the file it would be misaligned and unreadable.
  EXPECT_EQ(ReadFile(dir.file("statfile.idx")).size(), 24u);
  ASSERT_TRUE(f.Read(2, e));
  EXPECT_EQ(e.Rec.FileName.view(), "THREE");
  EXPECT_EQ(e.Rec.AddrCount.get(), 1);  // as many as were given
  // The data file, unlike the index, is extended from its very end, so the 4 stray bytes stay in
  // front of the new record.
  EXPECT_EQ(e.Index.DataPos.get(), static_cast<std::int32_t>(data.size()));
}

TEST(StatFile, DamagedEntriesReadFalse) {
  TempDir dir;
  std::string data = Bytes(Rec("A", "ONE"));
  WriteFile(dir.file("STATFILE.VDR"), data);
  // The data file is just 76 bytes long. Position -5 is negative, 40 would need bytes up to 116,
  // and 1 << 30 lies far past the end, so none of the three has room for a whole record.
  WriteFile(dir.file("STATFILE.IDX"), Index(1, 0) + Index(1, -5) + Index(1, 40) + Index(1, 1 << 30));
  TStatFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  TStatEntry e;
  EXPECT_TRUE(f.Read(0, e));
  EXPECT_TRUE(e.Addresses.empty());  // the next entry's position lies before its end
  for (std::uint32_t i : {1u, 2u, 3u}) EXPECT_FALSE(f.Read(i, e)) << i;
}

TEST(StatFile, OpenNeedsBothFilesAndClosedObjectsDoNothing) {
  TempDir dir;
  TStatFile f;
  EXPECT_FALSE(f.Open(dir.path()));
  WriteFile(dir.file("STATFILE.VDR"), "");
  EXPECT_FALSE(f.Open(dir.path()));
  EXPECT_FALSE(f.IsOpen());
  // A refused Add must not create the missing index or write to the data file, which the next two
  // checks confirm.
  EXPECT_FALSE(f.Add(Rec("A", "X"), Addrs(1)));
  EXPECT_EQ(ReadFile(dir.file("STATFILE.VDR")), "");
  EXPECT_FALSE(testing::Exists(dir.file("STATFILE.IDX")));
  TStatEntry e;
  EXPECT_FALSE(f.Read(0, e));
  EXPECT_FALSE(f.Pack(0));
  EXPECT_FALSE(f.CreateNew(dir.file("missing/dir")));
}

// Builds entries of the given address counts and returns the data size.
std::uint64_t Fill(TStatFile& f, const std::vector<int>& counts) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_TRUE(f.Add(Rec("ECHO" + std::to_string(i), "F" + std::to_string(i), static_cast<std::uint16_t>(counts[i])),
                      Addrs(counts[i], static_cast<std::uint16_t>(i + 1))));
    size += 76 + 8 * static_cast<std::uint64_t>(counts[i]);
  }
  return size;
}

TEST(StatFile, PackLeavesAFileOfTheLimitInWholeKilobytesAlone) {
  TempDir dir;
  TStatFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  // Both entries take 76 + 8 * 6000 = 48076 bytes, 96152 together, which leaves room for padding
  // below the target of 103423.
  const std::uint64_t size = Fill(f, {6000, 6000});
  // Pad to 100 KB and 1023 bytes with bytes that no entry claims.
  const std::uint64_t target = 100 * 1024 + 1023;
  ASSERT_LT(size, target);
  // The files are changed behind the object's back, so it is closed first and opened again
  // afterwards to work with the new size.
  f.Close();
  std::string data = ReadFile(dir.file("STATFILE.VDR")) + std::string(target - size, 'z');
  WriteFile(dir.file("STATFILE.VDR"), data);
  const std::string index = ReadFile(dir.file("STATFILE.IDX"));

  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_TRUE(f.Pack(100));
  EXPECT_EQ(f.Count(), 2u);
  EXPECT_TRUE(ReadFile(dir.file("STATFILE.VDR")) == data);
  EXPECT_TRUE(ReadFile(dir.file("STATFILE.IDX")) == index);

  // One more byte makes 101 KB: the oldest entry goes, the padding with it.
  f.Close();
  WriteFile(dir.file("STATFILE.VDR"), data + "z");
  ASSERT_TRUE(f.Open(dir.path()));
  // 103424 bytes are exactly 101 * 1024, one kilobyte over the limit. The last entry could claim
  // the padding by position, but its stored count of 6000 is the smaller one, so just its own
  // 48076 bytes are kept.
  EXPECT_TRUE(f.Pack(100));
  EXPECT_EQ(f.Count(), 1u);
  EXPECT_EQ(ReadFile(dir.file("STATFILE.VDR")).size(), 76u + 8 * 6000);
}

TEST(StatFile, PackKeepsTheNewestEntriesMovedDown) {
  TempDir dir;
  TStatFile f;
  ASSERT_TRUE(f.CreateNew(dir.path()));
  const std::vector<int> counts{6000, 100, 6000, 3, 6000};
  Fill(f, counts);
  std::vector<TStatEntry> before(counts.size());
  // The entries are read before packing because their old positions and contents are the reference
  // for the comparison afterwards.
  for (std::uint32_t i = 0; i < counts.size(); ++i) ASSERT_TRUE(f.Read(i, before[i]));

  // 2 x 48076 + 876 + 100 = 97128 bytes from entry 1 on fit in 100 KB.
  ASSERT_TRUE(f.Pack(100));
  ASSERT_EQ(f.Count(), 4u);
  // Entry 0 was 48076 bytes long, so entry 1 started there. Each kept position falls by that
  // amount, which brings the oldest kept entry to 0.
  const std::int32_t dropped = before[1].Index.DataPos.get();
  for (std::uint32_t i = 0; i < 4; ++i) {
    TStatEntry e;
    ASSERT_TRUE(f.Read(i, e));
    const TStatEntry& was = before[i + 1];
    EXPECT_EQ(e.Index.DataPos.get(), was.Index.DataPos.get() - dropped);
    EXPECT_EQ(e.Index.TagCrc.get(), was.Index.TagCrc.get());
    EXPECT_EQ(Bytes(e.Rec), Bytes(was.Rec));
    EXPECT_EQ(Addresses(e.Addresses), Addresses(was.Addresses));
  }
  EXPECT_EQ(ReadFile(dir.file("STATFILE.IDX")).size(), 32u);

  // Still usable after the pack.
  ASSERT_TRUE(f.Add(Rec("NEW", "N"), Addrs(1)));
  EXPECT_EQ(f.Count(), 5u);
}

TEST(StatFile, PackRefusesWhenAnEntryToKeepIsDamaged) {
  TempDir dir;
  std::string data = Bytes(Rec("A", "ONE", 200)) + Addresses(Addrs(200)) + std::string(2000, 'q');
  WriteFile(dir.file("STATFILE.VDR"), data);
  // The data is 76 + 1600 + 2000 = 3676 bytes, over the limit of 0, so Pack has to act. The newest
  // entry is the damaged one, and Pack must fail before it changes either the data or the count.
  WriteFile(dir.file("STATFILE.IDX"), Index(1, 0) + Index(2, 3650));  // only 26 bytes left there
  TStatFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_FALSE(f.Pack(0));
  EXPECT_TRUE(ReadFile(dir.file("STATFILE.VDR")) == data);
  EXPECT_EQ(f.Count(), 2u);
}

}  // namespace
}  // namespace veldra
