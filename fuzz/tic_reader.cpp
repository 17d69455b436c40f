// Arbitrary bytes as a TIC file, read into CurTic as the TIC run reads what
// arrives in the inbound. Every list stays within its bounds, every string
// within its capacity and the long description ends within its buffer; what
// was received is what the record holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "fuzz/fuzz_support.h"
#include "tic/tic_context.h"
#include "tic/tic_reader.h"

namespace {

void Trap(bool ok) {
  if (!ok) __builtin_trap();
}

template <std::size_t N>
void CheckString(const veldra::PStr<N>& s) {
  Trap(s.len <= N);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  static const std::string path = fuzzing::FuzzWorkDir() + "INPUT.TIC";
  fuzzing::WriteFuzzFile(path, data, size);
  ResetTicStateForTests();
  ResetSetupForTests();
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  TicRunContext ctx;
  StartTicRunContext(ctx);
  Trap(ReadTicFile(ctx, path));
  const TICrec& t = *CurTic;
  Trap(t.PathCount <= kTicMaxPath);
  Trap(t.SeenByCount.get() <= kTicMaxSeenBy);
  Trap(std::memchr(t.LDesc, 0, sizeof t.LDesc) != nullptr);
  CheckString(t.Area);
  CheckString(t.FileName);
  CheckString(t.Desc);
  CheckString(t.Crc);
  CheckString(t.Pw);
  CheckString(t.Pth);
  CheckString(t.ReplacesName);
  CheckString(t.MagicName);
  CheckString(t.CreatedBy);
  CheckString(t.AreaDesc);
  for (int i = 0; i < t.PathCount; ++i) CheckString(t.Path[i]);
  for (int i = 0; i < t.SeenByCount.get(); ++i)
    for (int j = 0; j < i; ++j) Trap(!CompareNetAddress(t.SeenBy[i], t.SeenBy[j]));
  Trap(t.CopyFileOnly.get() == false || t.Hatch.get());
  Trap(ReceivedName == t.FileName.str() && ReceivedArea == t.Area.str() && ReceivedCrc == t.Crc.str());
  return 0;
}
