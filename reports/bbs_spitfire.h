#pragma once
// SpitFire (BBS type 9): the file areas are "SFFAREA.DAT" in the BBS
// configuration directory, 268-byte records from offset 0. A path field is
// read up to its length or a zero byte, whichever comes first. A new area's
// file list is "SFFILES.BBS" in its own directory.
#include <cstdint>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct SpitFireFileArea {
  std::uint8_t reserved_0[4];
  PStr<40> Name;
  PStr<60> DownloadPath;
  PStr<60> UploadPath;
  std::uint8_t reserved_167[101];
};
VELDRA_RECORD(SpitFireFileArea, 268);
VELDRA_OFFSET(SpitFireFileArea, Name, 4);
VELDRA_OFFSET(SpitFireFileArea, DownloadPath, 45);
VELDRA_OFFSET(SpitFireFileArea, UploadPath, 106);

class TAutoAdder_SpitFire : public TBinaryAreaAdder {
 public:
  TAutoAdder_SpitFire();

 protected:
  void SetFields() override;

 private:
  SpitFireFileArea rec_{};
};

void RegisterAutoAdders_SpitFire();

}  // namespace veldra
