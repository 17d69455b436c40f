#include "foundation/setup_record.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

// Writes a marker through one field of a zeroed record of type T and checks
// that exactly the bytes of the table's offset and size hold it.
template <typename T>
void ExpectMarkerAt(const char* name, void* field, std::size_t offset, std::size_t size, T& rec,
                    std::vector<std::string>& failures) {
  ZeroRecord(rec);
  std::memset(field, 0xA5, size);
  const auto* raw = Bytes(&rec);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bool inside = i >= offset && i < offset + size;
    if (raw[i] != (inside ? 0xA5 : 0)) {
      failures.push_back(std::string(name) + " at byte " + std::to_string(i));
      return;
    }
  }
}

#define MARK_FIELD(nm, off, sz, kd, ...) \
  ExpectMarkerAt(#nm, static_cast<void*>(&rec.nm), off, sz, rec, failures);

#define EXPECT_TABLE_MARKERS(Type, LIST)             \
  TEST(SetupRecord, MarkersOf##Type) {               \
    Type rec;                                        \
    std::vector<std::string> failures;               \
    LIST(MARK_FIELD)                                 \
    EXPECT_TRUE(failures.empty()) << failures.front(); \
  }

EXPECT_TABLE_MARKERS(VELDRAcfg, VELDRA_SETUP_FIELDS)
EXPECT_TABLE_MARKERS(ExternalProgramRec, VELDRA_EXTERNALPROGRAMREC_FIELDS)
EXPECT_TABLE_MARKERS(ArcRecord, VELDRA_ARCRECORD_FIELDS)
EXPECT_TABLE_MARKERS(ArcRec, VELDRA_ARCREC_FIELDS)
EXPECT_TABLE_MARKERS(ProgramRec, VELDRA_PROGRAMREC_FIELDS)
EXPECT_TABLE_MARKERS(MailOptions, VELDRA_MAILOPTIONS_FIELDS)
EXPECT_TABLE_MARKERS(MsgAreaRec, VELDRA_MSGAREAREC_FIELDS)
EXPECT_TABLE_MARKERS(ZoneDomainRec, VELDRA_ZONEDOMAINREC_FIELDS)
EXPECT_TABLE_MARKERS(UplinkRec, VELDRA_UPLINKREC_FIELDS)
EXPECT_TABLE_MARKERS(NodeDefaults, VELDRA_NODEDEFAULTS_FIELDS)
EXPECT_TABLE_MARKERS(AkaMatchRec, VELDRA_AKAMATCHREC_FIELDS)
EXPECT_TABLE_MARKERS(FreqOptions, VELDRA_FREQOPTIONS_FIELDS)

// Fields deep inside sub-records and arrays, written through their typed
// accessors, land at the absolute offsets that readers of the file use.
TEST(SetupRecord, NestedFieldsAtFileOffsets) {
  VELDRAcfg c;
  ZeroRecord(c);
  const auto* raw = Bytes(&c);
  c.Mail.MailSerial = 0x01020304;
  c.Akas[40].point = 0xBEEF;
  c.FileRequests.MailMaxKB = 0x1234;
  c.Uplinks[19].AkaIndex = 0x77;
  c.Programs.Archivers[9].Signature = "1A";
  c.AltPrograms.EditorProgram = "ED";
  c.TimeZoneOffset = -2;
  c.ZoneDomains[39].Domain = "fidonet";
  c.NewNodeDefaults.Groups.add(9);
  c.BadMailArea.Board = 0x0102;
  struct Probe {
    std::size_t offset;
    std::uint8_t value;
  } probes[] = {
      {8045, 0x04}, {8048, 0x01},              // Mail.MailSerial, 7796 + 249
      {17430, 0xEF}, {17431, 0xBE},            // Akas[40].point
      {17871, 0x34}, {17872, 0x12},            // FileRequests.MailMaxKB, 17432 + 439
      {14607, 0x77},                           // Uplinks[19].AkaIndex, 12968 + 19 * 82 + 81
      {3894, 2}, {3895, '1'},                  // Programs.Archivers[9].Signature
      {7630, 2}, {7631, 'E'},                  // AltPrograms.EditorProgram, 4660 + 2970
      {15789, 0xFE}, {15790, 0xFF},            // TimeZoneOffset
      {12358, 7}, {12359, 'f'},                // ZoneDomains[39].Domain, 11264 + 39 * 28 + 2
      {14896, 0x02},                           // NewNodeDefaults.Groups bit 9: 14884 + 11 + 1
      {15234, 0x02}, {15235, 0x01},            // BadMailArea.Board
  };
  for (const auto& p : probes) EXPECT_EQ(raw[p.offset], p.value) << "offset " << p.offset;
}

TEST(SetupRecord, PathListNamesEveryPathField) {
  EXPECT_EQ(kSetupPathFields.size(), 43u);
  struct Expected {
    const char* record;
    const char* field;
    std::uint16_t offset;
  } some[] = {
      {"", "ReservedPath1", 1},          {"", "SecondInboundPath", 1038},
      {"", "ReservedPath3", 1155},       {"Mail", "InboxPath", 7857},
      {"Mail", "MailLogPath", 7979},     {"SentMailArea", "Path", 9234},
      {"RcvdMailArea", "Path", 9339},    {"", "DupeTicLogName", 9538},
      {"BadMailArea", "Path", 15236},    {"", "ReservedPath4", 15958},
      {"", "NetmailSemaphore", 16898},   {"FileRequests", "PasswordList1", 17641},
      {"FileRequests", "AliasList3", 17803},
  };
  for (const auto& e : some) {
    bool found = false;
    for (const auto& f : kSetupPathFields)
      if (std::string(f.record) == e.record && std::string(f.field) == e.field) {
        found = true;
        EXPECT_EQ(f.offset, e.offset) << e.record << "." << e.field;
      }
    EXPECT_TRUE(found) << e.record << "." << e.field;
  }
  for (std::size_t i = 1; i < kSetupPathFields.size(); ++i)
    EXPECT_LT(kSetupPathFields[i - 1].offset, kSetupPathFields[i].offset);
}

TEST(SetupRecord, PathsToUnixTouchesOnlyPathFields) {
  VELDRAcfg c;
  ZeroRecord(c);
  for (const auto& f : kSetupPathFields) SetupPathAt(c, f) = "C:\\VD\\IN\\";
  c.SysopName = "A\\B";
  c.Programs.EditorProgram = "C:\\ED.EXE";
  c.FileRequests.ReportTemplate = "X\\Y";
  // A stored length above the capacity: only the 60 characters are touched.
  c.NetmailPath.len = 200;
  std::memset(c.NetmailPath.data, '\\', 60);

  SetupPathsToUnix(c);

  EXPECT_EQ(c.InboundPath.view(), "C:/VD/IN/");
  EXPECT_EQ(c.Mail.OutboxPath.view(), "C:/VD/IN/");
  EXPECT_EQ(c.FileRequests.AliasList2.view(), "C:/VD/IN/");
  EXPECT_EQ(c.BadMailArea.Path.view(), "C:/VD/IN/");
  EXPECT_EQ(c.NetmailPath.view(), std::string(60, '/'));
  EXPECT_EQ(c.SysopName.view(), "A\\B");
  EXPECT_EQ(c.Programs.EditorProgram.view(), "C:\\ED.EXE");
  EXPECT_EQ(c.FileRequests.ReportTemplate.view(), "X\\Y");
}

// Runs a packer of this machine in dir (a missing one fails the test).
void RunPacker(const std::string& dir, std::vector<std::string> argv) {
  platform::ProcessOptions o;
  o.captureOutput = true;
  o.workDir = dir;
  platform::ProcessResult r;
  const std::string shown = argv[0];
  ASSERT_EQ(platform::RunProcess(argv, o, r), 0) << shown << " is missing";
  ASSERT_EQ(r.exitCode, 0) << shown << ": " << r.output;
}

// A configured program and its parameters as one argument vector, with the
// DOS program name in the case of this machine's packers.
std::vector<std::string> CommandOf(std::string_view program, std::string_view params) {
  std::vector<std::string> argv = {LowerStr(program)};
  for (std::string& w : platform::SplitCommandLine(std::string(params))) argv.push_back(std::move(w));
  return argv;
}

std::uint8_t TypeOfArchive(const ExternalProgramRec& p, const std::string& path) {
  const std::string head = testing::ReadFile(path);
  return ArchiveTypeBySignature(p, reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), "X");
}

