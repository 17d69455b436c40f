// Arbitrary bytes as VIRF.$$$: the request answered as from an unknown
// system, at most 100 entries, and a response list of bare file names in
// its place (or, for an invalid file, nothing answered).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/freq_fuzz.h"
#include "msgbase/mail_spool.h"
#include "robots/srif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  fuzzing::ResetFreqFuzzSystem();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string email;
  std::vector<FreqEntryRec> entries;
  ParseVirfText(text, email, entries);
  if (entries.size() > kMaxFreqEntries || email.size() > 60) std::abort();

  const std::string path = VirfRequestPath();
  fuzzing::WriteFuzzFile(path, data, size);
  const bool answered = ProcessVirfRequest();
  std::string response;
  const int read = platform::ReadWholeFile(path, response);
  if (answered && read != 0) std::abort();  // answered: a response list stands in its place
  if (!answered) response.clear();           // the transport drops what is left
  for (std::size_t i = 0, end; i < response.size(); i = end + 1) {
    end = response.find('\n', i);
    if (end == std::string::npos) std::abort();
    std::string line = response.substr(i, end - i);
    if (!line.empty() && (line[0] == '+' || line[0] == '-' || line[0] == '^')) line.erase(0, 1);
    if (!IsBareFileName(platform::NamePart(line))) std::abort();
  }
  platform::RemoveFile(path);
  return 0;
}
