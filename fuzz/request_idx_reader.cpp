// Arbitrary bytes as "REQUEST.IDX": a request answered through it, and the
// same bytes fed line by line to the reading rules, whose offered names must
// be bare and whose directories end in "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/bare_name.h"
#include "fuzz/freq_fuzz.h"
#include "robots/request_idx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  fuzzing::ResetFreqFuzzSystem();
  fuzzing::WriteFuzzFile(SetupDir + "REQUEST.IDX", data, size);
  fuzzing::AnswerFuzzRequest();

  RequestIdxRequester requester;
  requester.groups[0].add(0);
  requester.groups[2].add(7);
  requester.listed = size % 2 == 0;
  requester.isProtected = size % 3 == 0;
  int asked = 0;
  requester.pathSearched = [&asked](const std::string&) { return ++asked % 2 == 0; };
  RequestIdxReader reader(requester);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    if (reader.Take(text.substr(i, end - i))) {
      if (!IsBareFileName(reader.file().name) || !reader.dir().ends_with('/')) std::abort();
      if (reader.file().size < 0) std::abort();
    }
    i = end + 1;
  }
  return 0;
}