// The default archivers of both tables tell the archives that arc, arj and
// zip write; the command lines of ARJ and of the second table's ZIP pack and
// unpack with the real programs; and defaults never replace archivers 9 and
// 10, which are the sysop's own.
TEST(SetupRecord, DefaultArchiversWorkWithRealPackers) {
  testing::TempDir t;
  testing::WriteFile(t.file("FILE.TXT"), "the packed text");
  RunPacker(t.path(), {"arc", "a", "ARC.ARC", "FILE.TXT"});
  RunPacker(t.path(), {"arj", "a", "ARJ.ARJ", "FILE.TXT"});
  RunPacker(t.path(), {"zip", "-q", "ZIP.ZIP", "FILE.TXT"});
  for (const auto table : {DefaultArchiverTable::Programs, DefaultArchiverTable::AltPrograms}) {
    ExternalProgramRec p;
    ZeroRecord(p);
    p.Archivers[8].PackProgram = "KEEP";
    ApplyDefaultArchivers(p, table);
    const int n = table == DefaultArchiverTable::Programs ? 1 : 2;
    EXPECT_EQ(TypeOfArchive(p, t.file("ARC.ARC")), 1) << n;
    EXPECT_EQ(TypeOfArchive(p, t.file("ARJ.ARJ")), 2) << n;
    EXPECT_EQ(TypeOfArchive(p, t.file("ZIP.ZIP")), 5) << n;
    EXPECT_EQ(p.Archivers[8].PackProgram.view(), "KEEP") << n;
  }

  ExternalProgramRec p;
  ZeroRecord(p);
  ApplyDefaultArchivers(p, DefaultArchiverTable::AltPrograms);
  for (const int k : {2, 5}) {
    const ArcRecord& arc = p.Archivers[k - 1];
    const std::string dir = t.file("out" + std::to_string(k));
    ASSERT_EQ(platform::MakeDirPath(dir), 0);
    std::vector<std::string> pack = CommandOf(arc.PackProgram.view(), arc.PackParams.view());
    pack.insert(pack.end(), {"NEW." + arc.Extension.str(), "../FILE.TXT"});
    RunPacker(dir, pack);
    EXPECT_EQ(TypeOfArchive(p, dir + "/NEW." + arc.Extension.str()), k);
    std::vector<std::string> unpack = CommandOf(arc.UnpackProgram.view(), arc.UnpackParams.view());
    unpack.push_back("NEW." + arc.Extension.str());
    RunPacker(dir, unpack);
    EXPECT_EQ(testing::ReadFile(dir + "/FILE.TXT"), "the packed text") << arc.PackProgram.view();
  }
}

