/*
 * Brings the directory and the list of a file area up to date after an import. UpdateFileDatabase
 * derives two masks from the TIC and the new file's name, opens the file area list and hands over
 * to AreaFileUpdate, which collects old files, updates the list and then erases them. The
 * collected names tie these steps together: the list writer gets them as entries to drop, the
 * directory as files to delete. The Imported... values, CurTic and CurFileEcho must describe the
 * import before the call, and FileAreaHdr must be loaded before RemoveOldVersions reads it.
 */
#include "tic/area_database.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/byteset.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/tic_context.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr char kCR = '\r';
constexpr char kESC = 27;
constexpr std::size_t kReplacesMaskLength = 12;
constexpr std::uint16_t kOptionOwnDatabase = 0x4000;    // FileMGRrec.Options: the BBS's own database
constexpr std::uint16_t kOptions2ListToo = 0x0040;      // FileMGRrec.Options2: and its list
constexpr const char* kDefaultPositionMask = "????????.???";

// Gives an empty tag when there is no current fileecho, so that a warning can still be put
// together.
std::string CurrentTag() { return CurFileEcho ? CurFileEcho->Tag.str() : std::string(); }

// The text ends at the first NUL or one byte before the end of LDesc, so a field without a
// terminator is not read past its end. The view points into tic and must not outlive it.
std::string_view LongDescription(const TICrec& tic) {
  return std::string_view(tic.LDesc, strnlen(tic.LDesc, sizeof tic.LDesc - 1));
}

// The record of the new file, with text as its description.
std::unique_ptr<filerecord> NewFileRecord(std::string_view text) {
  auto rec = std::make_unique<filerecord>();
  rec->Clear();
  rec->Name = ImportedName;
  rec->Date = ImportedTime;
  rec->Size = ImportedSize;
  rec->CRC = static_cast<std::uint32_t>(TicHexValue(CurTic->Crc.view()));
  rec->ShortDescription = CurTic->Desc.str();
  std::memset(rec->Description.data, 0, sizeof rec->Description.data);
  // Takes one byte less than the field at most, so that a NUL from the fill above still ends a
  // long text.
  std::memcpy(rec->Description.data, text.data(), std::min(text.size(), sizeof rec->Description.data - 1));
  return rec;
}

void LogListTrouble() {
  LogLine(1, LogSet::Main, '?', "Warn Unable to update file database for echo " + CurrentTag());
  LogLine(1, LogSet::Main, '?', "     BBS file area path: " + ImportedDir);
}

// Hands the removals and the new entry to an open list; false when the list
// could not be written.
bool WriteEntry(FilesBBSobj& list, const std::vector<CollectedFile>& removed, const std::string& positionMask,
                bool append, const filerecord& rec) {
  // AddEntry writes the list, so the removals have to be handed over first.
  for (const CollectedFile& f : removed) list.AddDescLine(f.name);
  try {
    return list.AddEntry(positionMask, append, rec);
  } catch (const RunTimeError&) {
    // The writer has put the list back as it was.
    return false;
  }
}

// Modes 1 and 3 differ only in CR. Counting starts at 1 because NUL ends the text, and the
// characters 32 to 127 stay in every mode.
ByteSet StripModeSet(std::uint8_t mode, bool stripCr) {
  ByteSet set;
  set.clear();
  switch (mode) {
    case 1:
      for (int c = 1; c < 32; ++c)
        if (c != kCR) set.add(static_cast<std::uint8_t>(c));
      for (int c = 128; c < 256; ++c) set.add(static_cast<std::uint8_t>(c));
      break;
    case 2:
      set.add('\n');
      set.add(kCR);
      break;
    case 3:
      for (int c = 1; c < 32; ++c) set.add(static_cast<std::uint8_t>(c));
      for (int c = 128; c < 256; ++c) set.add(static_cast<std::uint8_t>(c));
      break;
    default: set.add('\n'); break;
  }
  if (stripCr) set.add(kCR);
  return set;
}

}  // namespace

