/*
 * Replaces a set of files in one directory as a unit, so that a cut-off at some point can be
 * finished or undone from a checksummed text marker. TBaseRewrite gathers entries through AddFile
 * and DropFile; Commit turns them into marker text, writes it, parses that same text into a
 * MarkerPlan and hands the plan to CarryOut. FinishBaseRewrite gets its plan from the marker on
 * disk and, after comparing file sizes, uses the same CarryOut, so a live commit and a later
 * recovery share one path. Results are integer codes: zero is success, and the first other value
 * is what the caller gets.
 */
#include "msgbase/base_rewrite.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "msgbase/base_io.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// These words, with their trailing spaces, are the on-disk format. ParseMarker compares them
// exactly, so after a change here a marker that already stands would no longer count as a commit.
constexpr std::string_view kMarkerHead = "VELDRA base rewrite";
constexpr std::string_view kRename = "rename ";
constexpr std::string_view kRemove = "remove ";
constexpr std::string_view kCrc = "crc ";
constexpr char kWorkExt[] = ".rewrite";
// A marker lists a few names; anything much longer is not one of ours.
constexpr std::uint64_t kMaxMarkerSize = 65536;

BaseRewriteHook g_hook;

// Runs ahead of the real operation; callers skip that operation when the result is not zero, so a
// test can fail a step without touching the disk.
int Step(BaseRewriteStep step, const std::string& name) { return g_hook ? g_hook(step, name) : 0; }

// Must agree with the prefix built in IsWorkNameFor, or work files would be refused in markers and
// passed over by the clearing. The directory is dropped: "base/a.dat" gives ".a.dat.".
std::string WorkPrefix(const std::string& finalName) { return "." + p::NamePart(finalName) + "."; }

// ".<final>.<digits>.rewrite"
bool IsWorkNameFor(std::string_view finalName, std::string_view name) {
  const std::string prefix = "." + std::string(finalName) + ".";
  const std::size_t ext = sizeof kWorkExt - 1;
  // The length test comes first: it leaves room for at least one digit and keeps name.size() - ext
  // from wrapping. For "a.dat" the prefix takes 7 characters and the extension 8, so the shortest
  // match is ".a.dat.1.rewrite" with 16.
  if (name.size() <= prefix.size() + ext || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - ext) != kWorkExt)
    return false;
  // Digits alone may stand in the middle, so one file does not claim another's work file:
  // ".a.5.1.rewrite" belongs to "a.5", and for "a" the middle "5.1" fails on its dot.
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
  // A missing file counts as done, which lets a removal that was cut off be run again from the
  // start.
  return r == p::kDosFileNotFound ? p::kDosOk : r;
}

int SyncDir(const std::string& anyPath) {
  int r = Step(BaseRewriteStep::SyncDir, p::DirPart(anyPath));
  return r != 0 ? r : p::SyncDirectoryOf(anyPath);
}

// The size of a plain file; -1 when there is none.
std::int64_t PlainSize(const std::string& path) {
  p::FileInfo info;
  // -1 keeps "no plain file" apart from an empty file, whose size is 0.
  if (p::LinkStatPath(path, info) != p::kDosOk || !info.isRegular) return -1;
  return static_cast<std::int64_t>(info.size);
}

std::string SizeText(std::int64_t size) { return size < 0 ? "-" : std::to_string(size); }

// A size field: decimal digits, or "-" for none.
bool ParseSize(std::string_view text, std::int64_t& size) {
  if (text == "-") {
    size = -1;
    return true;
  }
  // Eighteen digits reach at most 999999999999999999, which fits a signed 64-bit value, so the sum
  // below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + (c - '0');
  }
  return true;
}

// The fields of a line separated by TAB.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  // Empty fields are kept: n TABs give n + 1 fields, and an empty line gives one. ParseMarker
  // relies on this when it checks the exact count. The views point into the caller's text, which
  // must outlive them.
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) return out;
    at = tab + 1;
  }
}

