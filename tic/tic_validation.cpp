#include "tic/tic_validation.h"

#include <optional>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/setup_record.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tic/archive_type.h"
#include "tic/command_line.h"
#include "tic/crc_ahead.h"
#include "tic/hatch_proof.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"

namespace veldra {

namespace {

namespace p = platform;

// The setup's mailer mode of T-Mail, whose inbound holds a file that is
// still being received as a hidden file.
constexpr std::uint8_t kTMailMode = 5;

std::function<std::int64_t(const std::string&)> g_diskFree;

std::int32_t Saturated(std::uint64_t size) {
  return size > 2147483647u ? 2147483647 : static_cast<std::int32_t>(size);
}

TicCheckResult Refuse(TicRunContext& ctx, std::string_view reason, std::uint32_t* counter = nullptr,
                      bool whole = false) {
  SetTicReason(ctx, reason, whole);
  if (counter) ++*counter;
  return tcRejected;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A match of a search: its name on disk and what the directory says of it.
struct Match {
  std::string name;
  std::int32_t size = 0, time = 0, attr = 0;
};

// The entries of dir matching mask, files only (hidden ones too: T-Mail
// receives into hidden files). A plain name is looked up directly, whatever
// its case on disk.
std::vector<Match> Matches(const std::string& dir, const std::string& mask) {
  std::vector<Match> out;
  if (!HasWildcards(mask)) {
    std::string path = dir + mask;
    p::FileInfo info;
    if (p::StatPath(path, info) != p::kDosOk || !info.isRegular) {
      path = ResolveFileName(path);
      if (p::StatPath(path, info) != p::kDosOk || !info.isRegular) return out;
    }
    Match m{p::NamePart(path), Saturated(info.size), static_cast<std::int32_t>(info.mtime), p::faArchive};
    if (!m.name.empty() && m.name[0] == '.') m.attr |= p::faHidden;
    out.push_back(m);
    return out;
  }
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + mask, p::faHidden, e); r == p::kDosOk; r = search.Next(e))
    out.push_back(Match{e.name, Saturated(e.size), static_cast<std::int32_t>(e.time), e.attr});
  search.Close();
  return out;
}

// The newest numbered copy of an archive swaps names with the archive: the
// name the TIC gives then holds what arrived last.
void TakeNewestCopy(TicRunContext& ctx, const std::string& pattern, const std::string& dir, Match& taken) {
  const std::size_t dot = taken.name.rfind('.');
  if (dot == std::string::npos) return;
  const std::string ext = UpperStr(taken.name.substr(dot + 1));
  const std::size_t patternDot = pattern.rfind('.');
  if (!TakesNumberedCopies(ext) || patternDot == std::string::npos) return;
  const std::string stem = pattern.substr(0, patternDot + 1) + ext.substr(0, ext.size() - 1);
  const std::string stemDir = p::DirPart(stem), stemName = p::NamePart(stem);
  std::string newest;
  for (char i = '1'; i <= '9'; ++i) {
    const std::string copy = RunFileInAnyCase(ctx, stemDir, stemName + i);
    if (copy.empty()) break;
    newest = copy;
  }
  if (newest.empty() || !SwapFiles(newest, dir + taken.name)) return;
  p::FileInfo info;
  if (p::StatPath(dir + taken.name, info) != p::kDosOk) return;
  taken.size = Saturated(info.size);
  taken.time = static_cast<std::int32_t>(info.mtime);
}

std::int64_t DiskFree(const std::string& dir) { return g_diskFree ? g_diskFree(dir) : DiskFreeAt(dir); }

// True when CurTic's FROM is the address of one of the setup's uplinks.
bool SenderIsUplink(const TicRunContext&) {
  const netaddress& from = CurrentTic().From;
  for (const UplinkRec& u : Setup.Uplinks)
    if (u.Address.zone.get() != 0 && CompareNetAddress(u.Address, from)) return true;
  return false;
}

}  // namespace