// The default archivers with a general unpacker, as a new setup has them.
ExternalProgramRec DefaultPrograms() {
  ExternalProgramRec p;
  ZeroRecord(p);
  ApplyDefaultArchivers(p, DefaultArchiverTable::Programs);
  p.GeneralUnpacker.Program = "UNPACK";
  return p;
}

TEST(SetupRecord, ArchiveTypeBySignature) {
  ExternalProgramRec p = DefaultPrograms();
  // Archiver 9 shares ZIP's signature: the lower number wins.
  p.Archivers[8].Signature = "50 4B";
  const std::vector<std::uint8_t> zip = {0x50, 0x4B, 0x03, 0x04, 0x14};
  const std::vector<std::uint8_t> lha = {0x21, 0x00, 0x2D, 0x6C, 0x68, 0x35, 0x2D};
  const std::vector<std::uint8_t> junk = {0x00, 0x11, 0x22};
  struct Case {
    std::vector<std::uint8_t> head;
    std::string name;
    std::uint8_t type;
  } cases[] = {
      {zip, "A.ZIP", 5},
      {lha, "A.LZH", 3},          // six leading blanks: bytes 2 to 6 only
      {{0x1A}, "A.ARC", 1},
      {{0x50, 0x4B}, "A.ZIP", 9},  // too short for ZIP's four pairs
      {junk, "PIC.GIF", 0},        // a picture is not an archive
      {junk, "PIC.JPG.TXT", 0},
      {junk, "pic.gif", 255},      // the test is case-exact
      {junk, "DATA.BIN", 255},
      {{}, "EMPTY", 255},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ArchiveTypeBySignature(p, c.head.data(), c.head.size(), c.name), c.type) << c.name;

  p.GeneralUnpacker.Program = "";
  EXPECT_EQ(ArchiveTypeBySignature(p, junk.data(), junk.size(), "DATA.BIN"), 0);

  // JAR16 compares at offset 14; an offset above 2048 compares at 0.
  std::vector<std::uint8_t> jar(20, 0);
  const std::uint8_t jarSig[] = {0x1A, 0x4A, 0x61, 0x72, 0x1B, 0x00};
  std::memcpy(&jar[14], jarSig, sizeof jarSig);
  EXPECT_EQ(ArchiveTypeBySignature(p, jar.data(), jar.size(), "A.J"), 8);
  p.Archivers[7].SignatureOffset = 3000;
  p.Archivers[0].Signature = "";  // ARC's "1A" would take these bytes first
  EXPECT_EQ(ArchiveTypeBySignature(p, jarSig, sizeof jarSig, "A.J"), 8);
  // Only the first 2048 bytes are looked at: offset 2048 finds no byte.
  ExternalProgramRec q;
  ZeroRecord(q);
  q.Archivers[0].Signature = "1A";
  q.Archivers[0].SignatureOffset = 2048;
  std::vector<std::uint8_t> big(4096, 0x1A);
  EXPECT_EQ(ArchiveTypeBySignature(q, big.data(), big.size(), "A"), 0);
  q.Archivers[0].SignatureOffset = 2047;
  EXPECT_EQ(ArchiveTypeBySignature(q, big.data(), big.size(), "A"), 1);
  // Only blanks is no signature at all; a signature that is not hexadecimal
  // matches nothing.
  q.Archivers[0].Signature = "   ";
  q.Archivers[1].Signature = "ZZ";
  EXPECT_EQ(ArchiveTypeBySignature(q, junk.data(), junk.size(), "X"), 0);
}

