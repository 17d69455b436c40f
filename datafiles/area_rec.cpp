/*
 * Supplies the defaults and the destination test for a request area's record, which it only reads.
 */
#include "datafiles/area_rec.h"

namespace veldra {

int FileFindMaxAge(const AreaMGRRec& area) { return area.MaxAge == 0 ? 15 : area.MaxAge; }

std::string_view FileFindReplyTemplate(const AreaMGRRec& area) {
  return area.ReplyTemplate.empty() ? std::string_view("FILEFIND") : area.ReplyTemplate.view();
}

bool FileFindUsesReplyArea(const AreaMGRRec& area) {
  // The kind decides which field must be filled; a byte that matches no case reaches the final
  // return, so replies stay in the request area.
  switch (static_cast<MsgBaseKind>(area.ReplyKind)) {
    case MsgBaseKind::Pkt:
      return !area.ReplyTag.empty();
    case MsgBaseKind::Msg:
    case MsgBaseKind::Squish:
    case MsgBaseKind::Jam:
    case MsgBaseKind::PCBoard:
    case MsgBaseKind::Internet:
      return !area.ReplyPath.empty();
    case MsgBaseKind::Hudson:
    case MsgBaseKind::EzyCom:
    case MsgBaseKind::GoldBase:
    case MsgBaseKind::WildCat:
      return area.ReplyBoard.get() != 0;
    case MsgBaseKind::Null:
    case MsgBaseKind::Netmail:
      return true;
  }
  return false;
}

}  // namespace veldra
