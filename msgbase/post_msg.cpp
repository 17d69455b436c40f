// The *.MSG writers: netmail into the outgoing netmail directory, echomail
// into *.MSG areas, and the final naming of netmail held under ".VD".
#include <algorithm>
#include <map>
#include <string>

#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

void LogCannotCreate(int code) {
  LogLine(0, LogSet::Main, '?', "Unable to create .MSG file; IO error " + std::to_string(code));
}

std::int64_t MessageTime(const PacketRecord& rec) {
  return rec.MsgDate != 0 ? rec.MsgDate.get() : GetCurrentFileTime();
}

// The part's text as the writers store it: the kludge lines and the
// continued-from text, the text of the part, the continued-on text when
// more parts follow, the tear and origin lines.
std::string PartBody(TextFile& work, const std::string& head, const std::string& origin,
                     const std::string& continuedOn) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  std::string body = head;
  body += part;
  if (more) body += continuedOn;
  body += origin;
  return body;
}

NetMail NetmailHeader(const PacketRecord& rec) {
  const std::int64_t time = MessageTime(rec);
  TMsgMessage m;
  m.FromName = rec.FromName.str();
  m.ToName = rec.ToName.str();
  m.Subject = rec.Subject.str();
  m.DateTime = FtsDateText(time);
  m.DestNode = rec.DestNode;
  m.OrigNode = rec.OrigNode;
  m.OrigNet = rec.OrigNet;
  m.DestNet = rec.DestNet;
  m.DestPoint = rec.DestPoint;
  m.OrigPoint = rec.OrigPoint;
  switch (Setup.NetmailDateMode) {
    case 0:
      m.DestZone = rec.DestZone;
      m.OrigZone = rec.OrigZone;
      break;
    case 1: {
      const DosDateTime written = FileTimeToDosDateTime(time);
      m.DestZone = written.DateHalf();
      m.OrigZone = written.TimeHalf();
      break;
    }
    default: break;
  }
  m.Attribute = FlavoursToAttr(rec.Flavours);
  NetMail h;
  TMsgFile::ToNetMail(h, m);
  return h;
}

// The directories of *.MSG areas posted to in this run, each scanned once.
std::map<std::string, TMsgDir>& AreaDirs() {
  static std::map<std::string, TMsgDir> dirs;
  return dirs;
}

// The area's directory with its highest number. The number kept from an
// earlier post still holds while its file is there; otherwise (the area
// was packed or emptied meanwhile) the directory is scanned again.
TMsgDir& AreaDir(const std::string& path) {
  TMsgDir probe;
  probe.Create(path);
  auto [it, added] = AreaDirs().try_emplace(probe.Directory, probe);
  TMsgDir& dir = it->second;
  if (!dir.Scanned || (dir.HighestNumber != 0 && !p::IsRegularFile(dir.MsgFileName(dir.HighestNumber))))
    dir.Scan();
  return dir;
}

}  // namespace

std::string NetmailDirectory() {
  std::string dir = Setup.NetmailOutPath.str();
  if (!dir.empty()) AddTrailingSeparator(dir, '/');
  return dir;
}

void ScanNetmailNumbers() {
  LastNetmailNo = ScanMsgNumbers(NetmailDirectory());
  NetmailScanned = true;
}

bool WriteNetmailMsg(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                     const std::string& continuedFrom, const std::string& continuedOn) {
  if (!NetmailScanned) ScanNetmailNumbers();
  const std::string dir = NetmailDirectory();
  const bool held = rec.HoldAsWorkFile;
  // Held netmail waits as "N.VD", which no scan of "*.msg" takes.
  const auto nameOf = [held](std::uint16_t n) { return held ? std::to_string(n) + ".VD" : MsgNameOf(n); };

  TMsgWorkFile file;
  int r = file.Create(dir + nameOf(std::max<std::uint16_t>(LastNetmailNo + 1u, kFirstMsgNumber)));
  if (r != p::kDosOk) {
    LogCannotCreate(r);
    return false;
  }
  const std::string bytes =
      MsgFileBytes(NetmailHeader(rec), PartBody(work, kludges + continuedFrom, origin, continuedOn));
  CheckResult(file.Write(bytes), "Write " + file.path());
  r = file.PublishNumbered(
      LastNetmailNo, [&](std::uint16_t n) { return dir + nameOf(n); }, [&dir] { return ScanMsgNumbers(dir); });
  if (r != p::kDosOk) {
    LogCannotCreate(r);
    return false;
  }
  LastMsgName = MsgNameOf(LastNetmailNo);
  CheckResult(file.file().Close(), "Close " + file.path());
  CountNetmailCreated();
  return true;
}

bool RenameMsgWorkFile(std::int32_t number) {
  const std::string dir = NetmailDirectory();
  const std::string from = dir + std::to_string(number) + ".VD";
  // Number 1 (held by an older release) is never written.
  std::int64_t target = std::max<std::int64_t>(number, kFirstMsgNumber);
  bool rescanned = false;
  for (int taken = 0;;) {
    LastMsgName = MsgNameOf(static_cast<std::uint32_t>(target));
    const std::string to = dir + LastMsgName;
    const int r = RenameMsgNoReplace(from, to);
    if (r == p::kDosOk) {
      p::SyncDirectoryOf(to);
      return true;
    }
    if (r != p::kDosFileExists) {
      LogLine(0, LogSet::Main, '?', "Unable to rename " + from + " to " + to + "; IO error " + std::to_string(r));
      return false;
    }
    if (!rescanned) {
      rescanned = true;
      LastNetmailNo = std::max(LastNetmailNo, ScanMsgNumbers(dir));
    }
    if (++taken >= kMaxTakenMsgNames || LastNetmailNo == kMaxMsgNumber) {
      LogCannotCreate(p::kDosAccessDenied);
      return false;
    }
    target = ++LastNetmailNo;
  }
}

bool PostToMsg(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn) {
  TMsgDir& dir = AreaDir(rec.AreaPath.str());
  TMsgMessage m;
  m.FromName = rec.FromName.str();
  m.ToName = rec.ToName.str();
  m.Subject = rec.Subject.str();
  m.DateTime = FtsDateText(MessageTime(rec)).substr(0, 19);
  if (rec.Flavours.Has(FlavourType::Lcl)) m.Attribute |= kMsgLocal;
  if (rec.Flavours.Has(FlavourType::Pvt)) m.Attribute |= kMsgPrivate;
  m.Text = PartBody(work, ShortString(kludges + continuedFrom), origin, continuedOn);
  if (dir.AddMessage(m) == 0) {
    LogLine(0, LogSet::Main, '!', "Unable to create .MSG file");
    return false;
  }
  return true;
}

}  // namespace veldra
