/*
 * Carries one TIC through the small steps around its import: a hatched file becomes a TIC record,
 * and a record is tested against its seen-by list, written to the log and copied into a template
 * item. The functions work largely on shared state: the current TIC, CurFileEcho and the Found
 * values of the current file, which the caller has to set first. PrepareHatchTic overwrites the
 * current TIC, so whatever else is wanted from it must be read before. LogTicDetails and
 * UpdateAreaStatistics cope with a null CurFileEcho, while FillTicItem needs both it and CurTic.
 */
#include "tic/tic_helpers.h"

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tic/hatch_proof.h"
#include "tic/tic_context.h"

namespace veldra {

namespace {

constexpr std::size_t kMaxDescription = kStringRecordLimit - 1;

void Detail(std::string_view text, char mark = '#', std::uint32_t level = 1) {
  LogLine(level, LogSet::Main, mark, text);
}

std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\r'))); }

// "%D" (then "%d") by the day of the year; a value that would pass the limit
// ends the replacing.
void ReplaceDayMacro(std::string& text, std::string_view macro, const std::string& day) {
  for (std::size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + day.size())) {
    if (text.size() - macro.size() + day.size() > kMaxDescription) return;
    text.replace(at, macro.size(), day);
  }
}

// "%n" by the n-th character of name; the search goes on after what was put in.
void ReplaceNameMacros(std::string& text, const std::string& name) {
  // Going on at at + 1 steps over the character just put in, so a "%" that came from the file's
  // name is not expanded in its turn.
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A bare "%" stays, and so does one with more than five digits, which keeps std::stoul within
    // its range.
    if (end == at + 1 || end - at - 1 > 5) continue;
    const std::size_t n = std::stoul(text.substr(at + 1, end - at - 1));
    // Characters are counted from 1: for NODEDIFF.A23, "%10" reads name[9], which is "A", while
    // "%13" passes the 12 characters and stays as text.
    if (n < 1 || n > name.size()) continue;
    text.replace(at, end - at, 1, name[n - 1]);
  }
}

std::string ReleaseText(std::int32_t release) {
  VDDateTime dt;
  UnixTimeToCalendar(release, dt, static_cast<std::int8_t>(Setup.TimeZoneOffset.get()));
  const int month = dt.Month.get() >= 1 && dt.Month.get() <= 12 ? dt.Month.get() : 1;
  return ZeroPad2(dt.Day.get()) + "-" + ShortMonthName(month) + "-" + ZeroPad2(static_cast<std::uint16_t>(dt.Year.get() % 100));
}

}  // namespace

bool IsInTicSeenBy(const netaddress& address, bool add, bool alsoFromOrigin) {
  TICrec& tic = CurrentTic();
  // The stored count is capped so that a damaged one cannot lead the loop past the end of SeenBy.
  const int count = std::min<int>(tic.SeenByCount.get(), kTicMaxSeenBy);
  for (int i = 0; i < count; ++i)
    if (CompareNetAddress(tic.SeenBy[i], address)) return true;
  // The address is added even when it is the FROM or ORIGIN, and the result tells of the list
  // before that: with add and without alsoFromOrigin a first call gives false, and a second one
  // true once the address was added.
  if (add) AddTicSeenBy(tic, address);
  return alsoFromOrigin && (CompareNetAddress(address, tic.From) || CompareNetAddress(address, tic.Origin));
}

bool IsWeekdayAllowed(std::uint8_t mask) {
  if (mask & 0x80) return true;
  // GetWeekday counts from 1, so Sunday tests bit 0. Mask 0x41 has bits 0 and 6 and passes on
  // Sunday and Saturday; mask 0 passes on no day.
  return (mask >> (GetWeekday() - 1)) & 1;
}

void ExpandHatchDescMacros(StringRecord& description) {
  std::string text(description.view());
  const std::string day = std::to_string(DayOfYear(FoundTime));
  ReplaceDayMacro(text, "%D", day);
  ReplaceDayMacro(text, "%d", day);
  ReplaceNameMacros(text, FoundName);
  text.resize(std::min(text.size(), kMaxDescription));
  std::memset(description.data, 0, sizeof description.data);
  std::memcpy(description.data, text.data(), text.size());
}

void PrepareHatchTic(std::string_view areaTag, const StringRecord& description, std::string_view replaces,
                     std::string_view magic, bool computeCrc) {
  TICrec& tic = CurrentTic();
  // Has to come before ZeroRecord, which would wipe the CRC that is to be kept.
  const std::string crc = computeCrc ? HexLong(FileCrc32(FoundDir + FoundName)) : tic.Crc.str();
  ZeroRecord(tic);
  tic.Area.assign(areaTag);
  tic.Hatch = true;
  tic.Pth.assign(FoundDir);
  tic.Origin = Setup.Akas[0];
  tic.From = Setup.Akas[0];
  tic.FileName.assign(FoundName);
  const std::string_view whole = description.view();
  const std::string shortDesc = FirstLine(whole.substr(0, 255));
  tic.Desc.assign(shortDesc);
  // Taken when the text has a second line or passes 255 characters: a single line of 300 gives a
  // shortDesc of 255 and an LDesc of all 300.
  if (whole.size() > shortDesc.size()) std::memcpy(tic.LDesc, whole.data(), whole.size());
  tic.Crc.assign(crc);
  tic.FileDate.set(FoundTime);
  tic.Size.set(FoundSize);
  tic.ReplacesName.assign(replaces);
  tic.MagicName.assign(magic);
  // Validation asks a HATCH TIC for this proof (a hatched file released
  // from the pre-release queue goes through it again).
  tic.HatchSec.set(static_cast<std::int32_t>(HatchProof(FoundName)));
}