// The dot counts as a literal, and the first "*" decides, since later ones stand further right.
// "ABC*.ZIP" has 7 literals and its star at index 3 (3 + 1 >= 4), so it passes; "AB*.ZIP" has the
// star at index 2 and is refused. An empty mask fails for want of literals.
bool IsSafeReplaceMask(std::string_view mask) {
  std::size_t literal = 0, questions = 0;
  for (char c : mask) {
    if (c == '?') ++questions;
    else if (c != '*') ++literal;
  }
  const std::size_t star = mask.find('*');
  return literal > 3 && questions < 5 && (star == std::string_view::npos || star + 1 >= 4);
}

std::string VersionMask(std::string_view name) {
  std::string mask(name);
  for (char& c : mask)
    if (c >= '0' && c <= '9') c = '?';
  return mask;
}

void FilterDescription(char* text) {
  // Must run before the character filter: modes 1 and 3 take out ESC, and the rest of each
  // sequence would then stay behind as plain text.
  if (Setup.StripAnsi) DeleteTextMatches(text, std::string(1, kESC) + "*[mDHJK]");
  StripTextChars(text, StripModeSet(Setup.DescCharFilter, Setup.SingleLineDesc));
  if (Setup.CollapseEmptyLines) ReplaceTextMatches(text, "\r\r", "\r", kStringRecordLimit);
  for (const auto* pattern : {&Setup.DescStripPattern1, &Setup.DescStripPattern2, &Setup.DescStripPattern3})
    if (!pattern->empty()) DeleteTextMatches(text, pattern->view());
}

// ---------------------------------------------------------------------------

AreaFileUpdate::AreaFileUpdate(std::string destDir, std::int8_t keepNum, bool addToFileList)
    : destDir_(WithSeparator(std::move(destDir))), keepNum_(keepNum), addToFileList_(addToFileList) {}

bool AreaFileUpdate::IsExcluded(const std::string& name) const {
  if (name == ImportedName) return true;
  const std::string upper = UpperStr(name);
  return std::find(kExcludedTicFileNames.begin(), kExcludedTicFileNames.end(), upper) != kExcludedTicFileNames.end();
}

void AreaFileUpdate::CollectMatches(const std::string& mask) {
  p::DirSearch search;
  p::DirEntry e;
  // The limit also counts what earlier calls collected, so the version mask and the REPLACES mask
  // share it.
  for (int r = search.First(destDir_ + mask, 0, e); r == p::kDosOk && collected_.size() < kMaxRemovedVersions;
       r = search.Next(e)) {
    if (IsExcluded(e.name)) continue;
    const bool listed = std::any_of(collected_.begin(), collected_.end(),
                                    [&](const CollectedFile& f) { return f.name == e.name; });
    if (!listed) collected_.push_back(CollectedFile{e.name, e.time});
  }
  search.Close();
}

// Has to come before TrimToOldest, which cuts from the end and relies on the newest files standing
// there.
void AreaFileUpdate::SortByTime() {
  std::stable_sort(collected_.begin(), collected_.end(),
                   [](const CollectedFile& a, const CollectedFile& b) { return a.time < b.time; });
}

// With 5 files collected and keepNum_ 3, 5 - 3 + 1 = 3 are removed; the 2 left and the new file
// make 3. With 2 collected nothing is removed. RemoveOldVersions calls this only for keepNum_
// above 0.
void AreaFileUpdate::TrimToOldest() {
  const std::size_t keep = keepNum_ > 0 ? static_cast<std::size_t>(keepNum_) : 0;
  if (collected_.size() < keep) collected_.clear();
  else collected_.resize(collected_.size() - keep + 1);
}

void AreaFileUpdate::DeleteCollected() {
  for (const CollectedFile& f : collected_) EraseFile(destDir_ + f.name);
}

void AreaFileUpdate::RemoveOldVersions(const std::string& replacesMask, const std::string& positionMask) {
  positionMask_ = positionMask;
  // A version mask removes as little as a REPLACES value may.
  if (keepNum_ > 0 && IsSafeReplaceMask(positionMask)) {
    CollectMatches(positionMask);
    if (!collected_.empty()) {
      SortByTime();
      TrimToOldest();
    }
  }
  // Collected after the trim, so a REPLACES match is removed whatever keepNum_ says, even a
  // version the trim has just spared.
  if (!replacesMask.empty()) CollectMatches(replacesMask);

  if (FileAreaHdr.ListOption) {
    // The fileecho's option bits decide here and addToFileList_ is not asked. With both bits set
    // the new entry goes into the database and into the text list.
    if (CurFileEcho->Options.get() & kOptionOwnDatabase) UpdateBbsFileList(true);
    if (CurFileEcho->Options2.get() & kOptions2ListToo) UpdateBbsFileList(false);
  } else if (addToFileList_) {
    UpdateBbsFileList(false);
  }
  // These are the cases in which this method can have collected anything.
  if (keepNum_ > 0 || !replacesMask.empty()) DeleteCollected();
}

