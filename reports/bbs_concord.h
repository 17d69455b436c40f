#pragma once
// Concord (BBS type 23): the file areas are "FAREAS.DAT" in the BBS
// configuration directory, records from offset 0 whose size the list header
// records (AreaRecSize, at most the 391 bytes this adder knows; a record may
// be shorter, and then holds only the fields that fit). "CONFIG.DAT" beside
// it counts the areas in the 32-bit value at offset 34.
//
// A new area's file base is named by eight hexadecimal digits, the
// complement of the CRC-32 of the upper-cased tag; its file list lives in the
// list header's file-base directory under that name, unless the template's
// flags have bit 9 set (the area keeps no file list).
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct ConcordFileArea {
  std::uint8_t reserved_0[4];
  U32le Flags;
  PStr<60> Name;
  std::uint8_t reserved_69[91];
  PStr<67> Path;
  PStr<8> BaseName;
  std::uint8_t reserved_237[74];
  PStr<79> FileList;
};
VELDRA_RECORD(ConcordFileArea, 391);
VELDRA_OFFSET(ConcordFileArea, Flags, 4);
VELDRA_OFFSET(ConcordFileArea, Name, 8);
VELDRA_OFFSET(ConcordFileArea, Path, 160);
VELDRA_OFFSET(ConcordFileArea, BaseName, 228);
VELDRA_OFFSET(ConcordFileArea, FileList, 311);

inline constexpr std::uint32_t kConcordNoFileList = 0x200;  // bit 9 of Flags
inline constexpr std::uint64_t kConcordAreaCountOffset = 34;  // in CONFIG.DAT

class TAutoAdder_Concord : public TBinaryAreaAdder {
 public:
  TAutoAdder_Concord();
  std::string FileListName() override;
  void Finish() override;
  std::string SettingsRefusal() const override;

 protected:
  void SetFields() override;

 private:
  std::string BaseName() const;
  ConcordFileArea rec_{};
};

void RegisterAutoAdders_Concord();

}  // namespace veldra
