// A Hudson or GoldBase base of arbitrary bytes (BBS programs write these
// files, and tossed mail fills them): every message is read, then a copy is
// re-indexed and another packed. Nothing may fault or read outside the
// files, and what a re-index or pack leaves must be consistent: one index
// and one to-name entry per header, the info record counting the live
// headers, and after a pack texts that follow each other exactly inside the
// new text file.
// Input: one byte of options (bit 0 GoldBase, bit 1 renumber, bit 2 keep
// the old files, bits 3-5 the number to keep, bits 6-7 the maximum age in
// days), four 16-bit lengths of the info, index, header and text bytes, then
// the five files' bytes (the to-name index last).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_goldbase.h"
#include "msgbase/msg_hudson.h"
#include "platform/fs.h"

using namespace veldra;

namespace {

struct Input {
  const std::uint8_t* at[kHudsonFiles];
  std::size_t len[kHudsonFiles];
};

template <class Base>
void WriteBase(const std::string& dir, const Input& in) {
  Base b(dir);
  for (std::size_t i = 0; i < kHudsonFiles; ++i) fuzzing::WriteFuzzFile(b.LocateFile(Base::Format::kFileNames[i]), in.at[i], in.len[i]);
}

template <class Base>
std::int64_t Size(Base& b, std::size_t file) {
  return SizeOf(b.Streams[file]);
}

// One entry of each index per whole header; the info record counts the live
// ones.
template <class Base>
void CheckBase(Base& b, std::int32_t liveWant) {
  using Hdr = typename Base::HdrRec;
  const std::int64_t headers = Size(b, kHdrFile) / static_cast<std::int64_t>(sizeof(Hdr));
  if (b.MessageCount() != headers ||
      Size(b, kToIdxFile) != headers * static_cast<std::int64_t>(sizeof(typename Base::ToIdxRec)))
    std::abort();
  std::int64_t live = 0;
  for (std::int32_t i = 0; i < headers; ++i) {
    typename Base::Message m;
    if (!b.ReadMessage(i, m)) std::abort();
    if (!Base::IsDeleted(m.MsgAttr)) ++live;
  }
  if (live != liveWant || static_cast<std::int64_t>(b.Info.TotalMsgs.get()) != live) std::abort();
}

template <class Base>
void Run(const std::string& dir, const Input& in, std::uint8_t options) {
  const bool renumber = options & 2, keep = options & 4;
  const std::uint16_t count = (options >> 3) & 7, maxAge = options >> 6;
  WriteBase<Base>(dir, in);
  {
    Base b(dir);
    if (!b.OpenReadOnly()) std::abort();
    for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
      typename Base::Message m;
      if (b.ReadMessage(i, m) && m.Text.size() > in.len[kTxtFile]) std::abort();
    }
  }
  {
    Base b(dir);
    if (!b.OpenReadWrite()) std::abort();
    const THudsonReIndexStats st = b.ReIndex(renumber);
    if (!b.Opened || st.Active + st.Deleted != st.Total) std::abort();
    CheckBase(b, st.Active);
  }
  WriteBase<Base>(dir, in);
  Base b(dir);
  if (!b.OpenReadWrite()) std::abort();
  THudsonPackStats st;
  b.Pack(st, maxAge, count, renumber, keep, SecondsToDateTime(1709647629));
  if (!b.Opened || st.Kept + st.Purged + st.Deleted != st.Total) std::abort();
  if (count != 0 && st.Kept > count) std::abort();
  CheckBase(b, st.Kept);
  // The texts follow each other exactly inside the new text file.
  std::int64_t next = 0;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    typename Base::HdrRec h;
    if (!b.ReadHeader(i, h) || static_cast<std::int64_t>(h.StartBlock.get()) != next) std::abort();
    next += h.NumBlocks.get();
    if (renumber && static_cast<std::int64_t>(h.MsgNum.get()) != i + 1) std::abort();
  }
  if (next * kHudsonBlockSize != Size(b, kTxtFile)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  LogEcho = false;
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  ResetBaseIoForTests();
  Input in;
  const std::uint8_t* rest = data + 9;
  std::size_t left = size - 9;
  for (std::size_t i = 0; i < kHudsonFiles; ++i) {
    in.at[i] = rest;
    in.len[i] = i + 1 < kHudsonFiles ? fuzzing::FuzzLength(data + 1 + 2 * i, left) : left;
    rest += in.len[i];
    left -= in.len[i];
  }
  const std::string dir = fuzzing::FuzzWorkDir();
  for (const char* n : {"MSGHDR.BAK", "MSGTXT.BAK", "MSGHDR.HBK", "MSGTXT.TBK", "MSGHUDSN.RWM", "MSGGOLDB.RWM"})
    platform::RemoveFile(dir + n);
  if (data[0] & 1)
    Run<TGoldBase>(dir, in, data[0]);
  else
    Run<THudsonBase>(dir, in, data[0]);
  SetLogSinkForTests(nullptr);
  return 0;
}
