// Tosses arbitrary bytes as a packet from the inbound into a tiny system:
// 2:280/1 with the links 2:280/2 and 2:280/3, an echomail area TEST (*.MSG)
// and a pass-through area PASS. Checks: no crash, and the packet is gone
// afterwards or kept under a new name (never lost and never left as it
// was). Every input starts from an empty inbound, outbound, area and
// duplicate database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/tosser.h"

using namespace veldra;

namespace {

EchoMGRrec Area(const std::string& tag, MsgBaseKind kind, const std::string& path, std::uint16_t options) {
  EchoMGRrec r;
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.BaseKind = static_cast<std::uint8_t>(kind);
  r.MsgPath.assign(path);
  r.Options = options;
  for (int i = 1; i <= 2; ++i) {
    r.Links.at(i).address = MakeNetAddress(2, 280, static_cast<std::uint16_t>(1 + i));
    r.Links.at(i).flags = efSend | efReceive;
  }
  return r;
}

NodeMGRrec Node(std::uint16_t node) {
  NodeMGRrec n;
  ZeroRecord(n);
  n.Address = MakeNetAddress(2, 280, node);
  return n;
}

void EmptyDir(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  for (const std::string& n : names) platform::RemoveFile(dir + n);
}

const std::string& System() {
  static const std::string dir = [] {
    const std::string d = fuzzing::FuzzWorkDir();
    for (const char* sub : {"in", "out", "echo", "bad", "netmail", "work"}) platform::MakeDir(d + sub);
    SetupDir = d;
    TNodeFile nodes;
    if (!nodes.CreateNew(d) || !nodes.Add(Node(2)) || !nodes.Add(Node(3))) std::abort();
    nodes.Close();
    TMAreasFile areas;
    if (!areas.CreateNew(d) || !areas.Add(Area("TEST", MsgBaseKind::Msg, d + "echo/", 8 | 16)) ||
        !areas.Add(Area("PASS", MsgBaseKind::Msg, d + "echo/", 32)))
      std::abort();
    areas.Close();
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  std::string console;
  SetConsoleSinkForTests(&console);
  LogEcho = false;
  platform::SetClockForTests(1709647629);
  const std::string& d = System();
  ResetSetupForTests();
  ResetTosserForTests();
  ResetMsgUnitForTests();
  SetupDir = d;
  auto& s = Setup;
  s.Akas[0] = MakeNetAddress(2, 280, 1);
  s.InboundPath.assign(d + "in/");
  s.OutboundPath.assign(d + "out/");
  s.NetmailPath.assign(d + "netmail/");
  s.NetmailOutPath.assign(d + "netmail/");
  s.WorkPath.assign(d + "work/");
  s.BadMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Msg);
  s.BadMailArea.Path.assign(d + "bad/");
  for (const char* sub : {"in/", "out/", "echo/", "bad/", "netmail/", "work/"}) EmptyDir(d + sub);
  platform::RemoveFile(d + "msgdupe.vdr");

  fuzzing::WriteFuzzFile(d + "in/fuzz.pkt", data, size);
  TossEchomail();
  std::vector<std::string> left;
  platform::ListDirectory(d + "in", left);
  for (const std::string& n : left)
    if (n == "fuzz.pkt" || n.find(".tsj") != std::string::npos) std::abort();
  return 0;
}