struct PlannedRename {
  std::string work, fin;  // bare names
  std::int64_t oldSize = -1, newSize = 0;
};
struct PlannedRemove {
  std::string name;
  std::int64_t size = -1;
};
// Renames and removals are kept in separate lists, so CarryOut does all renames before the first
// removal, whatever the order of the marker's lines.
struct MarkerPlan {
  std::vector<PlannedRename> renames;
  std::vector<PlannedRemove> removes;
};

// True when text is a whole marker that names only what a rewrite makes.
bool ParseMarker(std::string_view text, MarkerPlan& plan) {
  // The last "crc " is taken, so a file name that contains those characters does not mislead the
  // search. The test for 0 also guards the look at the character before it.
  const std::size_t crcAt = text.rfind(kCrc);
  if (crcAt == std::string_view::npos || crcAt == 0 || text[crcAt - 1] != '\n') return false;
  const std::string_view crcLine = text.substr(crcAt);
  // After the keyword come exactly eight digits and the LF, 13 characters in all, so text cut
  // short or continued past the CRC line is refused.
  if (crcLine.size() != kCrc.size() + 9 || crcLine.back() != '\n') return false;
  const std::string_view body = text.substr(0, crcAt);
  // Compared as text, so the digits must be in upper case as Hex8 writes them. The sum covers the
  // body with its final LF, just as MarkerText computes it.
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
      const auto f = Fields(line.substr(kRename.size()));
      PlannedRename r;
      // The final name must be bare, which keeps the rename inside the marker's directory. The
      // work name needs no such test of its own: matching the final name, digits and extension
      // leaves no room for a path. ParseSize accepts "-" for both sizes, but a new file must have
      // a real one.
      if (f.size() != 4 || !IsBareFileName(f[1]) || !IsWorkNameFor(f[1], f[0]) || !ParseSize(f[2], r.oldSize) ||
          !ParseSize(f[3], r.newSize) || r.newSize < 0)
        return false;
      r.work = std::string(f[0]);
      r.fin = std::string(f[1]);
      plan.renames.push_back(std::move(r));
    } else if (line.substr(0, kRemove.size()) == kRemove) {
      const auto f = Fields(line.substr(kRemove.size()));
      PlannedRemove r;
      if (f.size() != 2 || !IsBareFileName(f[0]) || !ParseSize(f[1], r.size)) return false;
      r.name = std::string(f[0]);
      plan.removes.push_back(std::move(r));
    } else {
      // One unknown line refuses the whole marker. The plan may hold earlier lines by then, so
      // callers must not use it after a false result.
      return false;
    }
  }
  return !first;
}

// Step 4 and 5 of a commit, from the plan alone; a work file that is gone
// was renamed already.
int CarryOut(const std::string& dir, const MarkerPlan& plan, const std::string& marker) {
  // May be run again after stopping anywhere: finished renames and removals are passed over, and
  // the marker goes last.
  for (const auto& rn : plan.renames) {
    const std::string from = dir + rn.work;
    if (!IsPlainFile(from)) continue;
    int r = Step(BaseRewriteStep::Rename, dir + rn.fin);
    if (r == 0) r = p::RenameReplace(from, dir + rn.fin);
    if (r != 0) return r;
  }
  for (const auto& rm : plan.removes) {
    int r = Step(BaseRewriteStep::Remove, dir + rm.name);
    if (r == 0) r = RemoveIfThere(dir + rm.name);
    if (r != 0) return r;
  }
  // The renames and removals must be on disk before the marker goes. Otherwise a crash could keep
  // the marker's removal but lose a rename, with nothing left to say how to finish.
  int r = SyncDir(marker);
  if (r != 0) return r;
  r = Step(BaseRewriteStep::RemoveMarker, marker);
  if (r == 0) r = RemoveIfThere(marker);
  return r != 0 ? r : SyncDir(marker);
}

