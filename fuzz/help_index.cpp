// Arbitrary bytes as a help index, and the same bytes as its help text: the
// header check, every topic's offset, then the help opened from the files
// and one topic paged through with a fixed set of keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/terminal.h"
#include "ui/help_viewer.h"
#include "ui/screen.h"

namespace {

// One private directory for the run's files, removed again at exit.
struct FuzzDir {
  std::string dir;
  FuzzDir() {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/veldra-fuzz-help-XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
  }
  ~FuzzDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& Dir() {
  static FuzzDir fuzzDir;
  return fuzzDir.dir;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  HelpHeader header;
  const HelpIndexResult result = ParseHelpIndex(data, size, header);
  if (result == HelpIndexResult::Ok && size < sizeof(HelpHeader)) std::abort();
  for (int topic = 0; topic <= 255; ++topic)
    if (HelpTopicOffset(header, static_cast<std::uint8_t>(topic)) < 0) std::abort();

  static bool screen = [] {
    platform::SetTestScreenForTests(80, 25);
    ResetScreenForTests();
    ReadScreenGeometry();
    return true;
  }();
  (void)screen;
  Write(Dir() + "/HELP.IDX", data, size);
  Write(Dir() + "/HELP.TXT", data, size);
  // The error boxes and the viewer end on the script's end (Esc).
  platform::SetScriptedKeysForTests(std::string("\0\x51\0\x50\0\x4f\0\x48\0\x49\0\x47 \r\0\x48\0\x48", 18));
  OpenHelpFile(Dir() + "/HELP.IDX", "HELP.TXT");
  if (HelpOpen != (result == HelpIndexResult::Ok)) std::abort();
  ShowHelp(size > 802 ? data[802] : 0);
  CloseHelpFile();
  if (ScreenStackDepth() != 0) std::abort();
  return 0;
}
