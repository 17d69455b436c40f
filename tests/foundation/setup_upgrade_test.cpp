/*
 * Feeds setup records of older layouts through UpgradeFrom and checks where their values end up in
 * layout 18. The byte tests write old values into a patterned record, copy it, and change in the
 * copy just what the steps should change, so a stray write elsewhere fails as well. Both sides get
 * the stamps last. The other tests set fields of a VELDRAcfg directly and look at single steps. A
 * record goes through the step of each threshold above its version, so the expectations of a low
 * layout include those of the higher ones.
 */
#include "foundation/setup_upgrade.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace veldra {
namespace {

// Old records are built as bytes at the offsets of their layouts, the
// expected results as bytes at the offsets of layout 18.
using Bytes = std::vector<std::uint8_t>;

// 131 is odd, so 256 bytes in a row hold 256 different values, beginning 17, 148, 23. A block that
// lands at a wrong offset therefore shows, unless it is off by a multiple of 256.
Bytes Pattern() {
  Bytes b(kSetupRecordSize);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 131 + 17) & 0xFF);
  return b;
}

// Writes a length byte and then the characters into a field of cap + 1 bytes. cap is used for the
// clearing alone, so the caller must keep s within it. With zeroTail false the pattern stays
// behind the text, which shows whether an upgrade carries bytes past the length into the target.
void PutStr(Bytes& b, std::size_t off, std::size_t cap, const std::string& s, bool zeroTail = true) {
  if (zeroTail) std::memset(&b[off], 0, cap + 1);
  b[off] = static_cast<std::uint8_t>(s.size());
  std::memcpy(&b[off + 1], s.data(), s.size());
}