// The old base stands: the work files that are left go, then the marker.
int Abandon(const std::string& dir, const MarkerPlan& plan, const std::string& marker) {
  // Files listed for removal are left alone, because the old base still uses them.
  for (const auto& rn : plan.renames)
    if (int r = RemoveIfThere(dir + rn.work)) return r;
  int r = RemoveIfThere(marker);
  return r != 0 ? r : p::SyncDirectoryOf(marker);
}

// The files of the plan as they are now.
std::vector<BaseRewriteFile> Survey(const std::string& dir, const MarkerPlan& plan, bool& changed) {
  changed = false;
  std::vector<BaseRewriteFile> files;
  for (const auto& rn : plan.renames) {
    BaseRewriteFile f;
    f.finalName = dir + rn.fin;
    f.workName = dir + rn.work;
    const std::int64_t work = PlainSize(f.workName);
    // A missing work file is the sign that its rename took place; this decides which size the
    // final name should have.
    f.renamed = work < 0;
    f.newSize = rn.newSize;
    f.committedSize = f.renamed ? rn.newSize : rn.oldSize;
    // With an old size of 100 and a new size of 80, a work file of 80 beside a final file of 100
    // is unchanged, and so is no work file with a final file of 80. A final file of 120 counts as
    // changed in either state.
    if ((!f.renamed && work != rn.newSize) || PlainSize(f.finalName) != f.committedSize) changed = true;
    files.push_back(std::move(f));
  }
  for (const auto& rm : plan.removes) {
    const std::int64_t size = PlainSize(dir + rm.name);
    // A file already gone is no change, since an earlier CarryOut may have removed it.
    if (size >= 0 && size != rm.size) changed = true;
  }
  return files;
}

}  // namespace

TBaseRewrite::TBaseRewrite(std::string markerPath, std::string lockFile)
    : dir_(p::DirPart(markerPath)), marker_(std::move(markerPath)), lockFile_(std::move(lockFile)) {}

// Once committed, the work files still on disk belong to the marker's plan and must stay for the
// next open, so Abort is skipped.
TBaseRewrite::~TBaseRewrite() {
  if (!committed_) Abort();
  CloseLockFile();
}

int TBaseRewrite::AddFile(const std::string& finalName, const std::string& backupName, platform::File*& file) {
  file = nullptr;
  // The marker holds bare names, so every new file must share its directory. The directory text
  // itself is compared: another spelling of the same directory is refused.
  if (committed_ || p::DirPart(finalName) != dir_) return p::kDosInvalidParameter;
  Entry e;
  e.finalName = finalName;
  e.backupName = backupName;
  // Held by pointer so that the File handed to the caller keeps its address when entries_ grows
  // and moves its entries.
  e.file = std::make_unique<p::File>();
  int r = p::CreateUniqueFile(dir_, WorkPrefix(finalName), kWorkExt, *e.file, e.workName, 0600);
  if (r != p::kDosOk) return r;
  // Nobody else knows the new file yet: its lock is ours at once.
  if (finalName == lockFile_ && (r = p::TryLockRange(*e.file, 0, 1, true)) != p::kDosOk) {
    // The entry is not in entries_ yet, so Abort would not find this work file; it has to be
    // cleaned up here.
    e.file->Close();
    p::RemoveFile(e.workName);
    return r;
  }
  file = e.file.get();
  entries_.push_back(std::move(e));
  return p::kDosOk;
}

void TBaseRewrite::DropFile(const std::string& name, const std::string& backupName) {
  Entry e;
  e.finalName = name;
  e.backupName = backupName;
  // The entry has neither an open file nor a work name, so Commit must skip it when syncing and
  // Abort finds nothing to undo.
  e.drop = true;
  entries_.push_back(std::move(e));
}

int TBaseRewrite::Checkpoint() { return Step(BaseRewriteStep::Build, {}); }

