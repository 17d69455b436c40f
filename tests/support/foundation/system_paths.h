#pragma once
// The directories of a processor system below one directory, as the tests
// that run the processor program lay it out: netmail/ (in and out),
// inbound/, out/ (the mailer's outbound as well), tic/, queue/ and bad/;
// the main log is veldra.log.
#include <string>

#include "foundation/setup_record.h"

namespace veldra::testing {

inline constexpr const char* kSystemDirs[] = {"netmail", "inbound", "out", "tic", "queue", "bad"};

inline void SetSystemPaths(VELDRAcfg& s, const std::string& dir) {
  s.NetmailPath = dir + "netmail/";
  s.NetmailOutPath = dir + "netmail/";
  s.InboundPath = dir + "inbound/";
  s.OutboundPath = dir + "out/";
  s.MailerOutboundPath = dir + "out";
  s.TicOutPath = dir + "tic/";
  s.QueuePath = dir + "queue/";
  s.BadTicPath = dir + "bad/";
  s.LogFileName = "veldra.log";
}

}  // namespace veldra::testing
