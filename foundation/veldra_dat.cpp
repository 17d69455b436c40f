#include "foundation/veldra_dat.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

using platform::File;

constexpr std::size_t kHeadLen = 3;  // length (2) and type (1)

// The cursor of the last find: the wanted type, the position after the record
// found last and that record's stored length. Delete and rewrite act only
// while `found` says the last find returned a record.
struct DbCursor {
  RecTypes wanted = RecTypes::Deleted;
  std::uint64_t pos = 0;
  std::uint16_t length = 0;
  bool found = false;
};

DbCursor g_cursor;

int OpenDb(File& f, bool create) { return OpenFileRetry(f, DbaseFileName(), create); }

void Checked(int r, const char* step) {
  if (r != platform::kDosOk) CheckResult(r, std::string(step) + " " + DbaseFileName());
}

void CloseDb(File& f) { Checked(f.Close(), "close"); }

bool ScanDbRecord(platform::File& file, RecTypes wanted, void* data, std::size_t capacity,
                  std::uint16_t& length);

bool ScanFromCursor(File& f, void* data, std::size_t capacity, std::uint16_t& length) {
  bool found = ScanDbRecord(f, g_cursor.wanted, data, capacity, length);
  g_cursor.pos = f.Position();
  g_cursor.length = found ? length : 0;
  g_cursor.found = found;
  return found;
}

}  // namespace

std::string DbaseFileName() {
  return ResolveFileName(WithSlash(SetupDir) + "VELDRA.DAT");
}

void ResetDbaseForTests() { g_cursor = DbCursor{}; }

namespace {

// Reads on from the file's position to the next record of the wanted type.
// Its data go into data, at most capacity bytes (a longer record's rest is
// skipped); length gets the stored length. False at the end of the file, or
// at a record cut short by the end of the file.
bool ScanDbRecord(File& file, RecTypes wanted, void* data, std::size_t capacity, std::uint16_t& length) {
  std::uint64_t size = 0;
  Checked(file.Size(size), "size");
  for (;;) {
    std::uint8_t head[kHeadLen];
    std::size_t got = 0;
    Checked(file.Read(head, kHeadLen, &got), "read");
    if (got < kHeadLen) return false;
    std::uint16_t n = static_cast<std::uint16_t>(head[0] | head[1] << 8);
    std::uint64_t start = file.Position();
    // A record that runs past the end was cut short: it ends the walk.
    if (start + n > size) return false;
    // A record of length 0 carries nothing to return; the walk goes past it.
    if (static_cast<RecTypes>(head[2]) == wanted && n > 0) {
      std::size_t take = std::min<std::size_t>(n, capacity);
      Checked(file.Read(data, take), "read");
      Checked(file.Seek(start + n), "seek");
      length = n;
      return true;
    }
    Checked(file.Seek(start + n), "seek");
  }
}

}  // namespace

bool FindFirstDbRecord(RecTypes type, void* data, std::size_t capacity, std::uint16_t& length) {
  g_cursor = DbCursor{};
  g_cursor.wanted = type;
  File f;
  if (OpenDb(f, false) != platform::kDosOk) return false;
  bool found = ScanFromCursor(f, data, capacity, length);
  CloseDb(f);
  return found;
}

bool FindNextDbRecord(void* data, std::size_t capacity, std::uint16_t& length) {
  File f;
  if (OpenDb(f, false) != platform::kDosOk) {
    g_cursor.found = false;
    return false;
  }
  Checked(f.Seek(g_cursor.pos), "seek");
  bool found = ScanFromCursor(f, data, capacity, length);
  CloseDb(f);
  return found;
}

bool AppendDbRecord(RecTypes type, std::uint16_t length, const void* data) {
  File f;
  if (OpenDb(f, true) != platform::kDosOk) return false;
  // One write, so a record never lands in the file without its head.
  std::string rec(kHeadLen + length, '\0');
  rec[0] = static_cast<char>(length & 0xFF);
  rec[1] = static_cast<char>(length >> 8);
  rec[2] = static_cast<char>(type);
  if (length) std::memcpy(rec.data() + kHeadLen, data, length);
  std::uint64_t size = 0;
  Checked(f.Size(size), "size");
  Checked(f.WriteAt(size, rec.data(), rec.size()), "write");
  CloseDb(f);
  return true;
}

bool DeleteDbRecord() {
  if (!g_cursor.found) return false;
  File f;
  if (OpenDb(f, false) != platform::kDosOk) return false;
  const std::uint8_t deleted = static_cast<std::uint8_t>(RecTypes::Deleted);
  Checked(f.WriteAt(g_cursor.pos - g_cursor.length - 1, &deleted, 1), "write");
  CloseDb(f);
  return true;
}

bool RewriteDbRecord(const void* data, std::size_t size) {
  if (!g_cursor.found) return false;
  File f;
  if (OpenDb(f, false) != platform::kDosOk) return false;
  std::size_t n = std::min<std::size_t>(g_cursor.length, size);
  Checked(f.WriteAt(g_cursor.pos - g_cursor.length, data, n), "write");
  CloseDb(f);
  return true;
}

int PackDbFile() {
  std::string name = DbaseFileName();
  std::string old;
  int r = platform::ReadWholeFile(name, old);
  if (r == platform::kDosFileNotFound || r == platform::kDosPathNotFound) return platform::kDosOk;
  if (r != platform::kDosOk) return r;

  std::string packed;
  packed.reserve(old.size());
  std::size_t pos = 0;
  while (pos < old.size()) {
    if (old.size() - pos < kHeadLen ||
        old.size() - pos - kHeadLen <
            static_cast<std::size_t>(static_cast<std::uint8_t>(old[pos]) | static_cast<std::uint8_t>(old[pos + 1]) << 8)) {
      // A record that runs past the end: the file is damaged there. Packing
      // would have to drop whatever lies behind the bad length, so the file
      // is left exactly as it is.
      LogLine(1, LogSet::Main, '?',
              "Msg  " + name + " is damaged at byte " + std::to_string(pos) + ": not packed");
      return platform::kDosDiskRead;
    }
    std::size_t n = static_cast<std::uint8_t>(old[pos]) | static_cast<std::uint8_t>(old[pos + 1]) << 8;
    if (static_cast<RecTypes>(old[pos + 2]) != RecTypes::Deleted) packed.append(old, pos, kHeadLen + n);
    pos += kHeadLen + n;
  }
  if (packed.size() == old.size()) return platform::kDosOk;  // nothing deleted
  g_cursor.found = false;  // positions of the old layout mean nothing now
  if (packed.empty()) return platform::RemoveFile(name);
  return platform::ReplaceFileContents(name, packed);
}

}  // namespace veldra
