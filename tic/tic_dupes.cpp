/*
 * Keeps the database of duplicate keys and clears refused TICs out of their directory. A lookup or
 * an add gets the database through DupesInUse, which opens and closes it for that one use, or
 * leaves it open for the next while a TicDupesKeptOpen exists. A refused TIC is moved under a free
 * name, then logged, then followed by the file it names. The log line carries the name that the
 * move returned, so the move has to come first. Without a target directory the TIC is only renamed
 * where it lies.
 */
#include "tic/tic_dupes.h"

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/setup_record.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

// The BADTICS.LOG line of a TIC moved into targetDir under ticName.
void AppendBadTicsLog(const std::string& targetDir, const std::string& ticName, TicCheckResult result,
                      const std::string& reason);

// A name for dir that is free: name itself, else name with "-1" ... "-99"
// before its extension; "" when all are taken. Names taken in alsoFreeIn
// (when given) count as taken too.
std::string FreeNumberedName(const std::string& dir, const std::string& name, const std::string& alsoFreeIn = {});

namespace {

namespace p = platform;

std::function<std::unique_ptr<vdDataBase>()> g_makeDataBase;
std::function<void(std::string_view)> g_stepHook;

void Step(std::string_view step) {
  if (g_stepHook) g_stepHook(step);
}

std::string DupeFileName() { return SetupDir + "FILEDUPE.VDR"; }

std::unique_ptr<vdDataBase> OpenDupes() {
  std::unique_ptr<vdDataBase> db = g_makeDataBase ? g_makeDataBase() : std::make_unique<vdDataBase>();
  if (db->Open(DupeFileName())) return db;
  LogLine(4, LogSet::Main, '?', "Msg  Error opening '" + DupeFileName() + "'");
  return nullptr;
}

struct KeptDupes {
  int holders = 0;
  std::string name;  // the database's name when it was opened
  std::unique_ptr<vdDataBase> db;
};
KeptDupes g_kept;

void DropKeptDupes() {
  if (g_kept.db) g_kept.db->Close();
  g_kept.db.reset();
}

// The database for one lookup or add: the kept one while it stands under its
// name (and the setup names the same one), else opened for this use.
class DupesInUse {
 public:
  DupesInUse() {
    const std::string name = DupeFileName();
    if (g_kept.holders > 0 && g_kept.db && g_kept.name == name && g_kept.db->StillNamed()) {
      db_ = g_kept.db.get();
      return;
    }
    // A kept database that no longer qualifies is closed before the new one is opened, so that the
    // two are not open side by side. With nothing kept this does nothing.
    DropKeptDupes();
    own_ = OpenDupes();
    db_ = own_.get();
    name_ = name;
  }
  // Acts only on a database opened by this object; a borrowed one stays with g_kept. While a
  // holder exists the open database is handed to g_kept, so the first use opens it and later ones
  // find it there. After a failed open own_ is empty, nothing is kept, and the next use tries
  // again.
  ~DupesInUse() {
    if (!own_) return;
    if (g_kept.holders > 0) {
      g_kept.db = std::move(own_);
      g_kept.name = name_;
    } else {
      own_->Close();
    }
  }
  DupesInUse(const DupesInUse&) = delete;
  DupesInUse& operator=(const DupesInUse&) = delete;
  vdDataBase* get() const { return db_; }

