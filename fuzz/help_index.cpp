// Arbitrary bytes as a help index, and the same bytes as its help text: the
// header check, every topic's offset, then the help opened from the files
// and one topic paged through with a fixed set of keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/terminal.h"
#include "ui/help_viewer.h"
#include "ui/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  HelpHeader header;
  const HelpIndexResult result = ParseHelpIndex(data, size, header);
  if (result == HelpIndexResult::Ok && size < sizeof(HelpHeader)) std::abort();
  for (int topic = 0; topic <= 255; ++topic)
    if (HelpTopicOffset(header, static_cast<std::uint8_t>(topic)) < 0) std::abort();

  // A fresh screen and keyboard for every input, so that none depends on the
  // ones before.
  platform::SetTestScreenForTests(80, 25);
  ResetScreenForTests();
  ReadScreenGeometry();
  const std::string& dir = fuzzing::FuzzWorkDir();
  fuzzing::WriteFuzzFile(dir + "HELP.IDX", data, size);
  fuzzing::WriteFuzzFile(dir + "HELP.TXT", data, size);
  // The error boxes and the viewer end on the script's end (Esc).
  platform::SetScriptedKeysForTests(std::string("\0\x51\0\x50\0\x4f\0\x48\0\x49\0\x47 \r\0\x48\0\x48", 18));
  OpenHelpFile(dir + "HELP.IDX", "HELP.TXT");
  if (HelpOpen != (result == HelpIndexResult::Ok)) std::abort();
  ShowHelp(size > 802 ? data[802] : 0);
  CloseHelpFile();
  if (ScreenStackDepth() != 0) std::abort();
  return 0;
}
