#pragma once
// A read-only view of a file from its first byte, mapped shared with the page
// cache: what any program writes to the file (with write or pwrite) shows in
// the view at once, without a system call per read. The view covers the
// length it was last mapped with; a file that grows is mapped again at its
// new length. A file cut shorter than the view ends the program with SIGBUS
// on a read of a page past its new end, so a view suits files that only
// ever grow.
#include <cstdint>

#include "platform/file.h"

namespace veldra::platform {

class ReadMapping {
 public:
  ReadMapping() = default;
  ~ReadMapping();
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  // Maps the first `length` bytes of the open file (length > 0), or moves an
  // existing view to the new length. 0, or the error; a failed move keeps
  // the old view as it was.
  int Map(const File& file, std::uint64_t length);
  void Unmap();

  bool IsMapped() const { return data_ != nullptr; }
  const unsigned char* data() const { return data_; }
  std::uint64_t length() const { return length_; }

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t length_ = 0;
};

// For tests: every Map fails (with 5) while set, so that a caller's way
// without a view can be tried.
void SetMappingFailsForTests(bool fail);

}  // namespace veldra::platform
