// Arbitrary bytes as an SRIF file (its values within their capacities, the
// paths never cut) and as the request list of an SRIF request answered
// through the processor's "RP -SRIF" command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/freq_fuzz.h"
#include "robots/srif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  fuzzing::ResetFreqFuzzSystem();
  const std::string text(reinterpret_cast<const char*>(data), size);
  FreqInfoRec info;
  const bool fits = ParseSrifText(text, info);
  if (info.Sysop.size() > 50 || info.SiteName.size() > 50 || info.Location.size() > 50 ||
      info.Mailer.size() > 50 || info.SerialNumber.size() > 50 || info.MailerVersion.size() > 50)
    std::abort();
  if (fits && (info.RequestList.size() > 255 || info.ResponseList.size() > 255)) std::abort();

  const std::string& dir = fuzzing::FreqFuzzDir();
  fuzzing::WriteFuzzFile(dir + "request.req", data, size);
  const std::string srif = "AKA 2:280/5@fidonet\nSystemStatus LISTED\nRequestList " + dir +
                           "request.req\nResponseList " + dir + "response.rsp\n";
  fuzzing::WriteFuzzFile(dir + "request.srf", reinterpret_cast<const std::uint8_t*>(srif.data()), srif.size());
  ProcessSrifRequest("-SRIF " + dir + "request.srf ");
  std::string response;
  if (platform::ReadWholeFile(dir + "response.rsp", response) != 0) std::abort();
  std::size_t lines = 0;
  for (char c : response) lines += c == '\n';
  if (lines > 101) std::abort();  // at most 100 entries and the report packet
  platform::RemoveFile(dir + "response.rsp");
  return 0;
}
