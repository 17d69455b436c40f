#pragma once
// QuickBBS (BBS type 24): the file areas are "FILECFG.DAT" in the BBS
// configuration directory, 234-byte records from offset 0. An area with an
// empty list path (offset 134) has its list as "FILES.BBS" in its own
// directory; a new area gets that empty list path, whatever its template's
// says, so it never shows the template area's list.
#include <cstdint>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct QuickBbsFileArea {
  PStr<66> Name;
  PStr<66> Path;
  PStr<66> ListPath;  // empty: the area's path + "FILES.BBS"
  std::uint8_t reserved_201[33];
};
VELDRA_RECORD(QuickBbsFileArea, 234);
VELDRA_OFFSET(QuickBbsFileArea, Name, 0);
VELDRA_OFFSET(QuickBbsFileArea, Path, 67);
VELDRA_OFFSET(QuickBbsFileArea, ListPath, 134);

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