// The first attempt uses the long description when the fileecho wants it and there is one; the
// fallback enters the short one. Only a list that does not open leads to the fallback; a failed
// write is just logged.
void AreaFileUpdate::UpdateBbsFileList(bool useDatabase) {
  const bool append = keepNum_ == -1;
  auto list = std::make_unique<FilesBBSobj>();
  list->Init(ImportedDir, useDatabase, false, true);
  list->Batched = true;
  if (list->Open()) {
    StringRecord text{};
    const std::string_view longDesc = LongDescription(*CurTic);
    if (CurFileEcho->DescMode != 0 && !longDesc.empty()) {
      std::memcpy(text.data, longDesc.data(), longDesc.size());
      // Works on the copy in text, so CurTic keeps its unfiltered description for later use.
      FilterDescription(text.data);
    } else {
      std::memcpy(text.data, CurTic->Desc.view().data(), CurTic->Desc.size());
    }
    if (!WriteEntry(*list, collected_, positionMask_, append, *NewFileRecord(text.view()))) LogListTrouble();
    list->Close();
    return;
  }
  LogListTrouble();
  list->Close();
  list->Init(ImportedDir, false, false, true);
  list->Batched = true;
  if (!list->Open()) return;
  if (WriteEntry(*list, collected_, positionMask_, append, *NewFileRecord(CurTic->Desc.view())))
    LogLine(1, LogSet::Main, '#', "Created FILES.BBS for " + CurrentTag() + " in " + ImportedDir);
  list->Close();
}

// ---------------------------------------------------------------------------

namespace {

// Appends "name description" (the name in lower case) to ImportedDir's
// DESCRIPT.ION, creating it when missing; a file that can be neither
// appended to nor created is passed over.
void UpdateDescriptIon() {
  const std::string path = ResolveFileName(WithSeparator(ImportedDir) + "DESCRIPT.ION");
  std::string line = LowerStr(ImportedName) + " " + CurTic->Desc.str();
  // One line per file: nothing of the description may start another.
  for (char& c : line)
    if (c == '\0' || c == '\n' || c == kCR || c == 26) c = ' ';
  // Added after the loop above, which would have turned this line end into blanks too.
  line += "\r\n";
  p::File f;
  if (f.OpenAppendReadable(path, true, 0644) != p::kDosOk) return;
  line = AfterLastLine(f, line);
  if (f.Write(line.data(), line.size()) != p::kDosOk)
    LogLine(1, LogSet::Main, '!', "Msg  Unable to write " + path);
  f.Close();
}

}  // namespace

void UpdateFileDatabase(TicRunContext& ctx, const std::string& destDir, std::int8_t keepNum, bool useReplaces,
                        bool addToFileList) {
  std::string replaces;
  const std::string value = CurTic->ReplacesName.str();
  // A REPLACES value that names a path could reach beyond the area.
  if (useReplaces && !value.empty() && value.find_first_of("/\\") == std::string::npos) {
    const std::string cut = value.substr(0, kReplacesMaskLength);
    if (IsSafeReplaceMask(value) && IsSafeReplaceMask(cut)) replaces = cut;
  }
  std::string position;
  // A negative keepNum leaves the mask empty. For 0 the mask serves only to place the entry, as
  // versions are collected for keepNum above 0 alone.
  if (keepNum > 0) position = VersionMask(ImportedName);
  else if (keepNum == 0) position = kDefaultPositionMask;

  // The list header says whether the BBS keeps a database of its own.
  OpenFileAreaListOfRun(ctx);
  AreaFileUpdate update(destDir, keepNum, addToFileList);
  update.RemoveOldVersions(replaces, position);
  if (Setup.WriteDescriptIon) UpdateDescriptIon();
}

}  // namespace veldra
