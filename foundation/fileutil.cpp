#include "foundation/fileutil.h"

#include <iostream>
#include <limits>
#include <vector>

#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

std::uint16_t LastFindResult = 0;
MoveErrorType LastMoveError = SuccesMove;

namespace {

bool forceMoveCopy = false;

bool MakeParentDirs(const std::string& fileName) {
  std::string dir = p::DirPart(fileName);
  return !dir.empty() && MakeDirPath(dir);
}

}  // namespace

// ---- Opening and creating ----

int OpenFileRetry(p::File& file, const std::string& name, bool create) {
  int r = file.OpenDefault(name);
  if (!create) return r;
  if (r == p::kDosPathNotFound) MakeParentDirs(name);
  if (r == p::kDosFileNotFound || r == p::kDosPathNotFound) {
    r = RewriteFileRetry(file, name);
    if (r == p::kDosOk) {
      CheckResult(file.Close(), "Close " + name);
      r = file.OpenDefault(name);
    }
  }
  return r;
}

int RewriteFileRetry(p::File& file, const std::string& name) {
  int r = file.Create(name);
  if (r == p::kDosPathNotFound && MakeParentDirs(name)) r = file.Create(name);
  return r;
}

int OpenTextRetry(TextFile& tf, bool create) {
  int r = tf.Reset();
  if (!create) return r;
  if (r == p::kDosPathNotFound) MakeParentDirs(tf.name);
  if (r == p::kDosFileNotFound) {
    r = RewriteTextRetry(tf);
    if (r == p::kDosOk) {
      CheckResult(tf.Close(), "Close " + tf.name);
      r = tf.Reset();
    }
  }
  return r;
}

int RewriteTextRetry(TextFile& tf) {
  int r = tf.Rewrite();
  if (r == p::kDosPathNotFound && MakeParentDirs(tf.name)) r = tf.Rewrite();
  return r;
}

int AppendTextRetry(TextFile& tf) {
  int r = tf.Append(false);
  if (r == p::kDosFileNotFound || r == p::kDosPathNotFound) return RewriteTextRetry(tf);
  return r;
}

// ---- Files of lines that several writers append to ----

std::string AfterLastLine(p::File& f, std::string_view text, std::string_view lineEnd) {
  std::uint64_t size = 0;
  char last = '\n';
  std::size_t got = 0;
  if (f.Size(size) != p::kDosOk || size == 0 || f.ReadAt(size - 1, &last, 1, &got) != p::kDosOk || got != 1 ||
      last == '\n')
    return std::string(text);
  const std::string_view end = last == '\r' && lineEnd == "\r\n" ? std::string_view("\n") : lineEnd;
  std::string bytes;
  bytes.reserve(end.size() + text.size());
  bytes.append(end).append(text);
  return bytes;
}

// ---- Files by name ----

int EraseFile(const std::string& name) {
  int r = p::RemoveFile(name);
  // DOS refused to erase read-only files until their attributes were cleared;
  // the second try is kept for the same transient refusals here.
  if (r == p::kDosAccessDenied) r = p::RemoveFile(name);
  return r;
}

int TruncateFile(const std::string& name) {
  p::File f;
  int r = f.OpenNoFollow(name);  // never empties a file through a link
  if (r == p::kDosOk) {
    CheckResult(f.TruncateTo(0), "Truncate " + name);
    CheckResult(f.Close(), "Close " + name);
  }
  return r;
}

int RenameFileTo(const std::string& oldName, const std::string& newName) {
  return p::RenameNoReplace(oldName, newName);
}

