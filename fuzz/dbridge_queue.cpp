// A D'Bridge queue file of any bytes read by the netmail pass's queue scan:
// no fault, and a line keeps a file from the purge only when it names that
// file inside the queue path or the TIC path (ASCII case ignored).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "fuzz/fuzz_support.h"
#include "robots/mailer_queue_scan.h"
#include "robots/outbound_maint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  LogEcho = false;
  ResetOutboundMaintForTests();
  const std::string& dir = fuzzing::FuzzWorkDir();
  static const bool made = [&] {
    for (const char* d : {"queue", "tic", "mailer"}) MakeDirPath(dir + d);
    for (const char* f : {"queue/SAFE.ZIP", "queue/PASS.ZIP", "tic/AB000001.TIC"}) {
      const std::string path = dir + f;
      fuzzing::WriteFuzzFile(path, reinterpret_cast<const std::uint8_t*>("x"), 1);
    }
    return true;
  }();
  (void)made;
  Setup.QueuePath = dir + "queue/";
  Setup.TicOutPath = dir + "tic/";
  Setup.MailerOutboundPath = dir + "mailer/";
  const std::string queue = dir + "mailer/Q-00207S.001";
  fuzzing::WriteFuzzFile(queue, data, size);
  CollectPurgeCandidates();
  ScanDBridgeQueues();
  const std::string text = UpperStr(std::string(reinterpret_cast<const char*>(data), size));
  for (const char* name : {"SAFE.ZIP", "PASS.ZIP", "AB000001.TIC"}) {
    bool kept = true;
    for (const PurgeCandidate& c : PurgeCandidates())
      if (SameTextNoCase(c.Name, name)) kept = false;
    const std::string inQueue = UpperStr(dir + "queue/") + name, inTic = UpperStr(dir + "tic/") + name;
    if (kept && text.find(inQueue) == std::string::npos && text.find(inTic) == std::string::npos) __builtin_trap();
  }
  std::remove(queue.c_str());
  DropPurgeCandidates();
  return 0;
}
