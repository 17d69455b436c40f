// The seven packages whose areas are one binary record file, side by side:
// each row gives the package's documented layout, and the fixtures are built
// from those offsets alone.
#include "reports/bbs_binary.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/strings.h"
#include "tests/support/reports/bbs_adder_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::ReadFile;
using testing::WriteFile;

// The tag is in upper case already, so ConcordBase can hash it just as it stands.
const std::string kTag = "NEWAREA";
const std::string kDesc = "New files";
const std::string kPath = "/files/new/";

struct Start {
  bool blank;         // zeros, not a template's record
  std::size_t areas;  // records in the file before
};

// One row of the table that the tests loop over. The sizes and offsets are bytes within one
// record, and `size` also goes into the list header through Prepare.
struct Package {
  const char* name;
  std::uint8_t type;
  const char* file;
  std::size_t size;
  std::size_t pathOffset;
  bool nulEnded;  // the path field is zero-terminated characters, not a length byte
  // The longest path accepted, in characters. One character more must be refused, where a fileecho
  // can hold that many.
  std::size_t maxPath;
  // Gets a record that is already zeros or a copy of the template, and writes only what the adder
  // must set. Bytes it leaves alone are expected to come through from the template unchanged.
  std::function<void(ByteRecord&, const Start&)> fields;
  // Gives the list file name expected in the new FileAreaRecord, from the BBS directory and the
  // lists directory. Rows whose list lies in the area's own directory ignore both.
  std::function<std::string(const std::string& bbs, const std::string& lists)> listName;
};

// The complement of the tag's CRC-32 as hex text. The same text is expected in the record at 228
// and as the last part of the list name, so both take it from here.
std::string ConcordBase() { return HexLong(~StrCrc32(kTag)); }

const std::vector<Package>& Packages() {
  static const std::vector<Package> packages = {
      {"RemoteAccess", 6, "FILES.RA", 168, 46, false, 40,
       [](ByteRecord& r, const Start& s) {
         // Existing areas are numbered 3, 6, ...: one above the highest.
         r.U16(0, static_cast<std::uint16_t>(3 * s.areas + 1)).Str(4, kDesc).Str(46, kPath);
       },
       [](const std::string&, const std::string&) { return std::string("1"); }},
      {"Concord", 23, "FAREAS.DAT", 391, 160, false, 60,
       [](ByteRecord& r, const Start&) {
         r.Str(8, kTag).Str(160, kPath).Str(228, ConcordBase()).Str(311, kPath + "FILES.BBS");
       },
       [](const std::string&, const std::string& lists) { return lists + ConcordBase(); }},
      {"Renegade", 7, "FBASES.DAT", 242, 54, false, 40,
       [](ByteRecord& r, const Start& s) {
         r.Str(0, kDesc).Str(41, "NEWAREA").Str(54, kPath);
         if (s.blank) r.Str(95, kPath);  // the template's upload path differed from its download path
       },
       [](const std::string& bbs, const std::string&) { return bbs + "NEWAREA.DIR"; }},
      {"ProBoard", 5, "FILECFG.PRO", 266, 160, true, 51,
       [](ByteRecord& r, const Start&) {
         // All three 80-byte fields, 0 to 239, are cleared before the texts go in. Without that,
         // the template's pattern bytes would be expected after each text's end.
         r.Fill(0, 240, '\0').Chars(0, kDesc).Chars(80, kPath + "FILES.BBS").Chars(160, kPath);
       },
       [](const std::string&, const std::string&) { return kPath + "FILES.BBS"; }},
      {"SpitFire", 9, "SFFAREA.DAT", 268, 45, false, 49,
       [](ByteRecord& r, const Start& s) {
         r.Str(4, kDesc).Str(45, kPath);
         // As with Renegade, the second path follows the new area only when there is no template.
         // In the copy of area 2 the length byte at 106 is 0xC2, or 194, so that text differs from
         // the template's path and must stay.
         if (s.blank) r.Str(106, kPath);
       },
       [](const std::string&, const std::string&) { return kPath + "SFFILES.BBS"; }},
      {"TAG", 13, "FBOARDS.DAT", 135, 49, false, 30,
       [](ByteRecord& r, const Start& s) {
         // The list name at 40 has no extension here, and the list is expected at the path with
         // that bare name added.
         r.Str(0, kDesc).Str(40, "FILES").Str(49, kPath);
         if (s.blank) r.Str(80, kPath);
       },
       [](const std::string&, const std::string&) { return kPath + "FILES"; }},
      {"QuickBBS", 24, "FILECFG.DAT", 234, 67, false, 51,
       [](ByteRecord& r, const Start&) {
         // QuickBBS's FILECFG.DAT as ProBoard's QuickBBS converter reads it:
         // name 0, path 67, list path 134 (empty: the path + FILES.BBS).
         r.Str(0, kDesc).Str(67, kPath).Fill(134, 67, '\0');
       },
       [](const std::string&, const std::string&) { return kPath + "FILES.BBS"; }},
  };
  return packages;
}

