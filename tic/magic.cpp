/*
 * Carries out the actions that magic entries attach to files, before and after an import and in
 * two scans that need no TIC. ApplyMagicAndImport walks the entries matching the found file,
 * gathers their effects on area, path, keep count and forwarding, runs the import once and hands
 * over to AfterMagicImport, whose entries work on the imported file. The code communicates through
 * globals: CurMagic, CurFileEcho, CurTic, and the Found and Imported names. An action that runs a
 * further import therefore has to put these back before the surrounding search goes on. The alias
 * functions rewrite the file-request list as binary records or text, depending on the mailer mode.
 */
#include "tic/magic.h"

#include <vector>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/dos_calls.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/wildcard.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/command_line.h"
#include "tic/ext_programs.h"
#include "tic/file_name_db.h"
#include "tic/forward.h"
#include "tic/import.h"
#include "tic/magic_command.h"
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run_journal.h"

namespace veldra {

namespace {

namespace p = platform;

void Msg(char mark, const std::string& text) { LogLine(1, LogSet::Main, mark, text); }
void Counted() { ++RunCounters.MagicActions; }

// The entry position and CurMagic across an action that may search the
// magic list itself (an import runs its own magic names).
class KeepMagicEntry {
 public:
  // Copies the record itself and not just the pointer, because a nested search can load another
  // entry into the same CurMagic. With CurMagic null an empty record is kept.
  KeepMagicEntry() : index_(CurMagicIndex), rec_(CurMagic ? *CurMagic : MagicFileMgrRec{}) {}
  ~KeepMagicEntry() {
    CurMagicIndex = index_;
    if (CurMagic) *CurMagic = rec_;
  }
  // A copy would restore the position a second time, possibly after the search has moved on.
  KeepMagicEntry(const KeepMagicEntry&) = delete;
  KeepMagicEntry& operator=(const KeepMagicEntry&) = delete;

 private:
  int index_;
  MagicFileMgrRec rec_;
};

std::string Upper(std::string_view s) { return longtext::UpperStr(s); }

void Exclude(TicRunContext& ctx, const std::string& name) {
  if (ctx.ExcludedNames) ctx.ExcludedNames->AddStr(Upper(name));
}

// The plain files of dir matching mask, as they are at this moment.
std::vector<p::DirEntry> FilesOf(const std::string& dir, const std::string& mask) {
  // The list is complete before the caller handles its first file, so files that an import adds,
  // replaces or removes in dir cannot disturb a search still in progress. If nothing matches, the
  // list is empty.
  std::vector<p::DirEntry> files;
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + mask, 0, e); r == p::kDosOk; r = search.Next(e)) files.push_back(e);
  search.Close();
  return files;
}

// How the alias list is written: binary, or text with or without "@".
bool BinaryAliasList() {
  // UpdateAliasList overrides the mailer mode: when it is set, both this and AliasAtPrefix are
  // false, and the list is plain text without "@" in every mode.
  return static_cast<MailerModeType>(Setup.MailerMode) == MailerModeType::PortalOfPower &&
         !Setup.FileRequests.UpdateAliasList.get();
}
bool AliasAtPrefix() {
  const auto mode = static_cast<MailerModeType>(Setup.MailerMode);
  return (mode == MailerModeType::BinkleyMode || mode == MailerModeType::McMailMode) &&
         !Setup.FileRequests.UpdateAliasList.get();
}

void LogAliasUpdate(const std::string& aliasFile, const std::string& target) {
  LogLine(4, LogSet::Main, '#', "Updating " + aliasFile + " with " + target);
}

