/*
 * Reports a file's DOS attributes and remembers which files had their archive bit cleared.
 * Clearing stores a checksum of path, size and modification time in a key file; a later query
 * computes the checksum again and hides the bit only if that key is found. A changed file gets
 * another key, so its bit shows again without the old key being deleted.
 */
#include "foundation/file_attr.h"

#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {
// The key of a file's present state; 0 when there is no such plain file.
std::int32_t ClearedAttrKey(const std::string& path) {
  p::FileInfo info;
  if (p::StatPath(path, info) != p::kDosOk || !info.isRegular) return 0;
  const std::int32_t key = static_cast<std::int32_t>(
      StrCrc32(path + '|' + std::to_string(info.size) + '|' + std::to_string(info.mtimeNs)));
  return key == 0 ? 1 : key;  // 0 counts as stored in every key file
}

std::string ClearedAttrStore() { return SetupDir + "ATTRCLR.VDR"; }

// A missing file or key file means "not cleared", so the archive bit stays visible.
bool IsAttrCleared(const std::string& path) {
  const std::int32_t key = ClearedAttrKey(path);
  p::FileInfo store;
  if (key == 0 || p::StatPath(ClearedAttrStore(), store) != p::kDosOk) return false;
  vdDataBase db;
  if (!db.Open(ClearedAttrStore())) return false;
  const bool found = db.Find(key);
  db.Close();
  return found;
}
}  // namespace

// dir must end with its separator, and the path must be spelled as in later GetFileAttr calls,
// since the key covers its text.
void ClearFileAttr(const std::string& dir, const std::string& name) {
  const std::int32_t key = ClearedAttrKey(dir + name);
  if (key == 0) return;
  vdDataBase db;
  if (!db.Open(ClearedAttrStore())) return;
  db.Add(key);
  db.Close();
}

std::uint16_t GetFileAttr(const std::string& name) {
  p::DirSearch search;
  p::DirEntry e;
  int r = search.First(name, p::faAnyFile, e);
  search.Close();
  LastFindResult = static_cast<std::uint16_t>(r);
  if (r != p::kDosOk) return 0;
  std::uint16_t attr = e.attr;
  if ((attr & p::faArchive) != 0 && IsAttrCleared(p::DirPart(name) + e.name))
    attr = static_cast<std::uint16_t>(attr & ~p::faArchive);
  return attr;
}

}  // namespace veldra
