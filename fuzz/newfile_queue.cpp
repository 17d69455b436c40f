// The new-file report queue loaded from arbitrary toberep.idx, toberep.vdr
// and toberep.sta bytes: loading, sorting, reading every entry and adding one
// more must end without a fault, whatever the files hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "tic/newfile_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  LogEcho = false;
  ResetToBeRepForTests();
  SetupDir = fuzzing::FuzzWorkDir();
  // Two 16-bit lengths: the index, then the state file; the rest is data.
  const std::size_t indexSize = size >= 2 ? fuzzing::FuzzLength(data, size - 2) : 0;
  const std::uint8_t* at = data + (size >= 2 ? 2 : size);
  std::size_t left = size - static_cast<std::size_t>(at - data);
  const std::size_t stateSize = left >= indexSize + 2 ? fuzzing::FuzzLength(at + indexSize, left - indexSize - 2) : 0;
  fuzzing::WriteFuzzFile(ToBeRepIndexName(), at, indexSize);
  at += indexSize;
  left -= indexSize;
  if (left >= 2) {
    at += 2;
    left -= 2;
  }
  fuzzing::WriteFuzzFile(ToBeRepStateName(), at, stateSize);
  fuzzing::WriteFuzzFile(ToBeRepDataName(), at + stateSize, left - stateSize);

  LoadToBeRepIndex();
  SortToBeRepIndex(1, ToBeRepIndex.size());
  if (OpenToBeRep()) {
    for (const ToBeRepItem& item : ToBeRepIndex) {
      ToBeRepRec rec;
      std::size_t bytes = 0;
      ReadToBeRepEntry(item.Position, rec, bytes);
    }
    CloseToBeRep();
  }
  for (ToBeRepOutputRec& out : LoadToBeRepOutputs()) {
    for (const ToBeRepItem& item : ToBeRepIndex) OutputTookEntry(out, item.Number);
    MarkOutputEntry(out, 1);
  }
  ToBeRepRec rec;
  ZeroRecord(rec);
  rec.FileName.assign("FUZZ.ZIP");
  std::memset(rec.Description, 'x', sizeof rec.Description);  // no NUL: cut on adding
  AddToBeRep(rec);
  FreeToBeRepIndex();
  EraseToBeRep();
  return 0;
}
