// An EzyCom board of arbitrary bytes (other programs write these files, and
// tossed mail fills them): every message is read, then the board is packed
// and a message added. Nothing may fault or read outside the files, and a
// pack must leave a consistent board: whole headers only, none deleted, the
// texts back to back in header order and claiming nothing beyond the text
// file, and counts that add up.
// Input: one byte of options (bit 0 keep the old files, bits 1-4 the number
// to keep, bits 5-7 the maximum age in days), a 16-bit length of the header
// bytes, then the header file's and the text file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_ezycom.h"
#include "platform/fs.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  LogEcho = false;
  ResetEzyComForTests();
  ResetBaseIoForTests();
  const bool keepBackups = data[0] & 1;
  const std::uint16_t keep = (data[0] >> 1) & 15, maxAge = data[0] >> 5;
  const std::size_t left = size - 3;
  const std::size_t hdrLen = fuzzing::FuzzLength(data + 1, left);
  const std::string base = fuzzing::FuzzWorkDir() + "ezy/";
  const std::string area = base + "AREA1/";
  platform::MakeDirPath(base + "AREA1");
  fuzzing::WriteFuzzFile(area + "MSGH001.BBS", data + 3, hdrLen);
  fuzzing::WriteFuzzFile(area + "MSGT001.BBS", data + 3 + hdrLen, left - hdrLen);
  for (const char* name : {"MSGH.BAK", "MSGT.BAK", "MSGH001.VRW"}) platform::RemoveFile(area + name);
  const std::int64_t txtLen = static_cast<std::int64_t>(left - hdrLen);

  {
    TEzyComBase b(base, 1, kEzyComVersion4);
    if (!b.OpenReadOnly()) std::abort();
    const std::int32_t count = b.MessageCount();
    if (count != static_cast<std::int32_t>(hdrLen / 186)) std::abort();
    for (std::int32_t i = 0; i < count; ++i) {
      TEzyComMessage m;
      if (!b.ReadMessage(i, m) || static_cast<std::int64_t>(m.Text.size()) > txtLen) std::abort();
    }
    EzyMsgHdrRecord h;
    if (b.ReadHeader(count, h)) std::abort();
  }

  TEzyComBase b(base, 1, kEzyComVersion4);
  if (!b.OpenReadWrite()) std::abort();
  const TEzyComPackStats st = b.Pack(maxAge, keep, keepBackups, EncodeDateTime(2024, 3, 5, 14, 7, 9));
  if (!b.Opened) std::abort();
  if (st.Kept + st.Purged + st.Deleted != st.Total || st.Total != static_cast<std::int32_t>(hdrLen / 186)) std::abort();
  if (keep != 0 && st.Kept > keep) std::abort();
  if (b.MessageCount() != st.Kept) std::abort();
  std::int64_t at = 0;
  for (std::int32_t i = 0; i < st.Kept; ++i) {
    EzyMsgHdrRecord h;
    if (!b.ReadHeader(i, h) || TEzyComBase::IsDeleted(h.Attr)) std::abort();
    if (h.TextStart.get() != at || h.TextLength.get() < 0) std::abort();
    at += h.TextLength.get();
  }
  if (at != st.BytesAfter - static_cast<std::int64_t>(st.Kept) * 186) std::abort();

  TEzyComMessage m;
  m.ToName = "All";
  m.Text = "Added\r";
  if (!b.AddMessage(m) || m.Number != st.Kept + 1) std::abort();
  TEzyComMessage back;
  if (!b.ReadMessage(st.Kept, back) || back.Text != m.Text) std::abort();
  return 0;
}
