// Arbitrary bytes as an Outlook Express folder index: the entries are read
// from the first one on until one cannot be read. Reading always moves on and
// ends, and every entry read is stored again in a form that reads back the
// same. With byte 0 odd, the entry of a folder record number is removed too:
// the index keeps its length or loses whole entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/mail_folders.h"
#include "platform/file.h"

namespace {

using namespace veldra;

// The parts of an entry that storing it again keeps.
bool SameContent(const ol_indexrecord& a, const ol_indexrecord& b) {
  const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
  const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
  // Offset 16 (the stored length) and 186 (the string part) are computed
  // anew, so is offset 28 when it was 0.
  if (std::memcmp(x, y, 16) != 0 || std::memcmp(x + 20, y + 20, 8) != 0) return false;
  if (b.Field28.get() != 0 && std::memcmp(x + 28, y + 28, 4) != 0) return false;
  if (std::memcmp(x + 32, y + 32, 186 - 32) != 0 || std::memcmp(x + 190, y + 190, 396 - 190) != 0) return false;
  for (int i = 0; i < 9; ++i)
    if (a.Strings[i].view() != b.Strings[i].view()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LogEcho = false;
  const bool remove = data[0] & 1;
  std::int32_t number;
  std::memcpy(&number, data + 1, 4);
  const std::string& dir = fuzzing::FuzzWorkDir();
  const std::string path = dir + "F.IDX";
  fuzzing::WriteFuzzFile(path, data + 5, size - 5);

  platform::File index;
  if (index.Open(path, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}) != 0) __builtin_trap();
  std::uint64_t at = size - 5 >= 80 ? 80 : 0;
  if (index.Seek(at) != 0) __builtin_trap();
  ol_indexrecord e;
  while (ReadOutlookIndexEntry(index, e)) {
    if (index.Position() <= at || index.Position() > size - 5) __builtin_trap();
    at = index.Position();
    ol_indexrecord copy = e;
    const std::string bytes = OutlookIndexEntryBytes(copy);
    if (bytes.size() != static_cast<std::size_t>(copy.EntryLength.get()) || bytes.size() % 4 != 0) __builtin_trap();
    fuzzing::WriteFuzzFile(dir + "E.IDX", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    platform::File again;
    if (again.Open(dir + "E.IDX", platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}) != 0)
      __builtin_trap();
    ol_indexrecord back;
    if (!ReadOutlookIndexEntry(again, back) || !SameContent(back, e)) __builtin_trap();
  }
  index.Close();

  if (remove) {
    const std::size_t before = size - 5;
    RemoveOutlookIndexEntry(dir, "F.MBX", number);
    std::string after;
    platform::ReadWholeFile(path, after);
    if (after.size() > before) __builtin_trap();
  }
  return 0;
}
