#pragma once
// Renegade (BBS types 7 and 14): the file areas are "FBASES.DAT" in the BBS
// configuration directory, 242-byte records from offset 0. Each area names
// a file base of up to eight characters; its file list is that name + ".DIR"
// in the BBS configuration directory. A new area's base is made from the
// first eight characters of the tag, each character not allowed in a DOS
// file name turned into "_"; when another area has that base or its ".DIR"
// exists, the base's last characters become a counter (LINUXFIL, LINUXFI1,
// ...), so two areas never share a file list.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct RenegadeFileArea {
  PStr<40> Name;
  PStr<12> BaseName;
  PStr<40> DownloadPath;
  PStr<40> UploadPath;
  std::uint8_t reserved_136[106];
};
VELDRA_RECORD(RenegadeFileArea, 242);
VELDRA_OFFSET(RenegadeFileArea, Name, 0);
VELDRA_OFFSET(RenegadeFileArea, BaseName, 41);
VELDRA_OFFSET(RenegadeFileArea, DownloadPath, 54);
VELDRA_OFFSET(RenegadeFileArea, UploadPath, 95);

class TAutoAdder_Renegade : public TBinaryAreaAdder {
 public:
  TAutoAdder_Renegade();
  void InitRecord() override;
  bool Append() override;
  std::string FileListName() override;

 protected:
  void SetFields() override;
  void Scanned(const std::uint8_t* record) override;

 private:
  bool BaseTaken(const std::string& base) const;
  RenegadeFileArea rec_{};
  std::vector<std::string> bases_;  // upper-cased, of the areas scanned
};

void RegisterAutoAdders_Renegade();

// ---- For tests ----

// The first eight characters of the tag, each one that a DOS file name
// cannot hold replaced by "_".
std::string RenegadeBaseName(std::string_view tag);

}  // namespace veldra
