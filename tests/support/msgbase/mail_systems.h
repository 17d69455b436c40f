#pragma once
// What the tests of the e-mail transport between two systems share: the
// pattern bytes of their files, the names of a directory, the mail setup of
// one of the two systems, and a python check whose output lines they compare.
//
// System a is 2:280/5 (Al Sender, sysop@a.example), system b is 2:280/6
// (Bob Receiver, bob@b.example); below its directory "me" each keeps its
// incoming mail in in/, its outgoing mail in out/ (or in/ where the loader
// makes the outgoing mailbox the incoming one), its copies in copies/, its
// inbound in inbound/ and its netmail in netmail/.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_record.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_boxes.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace veldra::testing {

inline const std::string kMailOfA = "sysop@a.example", kMailOfB = "bob@b.example";

// n bytes of every value, different for each seed.
inline std::string PatternBytes(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + seed * 7 + i / 251) % 256);
  return s;
}

// The names in dir, in the order the directory gives them.
inline std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

// The mail settings and paths of system a or b into s.
inline void FillMailSystem(VELDRAcfg& s, const std::string& me, char who, pop_style style) {
  s.Akas[0] = MakeNetAddress(2, 280, who == 'a' ? 5 : 6);
  s.SysopName = who == 'a' ? "Al Sender" : "Bob Receiver";
  s.SystemName = who == 'a' ? "System A" : "System B";
  s.InboundPath = me + "inbound/";
  s.NetmailPath = me + "netmail/";
  s.NetmailOutPath = me + "netmail/";
  MailOptions& m = s.Mail;
  m.OwnAddress = who == 'a' ? kMailOfA : kMailOfB;
  m.InboxPath = me + (style == pop_outlook ? "in/INBOX" : "in/");
  m.OutboxPath = me + (style == pop_outlook ? "out/SENT" : "out/");
  m.MailLogPath = me + "copies/";
  m.ClientStyle = style;
  m.InExtension = "MSG";
  m.OutExtension = "MSG";
  m.MailSerial = 1;
  m.PartSizeKB = 3;  // 768 bytes a part
  m.ResendDays = 2;
  m.MaxResends = 3;
  m.SpoolKeepDays = 14;
}

// Runs python3 with the script and its arguments; the lines it printed.
inline std::vector<std::string> PythonLines(const char* script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions o;
  o.captureOutput = true;
  platform::ProcessResult r;
  EXPECT_EQ(platform::RunProcess(argv, o, r), 0);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> lines;
  for (std::string_view rest(r.output); !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return lines;
}

}  // namespace veldra::testing
