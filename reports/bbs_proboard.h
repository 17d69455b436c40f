#pragma once
// ProBoard (BBS type 5): the file areas are "FILECFG.PRO" in the BBS
// configuration directory, 266-byte records from offset 0 whose texts are
// zero-terminated 80-byte fields. A new area's file list is "FILES.BBS" in
// its own directory.
#include <cstdint>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct ProBoardFileArea {
  char Name[80];
  char FileList[80];
  char Path[80];
  std::uint8_t reserved_240[26];
};
VELDRA_RECORD(ProBoardFileArea, 266);
VELDRA_OFFSET(ProBoardFileArea, Name, 0);
VELDRA_OFFSET(ProBoardFileArea, FileList, 80);
VELDRA_OFFSET(ProBoardFileArea, Path, 160);

class TAutoAdder_ProBoard : public TBinaryAreaAdder {
 public:
  TAutoAdder_ProBoard();

 protected:
  void SetFields() override;

 private:
  ProBoardFileArea rec_{};
};

void RegisterAutoAdders_ProBoard();

}  // namespace veldra