 private:
  std::unique_ptr<vdDataBase> own_;
  vdDataBase* db_ = nullptr;
  std::string name_;
};

// ABC.TIC becomes ABC.BAD; a taken name is numbered.
void RenameToBad(const std::string& ticDir, const std::string& ticName) {
  // The first dot counts here, unlike in FreeNumberedName: A.B.TIC becomes A.BAD, and ABC without
  // a dot becomes ABC.BAD.
  const std::size_t dot = ticName.find('.');
  const std::string badName = (dot == std::string::npos ? ticName + "." : ticName.substr(0, dot + 1)) + "BAD";
  const std::string target = FreeNumberedName(ticDir, badName);
  if (target.empty() || p::RenameNoReplace(ticDir + ticName, ticDir + target) != p::kDosOk)
    LogLine(128, LogSet::Main, '?', "Msg  Error renaming '" + ticName + "' to " + (target.empty() ? badName : target));
}

void MoveOrphan(const std::string& ticDir, const std::string& target) {
  const std::string named = CurTic ? CurTic->FileName.str() : std::string();
  if (!IsBareFileName(named)) return;
  const std::string path = ResolveFileName(ticDir + named);
  if (!p::IsRegularFile(path)) return;
  // Taken from the resolved path rather than from the TIC, so that the check in target and the
  // move concern the very file just found.
  const std::string name = p::NamePart(path);
  if (p::NameInUse(target + name)) {
    LogLine(128, LogSet::Main, '?', "Msg  Orphaned file '" + path + "' not moved, '" + target + name + "' exists");
    return;
  }
  if (MoveFileChecked(ticDir, target, name) == SuccesMove)
    LogLine(128, LogSet::Main, '#', "Msg  Moving orphaned file '" + name + "' to '" + target + "'");
  else
    LogLine(128, LogSet::Main, '?', "Msg  Error moving orphaned file '" + name + "': " + MoveErrorText());
}

void WriteChecked(TextFile& tf, const std::string& line) {
  const int r = tf.WriteLn(line);
  if (r != 0) throw RunTimeError(r, "I/O error " + std::to_string(r) + " (write " + tf.name + ")", "BADTICS.LOG");
}

}  // namespace

// Adding and looking up both build their key here; a key made in another way or under another
// DupeKeyMode need not match the stored one.
std::int32_t TicDupeKey(std::string_view fileName, std::string_view areaTag, std::string_view crcText) {
  return static_cast<std::int32_t>(DuplicateKey(Setup.DupeKeyMode, fileName, areaTag, crcText));
}

// Opens nothing itself; the first lookup or add does. Holders may overlap, and the last one to go
// closes the database.
TicDupesKeptOpen::TicDupesKeptOpen() { ++g_kept.holders; }

TicDupesKeptOpen::~TicDupesKeptOpen() {
  if (--g_kept.holders == 0) DropKeptDupes();
}

void AddTicDupe(std::string_view fileName, std::string_view areaTag, std::string_view crcText) {
  DupesInUse db;
  if (!db.get()) return;
  db.get()->Add(TicDupeKey(fileName, areaTag, crcText));
}

bool IsTicDupe(std::string_view fileName, std::string_view areaTag, std::string_view crcText, bool* unavailable) {
  DupesInUse db;
  // A database that cannot be opened also gives the answer false, so a caller that must tell this
  // from a key not found has to pass unavailable.
  if (unavailable) *unavailable = !db.get();
  if (!db.get()) return false;
  return db.get()->Find(TicDupeKey(fileName, areaTag, crcText));
}

std::string FreeNumberedName(const std::string& dir, const std::string& name, const std::string& alsoFreeIn) {
  auto free = [&](const std::string& n) {
    // The unchanged name is not checked in alsoFreeIn, because the file about to be moved holds it
    // there. A numbered name must be free in both: with ABC.TIC in dir and ABC-1.TIC in
    // alsoFreeIn, the result is ABC-2.TIC.
    return !p::NameInUse(dir + n) && (alsoFreeIn.empty() || n == name || !p::NameInUse(alsoFreeIn + n));
  };
  if (free(name)) return name;
  // The last dot starts the extension: A.B.TIC is numbered as A.B-1.TIC.
  const std::size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int i = 1; i <= 99; ++i) {
    const std::string n = base + "-" + std::to_string(i) + ext;
    if (free(n)) return n;
  }
  return {};
}

