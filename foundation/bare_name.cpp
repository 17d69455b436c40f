#include "foundation/bare_name.h"

namespace veldra {

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return false;
    if (c == '/' || c == '\\' || c == '*' || c == '?' || c == ':') return false;
  }
  return true;
}

}  // namespace veldra
