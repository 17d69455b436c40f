// Arbitrary bytes as the request alias file (and as the first path-password
// list): a request answered through them, then every line taken apart on
// its own within the capacities of an alias line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/freq_fuzz.h"
#include "robots/freq_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  fuzzing::ResetFreqFuzzSystem();
  fuzzing::WriteFuzzFile(SetupDir + "alias.lst", data, size);
  Setup.FreqAliasFile.assign(SetupDir + "alias.lst");
  Setup.FileRequests.PasswordList1.assign(SetupDir + "alias.lst");
  fuzzing::AnswerFuzzRequest();

  const std::string text(reinterpret_cast<const char*>(data), size);
  AliasLine alias;
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    if (ParseAliasLine(text.substr(i, end - i), alias)) {
      if (alias.Name.empty() || alias.Name.size() > 20 || alias.Password.size() > 20) std::abort();
      for (const std::string& path : alias.Paths)
        if (path.empty() || path.find(' ') != std::string::npos) std::abort();
    }
    i = end + 1;
  }
  return 0;
}