TEST(SetupRecord, RulesOfTicAndRequestFields) {
  const std::uint32_t n = StrCrc32("FILE.ZIP"), s = StrCrc32("FILE"), t = StrCrc32("TAG");
  const std::uint32_t c = 0xDEADBEEF;
  const std::uint32_t keys[] = {n, n + t, c, c + t, c + n, c + n + t, s, s + t, c + s, c + s + t, n};
  for (std::uint8_t mode = 0; mode <= 10; ++mode)
    EXPECT_EQ(DuplicateKey(mode, "FILE.ZIP", "TAG", "DEADBEEF"), keys[mode]) << int(mode);
  EXPECT_EQ(DuplicateKey(2, "F", "T", "deadbeef"), c);
  EXPECT_EQ(DuplicateKey(2, "F", "T", "NOT HEX"), 0u);
  EXPECT_EQ(DuplicateKey(6, "NODOT", "T", ""), StrCrc32("NODOT"));

  using V = ConverterVerdict;
  struct Case {
    std::uint8_t code, a, b;
    V verdict;
  } cases[] = {
      {0, 5, 10, V::ImportConverted}, {4, 5, 10, V::LeaveOut},      {5, 5, 10, V::PossibleVirus},
      {9, 5, 10, V::PossibleVirus},   {10, 5, 10, V::ImportUnchanged}, {4, 10, 5, V::LeaveOut},
      {5, 10, 5, V::ImportUnchanged}, {9, 10, 5, V::ImportUnchanged}, {10, 10, 5, V::PossibleVirus},
      {7, 7, 7, V::PossibleVirus},    {6, 7, 7, V::LeaveOut},
  };
  for (const auto& k : cases)
    EXPECT_EQ(ConverterOutcome(k.code, k.a, k.b), k.verdict) << int(k.code) << " " << int(k.a) << " " << int(k.b);

  struct Line {
    std::uint8_t style;
    bool del;
    std::string line;
  } lines[] = {
      {0, false, "+C:\\F\\A.ZIP"}, {0, true, "-C:\\F\\A.ZIP"}, {1, false, "C:\\F\\A.ZIP"},
      {1, true, "^C:\\F\\A.ZIP"},  {2, false, "C:\\F\\A.ZIP"},  {2, true, "-C:\\F\\A.ZIP"},
      {3, false, "+C:/F/A.ZIP"},   {3, true, "-C:/F/A.ZIP"},   {4, true, "C:\\F\\A.ZIP"},
  };
  for (const auto& l : lines) EXPECT_EQ(ResponseListLine(l.style, "C:\\F\\A.ZIP", l.del), l.line) << int(l.style);

  EXPECT_EQ(EffectiveMinFreeSpaceKB(10), 100);
  EXPECT_EQ(EffectiveMinFreeSpaceKB(0), 100);
  EXPECT_EQ(EffectiveMinFreeSpaceKB(5000), 5000);
}