// Calls change for each record of a binary list; a changed record is
// written back in place.
template <typename Change>
void ForEachBinaryAlias(const std::string& aliasFile, const std::string& target, Change change) {
  p::File f;
  if (OpenFileRetry(f, aliasFile, false) != p::kDosOk) return;
  BinaryAliasRec rec;
  std::uint64_t pos = 0;
  for (;;) {
    std::size_t got = 0;
    // A short read ends the loop, so an incomplete record at the end of the file stays untouched.
    if (f.ReadAt(pos, &rec, sizeof rec, &got) != p::kDosOk || got != sizeof rec) break;
    if (change(rec)) {
      // At most the first 79 characters of target are stored. The write uses the same pos as the
      // read, so it lands on the record just examined.
      rec.Path.assign(std::string_view(target).substr(0, 79));
      if (f.WriteAt(pos, &rec, sizeof rec) != p::kDosOk) {
        LogLine(4, LogSet::Main, '?', "Error updating alias file " + aliasFile);
        // Records changed before the failed write keep their new path.
        break;
      }
      LogAliasUpdate(aliasFile, target);
    }
    pos += sizeof rec;
  }
  f.Close();
}

// A path word lies in dir and its name matches mask (both in capitals).
bool PathMatches(std::string_view path, const std::string& dir, const std::string& mask) {
  // The directories are compared as whole strings, so dir must have the form p::DirPart gives, and
  // a file in a subdirectory of dir does not match.
  const std::string up = Upper(path);
  return p::DirPart(up) == Upper(dir) && WildcardMatch(Upper(mask), p::NamePart(up));
}


// The words of an entry with their positions.
struct Word {
  std::size_t pos, len;
};
// Offsets are returned instead of text so that a caller can replace one word and leave the spacing
// around it alone. "ABC  /f/a.zip" gives {0,3} and {5,8}. No word is empty, which IsOptionWord
// relies on when it reads word[0].
std::vector<Word> WordsOf(std::string_view entry) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < entry.size()) {
    while (i < entry.size() && IsBlank(entry[i])) ++i;
    const std::size_t start = i;
    while (i < entry.size() && !IsBlank(entry[i])) ++i;
    if (i > start) words.push_back({start, i - start});
  }
  return words;
}

// Drops one leading "@" and ignores case, so "@Nodelist" and "NODELIST" are the same alias.
std::string AliasName(std::string_view word) {
  if (!word.empty() && word[0] == '@') word.remove_prefix(1);
  return Upper(word);
}

// An option such as "/PW=x": a path of this system begins with "/" as
// well, but holds a further one.
bool IsOptionWord(std::string_view word) { return word[0] == '/' && word.find('/', 1) == std::string_view::npos; }

// True for "*", "@*" and "*ABC", but not for "*.ZIP", which is limited to an extension.
bool IsCatchAll(std::string_view word) {
  if (!word.empty() && word[0] == '@') word.remove_prefix(1);
  return !word.empty() && word[0] == '*' && !word.starts_with("*.");
}

void RewriteTextAlias(const std::string& aliasFile, bool byName, const std::string& key, const std::string& target,
                      bool atPrefix) {
  std::string text;
  if (p::ReadWholeFile(aliasFile, text) != p::kDosOk) return;
  const AliasTextResult r = RewriteAliasText(text, byName, key, target, atPrefix);
  // A matching entry that already names target counts as a change but yields the same text. The
  // file is then neither written nor logged as updated.
  if (r.Text == text) return;
  if (p::ReplaceFileContents(aliasFile, r.Text) != p::kDosOk) {
    LogLine(4, LogSet::Main, '?', "Error updating alias file " + aliasFile);
    return;
  }
  for (int i = 0; i < r.Changes; ++i) LogAliasUpdate(aliasFile, target);
}

// ---- The magic scans ----

