/*
 * Keeps one mapping per object, which Map creates or resizes and Unmap, also run by the
 * destructor, releases. data_ and length_ change together, since munmap and mremap need the exact
 * old length.
 */
#include "platform/mapping.h"

#include <cerrno>
#include <limits>
#include <sys/mman.h>

#include "platform/dos_error.h"

namespace veldra::platform {

namespace {
bool g_mappingFails = false;
}  // namespace

void SetMappingFailsForTests(bool fail) { g_mappingFails = fail; }

ReadMapping::~ReadMapping() { Unmap(); }

int ReadMapping::Map(const File& file, std::uint64_t length) {
  if (g_mappingFails || !file.IsOpen() || length == 0 || length > std::numeric_limits<std::size_t>::max())
    return kDosAccessDenied;
  const auto n = static_cast<std::size_t>(length);
  void* p;
  // Resizing works on the existing mapping, so file must be the one first mapped; here it only
  // supplies the path for an error. The view may move, making earlier data() pointers invalid.
  if (data_) {
    // The pages already mapped keep their page-table entries: growing the
    // view costs no new faults on them.
    p = ::mremap(const_cast<unsigned char*>(data_), static_cast<std::size_t>(length_), n, MREMAP_MAYMOVE);
  } else {
    p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, file.fd(), 0);
  }
  if (p == MAP_FAILED) return DosErrorFromErrno(errno, file.path());
  data_ = static_cast<const unsigned char*>(p);
  length_ = length;
  return kDosOk;
}

void ReadMapping::Unmap() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), static_cast<std::size_t>(length_));
  data_ = nullptr;
  length_ = 0;
}

}  // namespace veldra::platform
