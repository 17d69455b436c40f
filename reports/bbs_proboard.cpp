/*
 * Describes the 266-byte area record to the shared binary adder and fills in the three texts that
 * differ for a new area.
 */
#include "reports/bbs_proboard.h"

namespace veldra {

namespace {

// The path with "FILES.BBS" goes into FILEAREA.VDR's String[60] list name.
constexpr BinaryAreaLayout kLayout{"FILECFG.PRO", sizeof(ProBoardFileArea), offsetof(ProBoardFileArea, Path), 79,
                                   PathField::NulEnded, 51, "FILES.BBS"};

}  // namespace

TAutoAdder_ProBoard::TAutoAdder_ProBoard() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_ProBoard::SetFields() {
  SetNulEnded(rec_.Name, FileEcho.Comment.view());
  // At most 51 characters of path and 9 of "FILES.BBS" make 60, so the 80-byte field has room for
  // the ending zero.
  SetNulEnded(rec_.FileList, FileEcho.DestDir.str() + "FILES.BBS");
  SetNulEnded(rec_.Path, FileEcho.DestDir.view());
}

void RegisterAutoAdders_ProBoard() { RegisterAutoAdder(5, &MakeAutoAdder<TAutoAdder_ProBoard>); }

}  // namespace veldra
