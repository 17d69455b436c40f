#include "foundation/setup_record.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

TEST(SetupRecord, DefaultArchiverTables) {
  ArcRecord lha = DefaultArchiver(DefaultArchiverTable::Programs, 3);
  EXPECT_EQ(lha.PackProgram.view(), "LHA");
  EXPECT_EQ(lha.CommentParams.view(), "");
  EXPECT_EQ(lha.Signature.view(), "      2D 6C 68 35 2D");
  ArcRecord jar = DefaultArchiver(DefaultArchiverTable::AltPrograms, 8);
  EXPECT_EQ(jar.PackProgram.view(), "JAR16");
  EXPECT_EQ(jar.SignatureOffset.get(), 14);
  EXPECT_EQ(jar.Extension.view(), "J");
  ArcRecord zip = DefaultArchiver(DefaultArchiverTable::AltPrograms, 5);
  EXPECT_EQ(zip.UnpackProgram.view(), "UNZIP");
  EXPECT_EQ(zip.PackParams.view(), "-9jk");
  EXPECT_EQ(zip.UnpackParams.view(), "-ojC");
  ArcRecord rar = DefaultArchiver(DefaultArchiverTable::Programs, 7);
  EXPECT_EQ(rar.CommentParams.view(), "c @1 =@2");
  EXPECT_EQ(rar.Signature.view(), "52 61 72 21 1A 07 00");
  EXPECT_EQ(DefaultArchiver(DefaultArchiverTable::Programs, 9).PackProgram.view(), "");

  ExternalProgramRec p;
  ZeroRecord(p);
  p.Archivers[8].PackProgram = "KEEP";
  ApplyDefaultArchivers(p, DefaultArchiverTable::AltPrograms);
  EXPECT_EQ(p.Archivers[0].PackProgram.view(), "ARC");
  EXPECT_EQ(p.Archivers[0].PackParams.view(), "a5");
  EXPECT_EQ(p.Archivers[1].CommentParams.view(), "c @1 -z@2");
  EXPECT_EQ(p.Archivers[8].PackProgram.view(), "KEEP");
}

}  // namespace
}  // namespace veldra
