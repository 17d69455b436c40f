// Adds an entry to arbitrary bytes taken as a FILES.BBS, a Renegade file
// (kind 7) or a ShotGun database (kind 25), removing the first entry found as
// a replaced file, and reads the result back: the new entry must be there and
// the removed one gone.
// Input: a kind byte, the continuation character, the continuation indent,
// an options byte (bit 0 append, bit 1 single-line descriptions), the length
// of the description and its bytes; then for each file of the kind but the
// last a 16-bit length and its bytes; the rest is the last file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "fuzz/bbs_fuzz_area.h"

using namespace veldra;

namespace {

constexpr std::array<std::uint8_t, 3> kKinds = {0, 7, 25};
constexpr const char* kNewName = "NEWFILE.ZIP";

// An entry of exactly that name is in the list (a mask without wildcards
// also finds the name with a trailing dot, or without one).
bool Holds(const std::string& area, bool database, const std::string& name) {
  FilesBBSobj obj;
  obj.Init(area, database, false, false);
  filerecord e;
  bool found = false;
  if (obj.Open())
    for (obj.FindFirst(name, e); obj.Status == 0 && !found; obj.FindNext(e)) found = e.Name == name;
  obj.Close();
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LogEcho = false;
  ResetSetupForTests();
  const std::string& dir = fuzzing::FuzzWorkDir();
  fuzzing::ClearFuzzArea(dir);

  const std::uint8_t kind = kKinds[data[0] % kKinds.size()];
  Setup.DescContinuationChar = static_cast<char>(data[1]);
  Setup.DescIndent = static_cast<std::uint8_t>(data[2] % 80);
  // An indent of 0 with the continuation character N would make the new
  // entry's own line a continuation line.
  if (Setup.DescIndent == 0 && Setup.DescContinuationChar == kNewName[0]) Setup.DescIndent = 1;
  const bool append = data[3] & 1;
  Setup.SingleLineDesc = (data[3] & 2) != 0;
  std::size_t descLength = data[4];
  data += 5;
  size -= 5;
  if (descLength > size) descLength = size;
  filerecord entry;
  entry.Clear();
  entry.Name = kNewName;
  entry.Size = 12345;
  std::memcpy(entry.Description.data, data, descLength);
  entry.Description.data[descLength] = '\0';
  data += descLength;
  size -= descLength;

  const std::string area = dir + "area/";
  if (!fuzzing::InstallFuzzArea(dir, kind, dir + "list/L", 1)) return 0;
  const bool database = kind != 0;
  if (database) {
    fuzzing::WriteFuzzDatabase(kind, data, size);
  } else {
    fuzzing::WriteFuzzFile(area + "FILES.BBS", data, size);
  }

  FilesBBSobj obj;
  obj.Init(area, database, false, true);
  std::string dropped;
  bool added = false;
  if (obj.Open()) {
    filerecord e;
    obj.FindFirst("*.*", e);
    // A name holding mask characters would find other entries too.
    if (obj.Status == 0 && e.Name != kNewName && e.Name.find_first_of("*?@#") == std::string::npos) dropped = e.Name;
    if (!dropped.empty()) obj.AddDescLine(dropped);
    added = obj.AddEntry("*.ZIP", append, entry);
  }
  obj.Close();
  if (added && !Holds(area, database, kNewName)) std::abort();
  if (added && !dropped.empty() && Holds(area, database, dropped)) std::abort();
  CloseFileAreaFile();
  return 0;
}
