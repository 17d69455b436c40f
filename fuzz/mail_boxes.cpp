// Arbitrary bytes as the incoming mailbox of a client style: every message is
// read in turn until the mailbox says none follows. Reading always ends, every
// field stays within its bound, and a removal takes out one stretch of bytes
// and nothing else.
//
// Input: byte 0 the style (mod 11), byte 1 bit 0 "remove the first message",
// bytes 2-3 the length of an Outlook index (taken from the rest), then the
// mailbox.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/mail_boxes.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace veldra;

void CheckBounds(const SMTPobj& m) {
  if (m.Body && std::strlen(m.Body->data) > kMailBodyLimit) __builtin_trap();
  if (std::strlen(m.ReceivedText->data) > kMailHeaderTextLimit) __builtin_trap();
  if (std::strlen(m.OtherHeaders->data) > kMailHeaderTextLimit) __builtin_trap();
  for (const std::string* s : {&m.XMailer, &m.FromAddr, &m.FromName, &m.DateText, &m.Subject, &m.MessageId,
                               &m.Organization, &m.ToAddr, &m.ToName, &m.XUidl})
    if (s->size() > 255) __builtin_trap();
}

std::string ReadAll(const std::string& path) {
  std::string s;
  platform::ReadWholeFile(path, s);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  LogEcho = false;
  const auto style = static_cast<pop_style>(data[0] % 11);
  const bool remove = data[1] & 1;
  const std::size_t indexSize = style == pop_outlook ? fuzzing::FuzzLength(data + 2, size - 4) : 0;
  const std::string& dir = fuzzing::FuzzWorkDir();
  // Without index bytes there is no index: the folder is read by its record headers.
  platform::RemoveFile(dir + "BOX.IDX");
  if (indexSize) fuzzing::WriteFuzzFile(dir + "BOX.IDX", data + 4, indexSize);
  fuzzing::WriteFuzzFile(dir + "BOX", data + 4 + indexSize, size - 4 - indexSize);
  const std::int32_t first = style == pop_outlook ? 84 : 0;

  std::int32_t pos = first, indexPos = 80;
  std::size_t messages = 0;
  const std::size_t most = size + 2;  // every message takes at least one byte
  while (pos != -1) {
    SMTPobj m(dir, "BOX", "BOX.IDX", "");
    m.SetStyle(style);
    m.SetMsgPos(pos);
    m.SetIndexPos(indexPos);
    if (!m.ReadMessage()) __builtin_trap();
    CheckBounds(m);
    if (indexSize) {
      if (m.GetNextMsgPos() != -1 && m.GetNextIndexPos() <= indexPos) __builtin_trap();
      indexPos = m.GetNextIndexPos();
    } else if (m.GetNextMsgPos() != -1 && m.GetNextMsgPos() <= pos) {
      __builtin_trap();
    }
    pos = m.GetNextMsgPos();
    if (++messages > most) __builtin_trap();
  }

  if (remove && (style == pop_nettamer || style == pop_soup || style == pop_eudora)) {
    const std::string before = ReadAll(dir + "BOX");
    SMTPobj m(dir, "BOX", "", "");
    m.SetStyle(style);
    m.ReadMessage();
    m.RemoveMessage();
    const std::string after = ReadAll(dir + "BOX");
    if (after.size() > before.size()) __builtin_trap();
    if (after != before && before.compare(before.size() - after.size(), after.size(), after) != 0) __builtin_trap();
    SMTPobj again(dir, "BOX", "", "");
    again.SetStyle(style);
    again.ReadMessage();
    CheckBounds(again);
  }
  return 0;
}
