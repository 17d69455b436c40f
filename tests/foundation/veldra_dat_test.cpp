/*
 * Checks a file of variable-length records that are appended, found by type, rewritten, deleted
 * and packed. Each record has a 3-byte header, its length with the low byte first and then its
 * type, and a type of 0 marks it deleted. FindFirstDbRecord starts a walk and FindNextDbRecord
 * goes on with the same type; deleting and rewriting act on the record found last, so a successful
 * find must come first. That position outlives the calls, which is why the fixture resets it
 * before and after each test.
 */
#include "foundation/veldra_dat.h"

#include <cstring>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

UplinkDbaseRec Uplink(const std::string& tag, std::uint16_t resends = 0) {
  UplinkDbaseRec r;
  // Gives bytes that no field below sets a fixed value, since whole records are compared with
  // memcmp.
  ZeroRecord(r);
  r.AreaTag = tag;
  r.Uplink = MakeNetAddress(2, 280, 1);
  r.Requester = MakeNetAddress(2, 280, 5, 1);
  r.RequestTime = 1700000000;
  r.Description = "Description of " + tag;
  r.ResendCount = resends;
  r.UplinkFlag = 1;
  return r;
}

RemovedEchoDbaseRec Removed(const std::string& tag) {
  RemovedEchoDbaseRec r;
  ZeroRecord(r);
  r.AreaTag = tag;
  r.Removed.Year = 2024;
  r.Removed.Month = 3;
  r.Removed.Day = 9;
  return r;
}

// Built by appending: GCC 12 warns falsely on a literal + std::to_string here.
std::string Numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

template <typename T>
void Append(RecTypes type, const T& rec) {
  // The size of the type becomes the stored length: 120 for an uplink, 53 for a removed echo.
  ASSERT_TRUE(AppendDbRecord(type, sizeof rec, &rec));
}

class VeldraDatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDbaseForTests();
    SetupDir = dir_.dir();
  }
  void TearDown() override {
    ResetDbaseForTests();
    ResetSetupDirForTests();
  }
  std::string File() const { return testing::ReadFile(dir_.file("VELDRA.DAT")); }
  // Lists the whole directory, so a working file left behind by a pack would show up beside
  // VELDRA.DAT.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    platform::ListDirectory(dir_.path(), names);
    return names;
  }
  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(VeldraDatTest, RecordsFollowEachOtherWithLengthAndType) {
  UplinkDbaseRec u = Uplink("NODELIST");
  RemovedEchoDbaseRec e = Removed("OLDAREA");
  Append(RecTypes::Uplink, u);
  Append(RecTypes::RemovedEcho, e);
  std::string f = File();
  ASSERT_EQ(f.size(), 3u + 120 + 3 + 53);
  // 0x78 is 120 and 0x35 is 53. The second header starts at 3 + 120 = 123. The explicit length
  // keeps the NUL bytes in the expected strings.
  EXPECT_EQ(f.substr(0, 3), std::string("\x78\x00\x01", 3));
  EXPECT_EQ(f.substr(123, 3), std::string("\x35\x00\x03", 3));
  EXPECT_EQ(std::memcmp(f.data() + 3, &u, sizeof u), 0);

  RemovedEchoDbaseRec got;
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::RemovedEcho, got, len));
  EXPECT_EQ(len, 53);
  EXPECT_EQ(got.AreaTag.view(), "OLDAREA");
  EXPECT_EQ(got.Removed.Year.get(), 2024);
  EXPECT_FALSE(FindNextDbRecord(got, len));
  EXPECT_FALSE(FindFirstDbRecord(RecTypes::TicArchive, got, len));
}

