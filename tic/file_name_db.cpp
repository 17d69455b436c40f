/*
 * Builds a directory's database of file-name keys and offers this as a command-line program.
 * VdrUtilMain sorts the words and turns the result code into an exit code. BuildFileNameDatabase
 * gathers the keys before it starts the replacement file, so a failed listing leaves the old
 * database as it was.
 */
#include "tic/file_name_db.h"

#include <iostream>

#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/keydb.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitNoDirectory = 2;
constexpr int kExitWriteFailed = 254;

const char* const kUsage =
    "Usage: vdrutil [/SILENT] BuildDataBase <directory>\n"
    "  Builds the file-name database FILES.VDR of the directory.\n";

}  // namespace

// The cast keeps the 32 bits, so a CRC of 0x80000000 or more becomes a negative key.
std::int32_t FileNameKey(std::string_view name) { return static_cast<std::int32_t>(StrCrc32(UpperStr(name))); }

int BuildFileNameDatabase(const std::string& dir) {
  const std::string d = WithSlash(dir.empty() ? std::string("./") : dir);
  if (!platform::IsDirectory(d)) return platform::kDosPathNotFound;
  const std::string path = d + kFileNameDatabase;
  // Work files of a builder that was killed would otherwise be listed.
  platform::RemoveStaleReplaceFiles(path);

  std::vector<std::string> names;
  if (int r = platform::ListDirectory(d, names); r != 0) return r;
  std::vector<std::int32_t> keys;
  for (const std::string& name : names) {
    platform::FileInfo info;
    // The stat does not follow links, so a link to a regular file gets no key. A file that
    // vanished since the listing is passed over without an error.
    if (platform::LinkStatPath(d + name, info) == 0 && info.isRegular && !info.isLink)
      keys.push_back(FileNameKey(name));
  }
  return platform::ReplaceFileAtomically(path, [&](platform::File& out) -> int {
    // The database is written through its own handle on the new file.
    try {
      vdDataBase db;
      if (!db.Open(out.path())) return platform::kDosAccessDenied;
      for (std::int32_t key : keys) db.Add(key);
      db.Close();
    } catch (const RunTimeError& e) {
      // An exception with code 0 would otherwise read as success.
      return e.code() != 0 ? e.code() : platform::kDosDiskWrite;
    }
    return 0;
  });
}

int VdrUtilMain(const std::vector<std::string>& args) {
  bool silent = false;
  std::vector<std::string> words;
  for (const std::string& a : args) {
    // Taken out wherever it stands among the words. It mutes the success and missing-directory
    // messages; usage and write errors are still printed.
    if (UpperStr(a) == "/SILENT") silent = true;
    else words.push_back(a);
  }
  if (words.size() != 2 || UpperStr(words[0]) != "BUILDDATABASE") {
    std::cout << kUsage;
    return kExitUsage;
  }
  const int r = BuildFileNameDatabase(words[1]);
  // The same code from the listing or the write also ends here, with exit code 2.
  if (r == platform::kDosPathNotFound) {
    if (!silent) std::cout << "Directory not found: " << words[1] << "\n";
    return kExitNoDirectory;
  }
  if (r != 0) {
    std::cout << "Unable to write " << kFileNameDatabase << " in " << words[1] << ": "
              << platform::DosErrorText(r) << "\n";
    return kExitWriteFailed;
  }
  if (!silent) std::cout << kFileNameDatabase << " built for " << words[1] << "\n";
  return 0;
}

}  // namespace veldra
