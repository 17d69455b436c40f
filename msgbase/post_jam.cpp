// The JAM writer: one part of an echomail message into the JAM base of its
// area. The base must exist (posting never creates one). Every control line
// of the part and of the kludge text is kept: SEEN-BY lines as SEENBY2D,
// ^APATH lines as PATH2D, MSGID, REPLY, PID and FLAGS in their own
// subfields, and every other kludge but INTL, TOPT and FMPT (which the
// addresses hold) as an FTSKLUDGE without its ^A.
#include <string_view>
#include <vector>

#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/kept_bases.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"

namespace veldra {

namespace {

constexpr char kCR = 13;
constexpr std::string_view kSeenBy = "SEEN-BY:";

// The value of a control line after its key: blanks after the key skipped,
// up to a zero byte.
std::string_view ValueAfter(std::string_view line, std::size_t keyLen) {
  std::string_view v = line.substr(keyLen);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (const std::size_t nul = v.find('\0'); nul != std::string_view::npos) v = v.substr(0, nul);
  return v;
}


// A kludge that names a field of the addresses (INTL dest orig, TOPT, FMPT).
bool IsAddressKludge(std::string_view kludge) {
  for (std::string_view k : {"INTL", "TOPT", "FMPT"})
    if (kludge.starts_with(k) && (kludge.size() == k.size() || kludge[k.size()] == ' ')) return true;
  return false;
}

// The control lines of a part (lines that begin with byte 1, and SEEN-BY
// lines of 8 or more characters, as SplitControlLines tells them from the
// body), then the lines of the kludge text.
std::vector<std::string_view> ControlLines(std::string_view part, std::string_view kludges) {
  std::vector<std::string_view> lines;
  auto walk = [&lines](std::string_view text) {
    while (!text.empty()) {
      const std::size_t cr = text.find(kCR);
      const std::string_view line = text.substr(0, cr);
      text = cr == std::string_view::npos ? std::string_view{} : text.substr(cr + 1);
      const bool control = (!line.empty() && line[0] == 1) || (line.size() >= kSeenBy.size() && line.starts_with(kSeenBy));
      if (control) lines.push_back(line);
    }
  };
  walk(part);
  walk(kludges);
  return lines;
}

// Files each control line: the first MSGID, REPLY, PID and FLAGS into their
// fields (the key rule: the first one found wins), the rest as subfields.
void StoreControlLines(TJamMessage& msg, const std::vector<std::string_view>& lines) {
  bool haveMsgId = false, haveReply = false, havePid = false, haveFlags = false;
  for (std::string_view line : lines) {
    if (line.starts_with(kSeenBy)) {
      std::string_view v = ValueAfter(line, kSeenBy.size());
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (!v.empty()) msg.SubFields.push_back({JAMSFLD_SEENBY2D, std::string(v)});
      continue;
    }
    const std::string_view kludge = line.substr(1);
    struct Named {
      std::string_view key;
      std::string* field;
      bool* seen;
    };
    const Named named[] = {{"MSGID:", &msg.MsgId, &haveMsgId},
                           {"REPLY:", &msg.ReplyId, &haveReply},
                           {"PID:", &msg.Pid, &havePid},
                           {"FLAGS", &msg.Flags, &haveFlags}};
    bool done = false;
    for (const Named& n : named) {
      if (!kludge.starts_with(n.key)) continue;
      if (!*n.seen) *n.field = std::string(ValueAfter(kludge, n.key.size()));
      *n.seen = true;
      done = true;
      break;
    }
    if (done || IsAddressKludge(kludge)) continue;
    if (kludge.starts_with("PATH:")) {
      const std::string_view v = ValueAfter(kludge, 5);
      if (!v.empty()) msg.SubFields.push_back({JAMSFLD_PATH2D, std::string(v)});
      continue;
    }
    const std::string_view v = ValueAfter(kludge, 0);
    if (!v.empty()) msg.SubFields.push_back({JAMSFLD_FTSKLUDGE, std::string(v)});
  }
}

std::string AddressWithPoint(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." + std::to_string(point);
}

// "<area path> <number>" LF at the end of the setup's echo-toss log; a log
// that can be neither opened nor created gets nothing.
void AppendEchoToss(const std::string& areaPath, std::int32_t number) {
  const std::string name = Setup.EchoTossLog.str();
  if (name.empty()) return;
  platform::File log;
  if (log.OpenAppendReadable(name, true) != 0) return;
  const std::string line = AfterLastLine(log, areaPath + " " + std::to_string(number) + "\n", "\n");
  CheckResult(log.Write(line.data(), line.size()), "Write " + name);
  CheckResult(log.Close(), "Close " + name);
}

}  // namespace

bool PostToJam(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  return PostPartToJam(rec, part, more, kludges, origin, continuedFrom, continuedOn);
}

bool PostPartToJam(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                   const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn) {
  const std::string areaPath = rec.AreaPath.str();
  const std::string failed = "Unable to update JAM message base: " + areaPath;
  TKeptBases* kept = KeptBasesInForce();
  TJamBase own(kept ? std::string_view() : std::string_view(areaPath));
  TJamBase* base = kept ? kept->Jam(areaPath) : (own.OpenReadWrite() ? &own : nullptr);
  if (!base) {
    LogLine(0, LogSet::Main, '!', failed);
    return false;
  }
  TJamMessage msg;
  msg.FromName = rec.FromName.str();
  msg.ToName = rec.ToName.str();
  msg.Subject = rec.Subject.str();
  msg.OrigAddr = AddressWithPoint(rec.OrigZone, rec.OrigNet, rec.OrigNode, rec.OrigPoint);
  msg.DestAddr = AddressWithPoint(rec.DestZone, rec.DestNet, rec.DestNode, rec.DestPoint);
  msg.PasswordCRC = 0xFFFFFFFFu;
  msg.Attribute = MSG_TYPEECHO;
  if (rec.Flavours.Has(FlavourType::Pvt)) msg.Attribute |= MSG_PRIVATE;
  if (rec.Flavours.Has(FlavourType::Lcl)) msg.Attribute |= MSG_LOCAL;
  // A stored copy of echomail from elsewhere is no message for a scanner
  // sharing the base to send out again.
  if (!rec.LocalOrigin) msg.Attribute |= MSG_SENT;
  const std::int64_t now = GetCurrentFileTime();
  const std::int32_t msgDate = rec.MsgDate.get();
  msg.DateWritten = static_cast<std::int32_t>(msgDate != 0 ? msgDate : now);
  msg.DateReceived = msgDate != 0 ? static_cast<std::int32_t>(now) : 0;

  std::string body, control;
  SplitControlLines(part, body, control);
  StoreControlLines(msg, ControlLines(part, kludges));
  msg.MSGIDcrc = TJamBase::JamNameCrc(msg.MsgId);
  msg.REPLYcrc = TJamBase::JamNameCrc(msg.ReplyId);
  msg.Text = continuedFrom + body + (more ? continuedOn : std::string()) + origin;

  if (!base->AddMessage(msg)) {
    LogLine(0, LogSet::Main, '!', failed);
    return false;
  }
  if (kept) kept->Written(base);
  AppendEchoToss(areaPath, msg.MessageNumber);
  return true;
}

}  // namespace veldra
