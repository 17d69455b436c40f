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

#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "harness/toss_system.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/tosser.h"

using namespace veldra;

namespace {

void EmptyDir(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  for (const std::string& n : names) platform::RemoveFile(dir + n);
}

const std::string& System() {
  static const std::string dir = [] {
    const std::string d = fuzzing::FuzzWorkDir();
    platform::MakeDir(d + "echo");
    harness::WriteTossSystem(d, {MakeNetAddress(2, 280, 2), MakeNetAddress(2, 280, 3)},
                             {{"TEST", MsgBaseKind::Msg, d + "echo/", 8 | 16}, {"PASS", MsgBaseKind::Msg, d + "echo/", 32}});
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
  harness::StartTossSystem(d, MakeNetAddress(2, 280, 1));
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
