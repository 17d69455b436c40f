// Arbitrary subjects as FileFind search terms. Whatever the text, the terms
// kept must be what the grammar allows: at most twelve groups, none empty,
// texts of at most 80 characters without the protection byte of quoted
// phrases, masks that the mask rule accepts and description terms of at
// least three characters.
// Input: one byte of options (bit 0 the setup's ignore-extensions switch),
// then the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "robots/filefind_request.h"

using namespace veldra;

namespace {

bool MaskAllowed(const std::string& m) {
  std::size_t plain = 0, questions = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '*' && i < 3) return false;
    if (m[i] == '?') ++questions;
    if (m[i] != '*' && m[i] != '?') ++plain;
  }
  return plain >= MinTermLength && questions <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  LogEcho = false;
  ResetSetupForTests();
  ResetFileFindForTests();
  Setup.FileFindAnyExtension = (data[0] & 1) != 0;
  FindRequestOBJ r;
  r.SearchText.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  ParseSearchTerms(r);
  if (r.GroupCount > kFindTermGroups) std::abort();
  for (std::size_t g = 0; g < kFindTermGroups; ++g) {
    const auto& group = r.TermGroups[g];
    if ((g < r.GroupCount) == group.empty()) std::abort();
    for (const FindTermRec& t : group) {
      if (t.Text.size() > 80 || t.Text.find('\xFF') != std::string::npos) std::abort();
      if (t.Kind == ftMask && !MaskAllowed(t.Text)) std::abort();
      if (t.Kind == ftDescription && t.Text.size() < 3) std::abort();
      if (t.Kind != ftMask && t.Kind != ftDescription) std::abort();
    }
  }
  if (logged.size() > 1) std::abort();
  SetLogSinkForTests(nullptr);
  return 0;
}
