#pragma once
// The crash-safe rewrite of the files of one message base, which every pack
// uses (JAM, Squish, Hudson, EzyCom, PCBoard). A pack builds each new file
// whole under a work name beside the base while the old base stays as it is,
// then commits:
//   1. every new file is synced, given the old file's permissions and closed;
//   2. when backups are kept, each old file is linked to its backup name (a
//      backup left by an earlier pack is erased first);
//   3. the commit marker is written and synced, and the directory synced;
//   4. each work file is renamed over its final name and every file the new
//      base no longer has is removed; the directory is synced;
//   5. the marker is removed.
// Until step 3 is done the old files are untouched: a kill or an error leaves
// the old base whole (the work files are litter that the next open clears).
// From then on the marker lists the way to the new base, and the next open
// of the base completes it (FinishBaseRewrite).
//
// The base's lock (the byte-0 record lock of its lock file, the file that
// every writer of the base locks, see base_io.h) is held by the pack on the
// old file from before the build, and on the new one from its creation,
// until the marker is gone: a writer of the base that finds either file
// under the name waits. The new lock file is closed only then (step 1 syncs
// it but keeps it open). A kill in step 4 leaves the base half old and half
// new with the lock free, and another program may write to it before our
// next open: the marker records the size of every file as the commit found
// it, and a finish that finds a size changed does not rename over what was
// written (see FinishBaseRewrite).
//
// Work files: dir + "." + the final name + "." + a number + ".rewrite",
// created exclusive with mode 0600. The marker (its path is the driver's
// choice, beside the base) is a text:
//   "VELDRA base rewrite" LF
//   "rename " work name TAB final name TAB old size TAB new size LF
//                                              (one per new file)
//   "remove " name TAB size LF                 (one per dropped old file)
//   "crc " eight hex digits LF                 (CRC-32 of all lines before)
// Names are bare names in the marker's directory; sizes are decimal byte
// counts, "-" for a file that was not there. A marker that does not end in
// its CRC line, or names anything else, is no commit: it was cut short
// before step 3 ended, so the old files are still whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "platform/file.h"

namespace veldra {

class BaseWriteLock;  // base_io

enum class BaseRewriteStep : std::uint8_t {
  Build,         // a checkpoint of the pack while it fills the new files
  SyncFile,      // a new file is synced and closed
  LinkBackup,    // an old file is linked to its backup name
  WriteMarker,   // the commit marker is written and synced
  Rename,        // a work file is renamed over its final name
  Remove,        // a dropped old file is removed
  SyncDir,       // the directory is synced
  RemoveMarker,  // the commit marker is removed
};

class TBaseRewrite {
 public:
  // lockFile: the full path of the base's lock file, when the rewrite may
  // replace it (its new file is then locked from its creation on).
  explicit TBaseRewrite(std::string markerPath, std::string lockFile = {});
  // An uncommitted rewrite is abandoned: its work files are removed.
  ~TBaseRewrite();
  TBaseRewrite(const TBaseRewrite&) = delete;
  TBaseRewrite& operator=(const TBaseRewrite&) = delete;

  // Creates the work file of a new file that takes finalName's place (in the
  // marker's directory). backupName (empty for none) is where Commit with
  // keepBackups links the old file. The file stays valid until Commit or
  // Abort. Result code.
  int AddFile(const std::string& finalName, const std::string& backupName, platform::File*& file);
  // An old file that the new base no longer has: removed by the commit
  // (linked to backupName first when backups are kept).
  void DropFile(const std::string& name, const std::string& backupName);
  // A point of the build at which the tests may stop or fail the pack; the
  // packs call it once for every message they copy. Result code.
  int Checkpoint();

  // Steps 1 to 5. Before the marker is complete a failure abandons the
  // rewrite (old base whole, work files removed); after it the marker stays
  // for the next open to finish. Result code.
  int Commit(bool keepBackups);
  // The commit takes the place of the marker that stands (that of a rewrite
  // this one finishes another way): the new marker is written beside it and
  // renamed over it, so that one of the two plans stands at every moment.
  void ReplaceMarker() { replaceMarker_ = true; }
  // Closes and removes the work files; nothing else changes.
  void Abort();

  bool Committed() const { return committed_; }

