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
// Work files: dir + "." + the final name + "." + a number + ".rewrite",
// created exclusive with mode 0600. The marker (its path is the driver's
// choice, beside the base) is a text:
//   "VELDRA base rewrite" LF
//   "rename " work name TAB final name LF     (one per new file)
//   "remove " name LF                          (one per dropped old file)
//   "crc " eight hex digits LF                 (CRC-32 of all lines before)
// Names are bare names in the marker's directory. A marker that does not end
// in its CRC line, or names anything else, is no commit: it was cut short
// before step 3 ended, so the old files are still whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace veldra {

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
  explicit TBaseRewrite(std::string markerPath);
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
  int WriteMarker();
  std::string dir_;
  std::string marker_;
  std::vector<Entry> entries_;
  bool committed_ = false;
};

// What an open of a base does first. With a complete marker, its renames
// and removals are completed (a work file already renamed is skipped) and
// the marker is removed. With clearOrphans (only while the caller holds the
// base's write lock, so that no live pack owns them), an incomplete marker
// and the work files of finalNames are removed as well. Result code: 0 also
// when there was nothing to do; otherwise the base must not be opened.
int FinishBaseRewrite(const std::string& markerPath, const std::vector<std::string>& finalNames, bool clearOrphans);

// Tests: called before each step with the name it acts on; a non-zero result
// fails the step with that code. An empty hook removes it.
using BaseRewriteHook = std::function<int(BaseRewriteStep step, const std::string& name)>;
void SetBaseRewriteHookForTests(BaseRewriteHook hook);

}  // namespace veldra