bool FindTicFile(TicRunContext& ctx, const std::string& pattern, bool archiveOnly, bool clearArchive) {
  const std::size_t sep = pattern.find_last_of("/\\");
  const std::string dir = sep == std::string::npos ? WithSeparator(p::CurrentDir()) : WithSeparator(pattern.substr(0, sep + 1));
  const std::string mask = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
  if (!ctx.ExcludedNames) ctx.ExcludedNames = std::make_unique<LListObj>(true);

  std::optional<Match> taken;
  for (Match& m : Matches(dir, mask)) {
    const bool seen = ctx.ExcludedNames->FindStr(longtext::UpperStr(m.name));
    const bool archived = !(archiveOnly || clearArchive) || (GetFileAttr(dir + m.name) & p::faArchive) != 0;
    if (!seen && (!archiveOnly || archived)) {
      taken = m;
      break;
    }
    if (seen && clearArchive && archived) ClearFileAttr(dir, m.name);
  }
  if (!taken) return false;
  if (!archiveOnly && !clearArchive) TakeNewestCopy(ctx, sep == std::string::npos ? dir + mask : pattern, dir, *taken);
  FoundDir = dir;
  FoundName = taken->name;
  FoundSize = taken->size;
  FoundTime = taken->time;
  FoundAttr = taken->attr;
  FoundCheckedFile.Close();
  return true;
}

bool MaySendInArea(const netaddress& sender, ExportArray& links, bool closed, bool sendOnly) {
  std::uint8_t flags = 0;
  if (FindExportEntry(links, sender, flags)) {
    if (flags & efReceive) return true;
    if (closed) return false;
    SetExportFlags(links, sender, static_cast<std::uint8_t>(flags | efReceive));
  } else {
    if (closed) return false;
    // A full table links nobody more: the sender stays without the right.
    if (!AddExportEntry(links, sender, sendOnly ? efReceive : efSend | efReceive)) return false;
  }
  UpdateFileEcho();
  return true;
}

