// Arbitrary message files through the AreaMgr request reader and parser, for
// both robots: the header and kludges are read, every body line is parsed,
// and the request's lists stay within their limits with acceptable tags.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "fuzz/fuzz_support.h"
#include "robots/areamgr_request.h"

namespace {

using namespace veldra;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetSetupForTests();
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  const std::string path = veldra::fuzzing::FuzzWorkDir() + "request.msg";
  veldra::fuzzing::WriteFuzzFile(path, data, size);
  for (bool fileRobot : {true, false}) {
    AreaMgrRequest r;
    SetUpAreaMgrRequest(r, fileRobot, size > 0 && (data[0] & 1));
    platform::File f;
    if (f.Open(path, {}) != 0) std::abort();
    if (!ReadAreaMgrHeader(r, f)) continue;
    Check(r.Addressee.size() <= 10 && r.Subject.size() <= 72 && r.MsgId.size() <= 50);
    ParseSubjectSwitches(r);
    std::string line;
    while (!r.End && ReadStreamLine(f, line)) {
      Check(line.size() <= 255);
      if (line.find('\x01') == std::string::npos) ParseAreaMgrLine(r, UpperStr(line));
    }
    Check(r.Areas.size() <= kMaxAreaLines && r.BadCommands.size() <= kMaxBadCommands &&
          r.Resends.size() <= kMaxResends);
    for (const AreaMgrAreaLine& a : r.Areas) Check(IsAcceptableAreaTag(a.Tag));
    for (const AreaMgrBadCommand& b : r.BadCommands) Check(b.Text.size() <= 40);
    Check(r.NewPktPassword.size() <= 8 && r.NewMgrPassword.size() <= 20 && r.NewEchoPassword.size() <= 20);
  }
  return 0;
}
