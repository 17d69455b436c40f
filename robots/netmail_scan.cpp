#include "robots/netmail_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "datafiles/routing.h"
#include "foundation/bare_name.h"
#include "foundation/dates.h"
#include "foundation/delay.h"
#include "foundation/dos_calls.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/unixtime.h"
#include "foundation/vdtypes.h"
#include "foundation/work_files.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/areamgr.h"
#include "robots/filefind_request.h"
#include "robots/filefind_scan.h"
#include "robots/mailer_queue_scan.h"
#include "robots/netmail_journal.h"
#include "robots/outbound_maint.h"
#include "tic/command_line.h"
#include "tic/hatch.h"
#include "tic/mailer_mode.h"
#include "tic/processor_run.h"
#include "tic/run_stats.h"
#include "tic/tic_context.h"

namespace veldra {
namespace {
using platform::DirEntry;
using platform::DirPart;
using platform::DirSearch;
using platform::File;
using platform::FileInfo;
using platform::LinkStatPath;
using platform::NamePart;
using platform::OpenMode;
using platform::StatPath;
using platform::faArchive;

constexpr std::size_t kHeader = kNetmailHeaderSize;
constexpr std::size_t kSubjectAt = offsetof(NetMail, Subject), kSubjectSize = decltype(NetMail::Subject)::capacity,
                      kAttrAt = offsetof(NetMail, Attribute);
// Header style 1 keeps the arrival stamp where style 0 has the points.
constexpr std::size_t kArrivalAt = offsetof(NetMail, DestPoint);

using namespace msgattr;

std::vector<CollectedRequest> Requests;
RouteTable Routes;
bool RoutesRead = false;
// Today as the pass began: the age test of own attaches compares with it.
bool TodayTaken = false;
VDDateTime Today{};
NetmailScanSeams Seams;
std::vector<std::string> AreaDirs;
bool AreaDirsRead = false;

void TakeToday() {
  GetNowCalendar(Today);
  TodayTaken = true;
}

std::string UpperDir(const std::string& dir) { return UpperStr(WithSeparator(dir)); }

std::string HeaderName(std::string_view name) {
  std::string s = TrimCopy(UpperStr(std::string(name)));
  if (!s.empty() && s.back() == '+') s.pop_back();
  return s;
}

void PutWord(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool SameNode(const netaddress& a, const netaddress& b) {
  return a.zone.get() == b.zone.get() && a.net.get() == b.net.get() && a.node.get() == b.node.get();
}

bool IsOwnAka(const netaddress& a) {
  for (const netaddress& aka : Setup.Akas)
    if (aka.zone.get() != 0 && SameNode(aka, a) && aka.point.get() == a.point.get()) return true;
  return false;
}

bool IsOwnAkaNode(const netaddress& a) {
  for (const netaddress& aka : Setup.Akas)
    if (aka.zone.get() != 0 && SameNode(aka, a)) return true;
  return false;
}

bool NameIn(const std::string& name, const auto& list) {
  for (const auto& entry : list) {
    std::string e = TrimCopy(UpperStr(entry.str()));
    if (!e.empty() && e == name) return true;
  }
  return false;
}

bool FileThere(const std::string& path) {
  FileInfo info;
  return StatPath(path, info) == 0 && info.isRegular;
}

// The directories of the fileechos and of the BBS's file areas, where the
// processor's own attaches name files; read once a pass, when first asked.
const std::vector<std::string>& FileAreaDirs() {
  if (!AreaDirsRead) {
    AreaDirsRead = true;
    if (FileEchoFile.IsOpen()) {
      auto echo = std::make_unique<FileMGRrec>();
      for (int i = 0; i < FileEchoFile.Count(); ++i)
        if (FileEchoFile.Read(i, *echo) && !echo->DestDir.empty()) AreaDirs.push_back(WithSeparator(echo->DestDir.str()));
    }
    for (const std::string& path : ReadFileAreaPaths())
      if (!path.empty()) AreaDirs.push_back(WithSeparator(path));
  }
  return AreaDirs;
}

// Whether a directory of a local message's attach path is one this system
// may act on, the directory itself and byte for byte (another case is
// another directory).
bool AllowedAttachDir(const std::string& dir) {
  if (dir.empty()) return false;
  const std::string d = WithSeparator(dir);
  for (const std::string& allowed :
       {Setup.InboundPath.str(), Setup.SecondInboundPath.str(), Setup.OutboundPath.str(), Setup.TicOutPath.str(),
        Setup.QueuePath.str(), NodeFound && CurNode ? CurNode->HoldDir.str() : std::string()}) {
    if (!allowed.empty() && WithSeparator(allowed) == d) return true;
  }
  const std::vector<std::string>& areas = FileAreaDirs();
  return std::find(areas.begin(), areas.end(), d) != areas.end();
}

// Whether the file an attach names, where the routes will look for it (a
// bare name in the inbounds), is a plain file under its own name, or not
// there at all; a link, FIFO or device is never sent on.
bool PlainOrMissing(const std::string& path) {
  std::vector<std::string> places;
  if (!DirPart(path).empty()) places.push_back(path);
  else
    for (const PStr<60>* d : {&Setup.InboundPath, &Setup.SecondInboundPath})
      if (!d->empty()) places.push_back(WithSeparator(d->str()) + path);
  for (const std::string& place : places) {
    FileInfo info;
    if (LinkStatPath(place, info) == 0) return info.isRegular;
  }
  return true;
}

bool IsSetupDir(const std::string& dir, const PStr<60>& field) {
  return !field.empty() && WithSeparator(field.str()) == dir;
}

using Message = NetmailMessage;

// The first two routes of the pass (FindNode of the destination done).
bool ForEmailSystem(const Message& m) {
  return NodeFound && CurNode && ReachedByEmail(*CurNode, (m.Attr & Crash) != 0, (m.Attr & Hold) != 0);
}
bool RoutedByEmail(const Message& m) {
  const bool gateway = Setup.Mail.RouteAtAddressees && m.To.find('@') != std::string::npos && (m.Attr & Local);
  return !TrimCopy(Setup.Mail.OwnAddress.view()).empty() && (ForEmailSystem(m) || gateway);
}
bool RoutedToHoldingDir(const Message& m) {
  return NodeFound && CurNode && !TrimCopy(CurNode->HoldDir.view()).empty() && !(m.Attr & Received);
}

// A directory named from the root down, with no "." or ".." step: where a
// local message that goes out through a holding directory or by e-mail may
// name a file of its own (a BBS area's), which is then only copied. The
// setup directory is not one: its files hold the system's passwords.
bool PlainAbsoluteDir(const std::string& dir) {
  if (dir.empty() || dir.front() != '/' || UpperDir(dir) == UpperDir(SetupDir)) return false;
  for (std::size_t at = 1; at < dir.size();) {
    std::size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    if (end > at && !IsBareFileName(std::string_view(dir).substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

bool CopyMessage(const Message& m, const netaddress& origin, const netaddress& target, NetmailCopyMode mode,
                 MsgBaseType type) {
  if (Seams.Copy) return Seams.Copy(m, origin, target, mode, type);
  return CopyNetmailMessage(m, origin, target, mode, type);
}

void ActOn(const std::string& path, int action) {
  if (Seams.Act)
    Seams.Act(path, action);
  else
    ActOnAttachedFile(path, action);
}

// The subject as stored from the attaches that passed the check, single
// blanks between them, NUL-ended; a word that would not fit whole is left
// out, as a cut path would name another file.
void RebuildSubject(Message& m, const std::vector<std::string>& words) {
  std::string subject;
  for (const std::string& w : words) {
    const std::size_t need = subject.empty() ? w.size() : subject.size() + 1 + w.size();
    if (need > kSubjectSize - 1) continue;
    if (!subject.empty()) subject += ' ';
    subject += w;
  }
  std::memset(&m.Header[kSubjectAt], 0, kSubjectSize);
  std::memcpy(&m.Header[kSubjectAt], subject.data(), subject.size());
  m.Subject = UpperStr(subject);
}

// One word of a file-attach subject that passed the path check.
void CheckAttachedFile(Message& m, const std::string& path) {
  const std::string dir = DirPart(path), name = NamePart(path), d = WithSeparator(dir);
  const bool own = m.From == "VELDRA";
  if (dir.empty() || IsSetupDir(d, Setup.InboundPath) || IsSetupDir(d, Setup.SecondInboundPath)) {
    if (OptFile && !Setup.RcvdPath.empty()) RememberInboundFile(name);
  } else if (IsSetupDir(d, Setup.OutboundPath) && !own && OptFileFind && ScanMailForFileFind &&
             IsOwnAkaNode(m.Dest) && m.Dest.point.get() == Setup.PointNet.get()) {
    ScanBundleForFileFind(path);
    m.Delete = true;
  } else if (!own && (IsSetupDir(d, Setup.OutboundPath) || IsSetupDir(d, Setup.TicOutPath) ||
                      IsSetupDir(d, Setup.QueuePath))) {
    MarkReferenced(name);
  } else if (own && !(m.Attr & Received)) {
    if (!TodayTaken) TakeToday();
    if (IsMessageTooOld(Today.Year.get(), Today.Month.get(), Today.Day.get(),
                        m.Record().DateTime.view(), Setup.FileAttachMaxAgeDays)) {
      LogLine(0, LogSet::Main, '#', "Removing old file attach to : " + m.To + " (" + m.Name + ")");
      m.Delete = true;
    } else if (!MarkReferenced(name) && Setup.CheckAttachFiles && !FileThere(path)) {
      LogLine(0, LogSet::Main, '!', "Msg (" + m.Name + ") is missing file-attachment");
      m.Delete = true;
    }
  }
}

// Checks the words of a file-attach subject until one marks the message for
// deletion. The result is the list of paths the message may act on, in the
// case the subject gives (the file system's names are case-sensitive);
// refused words are logged and dropped, and the stored subject is rebuilt
// from the others so no copy of the message carries them on.
std::vector<std::string> CheckAttaches(Message& m) {
  std::vector<std::string> paths, words;
  const bool local = (m.Attr & Local) != 0;
  // Routing happens only for a message not yet sent.
  const bool goesOut = local && !(m.Attr & Sent) && (RoutedByEmail(m) || RoutedToHoldingDir(m));
  const std::string subject = TrimCopy(m.Record().Subject.str());
  for (const std::string& word : SubjectWords(subject)) {
    if (m.Delete) break;
    std::string path = word;
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    const std::string dir = DirPart(path), name = NamePart(path);
    // A message from elsewhere names a bare file of an inbound, nothing
    // more; a local one a file of this system's own directories, or any
    // file when it goes out by a route that only copies it.
    const bool ok = IsBareFileName(name) &&
                    (dir.empty() || (local && (AllowedAttachDir(dir) || (goesOut && PlainAbsoluteDir(dir)))));
    if (!ok) {
      LogLine(0, LogSet::Main, '!', "Attach refused: " + word + " (outside the allowed directories)");
      continue;
    }
    if (!PlainOrMissing(path)) {
      LogLine(0, LogSet::Main, '!', "Attach refused: " + word + " (not a plain file)");
      continue;
    }
    CheckAttachedFile(m, path);
    paths.push_back(path);
    words.push_back(word);
  }
  RebuildSubject(m, words);
  return paths;
}

bool FlagsHold(const Message& m, const char* flag) { return UpperStr(m.Flags).find(flag) != std::string::npos; }

// Step 6: by e-mail, through a holding directory, or for a pack-via system.
void RouteMessage(Message& m, const std::vector<std::string>& attaches) {
  const bool emailSystem = ForEmailSystem(m);
  const std::string dest = NetAddressToStr(m.Dest);
  if (RoutedByEmail(m)) {
    ++RunCounters.InternetReroutes;
    LogLine(0, LogSet::Main, '#', "Re-routing netmail via internet for " + dest);
    // A failed send leaves the message, and its files, for the next pass.
    if (!CopyMessage(m, m.Orig, m.Dest, emailSystem ? NetmailCopyMode::EmailNode : NetmailCopyMode::Gateway,
                     MsgBaseType::Internet))
      return;
    if (m.Attr & FileAttached) {
      const int action = FlagsHold(m, "TFS") ? 10 : FlagsHold(m, "KFS") ? 11 : 3;
      for (const std::string& path : attaches) ActOn(path, action);
    }
    if (m.Attr & KillSent)
      m.Delete = true;
    else
      m.MarkSent = true;
    return;
  }
  if (RoutedToHoldingDir(m)) {
    LogLine(0, LogSet::Main, '#', "Moving netmail to holding directory for " + dest);
    if (m.Attr & FileAttached) {
      const int action = FlagsHold(m, "TFS") ? 0 : FlagsHold(m, "KFS") ? 1 : 2;
      for (const std::string& path : attaches) ActOn(path, action);
    }
    if (CopyMessage(m, m.Orig, m.Dest, NetmailCopyMode::Gateway, MsgBaseType::Pkt)) m.Delete = true;
    return;
  }
  netaddress via{};
  if (RoutesRead && !(m.Attr & (FileAttached | Hold | Crash)) && !IsOwnAka(m.Dest) &&
      FindPackVia(Routes, m.Dest, via)) {
    LogLine(0, LogSet::Main, '#', "Packing mail for " + dest + " --> " + NetAddressToStr(via));
    if (CopyMessage(m, m.Orig, via, NetmailCopyMode::PackVia, MsgBaseType::Pkt)) {
      if (m.Attr & KillSent)
        m.Delete = true;
      else
        m.MarkSent = true;
    }
  }
}

// A copy base of the setup that takes messages (a Null base takes none).
bool BaseUsable(const MsgAreaRec& area) {
  const auto type = static_cast<MsgBaseType>(area.BaseType);
  return type != MsgBaseType::Null && MsgBaseConfigured(type, area.Name.view(), area.Path.view(), area.Board.get());
}

// Steps 7 to 9: the copies into the sent and received bases, local packing.
void CopyMessageOut(Message& m) {
  const std::string dest = NetAddressToStr(m.Dest);
  if (!m.Delete && ((m.Attr & Sent) || m.MarkSent) && BaseUsable(Setup.SentMailArea) &&
      CopyMessage(m, m.Orig, m.Dest, NetmailCopyMode::SentBase, static_cast<MsgBaseType>(Setup.SentMailArea.BaseType))) {
    LogLine(0, LogSet::Main, '#', "Sent mail " + dest + " (" + m.Name + ")");
    m.Delete = true;
  }
  if (!m.Delete && (m.Attr & Received) && BaseUsable(Setup.RcvdMailArea) &&
      CopyMessage(m, m.Orig, m.Dest, NetmailCopyMode::RcvdBase, static_cast<MsgBaseType>(Setup.RcvdMailArea.BaseType))) {
    LogLine(0, LogSet::Main, '#', "Rcvd mail " + dest + " (" + m.Name + ")");
    m.Delete = true;
  }
  const MailerModeType mode = CurrentMailerMode();
  // Netmail that already went out (Sent, or packed for its pack-via system
  // in this pass) is not packed a second time.
  if (!m.Delete && !((m.Attr & Sent) || m.MarkSent) && (m.Attr & Local) && Setup.PackLocalNetmail &&
      (mode == MailerModeType::BinkleyMode || mode == MailerModeType::McMailMode)) {
    LogLine(0, LogSet::Main, '#', "Netmail for " + dest + " (" + m.Name + ")");
    // A packet that could not be written leaves the message for the next pass.
    if (CopyMessage(m, m.Orig, m.Dest, NetmailCopyMode::Local, MsgBaseType::Pkt)) m.Delete = true;
  }
}

void SetNode(netaddress& a, const netaddress& from) {
  a.zone = from.zone.get();
  a.net = from.net.get();
  a.node = from.node.get();
}

// Step 3: the addresses from the header and the kludge lines.
void ReadAddresses(Message& m) {
  const NetMail h = m.Record();
  m.Orig.node = h.OrigNode.get();
  m.Dest.node = h.DestNode.get();
  m.Orig.net = h.OrigNet.get();
  m.Dest.net = h.DestNet.get();
  std::size_t pos = 0;
  while (pos < m.Body.size()) {
    std::size_t end = m.Body.find('\r', pos);
    if (end == std::string::npos) end = m.Body.size();
    std::string line = m.Body.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.front() == '\n') line.erase(0, 1);
    if (line.find('\x01') == std::string::npos) break;
    line.erase(0, line.find('\x01') + 1);
    if (line.rfind("INTL ", 0) == 0) {
      // INTL names zone, net and node; the points of FMPT and TOPT stay,
      // whichever line comes first.
      std::string rest = TrimCopy(line.substr(5));
      std::size_t sp = rest.find(' ');
      SetNode(m.Dest, ParseNodeAddress(rest.substr(0, sp), Setup.Akas[0]));
      if (sp != std::string::npos) SetNode(m.Orig, ParseNodeAddress(TrimCopy(rest.substr(sp)), Setup.Akas[0]));
    } else if (line.rfind("TOPT ", 0) == 0) {
      m.Dest.point = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    } else if (line.rfind("FMPT ", 0) == 0) {
      m.Orig.point = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    } else if (line.rfind("FLAGS", 0) == 0) {
      m.Flags = TrimCopy(line.substr(5));
    } else if (line.rfind("MSGID: ", 0) == 0 && m.Orig.zone.get() == 0) {
      std::string id = TrimCopy(line.substr(7));
      id = id.substr(0, id.find(' '));
      id = id.substr(0, id.find('@'));
      m.Orig = ParseNodeAddress(id, Setup.Akas[0]);
    }
  }
  if (m.Orig.zone.get() == 0) m.Orig.zone = Setup.Akas[0].zone.get();
  if (m.Dest.zone.get() == 0) m.Dest.zone = m.Orig.zone.get();
}

// Step 10 for a message marked sent: the Sent bit and, with header style 1,
// the time it went as its arrival stamp (date word first), which the pack's
// arrival test reads.
bool WriteSentHeader(File& file, Message& m) {
  m.Attr |= Sent;
  PutWord(&m.Header[kAttrAt], m.Attr);
  if (Setup.NetmailDateMode == 1) {
    const DosDateTime now = FileTimeToDosDateTime(GetCurrentFileTime());
    PutWord(&m.Header[kArrivalAt], now.DateHalf());
    PutWord(&m.Header[kArrivalAt + 2], now.TimeHalf());
  }
  if (file.WriteAt(0, m.Header.data(), kHeader) == 0) return true;
  LogLine(0, LogSet::Main, '!', "Unable to mark " + m.Path + " as sent");
  return false;
}

// The number of a "*.MSG" name (the digits before its "."), or -1.
long MsgNumberOf(const std::string& name) {
  long number = 0;
  const char* end = name.data() + name.size();
  const auto [ptr, ec] = std::from_chars(name.data(), end, number);
  if (ec != std::errc() || ptr == name.data() || ptr == end || *ptr != '.') return -1;
  return number;
}

// Every "*.MSG" of a folder in directory order; with countNumbers each
// number raises the posting layer's highest netmail number.
void ScanFolder(const std::string& folder, bool countNumbers) {
  if (folder.empty()) return;
  DirSearch search;
  DirEntry entry;
  std::vector<std::string> names;
  for (int rc = search.First(WithSeparator(folder) + "*.MSG", faArchive, entry); rc == 0; rc = search.Next(entry)) {
    const long number = MsgNumberOf(entry.name);
    if (countNumbers && number > LastNetmailNo && number <= 65535) LastNetmailNo = static_cast<std::uint16_t>(number);
    if (entry.size >= kHeader) names.push_back(entry.name);
  }
  search.Close();
  for (const std::string& name : names) ProcessNetmailMessage(folder, name);
}

}  // namespace

std::size_t CollectedRequestCount() { return Requests.size(); }

void SetNetmailScanSeamsForTests(NetmailScanSeams seams) { Seams = std::move(seams); }

void ResetNetmailScanForTests() {
  Requests.clear();
  RoutesRead = false;
  TodayTaken = false;
  AreaDirsRead = false;
  AreaDirs.clear();
  Seams = {};
}

void ProcessNetmailMessage(const std::string& folder, const std::string& name) {
  Message m;
  m.Name = name;
  m.Path = WithSeparator(folder) + name;
  // The message's entry in the pass's journal ends with it: finished once
  // it is erased or marked sent.
  BeginNetmailMessage(m.Path);
  struct EntryScope {
    ~EntryScope() { EndNetmailMessage(finished); }
    bool finished = false;
  } entry;
  File file;
  switch (OpenWithLockRetry(file, m.Path, OpenMode{})) {
    case LockedOpen::Opened: break;
    case LockedOpen::Gone: return;
    case LockedOpen::Locked:
      LogLine(0, LogSet::Main, '!', "System is busy, Netmail folder will not be scanned");
      DropPurgeCandidates();
      return;
  }
  std::uint64_t size = 0;
  if (file.Size(size) != 0 || size < kHeader) return;
  if (file.ReadAt(0, m.Header.data(), kHeader) != 0) return;
  m.Body.resize(size - kHeader);
  if (!m.Body.empty() && file.ReadAt(kHeader, m.Body.data(), m.Body.size()) != 0) return;
  const NetMail h = m.Record();
  m.From = HeaderName(h.FromUserName.view());
  m.To = HeaderName(h.ToUserName.view());
  m.Subject = TrimCopy(UpperStr(h.Subject.str()));
  m.Attr = h.Attribute.get();
  ReadAddresses(m);
  FindNode(m.Dest);

  bool request = false, collected = false;
  std::vector<std::string> attaches;
  if (!(m.Attr & FileAttached)) {
    if (OptMgr && !(m.Attr & (Received | FileRequest))) {
      bool fileRobot = m.To == "VELDRA" || NameIn(m.To, Setup.FileRobotNames);
      bool confRobot = !fileRobot && (m.To == "AREAMGR" || NameIn(m.To, Setup.ConferenceRobotNames));
      if (fileRobot || confRobot) {
        request = true;
        // One beyond the limit waits, untouched, for the next pass.
        if (Requests.size() >= kMaxCollectedRequests) return;
        Requests.push_back({m.Path, fileRobot});
        collected = true;
      }
    }
  } else {
    attaches = CheckAttaches(m);
  }
  if (!m.Delete && !request && !(m.Attr & Sent)) RouteMessage(m, attaches);
  CopyMessageOut(m);
  if (m.Delete) {
    file.Close();
    EraseFile(m.Path);
    entry.finished = true;
    // A request whose message went (a copy of our own sent request, packed
    // local mail) has nothing left to answer.
    if (collected) Requests.pop_back();
    return;
  }
  if (m.MarkSent) entry.finished = WriteSentHeader(file, m);
  file.Close();
}

void ScanNetmail() {
  WriteConsole("Scanning Netmail\n");
  // One pass at a time; what a killed one left is finished first.
  if (!StartNetmailJournal()) return;
  struct JournalScope {
    ~JournalScope() { EndNetmailJournal(); }
  } journal;
  RecoverNetmailPass();
  const ScopedWorkFilesDir work(NetmailWorkDir());
  // The numbers of "Netmail out" are counted while it is read, so a netmail
  // written during the pass never takes the number of one seen in it.
  LastNetmailNo = 0;
  Requests.clear();
  AreaDirsRead = false;
  AreaDirs.clear();
  TakeToday();
  CollectPurgeCandidates();
  RoutesRead = LoadRouteTable(WithSeparator(SetupDir) + "PACKFILE.VDR", Routes);
  ScanFolder(Setup.NetmailOutPath.str(), true);
  NetmailScanned = true;
  if (UpperDir(Setup.NetmailOutPath.str()) != UpperDir(Setup.NetmailPath.str()))
    ScanFolder(Setup.NetmailPath.str(), false);
  const bool mailerDir = !TrimCopy(Setup.MailerOutboundPath.view()).empty();
  if (CurrentMailerMode() == MailerModeType::DBridgeMode && mailerDir) ScanDBridgeQueues();
  if (CurrentMailerMode() == MailerModeType::FrontDoorSTQ && mailerDir) ScanFrontDoorQueue();
  if (CurrentMailerMode() == MailerModeType::BinkleyMode || CurrentMailerMode() == MailerModeType::PortalOfPower ||
      CurrentMailerMode() == MailerModeType::McMailMode)
    ScanFlowFilesForRouting();
  LoadPreReleaseDb();
  PurgeOldOutboundFiles();
  std::vector<CollectedRequest> requests = std::move(Requests);
  Requests.clear();
  for (const CollectedRequest& r : requests) {
    AreaMgrRequest request;
    ProcessAreaMgrRequest(request, r.MsgPath, r.FileRobot, false);
  }
}

void RegisterNetmailScan() {
  RegisterProcessorEntry(ProcessorEntry::NetmailPass, ScanNetmail);
  OutboundHooks.PreReleaseEntries = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const PreReleaseRecord& r : PreReleaseArray) out.emplace_back(platform::NamePart(r.FileName.str()), r.TicName.str());
    return out;
  };
}

}  // namespace veldra