void TBaseRewrite::Abort() {
  for (auto& e : entries_) {
    if (e.file) e.file->Close();
    if (!e.workName.empty()) p::RemoveFile(e.workName);
    // Cleared so that a second Abort, such as the destructor's after a failed Commit, does not
    // remove the name again.
    e.workName.clear();
  }
}

void TBaseRewrite::CloseLockFile() {
  for (auto& e : entries_)
    if (e.file && e.finalName == lockFile_) e.file->Close();
}

int TBaseRewrite::LinkBackups() {
  for (const auto& e : entries_) {
    // Without an old file there is nothing to link, and a backup from an earlier pack then stays
    // in place.
    if (e.backupName.empty() || !IsPlainFile(e.finalName)) continue;
    int r = Step(BaseRewriteStep::LinkBackup, e.backupName);
    if (r == 0) r = RemoveIfThere(e.backupName);
    // The link gives the old contents a second name, so they survive when the new file is renamed
    // over finalName.
    if (r == 0) r = p::LinkNoReplace(e.finalName, e.backupName);
    if (r != 0) return r;
  }
  return p::kDosOk;
}

// Sizes are read from disk here, so this must run after the new files are synced and before the
// first rename. A file "a.dat" going from 100 to 80 bytes gives "rename .a.dat.1.rewrite",
// "a.dat", "100" and "80", with TABs between.
std::string TBaseRewrite::MarkerText() const {
  std::string text = std::string(kMarkerHead) + "\n";
  for (const auto& e : entries_) {
    if (e.drop)
      text += std::string(kRemove) + p::NamePart(e.finalName) + "\t" + SizeText(PlainSize(e.finalName)) + "\n";
    else
      text += std::string(kRename) + p::NamePart(e.workName) + "\t" + p::NamePart(e.finalName) + "\t" +
              SizeText(PlainSize(e.finalName)) + "\t" + SizeText(PlainSize(e.workName)) + "\n";
  }
  return text + std::string(kCrc) + Hex8(StrCrc32(text)) + "\n";
}

int TBaseRewrite::WriteMarker(const std::string& text) {
  int r = Step(BaseRewriteStep::WriteMarker, marker_);
  if (r != 0) return r;
  p::File f;
  // Stays the marker's own path unless a standing marker is replaced; then CreateUniqueFile puts a
  // work name in it.
  std::string path = marker_;
  if (replaceMarker_)
    r = p::CreateUniqueFile(dir_, WorkPrefix(marker_), kWorkExt, f, path, 0600);
  else
    r = f.CreateNew(marker_, 0600);
  if (r != p::kDosOk) return r;
  r = f.Write(text.data(), text.size());
  // Synced before the rename, so the marker's name is not moved onto contents that are not yet on
  // disk.
  if (r == p::kDosOk) r = f.Sync();
  // Closed even when the write or sync failed; the earlier error is the one kept.
  const int c = f.Close();
  if (r == p::kDosOk) r = c;
  if (r == p::kDosOk && replaceMarker_) r = p::RenameReplace(path, marker_);
  // Placed before SyncDir, so a failed directory sync does not get here after the rename has
  // already used up the work name. Without replaceMarker_, a partial marker is left for Commit to
  // deal with.
  if (r != p::kDosOk && replaceMarker_) p::RemoveFile(path);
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
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky. A
    // file with no predecessor gets 0644.
    const mode_t perms = p::StatPath(e.finalName, old) == p::kDosOk ? (old.mode & 07777) : 0644;
    if (r == 0) r = p::SetOpenFileMode(*e.file, perms);
    // The lock file stays open, and so locked, until the marker is gone.
    const int c = e.finalName == lockFile_ ? p::kDosOk : e.file->Close();
    if (r == 0) r = c;
    if (r != 0) break;
  }
  if (r == 0 && keepBackups) r = LinkBackups();
  // No marker has been written yet, so dropping the work files is enough to leave the old base
  // standing.
  if (r != 0) {
    Abort();
    return r;
  }
  // Kept in a variable because the failure path compares it byte for byte with the marker found on
  // disk.
  const std::string text = MarkerText();
  if ((r = WriteMarker(text)) != 0) {
    // The marker may be whole already: the work files may go only once it
    // is certain that it does not stand, or a later open would finish half a
    // rewrite. A marker that replaces another is ours when it reads as ours.
    std::string there;
    const bool ours = p::ReadWholeFile(marker_, there) == p::kDosOk && there == text;
    // Reads as two cases: when replacing, abort if the marker on disk is not this one; otherwise,
    // abort only if both the removal and the directory sync succeed. In the remaining cases
    // committed_ becomes true although an error is returned, which keeps the destructor from
    // removing the work files and tells CommitAndReopen to reopen.
    if (replaceMarker_ ? !ours : RemoveIfThere(marker_) == p::kDosOk && p::SyncDirectoryOf(marker_) == p::kDosOk)
      Abort();
    else
      committed_ = true;
    CloseLockFile();
    return r;
  }
  // Set before any rename, so that a failure in CarryOut leaves the remaining work files for the
  // next open.
  committed_ = true;
  // Parsing the text just written puts it through the rules the next open will apply. A final name
  // containing a TAB, for example, would give too many fields and stop here before any rename.
  MarkerPlan plan;
  // A marker that does not read back is no commit to the next open either:
  // it clears the marker and the work files, and the old base stands.
  r = ParseMarker(text, plan) ? CarryOut(dir_, plan, marker_) : p::kDosInvalidParameter;
  CloseLockFile();
  return r;
}