void HatchNewFiles(TicRunContext& ctx) {
  // A successful FindFileEcho also makes the area current, and the lines below read it through
  // CurFileEcho.
  if (!IsWeekdayAllowed(CurMagic->Weekdays) || !FindFileEcho(CurMagic->AreaTag.view())) return;
  const std::string dir = WithSeparator(CurFileEcho->DestDir.str());
  const std::string dbName = dir + "FILES.VDR";
  p::FileInfo info;
  if (p::StatPath(dbName, info) != p::kDosOk) {
    // A missing FILES.VDR is built first, because the scan tells new files from known ones by it
    // alone. If it still does not exist, the entry is passed over.
    RunBuildDataBase(dir);
    if (p::StatPath(dbName, info) != p::kDosOk) return;
  }
  // Tag and mask are copied because the imports below can make another fileecho or magic entry
  // current.
  const std::string tag = CurFileEcho->Tag.str();
  const std::string mask = CurMagic->Name.str();
  vdDataBase db;
  if (!db.Open(dbName)) return;
  for (const p::DirEntry& e : FilesOf(dir, mask.empty() ? "*.*" : mask)) {
    const std::int32_t key = FileNameKey(e.name);
    if (db.Find(key)) continue;
    Counted();
    FoundDir = dir;
    FoundName = e.name;
    // FoundSize is a signed 32-bit value, so a file of 3000000000 bytes is entered as 2147483647.
    FoundSize = static_cast<std::int32_t>(e.size > 0x7fffffff ? 0x7fffffff : e.size);
    FoundTime = static_cast<std::int32_t>(e.time);
    ctx.HatchDesc = StringRecord{};
    GetFileDescription(ctx.HatchDesc, dir, e.name, CurFileEcho->HatchOption != 0,
                       (CurFileEcho->Options.get() & kFoBit14) != 0);
    PrepareHatchTic(tag, ctx.HatchDesc, "", "", true);
    CurTic->Hatch.set(true);
    CurTic->CreatedBy.assign("MAGIC:HatchNew");
    LogTicDetails("", "", false);
    {
      // The import searches the magic list for its own entries; the block ends before the next
      // file, so CurMagic is this entry again by then.
      KeepMagicEntry keepEntry;
      if (ApplyMagicAndImport(ctx, CurFileEcho->DescMode != 0, false, false)) Exclude(ctx, e.name);
    }
    // The key is added whatever the import returned, so a file that failed is not hatched again by
    // the next scan.
    db.Add(key);
    // An entry such as MoveToArea may have switched the fileecho. The next file needs this one
    // again for its description options.
    FindFileEcho(tag);
  }
  db.Close();
}

void PickUpFiles(TicRunContext& ctx) {
  const std::string dir = WithSeparator(CurMagic->Path.str());
  const std::string mask = CurMagic->Name.str();
  for (const p::DirEntry& e : FilesOf(dir, mask.empty() ? "*.*" : mask)) {
    // The archive attribute selects the files to send. ClearFileAttr comes after the forwarding,
    // so a run stopped before that point leaves the attribute set and the file eligible for the
    // next scan.
    if ((GetFileAttr(dir + e.name) & p::faArchive) == 0) continue;
    Counted();
    WriteConsole("\n");
    LogLine(1, LogSet::Main, '#', "MAGIC:PickUpFile");
    LogLine(1, LogSet::Main, '#', "File " + dir + e.name);
    FoundDir = dir;
    FoundName = e.name;
    FoundSize = static_cast<std::int32_t>(e.size > 0x7fffffff ? 0x7fffffff : e.size);
    FoundTime = static_cast<std::int32_t>(e.time);
    // The links come from the magic entry and not from a fileecho. The list is filled anew for
    // each file because it is shared through ctx.
    CopyExportList(CurMagic->Links, *ctx.ForwardList);
    if (TicHooks.ForwardFileToLinks) TicHooks.ForwardFileToLinks(*ctx.ForwardList, true, "", 0, true, dir, e.name);
    ClearFileAttr(dir, e.name);
  }
}

// ---- After the import ----

