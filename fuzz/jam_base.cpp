// A JAM base of arbitrary bytes (other programs write these files, and
// tossed mail fills them): every message is read, then a copy is re-indexed
// and another packed. Nothing may fault or read outside the files, and what
// a re-index or pack leaves must be a consistent base: index entry n holds
// message BaseMsgNum + n or is a gap, a pack's headers follow each other
// exactly by their subfield lengths and claim no text beyond ".JDT", and the
// counts add up.
// Input: one byte of options (bit 0 renumber, bit 1 keep the old files,
// bits 2-4 the maximum count, bits 5-7 the maximum age in days), two 16-bit
// lengths of the ".JHR" and ".JDT" bytes, then the three files' bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msg_jam.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

void WriteBase(const std::string& base, const std::uint8_t* hdr, std::size_t hdrLen, const std::uint8_t* txt,
               std::size_t txtLen, const std::uint8_t* idx, std::size_t idxLen) {
  fuzzing::WriteFuzzFile(base + ".JHR", hdr, hdrLen);
  fuzzing::WriteFuzzFile(base + ".JDT", txt, txtLen);
  fuzzing::WriteFuzzFile(base + ".JDX", idx, idxLen);
  for (const char* ext : {".BHR", ".BDT", ".BDX", ".JRW"}) platform::RemoveFile(base + ext);
}

bool IsGap(const JamIdxRec& e) { return e.UserCRC.get() == kJamNoMessage && e.HdrOffset.get() == kJamNoMessage; }

// Index entry n holds message BaseMsgNum + n; the number of entries that
// are no gap.
std::int32_t CheckNumbers(TJamBase& b) {
  std::int32_t live = 0;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    JamIdxRec e;
    if (!b.ReadIndex(i, e)) std::abort();
    if (IsGap(e)) continue;
    ++live;
    JamHdr h;
    if (!b.ReadHeaderAt(e.HdrOffset.get(), h)) std::abort();
    const std::int64_t want = static_cast<std::int64_t>(b.BaseHdr.BaseMsgNum.get()) + i;
    if (want <= INT32_MAX && h.MessageNumber.get() != want) std::abort();
  }
  return live;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LogEcho = false;
  ResetJamForTests();
  const bool renumber = data[0] & 1, keep = data[0] & 2;
  const std::uint16_t maxCount = (data[0] >> 2) & 7, maxAge = data[0] >> 5;
  const std::uint8_t* rest = data + 5;
  std::size_t left = size - 5;
  const std::size_t hdrLen = fuzzing::FuzzLength(data + 1, left);
  const std::size_t txtLen = fuzzing::FuzzLength(data + 3, left - hdrLen);
  const std::uint8_t* hdr = rest;
  const std::uint8_t* txt = rest + hdrLen;
  const std::uint8_t* idx = txt + txtLen;
  const std::size_t idxLen = left - hdrLen - txtLen;
  const std::string base = fuzzing::FuzzWorkDir() + "AREA";

  WriteBase(base, hdr, hdrLen, txt, txtLen, idx, idxLen);
  {
    TJamBase b(base);
    if (!b.OpenReadOnly()) std::abort();
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      TJamMessage m;
      if (b.ReadMessage(i, m) && m.Text.size() > txtLen) std::abort();
    }
  }
  {
    TJamBase b(base);
    if (!b.OpenReadWrite()) std::abort();
    const TJamReIndexStats st = b.ReIndex(renumber);
    if (st.Indexed + st.Deleted != st.Scanned) std::abort();
    if (CheckNumbers(b) != st.Indexed) std::abort();
  }

  WriteBase(base, hdr, hdrLen, txt, txtLen, idx, idxLen);
  TJamBase b(base);
  if (!b.OpenReadWrite()) std::abort();
  const bool whole = b.BaseHdrValid;
  const TJamPackStats st = b.Pack(1709647629, maxAge, maxAge, maxCount, renumber, keep);
  if (!b.Opened) std::abort();
  if (!whole) return 0;  // nothing to pack
  if (st.Kept + st.Purged + st.Deleted != st.Scanned) std::abort();
  if (CheckNumbers(b) != st.Kept) std::abort();
  // The new headers follow each other exactly, each with its text inside
  // the new ".JDT", in the order of the index.
  std::string newHdr, newTxt;
  platform::ReadWholeFile(base + ".JHR", newHdr);
  platform::ReadWholeFile(base + ".JDT", newTxt);
  std::size_t pos = 1024;
  std::int32_t entry = 0;
  JamIdxRec e;
  while (pos < newHdr.size()) {
    JamHdr h;
    if (!b.ReadHeaderAt(static_cast<std::int64_t>(pos), h)) std::abort();
    if (h.SubfieldLen.get() < 0 || h.TxtOffset.get() < 0 || h.TxtLen.get() < 0) std::abort();
    if (static_cast<std::uint64_t>(h.TxtOffset.get()) + static_cast<std::uint64_t>(h.TxtLen.get()) > newTxt.size())
      std::abort();
    do {
      if (!b.ReadIndex(entry++, e)) std::abort();
    } while (IsGap(e));
    if (e.HdrOffset.get() != pos) std::abort();
    pos += 76 + static_cast<std::size_t>(h.SubfieldLen.get());
  }
  if (pos != newHdr.size()) std::abort();
  return 0;
}
