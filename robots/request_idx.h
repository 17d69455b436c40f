#pragma once
// "REQUEST.IDX": the text index in SetupDir through which file requests find
// requestable files without listing every area directory. The utility VDRUTIL
// compiles it whole; while it exists, the TIC import appends two lines for
// every file it imports, so a new file can be requested before the next
// compilation.
//
// Each line starts with a control byte that tells its kind; the fields after
// it are separated by single blanks:
//   chr 4   area header, compiled         path tag group
//   chr 5   area header, appended         path tag group
//   chr 12  directory without a fileecho  path level
//   chr 6   file line                     name size date (appended: name alone)
//   other   ignored
// path is the area directory ending in "/", tag the fileecho tag, group its
// group number (0-255), level "0" (everyone), "1" (listed systems) or "2"
// (listed systems that gave a password), size the file size in bytes, date
// the file time, all in decimal. A file line belongs to the nearest header
// above it; file lines before the first header belong to none.
//
// Appends and whole rewrites exclude each other through an exclusive lock on
// "REQUEST.LCK" beside the index: a rewrite renames a new file over the name,
// and an append made to the old file meanwhile would be lost with it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/byteset.h"
#include "platform/file.h"

namespace veldra {

inline constexpr char kIdxCompiledHeader = 4;
inline constexpr char kIdxImportHeader = 5;
inline constexpr char kIdxFileLine = 6;
inline constexpr char kIdxDirHeader = 12;

// SetupDir + "REQUEST.IDX", found whatever the case of its name.
std::string RequestIdxPath();

// The exclusive lock on SetupDir + "REQUEST.LCK" (created when missing),
// held from Acquire until Release or the end of the object. Whatever
// appends to REQUEST.IDX or replaces it whole takes it first.
class RequestIdxLock {
 public:
  RequestIdxLock() = default;
  ~RequestIdxLock() { Release(); }
  RequestIdxLock(const RequestIdxLock&) = delete;
  RequestIdxLock& operator=(const RequestIdxLock&) = delete;

  // Tries every 100 ms for up to waitMs; false when the lock file cannot be
  // opened or another holds the lock all that time.
  bool Acquire(unsigned waitMs = 30000);
  void Release();
  bool Held() const { return file_.IsOpen(); }

 private:
  platform::File file_;
};

// Appends the current fileecho (CurFileEcho: its directory, tag and group)
// and one file name to the index, under its lock: a chr 5 header and a chr 6
// line. Nothing happens (false) when the index does not exist or cannot be
// opened, its lock cannot be had, there is no current fileecho, or the name
// is no bare file name. A write error after the open throws RunTimeError.
bool AddToRequestIdx(std::string_view name);

// One index line taken apart; the fields keep their case.
enum class IdxLineKind : std::uint8_t { Other, CompiledHeader, ImportHeader, DirHeader, File };
struct RequestIdxLine {
  IdxLineKind kind = IdxLineKind::Other;
  std::string path;        // headers
  std::string tag;         // area headers
  int group = -1;          // area headers; -1 when not 0-255
  char level = 0;          // directory headers; 0 when missing
  std::string name;        // file lines
  std::int32_t size = 0;   // file lines; 0 when missing or no number
  std::int32_t date = 0;   // file lines; 0 when missing or no number
};

// What the reading rules need to know of a request.
struct RequestIdxRequester {
  std::array<GroupArray, 3> groups{};  // the three allowed group sets
  bool listed = false;
  bool isProtected = false;
  // True when the directory was searched before in this request; records it
  // otherwise. Asked only for compiled headers whose group is allowed.
  std::function<bool(const std::string& dir)> pathSearched;
  // The directory's password; empty when it has none.
  std::function<std::string(const std::string& dir)> pathPassword;
};

// One pass through the index: Take is given each line in file order and
// says whether it is a file line to offer to the request, under the current
// header. Paths, tags and names are compared without regard to ASCII case
// (by upper-cased copies) and given as written.
class RequestIdxReader {
 public:
  explicit RequestIdxReader(RequestIdxRequester requester) : requester_(std::move(requester)) {}

  bool Take(std::string_view line);

  const RequestIdxLine& file() const { return file_; }  // the file line taken
  const std::string& dir() const { return dir_; }       // its header's directory, with "/"
  const std::string& tag() const { return tag_; }       // empty for a directory header
  const std::string& dirPassword() const { return password_; }

 private:
  void TakeHeader(const RequestIdxLine& line);
  RequestIdxRequester requester_;
  bool eligible_ = false;
  std::string dir_, tag_, password_;
  RequestIdxLine file_;
};

// ---- For tests ----

// At most the first 255 characters of a line are read (as the text reader
// gives them).
RequestIdxLine ParseRequestIdxLine(std::string_view line);

}  // namespace veldra