void AdoptFile(TicRunContext& ctx, const ImportOptions& first, bool& scanned) {
  const std::string target = CurMagic->TargetTag.str();
  const std::string area = CurTic->Area.str();
  if (!FindFileEcho(target)) {
    // The failed lookup may have left CurFileEcho changed, so the TIC's own area is looked up
    // again.
    FindFileEcho(area);
    return;
  }
  Counted();
  Msg('#', "Msg  MAGIC:AdoptFile: " + target);
  // The nested import takes its source from the Found names and reports through the Imported
  // names, so both pairs are saved first.
  const std::string savedName = ImportedName, savedDir = ImportedDir;
  const std::string foundDir = FoundDir, foundName = FoundName;
  // The TIC carries the target's tag only during the nested import, which works on the current TIC
  // and fileecho; both are set back afterwards.
  CurTic->Area.assign(CurFileEcho->Tag.view());
  ImportOptions o = DefaultImportOptions(true, false, first.ClearAttr);
  o.Forward = true;
  // The source is now the file lying in the first area, which has to stay there.
  o.CopyFileOnly = true;
  o.KeepNum = first.KeepNum;
  // Across the first import and all adoptions, the scan is requested at most once. If the first
  // import had none, the first adoption whose default options ask for it gets it, and later ones
  // go without.
  o.VirusScan = o.VirusScan && !scanned;
  scanned = scanned || o.VirusScan;
  const std::string dest = ImportDestination(o.PassThrough);
  FoundDir = savedDir;
  FoundName = savedName;
  if (ImportTicFile(ctx, dest, o)) UpdateAreaStatistics();
  CurTic->Area.assign(area);
  FindFileEcho(area);
  // If both areas share a directory, the second import may have replaced or renamed the file
  // there, so its result stays current for the entries that follow. Otherwise they go on with the
  // first import's file.
  if (!SameTextNoCase(savedDir, dest)) {
    ImportedName = savedName;
    ImportedDir = savedDir;
  }
  FoundDir = foundDir;
  FoundName = foundName;
}

void CopyToPath() {
  const std::string path = WithSeparator(CurMagic->Path.str());
  Counted();
  // The last argument asks for a copy, so the file in the area stays where it is.
  if (PlaceFile(ImportedDir, path, ImportedName, true) == p::kDosOk)
    Msg('#', "Msg  MAGIC:CopyFile: " + path);
  else
    Msg('?', "Msg  Error encountered copying file to " + path + ": " + MoveErrorText());
}

void UnpackToPath() {
  const std::string path = CurMagic->Path.str();
  Counted();
  Msg('#', "Msg  MAGIC:UnpackFile: " + path);
  // The directory has to exist already; it is not created here. The action has been counted by
  // this point, even if the path turns out invalid.
  if (!IsValidDirectory(path)) {
    Msg('!', "Msg  Invalid directory");
    return;
  }
  const std::string archive = ImportedDir + ImportedName;
  const std::uint16_t type = GetArchiveType(archive);
  if (!UnpackArchive(type, archive, "*.*", WithSeparator(path), false, false))
    Msg('#', "Msg  Unable to decompress file");
}

void AfterImport(TicRunContext& ctx, const ImportOptions& first) {
  // Passed by reference to each AdoptFile, so the adoptions know whether a scan was already
  // requested.
  bool scanned = first.VirusScan;
  for (std::uint8_t t = FindMagicByName(ImportedName, CurTic->Area.view(), 0); t != 0;
       t = FindMagicByName(ImportedName, CurTic->Area.view(), 1)) {
    // Destroyed at the end of each pass, before the loop's next search runs, so that search
    // continues from this entry even if the action searched the list itself.
    KeepMagicEntry keepEntry;
    switch (t) {
      case mtAdoptFile:
        AdoptFile(ctx, first, scanned);
        break;
      case mtExecCommand:
        Counted();
        Msg('#', "Msg  MAGIC:ExecCommand");
        RunMagicCommand(ImportedDir, ImportedName, CurMagic->Path2.view(), CurFileEcho->Tag.view());
        break;
      case mtForwardTo:
        Counted();
        Msg('#', "Msg  MAGIC:ForwardTo");
        CopyExportList(CurMagic->Links, *ctx.ForwardList);
        if (TicHooks.ForwardFileToLinks)
          TicHooks.ForwardFileToLinks(*ctx.ForwardList, false, CurFileEcho->ForwardName.str(), 0, true, FoundDir,
                                      FoundName);
        break;
      case mtUpdateAlias:
        Counted();
        Msg('#', "Msg  MAGIC:UpdateAlias");
        UpdateAliasForMagic(ImportedDir, ImportedName, CurMagic->Name.str());
        break;
      case mtCopyFile:
        CopyToPath();
        break;
      case mtUnpackFile:
        UnpackToPath();
        break;
      default:
        break;
    }
  }
}

