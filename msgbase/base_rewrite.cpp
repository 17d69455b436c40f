#include "msgbase/base_rewrite.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr std::string_view kMarkerHead = "VELDRA base rewrite";
constexpr std::string_view kRename = "rename ";
constexpr std::string_view kRemove = "remove ";
constexpr std::string_view kCrc = "crc ";
constexpr char kWorkExt[] = ".rewrite";
// A marker lists a few names; anything much longer is not one of ours.
constexpr std::uint64_t kMaxMarkerSize = 65536;

BaseRewriteHook g_hook;

int Step(BaseRewriteStep step, const std::string& name) { return g_hook ? g_hook(step, name) : 0; }

std::string WorkPrefix(const std::string& finalName) { return "." + p::NamePart(finalName) + "."; }

// ".<final>.<digits>.rewrite"
bool IsWorkNameFor(std::string_view finalName, std::string_view name) {
  const std::string prefix = "." + std::string(finalName) + ".";
  const std::size_t ext = sizeof kWorkExt - 1;
  if (name.size() <= prefix.size() + ext || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - ext) != kWorkExt)
    return false;
  for (std::size_t i = prefix.size(); i < name.size() - ext; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::string Hex8(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

bool IsPlainFile(const std::string& path) {
  p::FileInfo info;
  return p::LinkStatPath(path, info) == p::kDosOk && info.isRegular;
}

int RemoveIfThere(const std::string& path) {
  const int r = p::RemoveFile(path);
  return r == p::kDosFileNotFound ? p::kDosOk : r;
}

int SyncDir(const std::string& anyPath) {
  int r = Step(BaseRewriteStep::SyncDir, p::DirPart(anyPath));
  return r != 0 ? r : p::SyncDirectoryOf(anyPath);
}

struct MarkerPlan {
  std::vector<std::pair<std::string, std::string>> renames;  // work, final (bare)
  std::vector<std::string> removes;
};

// True when text is a whole marker that names only what a rewrite makes.
bool ParseMarker(std::string_view text, MarkerPlan& plan) {
  const std::size_t crcAt = text.rfind(kCrc);
  if (crcAt == std::string_view::npos || crcAt == 0 || text[crcAt - 1] != '\n') return false;
  const std::string_view crcLine = text.substr(crcAt);
  if (crcLine.size() != kCrc.size() + 9 || crcLine.back() != '\n') return false;
  const std::string_view body = text.substr(0, crcAt);
  if (std::string(crcLine.substr(kCrc.size(), 8)) != Hex8(StrCrc32(body))) return false;
  std::size_t at = 0;
  bool first = true;
  while (at < body.size()) {
    const std::size_t lf = body.find('\n', at);
    if (lf == std::string_view::npos) return false;
    const std::string_view line = body.substr(at, lf - at);
    at = lf + 1;
    if (first) {
      if (line != kMarkerHead) return false;
      first = false;
    } else if (line.substr(0, kRename.size()) == kRename) {
      const std::string_view pair = line.substr(kRename.size());
      const std::size_t tab = pair.find('\t');
      if (tab == std::string_view::npos) return false;
      const std::string_view work = pair.substr(0, tab), fin = pair.substr(tab + 1);
      if (!IsBareFileName(fin) || !IsWorkNameFor(fin, work)) return false;
      plan.renames.emplace_back(std::string(work), std::string(fin));
    } else if (line.substr(0, kRemove.size()) == kRemove) {
      const std::string_view name = line.substr(kRemove.size());
      if (!IsBareFileName(name)) return false;
      plan.removes.emplace_back(name);
    } else {
      return false;
    }
  }
  return !first;
}

// Step 4 and 5 of a commit, from the plan alone; a work file that is gone
// was renamed already.
int CarryOut(const std::string& dir, const MarkerPlan& plan, const std::string& marker) {
  for (const auto& [work, fin] : plan.renames) {
    const std::string from = dir + work;
    if (!IsPlainFile(from)) continue;
    int r = Step(BaseRewriteStep::Rename, dir + fin);
    if (r == 0) r = p::RenameReplace(from, dir + fin);
    if (r != 0) return r;
  }
  for (const auto& name : plan.removes) {
    int r = Step(BaseRewriteStep::Remove, dir + name);
    if (r == 0) r = RemoveIfThere(dir + name);
    if (r != 0) return r;
  }
  int r = SyncDir(marker);
  if (r != 0) return r;
  r = Step(BaseRewriteStep::RemoveMarker, marker);
  if (r == 0) r = RemoveIfThere(marker);
  return r != 0 ? r : SyncDir(marker);
}

}  // namespace

TBaseRewrite::TBaseRewrite(std::string markerPath) : dir_(p::DirPart(markerPath)), marker_(std::move(markerPath)) {}

TBaseRewrite::~TBaseRewrite() {
  if (!committed_) Abort();
}

int TBaseRewrite::AddFile(const std::string& finalName, const std::string& backupName, platform::File*& file) {
  file = nullptr;
  if (committed_ || p::DirPart(finalName) != dir_) return p::kDosInvalidParameter;
  Entry e;
  e.finalName = finalName;
  e.backupName = backupName;
  e.file = std::make_unique<p::File>();
  const int r = p::CreateUniqueFile(dir_, WorkPrefix(finalName), kWorkExt, *e.file, e.workName, 0600);
  if (r != p::kDosOk) return r;
  file = e.file.get();
  entries_.push_back(std::move(e));
  return p::kDosOk;
}

void TBaseRewrite::DropFile(const std::string& name, const std::string& backupName) {
  Entry e;
  e.finalName = name;
  e.backupName = backupName;
  e.drop = true;
  entries_.push_back(std::move(e));
}

int TBaseRewrite::Checkpoint() { return Step(BaseRewriteStep::Build, {}); }

void TBaseRewrite::Abort() {
  for (auto& e : entries_) {
    if (e.file) e.file->Close();
    if (!e.workName.empty()) p::RemoveFile(e.workName);
    e.workName.clear();
  }
}

int TBaseRewrite::LinkBackups() {
  for (const auto& e : entries_) {
    if (e.backupName.empty() || !IsPlainFile(e.finalName)) continue;
    int r = Step(BaseRewriteStep::LinkBackup, e.backupName);
    if (r == 0) r = RemoveIfThere(e.backupName);
    if (r == 0) r = p::LinkNoReplace(e.finalName, e.backupName);
    if (r != 0) return r;
  }
  return p::kDosOk;
}

int TBaseRewrite::WriteMarker() {
  std::string text = std::string(kMarkerHead) + "\n";
  for (const auto& e : entries_) {
    if (e.drop)
      text += std::string(kRemove) + p::NamePart(e.finalName) + "\n";
    else
      text += std::string(kRename) + p::NamePart(e.workName) + "\t" + p::NamePart(e.finalName) + "\n";
  }
  text += std::string(kCrc) + Hex8(StrCrc32(text)) + "\n";
  int r = Step(BaseRewriteStep::WriteMarker, marker_);
  if (r != 0) return r;
  p::File f;
  if ((r = f.CreateNew(marker_, 0600)) != p::kDosOk) return r;
  r = f.Write(text.data(), text.size());
  if (r == p::kDosOk) r = f.Sync();
  const int c = f.Close();
  if (r == p::kDosOk) r = c;
  if (r == p::kDosOk) r = SyncDir(marker_);
  return r;
}

int TBaseRewrite::Commit(bool keepBackups) {
  if (committed_) return p::kDosInvalidParameter;
  int r = p::kDosOk;
  for (auto& e : entries_) {
    if (e.drop) continue;
    r = Step(BaseRewriteStep::SyncFile, e.finalName);
    if (r == 0) r = e.file->Sync();
    p::FileInfo old;
    const mode_t perms = p::StatPath(e.finalName, old) == p::kDosOk ? (old.mode & 07777) : 0644;
    if (r == 0) r = p::SetOpenFileMode(*e.file, perms);
    const int c = e.file->Close();
    if (r == 0) r = c;
    if (r != 0) break;
  }
  if (r == 0 && keepBackups) r = LinkBackups();
  if (r != 0) {
    Abort();
    return r;
  }
  if ((r = WriteMarker()) != 0) {
    // The marker may be whole already: the work files may go only once it
    // is gone for certain, or a later open would finish half a rewrite.
    if (RemoveIfThere(marker_) == p::kDosOk && p::SyncDirectoryOf(marker_) == p::kDosOk) Abort();
    else committed_ = true;
    return r;
  }
  committed_ = true;
  MarkerPlan plan;
  for (const auto& e : entries_) {
    if (e.drop)
      plan.removes.push_back(p::NamePart(e.finalName));
    else
      plan.renames.emplace_back(p::NamePart(e.workName), p::NamePart(e.finalName));
  }
  return CarryOut(dir_, plan, marker_);
}

int FinishBaseRewrite(const std::string& markerPath, const std::vector<std::string>& finalNames, bool clearOrphans) {
  const std::string dir = p::DirPart(markerPath);
  p::FileInfo info;
  if (p::LinkStatPath(markerPath, info) == p::kDosOk) {
    MarkerPlan plan;
    std::string text;
    const bool whole = info.isRegular && info.size <= kMaxMarkerSize &&
                       p::ReadWholeFile(markerPath, text) == p::kDosOk && ParseMarker(text, plan);
    if (whole) {
      const int r = CarryOut(dir, plan, markerPath);
      if (r != p::kDosOk) return r;
    } else if (clearOrphans && info.isRegular) {
      const int r = p::RemoveFile(markerPath);
      if (r != p::kDosOk) return r;
    }
  }
  if (!clearOrphans) return p::kDosOk;
  std::vector<std::string> names;
  int r = p::ListDirectory(dir.empty() ? "." : dir, names);
  if (r != p::kDosOk) return r;
  for (const auto& name : names) {
    for (const auto& fin : finalNames) {
      if (!IsWorkNameFor(p::NamePart(fin), name) || !IsPlainFile(dir + name)) continue;
      if ((r = RemoveIfThere(dir + name)) != p::kDosOk) return r;
      break;
    }
  }
  return p::kDosOk;
}

void SetBaseRewriteHookForTests(BaseRewriteHook hook) { g_hook = std::move(hook); }

}  // namespace veldra
