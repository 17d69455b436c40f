// The tag reader of the e-mail transport on arbitrary mail bodies (long
// lines, unterminated parts, huge counts, tags in any case): it always ends,
// nothing is written past the part buffer, every field stays within its
// bound, and a part it does not mark corrupt has a number within its count.
//
// Input: the body, cut where a mail body ends (32000 characters, or the first
// NUL byte, as the mailbox reader would never store one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "msgbase/mail_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  LogEcho = false;
  Setup.Akas[0] = MakeNetAddress(2, 280, 5);
  std::string_view body(reinterpret_cast<const char*>(data), size);
  body = body.substr(0, std::min(body.find('\0'), kMailBodyLimit));

  vdSMTPobj m;
  if (!m.AppendBody(body)) __builtin_trap();
  const std::string before(m.Body->data);
  if (!m.ParseTags()) __builtin_trap();
  if (m.PartLength > kPartBufferSize) __builtin_trap();
  if (m.PartLength && !m.PartBuffer) __builtin_trap();
  for (const std::string* s : {&m.MsgSubject, &m.MsgTo, &m.MsgFrom, &m.MsgDateText})
    if (s->size() > 35) __builtin_trap();
  if (m.FileName.size() > 255) __builtin_trap();
  if (m.MailType > imt_Err) __builtin_trap();
  if (m.PartBuffer && !m.PartCorrupt && (m.PartNumber == 0 || m.PartNumber > m.PartCount || m.PartCount > 999))
    __builtin_trap();
  if (before != m.Body->data) __builtin_trap();  // the body is only read
  return 0;
}
