#pragma once
// TriBBS (BBS type 20): the file areas are "FAREA.DAT" in the BBS
// configuration directory, 4096-byte records from offset 0 whose texts are
// NUL-terminated. "USERS.SPF" beside it holds one record per user of one
// byte per area, so its records are as long as FAREA.DAT has areas. A new
// area widens every user record by a 0 byte at its end: the widened file is
// written under a new name first, the area is appended to FAREA.DAT, and the
// new USERS.SPF then takes the old one's place in one rename. A USERS.SPF
// that is not whole records of the area count is not touched, and then no
// area is added.
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct TriBbsFileArea {
  char Name[41];
  char Directory[81];
  std::uint8_t reserved_122[81];
  char FileList[81];
  std::uint8_t reserved_284[3812];
};
VELDRA_RECORD(TriBbsFileArea, 4096);
VELDRA_OFFSET(TriBbsFileArea, Name, 0);
VELDRA_OFFSET(TriBbsFileArea, Directory, 41);
VELDRA_OFFSET(TriBbsFileArea, FileList, 203);

class TAutoAdder_TriBBS : public TBinaryAreaAdder {
 public:
  TAutoAdder_TriBBS();
  bool Append() override;

 protected:
  void SetFields() override;

 private:
  void WarnUsersNotUpdated(const std::string& reason);
  TriBbsFileArea rec_{};
};

void RegisterAutoAdders_TriBBS();

}  // namespace veldra
