/*
 * Adds an area record to FA000000.DAT and, if the record names a second area file, to that file as
 * well. The scan finds the highest area number, from which SetFields makes the new one. Append
 * writes the master file first and keeps the position in each file for RecordPos1 and RecordPos2.
 * A second file that cannot be opened leaves the area in the master alone, but a failed write
 * there takes it out of the master again.
 */
#include "reports/bbs_shotgun.h"

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"

namespace veldra {

namespace {

// The path and the 12-character tag share the String[50] file-list name.
constexpr BinaryAreaLayout kLayout{"FA000000.DAT", sizeof(ShotGunFileArea), offsetof(ShotGunFileArea, Directory), 40,
                                   PathField::LengthByte, 38, ""};

std::uint16_t NumberOf(const std::uint8_t* record) { return WordAt(record, offsetof(ShotGunFileArea, AreaNumber)); }

// "FA" + the number in six digits + ".DAT".
std::string ShotGunAreaFileName(std::uint16_t number) { return "FA" + PadLeft(std::to_string(number), 6, '0') + ".DAT"; }

}  // namespace

TAutoAdder_ShotGun::TAutoAdder_ShotGun() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_ShotGun::InitRecord() {
  TBinaryAreaAdder::InitRecord();
  highest_ = 0;
  // A second position left at 0 is also what an area without a second file reports, so no earlier
  // position may remain.
  pos1_ = pos2_ = 0;
}

bool TAutoAdder_ShotGun::IsTemplate(const std::uint8_t* record, std::uint32_t, std::uint16_t t) const {
  return NumberOf(record) == t;
}

void TAutoAdder_ShotGun::Scanned(const std::uint8_t* record) {
  const std::uint16_t n = NumberOf(record);
  if (n > highest_) highest_ = n;
}

void TAutoAdder_ShotGun::SetFields() {
  const std::string tag = FileEcho.Tag.str().substr(0, 12);
  // For a highest number of 65535 this would wrap to 0; Append refuses that case.
  rec_.AreaNumber.set(static_cast<std::uint16_t>(highest_ + 1));
  rec_.Name.overwrite(FileEcho.Comment.view());
  rec_.Directory.overwrite(FileEcho.DestDir.view());
  // The same shortened tag goes into both texts; a path of 38 characters and a tag of 12 just fill
  // the 50 of FileList.
  rec_.Tag.overwrite(tag);
  rec_.FileList.overwrite(FileEcho.DestDir.str() + tag);
  // The new area starts empty, whatever totals the template has.
  rec_.FileCount.set(0);
  rec_.TotalBytes.set(0);
}

bool TAutoAdder_ShotGun::Append() {
  if (highest_ == 65535) {
    LogAddLine("Msg  " + area_.path() + " holds no free area number");
    return false;
  }
  std::uint64_t position = 0;
  if (!AppendRecord(position)) return false;
  pos1_ = static_cast<std::int32_t>(position);
  const std::uint16_t second = rec_.SecondFile.get();
  if (second == 0) return true;  // its file would be FA000000.DAT itself

  // Number 12 gives "FA000012.DAT".
  const std::string name = BbsFileName(ShotGunAreaFileName(second));
  platform::File file;
  if (OpenFileRetry(file, name, true) != platform::kDosOk) {
    LogLine(4, LogSet::Main, '?', "Warn Unable to open " + name);
    return true;
  }
  std::uint64_t end = 0;
  // When this fails, the second file is left as it is and pos2_ stays 0.
  if (WholeRecordsSize(file, sizeof rec_, end)) {
    const int r = AppendRecordAt(file, end, &rec_, sizeof rec_);
    if (r != platform::kDosOk) {
      // The master is cut back before CheckResult deals with the error, to the byte where the new
      // record began.
      area_.TruncateTo(position * sizeof rec_);  // the area in one file only would confuse the BBS
      CheckResult(r, "Write " + file.path());
    }
    // The record went in at the old end: 912 bytes make it position 3.
    pos2_ = static_cast<std::int32_t>(end / sizeof rec_);
  }
  CheckResult(file.Close(), "Close " + file.path());
  return true;
}

void RegisterAutoAdders_ShotGun() { RegisterAutoAdder(25, &MakeAutoAdder<TAutoAdder_ShotGun>); }

}  // namespace veldra
