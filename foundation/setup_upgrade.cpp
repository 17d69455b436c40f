#include "foundation/setup_upgrade.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace veldra {

namespace {

// Values of MailerModeType that the upgrade to layout 15 tells apart.
constexpr std::uint8_t kDBridgeMode = 2;
constexpr std::uint8_t kTMailMode = 5;

constexpr std::size_t kArcRecSize = 89;  // ArcRec, the archiver entry before layout 8

// The record as bytes. Old layouts are known only by the offsets their steps
// move, so the steps address them as bytes; current fields are written
// through their names.
class RawSetup {
 public:
  explicit RawSetup(VELDRAcfg& cfg) : cfg_(cfg), b_(reinterpret_cast<std::uint8_t*>(&cfg)) {}

  VELDRAcfg& cfg() { return cfg_; }
  std::uint8_t* at(std::size_t off) { return b_ + off; }
  std::uint8_t byte(std::size_t off) const { return b_[off]; }

  void Clear(std::size_t off, std::size_t n) { std::memset(b_ + off, 0, n); }
  void Move(std::size_t to, std::size_t from, std::size_t n) { std::memmove(b_ + to, b_ + from, n); }

  std::uint16_t Word(std::size_t off) const {
    return static_cast<std::uint16_t>(b_[off] | (b_[off + 1] << 8));
  }

  // The text of a length-prefixed string of capacity cap at off; a stored
  // length above the capacity reads as the capacity.
  std::string_view Str(std::size_t off, std::size_t cap) const { return StrOf(b_ + off, cap); }

  static std::string_view StrOf(const std::uint8_t* p, std::size_t cap) {
    std::size_t n = p[0] > cap ? cap : p[0];
    return std::string_view(reinterpret_cast<const char*>(p + 1), n);
  }

