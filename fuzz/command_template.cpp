// Arbitrary bytes as a configured command template and the values put into
// it (file names, tags, masks from other systems). Input: the template, then
// NUL-separated values for @1, %F, %N and the masks of @2. Every value must
// arrive as one whole argument: the template "x @1" gives exactly "x" and
// the value, or the refusal of a value that would begin an option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tic/ext_programs.h"
#include "tic/magic_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  const std::vector<std::string> masks(parts.size() > 4 ? parts.begin() + 4 : parts.end(), parts.end());
  const std::vector<veldra::TemplateMacro> macros = {
      {"@1", {part(1)}}, {"%F", {part(2)}}, {"%N", {part(3)}}, {"@2", masks}};

  veldra::CommandWords words;
  (void)veldra::ExpandCommandTemplate(part(0), macros, words);
  (void)veldra::SubstituteMacros(part(0), macros);
  (void)veldra::CommandLineLength("program", words, words.args.size() / 2);
  (void)veldra::MagicBatchLines(part(0), "/bbs/in", part(1), part(3));

  const veldra::TemplateProblem p = veldra::ExpandCommandTemplate("x @1", macros, words);
  const bool option = !part(1).empty() && part(1)[0] == '-';
  if (option != (p == veldra::TemplateProblem::ValueMakesOption)) __builtin_trap();
  if (!option && (words.args.size() != 2 || words.args[0] != "x" || words.args[1] != part(1))) __builtin_trap();
  if (!words.inputFile.empty() || !words.outputFile.empty()) __builtin_trap();
  return 0;
}