TEST_F(VeldraDatTest, AMissingFileFindsNothingAndAppendCreatesItWithItsDirectory) {
  UplinkDbaseRec u;
  std::uint16_t len = 0;
  EXPECT_FALSE(FindFirstDbRecord(RecTypes::Uplink, u, len));
  EXPECT_FALSE(FindNextDbRecord(u, len));
  EXPECT_FALSE(DeleteDbRecord());
  // A missing file leaves nothing to pack, and that counts as success.
  EXPECT_EQ(PackDbFile(), 0);
  SetupDir = dir_.file("setup/sub");
  Append(RecTypes::Uplink, Uplink("A"));
  EXPECT_EQ(testing::ReadFile(dir_.file("setup/sub/VELDRA.DAT")).size(), 123u);
}

TEST_F(VeldraDatTest, DeleteMarksTheRecordAndPackRemovesIt) {
  Append(RecTypes::Uplink, Uplink("FIRST"));
  Append(RecTypes::RemovedEcho, Removed("SECOND"));
  UplinkDbaseRec u;
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::Uplink, u, len));
  ASSERT_TRUE(DeleteDbRecord());
  // This is the first record's type byte. The length before it stays valid, so a walk can still
  // step over the record until a pack removes its 123 bytes.
  EXPECT_EQ(File()[2], '\0');
  EXPECT_FALSE(FindFirstDbRecord(RecTypes::Uplink, u, len));
  EXPECT_FALSE(DeleteDbRecord());  // the last find returned nothing
  std::string before = File();
  EXPECT_EQ(PackDbFile(), 0);
  EXPECT_EQ(File(), before.substr(123));
  EXPECT_EQ(Names(), std::vector<std::string>{"VELDRA.DAT"});
}

TEST_F(VeldraDatTest, PackingAFileOfDeletedRecordsLeavesNoFile) {
  Append(RecTypes::TicArchive, std::array<std::uint8_t, kTicArchiveRecLen>{1, 2, 3});
  std::array<std::uint8_t, kTicArchiveRecLen> t{};
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::TicArchive, t, len));
  EXPECT_EQ(len, kTicArchiveRecLen);
  ASSERT_TRUE(DeleteDbRecord());
  EXPECT_EQ(PackDbFile(), 0);
  EXPECT_TRUE(Names().empty());
}

TEST_F(VeldraDatTest, ALongerStoredRecordFillsOnlyTheBufferAndRewriteKeepsItsRest) {
  std::string big(600, 'b');  // longer than any record type, and than 512
  ASSERT_TRUE(AppendDbRecord(RecTypes::Uplink, static_cast<std::uint16_t>(big.size()), big.data()));
  Append(RecTypes::Uplink, Uplink("AFTER"));
  UplinkDbaseRec u;
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::Uplink, u, len));
  // The length is the stored one, although only the 120 bytes of u were filled. It must not be
  // taken as the number of bytes available in u.
  EXPECT_EQ(len, 600);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&u), sizeof u), big.substr(0, 120));
  UplinkDbaseRec over = Uplink("OVER");
  // Only the first 120 data bytes are overwritten. The header still says 600, so the next find
  // lands on the following record.
  ASSERT_TRUE(RewriteDbRecord(over));
  ASSERT_TRUE(FindNextDbRecord(u, len));
  EXPECT_EQ(u.AreaTag.view(), "AFTER");
  std::string f = File();
  EXPECT_EQ(std::memcmp(f.data() + 3, &over, sizeof over), 0);
  EXPECT_EQ(f.substr(3 + 120, 480), big.substr(120));
  // Records of any length survive a pack.
  ASSERT_TRUE(DeleteDbRecord());
  EXPECT_EQ(PackDbFile(), 0);
  // The record found last was "AFTER", so that one went; the first record stays whole with its 3 +
  // 600 bytes.
  EXPECT_EQ(File(), f.substr(0, 603));
}

