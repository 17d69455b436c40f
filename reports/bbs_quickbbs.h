#pragma once
// QuickBBS (BBS type 24): the file areas are "FILECFG.DAT" in the BBS
// configuration directory, 234-byte records from offset 0. A new area's
// file list is "FILES.BBS" in its own directory.
#include <cstdint>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct QuickBbsFileArea {
  PStr<66> Name;
  PStr<66> Path;
  std::uint8_t reserved_134[100];
};
VELDRA_RECORD(QuickBbsFileArea, 234);
VELDRA_OFFSET(QuickBbsFileArea, Name, 0);
VELDRA_OFFSET(QuickBbsFileArea, Path, 67);

class TAutoAdder_QuickBBS : public TBinaryAreaAdder {
 public:
  TAutoAdder_QuickBBS();

 protected:
  void SetFields() override;

 private:
  QuickBbsFileArea rec_{};
};

void RegisterAutoAdders_QuickBBS();

}  // namespace veldra
