// Posts arbitrary work-file bytes (the robots forward outside messages this
// way) into an empty JAM base and reads every stored message back: each
// part is one message, no control line stays in a stored text, and every
// subfield taken from a control line is the value of such a line in the
// input or the kludge text, without its line end.
// Input: one byte of options (bit 0 no kludges, tear or origin line; bit 1
// incoming rather than local; bit 2 part breaks every 1 KiB), then the
// work file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

bool IsControlLine(std::string_view line) {
  return (!line.empty() && line[0] == 1) || (line.size() >= 8 && line.substr(0, 8) == "SEEN-BY:");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  LogEcho = false;
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  ResetSetupForTests();
  ResetMsgUnitForTests();
  ResetJamForTests();
  SetupDir = fuzzing::FuzzWorkDir();
  platform::RemoveFile(SetupDir + "MSGID.VDR");
  platform::SetClockForTests(1709647629);
  if (options & 4) Setup.MaxMsgSizeKB = 1;
  const std::string base = SetupDir + "AREA";
  for (const char* ext : {".JHR", ".JDT", ".JDX"}) fuzzing::WriteFuzzFile(base + ext, nullptr, 0);

  TextFile work;
  OpenMsgWorkFile(work);
  if (work.name.empty()) std::abort();
  // Line by line, as the robots write it, so that long texts get part breaks.
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t cr = bytes.find('\r', at);
    cr = cr == std::string_view::npos ? bytes.size() : cr + 1;
    WriteMsgText(work, bytes.substr(at, cr - at));
    at = cr;
  }
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(2, 5020, 1), MakeNetAddress(2, 5020, 2), "Fuzz", "All", "Sysop");
  rec.AreaPath = base;
  rec.LocalOrigin = !(options & 2);
  const std::int8_t origin = (options & 1) ? -2 : 1;
  if (!PostMessage(rec, work, true, MsgBaseType::Jam, true, origin, true, false)) std::abort();

  const std::string kludges = origin == -2 ? std::string() : PacketKludges(rec, true);
  std::string written(bytes);  // as the work file took it: without Ctrl-Z
  std::erase(written, '\x1A');
  TJamBase b(base);
  if (!b.OpenReadOnly() || b.MessageCount() < 1) std::abort();
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    TJamMessage m;
    if (!b.ReadMessage(i, m) || m.MessageNumber != i + 1) std::abort();
    std::size_t pos = 0;
    while (pos < m.Text.size()) {
      std::size_t cr = m.Text.find('\r', pos);
      if (cr == std::string::npos) cr = m.Text.size();
      if (IsControlLine(std::string_view(m.Text).substr(pos, cr - pos))) std::abort();
      pos = cr + 1;
    }
    for (const auto& s : m.SubFields) {
      if (s.Id < JAMSFLD_FTSKLUDGE || s.Id == JAMSFLD_FLAGS) continue;
      if (s.Data.empty() || s.Data.find('\r') != std::string::npos) std::abort();
      const bool found = written.find(s.Data) != std::string::npos || kludges.find(s.Data) != std::string::npos;
      if (!found) std::abort();
    }
  }
  SetLogSinkForTests(nullptr);
  return 0;
}