// Writes a path in the package's own form. The zero-terminated form clears its 80 bytes first,
// because a pattern byte right after the text would otherwise be read as part of it.
void PutPath(ByteRecord& r, const Package& p, const std::string& path) {
  if (p.nulEnded)
    r.Fill(p.pathOffset, 80, '\0').Chars(p.pathOffset, path);
  else
    r.Str(p.pathOffset, path);
}

// Area n (from 1) of the file: every byte a pattern, its own path, and for
// RemoteAccess the number 3n, for Concord flags 0. A length byte of the pattern reads as more
// than any field holds, so a template's other texts differ from its path.
std::string Area(const Package& p, std::size_t n) {
  // Area 1 is filled with 0xC1, area 2 with 0xC2 and so on, so a copy taken from the wrong record
  // shows up in the comparison.
  ByteRecord r(p.size, static_cast<char>(0xC0 + n));
  PutPath(r, p, "/old/" + std::to_string(n) + "/");
  if (p.type == 6) r.U16(0, static_cast<std::uint16_t>(3 * n));
  if (p.type == 23) r.U32(4, 0);  // Concord flags: the area keeps its file list
  return r;
}

std::string Areas(const Package& p, std::size_t count) {
  std::string bytes;
  for (std::size_t n = 1; n <= count; ++n) bytes += Area(p, n);
  return bytes;
}

// A path of exactly n characters: two slashes with n - 2 letters between them. n must be at least
// 2, as the unsigned subtraction would wrap below that.
std::string PathOfLength(std::size_t n) { return "/" + std::string(n - 2, 'p') + "/"; }

class BinaryAdderTest : public testing::BbsAdderTest {
 protected:
  // Gives each pass of a loop a fresh list without areas and a fresh package file in the same
  // directories. The log is cleared last, so Logged() shows only what the following Add writes.
  void Prepare(const Package& p, const std::string& content) {
    MakeList(p.type, 0, static_cast<std::uint16_t>(p.size));
    WriteFile(Bbs(p.file), content);
    log_.lines.clear();
  }
};

// The whole file is compared, so this also proves that the two old records stay as they were and
// that exactly one record is appended.
TEST_F(BinaryAdderTest, ANewAreaStartsFromZerosOrFromTheTemplateRecord) {
  for (const Package& p : Packages()) {
    // 0: no template; 2: the second record; 3: one past the last copies nothing.
    for (std::uint16_t t : {0, 2, 3}) {
      SCOPED_TRACE(std::string(p.name) + " template " + std::to_string(t));
      const std::string before = Areas(p, 2);
      Prepare(p, before);
      Add(NewEcho(kTag, kDesc, kPath, t));
      // Template 3 counts as blank too: the file has two records, so there is no third one to
      // copy.
      const bool blank = t != 2;
      ByteRecord expected = blank ? ByteRecord(p.size) : ByteRecord(Area(p, 2));
      p.fields(expected, {blank, 2});
      EXPECT_EQ(ReadFile(Bbs(p.file)), before + expected.bytes());
      EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  New area added to BBS"});
      ASSERT_EQ(ListRecords(), 1u);
      const FileAreaRecord r = ListRecord(1);
      EXPECT_EQ(r.AreaPath.view(), kPath);
      EXPECT_EQ(r.ListName.view(), p.listName(BbsDir(), tmp_.dir() + "lists/"));
      // RemoteAccess areas 1 and 2 carry the numbers 3 and 6, so the new one gets 7. The other
      // packages get 1, the place of the new area in a list that was empty.
      EXPECT_EQ(r.AreaNumber.get(), p.type == 6 ? 7 : 1);
      EXPECT_EQ(r.ListPos1.get(), 0);
      EXPECT_EQ(r.ListPos2.get(), 0);
    }
  }
}

