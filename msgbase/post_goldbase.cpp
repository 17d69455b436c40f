// The GoldBase writer: one part of an echomail message into the GoldBase
// base of the setup's message-base directory.
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_goldbase.h"
#include "msgbase/msgunit.h"
#include "msgbase/post_hudson_family.h"

namespace veldra {

bool PostToGoldBase(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                    const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  TGoldBase base(Setup.MsgBasePath.str());
  if (!base.OpenReadWrite()) {
    LogLine(0, LogSet::Main, '!', "Error opening GoldBase");
    return false;
  }
  const std::uint16_t board = rec.Board.get() == 0 ? 1 : rec.Board.get();
  TGoldBaseMessage msg = HudsonFamilyMessage<TGoldBaseMessage>(rec, board, HUDSON_UNMOVED_ECHO | HUDSON_LOCAL);
  return AddHudsonFamilyPart(base, msg, work, kludges, origin, continuedFrom, continuedOn);
}

}  // namespace veldra
