/*
 * Adds an area record to FBASES.DAT under a file base name that no other area uses. The scan
 * collects the bases in use through Scanned, and Append needs that complete list to choose a free
 * name before it hands the record to the shared binary adder. FileListName builds on the base
 * stored in the record, so it gives the new area's list only after Append has chosen it.
 */
#include "reports/bbs_renegade.h"

#include <algorithm>
#include <cstring>

#include "foundation/strings.h"
#include "platform/fs.h"

namespace veldra {

namespace {

constexpr BinaryAreaLayout kLayout{"FBASES.DAT", sizeof(RenegadeFileArea), offsetof(RenegadeFileArea, DownloadPath),
                                   40, PathField::LengthByte, 40, ""};

constexpr std::size_t kBaseLength = 8;

}  // namespace

// The tag is cut first and each bad character is replaced by one "_", so the length stays:
// "NET*UTIL.X" gives "NET_UTIL".
std::string RenegadeBaseName(std::string_view tag) {
  std::string base(tag.substr(0, kBaseLength));
  constexpr std::string_view kNotInNames = "&*+,./:;<=>?[\\]|";
  for (char& c : base)
    if (kNotInNames.find(c) != std::string_view::npos) c = '_';
  return base;
}

TAutoAdder_Renegade::TAutoAdder_Renegade() : TBinaryAreaAdder(kLayout, &rec_, sizeof rec_) {}

void TAutoAdder_Renegade::InitRecord() {
  TBinaryAreaAdder::InitRecord();
  // Bases left from an earlier scan would make free names look taken.
  bases_.clear();
}

void TAutoAdder_Renegade::Scanned(const std::uint8_t* record) {
  RenegadeFileArea r;
  std::memcpy(&r, record, sizeof r);
  // Upper-cased here and in BaseTaken, so names that differ only in letter case count as the same.
  bases_.push_back(UpperStr(r.BaseName.view()));
}

bool TAutoAdder_Renegade::BaseTaken(const std::string& base) const {
  if (std::find(bases_.begin(), bases_.end(), UpperStr(base)) != bases_.end()) return true;
  // A ".DIR" file can exist without an area that names it; using its base would give the new area
  // that old list.
  platform::FileInfo info;
  return platform::StatPath(BbsFileName(base + ".DIR"), info) == 0 && info.exists;
}

void TAutoAdder_Renegade::SetFields() {
  // A template that uploads into its own directory gives an area that uploads into its own.
  if (rec_.UploadPath.view() == rec_.DownloadPath.view()) rec_.UploadPath.overwrite(FileEcho.DestDir.view());
  rec_.Name.overwrite(FileEcho.Comment.view());
  // Set after the comparison above, which needs the template's own download path.
  rec_.DownloadPath.overwrite(FileEcho.DestDir.view());
}

bool TAutoAdder_Renegade::Append() {
  const std::string wanted = RenegadeBaseName(FileEcho.Tag.view());
  std::string base = wanted;
  // The counter takes only as much room as it needs: LINUXFIL is followed by LINUXFI1 to LINUXFI9
  // and then LINUXF10, while the short NET becomes NET1.
  for (std::uint32_t counter = 1; BaseTaken(base); ++counter) {
    const std::string digits = std::to_string(counter);
    // Eight digits would leave nothing of the wanted name, so the search ends at 10000000.
    if (digits.size() >= kBaseLength) {
      LogAddLine("Msg  No free file base name for " + wanted);
      return false;
    }
    base = wanted.substr(0, std::min(wanted.size(), kBaseLength - digits.size())) + digits;
  }
  rec_.BaseName.overwrite(base);
  return TBinaryAreaAdder::Append();
}

std::string TAutoAdder_Renegade::FileListName() { return BbsDirectory() + rec_.BaseName.str() + ".DIR"; }

void RegisterAutoAdders_Renegade() {
  for (std::uint8_t type : {7, 14}) RegisterAutoAdder(type, &MakeAutoAdder<TAutoAdder_Renegade>);
}

}  // namespace veldra