// Slashes and backslashes count as equal and a final one may be absent, but letter case matters
// and a subdirectory is a different path.
TEST_F(BinaryAdderTest, AnAreaUsingThePathIsFoundWhateverItsSeparators) {
  struct Stored {
    std::string path;
    bool same;
  };
  const Stored cases[] = {
      {"/files/new/", true}, {"\\files\\new", true}, {"\\files/new\\", true},
      {"/files/new", true},  {"/FILES/NEW/", false}, {"/files/new/x/", false},
  };
  for (const Package& p : Packages()) {
    for (const Stored& c : cases) {
      SCOPED_TRACE(std::string(p.name) + " " + c.path);
      // The path to find sits in the second of three records, so a search that looks only at the
      // first or the last one fails here.
      ByteRecord second(Area(p, 2));
      PutPath(second, p, c.path);
      const std::string before = Area(p, 1) + second.bytes() + Area(p, 3);
      Prepare(p, before);
      Add(NewEcho(kTag, kDesc, kPath));
      if (c.same) {
        EXPECT_EQ(ReadFile(Bbs(p.file)), before);
        EXPECT_EQ(Logged(),
                  std::vector<std::string>{"Msg  Not adding new area to BBS, area with same path already exists"});
        EXPECT_EQ(ListRecords(), 0u);
      } else {
        // One record's growth is enough here, since the template test already checks the bytes of
        // an added record.
        EXPECT_EQ(ReadFile(Bbs(p.file)).size(), before.size() + p.size);
      }
    }
  }
}

TEST_F(BinaryAdderTest, SpitFireReadsAPathOnlyUpToAZeroByte) {
  // The row is picked by its position in Packages(), and the assertion below stops the test if the
  // rows are ever reordered.
  const Package& p = Packages()[4];
  ASSERT_EQ(std::string(p.name), "SpitFire");
  ByteRecord area(Area(p, 1));
  // The stored length is 16: 11 characters of path, the zero byte and 4 more. Only the first 11
  // may be compared. The zero has to come from a counted string, because a literal would end at
  // it.
  area.Str(45, kPath + std::string(1, '\0') + "rest");
  Prepare(p, area);
  Add(NewEcho(kTag, kDesc, kPath));
  EXPECT_EQ(ReadFile(Bbs(p.file)), area.bytes());
}

TEST_F(BinaryAdderTest, APathLongerThanAFieldHoldsIsRefusedWithTheFileUnchanged) {
  for (const Package& p : Packages()) {
    SCOPED_TRACE(p.name);
    const std::string before = Areas(p, 1);
    Prepare(p, before);
    // A fileecho's path holds at most 60 characters.
    if (p.maxPath < 60) {
      // For TAG, whose limit is 30, this path has 31 characters. Concord skips the step, as its
      // field holds the full 60.
      const std::string tooLong = PathOfLength(p.maxPath + 1);
      Add(NewEcho(kTag, kDesc, tooLong));
      EXPECT_EQ(ReadFile(Bbs(p.file)), before);
      EXPECT_EQ(Logged(), (std::vector<std::string>{"Msg  Unable to add new area to BBS",
                                                    "Msg  Path is longer than " + std::to_string(p.maxPath) +
                                                        " characters: " + tooLong}));
      EXPECT_EQ(ListRecords(), 0u);
    }

    // The longest path that fits is stored whole, and found again.
    const std::string longest = PathOfLength(p.maxPath);
    // The refused add left the file and the list alone, so this one starts from the same single
    // record and must give the first list record.
    Add(NewEcho(kTag, kDesc, longest));
    ASSERT_EQ(ListRecords(), 1u);
    EXPECT_EQ(ListRecord(1).AreaPath.view(), longest);
    const std::string added = ReadFile(Bbs(p.file));
    // A second fileecho with another tag but the same path must be taken as a duplicate. A path
    // cut short when stored would not match, and the file would grow.
    Add(NewEcho("OTHER", kDesc, longest));
    EXPECT_EQ(ReadFile(Bbs(p.file)), added);
  }
}

TEST_F(BinaryAdderTest, AMissingFileIsNamedAndADamagedOneGetsNothing) {
  for (const Package& p : Packages()) {
    SCOPED_TRACE(p.name);
    // Prepare is not used here because it would write the package file. The file names in the
    // table all differ, so no earlier pass has left this one behind.
    MakeList(p.type, 0, static_cast<std::uint16_t>(p.size));
    log_.lines.clear();
    Add(NewEcho(kTag, kDesc, kPath));
    // RemoteAccess has two possible file names, and the message lists both when neither can be
    // opened.
    const std::string names = p.type == 6 ? "FILES.RA,FILES.RDX" : p.file;
    EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  Unable to open " + BbsDir() + names});

    // One byte too many, 337 for RemoteAccess instead of 336, is enough for the file to be refused
    // before anything is written.
    const std::string damaged = Areas(p, 2) + "x";
    Prepare(p, damaged);
    Add(NewEcho(kTag, kDesc, kPath));
    EXPECT_EQ(ReadFile(Bbs(p.file)), damaged);
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"Msg  " + Bbs(p.file) + " is damaged: its size is not whole records of " +
                                            std::to_string(p.size) + " bytes",
                                        "Msg  Unable to add new area to BBS"}));
    EXPECT_EQ(ListRecords(), 0u);
  }
}

}  // namespace
}  // namespace veldra
