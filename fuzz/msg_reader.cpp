// Reads arbitrary bytes as a *.MSG file: it is opened, its text read line by
// line, stored again through a directory and read back, and its directory
// packed by the dates it carries. Checks: names and texts within their
// bounds, lines that add up to no more than the text and hold no line end,
// and a stored message that reads back as it was loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msg_msg.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

bool Same(const TMsgMessage& a, const TMsgMessage& b) {
  return a.FromName == b.FromName && a.ToName == b.ToName && a.Subject == b.Subject && a.DateTime == b.DateTime &&
         a.TimesRead == b.TimesRead && a.DestNode == b.DestNode && a.OrigNode == b.OrigNode && a.Cost == b.Cost &&
         a.OrigNet == b.OrigNet && a.DestNet == b.DestNet && a.DestZone == b.DestZone && a.OrigZone == b.OrigZone &&
         a.DestPoint == b.DestPoint && a.OrigPoint == b.OrigPoint && a.ReplyTo == b.ReplyTo &&
         a.Attribute == b.Attribute && a.NextReply == b.NextReply && a.Text == b.Text;
}

void Empty(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  for (const std::string& n : names) platform::RemoveFile(dir + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  LogEcho = false;
  platform::SetClockForTests(1709647629);
  const std::string in = fuzzing::FuzzWorkDir() + "in/", out = fuzzing::FuzzWorkDir() + "out/";
  platform::MakeDirPath(in);
  platform::MakeDirPath(out);
  Empty(in);
  Empty(out);
  fuzzing::WriteFuzzFile(in + "2.MSG", data, size);

  int r = 0;
  std::string error;
  auto f = TMsgFile::OpenReadOnly(in + "2.MSG", r, error);
  if (!f) std::abort();
  const TMsgMessage& m = f->Message();
  if (m.FromName.size() > 35 || m.ToName.size() > 35 || m.Subject.size() > 71 || m.DateTime.size() > 19) std::abort();
  if (m.Text.size() > kMaxMsgText || m.Text.find('\0') != std::string::npos) std::abort();
  std::size_t textLen = 0;
  while (kNetMailSize + textLen < size && data[kNetMailSize + textLen] != 0) ++textLen;
  const bool whole = size >= kNetMailSize && textLen <= kMaxMsgText;
  if (f->Loaded() != whole || (whole && m.Text.size() != textLen)) std::abort();

  f->RewindText();
  std::size_t chars = 0, lines = 0;
  for (std::string line; f->ReadTextLine(line);) {
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    chars += line.size();
    if (++lines > size + 1 || chars > size) std::abort();
  }
  if (f->Loaded() && chars > m.Text.size()) std::abort();

  if (f->Loaded()) {
    TMsgDir dir;
    dir.Create(out);
    // A new directory's first message is 2.msg: 1.msg is the high-water
    // mark of the Linux tossers.
    if (dir.AddMessage(m) != 2) std::abort();
    auto back = TMsgFile::OpenReadOnly(out + "2.msg", r, error);
    if (!back || !back->Loaded() || !Same(back->Message(), m)) std::abort();
  }

  // Packing judges the outside dates; a pack keeps what it cannot judge.
  platform::CopyFileData(in + "2.MSG", in + "3.MSG", false);
  TMsgDir packed;
  packed.Create(in);
  TMsgPackStats stats;
  const std::uint16_t limit = size > 0 ? data[0] : 1;
  packed.Pack(stats, 1709647629, limit, limit, 0, true, true);
  if (stats.Scanned != 2 || stats.Kept + stats.Purged != 2) std::abort();
  return 0;
}
