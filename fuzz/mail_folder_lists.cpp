// Arbitrary bytes as the lists that clients keep beside their mailboxes.
// Byte 0 picks the list, bytes 1-4 the offset and length of a removed
// Eudora message; the rest is the file:
//   0: SOUP "AREAS" and "REPLIES": a bare ".MSG" name or none;
//   1: Eudora "IN.TOC": whole entries go, header and torn tail stay;
//   2: PMMail "FOLDER.BAG" and 3: MR/2 ICE "MR2I.OUT": lines go whole, the
//      others stay as they were, in their order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/bare_name.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/mail_folders.h"
#include "platform/file.h"

namespace {

using namespace veldra;

std::string ReadAll(const std::string& path) {
  std::string s;
  platform::ReadWholeFile(path, s);
  return s;
}

// after holds whole lines of before, in their order.
bool IsLineSubsequence(const std::string& after, const std::string& before) {
  std::size_t a = 0, b = 0;
  while (a < after.size()) {
    if (b >= before.size()) return false;
    std::size_t end = before.find('\n', b);
    end = end == std::string::npos ? before.size() : end + 1;
    if (before.compare(b, end - b, after, a, end - b) == 0) a += end - b;
    b = end;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LogEcho = false;
  const std::string& dir = fuzzing::FuzzWorkDir();
  Setup.Mail.InboxPath.assign(dir);
  const std::uint8_t* body = data + 5;
  const std::size_t n = size - 5;
  const std::string text(reinterpret_cast<const char*>(body), n);
  switch (data[0] % 4) {
    case 0: {
      fuzzing::WriteFuzzFile(dir + "AREAS", body, n);
      fuzzing::WriteFuzzFile(dir + "REPLIES", body, n);
      for (const std::string& name : {SoupAreasMailFile(), SoupRepliesMailFile()})
        if (!name.empty() && (!IsBareFileName(name) || name.size() < 5 || name.substr(name.size() - 4) != ".MSG"))
          __builtin_trap();
      break;
    }
    case 1: {
      fuzzing::WriteFuzzFile(dir + "IN.TOC", body, n);
      const std::int32_t offset = data[1] | (data[2] << 8), length = data[3] | (data[4] << 8);
      RemoveEudoraInToc(dir, offset, length);
      const std::string after = ReadAll(dir + "IN.TOC");
      if (n < 104 ? after != text : (after.size() > n || (n - after.size()) % 220 != 0)) __builtin_trap();
      if (n >= 104 && after.compare(0, 102, text, 0, 102) != 0) __builtin_trap();
      break;
    }
    default: {
      const char* list = data[0] % 4 == 2 ? "FOLDER.BAG" : "MR2I.OUT";
      fuzzing::WriteFuzzFile(dir + list, body, n);
      const std::string name = std::string(reinterpret_cast<const char*>(data + 1), 4) + ".MSG";
      if (data[0] % 4 == 2)
        RemovePmmailFolderBag(dir, name);
      else
        RemoveMr2iOut(dir, name);
      if (!IsLineSubsequence(ReadAll(dir + list), text)) __builtin_trap();
      break;
    }
  }
  return 0;
}
