#pragma once
// ZIP archives with stored (uncompressed) members, byte by byte, for tests
// that need what no zip program writes: a chosen first extra field, member
// names such as "../evil" or "/abs".
#include <cstdint>
#include <string>
#include <vector>

namespace veldra::testing {

struct StoredZipMember {
  std::string name;
  std::string data;
  // The first extra field of the local and central header: its id, and
  // whether it is written at all.
  bool withExtra = false;
  std::uint16_t extraId = 0;
  bool extraInCentralOnly = false;
};

// The whole archive: local headers with data, the central directory and the
// end record.
std::string StoredZip(const std::vector<StoredZipMember>& members);

}  // namespace veldra::testing