std::string MoveFileNoReplace(const std::string& srcDir, const std::string& dstDir, const std::string& name) {
  // Numbered in its own directory first, so that the move itself keeps the
  // name and never needs to replace anything.
  const std::string newName = FreeNumberedName(dstDir, name, srcDir);
  if (newName.empty() || (newName != name && p::RenameNoReplace(srcDir + name, srcDir + newName) != p::kDosOk)) {
    // MoveFileChecked has not run at this point, so the error is set by hand; LastMoveError would
    // otherwise still hold the outcome of an earlier move.
    LastMoveError = UnknownError;
    return {};
  }
  if (MoveFileChecked(srcDir, dstDir, newName) == SuccesMove) return newName;
  // Undoes the numbering, so that a TIC whose move failed is found again under the name it came
  // with.
  if (newName != name) p::RenameNoReplace(srcDir + newName, srcDir + name);
  return {};
}

void MoveBadTic(const std::string& ticDir, const std::string& ticName, TicCheckResult result,
                const std::string& reason) {
  if (!reason.empty()) LogLine(8, LogSet::Main, '!', "Msg  " + reason);
  const std::string dir = WithSeparator(ticDir);
  std::string target = result == tcDuplicate ? Setup.DupeTicPath.str() : std::string();
  if (target.empty()) target = Setup.BadTicPath.str();
  if (target.empty()) {
    RenameToBad(dir, ticName);
    return;
  }
  target = WithSeparator(target);
  // A TIC that already lies in the target stays there, unlogged: its own name would count as taken
  // and it would be numbered against itself. The second test is for one directory reached by two
  // different paths.
  if (SameDirName(dir, target) || SameDirOnDisk(dir, target)) return;
  Step("tic");
  const std::string movedAs = MoveFileNoReplace(dir, target, ticName);
  if (movedAs.empty()) {
    LogLine(128, LogSet::Main, '?', "Msg  Error moving bad TIC file: " + MoveErrorText());
    return;
  }
  LogLine(128, LogSet::Main, '#', "Msg  Moving bad TIC file to '" + target + "'");
  Step("log");
  AppendBadTicsLog(target, movedAs, result, reason);
  // For a hatched TIC the file it names is left where it is.
  if (!(CurTic && CurTic->Hatch)) {
    Step("orphan");
    MoveOrphan(dir, target);
  }
  Step("done");
}

void AppendBadTicsLog(const std::string& targetDir, const std::string& ticName, TicCheckResult result,
                      const std::string& reason) {
  std::string name = result == tcDuplicate ? Setup.DupeTicLogName.str() : Setup.BadTicLogName.str();
  if (name.empty()) name = WithSeparator(targetDir) + "BADTICS.LOG";
  TextFile tf;
  tf.Assign(name);
  // A log that cannot be opened is passed over, and the caller goes on to the orphan. A failed
  // write is different: WriteChecked throws, and the orphan is not reached.
  if (AppendTextRetry(tf) != 0) return;
  std::uint64_t size = 0;
  CheckResult(tf.handle.Size(size), "Size " + name);
  // An empty log, whether new or cleared since, gets its heading before the first entry.
  if (size == 0) {
    WriteChecked(tf, kBadTicsHeader);
    WriteChecked(tf, std::string(95, '-'));
  }
  const std::string area = CurTic ? CurTic->Area.str() : std::string();
  const std::string file = CurTic ? CurTic->FileName.str() : std::string();
  WriteChecked(tf, FileDateText(static_cast<DateType>(Setup.DateFormat), GetCurrentFileTime()) + " " +
                       PadRight(area, 20, ' ') + " " + PadRight(ticName, 12, ' ') + " " + PadRight(file, 12, ' ') +
                       " " + reason);
  CheckResult(tf.Close(), "Close " + name);
}

void SetTicDupeDataBaseForTests(std::function<std::unique_ptr<vdDataBase>()> make) {
  // The kept database came from the previous maker, so it is closed here and the next use opens
  // one through the new maker. An empty function brings back the plain vdDataBase.
  DropKeptDupes();
  g_makeDataBase = std::move(make);
}

void SetBadTicStepHookForTests(std::function<void(std::string_view step)> hook) { g_stepHook = std::move(hook); }

}  // namespace veldra