TicCheckResult ValidateTic(TicRunContext& ctx, const std::string& ticDir, bool trusted, bool noNodeCheck,
                           bool searchAll) {
  ctx.Reason.clear();
  ctx.Note.clear();
  // Left from the TIC before, it would mark this one a duplicate in the log.
  ctx.IsDupe = false;
  TICrec& tic = CurrentTic();
  const bool hatch = tic.Hatch;
  const std::string from = NetAddressToStr(tic.From);
  const std::string file = tic.FileName.str();
  const std::string tag = tic.Area.str();

  if (tic.ToAddr.zone.get() != 0 && !NetAddressInList(tic.ToAddr, Setup.Akas, static_cast<int>(std::size(Setup.Akas))))
    return tcNotForUs;

  // The sender, and before anything else is done for it, its password.
  if (!hatch) {
    FindNode(tic.From);
    if (!NodeFound && !noNodeCheck) return Refuse(ctx, "Undefined node : " + from, &RunCounters.BadTics);
    if (!trusted && UpperStr(tic.Pw.view()) != UpperStr(CurNode->EchoPassword.view()))
      return Refuse(ctx, "Invalid password '***' from : " + from, &RunCounters.BadTics);
  }
  if (!IsBareFileName(file)) return Refuse(ctx, "Invalid file name: '" + file + "'", &RunCounters.BadTics);

  bool known = FindFileEcho(tag);
  const bool mayAutoAdd = !hatch && NodeFound && CurNode->AllowAutoAdd;
  const bool uplink = !hatch && SenderIsUplink(ctx);
  if (!known && !hatch && !tag.empty() && (mayAutoAdd || uplink) && TicHooks.AutoAddFileEcho)
    known = TicHooks.AutoAddFileEcho(ctx, tic);
  if (!known) {
    std::string reason = "Undefined area: '" + tag + "'";
    if (!mayAutoAdd && !uplink) reason += ", " + from + " not allowed to auto-add fileechos";
    return Refuse(ctx, reason, &RunCounters.UnknownAreas);
  }

  if (hatch && !HatchProofMatches(tic.HatchSec.get(), file))
    return Refuse(ctx, "File not hatched by local system: '" + file + "'", &RunCounters.BadTics);

  std::vector<std::string> dirs;
  if (hatch) {
    if (IsValidDirectory(tic.Pth.str())) dirs.push_back(WithSeparator(tic.Pth.str()));
  } else {
    dirs.push_back(WithSeparator(ticDir));
    if (searchAll)
      for (const PStr<60>* d : {&Setup.InboundPath, &Setup.SecondInboundPath, &Setup.RcvdPath})
        if (!d->empty()) dirs.push_back(WithSeparator(d->str()));
  }
  bool found = false;
  for (const std::string& d : dirs)
    if ((found = FindTicFile(ctx, d + file, false, false))) break;
  if (!found) return Refuse(ctx, "File missing: '" + tic.Pth.str() + file + "'", &RunCounters.BadTics);
  // A file from elsewhere is taken only as a plain file under its own name,
  // and what is checked from here on is what this descriptor reads.
  // The open takes neither a link nor anything but a regular file; only when
  // it fails is the name looked at, for what it is.
  if (!hatch && FoundCheckedFile.OpenPlainForReading(FoundDir + FoundName) != p::kDosOk) {
    p::FileInfo info;
    if (p::LinkStatPath(FoundDir + FoundName, info) != p::kDosOk || !info.isRegular)
      return Refuse(ctx, "Not a plain file: '" + file + "'", &RunCounters.BadTics);
  }

  if (tic.Size.get() == 0) tic.Size.set(FoundSize);
  tic.FileDate.set(FoundTime);
  const bool stillWritten = Setup.MailerMode == kTMailMode && (FoundAttr & p::faHidden) != 0;
  if (OptCheckSize && (stillWritten || tic.Size.get() > FoundSize)) return tcIncomplete;
  tic.Size.set(FoundSize);

  if (!hatch && CurNode->Inactive) return Refuse(ctx, "System is inactive, not accepting files");

  FileMGRrec& echo = *CurFileEcho;
  const std::uint16_t options = echo.Options.get();
  if (!hatch && !noNodeCheck) {
    // Offset 228: the fileecho takes new senders; 229: they only send.
    const bool closed = (options & kFoSendersRestricted) != 0 || !echo.RaidFlag2;
    if (!MaySendInArea(tic.From, echo.Links, closed, echo.RaidFlag3 != 0))
      return Refuse(ctx, from + " is not allowed to send files in: " + echo.Tag.str(), &RunCounters.BadTics);
  }

  std::optional<std::uint32_t> summed;
  if (FoundCheckedFile.IsOpen() && ctx.SummedAhead) summed = ctx.SummedAhead->Take(FoundCheckedFile);
  const std::string crc = HexLong(summed                      ? *summed
                                  : FoundCheckedFile.IsOpen() ? OpenFileCrc32(FoundCheckedFile)
                                                              : FileCrc32(FoundDir + FoundName));
  if (OptCheckCrc && !tic.Crc.empty() && tic.Crc.view() != crc)
    return Refuse(ctx, "CRC check failed: '" + file + "'", &RunCounters.BadTics);
  if (tic.Crc.view() != crc) {
    ctx.Note = "Crc recalculated";
    tic.Crc.assign(crc);
    ReceivedCrc = crc;
  }

  const bool passThrough = (options & kFoPassThrough) != 0;
  if (passThrough && Setup.QueuePath.empty()) return Refuse(ctx, "No Queue directory defined for pass through areas");
  std::string dest = passThrough ? Setup.QueuePath.str() : echo.DestDir.str();
  if (dest.empty()) return Refuse(ctx, "Invalid destination directory : ''");
  if (dest[0] == '\\') dest = WithSeparator(p::CurrentDir());
  // Room told for "<dest>/." is room in a directory there: no other look.
  std::int64_t free = g_diskFree ? -1 : DiskFreeAt(dest);
  bool destValid = free != -1 || IsValidDirectory(dest);
  if (!destValid && (destValid = MakeDirPath(dest))) AppendTicNote(ctx, "|Created missing destination directory");
  if (free == -1) free = DiskFree(dest);
  if (free == -1) return Refuse(ctx, "Invalid destination drive : '" + dest.substr(0, 1) + ":'");
  if (!destValid) return Refuse(ctx, "Invalid destination directory : '" + dest + "'", nullptr, true);
  if (!OptNoSpaceCheck && free > 0) {
    const std::int64_t reserve = std::int64_t{EffectiveMinFreeSpaceKB(Setup.MinFreeSpaceKB.get())} * 1024;
    if (free < reserve + FoundSize || free < FoundSize + 102400)
      return Refuse(ctx, "Insufficient disk space on destination drive: '" + dest + "'", nullptr, true);
  }

  bool dupesUnavailable = false;
  ctx.IsDupe = !trusted && IsTicDupe(file, tag, tic.Crc.view(), &dupesUnavailable);
  // Without its database a duplicate check cannot be made: the TIC waits.
  if (dupesUnavailable && OptCheckDupes && (options & kFoDupeCheck) != 0) return tcHeld;
  if (ctx.IsDupe && OptCheckDupes && (options & kFoDupeCheck) != 0 && tic.ReplacesName.view() != file) {
    Refuse(ctx, "Duplicate file: '" + file + "'", &RunCounters.DuplicateTics);
    return tcDuplicate;
  }
  return tcAccepted;
}

void SetDiskFreeForTests(std::function<std::int64_t(const std::string& dir)> diskFree) { g_diskFree = std::move(diskFree); }

}  // namespace veldra