TEST(SetupRecord, TimeZoneOffsetFromTheEnvironment) {
  // TZUTC is the offset itself in hours and minutes; TZ counts the other way
  // round (hours to add to reach UTC), so its number changes sign.
  struct Case {
    std::optional<std::string> tzutc, tz;
    std::optional<std::int16_t> hours;
  } cases[] = {
      {"+0200", std::nullopt, 2},    {"-0130", "UTC", -1},          {"-0530", std::nullopt, -5},
      {"0100", "EST5EDT", 1},        {"abc", std::nullopt, 0},      {"", "EST5EDT", -5},
      {std::nullopt, "CET-1", 1},    {std::nullopt, "EST5EDT", -5}, {std::nullopt, "UTC0", 0},
      {std::nullopt, "Etc/GMT+5", -5}, {std::nullopt, "", std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::SetEnvForTests("TZUTC", c.tzutc);
    platform::SetEnvForTests("TZ", c.tz);
    EXPECT_EQ(TimeZoneOffsetFromEnvironment(), c.hours) << c.tzutc.value_or("-") << " " << c.tz.value_or("-");
  }
  platform::ResetEnvForTests();
}

TEST(SetupRecord, TimeZoneByNameAloneIsTheLocalClocksOffset) {
  // The zone of the process decides what the local clock shows; the tests
  // otherwise run in UTC.
  struct Zone {
    const char* tz;
    std::int64_t when;
    std::int16_t hours;
  } zones[] = {
      {"Europe/Berlin", 1705320000, 1},     // 2024-01-15, winter time
      {"Europe/Berlin", 1721044800, 2},     // 2024-07-15, summer time
      {"America/New_York", 1705320000, -5},
      {"Asia/Kolkata", 1705320000, 5},      // +05:30, whole hours toward zero
      {"UTC", 1705320000, 0},
  };
  for (const auto& z : zones) {
    ::setenv("TZ", z.tz, 1);
    ::tzset();
    platform::SetClockForTests(z.when);
    platform::SetEnvForTests("TZUTC", std::nullopt);
    platform::SetEnvForTests("TZ", std::string(z.tz));
    EXPECT_EQ(TimeZoneOffsetFromEnvironment(), std::optional<std::int16_t>(z.hours)) << z.tz << " " << z.when;
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  platform::SetClockForTests(std::nullopt);
  platform::ResetEnvForTests();
}

}  // namespace
}  // namespace veldra