void CopyExportList(const ExportArray& table, ExportArray_type2& list) { FillExportArray_type2(list, table); }

bool IsValidDirectory(const std::string& path) {
  const std::string d = WithoutSeparator(path);
  return !d.empty() && platform::IsDirectory(d);
}

void LogTicDetails(const std::string& ticName, const std::string& warnings, bool duplicateWarning) {
  const TICrec& tic = CurrentTic();
  WriteConsole("\n");
  if (MainLogOpen && MainLog.IsOpen()) CheckResult(MainLog.WriteLn(), "Write " + MainLog.name);
  if (tic.Hatch) {
    Detail("Hatching new file");
  } else {
    const std::string creator = tic.CreatedBy.empty() ? "Unknown" : tic.CreatedBy.str();
    Detail("Processing " + ticName + " from " + NetAddressToStr(tic.From) + " \xFA (" + creator + ")");
  }
  Detail("Area " + tic.Area.str());
  Detail("File " + tic.FileName.str() + (tic.CopyFileOnly ? " (only copying file)" : ""));
  const std::size_t longLength = strnlen(tic.LDesc, sizeof tic.LDesc);
  // The log wants a DescMode above 1 for the long description, whereas FillTicItem takes it for
  // every mode but 0.
  const bool useLong = CurFileEcho && CurFileEcho->DescMode > 1 && longLength > 0;
  std::string desc = useLong ? std::string(tic.LDesc, std::min<std::size_t>(longLength, 255)) : tic.Desc.str();
  if (desc.size() > 74) desc.resize(73);
  Detail("Desc " + FirstLine(desc));
  if (!tic.ReplacesName.empty() && CurFileEcho && (CurFileEcho->Options.get() & kFoReplaces))
    Detail("Rplc " + tic.ReplacesName.str());
  Detail("Crc  " + tic.Crc.str());
  // Empty pieces give no line, so "a||b" logs two warnings and an empty string none. The last
  // piece sets start to size + 1, which ends the loop.
  for (std::size_t start = 0; start <= warnings.size();) {
    std::size_t bar = warnings.find('|', start);
    if (bar == std::string::npos) bar = warnings.size();
    if (bar > start) Detail("Warn " + warnings.substr(start, bar - start), '!');
    start = bar + 1;
  }
  if (tic.Release.get() != 0) Detail("Rel  Release on " + ReleaseText(tic.Release.get()));
  for (int i = 0; i < std::min<int>(tic.PathCount, kTicMaxPath); ++i) Detail("Path " + tic.Path[i].str(), '#', 8192);
  if (duplicateWarning) Detail("Msg  Warning handling duplicate file");
  if (!tic.Hatch && tic.Cost.get() != 0) Detail("Cost Incoming: " + RealToStr(tic.Cost.get()));
}

void UpdateAreaStatistics() {
  if (!CurFileEcho) return;
  const platform::LocalTime now = platform::NowLocal();
  // A negative size counts as 0; cast directly it would become a huge unsigned number.
  CountImportedFile(*CurFileEcho, static_cast<std::uint64_t>(FoundSize < 0 ? 0 : FoundSize), now.year, now.month);
  UpdateFileEcho();
}

void FillTicItem(ToBeRepRec& item, const std::string& fileName, std::int32_t fileSize, std::int64_t fileTime) {
  ZeroRecord(item);
  const TICrec& tic = *CurTic;
  item.FileName.assign(fileName);
  item.Size.set(fileSize);
  item.FileDate.set(static_cast<std::int32_t>(fileTime));
  item.From = tic.From;
  item.Origin = tic.Origin;
  item.Group = CurFileEcho->Group;
  item.Area.assign(CurFileEcho->Tag.view());
  item.AreaDesc.assign(CurFileEcho->Comment.view());
  item.ReplacesName.assign(tic.ReplacesName.view());
  item.Crc.set(TicHexValue(tic.Crc.view()));
  const std::string_view longDesc(tic.LDesc, strnlen(tic.LDesc, sizeof tic.LDesc - 1));
  const std::string_view desc = CurFileEcho->DescMode != 0 && !longDesc.empty() ? longDesc : tic.Desc.view();
  const std::size_t n = std::min(desc.size(), sizeof item.Description - 1);
  std::memcpy(item.Description, desc.data(), n);
  // The length counts the closing zero that ZeroRecord left behind the text: 10 characters give
  // 11, an empty description 1.
  item.DescLength.set(static_cast<std::uint16_t>(n + 1));
}

}  // namespace veldra