TEST_F(VeldraDatTest, ADamagedFileEndsTheWalkAndIsNotPacked) {
  Append(RecTypes::Uplink, Uplink("GOOD"));
  Append(RecTypes::Uplink, Uplink("GONE"));
  // The length 8 is given because the header contains a NUL.
  std::string cut = File() + std::string("\x50\x00\x03short", 8);  // claims 80 bytes, holds 5
  testing::WriteFile(dir_.file("VELDRA.DAT"), cut);
  UplinkDbaseRec u;
  std::uint16_t len = 0;
  ASSERT_TRUE(FindFirstDbRecord(RecTypes::Uplink, u, len));
  ASSERT_TRUE(FindNextDbRecord(u, len));
  // Gives the pack something to remove, so its refusal below comes from the damage and not from a
  // lack of work.
  ASSERT_TRUE(DeleteDbRecord());
  RemovedEchoDbaseRec e;
  EXPECT_FALSE(FindFirstDbRecord(RecTypes::RemovedEcho, e, len));
  std::string before = File();
  EXPECT_NE(PackDbFile(), 0);
  EXPECT_EQ(File(), before);
  // The search for a removed echo and the pack both reach the damaged tail, yet the whole test
  // yields one log line.
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_NE(log_.lines[0].text.find("damaged"), std::string::npos);
}

TEST_F(VeldraDatTest, AFileOverOneHundredKilobytesDeletesAndRewritesTheRightRecords) {
  const int n = 1000;  // 123 bytes each: about 120 KB
  for (int i = 0; i < n; ++i) {
    Append(RecTypes::Uplink, Uplink(Numbered("AREA", i)));
    // A hundred records of another type lie in between, so the walk has to skip them. They bring
    // the file to 123000 + 5600 = 128600 bytes.
    if (i % 10 == 0) Append(RecTypes::RemovedEcho, Removed(Numbered("R", i)));
  }
  ASSERT_GT(File().size(), 100u * 1024);

  // Walk, deleting every third record and counting the next up.
  UplinkDbaseRec u;
  std::uint16_t len = 0;
  int i = 0;
  for (bool ok = FindFirstDbRecord(RecTypes::Uplink, u, len); ok; ok = FindNextDbRecord(u, len), ++i) {
    // Deleting or rewriting the current record must not disturb the walk; the next find has to go
    // on right behind it.
    ASSERT_EQ(u.AreaTag.view(), Numbered("AREA", i));
    if (i % 3 == 0) {
      ASSERT_TRUE(DeleteDbRecord());
    }
    if (i % 3 == 1) {
      // Each rewritten record gets its own index, so a rewrite that hit the wrong record is
      // noticed later.
      u.ResendCount = static_cast<std::uint16_t>(i);
      ASSERT_TRUE(RewriteDbRecord(u));
    }
  }
  ASSERT_EQ(i, n);

  // Runs before and after the pack, since a walk must give the same records in both states.
  auto check = [&] {
    int seen = 0, expect = 0;
    for (bool ok = FindFirstDbRecord(RecTypes::Uplink, u, len); ok; ok = FindNextDbRecord(u, len), ++seen) {
      while (expect % 3 == 0) ++expect;
      ASSERT_EQ(u.AreaTag.view(), Numbered("AREA", expect));
      EXPECT_EQ(u.ResendCount.get(), expect % 3 == 1 ? expect : 0);
      EXPECT_EQ(u.Description.view(), Numbered("Description of AREA", expect));
      ++expect;
    }
    // The deleted indices are 0, 3, up to 999, which is 1002 / 3 = 334 records; 666 remain.
    EXPECT_EQ(seen, n - (n + 2) / 3);
    RemovedEchoDbaseRec e;
    int removed = 0;
    for (bool ok = FindFirstDbRecord(RecTypes::RemovedEcho, e, len); ok; ok = FindNextDbRecord(e, len)) ++removed;
    EXPECT_EQ(removed, n / 10);
  };
  check();
  std::size_t before = File().size();
  EXPECT_EQ(PackDbFile(), 0);
  // Exactly the deleted uplinks go, with their headers: 334 * 123 = 41082 bytes.
  EXPECT_EQ(File().size(), before - static_cast<std::size_t>((n + 2) / 3) * 123);
  check();
  EXPECT_EQ(Names(), std::vector<std::string>{"VELDRA.DAT"});
}

}  // namespace
}  // namespace veldra
