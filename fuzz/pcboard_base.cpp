// A PCBoard base of arbitrary bytes (other programs write these files, and
// tossed mail fills them): every message of its index is read (the extended
// header lines included), then a copy is re-indexed and another packed, and
// a message added. Nothing may fault or read outside the files. A re-index
// must give one entry per block that it took for a header, in file order,
// negative for the removed ones; a pack must leave a message file whose
// headers follow each other exactly by their block counts, none removed,
// each with its index entry, and counts that add up.
// Input: one byte of options (bit 0 an old ".NDX" index, bit 1 renumber,
// bit 2 keep the old files, bits 3-5 the number to keep, bits 6-7 the
// maximum age in days), a 16-bit length of the message file's bytes, then
// the message file's and the index's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_pcboard.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

void WriteBase(const std::string& base, bool oldIndex, const std::uint8_t* msg, std::size_t msgLen,
               const std::uint8_t* idx, std::size_t idxLen) {
  for (const char* ext : {".IDX", ".NDX", ".BMG", ".BIX", ".VRW"}) platform::RemoveFile(base + ext);
  fuzzing::WriteFuzzFile(base, msg, msgLen);
  fuzzing::WriteFuzzFile(base + (oldIndex ? ".NDX" : ".IDX"), idx, idxLen);
}

bool Locked(const std::uint8_t* msg, std::size_t msgLen) {
  return msgLen >= 128 && std::memcmp(msg + 16, "LOCKED", 6) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  LogEcho = false;
  ResetBaseIoForTests();
  platform::SetClockForTests(1709647629);
  const bool oldIndex = data[0] & 1, renumber = data[0] & 2, keepBackups = data[0] & 4;
  const std::uint16_t keep = (data[0] >> 3) & 7, maxAge = data[0] >> 6;
  const std::size_t left = size - 3;
  const std::size_t msgLen = fuzzing::FuzzLength(data + 1, left);
  const std::uint8_t* msg = data + 3;
  const std::uint8_t* idx = msg + msgLen;
  const std::size_t idxLen = left - msgLen;
  const std::string base = fuzzing::FuzzWorkDir() + "MSGS";
  const bool locked = Locked(msg, msgLen);

  WriteBase(base, oldIndex, msg, msgLen, idx, idxLen);
  {
    TPCBoardBase b(base);
    if (!b.OpenReadOnly()) std::abort();
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TPCBoardMessage m;
      if (b.ReadMessage(i, m) && m.Text.size() > msgLen) std::abort();
    }
  }

  {
    TPCBoardBase b(base);
    if (!b.OpenReadWrite()) std::abort();
    const bool done = b.ReIndex();
    if (done == locked) std::abort();
    if (done) {
      if (b.IndexFormat() != TPCBIndexFormat::pcbIdxNew || !b.Opened) std::abort();
      std::int64_t last = 0;
      for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
        const std::int64_t at = b.ReadIndexOffset(i);
        PCBMsgRec h;
        if (at <= last || at % 128 != 0 || !b.ReadHeaderAt(at, h)) std::abort();
        if (h.ActiveFlag != kPcbActive && h.ActiveFlag != kPcbRemoved) std::abort();
        last = at;
      }
    }
  }

  WriteBase(base, oldIndex, msg, msgLen, idx, idxLen);
  TPCBoardBase b(base);
  if (!b.OpenReadWrite()) std::abort();
  const TPCBoardPackStats st = b.Pack(maxAge, keep, keepBackups, renumber ? 1 : 0);
  if (!b.Opened) std::abort();
  if (locked || msgLen < 128) {
    if (st.Total + st.Kept + st.Purged + st.Renumbered != 0) std::abort();
    return 0;
  }
  if (keep != 0 && st.Kept > keep) std::abort();
  if (b.IndexFormat() != TPCBIndexFormat::pcbIdxNew || b.MessageCount() != st.Kept) std::abort();
  if (renumber && st.Renumbered != st.Kept) std::abort();
  std::string packed;
  platform::ReadWholeFile(b.MsgStream.path(), packed);
  std::int64_t at = 128;
  for (std::int32_t i = 0; i < st.Kept; ++i) {
    PCBMsgRec h;
    if (b.ReadIndexOffset(i) != at || !b.ReadHeaderAt(at, h) || h.ActiveFlag == kPcbRemoved || h.NumBlocks == 0)
      std::abort();
    if (renumber && TPCBoardBase::MbfToLong(h.MsgNumber) != i + 1) std::abort();
    at += h.NumBlocks * 128;
  }
  if (at != static_cast<std::int64_t>(packed.size())) std::abort();
  if (st.Kept > 0 && TPCBoardBase::MbfToLong(*reinterpret_cast<const Mbf32*>(packed.data() + 8)) != st.Kept)
    std::abort();

  TPCBoardMessage m;
  m.ToName = "All";
  m.Subject = "A subject that needs the extended header";
  m.Text = "Added\r";
  if (!b.AddMessage(m)) std::abort();
  TPCBoardMessage back;
  if (!b.ReadMessage(st.Kept, back) || back.Text != m.Text || back.Subject != m.Subject) std::abort();
  return 0;
}
