#include "reports/bbs_quickbbs.h"

namespace veldra {

namespace {

// The path with "FILES.BBS" goes into FILEAREA.VDR's String[60] list name.
constexpr BinaryAreaLayout kLayout{"FILECFG.DAT", sizeof(QuickBbsFileArea), offsetof(QuickBbsFileArea, Path), 66,
                                   PathField::LengthByte, 51, "FILES.BBS"};

}  // namespace

TAutoAdder_QuickBBS::TAutoAdder_QuickBBS() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_QuickBBS::SetFields() {
  rec_.Name.overwrite(FileEcho.Comment.view());
  rec_.Path.overwrite(FileEcho.DestDir.view());
  ZeroRecord(rec_.ListPath);
}

void RegisterAutoAdders_QuickBBS() { RegisterAutoAdder(24, &MakeAutoAdder<TAutoAdder_QuickBBS>); }

}  // namespace veldra
