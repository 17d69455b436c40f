// Reads arbitrary bytes as a packet: the header is typed and parsed, every
// packed message is read until the reader stops, and what was read is
// written into a new packet and read back. Checks: no name or text beyond
// its bound, never more bytes taken than the file holds, a stop that is
// either the regular end or a named reason, and messages that survive our
// writer and reader unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msg_pkt.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

bool Same(const TPktMessage& a, const TPktMessage& b) {
  return a.OrigNode == b.OrigNode && a.DestNode == b.DestNode && a.OrigNet == b.OrigNet && a.DestNet == b.DestNet &&
         a.Attribute == b.Attribute && a.Cost == b.Cost &&
         std::memcmp(a.DateTime.data, b.DateTime.data, sizeof a.DateTime.data) == 0 && a.ToName == b.ToName &&
         a.FromName == b.FromName && a.Subject == b.Subject && a.Text == b.Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  LogEcho = false;
  platform::SetClockForTests(1709647629);
  const std::string dir = fuzzing::FuzzWorkDir();
  const std::string name = dir + "in.pkt", copy = dir + "copy.pkt";
  fuzzing::WriteFuzzFile(name, data, size);
  platform::RemoveFile(copy);

  if (size >= kPktHeaderSize) {
    PktHeaderBytes header;
    std::memcpy(header.data(), data, header.size());
    const TPktHeaderInfo info = TPktFile::ParseHeader(header);
    if (info.PktType != TPktFile::DetectType(header)) std::abort();
    if (info.Password.size() > 8 || info.OrigDomain.size() > 8 || info.DestDomain.size() > 8) std::abort();
  }

  int r = 0;
  std::string error;
  auto pkt = TPktFile::OpenReadOnly(name, r, error);
  if (!pkt) std::abort();
  std::vector<TPktMessage> read;
  std::size_t taken = kPktHeaderSize;
  for (TPktMessage m; pkt->ReadMessage(m);) {
    if (m.ToName.size() > 35 || m.FromName.size() > 35 || m.Subject.size() > 71) std::abort();
    if (m.Text.size() > kMaxMsgText || m.Text.find('\0') != std::string::npos) std::abort();
    taken += PackedMessageBytes(m).size();  // names may have been cut: never more than read
    if (taken > size) std::abort();
    read.push_back(m);
  }
  const std::string& why = pkt->ReadError();
  if (!why.empty() && why != "truncated" && why.rfind("message type ", 0) != 0 &&
      why.find("longer than") == std::string::npos)
    std::abort();

  auto out = TPktFile::CreateNew(copy, TPktFile::MakeHeaderInfo2Plus(2, 280, 1, 0, 2, 280, 2, 0, ""), r, error);
  if (!out) std::abort();
  for (const TPktMessage& m : read)
    if (out->AppendMessage(m) != 0) std::abort();
  out.reset();
  auto back = TPktFile::OpenReadOnly(copy, r, error);
  std::size_t i = 0;
  for (TPktMessage m; back && back->ReadMessage(m); ++i)
    if (i >= read.size() || !Same(m, read[i])) std::abort();
  if (!back || i != read.size() || !back->ReadError().empty()) std::abort();
  return 0;
}