// A TIC's MAGIC name usable as an alias: one word without "*", "?", ";",
// "/", "\" and not beginning with "@".
bool IsUsableMagicName(std::string_view magic) {
  // Each refused character would change the meaning of a text list line: a blank splits the name
  // in two, ";" starts a comment, "*" can make a catch-all, and a line end starts another entry.
  if (magic.empty() || magic[0] == '@') return false;
  for (char c : magic)
    if (IsBlank(c) || c == '*' || c == '?' || c == ';' || c == '/' || c == '\\' || c == '\r' || c == '\n')
      return false;
  return true;
}

}  // namespace

// Works on the text alone and leaves reading and writing to the caller. With byName, key is an
// alias and its whole entry is rewritten, or a new one is added. Without it, key is a file mask,
// and only the path words in target's directory that match it are replaced; nothing is added.
// Other lines are copied unchanged with their own line ends.
AliasTextResult RewriteAliasText(std::string_view text, bool byName, const std::string& key,
                                 const std::string& target, bool atPrefix) {
  AliasTextResult r;
  const std::string name = AliasName(key);
  // Where the second word begins in the first entry that has one; new entries are aligned to it.
  // Such a position is at least 2, so 0 can mean "not known yet".
  std::size_t column = 0;
  bool replaced = false;
  // Pads the name to column with at least one blank. For ABC and column 8 the target follows five
  // blanks; a name reaching past the column gets a single one.
  const auto newEntry = [&]() {
    std::string line = (atPrefix ? "@" : "") + name;
    line += ' ';
    while (line.size() < column) line += ' ';
    return line + target;
  };
  std::size_t start = 0;
  std::string eol = "\r\n";
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    std::string lineEol = last ? "" : "\n";
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      lineEol = last ? "\r" : "\r\n";
    }
    // Added lines use the line end of the file's first line, or CR LF when the file is empty or
    // its only line has no line feed.
    if (!last && first) eol = lineEol;
    first = false;
    start = last ? text.size() : end + 1;

    const std::size_t semi = line.find(';');
    const std::string_view entry = line.substr(0, semi);
    const std::string_view comment = semi == std::string_view::npos ? std::string_view{} : line.substr(semi);
    const std::vector<Word> words = WordsOf(entry);
    if (words.empty()) {
      r.Text.append(line).append(lineEol);
      continue;
    }
    if (column == 0 && words.size() > 1) column = words[1].pos;
    const std::string_view first = entry.substr(words[0].pos, words[0].len);
    if (byName) {
      // Every entry with this name is rewritten, not just the first. Of the old line only the
      // comment is kept, one blank after the target.
      if (AliasName(first) == name) {
        std::string put = newEntry();
        if (!comment.empty()) put.append(" ").append(comment);
        r.Text.append(put).append(lineEol);
        replaced = true;
        ++r.Changes;
        continue;
      }
      // The new entry goes in front of the first catch-all, so that a reader going from top to
      // bottom meets the exact name first. The catch-all line itself is kept.
      if (!replaced && IsCatchAll(first)) {
        r.Text.append(newEntry()).append(eol);
        replaced = true;
        ++r.Changes;
      }
      r.Text.append(line).append(lineEol);
      continue;
    }
    std::string changed(entry);
    // Goes from the last word to the first, because a replacement of another length shifts
    // everything behind it while the earlier offsets stay valid. With three words i takes the
    // values 2 and 1, so the alias name at 0 is never replaced.
    for (std::size_t i = words.size(); i-- > 1;) {
      const std::string_view word = entry.substr(words[i].pos, words[i].len);
      if (IsOptionWord(word) || !PathMatches(word, p::DirPart(target), key)) continue;
      changed.replace(words[i].pos, words[i].len, target);
      ++r.Changes;
    }
    r.Text.append(changed).append(comment).append(lineEol);
  }
  if (byName && !replaced) {
    // An unterminated last line is closed first, or the new entry would be joined to it.
    if (!r.Text.empty() && r.Text.back() != '\n' && r.Text.back() != '\r') r.Text.append(eol);
    // No entry had a second word to align to, so a single blank follows the name: column 4 for
    // ABC, or 5 with "@".
    if (column == 0) column = name.size() + (atPrefix ? 2 : 1);
    r.Text.append(newEntry()).append(eol);
    ++r.Changes;
  }
  return r;
}

