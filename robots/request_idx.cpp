#include "robots/request_idx.h"

#include <string>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr unsigned kLockPollMs = 100;

// A decimal number of up to 32 bits, unsigned; 0 when the text is no such
// number. Dates are kept as their 32-bit pattern.
std::uint32_t IdxNumber(std::string_view s) {
  if (s.empty() || s.size() > 10) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(v);
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// The first word of rest (up to its first blank) is taken off; rest keeps
// what follows it, trimmed.
std::string_view TakeWord(std::string_view& rest) {
  const std::size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : TrimView(rest.substr(blank + 1));
  return word;
}

// Fills out from the line, reusing its strings: the index search takes
// every file line of a large index through here.
void ParseInto(std::string_view line, RequestIdxLine& out) {
  out.kind = IdxLineKind::Other;
  out.path.clear();
  out.tag.clear();
  out.group = -1;
  out.level = 0;
  out.name.clear();
  out.size = out.date = 0;
  if (line.empty()) return;
  const char kind = line.front();
  std::string_view rest = line.substr(1);
  switch (kind) {
    case kIdxCompiledHeader:
    case kIdxImportHeader: {
      out.kind = kind == kIdxCompiledHeader ? IdxLineKind::CompiledHeader : IdxLineKind::ImportHeader;
      out.path = TakeWord(rest);
      out.tag = TakeWord(rest);
      const std::uint32_t group = IdxNumber(rest);
      out.group = group <= 255 ? static_cast<int>(group) : -1;
      break;
    }
    case kIdxDirHeader:
      out.kind = IdxLineKind::DirHeader;
      out.path = TakeWord(rest);
      if (!rest.empty()) out.level = rest.front();
      break;
    case kIdxFileLine: {
      out.kind = IdxLineKind::File;
      out.name = TakeWord(rest);
      const std::uint32_t size = IdxNumber(TakeWord(rest));
      out.size = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(size);
      out.date = static_cast<std::int32_t>(IdxNumber(rest));
      break;
    }
    default: break;
  }
}

}  // namespace

std::string RequestIdxPath() { return ResolveFileName(SetupDir + "REQUEST.IDX"); }

bool RequestIdxLock::Acquire(unsigned waitMs) {
  if (Held()) return true;
  const std::string name = ResolveFileName(SetupDir + "REQUEST.LCK");
  const p::OpenMode mode{p::Access::ReadWrite, p::Share::DenyAll};
  int r = file_.Open(name, mode);
  if (r == p::kDosFileNotFound) {
    r = file_.CreateNew(name, 0644);
    // Two writers may create it at once: the one that loses opens the other's.
    if (r != p::kDosOk) r = file_.Open(name, mode);
  }
  if (r != p::kDosOk) {
    file_.Close();
    return false;
  }
  for (unsigned waited = 0;; waited += kLockPollMs) {
    if (file_.TryLock(p::Share::DenyAll) == p::kDosOk) return true;
    if (waited >= waitMs) break;
    p::SleepMs(kLockPollMs);
  }
  file_.Close();
  return false;
}

void RequestIdxLock::Release() { file_.Close(); }

bool AddToRequestIdx(std::string_view name) {
  // A name with a line end in it would forge index lines.
  if (!CurFileEcho || !IsBareFileName(name)) return false;
  const std::string path = RequestIdxPath();
  if (!p::IsRegularFile(path)) return false;
  RequestIdxLock lock;
  if (!lock.Acquire()) return false;
  // Opened under the lock: a rewrite that ended before it has put its new
  // file under the name, and this append goes there.
  p::File idx;
  if (idx.OpenAppendReadable(path, false) != p::kDosOk) return false;
  const FileMGRrec& area = *CurFileEcho;
  std::string lines;
  lines += kIdxImportHeader;
  lines += std::string(area.DestDir.view()) + " " + std::string(area.Tag.view()) + " " + std::to_string(area.Group) + "\n";
  lines += kIdxFileLine;
  lines += std::string(name) + "\n";
  lines = AfterLastLine(idx, lines, "\n");
  // One write: the two lines land together even beside a writer that takes
  // no lock.
  CheckResult(idx.Write(lines.data(), lines.size()), "Write " + path);
  CheckResult(idx.Close(), "Close " + path);
  return true;
}

RequestIdxLine ParseRequestIdxLine(std::string_view line) {
  RequestIdxLine out;
  ParseInto(line, out);
  return out;
}

void RequestIdxReader::TakeHeader(const RequestIdxLine& line) {
  eligible_ = false;
  dir_ = line.path;
  // Only "/" ends a directory here: a name joined to "files\" would be one
  // file name with a backslash in it, not a file of that directory.
  dir_ = WithSlash(dir_);
  tag_ = line.kind == IdxLineKind::DirHeader ? std::string() : line.tag;
  password_ = dir_.empty() || !requester_.pathPassword ? std::string() : requester_.pathPassword(dir_);
  // A header without a directory would make its names relative to wherever
  // the processor runs.
  if (dir_.empty()) return;
  if (line.kind == IdxLineKind::DirHeader) {
    switch (line.level) {
      case '0': eligible_ = true; break;
      case '1': eligible_ = requester_.listed; break;
      case '2': eligible_ = requester_.listed && requester_.isProtected; break;
      default: break;
    }
    return;
  }
  if (line.group < 0) return;
  const auto group = static_cast<std::uint8_t>(line.group);
  bool allowed = false;
  for (const GroupArray& set : requester_.groups) allowed = allowed || set.has(group);
  if (!allowed) return;
  // Areas that share a directory are offered once; an appended header names
  // a file that the compiled part may not hold yet, so it always counts.
  eligible_ = line.kind == IdxLineKind::ImportHeader || !requester_.pathSearched || !requester_.pathSearched(dir_);
}

bool RequestIdxReader::Take(std::string_view line) {
  if (line.empty()) return false;
  switch (line.front()) {
    case kIdxCompiledHeader:
    case kIdxImportHeader:
    case kIdxDirHeader: TakeHeader(ParseRequestIdxLine(line)); return false;
    case kIdxFileLine:
      if (!eligible_) return false;
      ParseInto(line, file_);
      // The name is joined to the header's directory and handed to the
      // mailer: it must not lead out of it.
      return IsBareFileName(file_.name);
    default: return false;
  }
}

}  // namespace veldra