 private:
  struct Entry {
    std::string finalName, backupName, workName;  // full paths
    std::unique_ptr<platform::File> file;
    bool drop = false;
  };
  int LinkBackups();
  std::string MarkerText() const;
  int WriteMarker(const std::string& text);
  void CloseLockFile();
  std::string dir_;
  std::string marker_;
  std::string lockFile_;
  std::vector<Entry> entries_;
  bool committed_ = false;
  bool replaceMarker_ = false;
};

// A new file of a rewrite as a finish finds it.
struct BaseRewriteFile {
  std::string finalName, workName;  // full paths
  bool renamed = false;             // the work file is gone: finalName is the new file
  std::int64_t newSize = 0;         // of the new file, at the commit
  // What finalName held at the commit (the old file, or the new one once
  // renamed); -1: nothing.
  std::int64_t committedSize = -1;
};

// What a driver does with a base whose rewrite was cut off between its
// renames and whose files were written to since: it builds and commits (in
// place of the marker, ReplaceMarker) a rewrite holding the new base and
// what was added since. Called under the base's lock. Result code.
using BaseRewriteSalvage = std::function<int(const std::vector<BaseRewriteFile>& files)>;

// Completes a committed rewrite; the caller holds the base's lock (or, for
// files that no other program writes, whatever keeps our own writers out).
// With a complete marker whose files are as the commit left them, its
// renames and removals are completed (a work file already renamed is
// skipped) and the marker is removed. When a file changed since the commit
// (another program wrote to the base after a kill in step 4):
//   - with every work file renamed, the new base stands: the removals are
//     completed and the marker removed;
//   - with none renamed, the old base stands as it was written to: the work
//     files and the marker are removed;
//   - with some renamed, salvage is called when given, else the base is
//     kept as it stands as above.
// With clearOrphans (only while the caller holds the base's write lock, so
// that no live pack owns them), an incomplete marker and the work files of
// finalNames and of the marker are removed as well. Result code: 0 also
// when there was nothing to do; otherwise the base must not be opened.
int FinishBaseRewrite(const std::string& markerPath, const std::vector<std::string>& finalNames, bool clearOrphans,
                      const BaseRewriteSalvage& salvage = nullptr);

// What an open of a base does first: when a marker stands, or for a
// read/write open (clearOrphans), the base's lock file (finalNames[0]) is
// opened and its lock taken, waited for up to lockWaitMs while a marker
// stands (a live pack holds it until it is done) and not at all otherwise,
// and FinishBaseRewrite runs under it. Without a marker a lock that is taken
// or a lock file that is not there skips the clearing. Result code as
// FinishBaseRewrite; a lock that stays taken while a marker stands is 5.
int FinishBaseRewriteOnOpen(const std::string& markerPath, const std::vector<std::string>& finalNames,
                            std::uint32_t lockWaitMs, bool clearOrphans, const BaseRewriteSalvage& salvage = nullptr);

// Opens the files of a base as streams, regular files only, after
// completing a rewrite that was cut off after its commit, under the base's
// lock (FinishBaseRewriteOnOpen): read-only sharing with
// everybody, or read/write letting others read. names() gives the base's
// files, those of the streams first and in their order (the first is the
// lock file); any further ones are files whose rewrite litter is cleared
// too. With createMissing (read/write only) a stream's file that does not
// exist is created empty. With write access it also clears the litter of a
// rewrite that never got to its commit, while it holds the write lock (a
// rewrite running now keeps its own). False, every stream closed, when a
// file cannot be opened or a cut-off commit cannot be completed; nothing is
// created then but what createMissing made.
bool OpenBaseStreams(const std::string& markerPath, const std::function<std::vector<std::string>()>& names,
                     const std::vector<platform::File*>& streams, bool readOnly, bool createMissing = false);

// The open of a base whose header is read at once (Squish, Hudson and
// GoldBase): the base closed, its streams opened as OpenBaseStreams does,
// marked open and its header read. A read error on the way closes it again.
// False, base closed, when it cannot be opened.
template <class Base>
bool OpenBaseAndReadHeader(Base& base, const std::string& markerPath,
                           const std::function<std::vector<std::string>()>& names,
                           const std::vector<platform::File*>& streams, bool readOnly) {
  base.Close();
  base.ReadOnly = readOnly;
  try {
    if (!OpenBaseStreams(markerPath, names, streams, readOnly)) return false;
    base.Opened = true;
    base.ReadBaseHeader();
  } catch (const RunTimeError&) {
    base.Close();
    return false;
  }
  return true;
}

namespace base_rewrite_detail {
void CommitAndReopen(TBaseRewrite& rewrite, BaseWriteLock& lock, bool keepBackups,
                     const std::vector<std::string>& backups, const std::string& step,
                     const std::function<void()>& close, const std::function<bool()>& reopen);
}

// The end of a re-index or pack of an open base held under lock: commits the
// rewrite (the old files linked to their backup names when kept), drops the
// lock, closes the base, removes the backups named (those of an earlier
// pack) after a whole commit that keeps none, and opens the base read/write
// on its new files (the open completes a commit that was cut short). A
// failure before the commit throws RunTimeError with the old base still
// open; one after it throws once the base is open again.
template <class Base>
void CommitBaseRewrite(Base& base, TBaseRewrite& rewrite, BaseWriteLock& lock, bool keepBackups,
                       const std::vector<std::string>& backups, const std::string& step) {
  base_rewrite_detail::CommitAndReopen(
      rewrite, lock, keepBackups, backups, step, [&base] { base.Close(); }, [&base] { return base.OpenReadWrite(); });
}

// ---- For tests ----

// Tests: called before each step with the name it acts on; a non-zero result
// fails the step with that code. An empty hook removes it.
using BaseRewriteHook = std::function<int(BaseRewriteStep step, const std::string& name)>;
void SetBaseRewriteHookForTests(BaseRewriteHook hook);

}  // namespace veldra