namespace {

// Only existing records are changed. Unlike the text form, a name that is not in the list is not
// added.
void UpdateBinaryAliasByName(const std::string& aliasFile, const std::string& dir, const std::string& name,
                             const std::string& magic) {
  const std::string key = AliasName(magic);
  ForEachBinaryAlias(aliasFile, dir + name, [&](const BinaryAliasRec& rec) { return AliasName(rec.Name.view()) == key; });
}

void UpdateBinaryAliasByMask(const std::string& aliasFile, const std::string& dir, const std::string& name,
                             const std::string& mask) {
  ForEachBinaryAlias(aliasFile, dir + name,
                     [&](const BinaryAliasRec& rec) { return PathMatches(rec.Path.view(), dir, mask); });
}

void UpdateTextAliasByName(const std::string& aliasFile, const std::string& dir, const std::string& name,
                           const std::string& magic, bool atPrefix) {
  RewriteTextAlias(aliasFile, true, magic, dir + name, atPrefix);
}

// The prefix is passed as false because it only affects newly built entries, and a search by mask
// builds none.
void UpdateTextAliasByMask(const std::string& aliasFile, const std::string& dir, const std::string& name,
                           const std::string& mask) {
  RewriteTextAlias(aliasFile, false, mask, dir + name, false);
}

}  // namespace

// The alias here is the name the TIC carries. It comes from outside the setup, so it is checked
// before it is written into the list.
void UpdateAliasForTicMagic(const std::string& dir, const std::string& name, const std::string& magic) {
  const std::string aliasFile = TrimCopy(Setup.FreqAliasFile.view());
  if (aliasFile.empty()) return;
  if (!IsUsableMagicName(magic)) {
    Msg('!', "Warn Magic name not usable as a file-request alias: " + magic);
    return;
  }
  if (BinaryAliasList())
    UpdateBinaryAliasByName(aliasFile, dir, name, magic);
  else
    UpdateTextAliasByName(aliasFile, dir, name, magic, AliasAtPrefix());
}

// The alias names stay as they are; the entry's mask picks the paths to redirect. With the mask
// NET*.ZIP, an alias for NET01.ZIP in dir then points to the newly imported NET02.ZIP.
void UpdateAliasForMagic(const std::string& dir, const std::string& name, const std::string& mask) {
  const std::string aliasFile = TrimCopy(Setup.FreqAliasFile.view());
  if (aliasFile.empty()) return;
  if (BinaryAliasList())
    UpdateBinaryAliasByMask(aliasFile, dir, name, mask);
  else
    UpdateTextAliasByMask(aliasFile, dir, name, mask);
}

