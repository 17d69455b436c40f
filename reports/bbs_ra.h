#pragma once
// RemoteAccess (BBS types 6, 15 and 34): the file areas are "FILES.RA" in the
// BBS configuration directory, 168-byte records from offset 0, and its
// optional index "FILES.RDX", 16-bit entries: entry n (from 1) holds the
// position in FILES.RA (from 1) of the area with number n, 0 when the number
// is free. A new area takes the first free number of the index (or one past
// its last entry); without an index, one above the highest number in use.
// With the index, the template area is found by its number, else by position.
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "platform/file.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct RaFileArea {
  U16le AreaNumber;
  std::uint8_t reserved_2[2];
  PStr<40> Name;
  std::uint8_t reserved_45[1];
  PStr<40> Path;
  std::uint8_t reserved_87[81];
};
VELDRA_RECORD(RaFileArea, 168);
VELDRA_OFFSET(RaFileArea, AreaNumber, 0);
VELDRA_OFFSET(RaFileArea, Name, 4);
VELDRA_OFFSET(RaFileArea, Path, 46);

class TAutoAdder_RA : public TBinaryAreaAdder {
 public:
  TAutoAdder_RA();
  bool Open() override;
  void InitRecord() override;
  bool Append() override;
  void Close() override;
  std::string FileNames() override;
  std::string FileListName() override { return TBBSAutoAdderBase::FileListName(); }
  std::uint16_t AreaNumber() override { return rec_.AreaNumber.get(); }

 protected:
  void SetFields() override;
  bool IsTemplate(const std::uint8_t* record, std::uint32_t position, std::uint16_t t) const override;
  void Scanned(const std::uint8_t* record) override;

 private:
  RaFileArea rec_{};
  platform::File index_;
  bool indexOpen_ = false;
  std::uint16_t highest_ = 0;
};

void RegisterAutoAdders_RA();

}  // namespace veldra
