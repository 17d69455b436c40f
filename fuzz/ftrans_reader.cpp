// Arbitrary bytes as "ftrans.cfg": loaded, then every rule is checked to be
// within its capacity and a few paths are translated through the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "foundation/pathrules.h"
#include "platform/file.h"

namespace {

// One private directory for the run's file, removed again at exit.
struct FuzzDir {
  std::string dir;
  FuzzDir() {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/veldra-fuzz-ftrans-XXXXXX";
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    veldra::platform::File out;
    if (out.Create(Dir() + "/ftrans.cfg") != 0) std::abort();
    if (out.Write(data, size) != 0) std::abort();
  }
  veldra::LoadPathRules(Dir());
  if (!veldra::PathRulesLoaded()) __builtin_trap();
  if (veldra::PathRuleCount != static_cast<std::int32_t>(veldra::PathRules.size())) __builtin_trap();
  for (const auto& rule : veldra::PathRules)
    if (rule.From.view().empty() || rule.To.view().empty()) __builtin_trap();
  veldra::SetSystemPath("/home/bbs");
  for (const char* path : {"C:\\BBS\\FILES\\A.ZIP", "c:\\", "{SYSTEM_PATH}in\\x", "x", ""}) {
    std::string result = veldra::TranslatePath(path);
    if (result.size() > 255 || result.find('\\') != std::string::npos) __builtin_trap();
  }
  // The same bytes as one line.
  veldra::TFtransRule rule;
  veldra::ParsePathRuleLine(std::string_view(reinterpret_cast<const char*>(data), size), rule);
  return 0;
}
