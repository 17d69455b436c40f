/*
 * Works out which files in the outgoing directories nobody needs any more and deletes them, moves
 * stray inbound files to the received directory, and carries out what is to happen to files after
 * they are sent. CollectPurgeCandidates must run first. The netmail pass and the flow-file scan
 * then strike names still in use through MarkReferenced, and PurgeOldOutboundFiles erases what is
 * left. When a folder or flow file can't be read, the whole list is dropped, because a missing
 * reference would otherwise cost a file that is still wanted. The flow-file scan also re-routes
 * files by e-mail or into a holding directory; it and the attached-file actions depend on CurNode
 * as the last FindNode left it.
 */
#include "robots/outbound_maint.h"

#include <unordered_set>

#include "datafiles/data_access.h"
#include "foundation/delay.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_spool.h"
#include "msgbase/mail_transport.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "platform/fs.h"
#include "tic/command_line.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"
#include "tic/processor_run.h"
#include "tic/run_stats.h"
#include "tic/tic_context.h"
#include "tic/tic_hooks.h"

namespace veldra {

OutboundMaintHooks OutboundHooks;

namespace {

// A struck entry stays in the list with an empty Name, so code that walks the list must skip empty
// names.
std::vector<PurgeCandidate> candidates;
// Upper-cased bare names. They have to be remembered before MoveOrphansToRcvd runs, which treats
// unlisted files as possible orphans and then empties the set.
std::unordered_set<std::string> inboundFiles;

// Indexed by the weekday number, so the order must not change.
constexpr const char* kWeekdayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// A setup directory with its "/", or "" when it is not set.

std::string NamePart(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
// The result keeps its final separator ("/out/A.TIC" gives "/out/"), which is what makes it
// comparable with the setup directories in InDirs. A bare name gives "".
std::string DirPart(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}


// Every name of the directory matching the mask (files only).
std::vector<platform::DirEntry> Files(const std::string& dir, const std::string& mask) {
  std::vector<platform::DirEntry> out;
  // With an empty directory the mask alone would be searched for, relative to the current
  // directory.
  if (dir.empty()) return out;
  platform::DirSearch search;
  platform::DirEntry e;
  // The names are gathered before the caller sees them, so callers can erase or rename files
  // without disturbing a running search.
  for (int rc = search.First(dir + mask, platform::faArchive, e); rc == 0; rc = search.Next(e)) out.push_back(e);
  search.Close();
  return out;
}

// A file beyond the limit isn't listed and is therefore kept for this run, not deleted.
void AddCandidate(const std::string& name, char kind) {
  if (candidates.size() < kMaxPurgeCandidates) candidates.push_back({name, kind});
}

// The name holds "." + a weekday code (ASCII case ignored).
bool HasWeekdayExt(const std::string& name, const char* code) {
  return UpperStr(name).find(std::string(".") + code) != std::string::npos;
}
bool HasAnyWeekdayExt(const std::string& name) {
  for (const char* code : kWeekdayCodes)
    if (HasWeekdayExt(name, code)) return true;
  return false;
}

// Whether the directory of path is one of the given setup directories
// (ASCII case ignored, as DOS paths in lists may be upper-cased).
bool InDirs(const std::string& path, std::initializer_list<std::string> dirs) {
  // The match is on the exact directory: a file in a subdirectory doesn't count. The given
  // directories need their trailing separator. Empty ones are skipped, as a bare name also has an
  // empty directory part and would match a setting that is not filled in.
  const std::string dir = UpperStr(DirPart(path));
  for (const std::string& d : dirs)
    if (!d.empty() && dir == UpperStr(d)) return true;
  return false;
}

bool IsTwoDigits(const std::string& s) { return s.size() == 2 && std::isdigit(static_cast<unsigned char>(s[0])) && std::isdigit(static_cast<unsigned char>(s[1])); }

}  // namespace

// CR and LF each end a line and empty lines are dropped, so CR LF yields one line and not an extra
// blank one. Lines are appended to what the caller's vector already holds. False means the file
// could not be read; an empty file gives true and no lines.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (platform::ReadWholeFile(path, text) != 0) return false;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The last line may lack its line end.
  if (!line.empty()) lines.push_back(line);
  return true;
}

std::string TodayWeekdayCode() { return kWeekdayCodes[platform::NowLocal().weekday % 7]; }

const std::vector<PurgeCandidate>& PurgeCandidates() { return candidates; }

// Builds the list afresh. The kind records which directory a name belongs to, as only the bare
// name is stored: 'T' for the TIC directory, 'Q' for the queue, 'A' for bundles in the outbound.
void CollectPurgeCandidates() {
  candidates.clear();
  const std::string tic = WithSeparator(Setup.TicOutPath.str());
  const std::string queue = WithSeparator(Setup.QueuePath.str());
  const std::string outbound = WithSeparator(Setup.OutboundPath.str());
  for (const auto& e : Files(tic, "*.??C")) AddCandidate(e.name, 'T');
  for (const auto& e : Files(tic, "*.C??")) {
    // Of the "C" extensions only those with two digits count: "X.C07" leaves "07" and is listed,
    // "X.CFG" leaves "FG" and is not.
    const std::size_t dot = e.name.rfind('.');
    if (dot != std::string::npos && IsTwoDigits(e.name.substr(dot + 2))) AddCandidate(e.name, 'T');
  }
  for (const auto& e : Files(queue, "*.*")) AddCandidate(e.name, 'Q');
  if (OptEcho || OptScan) {
    // Today's bundles may still be in use and are left alone. On a Wednesday a filled
    // "0001FFFE.TU3" is listed and "0001FFFE.WE0" is not. Empty bundles are handled in
    // PurgeOldOutboundFiles.
    const std::string today = TodayWeekdayCode();
    for (const auto& e : Files(outbound, "*.*"))
      if (e.size > 0 && !HasWeekdayExt(e.name, today.c_str()) && HasAnyWeekdayExt(e.name)) AddCandidate(e.name, 'A');
  }
  // This must follow the searches above, because MarkReferenced can strike only names that are
  // already listed. Each line of these files that names something in the TIC or queue directory
  // keeps that file from the purge.
  for (const auto& e : Files(tic, "????????._??")) {
    std::vector<std::string> lines;
    if (!ReadTextLines(tic + e.name, lines)) continue;
    for (std::string line : lines) {
      TrimSpaces(line);
      if (InDirs(line, {tic, queue})) MarkReferenced(line);
    }
  }
}

// Compares bare names without regard to case and strikes one entry per call. True means an entry
// was struck just now; a second call for the same single entry returns false because its name is
// already cleared. CheckAttachedFile in the netmail pass uses the result to spare itself a check
// on disk.
bool MarkReferenced(const std::string& name) {
  const std::string bare = NamePart(name);
  if (bare.empty()) return false;
  for (PurgeCandidate& c : candidates) {
    if (!c.Name.empty() && SameTextNoCase(c.Name, bare)) {
      c.Name.clear();
      return true;
    }
  }
  return false;
}

// Called when references could not be read completely: with an empty list the later purge has no
// candidates to delete.
void DropPurgeCandidates() { candidates.clear(); }

// Runs after all sources of references have been read. The list is emptied at the end even when
// OptNoKill kept the files, so it never carries over into another run.
void PurgeOldOutboundFiles() {
  // Files waiting for their release, and their TICs, are still needed though no message or flow
  // file names them. The hook's data must be loaded by now; ScanNetmail does that just before this
  // call.
  if (OutboundHooks.PreReleaseEntries) {
    for (const auto& [fileName, ticName] : OutboundHooks.PreReleaseEntries()) {
      MarkReferenced(fileName);
      MarkReferenced(ticName);
    }
  }
  const std::string outbound = WithSeparator(Setup.OutboundPath.str());
  // Zero-length bundles of earlier days hold nothing to send, so they are erased without
  // consulting the candidates. This also happens after DropPurgeCandidates.
  if ((OptEcho || OptScan) && !OptNoKill) {
    const std::string today = TodayWeekdayCode();
    for (const auto& e : Files(outbound, "*.*"))
      if (e.size == 0 && !HasWeekdayExt(e.name, today.c_str()) && HasAnyWeekdayExt(e.name)) EraseFile(outbound + e.name);
  }
  if (!OptNoKill) {
    for (const PurgeCandidate& c : candidates) {
      if (c.Name.empty()) continue;
      std::string dir, text;
      if (c.Kind == 'Q') {
        dir = WithSeparator(Setup.QueuePath.str());
        text = "sent pass through";
      } else if (c.Kind == 'A') {
        dir = outbound;
        text = "orphan ArcMail";
      } else {
        dir = WithSeparator(Setup.TicOutPath.str());
        text = UpperStr(c.Name).find(".TIC") != std::string::npos ? "sent TIC" : "sent TIC archive";
      }
      const std::string path = dir + c.Name;
      if (EraseFile(path) == 0)
        LogLine(0, LogSet::Main, '#', "Deleting " + text + " file '" + path + "'");
      else
        LogLine(0, LogSet::Main, '!', "Unable to delete " + text + " file '" + path + "'");
    }
  }
  candidates.clear();
}

// Names as the file search finds them: whole, whatever their case.
void RememberInboundFile(const std::string& name) {
  if (!name.empty()) inboundFiles.insert(UpperStr(name));
}
bool IsUnknownInboundFile(const std::string& name) { return inboundFiles.count(UpperStr(name)) == 0; }
namespace {

void FreeInboundFileList() { inboundFiles.clear(); }

}  // namespace

// An orphan is an inbound file that was not remembered and whose extension is not one that mail
// processing uses. Without a received directory nothing is moved.
void MoveOrphansToRcvd() {
  const std::string rcvd = WithSeparator(Setup.RcvdPath.str());
  if (rcvd.empty()) return;
  for (const std::string& dir : {WithSeparator(Setup.InboundPath.str()), WithSeparator(Setup.SecondInboundPath.str())}) {
    if (dir.empty()) continue;
    for (const auto& e : Files(dir, "*.*")) {
      const std::string& name = e.name;
      // The extension is taken from the first dot and is at most four characters long with it:
      // "A.TIC" gives ".TIC", while "A.B.TIC" gives ".B.T". A name without a dot gets no
      // exemption.
      const std::size_t dot = name.find('.');
      const std::string ext = dot == std::string::npos ? std::string() : UpperStr(name.substr(dot, 4));
      bool orphan = IsUnknownInboundFile(name);
      if (orphan && !ext.empty()) {
        // Only the dot and two letters are compared, so a bundle such as "0001FFFE.MO3" is kept
        // whatever its last character is.
        const std::string ext3 = ext.substr(0, 3);
        for (const char* code : kWeekdayCodes)
          if (ext3 == std::string(".") + code) orphan = false;
        if (UpperStr(name) == ")(.ID") orphan = false;
        if (ext == ".PKT" || ext == ".TIC" || ext == ".PTF" || ext == ".REQ") orphan = false;
        if (ext.size() == 4 && ext[1] == 'C' && IsTwoDigits(ext.substr(2))) orphan = false;
      }
      if (!orphan) continue;
      ++RunCounters.OrphansMoved;
      if (MoveFileChecked(dir, rcvd, name) == SuccesMove)
        LogLine(64, LogSet::Main, '#', "Moved Orphan '" + dir + name + "' to Rcvd '" + name + "'");
      else
        LogLine(64, LogSet::Main, '!', "Error moving '" + dir + name + "' to Rcvd: " + MoveErrorText());
    }
  }
  FreeInboundFileList();
}

// ---- Attached-file actions ----

namespace {

bool InHoldingDir(const std::string& path) {
  return CurNode && !CurNode->HoldDir.empty() && InDirs(path, {WithSeparator(CurNode->HoldDir.str())});
}

// Only a file the processor made (MadeByProcessor) may be emptied or erased
// after sending, and never one in the current node's holding directory.
bool IsOwnOutboundFile(const std::string& path) { return !InHoldingDir(path) && MadeByProcessor(path); }

// The mailer's outbound tree, where the flow-file scan renames the packets
// it re-routes.
bool InMailerOutbound(const std::string& path) {
  const std::string base = WithoutSlash(Setup.MailerOutboundPath.str());
  return !base.empty() && UpperStr(path).rfind(UpperStr(base) + "/", 0) == 0;
}

// Into the current node's holding directory: a file the processor made is
// moved, any other (an inbound's, a queue's, a BBS area's) is copied, so it
// stays where its owner keeps it.
void PutIntoHoldingDir(const std::string& path) {
  // A file already in the holding directory is left alone, so it is never moved or copied onto
  // itself.
  if (!CurNode || TrimCopy(CurNode->HoldDir.view()).empty() || InHoldingDir(path)) return;
  const std::string hold = WithSeparator(CurNode->HoldDir.str());
  if (IsOwnOutboundFile(path) || InMailerOutbound(path)) {
    if (MoveFileChecked(DirPart(path), hold, NamePart(path)) != SuccesMove)
      LogLine(0, LogSet::Main, '!', "Error moving '" + path + "' to " + hold + ": " + MoveErrorText());
  } else if (const int rc = platform::CopyFileData(path, hold + NamePart(path), false); rc != 0) {
    LogLine(0, LogSet::Main, '!', "Error copying '" + path + "' to " + hold + ": " + platform::DosErrorText(rc));
  }
}

}  // namespace

// Actions 0, 1 and 2 put the file into the current node's holding directory, 10 empties it, 11
// erases it, and any other number (the netmail pass uses 3) leaves it as it is. For the holding
// directory and for the file checks CurNode must be the node the file is meant for. A file that is
// found nowhere is passed over silently.
void ActOnAttachedFile(const std::string& given, int action) {
  std::string path = given;
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  // A bare name, or one whose directory is gone, is looked for in the
  // inbounds only, never in whatever the current directory is.
  if (DirPart(path).empty() || !DirExists(DirPart(path))) {
    std::string found;
    // The first inbound wins when both hold a file of this name.
    for (const std::string& dir : {WithSeparator(Setup.InboundPath.str()), WithSeparator(Setup.SecondInboundPath.str())}) {
      if (!dir.empty() && platform::IsRegularFile(dir + NamePart(path))) {
        found = dir + NamePart(path);
        break;
      }
    }
    if (found.empty()) return;
    path = found;
  }
  switch (action) {
    // These three act alike here: whether the file is moved or copied depends on who made it and
    // where it lies, not on the number.
    case 0:
    case 1:
    case 2:
      PutIntoHoldingDir(path);
      break;
    // A request to empty or erase is ignored for files the processor did not make, so a sender's
    // flag can't destroy a file from a file area.
    case 10:
      if (IsOwnOutboundFile(path)) TruncateFile(path);
      break;
    case 11:
      if (IsOwnOutboundFile(path)) EraseFile(path);
      break;
    default:
      break;
  }
}

// ---- The flow-file scan ----

namespace {

// Plain leaves the entry to the mailer, Holding puts its files into the node's holding directory,
// and Email sends them over the internet.
enum class Route { Plain, Holding, Email };

// Finds the node from the flow file's name and leaves it in CurNode, which the callers then use
// for sending and holding. A holding directory takes precedence over e-mail. An unknown name or
// node is Plain, so it is not re-routed.
Route Classify(const std::string& dir, const std::string& name, netaddress& address) {
  if (!FlowFileNameToAddress(dir, name, address)) return Route::Plain;
  FindNode(address);
  if (!NodeFound || !CurNode) return Route::Plain;
  if (!TrimCopy(CurNode->HoldDir.view()).empty()) return Route::Holding;
  if (!CurNode->InetAddress.str().empty() && CurNode->InetSend == kInetEverythingOnHold) {
    const std::string up = UpperStr(name);
    // Bit 1 of InetReroute allows e-mail for ".C" names and bit 2 for ".H" names. Others, such as
    // "0001000A.FLO", need no bit.
    if (up.find(".C") != std::string::npos && !(CurNode->InetReroute & 1)) return Route::Plain;
    if (up.find(".H") != std::string::npos && !(CurNode->InetReroute & 2)) return Route::Plain;
    return Route::Email;
  }
  return Route::Plain;
}

bool TaggedTransport() { return CurNode && CurNode->InetEncodeFreq; }

// One flag for the whole scan, raised by any directory or list that could not be examined.
// ScanFlowFilesForRouting clears it first and tests it last.
bool& ScanBusy() {
  static bool busy = false;
  return busy;
}

// For a Plain route the named files are only struck from the purge list; for the others they are
// sent or put away. attachList marks the "?VD" lists, which on a Plain route are first merged into
// the node's flow file.
void ScanListFile(const std::string& dir, const std::string& name, bool attachList) {
  const std::string up = UpperStr(name);
  // The search masks accept any character as the first letter of the extension; only these five
  // are handled.
  if (up.find(".C") == std::string::npos && up.find(".H") == std::string::npos && up.find(".F") == std::string::npos &&
      up.find(".D") == std::string::npos && up.find(".I") == std::string::npos)
    return;
  const std::string path = dir + name;
  netaddress address{};
  const Route route = Classify(dir, name, address);
  platform::FlagFile busy;
  if (attachList && route == Route::Plain) {
    // The flow file is changed only while we hold the node's busy flag.
    const std::size_t dot = name.rfind('.');
    // "0001000A.CVD" needs "0001000A.bsy". ScanDirectory looked for foreign flags before this one
    // is taken, so our own flag doesn't make the directory look busy.
    if (dot == std::string::npos || busy.Take(dir + name.substr(0, dot) + ".bsy", kOutboundFlagTag) != 0) {
      ScanBusy() = true;
      return;
    }
  }
  platform::File f;
  platform::OpenMode read;
  read.access = platform::Access::Read;
  read.share = platform::Share::DenyWrite;
  // Opening with writes denied shows that nobody is writing the list. It is closed at once, since
  // the text is then read by path. A list that vanished meanwhile also counts as busy, as its
  // entries may have moved somewhere not read yet.
  if (OpenWithLockRetry(f, path, read) != LockedOpen::Opened) {
    ScanBusy() = true;
    return;
  }
  f.Close();
  std::vector<std::string> lines;
  ReadTextLines(path, lines);
  if (attachList && route == Route::Plain) {
    const std::size_t dot = name.rfind('.');
    // The flow file keeps the flavour letter and its case: "0001000A.CVD" goes into
    // "0001000A.CLO", "0001000A.cvd" into "0001000A.clo".
    const bool lower = name[dot + 1] >= 'a' && name[dot + 1] <= 'z';
    const std::string flow = dir + name.substr(0, dot + 2) + (lower ? "lo" : "LO");
    // What the flow file holds now, lines appended to the list meanwhile
    // included, is kept from the purge.
    if (MergeAttachList(flow, path)) {
      lines.clear();
      ReadTextLines(flow, lines);
    }
  }
  const std::string addr = NetAddressToStr(address);
  for (std::string line : lines) {
    char prefix = 0;
    // The mark in front of a path says what happens after sending: "#" empties the file, "^"
    // erases it, none leaves it. It must come off before the rest is used as a path.
    if (!line.empty() && (line[0] == '#' || line[0] == '^')) {
      prefix = line[0];
      line.erase(0, 1);
    }
    if (route == Route::Plain) {
      if (InDirs(line, {WithSeparator(Setup.QueuePath.str()), WithSeparator(Setup.TicOutPath.str()),
                        WithSeparator(Setup.OutboundPath.str())}))
        MarkReferenced(line);
    } else if (route == Route::Email) {
      ++RunCounters.InternetReroutes;
      LogLine(0, LogSet::Main, '#', "Re-routing files via internet for " + addr);
      // The file is emptied or erased only after a successful send, and ActOnAttachedFile still
      // refuses files the processor did not make.
      if (SendFileToNode(line, TaggedTransport(), *CurNode)) {
        if (prefix == '#') ActOnAttachedFile(line, 10);
        if (prefix == '^') ActOnAttachedFile(line, 11);
      }
    } else {
      LogLine(0, LogSet::Main, '#', "Moving files to holding directory for " + addr);
      ActOnAttachedFile(line, prefix == '#' ? 0 : prefix == '^' ? 1 : 2);
    }
  }
  if (route != Route::Plain) EraseFile(path);
  busy.Release();
}

void ScanPacket(const std::string& dir, const std::string& name) {
  netaddress address{};
  const Route route = Classify(dir, name, address);
  if (route == Route::Plain) return;
  // The packet gets a ".PKT" name made from the clock before anything else, which takes it out of
  // the mailer's "?UT" names. If the rename fails, the packet stays as it was.
  const std::string target = dir + HexLong(static_cast<std::uint32_t>(platform::NowSeconds())) + ".PKT";
  if (RenameFileTo(dir + name, target) != 0) return;
  const std::string addr = NetAddressToStr(address);
  if (route == Route::Holding) {
    LogLine(0, LogSet::Main, '#', "Moving netmails to holding directory for " + addr);
    ActOnAttachedFile(target, 1);
  } else {
    ++RunCounters.InternetReroutes;
    LogLine(0, LogSet::Main, '#', "Re-routing netmails via internet for " + addr);
    if (SendFileToNode(target, TaggedTransport(), *CurNode)) EraseFile(target);
  }
}

// A busy flag that a killed run of ours left is cleared; any other flag
// (the mailer's, a live run's) makes the directory busy.
bool HasBusyFlag(const std::string& dir) {
  // The loop goes on after a live flag is found, so that all abandoned ones are cleared in the
  // same go.
  bool busy = false;
  for (const auto& e : Files(dir, "*.BSY"))
    if (!platform::RemoveAbandonedFlag(dir + e.name, kOutboundFlagTag)) busy = true;
  return busy;
}

// One live busy flag skips the whole directory, its point directories included. Point directories
// are scanned with withPoints false, so the recursion goes one level deep.
void ScanDirectory(const std::string& dirNoSlash, bool withPoints) {
  const std::string dir = dirNoSlash + "/";
  if (HasBusyFlag(dir)) {
    ScanBusy() = true;
    return;
  }
  for (const auto& e : Files(dir, "*.?LO")) ScanListFile(dir, e.name, false);
  for (const auto& e : Files(dir, "*.?VD")) ScanListFile(dir, e.name, true);
  const std::string extra = TrimCopy(Setup.ExtraFlowExt.str());
  if (!extra.empty())
    for (const auto& e : Files(dir, "*." + extra)) ScanListFile(dir, e.name, false);
  for (const auto& e : Files(dir, "*.?UT")) ScanPacket(dir, e.name);
  if (!withPoints) return;
  platform::DirSearch search;
  platform::DirEntry e;
  std::vector<std::string> points;
  for (int rc = search.First(dir + "*.PNT", platform::faDirectory, e); rc == 0; rc = search.Next(e))
    if (e.attr & platform::faDirectory) points.push_back(dir + e.name);
  search.Close();
  for (const std::string& p : points) ScanDirectory(p, false);
}

void ScanZoneDirs(const std::string& baseMask) {
  platform::DirSearch search;
  platform::DirEntry e;
  std::vector<std::string> dirs;
  const std::string parent = DirPart(baseMask);
  for (int rc = search.First(baseMask, platform::faDirectory, e); rc == 0; rc = search.Next(e))
    if (e.attr & platform::faDirectory) dirs.push_back(parent + e.name);
  search.Close();
  for (const std::string& d : dirs) ScanDirectory(d, true);
}

}  // namespace

void ScanFlowFilesForRouting() {
  WriteConsole("Scanning ?lo files\n");
  ScanBusy() = false;
  // ScanDirectory adds its own "/" and the zone mask is appended directly to the name, so no
  // separator may remain at the end.
  std::string base = Setup.MailerOutboundPath.str();
  while (!base.empty() && EndsInSeparator(base)) base.pop_back();
  if (base.empty()) return;
  // "base.*" names the base directory itself too.
  if (DirExists(base)) ScanDirectory(base, true);
  ScanZoneDirs(base + ".*");
  const std::string parent = DirPart(base);
  for (const auto& zd : Setup.ZoneDomains) {
    const std::string domain = TrimCopy(zd.Domain.str());
    if (domain.empty() || zd.Zone == 0) continue;
    // Directory names carry the zone as three hex digits, in either case: zone 46 is tried as
    // "02E" and "02e".
    std::string zone = HexWord(zd.Zone).substr(1);
    for (const std::string& z : {zone, LowerStr(zone)}) {
      const std::string d = parent + domain + "." + z;
      if (DirExists(d) && d != base) ScanDirectory(d, true);
      // Without letters both spellings are the same, as with "002" for zone 2, and the directory
      // would be scanned twice.
      if (z == LowerStr(zone) && z == zone) break;
    }
  }
  // An unread flow file may name any of the candidates, so none of them may be purged in this run.
  if (ScanBusy()) {
    LogLine(0, LogSet::Main, '!', "System is busy, .?LO files will not be scanned");
    DropPurgeCandidates();
  }
}

// The inbound names come from TIC processing through these hooks, as well as from the netmail pass
// directly.
void RegisterOutboundMaintenance() {
  RegisterProcessorEntry(ProcessorEntry::MoveOrphansToRcvd, MoveOrphansToRcvd);
  TicHooks.RememberInboundFile = [](const std::string& name) { RememberInboundFile(name); };
  TicHooks.ForgetInboundFiles = FreeInboundFileList;
}

void ResetOutboundMaintForTests() {
  candidates.clear();
  inboundFiles.clear();
  OutboundHooks = {};
  ScanBusy() = false;
}

// Tries at once and then up to kLockRetries more times, a second apart. A failed open on a path
// that is not a regular file returns Gone without waiting, so Locked means the file still exists
// but could not be opened.
LockedOpen OpenWithLockRetry(platform::File& file, const std::string& path, const platform::OpenMode& mode) {
  for (int attempt = 0;; ++attempt) {
    if (file.Open(path, mode, true) == 0) return LockedOpen::Opened;
    if (!platform::IsRegularFile(path)) return LockedOpen::Gone;
    if (attempt == kLockRetries) return LockedOpen::Locked;
    LogLine(0, LogSet::Main, '!', path + " locked, retrying for 30 seconds");
    DelaySeconds(1);
  }
}

}  // namespace veldra
