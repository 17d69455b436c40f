// The *.MSG writers: echomail into a *.MSG area, netmail into the netmail directory.
// Until the driver of this format is built, posting to it is refused.
#include "msgbase/msgunit.h"

namespace veldra {

bool PostToMsg(PacketRecord&, TextFile& work, const std::string&, const std::string&, const std::string&,
               const std::string&) {
  return UnsupportedMsgBase(work);
}

bool WriteNetmailMsg(PacketRecord&, TextFile& work, const std::string&, const std::string&, const std::string&,
                     const std::string&) {
  return UnsupportedMsgBase(work);
}

}  // namespace veldra
