/*
 * Supplies the TAG record layout and the field values of a new area, and registers the adder for
 * type 13.
 */
#include "reports/bbs_tag.h"

namespace veldra {

namespace {

constexpr BinaryAreaLayout kLayout{"FBOARDS.DAT", sizeof(TagFileArea), offsetof(TagFileArea, Path), 30,
                                   PathField::LengthByte, 30, "FILES"};

}  // namespace

TAutoAdder_TAG::TAutoAdder_TAG() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_TAG::SetFields() {
  // Compared before Path changes, so a second path that repeated it follows the new area.
  if (rec_.SecondPath.empty() || rec_.SecondPath.view() == rec_.Path.view())
    rec_.SecondPath.overwrite(FileEcho.DestDir.view());
  rec_.Name.overwrite(FileEcho.Comment.view());
  rec_.ListName.overwrite("FILES");
  rec_.Path.overwrite(FileEcho.DestDir.view());
}

void RegisterAutoAdders_TAG() { RegisterAutoAdder(13, &MakeAutoAdder<TAutoAdder_TAG>); }

}  // namespace veldra
