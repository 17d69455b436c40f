// The PCBoard writer: one part of an echomail message into the PCBoard base
// of its area. The base must exist (posting never creates one). The date and
// time are the message's, to the minute; a message that came with its own
// date gets MiscFlags 64. Private mail gets the private status "*".
#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/logging.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msgunit.h"
#include "msgbase/part_text.h"

namespace veldra {

bool PostToPCBoard(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                   const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  const std::string baseName = rec.AreaPath.str();
  TPCBoardBase base(baseName);
  if (!base.OpenReadWrite()) {
    LogLine(0, LogSet::Main, '!', "Unable to update PCBoard message base: " + baseName);
    return false;
  }
  TPCBoardMessage msg;
  msg.FromName = rec.FromName.str();
  msg.ToName = rec.ToName.str();
  msg.Subject = rec.Subject.str();
  msg.EchoFlag = 'E';
  msg.ActiveFlag = kPcbActive;
  const std::int32_t msgDate = rec.MsgDate.get();
  VDDateTime day;
  FileTimeToCalendar(msgDate != 0 ? msgDate : GetCurrentFileTime(), day);
  msg.DateTime = EncodeDateTime(day.Year, day.Month, day.Day, day.Hour, day.Min);
  if (rec.Flavours.Has(FlavourType::Pvt)) msg.Status = '*';
  if (msgDate != 0) msg.MiscFlags = 64;
  msg.Text = ComposePartText(work, kludges, origin, continuedFrom, continuedOn);
  const bool added = base.AddMessage(msg);
  base.Close();
  return added;
}

}  // namespace veldra
