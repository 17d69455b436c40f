/*
 * Makes the display texts for a node's aka, password and groups; the password shows only its
 * length.
 */
#include "setup/node_fields.h"

#include "foundation/byteset.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "setup/setup_pickers.h"
#include "ui/picture_edit.h"

namespace veldra {

std::string UseAkaText(std::int8_t useAka) {
  if (useAka < 0) return "Setup/Aka matching";
  // The bound keeps Setup.Akas from being read past its end; a number too high gives an empty
  // text.
  return useAka < kAkaCount ? NetAddressToStr(Setup.Akas[useAka]) : std::string();
}

std::string MaskedText(std::string_view password) { return std::string(password.size(), static_cast<char>(kMaskChar)); }

std::string NodeGroupsText(const GroupArray& groups, std::size_t width) {
  std::string text = ByteSetToStr(groups);
  // Cut without a mark when the list is wider than the field.
  if (text.size() > width) text.resize(width);
  return text;
}

}  // namespace veldra
