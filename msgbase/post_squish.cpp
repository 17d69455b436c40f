// The Squish writer: one part of an echomail message into the Squish base of
// its area. The base must exist (posting never creates one). The kludge
// lines and the part's own control lines go into the control information,
// the rest into the text.
#include <algorithm>

#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/kept_bases.h"
#include "msgbase/msg_squish.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"

namespace veldra {

namespace {

SqAddress MakeSqAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  SqAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  return a;
}

// The area tag and a line feed at the end of the setup's echo-toss log, as
// the Squish tosser keeps it; a log that can be neither opened nor created
// gets nothing.
void AppendEchoToss(const std::string& areaTag) {
  const std::string name = Setup.EchoTossLog.str();
  if (name.empty() || areaTag.empty()) return;
  platform::File log;
  if (log.OpenAppendReadable(name, true) != 0) return;
  const std::string line = AfterLastLine(log, areaTag + "\n", "\n");
  CheckResult(log.Write(line.data(), line.size()), "Write " + name);
  CheckResult(log.Close(), "Close " + name);
}

}  // namespace

bool PostToSquish(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  return PostPartToSquish(rec, part, more, kludges, origin, continuedFrom, continuedOn);
}

bool PostPartToSquish(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                      const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn) {
  const std::string areaPath = rec.AreaPath.str();
  const std::string failed = "Unable to update Squish message base : " + areaPath;
  TKeptBases* kept = KeptBasesInForce();
  TSquishBase own(kept ? std::string_view() : std::string_view(areaPath));
  TSquishBase* base = kept ? kept->Squish(areaPath) : (own.OpenReadWrite() ? &own : nullptr);
  if (!base) {
    LogLine(0, LogSet::Main, '?', failed);
    return false;
  }
  TSquishMessage msg;
  msg.FromName = rec.FromName.str();
  msg.ToName = rec.ToName.str();
  msg.Subject = rec.Subject.str();
  if (rec.Flavours.Has(FlavourType::Pvt)) msg.Attr |= SQ_PRIVATE;
  if (rec.Flavours.Has(FlavourType::Lcl)) msg.Attr |= SQ_LOCAL;
  // A stored copy of echomail from elsewhere is no message for a scanner
  // sharing the base to send out again.
  if (!rec.LocalOrigin) msg.Attr |= SQ_SENT;
  const std::int32_t msgDate = rec.MsgDate.get();
  msg.DateText = FtsDateText(msgDate != 0 ? msgDate : GetCurrentFileTime()).substr(0, 19);
  msg.Orig = MakeSqAddress(rec.OrigZone, rec.OrigNet, rec.OrigNode, rec.OrigPoint);
  msg.Dest = MakeSqAddress(rec.DestZone, rec.DestNet, rec.DestNode, rec.DestPoint);
  // Readers show the date written: the message's own when it has one.
  msg.DateArrived = SquishStampNow();
  msg.DateWritten = msgDate != 0 ? SquishStamp::FromDos(FileTimeToDosDateTime(msgDate)) : msg.DateArrived;

  std::string body, control;
  SplitControlLines(part, body, control);
  msg.Ctrl = kludges;
  std::erase(msg.Ctrl, '\r');
  msg.Ctrl += control;
  msg.Text = continuedFrom + body + (more ? continuedOn : std::string()) + origin;

  if (!base->AddMessage(msg)) {
    LogLine(0, LogSet::Main, '?', failed);
    return false;
  }
  if (kept) {
    kept->Written(base);
  } else {
    own.Close();
  }
  AppendEchoToss(rec.AreaTag.str());
  return true;
}

}  // namespace veldra
