#pragma once
// TAG (BBS type 13): the file areas are "FBOARDS.DAT" in the BBS
// configuration directory, 135-byte records from offset 0. Every new area's
// file list is named "FILES"; the BBS file-list code finds it as "FILES.DIR"
// in the area's directory. Paths are String[30]: a longer one is refused,
// never cut (the area would point elsewhere).
#include <cstdint>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct TagFileArea {
  PStr<39> Name;
  PStr<8> ListName;
  PStr<30> Path;
  PStr<30> SecondPath;
  std::uint8_t reserved_111[24];
};
VELDRA_RECORD(TagFileArea, 135);
VELDRA_OFFSET(TagFileArea, Name, 0);
VELDRA_OFFSET(TagFileArea, ListName, 40);
VELDRA_OFFSET(TagFileArea, Path, 49);
VELDRA_OFFSET(TagFileArea, SecondPath, 80);

class TAutoAdder_TAG : public TBinaryAreaAdder {
 public:
  TAutoAdder_TAG();

 protected:
  void SetFields() override;

 private:
  TagFileArea rec_{};
};

void RegisterAutoAdders_TAG();

}  // namespace veldra
