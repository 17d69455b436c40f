// Arbitrary argument vectors (the input's bytes, split at NUL) for the
// processor's command-line parser: either the usage text and exit code 0, or
// a set of flags that the parser's own rules allow, and an echo of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/netmail_options.h"
#include "platform/console.h"
#include "tic/command_line.h"

namespace {

using namespace veldra;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int Commands() {
  return OptScan + OptEcho + OptFileFind + OptFile + OptMgr + OptAnnounce + OptReRequest + OptReLink + OptRp +
         OptNotify + OptCredit + OptFakeMgr + OptFakeFix + OptMail;
}

void CheckConsistent() {
  Check(Commands() > 0);
  Check(!OptFile || OptMgr);
  Check(!OptBill || OptNotify);
  Check(!(OptFakeMgr && OptFakeFix));
  const bool needsFileMgrOrEcho =
      OptNoKill || OptTossBad || OptNoSpaceCheck || OptNoMagic || !OptNewFiles || !OptCheckDupes;
  Check(!needsFileMgrOrEcho || OptFile || OptMgr || OptEcho);
  Check(OptNotify || (NotifyTemplateName.empty() && !ByteSetIsEmpty(GroupFilter)));
  Check(NotifyTemplateName.size() <= 8);
  Check(!OptRp || (!RpArguments.empty() && RpArguments.size() <= 255));
  Check(OptRp || RpArguments.empty());
  const std::string echo = CommandEchoText();
  Check(echo.empty() || echo.front() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string console;
  static const bool ready = [] {
    SetConsoleSinkForTests(&console);
    platform::SetConsoleForTests(platform::TestConsole{false, 25, ""});
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    return true;
  }();
  (void)ready;
  console.clear();
  ResetCommandLineForTests();

  std::vector<std::string> args;
  std::string word;
  for (std::size_t i = 0; i < size && args.size() < 600; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(word);

  ProgramArgs = args;
  try {
    ParseCommandLine();
  } catch (const FatalExit& e) {
    // The usage text, whole, and nothing else.
    Check(e.code == 0);
    Check(console.rfind("Usage: VELDRA <commands> [switches]\n", 0) == 0);
    Check(console.size() > 1000);
    return 0;
  }
  Check(console.empty());
  CheckConsistent();
  return 0;
}