bool ApplyMagicAndImport(TicRunContext& ctx, bool updateLists, bool skipPreRelease, bool clearAttr) {
  bool passThrough = (CurFileEcho->Options.get() & kFoPassThrough) != 0;
  // 127 lies outside the accepted range of -1 to 99 and so stands for "no entry set it".
  int keep = 127;
  bool forward = true;
  std::string otherPath;
  RecalculateMissingCrc();
  if (!OptNoMagic) {
    // CurTic->Area is read again for each search, so after a MoveToArea the search goes on with
    // the new area's tag.
    for (std::uint8_t t = FindMagicByName(FoundName, CurTic->Area.view(), 0); t != 0;
         t = FindMagicByName(FoundName, CurTic->Area.view(), 1)) {
      switch (t) {
        case mtMoveToArea: {
          const std::string area = CurTic->Area.str();
          if (FindFileEcho(CurMagic->TargetTag.view())) {
            Counted();
            CurTic->Area.assign(CurFileEcho->Tag.view());
            Msg('#', "Msg  MAGIC:MoveToArea: " + CurTic->Area.str());
            // Once set, pass-through stays set: moving a file from a pass-through area to a normal
            // one does not clear it.
            passThrough = (CurFileEcho->Options.get() & kFoPassThrough) != 0 || passThrough;
          } else {
            // An unknown target has no effect on the import; the lookup only brings back the TIC's
            // own fileecho.
            FindFileEcho(area);
          }
          break;
        }
        case mtNoForward:
          Counted();
          Msg('#', "Msg  MAGIC:NoForward");
          forward = false;
          break;
        case mtOtherPath:
          Counted();
          otherPath = CurMagic->Path.str();
          Msg('#', "Msg  MAGIC:OtherPath: " + otherPath);
          break;
        case mtKeepNum:
          Counted();
          keep = CurMagic->KeepCount;
          Msg('#', "Msg  MAGIC:KeepNum: " + std::to_string(keep));
          break;
        case mtPassThruFile:
          Counted();
          Msg('#', "Msg  MAGIC:PassThruFile");
          passThrough = true;
          break;
        case mtDeletingFile:
          Counted();
          Msg('#', "Msg  MAGIC:DeletingFile");
          EraseFile(FoundDir + FoundName);
          // Ends everything at once: no import, no further entries and no statistics, yet the
          // caller sees success because the file has been dealt with.
          return true;
        default:
          break;
      }
    }
  }
  // Done after the loop, so the fallback is the keep count of the area the file was finally moved
  // to. An entry's 50 or -1 is kept, while 100 or -2 gives way to the fileecho's value.
  if (keep >= 100 || keep < -1) keep = CurFileEcho->KeepCount;
  ImportOptions o = DefaultImportOptions(updateLists, skipPreRelease, clearAttr);
  o.PassThrough = passThrough;
  o.Forward = forward;
  o.KeepNum = static_cast<std::int8_t>(keep);
  MarkTicEntryViaMagic();
  // On failure none of the actions after the import run, and the file is not counted for the area.
  if (!ImportTicFile(ctx, ImportDestination(passThrough, otherPath), o)) return false;
  AfterMagicImport(ctx, o);
  return true;
}

void AfterMagicImport(TicRunContext& ctx, const ImportOptions& o) {
  // The journal tells a resumed run what was done before, so the area is not counted twice.
  const bool counted = TicStepDone(TicStep::AreaCounted);
  if (!counted) UpdateAreaStatistics();
  // What the magic names do after an import (another import among it) is
  // never done twice: a run cut short in the middle of it leaves the rest.
  // Nothing lies between the count and the magic names' start: one write
  // records both.
  if (!TicStepDone(TicStep::Magic)) {
    if (counted) RecordTicStep(TicStep::Magic);
    else RecordTicSteps({TicStep::AreaCounted, TicStep::Magic});
    if (!CurTic->MagicName.empty() && (CurFileEcho->Options.get() & kFoTakeMagic) != 0 && !o.PassThrough)
      UpdateAliasForTicMagic(ImportedDir, ImportedName, CurTic->MagicName.str());
    if (!OptNoMagic) AfterImport(ctx, o);
  } else if (!counted) {
    // The magic names were already started by an earlier run, so only the count made just now
    // remains to be recorded.
    RecordTicStep(TicStep::AreaCounted);
  }
  // Outside the journal's steps, so a resumed run excludes the name as well.
  if (!CurTic->CopyFileOnly) Exclude(ctx, ImportedName);
}

void RunMagicScans(TicRunContext& ctx) {
  if (OptNoMagic) return;
  // Limits the search to the two types that look for files themselves; the others need a file
  // being imported.
  ByteSet types{};
  ByteSetInclude(types, mtHatchNew);
  ByteSetInclude(types, mtPickUpFile);
  for (std::uint8_t t = FindMagicByType(types, 0); t != 0; t = FindMagicByType(types, 1)) {
    // Hatching runs complete imports with searches of their own, which would otherwise move the
    // position this loop continues from.
    KeepMagicEntry keepEntry;
    if (t == mtHatchNew)
      HatchNewFiles(ctx);
    else
      PickUpFiles(ctx);
  }
}

// Takes over the slot that ImportWithoutMagic holds until then, so this has to run before the TICs
// are processed for magic names to have an effect.
void InstallMagicNames() {
  TicHooks.ApplyMagicAndImport = ApplyMagicAndImport;
  TicHooks.RunMagicScans = RunMagicScans;
}

}  // namespace veldra
