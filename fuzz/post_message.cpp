// Posts arbitrary work-file bytes (outside text reaches the work file when the
// robots forward messages) to capturing writers and checks that no text byte
// is lost: the parts put together are the input with every line end turned
// into one CR and the break lines taken out, and there is one part more than
// there are break lines.
// Input: one byte of options (bits 0-3 the base type, bit 4 echomail, bit 5
// no kludges), then the work file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

constexpr MsgBaseType kTypes[] = {
    MsgBaseType::Hudson,  MsgBaseType::Pkt,      MsgBaseType::Msg,     MsgBaseType::EzyCom,
    MsgBaseType::Squish,  MsgBaseType::Jam,      MsgBaseType::PCBoard, MsgBaseType::GoldBase,
    MsgBaseType::WildCat, MsgBaseType::Internet, MsgBaseType::Null,    MsgBaseType::Netmail,
};

struct Part {
  std::string text;
  bool more;
};

// What the parts must add up to, worked out from the bytes alone.
std::string ExpectedText(std::string_view in, std::size_t& breaks) {
  std::string out;
  breaks = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t end = i;
    while (end < in.size() && in[end] != '\r' && in[end] != '\n') ++end;
    const std::string_view line = in.substr(i, end - i);
    const bool ended = end < in.size();
    if (ended && line == MsgBreakLine)
      ++breaks;
    else
      out.append(line);
    if (!ended) break;
    out.push_back('\r');
    i = end + 1;
    if (in[end] == '\r' && i < in.size() && in[i] == '\n') ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const MsgBaseType type = kTypes[(options & 0x0F) % 12];
  const bool echomail = options & 0x10;
  const std::int8_t origin = (options & 0x20) ? -2 : 1;

  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  LogEcho = false;
  ResetSetupForTests();
  ResetMsgUnitForTests();
  SetupDir = fuzzing::FuzzWorkDir();
  platform::RemoveFile(SetupDir + "MSGID.VDR");
  platform::SetClockForTests(1709647629);

  std::vector<Part> parts;
  for (MsgBaseType t : kTypes) {
    if (t == MsgBaseType::Null) continue;
    SetMsgWriterForTests(t, [&parts](PacketRecord&, TextFile& work, const MsgWriterCall&) {
      Part p;
      ReadPartText(p.text, work, p.more);
      parts.push_back(p);
      return true;
    });
  }

  TextFile work;
  OpenMsgWorkFile(work);
  if (work.name.empty() || work.Write(bytes) != 0) std::abort();
  PacketRecord rec;
  InitPacketRecord(rec, MakeNetAddress(1, 2, 3), MakeNetAddress(1, 2, 4, 5), "Fuzz", "To", "From");
  const bool ok = PostMessage(rec, work, echomail, type, true, origin, true, false);
  if (platform::IsRegularFile(work.name)) std::abort();  // the work file is always erased

  const bool unsupported = echomail && (type == MsgBaseType::WildCat || type == MsgBaseType::Netmail);
  const bool skipped = echomail && type == MsgBaseType::Null;
  if (unsupported || skipped) {
    if (ok == unsupported || !parts.empty()) std::abort();
    return 0;
  }
  std::size_t breaks = 0;
  const std::string expected = ExpectedText(bytes, breaks);
  std::string got;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    got += parts[i].text;
    if (parts[i].more != (i + 1 < parts.size())) std::abort();
  }
  if (!ok || parts.size() != breaks + 1 || got != expected) std::abort();
  return 0;
}