int FinishBaseRewrite(const std::string& markerPath, const std::vector<std::string>& finalNames, bool clearOrphans,
                      const BaseRewriteSalvage& salvage) {
  const std::string dir = p::DirPart(markerPath);
  p::FileInfo info;
  if (p::LinkStatPath(markerPath, info) == p::kDosOk) {
    MarkerPlan plan;
    std::string text;
    // The size is checked before reading, so an oversized file under the marker's name is not
    // loaded into memory.
    const bool whole = info.isRegular && info.size <= kMaxMarkerSize &&
                       p::ReadWholeFile(markerPath, text) == p::kDosOk && ParseMarker(text, plan);
    if (whole) {
      bool changed = false;
      const std::vector<BaseRewriteFile> files = Survey(dir, plan, changed);
      const auto renamed = std::count_if(files.begin(), files.end(), [](const BaseRewriteFile& f) { return f.renamed; });
      int r;
      // With three work files: unchanged sizes lead to CarryOut however many are renamed; with a
      // change, three renamed still complete, one or two go to salvage if given, and none means
      // Abandon. A plan of removals alone has 0 of 0 renamed, so it completes too.
      if (!changed || renamed == static_cast<std::ptrdiff_t>(files.size()))
        r = CarryOut(dir, plan, markerPath);
      else if (renamed > 0 && salvage)
        r = salvage(files);
      else
        r = Abandon(dir, plan, markerPath);
      // A failure returns ahead of the clearing below, which would otherwise delete work files the
      // marker still needs.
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
  // The marker is an owner too, since replacing a marker writes the new one under a work name of
  // its own.
  std::vector<std::string> owners = finalNames;
  owners.push_back(markerPath);
  for (const auto& name : names) {
    for (const auto& owner : owners) {
      if (!IsWorkNameFor(p::NamePart(owner), name) || !IsPlainFile(dir + name)) continue;
      if ((r = RemoveIfThere(dir + name)) != p::kDosOk) return r;
      break;
    }
  }
  return p::kDosOk;
}

int FinishBaseRewriteOnOpen(const std::string& markerPath, const std::vector<std::string>& finalNames,
                            std::uint32_t lockWaitMs, bool clearOrphans, const BaseRewriteSalvage& salvage) {
  constexpr int kTries = 3;  // packs that replace the lock file meanwhile, followed
  if (finalNames.empty()) return p::kDosInvalidParameter;
  for (int tries = 0; tries < kTries; ++tries) {
    p::FileInfo info;
    const bool marker = p::LinkStatPath(markerPath, info) == p::kDosOk;
    if (!marker && !clearOrphans) return p::kDosOk;
    p::File lockFile;
    // The lock file is opened afresh on each try, because a pack may have put another file under
    // the name since the last one.
    int r = lockFile.OpenRegular(finalNames[0], p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone});
    // Without a lock file there is no lock to take, nor a writer to keep out.
    if (r == p::kDosFileNotFound) return marker ? FinishBaseRewrite(markerPath, finalNames, false, salvage) : p::kDosOk;
    // Without a marker the visit is just for clearing litter, so a failure here or at the lock is
    // not an error. With one, the base must not be opened until the rewrite is finished.
    if (r != p::kDosOk) return marker ? r : p::kDosOk;
    BaseWriteLock lock;
    if (!lock.Take(lockFile, marker ? lockWaitMs : 0)) return marker ? p::kDosAccessDenied : p::kDosOk;
    // A pack put a new lock file in place while we waited: its lock is the one.
    if (!StillUnderItsName(lockFile)) continue;
    // The marker seen above may be gone by now if a live pack finished during the wait;
    // FinishBaseRewrite looks again under the lock instead of relying on that first look.
    return FinishBaseRewrite(markerPath, finalNames, clearOrphans, salvage);
  }
  return p::kDosAccessDenied;
}

bool OpenBaseStreams(const std::string& markerPath, const std::function<std::vector<std::string>()>& names,
                     const std::vector<p::File*>& streams, bool readOnly, bool createMissing) {
  // Returns false so that each failure below can close the streams and leave in one statement.
  auto closeAll = [&] {
    for (p::File* f : streams) f->Close();
    return false;
  };
  if (FinishBaseRewriteOnOpen(markerPath, names(), BaseLockWaitMs, !readOnly) != p::kDosOk) return closeAll();
  // Asked again, because finishing the rewrite may have renamed or removed files since the first
  // call.
  const std::vector<std::string> located = names();
  // The loops below index located by stream, so there must be at least one name for each. Names
  // beyond the streams are neither created nor opened.
  if (located.size() < streams.size() || streams.empty()) return closeAll();
  if (createMissing && !readOnly) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (p::IsRegularFile(located[i])) continue;
      p::File f;
      // Another writer may have made it a moment ago: that one is as good.
      if (f.CreateNew(located[i], 0644) != p::kDosOk && !p::IsRegularFile(located[i])) return closeAll();
    }
  }
  const p::OpenMode mode = readOnly ? p::OpenMode{p::Access::Read, p::Share::DenyNone}
                                    : p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite};
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (streams[i]->OpenRegular(located[i], mode, true) != p::kDosOk) return closeAll();
  return true;
}

namespace base_rewrite_detail {

void CommitAndReopen(TBaseRewrite& rewrite, BaseWriteLock& lock, bool keepBackups,
                     const std::vector<std::string>& backups, const std::string& step,
                     const std::function<void()>& close, const std::function<bool()>& reopen) {
  const int r = rewrite.Commit(keepBackups);
  // Committed() rather than the code decides here: an error with the commit already standing has
  // to go on to the reopen.
  if (r != p::kDosOk && !rewrite.Committed()) CheckResult(r, step);  // the old base stands, open
  // The streams show the old files. A commit cut short is finished by the
  // open, so the base is the new one either way.
  lock.Release();
  close();
  // After a failed commit the earlier backups are kept, even when none were asked for.
  if (r == p::kDosOk && !keepBackups)
    for (const auto& backup : backups)
      if (!backup.empty()) p::RemoveFile(backup);
  reopen();
  CheckResult(r, step);
}

}  // namespace base_rewrite_detail

void SetBaseRewriteHookForTests(BaseRewriteHook hook) { g_hook = std::move(hook); }

}  // namespace veldra
