// The JAM writer.
// Until the driver of this format is built, posting to it is refused.
#include "msgbase/msgunit.h"

namespace veldra {

bool PostToJam(PacketRecord&, TextFile& work, const std::string&, const std::string&, const std::string&,
               const std::string&, bool) {
  return UnsupportedMsgBase(work);
}

}  // namespace veldra
