#include "foundation/setup_record.h"

#include <cstring>

namespace veldra {

namespace {

struct DefaultArc {
  const char* pack;
  const char* unpack;
  const char* packParams;
  const char* unpackParams;
  const char* commentParams;
  std::uint16_t offset;
  const char* ext;
  const char* signature;
};

// Signature of LHA archives: bytes 2-6 ("-lh5-"), the first two pairs blank.
constexpr const char* kLhaSignature = "      2D 6C 68 35 2D";

constexpr DefaultArc kFirstTable[8] = {
    {"PKARC", "PKUNARC", "-a", "-x", "-x @1 <@2", 0, "ARC", "1A"},
    {"ARJ", "ARJ", "a", "e -c -y", "c @1 -z@2", 0, "ARJ", "60 EA"},
    {"LHA", "LHA", "a /tm", "e /cm", "", 0, "LHA", kLhaSignature},
    {"PAK", "PAK", "a /L /ST", "e /WA", "h @1 <@2", 0, "PAK", "1A 0A"},
    {"PKZIP", "PKUNZIP", "-a", "-o -ed", "-z @1 <@2", 0, "ZIP", "50 4B 03 04"},
    {"SQZ", "SQZ", "a", "e -o1", "", 0, "SQZ", "48 4C 53 51 5A"},
    {"RAR", "RAR", "a -std -y -r", "x -std -y", "c @1 =@2", 0, "RAR", "52 61 72 21 1A 07 00"},
    {"JAR16", "JAR16", "a", "x", "", 14, "J", "1A 4A 61 72 1B 00"},
};

constexpr DefaultArc kSecondTable[8] = {
    {"ARC", "ARC", "a5", "xw", "", 0, "ARC", "1A"},
    kFirstTable[1],
    {"LH32", "LH32", "a /i", "x /o", "", 0, "LHA", kLhaSignature},
    kFirstTable[3],
    {"ZIP", "UNZIP", "-9jk", "-ojC", "-z @1 <@2", 0, "ZIP", "50 4B 03 04"},
    kFirstTable[5],
    kFirstTable[6],
    kFirstTable[7],
};

ArcRecord MakeArcRecord(const DefaultArc& d) {
  ArcRecord r;
  ZeroRecord(r);
  r.PackProgram = d.pack;
  r.UnpackProgram = d.unpack;
  r.PackParams = d.packParams;
  r.UnpackParams = d.unpackParams;
  r.CommentParams = d.commentParams;
  r.SignatureOffset = d.offset;
  r.Extension = d.ext;
  r.Signature = d.signature;
  return r;
}

}  // namespace

PStr<60>& SetupPathAt(VELDRAcfg& cfg, const SetupPathField& field) {
  // Every entry of the path list names a PStr<60> member at that offset.
  auto* base = reinterpret_cast<unsigned char*>(&cfg);
  return *reinterpret_cast<PStr<60>*>(base + field.offset);
}

void SetupPathsToUnix(VELDRAcfg& cfg) {
  for (const auto& f : kSetupPathFields) {
    PStr<60>& p = SetupPathAt(cfg, f);
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p.data[i] == '\\') p.data[i] = '/';
  }
}

ArcRecord DefaultArchiver(DefaultArchiverTable table, int i) {
  const DefaultArc* t = table == DefaultArchiverTable::Programs ? kFirstTable : kSecondTable;
  if (i < 1 || i > 8) {
    ArcRecord empty;
    ZeroRecord(empty);
    return empty;
  }
  return MakeArcRecord(t[i - 1]);
}

void ApplyDefaultArchivers(ExternalProgramRec& programs, DefaultArchiverTable table) {
  for (int i = 1; i <= 8; ++i) programs.Archivers[i - 1] = DefaultArchiver(table, i);
}

}  // namespace veldra
