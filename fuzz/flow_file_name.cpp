// Flow-file paths come from the outbound directory, where mailers and other
// programs put their own names; reading one back must accept or refuse any
// text without harm, and what it accepts is an address whose own flow-file
// path reads back to the same address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/setup_file.h"
#include "platform/fs.h"
#include "tic/outbound_bso.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldra::ResetSetupForTests();
  veldra::Setup.Akas[0] = veldra::MakeNetAddress(2, 280, 1);
  veldra::Setup.MailerOutboundPath = "/fido/out/";
  veldra::Setup.MailerMode = 1;
  veldra::Setup.ZoneDomains[0].Zone = 3;
  veldra::Setup.ZoneDomains[0].Domain = "othernet.org";

  // The directory, a line end, the name.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string dir = cut == std::string::npos ? std::string() : text.substr(0, cut);
  const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);

  veldra::netaddress a = veldra::MakeNetAddress(7, 7, 7, 7);
  if (!veldra::FlowFileNameToAddress(dir, name, a)) {
    if (a.zone.get() != 0) __builtin_trap();  // a refusal gives no address
    return 0;
  }
  if (a.zone.get() == 0 || a.zone.get() > 0xFFF) __builtin_trap();
  const std::string base = veldra::BsoNodeBase(a);
  if (base.empty()) __builtin_trap();
  veldra::netaddress again;
  if (!veldra::FlowFileNameToAddress(veldra::platform::DirPart(base), veldra::platform::NamePart(base) + ".flo",
                                     again))
    __builtin_trap();
  if (!veldra::CompareNetAddress(a, again)) __builtin_trap();
  return 0;
}
