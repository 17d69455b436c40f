// Arbitrary bytes as "ftrans.cfg": loaded, then every rule is checked to be
// within its capacity and a few paths are translated through the rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/pathrules.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = veldra::fuzzing::FuzzWorkDir();
  veldra::fuzzing::WriteFuzzFile(dir + "ftrans.cfg", data, size);
  veldra::LoadPathRules(dir);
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
