// The EzyCom writer: one part of an echomail message into its board of the
// setup's EzyCom base. The board's files are made when they are missing.
// Only a message of our own is marked for the mail scanner to export (local
// and unmoved, and the board in "MSGEXPRT.BBS"); a stored copy of mail that
// came from elsewhere gets no attribute, so it never goes out again.
#include "foundation/dates.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msgunit.h"
#include "msgbase/part_text.h"

namespace veldra {

bool PostToEzyCom(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  const std::uint16_t board = rec.Board.get();
  const std::string failed = "Unable to update EzyCom message board : " + std::to_string(board);
  if (board == 0) {
    LogLine(0, LogSet::Main, '?', failed);
    return false;
  }
  TEzyComBase base(Setup.MsgBasePath.view(), board, EzyComFormatVersion());
  if (!base.OpenReadWrite()) {
    LogLine(0, LogSet::Main, '?', failed);
    return false;
  }
  TEzyComMessage msg;
  msg.Board = board;
  msg.FromName = rec.FromName.str();
  msg.ToName = rec.ToName.str();
  msg.Subject = rec.Subject.str();
  if (rec.LocalOrigin) msg.Attr = kEzyUnmovedEcho | kEzyLocal;
  if (rec.Flavours.Has(FlavourType::Pvt)) msg.Attr |= kEzyPrivate;
  msg.OrigZone = rec.OrigZone;
  msg.OrigNet = rec.OrigNet;
  msg.OrigNode = rec.OrigNode;
  msg.OrigPoint = rec.OrigPoint;
  msg.DestZone = rec.DestZone;
  msg.DestNet = rec.DestNet;
  msg.DestNode = rec.DestNode;
  msg.DestPoint = rec.DestPoint;
  const std::int32_t msgDate = rec.MsgDate.get();
  msg.PostDate = static_cast<std::int32_t>(FileTimeToDosDateTime(msgDate != 0 ? msgDate : GetCurrentFileTime()).get());
  msg.Text = ComposePartText(work, kludges, origin, continuedFrom, continuedOn);

  if (!base.AddMessage(msg)) {
    LogLine(0, LogSet::Main, '?', failed);
    return false;
  }
  // What the board holds now, also when another writer added meanwhile.
  base.UpdateMsgCount(static_cast<std::uint16_t>(base.MessageCount()));
  if (rec.LocalOrigin) base.UpdateMsgExport(true);
  base.UpdateMsgFast(rec.ToName.view(), msg.Number);
  base.Close();
  return true;
}

}  // namespace veldra
