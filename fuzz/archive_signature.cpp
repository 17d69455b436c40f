// Arbitrary bytes as the head of a received file: the signature test of the
// default archivers, and of archivers whose signature and offset come from
// the same bytes (a corrupt setup), never reads outside the bytes given; and
// the bytes as a whole ZIP archive: the walk for an authenticity mark ends
// on every input, in memory and in a file alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/setup_record.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"
#include "tic/archive_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past its end.
  std::vector<std::uint8_t> head(data, data + size);

  veldra::ExternalProgramRec programs;
  veldra::ZeroRecord(programs);
  veldra::ApplyDefaultArchivers(programs, veldra::DefaultArchiverTable::Programs);
  programs.GeneralUnpacker.Program = "UNPACK";
  std::uint8_t type = veldra::ArchiveTypeBySignature(programs, head.data(), head.size(), "FILE.BIN");
  if (type > 10 && type != veldra::kUnknownArchive) __builtin_trap();

  // The first bytes also make archiver 10: its offset, then its signature.
  if (size >= 3) {
    veldra::ArcRecord& arc = programs.Archivers[9];
    arc.SignatureOffset = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    arc.Signature.assign(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2 < 29 ? size - 2 : 29));
    arc.Signature.len = data[2];  // a corrupt length is clamped by the reader
    (void)veldra::ArchiveTypeBySignature(programs, head.data(), head.size(), "PIC.GIF");
  }

  const bool inMemory =
      veldra::ZipBytesHaveAvMark(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  const std::string path = veldra::fuzzing::FuzzWorkDir() + "AV.ZIP";
  veldra::fuzzing::WriteFuzzFile(path, data, size);
  veldra::platform::File file;
  if (file.Open(path, veldra::platform::OpenMode{veldra::platform::Access::Read, veldra::platform::Share::DenyNone}) != 0)
    std::abort();
  if (veldra::ZipHasAvMark(file) != inMemory) __builtin_trap();
  return 0;
}
