#pragma once
// ShotGun (BBS type 25): the file areas are "FA000000.DAT" in the BBS
// configuration directory, 304-byte records from offset 0, each with an area
// number (offset 171) and the number of a second area file (offset 41):
// "FA" + that number in six digits + ".DAT" beside it, records of the same
// layout. A new area takes the number one above the highest in use and the
// template's second area file (by the template's area number); it is
// appended to both files, or to FA000000.DAT alone when the second number is
// 0 (that name is the master file itself). FILEAREA.VDR keeps the record's
// position (from 0) in each file.
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "reports/bbs_binary.h"

namespace veldra {

struct ShotGunFileArea {
  PStr<40> Name;
  U16le SecondFile;
  PStr<50> FileList;   // the path + the first 12 characters of the tag
  std::uint8_t reserved_94[17];
  PStr<40> Directory;
  PStr<12> Tag;
  U16le FileCount;
  I32le TotalBytes;
  U16le AreaNumber;
  std::uint8_t reserved_173[131];
};
VELDRA_RECORD(ShotGunFileArea, 304);
VELDRA_OFFSET(ShotGunFileArea, Name, 0);
VELDRA_OFFSET(ShotGunFileArea, SecondFile, 41);
VELDRA_OFFSET(ShotGunFileArea, FileList, 43);
VELDRA_OFFSET(ShotGunFileArea, Directory, 111);
VELDRA_OFFSET(ShotGunFileArea, Tag, 152);
VELDRA_OFFSET(ShotGunFileArea, FileCount, 165);
VELDRA_OFFSET(ShotGunFileArea, TotalBytes, 167);
VELDRA_OFFSET(ShotGunFileArea, AreaNumber, 171);

class TAutoAdder_ShotGun : public TBinaryAreaAdder {
 public:
  TAutoAdder_ShotGun();
  void InitRecord() override;
  bool Append() override;
  std::string FileListName() override { return rec_.FileList.str(); }
  std::uint16_t AreaNumber() override { return rec_.AreaNumber.get(); }
  std::int32_t RecordPos1() override { return pos1_; }
  std::int32_t RecordPos2() override { return pos2_; }

 protected:
  void SetFields() override;
  bool IsTemplate(const std::uint8_t* record, std::uint32_t position, std::uint16_t t) const override;
  void Scanned(const std::uint8_t* record) override;

 private:
  ShotGunFileArea rec_{};
  std::uint16_t highest_ = 0;
  std::int32_t pos1_ = 0;
  std::int32_t pos2_ = 0;
};

void RegisterAutoAdders_ShotGun();

}  // namespace veldra
