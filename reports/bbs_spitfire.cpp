/*
 * Describes the SFFAREA.DAT record to the shared binary adder and sets the name and paths of a new
 * area.
 */
#include "reports/bbs_spitfire.h"

namespace veldra {

namespace {

// The path with "SFFILES.BBS" goes into FILEAREA.VDR's String[60] list name.
constexpr BinaryAreaLayout kLayout{"SFFAREA.DAT", sizeof(SpitFireFileArea), offsetof(SpitFireFileArea, DownloadPath),
                                   60, PathField::LengthByteToNul, 49, "SFFILES.BBS"};

}  // namespace

TAutoAdder_SpitFire::TAutoAdder_SpitFire() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_SpitFire::SetFields() {
  // Compared before DownloadPath is overwritten below, while both paths are still the template's.
  // A separate upload directory is kept; an empty one or one equal to the download path becomes
  // the new area's own.
  if (rec_.UploadPath.empty() || rec_.UploadPath.view() == rec_.DownloadPath.view())
    rec_.UploadPath.overwrite(FileEcho.DestDir.view());
  rec_.Name.overwrite(FileEcho.Comment.view());
  rec_.DownloadPath.overwrite(FileEcho.DestDir.view());
}

void RegisterAutoAdders_SpitFire() { RegisterAutoAdder(9, &MakeAutoAdder<TAutoAdder_SpitFire>); }

}  // namespace veldra
