#pragma once
// The mailer whose outbound the system serves (the setup's MailerMode byte),
// which decides how a file is handed over:
//   BinkleyMode, PortalOfPower, McMailMode  a line in a flow file
//                                           (outbound_bso.h)
//   DBridgeMode                             a line in a queue file when the
//                                           mailer directory is set
//   TMailMode                               into the node's filebox when the
//                                           mailer directory is set
//                                           (outbound_queues.h)
//   FrontDoorSTQ                            a record in "FILQUEUE.FD"
//   FrontDoorMode, MainDoorMode             a file-attach netmail
// A failed hand-over falls back to a file-attach netmail as well.
#include <cstdint>

#include "foundation/setup_file.h"

namespace veldra {

enum class MailerModeType : std::uint8_t {
  FrontDoorMode = 0,
  BinkleyMode = 1,
  DBridgeMode = 2,
  PortalOfPower = 3,
  McMailMode = 4,
  TMailMode = 5,
  MainDoorMode = 6,
  FrontDoorSTQ = 7,
};

inline MailerModeType CurrentMailerMode() { return static_cast<MailerModeType>(Setup.MailerMode); }

// The modes whose mailer reads Binkley-style flow files.
inline bool UsesFlowFiles(MailerModeType mode) {
  return mode == MailerModeType::BinkleyMode || mode == MailerModeType::PortalOfPower ||
         mode == MailerModeType::McMailMode;
}

}  // namespace veldra
