// Arbitrary *.MSG files through the netmail pass's reading of one message
// (header, kludges, subject words, routing), with the copies and the file
// actions caught: no path outside the directories an attach may name ever
// reaches an action or travels on in a copy of a file attach.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "datafiles/routing.h"
#include "foundation/bare_name.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/netmail_message.h"
#include "robots/netmail_scan.h"
#include "robots/outbound_maint.h"
#include "tic/command_line.h"
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"

namespace {

using namespace veldra;

const std::string& Dir() { return veldra::fuzzing::FuzzWorkDir(); }

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<LoggedLine> logged;
std::string console;
bool localMessage = false;

// The nodes 2:280/2 (a holding directory) and 2:280/3 (reached by e-mail,
// crash and hold mail too), and the pack-via system 2:280/4.
void InstallOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  SetLogSinkForTests(&logged);
  SetConsoleSinkForTests(&console);
  LogEcho = false;
  platform::SetClockForTests(1798848000);
  SetupDir = Dir();
  for (const char* d : {"net", "in", "in2", "outbound", "tic", "queue", "hold"})
    if (!MakeDirPath(Dir() + d)) std::abort();
  NodeMGRrec holding, email;
  InitNodeRecord(holding, MakeNetAddress(2, 280, 2));
  holding.HoldDir.assign(Dir() + "hold/");
  InitNodeRecord(email, MakeNetAddress(2, 280, 3));
  email.InetAddress.assign("node@example.org");
  email.InetSend = kInetEverythingOnHold;
  email.InetReroute = 3;
  TNodeFile nf;
  if (!nf.CreateNew(SetupDir) || !nf.Add(holding) || !nf.Add(email)) std::abort();
  nf.Close();
  AllocRecordBuffers();
  OpenNodeList();
  RouteTable routes{};
  routes.ViaList[0] = MakeNetAddress(2, 280, 4);
  if (!SaveRouteTable(Dir() + "PACKFILE.VDR", routes)) std::abort();
}

void SetUpSystem(std::uint8_t switches) {
  ResetSetupForTests();
  ResetNetmailScanForTests();
  ResetOutboundMaintForTests();
  ResetRunStatsForTests();
  logged.clear();
  console.clear();
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  Setup.NetmailPath = Dir() + "net/";
  Setup.NetmailOutPath = Dir() + "net/";
  Setup.InboundPath = Dir() + "in/";
  Setup.SecondInboundPath = Dir() + "in2/";
  Setup.OutboundPath = Dir() + "outbound/";
  Setup.TicOutPath = Dir() + "tic/";
  Setup.QueuePath = Dir() + "queue/";
  Setup.RcvdPath = Dir() + "in/";
  Setup.Mail.OwnAddress = (switches & 1) ? "fido@example.org" : "";
  Setup.Mail.RouteAtAddressees = (switches & 2) != 0;
  Setup.PackLocalNetmail = (switches & 4) != 0;
  Setup.CheckAttachFiles = (switches & 8) != 0;
  Setup.FileAttachMaxAgeDays = 7;
  Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  Setup.SentMailArea.BaseType = static_cast<std::uint8_t>((switches & 16) ? MsgBaseType::Msg : MsgBaseType::Null);
  Setup.SentMailArea.Path = Dir() + "sent/";
  OptMgr = OptFile = true;
  OptFileFind = false;
}

// What the pass may act on: a bare name (taken from an inbound) or, for a
// local message, a bare name in one of this system's directories or under
// a plain path from the root.
bool Allowed(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  const std::string dir = platform::DirPart(path), name = platform::NamePart(path);
  if (!IsBareFileName(name)) return false;
  if (dir.empty()) return true;
  if (!localMessage) return false;
  for (const char* d : {"in/", "in2/", "outbound/", "tic/", "queue/", "hold/"})
    if (UpperStr(dir) == UpperStr(Dir() + d)) return true;
  // Elsewhere only a file named from the root down, with no "." or ".."
  // step and not in the setup directory, which a holding-directory or
  // e-mail route only copies.
  return dir.front() == '/' && dir.find("/./") == std::string::npos && dir.find("/../") == std::string::npos &&
         UpperStr(dir) != UpperStr(Dir());
}

bool CopySeam(const NetmailMessage& m, const netaddress&, const netaddress&, NetmailCopyMode, MsgBaseType) {
  Check(m.Header.size() == kNetmailHeaderSize);
  if (m.Attr & msgattr::FileAttached) {
    const char* subject = reinterpret_cast<const char*>(&m.Header[72]);
    const std::string words(subject, strnlen(subject, 72));
    Check(words.size() < 72);
    std::size_t pos = 0;
    while (pos < words.size()) {
      std::size_t end = words.find(' ', pos);
      if (end == std::string::npos) end = words.size();
      if (end > pos) Check(Allowed(words.substr(pos, end - pos)));
      pos = end + 1;
    }
  }
  return (m.Header[0] & 1) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InstallOnce();
  SetUpSystem(size > 0 ? data[size - 1] : 0);
  localMessage = size >= 188 && (data[187] & 1);  // attribute bit 8
  SetNetmailScanSeamsForTests({CopySeam, [](const std::string& path, int) { Check(Allowed(path)); }});
  const std::string path = Dir() + "net/1.MSG";
  veldra::fuzzing::WriteFuzzFile(path, data, size);
  ProcessNetmailMessage(Dir() + "net", "1.MSG");
  Check(CollectedRequestCount() <= 1);
  platform::RemoveFile(path);
  ResetNetmailScanForTests();
  return 0;
}
