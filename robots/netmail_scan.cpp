#include "robots/netmail_scan.h"

#include <array>
#include <cstring>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/routing.h"
#include "foundation/bare_name.h"
#include "foundation/dos_calls.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/areamgr.h"
#include "robots/mailer_queue_scan.h"
#include "robots/netmail_copy.h"
#include "robots/netmail_message.h"
#include "robots/outbound_maint.h"
#include "tic/command_line.h"
#include "tic/hatch.h"
#include "tic/tic_context.h"
#include "tic/mailer_mode.h"
#include "foundation/address_file_code.h"
#include "tic/processor_run.h"

namespace veldra {
namespace {
using platform::DirEntry;
using platform::DirPart;
using platform::DirSearch;
using platform::File;
using platform::FileInfo;
using platform::NamePart;
using platform::OpenMode;
using platform::SleepMs;
using platform::StatPath;
using platform::faArchive;

constexpr std::size_t kHeader = kNetmailHeaderSize;
constexpr int kLockTries = 30;

using namespace msgattr;
constexpr std::uint16_t kCrash = Crash, kReceived = Received, kSent = Sent, kFileAttached = FileAttached,
                        kKillSent = KillSent, kLocal = Local, kHold = Hold, kFileRequest = FileRequest;

std::vector<CollectedRequest> Requests;
RouteTable Routes;
bool RoutesRead = false;

std::string WithSep(const std::string& dir) { return dir.empty() ? std::string() : DirWithSlash(dir); }

std::string HeaderText(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

std::string HeaderName(const std::uint8_t* p) {
  std::string s = TrimCopy(UpperStr(HeaderText(p, 36)));
  if (!s.empty() && s.back() == '+') s.pop_back();
  return s;
}

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool IsOwnAka(const netaddress& a) {
  for (const netaddress& aka : Setup.Akas)
    if (aka.zone.get() != 0 && aka.zone.get() == a.zone.get() && aka.net.get() == a.net.get() &&
        aka.node.get() == a.node.get() && aka.point.get() == a.point.get())
      return true;
  return false;
}

bool NameIn(const std::string& name, const auto& list) {
  for (const auto& entry : list) {
    std::string e = TrimCopy(UpperStr(entry.str()));
    if (!e.empty() && e == name) return true;
  }
  return false;
}

// Whether a directory of an attach path is one this system may act on: a
// path from outside never names a file elsewhere.
bool AllowedAttachDir(const std::string& dir) {
  if (dir.empty()) return false;
  std::string d = UpperStr(WithSep(dir));
  for (const std::string& allowed :
       {Setup.InboundPath.str(), Setup.SecondInboundPath.str(), Setup.OutboundPath.str(), Setup.TicOutPath.str(),
        Setup.QueuePath.str(), NodeFound ? CurNode->HoldDir.str() : std::string()}) {
    if (!allowed.empty() && UpperStr(WithSep(allowed)) == d) return true;
  }
  return false;
}

using Message = NetmailMessage;

// Checks the words of a file-attach subject. The result is the list of paths
// the message may act on; refused words are logged and dropped.
std::vector<std::string> CheckAttaches(Message& m) {
  std::vector<std::string> paths;
  const bool local = (m.Attr & kLocal) != 0;
  std::size_t pos = 0;
  while (pos < m.Subject.size()) {
    while (pos < m.Subject.size() && m.Subject[pos] == ' ') ++pos;
    std::size_t end = m.Subject.find(' ', pos);
    if (end == std::string::npos) end = m.Subject.size();
    std::string word = m.Subject.substr(pos, end - pos);
    pos = end;
    if (word.empty()) continue;
    std::string path = word;
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    const std::string dir = DirPart(path), name = NamePart(path);
    bool ok = false;
    if (!local || dir.empty()) {
      // A message from elsewhere names a bare file of an inbound, nothing more.
      ok = dir.empty() && IsBareFileName(name);
      if (ok) {
        if (OptFile && !Setup.RcvdPath.str().empty()) RememberInboundFile(name);
        continue;
      }
    } else {
      ok = IsBareFileName(name) && AllowedAttachDir(dir);
    }
    if (!ok) {
      LogLine(0, LogSet::Main, '!', "Attach refused: " + word + " (outside the allowed directories)");
      continue;
    }
    const std::string up = UpperStr(WithSep(dir));
    if (m.From != "VELDRA" && (up == UpperStr(WithSep(Setup.OutboundPath.str())) ||
                               up == UpperStr(WithSep(Setup.TicOutPath.str())) ||
                               up == UpperStr(WithSep(Setup.QueuePath.str())))) {
      MarkReferenced(name);
    } else if (m.From == "VELDRA" && !(m.Attr & kReceived)) {
      MarkReferenced(name);
    }
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

std::size_t CollectedRequestCount() { return Requests.size(); }

void ResetNetmailScanForTests() {
  Requests.clear();
  RoutesRead = false;
}

void ProcessNetmailMessage(const std::string& folder, const std::string& name) {
  Message m;
  m.Name = name;
  m.Path = WithSep(folder) + name;
  File file;
  int tries = 0;
  while (file.Open(m.Path, OpenMode{}, true) != 0) {
    FileInfo info;
    if (StatPath(m.Path, info) != 0) return;
    if (++tries > kLockTries) {
      LogLine(0, LogSet::Main, '!', "System is busy, Netmail folder will not be scanned");
      DropPurgeCandidates();
      return;
    }
    LogLine(0, LogSet::Main, '!', m.Path + " locked, retrying for 30 seconds");
    SleepMs(1000);
  }
  std::uint64_t size = 0;
  if (file.Size(size) != 0 || size < kHeader) return;
  if (file.ReadAt(0, m.Header.data(), kHeader) != 0) return;
  m.Body.resize(size - kHeader);
  if (!m.Body.empty() && file.ReadAt(kHeader, m.Body.data(), m.Body.size()) != 0) return;
  const std::uint8_t* h = m.Header.data();
  m.From = HeaderName(h + offsetof(NetMail, FromUserName));
  m.To = HeaderName(h + offsetof(NetMail, ToUserName));
  m.Subject = TrimCopy(UpperStr(HeaderText(h + 72, 72)));
  m.Attr = Word(h + 186);
  m.Orig.node = Word(h + 168);
  m.Dest.node = Word(h + 166);
  m.Orig.net = Word(h + 172);
  m.Dest.net = Word(h + 174);
  // Kludges: the lines that begin with ^A.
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
      std::string rest = TrimCopy(line.substr(5));
      std::size_t sp = rest.find(' ');
      m.Dest = ParseNodeAddress(rest.substr(0, sp), Setup.Akas[0]);
      if (sp != std::string::npos) m.Orig = ParseNodeAddress(TrimCopy(rest.substr(sp)), Setup.Akas[0]);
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
  FindNode(m.Dest);

  bool request = false;
  if (!(m.Attr & kFileAttached)) {
    if (OptMgr && !(m.Attr & (kReceived | kFileRequest))) {
      bool fileRobot = m.To == "VELDRA" || NameIn(m.To, Setup.FileRobotNames);
      bool confRobot = !fileRobot && (m.To == "AREAMGR" || NameIn(m.To, Setup.ConferenceRobotNames));
      if (fileRobot || confRobot) {
        request = true;
        if (Requests.size() < kMaxCollectedRequests) Requests.push_back({m.Path, fileRobot});
      }
    }
  } else {
    CheckAttaches(m);
  }
  if (!m.Delete && !request && !(m.Attr & kSent)) {
    netaddress via{};
    if (RoutesRead && !(m.Attr & (kFileAttached | kHold | kCrash)) && !IsOwnAka(m.Dest) &&
        FindPackVia(Routes, m.Dest, via)) {
      LogLine(0, LogSet::Main, '#', "Packing mail for " + NetAddressToStr(m.Dest) + " --> " + NetAddressToStr(via));
      if (CopyNetmailMessage(m, m.Orig, via, NetmailCopyMode::PackVia, MsgBaseType::Pkt)) {
        if (m.Attr & kKillSent)
          m.Delete = true;
        else
          m.MarkSent = true;
      }
    }
  }
  if (m.Delete) {
    file.Close();
    EraseFile(m.Path);
    return;
  }
  if (m.MarkSent) {
    m.Attr |= kSent;
    m.Header[186] = static_cast<std::uint8_t>(m.Attr & 0xFF);
    m.Header[187] = static_cast<std::uint8_t>(m.Attr >> 8);
    file.WriteAt(0, m.Header.data(), kHeader);
  }
  file.Close();
}

void ScanNetmail() {
  WriteConsole("Scanning Netmail\n");
  Requests.clear();
  FreeInboundFileList();
  CollectPurgeCandidates();
  RoutesRead = LoadRouteTable(DirWithSlash(SetupDir) + "PACKFILE.VDR", Routes);
  for (const std::string& folder : {Setup.NetmailOutPath.str(), Setup.NetmailPath.str()}) {
    if (folder.empty()) continue;
    DirSearch search;
    DirEntry entry;
    std::vector<std::string> names;
    for (int rc = search.First(WithSep(folder) + "*.MSG", faArchive, entry); rc == 0; rc = search.Next(entry))
      if (entry.size >= kHeader) names.push_back(entry.name);
    for (const std::string& name : names) ProcessNetmailMessage(folder, name);
    if (UpperStr(WithSep(Setup.NetmailOutPath.str())) == UpperStr(WithSep(Setup.NetmailPath.str()))) break;
  }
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