// Low byte first: 999 is 0x03E7 and is stored as E7 03.
void PutWord(Bytes& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Clear(Bytes& b, std::size_t off, std::size_t n) { std::memset(&b[off], 0, n); }

// Goes on the upgraded and on the expected record alike, so a comparison is about the steps and
// not about these four bytes.
void Stamp(Bytes& b) {
  b[0] = 18;
  b[9441] = 6;
  b[9442] = 1;
  b[9443] = 7;
}

// The bytes upgraded as TSetupFile::Upgrade does: the steps, then the stamps.
Bytes Upgraded(const Bytes& old) {
  VELDRAcfg rec;
  // Copies sizeof rec bytes out of a buffer of kSetupRecordSize, so the two sizes have to agree.
  std::memcpy(&rec, old.data(), sizeof rec);
  // The layout is taken from byte 0 of the old record, so a test must set old[0] before it calls
  // this; the pattern alone would pass 17.
  UpgradeFrom(old[0], rec);
  Bytes out(kSetupRecordSize);
  std::memcpy(out.data(), &rec, out.size());
  Stamp(out);
  return out;
}

// The first differing offset, for readable failures.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  // Runs over the length of a and indexes b with it, so b must not be shorter. The callers pass
  // two full records.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return "";
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_SAME_BYTES(got, expected) EXPECT_EQ(FirstDifference(got, expected), "")

TEST(SetupUpgrade, FromSeventeenOnlyEmptiesReservedPath2) {
  Bytes old = Pattern();
  old[0] = 17;
  Bytes expected = old;
  // The path is emptied through its length byte alone; the characters behind it keep the pattern.
  expected[306] = 0;
  Stamp(expected);
  EXPECT_SAME_BYTES(Upgraded(old), expected);
}

// Layout 13: the utility log, the T-Mail filebox directory, the point net
// and the message areas.
TEST(SetupUpgrade, FromThirteenInTMailMode) {
  Bytes old = Pattern();
  old[0] = 13;
  PutStr(old, 245, 60, "C:\\VELDRA\\LOGS\\VELDRA.LOG", false);
  old[15115] = 5;  // TMailMode
  PutStr(old, 15836, 60, "D:\\TMAIL\\FILEBOX\\", false);
  // A nonzero word here lets the word at 9475 move to 9641. FromEleven sets it to 0 and expects
  // 9641 to stay as it was.
  PutWord(old, 9469, 2);
  PutWord(old, 9475, 999);

  Bytes expected = old;
  // Written with a cleared tail although the old log name had pattern bytes behind it: the new
  // name is padded with zeros up to its capacity.
  PutStr(expected, 733, 60, "C:\\VELDRA\\LOGS\\VDRUTIL.LOG");
  PutStr(expected, 916, 60, "D:\\TMAIL\\FILEBOX\\");
  Clear(expected, 15836, 61);
  PutWord(expected, 9641, 999);
  // These 105 bytes end at 15337 and take in the D'Bridge directory, 41 bytes from 15297, so the
  // step that picks the mailer directory has to run before this clearing.
  Clear(expected, 15233, 105);
  Clear(expected, 9231, 105);
  expected[306] = 0;
  Stamp(expected);
  EXPECT_SAME_BYTES(Upgraded(old), expected);
}

// The mode picks the source, and an empty source leaves the directory already set. The text at
// 15836 is emptied in each case, even where the mode did not use it.
TEST(SetupUpgrade, MailerDirectoryByMailerMode) {
  struct Case {
    std::uint8_t mode;
    std::string dbridge, tmail, result;
  } cases[] = {
      {2, "D:\\DB\\QUEUE", "", "D:\\DB\\QUEUE"},   // DBridgeMode takes 15297
      {2, "", "T:\\BOX", "OLD"},                   // ... and only that
      {5, "D:\\DB", "T:\\BOX", "T:\\BOX"},         // TMailMode takes 15836
      {5, "D:\\DB", "", "OLD"},
      {1, "D:\\DB", "T:\\BOX", "OLD"},             // BinkleyMode: neither
  };
  for (const auto& c : cases) {
    VELDRAcfg rec;
    ZeroRecord(rec);
    rec.MailerMode = c.mode;
    rec.MailerOutboundPath = "OLD";
    auto* raw = reinterpret_cast<std::uint8_t*>(&rec);
    // The D'Bridge directory is written as raw bytes at its old offset, the length at 15297 and
    // the text from 15298.
    raw[15297] = static_cast<std::uint8_t>(c.dbridge.size());
    std::memcpy(raw + 15298, c.dbridge.data(), c.dbridge.size());
    rec.reserved_15836 = c.tmail;
    UpgradeFrom(14, rec);
    EXPECT_EQ(rec.MailerOutboundPath.view(), c.result) << int(c.mode) << " " << c.dbridge << c.tmail;
    EXPECT_EQ(rec.reserved_15836.len, 0);
  }
}

// The utility log takes the directory of the main log, up to and including the last separator of
// either kind. In the longest case 55 letters and the slash make 56 characters, so just "VDRU"
// still fits into 60.
TEST(SetupUpgrade, UtilityLogBesideTheMainLog) {
  struct Case {
    std::string main, utility;
  } cases[] = {
      {"C:\\VD\\VELDRA.LOG", "C:\\VD\\VDRUTIL.LOG"},
      {"/var/log/veldra/main.log", "/var/log/veldra/VDRUTIL.LOG"},
      {"a/b\\c/main.log", "a/b\\c/VDRUTIL.LOG"},   // the later separator wins
      {"a\\b/c\\main.log", "a\\b/c\\VDRUTIL.LOG"},
      {"VELDRA.LOG", "VDRUTIL.LOG"},               // no directory: beside the setup
      {"", "VDRUTIL.LOG"},
      // Cut to the field's capacity.
      {std::string(55, 'd') + "/x.log", (std::string(55, 'd') + "/VDRUTIL.LOG").substr(0, 60)},
  };
  for (const auto& c : cases) {
    VELDRAcfg rec;
    ZeroRecord(rec);
    rec.LogFileName = c.main;
    // Filled with a nonzero letter so that the loop below can tell a cleared tail from one that
    // was never written.
    std::memset(rec.UtilityLogName.data, 'q', 60);
    UpgradeFrom(13, rec);
    EXPECT_EQ(rec.UtilityLogName.view(), c.utility) << c.main;
    for (std::size_t i = rec.UtilityLogName.size(); i < 60; ++i) ASSERT_EQ(rec.UtilityLogName.data[i], 0);
  }
}

// Layout 11 adds the e-mail report template and the emptied reserved texts of
// the archivers.
TEST(SetupUpgrade, FromEleven) {
  Bytes old = Pattern();
  old[0] = 11;
  PutStr(old, 245, 60, "C:\\VD\\VD.LOG", false);
  // This mode takes neither old directory, so 916 keeps its pattern, yet the text at 15836 is
  // cleared all the same.
  old[15115] = 0;  // FrontDoorMode
  PutWord(old, 9469, 0);
  PutStr(old, 17432 + 73, 8, "FREQREP", false);

  Bytes expected = old;
  // The template name is copied nine bytes down, from +73 to +64. The source stays in place, which
  // is why it is not cleared here.
  PutStr(expected, 17432 + 64, 8, "FREQREP");
  // Two program sets of ten archivers, 240 bytes each. Again just the length byte at +187 goes to
  // 0.
  for (std::size_t set : {1524u, 4660u})
    for (std::size_t i = 0; i < 10; ++i) expected[set + i * 240 + 187] = 0;
  PutStr(expected, 733, 60, "C:\\VD\\VDRUTIL.LOG");
  Clear(expected, 15836, 61);
  Clear(expected, 15233, 105);
  Clear(expected, 9231, 105);
  expected[306] = 0;
  Stamp(expected);
  EXPECT_SAME_BYTES(Upgraded(old), expected);
}

// An old archiver entry (ArcRec) of the layouts before 8.
void PutOldArc(Bytes& b, std::size_t off, const std::string& pack, const std::string& packParams,
               const std::string& unpack, const std::string& unpackParams, const std::string& comment) {
  PutStr(b, off + 0, 12, pack);
  PutStr(b, off + 13, 20, packParams);
  PutStr(b, off + 34, 12, unpack);
  PutStr(b, off + 47, 20, unpackParams);
  PutStr(b, off + 68, 20, comment);
}

void PutArchiver(Bytes& b, std::size_t off, const ArcRecord& a) { std::memcpy(&b[off], &a, sizeof a); }

// The longest path with nearly every old field set. The expected record is built from the
// untouched old bytes, so overlapping moves cannot disturb it, whereas the upgrade works within
// one record and depends on the order of its moves.
TEST(SetupUpgrade, FromSixMovesAddressesTablesAndPrograms) {
  Bytes old = Pattern();
  old[0] = 6;
  PutStr(old, 1, 60, "C:\\RESERVED");       // kept: layout 6 is past the step below 2
  PutStr(old, 62, 60, "C:\\NETMAIL");
  PutStr(old, 245, 60, "C:\\VD\\VD.LOG");
  PutStr(old, 306, 60, "C:\\OLD2");
  // Covers 1469 to 9468 and stops right before the address at 9469, which must survive the
  // clearing.
  std::memset(&old[1469], 0x5A, 8000);     // everything the programs step clears
  PutWord(old, 9469, 2);                   // PointNetAddress 2:...
  PutWord(old, 9475, 1234);                // ... with point 1234
  // 21 addresses of 8 bytes fill 9477 to 9644, right up to the origin line. The node numbers 100
  // to 120 make each one recognizable after the move.
  for (std::uint16_t i = 0; i < 21; ++i) {  // 21 old addresses at 9477
    PutWord(old, 9477 + i * 8, 2);
    PutWord(old, 9477 + i * 8 + 2, 280);
    PutWord(old, 9477 + i * 8 + 4, static_cast<std::uint16_t>(100 + i));
  }
  PutStr(old, 9645, 60, "An origin line");  // untouched
  PutWord(old, 11264, 2);                   // ZoneDomains[0], untouched
  PutStr(old, 11266, 25, "fidonet");
  // The six old archivers at 11824; the second, fourth and fifth are unused.
  for (int i : {1, 3, 4}) old[11824 + 89 * i] = 0;
  PutOldArc(old, 11824, "MYARC", "-a -s", "MYUNARC", "-x", "-c @1");
  PutOldArc(old, 11824 + 89 * 2, "LHARC", "a", "LHARC", "e", "");
  PutOldArc(old, 11824 + 89 * 5, "SQZX", "a", "SQZX", "x", "");
  old[12358] = 0xEE;                        // dropped
  old[12713] = 0xEE;                        // dropped
  PutWord(old, 12714, 1);                   // uplink 1: zone 1 ...
  PutStr(old, 12714 + 8, 8, "FILEFIX");
  old[14629] = 1;                           // StripAnsi
  old[14630] = 0xEE;                        // dropped
  old[15115] = 2;                           // DBridgeMode
  PutStr(old, 15233, 12, "SCAN");           // old virus scanner
  PutStr(old, 15246, 50, "@1 /ALL");
  PutStr(old, 15297, 40, "D:\\DB\\OUT");    // D'Bridge queue directory
  PutStr(old, 15585, 12, "CONV");           // old converter
  PutStr(old, 15702, 128, "@1 @2");
  PutStr(old, 15897, 60, "EDIT.EXE");       // old editor
  PutOldArc(old, 16218, "ZOO", "a", "ZOO", "x", "");  // old archiver 7
  for (int j : {1, 2, 3}) old[16218 + 89 * j] = 0;    // 8-10 unused
  PutStr(old, 16574, 29, "DC A7 C4 FD");
  PutStr(old, 16694, 3, "ZOO");
  // These texts are 4 bytes apart and begin with archiver 7, so +8 belongs to archiver 9.
  PutStr(old, 16694 + 8, 3, "XXX");         // old archiver 9 has no programs: ignored
  PutStr(old, 16960, 12, "UNPACK");         // old general unpacker
  PutStr(old, 16973, 128, "-x @1");
  PutStr(old, 17432 + 73, 8, "REP");

  Bytes expected = old;
  // Below 7.
  expected[15118] = 255;
  expected[15419] = 1;
  Clear(expected, 17104, 328);
  // 168 of the 328 cleared bytes are filled, which leaves the addresses from index 21 on at zero.
  std::memcpy(&expected[17104], &old[9477], 168);
  Clear(expected, 9477, 168);
  Clear(expected, 11824, 610);
  // The six archivers go to 12434 up to 12967 and so cover the start of the old uplinks at 12714.
  // In a single record the uplinks must therefore move first.
  std::memcpy(&expected[12434], &old[11824], 534);
  // 1916 bytes from 12714 end with StripAnsi at 14629, which lands at 14883. Source and target
  // overlap, so the record itself needs an overlap-proof move.
  std::memcpy(&expected[12968], &old[12714], 1916);
  // Below 8.
  Clear(expected, 1469, 8000);
  // Both sets begin with the defaults for archivers 1 to 8; 9 and 10 stay empty from the clearing.
  for (int i = 1; i <= 8; ++i) {
    PutArchiver(expected, 1524 + (i - 1) * 240, DefaultArchiver(DefaultArchiverTable::Programs, i));
    PutArchiver(expected, 4660 + (i - 1) * 240, DefaultArchiver(DefaultArchiverTable::AltPrograms, i));
  }
  // Overlays the five command texts and nothing else, so an archiver taken from the old setup
  // keeps the signature of its default entry. Archivers 2, 4 and 5 were unused and keep their
  // defaults entirely.
  auto setCommands = [&](std::size_t arc, const char* pack, const char* unpack, const char* packParams,
                         const char* unpackParams, const char* comment) {
    PutStr(expected, arc + 0, 60, pack);
    PutStr(expected, arc + 61, 60, unpack);
    PutStr(expected, arc + 122, 20, packParams);
    PutStr(expected, arc + 143, 20, unpackParams);
    PutStr(expected, arc + 164, 20, comment);
  };
  setCommands(1524, "MYARC", "MYUNARC", "-a -s", "-x", "-c @1");
  setCommands(1524 + 2 * 240, "LHARC", "LHARC", "a", "e", "");
  setCommands(1524 + 5 * 240, "SQZX", "SQZX", "a", "x", "");
  setCommands(1524 + 6 * 240, "ZOO", "ZOO", "a", "x", "");
  PutStr(expected, 1524 + 6 * 240 + 206, 3, "ZOO");
  PutStr(expected, 1524 + 6 * 240 + 210, 29, "DC A7 C4 FD");
  // The unpacker and the converter go into both sets, the virus scanner and the editor into the
  // first one alone.
  for (std::size_t set : {1524u, 4660u}) {
    PutStr(expected, set + 2400, 60, "UNPACK");
    PutStr(expected, set + 2461, 128, "-x @1");
    PutStr(expected, set + 2780, 60, "CONV");
    PutStr(expected, set + 2841, 128, "@1 @2");
  }
  PutStr(expected, 1524 + 2590, 60, "SCAN");
  PutStr(expected, 1524 + 2651, 128, "@1 /ALL");
  PutStr(expected, 1524 + 2970, 60, "EDIT.EXE");
  // Below 9: every signature offset 0 (JAR16's 14 too).
  for (std::size_t set : {1524u, 4660u})
    for (std::size_t i = 0; i < 10; ++i) PutWord(expected, set + i * 240 + 185, 0);
  // Below 10.
  expected[12964] = 30;
  expected[12965] = 3;
  expected[12966] = 1;
  expected[12967] = 7;
  expected[7796 + 318] = 14;
  // Below 12, 14, 15, 16, 17, 18.
  PutStr(expected, 17432 + 64, 8, "REP");
  PutStr(expected, 733, 60, "C:\\VD\\VDRUTIL.LOG");
  PutStr(expected, 916, 60, "D:\\DB\\OUT");
  Clear(expected, 15836, 61);
  // 9641 lies inside the old address table, in the node number of the last address. The table must
  // be moved and cleared before the point net is written.
  PutWord(expected, 9641, 1234);
  Clear(expected, 15233, 105);
  Clear(expected, 9231, 105);
  expected[306] = 0;
  Stamp(expected);

  Bytes got = Upgraded(old);
  EXPECT_SAME_BYTES(got, expected);

  // Read back through the current names, the sysop sees his old setup.
  VELDRAcfg rec;
  std::memcpy(&rec, got.data(), sizeof rec);
  EXPECT_EQ(rec.Akas[20].node.get(), 120);
  EXPECT_EQ(rec.Akas[21].zone.get(), 0);
  EXPECT_EQ(rec.Uplinks[0].RobotName.view(), "FILEFIX");
  EXPECT_TRUE(rec.StripAnsi);
  // The second old archiver was unused, so the default shows through.
  EXPECT_EQ(rec.Programs.Archivers[1].PackProgram.view(), "ARJ");
  EXPECT_EQ(rec.Programs.Archivers[0].Signature.view(), "1A");
  EXPECT_EQ(rec.Programs.Archivers[8].PackProgram.view(), "");
  EXPECT_EQ(rec.ReservedPath1.view(), "C:\\RESERVED");
  EXPECT_EQ(rec.PointNet.get(), 1234);
}

// The first two thresholds are 2 and 3. A field whose threshold is not above v must keep its value
// through all the later steps too, as for v = 3, where every preset survives.
TEST(SetupUpgrade, OldestLayoutsRunTheFirstSteps) {
  for (std::uint8_t v : {0, 1, 2, 3}) {
    VELDRAcfg rec;
    ZeroRecord(rec);
    rec.ReservedPath1 = "X";
    rec.reserved_15421 = "Y";
    // Index 4 is offset 15450, the last of the 30 bytes cleared from 15421, so it checks the end
    // of that range.
    rec.reserved_15446[4] = 9;
    rec.CollapseEmptyLines = true;
    rec.TearLine = true;
    rec.reserved_16091 = 5;
    UpgradeFrom(v, rec);
    EXPECT_EQ(rec.ReservedPath1.empty(), v < 2) << int(v);
    EXPECT_EQ(rec.reserved_15421.empty(), v < 2);
    EXPECT_EQ(rec.reserved_15446[4], v < 2 ? 0 : 9);
    EXPECT_EQ(rec.TearLine.get(), v >= 3);
    EXPECT_EQ(rec.reserved_16091, v < 3 ? 0 : 5);
    EXPECT_EQ(rec.MinFreeSpaceKB.get(), v < 3 ? 100 : 0);
  }
}

// Layout 0 runs every step in threshold order: its first two steps, then
// exactly what a layout-6 record goes through.
TEST(SetupUpgrade, FromZeroIsTheFirstStepsThenTheLayoutSixPath) {
  Bytes old = Pattern();
  old[0] = 0;
  PutStr(old, 245, 60, "C:\\VD\\VD.LOG", false);
  old[15115] = 5;  // TMailMode, with a filebox directory at 15836
  PutStr(old, 15836, 60, "T:\\BOX", false);

  // Does the steps below 2 and below 3 by hand and then calls the record layout 6. Equal results
  // also show that no threshold between 3 and 6 changes anything.
  Bytes viaSix = old;
  Clear(viaSix, 1, 61);
  Clear(viaSix, 15421, 30);
  Clear(viaSix, 16088, 4);
  PutWord(viaSix, 15793, 100);
  viaSix[0] = 6;
  Bytes expected = Upgraded(viaSix);
  EXPECT_SAME_BYTES(Upgraded(old), expected);
}

// Stored lengths beyond any capacity are never copied past the target.
TEST(SetupUpgrade, OverlongStoredLengthsAreClamped) {
  VELDRAcfg rec;
  // Each length byte becomes 255. A copied text must then be cut to the smaller of its old and new
  // capacity: the scanner program gets 12 characters from its old field although the new one takes
  // 60.
  std::memset(&rec, 0xFF, sizeof rec);
  rec.Version = 0;
  rec.MailerMode = 2;
  UpgradeFrom(0, rec);
  EXPECT_EQ(rec.MailerOutboundPath.len, 40);
  EXPECT_EQ(rec.Programs.VirusScanner.Program.len, 12);
  EXPECT_EQ(rec.Programs.VirusScanner.Parameters.len, 50);
  EXPECT_EQ(rec.Programs.EditorProgram.len, 60);
  EXPECT_EQ(rec.FileRequests.VirfReportTemplate.len, 8);
  EXPECT_EQ(rec.Programs.Archivers[6].Signature.len, 29);
  // The main log name is now all 0xFF without a separator, so there is no directory to take over.
  EXPECT_EQ(rec.UtilityLogName.view(), "VDRUTIL.LOG");
}

}  // namespace
}  // namespace veldra
