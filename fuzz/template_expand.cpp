// Loads an arbitrary report template and walks its whole output with a fake
// caller that hands every repeat block up to 50 items, over an arbitrary
// COOKIE.DAT and arbitrary item fields (names, descriptions and sizes come
// from other systems). Every piece must stay within 255 characters and its
// CR, and every output must end.
//
// Input: a flags byte (bit 0 blocks enabled, 1 node known, 2 fileecho known),
// the item counts of outer and inner blocks, two 16-bit lengths (template,
// COOKIE.DAT), the template and cookie bytes, then the item fields: 16 bytes
// of numbers (size, date, cost, CRC, group, unit), a name length, the name
// and the rest as description. "/" in the template becomes "_", so that no
// path the template writes leaves the run's directory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "tests/support/reports/template_caller.h"

namespace {

using namespace veldra;

constexpr std::size_t kHead = 7;
constexpr std::size_t kMaxItems = 50;

std::int32_t Int32At(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

ToBeRepRec ItemFrom(const std::uint8_t* d, std::size_t n, std::size_t variant) {
  ToBeRepRec r;
  ZeroRecord(r);
  if (n >= 16) {
    r.Size = Int32At(d);
    r.FileDate = Int32At(d + 4);
    r.Cost = static_cast<double>(static_cast<std::int16_t>(d[8] | (d[9] << 8))) / 100.0;
    r.Crc = Int32At(d + 10);
    r.Group = d[14];
    r.UnitSize = d[15];
    d += 16;
    n -= 16;
  }
  std::size_t nameLen = 0;
  if (n > 0) {
    nameLen = d[0] < n - 1 ? d[0] : n - 1;
    d += 1;
    n -= 1;
  }
  std::string name(reinterpret_cast<const char*>(d), nameLen);
  name += std::to_string(variant);
  r.FileName.assign(name);
  r.Area.assign(name);
  r.MagicName.assign(name);
  d += nameLen;
  n -= nameLen;
  const std::size_t descLen = n < kStringRecordSize - 1 ? n : kStringRecordSize - 1;
  std::memcpy(r.Description, d, descLen);
  r.DownTime = static_cast<double>(variant);
  return r;
}

// Relative names of the template land in the run's directory while an input
// runs; the fuzzer's own files are written from where it was started.
struct InWorkDir {
  std::string home = platform::CurrentDir();
  InWorkDir() {
    const std::string& dir = fuzzing::FuzzWorkDir();
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
    if (platform::ChangeDir(dir) != 0) std::abort();
  }
  ~InWorkDir() { platform::ChangeDir(home); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHead) return 0;
  static std::vector<LoggedLine> logged;
  static std::string console;
  SetLogSinkForTests(&logged);
  SetConsoleSinkForTests(&console);
  logged.clear();
  console.clear();
  const InWorkDir inWorkDir;
  const std::string& dir = fuzzing::FuzzWorkDir();

  const std::uint8_t flags = data[0];
  const std::size_t outerCount = data[1] % (kMaxItems + 1);
  const std::size_t innerCount = data[2] % (kMaxItems + 1);
  const std::size_t tmplLen = fuzzing::FuzzLength(data + 3, size - kHead);
  const std::size_t cookieLen = fuzzing::FuzzLength(data + 5, size - kHead - tmplLen);
  const std::uint8_t* p = data + kHead;
  std::string tmpl(reinterpret_cast<const char*>(p), tmplLen);
  for (char& c : tmpl)
    if (c == '/') c = '_';
  fuzzing::WriteFuzzFile(dir + "T.apl", reinterpret_cast<const std::uint8_t*>(tmpl.data()), tmpl.size());
  fuzzing::WriteFuzzFile(dir + "COOKIE.DAT", p + tmplLen, cookieLen);
  const std::uint8_t* fields = p + tmplLen + cookieLen;
  const std::size_t fieldLen = size - kHead - tmplLen - cookieLen;

  ResetSetupForTests();
  ResetDataAccessForTests();
  ResetTemplateStateForTests();
  ResetMsgBreaksForTests();
  SetupDir = dir;
  Setup.TemplatePath.assign(dir);
  Setup.MaxLinksPerArea = 0;
  platform::SetClockForTests(1709647629 + (fieldLen ? fields[0] : 0));
  AllocRecordBuffers();
  CurNode->Credit = 100.0;
  CurNode->AddPercent = fieldLen > 1 ? fields[1] : 0;
  CurNode->Compression = fieldLen > 2 ? fields[2] : 0;
  for (std::uint16_t i = 1; i <= 255 && i <= (fieldLen > 3 ? fields[3] : 0); ++i)
    CurFileEcho->Links.at(i).address = MakeNetAddress(2, 280, i, static_cast<std::uint16_t>(i * 77));

  testing::TemplateItems items;
  for (std::size_t i = 0; i < outerCount; ++i) items.outer.push_back(ItemFrom(fields, fieldLen, i));
  items.inner.resize(outerCount);
  for (std::size_t i = 0; i < outerCount; ++i)
    for (std::size_t k = 0; k < innerCount; ++k) items.inner[i].push_back(ItemFrom(fields, fieldLen, 100 + k));

  try {
    if (LoadTemplate("T", 1, MakeNetAddress(2, 280, 1), "To", "From", "Subject") == 0) {
      TemplateState.BlocksEnabled = flags & 1;
      TemplateState.NodeKnown = flags & 2;
      TemplateState.AreaKnown = flags & 4;
      TemplateState.Item = ItemFrom(fields, fieldLen, 0);
      testing::TemplateCaller caller;
      caller.onPiece = [](const std::string& piece, bool) {
        if (piece.size() > 256 || (piece.size() == 256 && piece.back() != '\r')) __builtin_trap();
      };
      caller.Run(items);
    }
  } catch (const RunTimeError&) {
    // An I/O error on a file the template opened: the run would end here.
  }
  ResetTemplateStateForTests();
  ResetDataAccessForTests();
  SetLogSinkForTests(nullptr);
  SetConsoleSinkForTests(nullptr);
  return 0;
}
