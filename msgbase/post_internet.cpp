// The e-mail writer: a netmail to an e-mail address, one mail per part.
// Until the driver of this format is built, posting to it is refused.
#include "msgbase/msgunit.h"

namespace veldra {

bool PostInternetMessage(PacketRecord&, TextFile& work, const std::string&, const std::string&, const std::string&,
                         const std::string&) {
  return UnsupportedMsgBase(work);
}

}  // namespace veldra