std::int32_t GetFileSize(const std::string& name) {
  std::uint64_t size = 0;
  p::FileInfo info;
  if (p::StatPath(name, info) == p::kDosOk && info.isRegular) {
    LastFindResult = 0;
    size = info.size;
  } else {
    p::DirSearch search;
    p::DirEntry e;
    int r = search.First(name, 0, e);
    search.Close();
    LastFindResult = static_cast<std::uint16_t>(r);
    if (r != p::kDosOk) return 0;
    size = e.size;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(size > kMax ? kMax : size);
}

std::int64_t GetFileTime(const std::string& name) {
  p::File f;
  if (OpenPlainFileForReading(f, name) != p::kDosOk) return 0;
  std::int64_t t = 0;
  if (f.ModTime(t) != p::kDosOk) t = 0;
  CheckResult(f.Close(), "Close " + name);
  return t;
}

bool SetFileTime(const std::string& name, std::int64_t) {
  p::File f;
  if (OpenPlainFileForReading(f, name) != p::kDosOk) return false;
  f.Close();
  return true;
}

bool SwapFiles(const std::string& a, const std::string& b) {
  const std::string work = p::DirPart(a) + "EXC$$$.TMP";
  if (p::RenameNoReplace(a, work) != p::kDosOk) return false;
  if (p::RenameNoReplace(b, a) != p::kDosOk) {
    p::RenameNoReplace(work, a);
    return false;
  }
  if (p::RenameNoReplace(work, b) != p::kDosOk) {
    // Put both back rather than leave A's content under the work name.
    if (p::RenameNoReplace(a, b) == p::kDosOk) p::RenameNoReplace(work, a);
    return false;
  }
  return true;
}

bool ReplaceFile(p::File& target, p::File& source) {
  if (!target.IsOpen()) throw RunTimeError(p::kDosFileNotOpen, "Close: file not open", "ReplaceFile");
  if (!source.IsOpen()) throw RunTimeError(p::kDosFileNotOpen, "Close: file not open", "ReplaceFile");
  const std::string targetName = target.path(), sourceName = source.path();
  CheckResult(target.Close(), "Close " + targetName);
  CheckResult(source.Close(), "Close " + sourceName);
  // One rename over the target: at every moment the name holds the whole old
  // or the whole new content, never nothing.
  if (p::RenameReplace(sourceName, targetName) != p::kDosOk) return false;
  return target.OpenDefault(targetName) == p::kDosOk;
}

void ResetLastMoveErrorForTests() {
  LastMoveError = SuccesMove;
  forceMoveCopy = false;
}

void SetMoveCopyForTests(bool forced) { forceMoveCopy = forced; }

MoveErrorType MoveFileChecked(const std::string& sourceDir, const std::string& destDir,
                              const std::string& name) {
  LastMoveError = SuccesMove;
  std::string src = sourceDir.empty() ? p::CurrentDir() : sourceDir;
  // A directory still empty here stands for the root.
  src = src.empty() ? "/" : WithSlash(src);
  const std::string dst = destDir.empty() ? "/" : WithSlash(destDir);
  if (src == dst) return LastMoveError;

  const std::string from = src + name, to = dst + name;
  if (!forceMoveCopy && p::RenameNoReplace(from, to) == p::kDosOk) return LastMoveError;

  // The rename failed. An existing target is never replaced; otherwise the
  // file may lie on another file system than the destination: copy it there
  // (the copy gets its final name only once it is whole), then erase it here.
  p::FileInfo fromInfo, toInfo, dstInfo;
  if (p::StatPath(to, toInfo) == p::kDosOk && toInfo.exists) return LastMoveError = UnknownError;
  if (p::StatPath(from, fromInfo) != p::kDosOk || !fromInfo.isRegular) return LastMoveError = UnknownError;
  if (p::StatPath(dst, dstInfo) != p::kDosOk || !dstInfo.isDir) return LastMoveError = UnknownError;
  if (!forceMoveCopy && dstInfo.device == fromInfo.device) return LastMoveError = UnknownError;
  if (p::CopyFileData(from, to, false) != p::kDosOk) return LastMoveError = UnknownError;
  if (p::RemoveFile(from) != p::kDosOk) {
    // Two copies would make the caller believe the move failed while the file
    // was delivered: take the copy back.
    p::RemoveFile(to);
    return LastMoveError = UnknownError;
  }
  return LastMoveError;
}

std::string MoveErrorText(std::string_view unchanged) {
  switch (LastMoveError) {
    case SuccesMove: return std::string(unchanged);
    case UnknownError: return "Unknown error";
    case FileNotFound: return "File not found";
    case ShareViolation: return "Share violation";
    case FileAccessDenied: return "File access denied";
    case PathNotFound: return "Path not found";
    case InsufficientSpace: return "Insufficient disk space";
  }
  return std::string(unchanged);
}

int OpenPlainFileForReading(p::File& file, const std::string& name) {
  p::FileInfo info;
  const int r = p::StatPath(name, info);
  if (r != p::kDosOk) return r;
  if (!info.isRegular) return p::kDosAccessDenied;
  return file.Open(name, p::OpenMode{p::Access::Read, p::Share::DenyNone});
}

// ---- Directories, names and the rest ----

bool DirExists(const std::string& dir) {
  if (dir.empty()) return true;
  // "Can be entered" is the test: a directory without search permission
  // cannot hold our files.
  return p::CanEnterDirectory(WithoutSeparator(dir));
}

bool ChangeToDir(const std::string& dir) {
  std::string d = dir;
  for (char& c : d)
    if (c == '\\') c = '/';
  d = WithoutSeparator(d);
  return !d.empty() && p::ChangeDir(d) == p::kDosOk;
}

bool MakeDirPath(const std::string& dir) {
  if (dir.empty()) return false;
  const std::string d = WithoutSeparator(dir);
  p::MakeDirPath(d);
  return p::IsDirectory(d);
}

std::int64_t DiskFreeAt(const std::string& dir) {
  // Through "<dir>/.": only a directory that can be entered is asked (what
  // DirExists tests), in one call.
  return p::DiskFree(dir.empty() ? "." : WithoutSeparator(dir) + "/.");
}

std::string ResolveFileName(const std::string& path) {
  if (p::IsRegularFile(path)) return path;
  const std::string dir = p::DirPart(path), name = p::NamePart(path);
  if (name.empty()) return path;
  const std::string upper = longtext::UpperStr(name);
  for (const std::string& candidate : {dir + upper, dir + longtext::LowerStr(name)})
    if (p::IsRegularFile(candidate)) return candidate;
  std::vector<std::string> entries;
  if (p::ListDirectory(dir.empty() ? "." : dir, entries) != p::kDosOk) return path;
  for (const std::string& entry : entries)
    if (longtext::UpperStr(entry) == upper && p::IsRegularFile(dir + entry)) return dir + entry;
  return path;
}

std::string FindInPath(const std::string& name) {
  // A name with its directory is taken as given only when it is absolute: a
  // relative one would be found in the current directory, which may be an
  // unpack directory of received archives.
  if (!name.empty() && name[0] == '/' && p::IsExecutableFile(name)) return name;
  std::string program = p::NamePart(name);
  if (!program.empty() && program.back() == '.') program.pop_back();
  const std::string pathText = p::GetEnv("PATH");
  std::cout << "Looking for " << program << " in path " << pathText << std::endl;
  if (program.empty()) return {};

  std::vector<std::string> dirs;
  for (std::size_t start = 0; start <= pathText.size();) {
    std::size_t colon = pathText.find(':', start);
    if (colon == std::string::npos) colon = pathText.size();
    std::string dir = pathText.substr(start, colon - start);
    // Empty and relative entries name the current directory or lie below it.
    if (!dir.empty() && dir[0] == '/') dirs.push_back(WithSlash(dir));
    start = colon + 1;
  }
  std::vector<std::string> candidates{program};
  if (program.find('.') == std::string::npos)
    for (const char* ext : {".EXE", ".COM", ".BAT", ".BTM", ".CMD"}) candidates.push_back(program + ext);
  // Each directory is listed at most once, for names written in another case
  // than the file's (configurations written for DOS say "PKUNZIP.EXE").
  std::vector<std::vector<std::pair<std::string, std::string>>> listings(dirs.size());
  std::vector<bool> listed(dirs.size(), false);
  for (const std::string& candidate : candidates) {
    const std::string upper = longtext::UpperStr(candidate);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      if (p::IsExecutableFile(dirs[i] + candidate)) return dirs[i] + candidate;
      if (!listed[i]) {
        std::vector<std::string> names;
        p::ListDirectory(dirs[i], names);
        for (std::string& n : names) listings[i].emplace_back(longtext::UpperStr(n), std::move(n));
        listed[i] = true;
      }
      for (const auto& [entryUpper, entry] : listings[i])
        if (entryUpper == upper && p::IsExecutableFile(dirs[i] + entry)) return dirs[i] + entry;
    }
  }
  return {};
}

void ExpandEnvMacro(std::string& text, char delim) {
  const std::size_t first = text.find(delim);
  if (first == std::string::npos) return;
  const std::size_t second = text.find(delim, first + 1);
  if (second == std::string::npos) return;
  const std::string value = EnvValueStub(longtext::UpperStr(text.substr(first + 1, second - first - 1)));
  text = text.substr(0, first) + value + text.substr(second + 1);
}

}  // namespace veldra
