// A Squish base of arbitrary bytes (other programs write these files, and
// tossed mail fills them): every message is read, then a copy is re-indexed
// and another packed. Nothing may fault, read outside the files or walk
// without end, and what a re-index or pack leaves must be consistent: every
// index entry leads to a frame, no UMSGID is given twice and Uid lies above
// them all; a pack's frames follow each other exactly, chained both ways in
// index order, and its header says where they begin and end.
// Input: one byte of options (bit 0 keep the old files, bits 1-4 the
// maximum count, bits 5-7 the maximum age in days), a 16-bit length of the
// ".SQD" bytes, then the ".SQD" and the ".SQI" bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_squish.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

void WriteBase(const std::string& base, const std::uint8_t* sqd, std::size_t sqdLen, const std::uint8_t* sqi,
               std::size_t sqiLen) {
  fuzzing::WriteFuzzFile(base + ".SQD", sqd, sqdLen);
  fuzzing::WriteFuzzFile(base + ".SQI", sqi, sqiLen);
  for (const char* ext : {".BQD", ".BQI", ".SRW"}) platform::RemoveFile(base + ext);
}

// Every entry leads to a frame, ids are unique and below Uid; the count of
// entries.
std::int32_t CheckIndex(TSquishBase& b) {
  std::set<std::uint32_t> ids;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    TSquishMessage m;
    if (!b.ReadMessage(i, m)) std::abort();
    if (m.UMsgId == 0 || !ids.insert(m.UMsgId).second) std::abort();
    const std::uint32_t uid = b.BaseHdr.Uid.get();
    if (uid <= m.UMsgId && uid != UINT32_MAX) std::abort();
  }
  return b.MessageCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  LogEcho = false;
  ResetBaseIoForTests();
  const bool keep = data[0] & 1;
  const std::uint16_t maxCount = (data[0] >> 1) & 15, maxAge = data[0] >> 5;
  const std::size_t sqdLen = fuzzing::FuzzLength(data + 1, size - 3);
  const std::uint8_t* sqd = data + 3;
  const std::uint8_t* sqi = sqd + sqdLen;
  const std::size_t sqiLen = size - 3 - sqdLen;
  const std::string base = fuzzing::FuzzWorkDir() + "AREA";

  WriteBase(base, sqd, sqdLen, sqi, sqiLen);
  {
    TSquishBase b(base);
    if (!b.OpenReadOnly()) std::abort();
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TSquishMessage m;
      if (b.ReadMessage(i, m) && m.Text.size() + m.Ctrl.size() > sqdLen) std::abort();
    }
  }
  {
    TSquishBase b(base);
    if (!b.OpenReadWrite()) std::abort();
    const bool whole = b.BaseHdrValid;
    const std::uint32_t uid = b.BaseHdr.Uid.get();
    const TSquishReIndexStats st = b.ReIndex();
    if (st.Indexed > st.Scanned || !b.Opened) std::abort();
    if (!whole) {
      if (b.MessageCount() != 0) std::abort();
    } else {
      if (b.BaseHdr.Uid.get() < uid) std::abort();
      if (st.Indexed > 0 && CheckIndex(b) != st.Indexed) std::abort();
    }
  }

  WriteBase(base, sqd, sqdLen, sqi, sqiLen);
  TSquishBase b(base);
  if (!b.OpenReadWrite()) std::abort();
  const bool whole = b.BaseHdrValid;
  const TSquishPackStats st = b.Pack(1709647629, maxAge, maxCount, keep);
  if (!b.Opened) std::abort();
  if (!whole) return 0;  // nothing to pack
  if (maxCount != 0 && st.Kept > maxCount) std::abort();
  if (CheckIndex(b) != st.Kept) std::abort();
  // The frames follow each other exactly from 256 on, in index order.
  std::string newData;
  platform::ReadWholeFile(base + ".SQD", newData);
  const SqBaseHdr& h = b.BaseHdr;
  if (h.NumMsg.get() != st.Kept || h.FreeFrame.get() != 0 || h.EndFrame.get() != static_cast<std::int64_t>(newData.size()))
    std::abort();
  std::int64_t at = 256, prev = 0;
  for (std::int32_t i = 0; i < st.Kept; ++i) {
    SqIdxRec e;
    SqFrameHdr f;
    if (!b.ReadIndex(i, e) || e.Ofs.get() != at) std::abort();
    std::memcpy(&f, newData.data() + at, sizeof f);
    const std::int64_t next = at + static_cast<std::int64_t>(sizeof f) + f.MsgLength.get();
    if (f.Id.get() != kSquishFrameId || f.PrevFrame.get() != prev || f.FrameLength.get() != f.MsgLength.get() ||
        f.CLen.get() < 0 || f.CLen.get() > f.MsgLength.get() - 238)
      std::abort();
    if (f.NextFrame.get() != (i + 1 < st.Kept ? next : 0)) std::abort();
    prev = at;
    at = next;
  }
  if (at != static_cast<std::int64_t>(newData.size()) || h.LastFrame.get() != prev ||
      h.BeginFrame.get() != (st.Kept ? 256 : 0))
    std::abort();
  return 0;
}