 private:
  VELDRAcfg& cfg_;
  std::uint8_t* b_;
};

// A migrated string holds exactly its text: cut to the target's capacity,
// the bytes behind it zero. The text is taken out first, since source and
// target may overlap.
template <std::size_t N>
void SetStr(PStr<N>& dst, std::string_view text) {
  std::string copy(text.substr(0, N));
  std::memset(static_cast<void*>(&dst), 0, sizeof dst);
  dst.assign(copy);
}

// Blocks of the layouts before 8 that the programs step takes with it.
struct OldProgramBlocks {
  std::array<std::uint8_t, 6 * kArcRecSize> arcs;       // 12434
  std::array<std::uint8_t, 4 * kArcRecSize> moreArcs;   // 16218
  std::array<std::uint8_t, 4 * 30> signatures;          // 16574, S[29] each
  std::array<std::uint8_t, 4 * 4> extensions;           // 16694, S[3] each
  std::array<std::uint8_t, 13> scanner;                 // 15233, S[12]
  std::array<std::uint8_t, 51> scannerParams;           // 15246, S[50]
  std::array<std::uint8_t, 13> unpacker;                // 16960, S[12]
  std::array<std::uint8_t, 129> unpackerParams;         // 16973, S[128]
  std::array<std::uint8_t, 13> converter;               // 15585, S[12]
  std::array<std::uint8_t, 129> converterParams;        // 15702, S[128]
  std::array<std::uint8_t, 61> editor;                  // 15897, S[60]
};

template <std::size_t N>
void Take(RawSetup& raw, std::size_t off, std::array<std::uint8_t, N>& out) {
  std::memcpy(out.data(), raw.at(off), N);
}

template <std::size_t N>
std::string_view Text(const std::array<std::uint8_t, N>& block, std::size_t off, std::size_t cap) {
  return RawSetup::StrOf(block.data() + off, cap);
}

// The five command fields of an old archiver entry at off in block.
template <std::size_t N>
bool TakeOldArchiver(ArcRecord& arc, const std::array<std::uint8_t, N>& block, std::size_t off) {
  if (Text(block, off + 0, 12).empty()) return false;
  SetStr(arc.PackProgram, Text(block, off + 0, 12));
  SetStr(arc.PackParams, Text(block, off + 13, 20));
  SetStr(arc.UnpackProgram, Text(block, off + 34, 12));
  SetStr(arc.UnpackParams, Text(block, off + 47, 20));
  SetStr(arc.CommentParams, Text(block, off + 68, 20));
  return true;
}

// Below 7: the address table moves behind the file-request options' old
// place, and the tables around the uplinks are rearranged.
void MoveAddressesAndTables(RawSetup& raw) {
  VELDRAcfg& c = raw.cfg();
  c.MaxLinksPerArea = 255;
  c.CheckAttachFiles = true;

  // 21 addresses of the old layout become entries 0-20; 21-40 stay empty.
  raw.Clear(17104, 328);
  raw.Move(17104, 9477, 168);
  raw.Clear(9477, 168);

  std::array<std::uint8_t, 3060> old;
  std::memcpy(old.data(), raw.at(11824), old.size());
  raw.Clear(11824, 610);                                          // ZoneDomains 21-40, 50 reserved bytes
  std::memcpy(raw.at(12434), old.data() + 0, 534);                // old 11824-12357: six ArcRec
  std::memcpy(raw.at(12968), old.data() + (12714 - 11824), 1916);  // old 12714-14629: uplinks .. StripAnsi
}

// Below 8: the programs take the ExternalProgramRec form.
void ConvertPrograms(RawSetup& raw) {
  VELDRAcfg& c = raw.cfg();
  raw.Clear(1469, 8000);

  OldProgramBlocks old;
  Take(raw, 12434, old.arcs);
  Take(raw, 16218, old.moreArcs);
  Take(raw, 16574, old.signatures);
  Take(raw, 16694, old.extensions);
  Take(raw, 15233, old.scanner);
  Take(raw, 15246, old.scannerParams);
  Take(raw, 16960, old.unpacker);
  Take(raw, 16973, old.unpackerParams);
  Take(raw, 15585, old.converter);
  Take(raw, 15702, old.converterParams);
  Take(raw, 15897, old.editor);

  ApplyDefaultArchivers(c.Programs, DefaultArchiverTable::Programs);
  ApplyDefaultArchivers(c.AltPrograms, DefaultArchiverTable::AltPrograms);

  // Archivers 1-6 keep the signature offset, extension and signature of the
  // default table that was just copied in.
  for (std::size_t i = 0; i < 6; ++i) TakeOldArchiver(c.Programs.Archivers[i], old.arcs, i * kArcRecSize);

  // Archivers 7-10 bring their own extension and signature; the signature
  // offset stays as the default table left it.
  for (std::size_t j = 0; j < 4; ++j) {
    ArcRecord& arc = c.Programs.Archivers[6 + j];
    if (!TakeOldArchiver(arc, old.moreArcs, j * kArcRecSize)) continue;
    SetStr(arc.Extension, Text(old.extensions, j * 4, 3));
    SetStr(arc.Signature, Text(old.signatures, j * 30, 29));
  }

  ExternalProgramRec& p = c.Programs;
  SetStr(p.GeneralUnpacker.Program, Text(old.unpacker, 0, 12));
  SetStr(p.GeneralUnpacker.Parameters, Text(old.unpackerParams, 0, 128));
  SetStr(p.VirusScanner.Program, Text(old.scanner, 0, 12));
  SetStr(p.VirusScanner.Parameters, Text(old.scannerParams, 0, 50));
  SetStr(p.Converter.Program, Text(old.converter, 0, 12));
  SetStr(p.Converter.Parameters, Text(old.converterParams, 0, 128));
  SetStr(p.EditorProgram, Text(old.editor, 0, 60));

  c.AltPrograms.GeneralUnpacker = p.GeneralUnpacker;
  c.AltPrograms.Converter = p.Converter;
}

void ForEachArchiver(VELDRAcfg& c, void (*fn)(ArcRecord&)) {
  for (auto& a : c.Programs.Archivers) fn(a);
  for (auto& a : c.AltPrograms.Archivers) fn(a);
}

// Below 14: the utility log lies beside the main log. The directory is the
// text up to the last separator of either kind; a bare file name has none.
void PlaceUtilityLog(VELDRAcfg& c) {
  std::string_view main = c.LogFileName.view();
  std::size_t sep = main.find_last_of("/\\");
  std::string dir = sep == std::string_view::npos ? std::string() : std::string(main.substr(0, sep + 1));
  SetStr(c.UtilityLogName, dir + "VDRUTIL.LOG");
}

// Below 15: the mailer directory of D'Bridge and T-Mail had places of their
// own.
void MoveMailerDirectory(RawSetup& raw) {
  VELDRAcfg& c = raw.cfg();
  if (c.MailerMode == kDBridgeMode && !raw.Str(15297, 40).empty())
    SetStr(c.MailerOutboundPath, raw.Str(15297, 40));
  if (c.MailerMode == kTMailMode && !raw.Str(15836, 60).empty())
    SetStr(c.MailerOutboundPath, raw.Str(15836, 60));
  raw.Clear(15836, 61);
}

}  // namespace

void UpgradeFrom(std::uint8_t version, VELDRAcfg& cfg) {
  RawSetup raw(cfg);
  VELDRAcfg& c = cfg;

  if (version < 2) {
    raw.Clear(1, 61);
    raw.Clear(15421, 30);
  }
  if (version < 3) {
    raw.Clear(16088, 4);
    c.MinFreeSpaceKB = 100;
  }
  if (version < 7) MoveAddressesAndTables(raw);
  if (version < 8) ConvertPrograms(raw);
  if (version < 9) ForEachArchiver(c, [](ArcRecord& a) { a.SignatureOffset = 0; });
  if (version < 10) {
    c.ReRequestDays = 30;
    c.ReRequestCount = 3;
    c.AutoRemovePassThru = true;
    c.AutoAddBlockDays = 7;
    c.Mail.SpoolKeepDays = 14;
  }
  if (version < 12) SetStr(c.FileRequests.VirfReportTemplate, c.FileRequests.ReportTemplate.view());
  if (version < 13) ForEachArchiver(c, [](ArcRecord& a) { a.reserved_187.len = 0; });
  if (version < 14) PlaceUtilityLog(c);
  if (version < 15) MoveMailerDirectory(raw);
  if (version < 16) {
    if (raw.Word(9469) != 0) c.PointNet = raw.Word(9475);
  }
  if (version < 17) {
    raw.Clear(15233, 105);
    raw.Clear(9231, 105);
  }
  if (version < 18) c.ReservedPath2.len = 0;
}

}  // namespace veldra
