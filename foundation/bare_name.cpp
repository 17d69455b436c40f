/*
 * Character checks that accept or refuse a whole name or address and never alter it.
 */
#include "foundation/bare_name.h"

namespace veldra {

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so that bytes from 128 up are not negative and taken for control characters.
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return false;
    if (c == '/' || c == '\\' || c == '*' || c == '?' || c == ':') return false;
  }
  return true;
}

bool IsPlainMailAddress(std::string_view address) {
  const std::size_t at = address.find('@');
  // The "@" may be neither first nor last: "@b" and "a@" are refused.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos || address.front() == '-') return false;
  for (unsigned char c : address) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '@' && c != '.' && c != '-' && c != '_' && c != '+' && c != '=') return false;
  }
  return true;
}

}  // namespace veldra
