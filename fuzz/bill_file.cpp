// A bill file of arbitrary bytes read as the BILL block of a bill reads it:
// every whole entry becomes the template's item and is shown through the
// file macros. Must end without a fault, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"
#include "reports/template_engine.h"
#include "tic/bills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  LogEcho = false;
  ResetTemplateStateForTests();
  const std::string dir = fuzzing::FuzzWorkDir();
  SetupDir = dir;
  Setup.TemplatePath = dir;
  static bool written = false;
  if (!written) {
    const std::string text = "@BILLBEGIN\n@FILENAME @FILESIZE @FILEDATE @FILEDESC @FILECOST @FILEECHO\n@END\n";
    fuzzing::WriteFuzzFile(dir + "BILL.apl", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    written = true;
  }
  fuzzing::WriteFuzzFile(dir + "TEST.BIL", data, size);
  const std::vector<ToBeRepRec> entries = ReadBillFile(dir + "TEST.BIL");
  if (LoadTemplate("BILL", 0, Setup.Akas[0], "", "", "") != 0) return 0;
  TemplateState.BlocksEnabled = true;
  std::string piece;
  bool more = NextTemplateLine(piece);
  for (std::size_t i = 0; more && i < entries.size(); ++i) {
    TemplateState.Item = entries[i];
    LockTemplateBlocks(true);
    do more = NextTemplateLine(piece);
    while (more && !TemplateBlockAt(1).Ended);
  }
  LockTemplateBlocks(false);
  FreeTemplate();
  return 0;
}
