/*
 * Looks for requested files in several kinds of places and hands each acceptable match to
 * SendRequestedMatch. The context carries everything between the searches: the entries still open,
 * the count, size and time limits, the allowed groups and the path passwords, which have to be in
 * place before the first search. Names are matched against a directory listing or an index line,
 * and size, time and password are checked before a send. A failed password check marks the entry,
 * and the search goes on.
 */
#include "robots/freq_search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "robots/request_idx.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr std::size_t kMaxPasswordLength = 20;
constexpr std::size_t kMaxAliasLength = 20;
constexpr std::size_t kIndexBuffer = 4096;
// The index search looks at the clock and the open entries this often.
constexpr std::uint32_t kIndexCheckLines = 10;
// An alias list holds an entry per alias; anything far beyond is no list.
constexpr TextCeiling kAliasCeiling{200000, 32u << 20};

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }

void TabsToBlanks(std::string& s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
}

// A wrong password is reported by the file it guards, never by either text.
void LogPasswordError(char mark, const std::string& where) { Log(mark, "  Perr: " + where + " wrong password"); }

// An empty required password lets every entry through, even one that gives a password. The
// comparison is exact and list passwords are upper-cased when parsed, so entry.Password must be
// upper-case too.
bool PasswordRefuses(const std::string& required, const FreqEntryRec& entry) {
  return !required.empty() && required != entry.Password;
}

// The normal files of one directory, listed once and kept while the search
// stays in it. A name that is no bare file name (a line end in it would
// forge a response-list line) is never offered.
class DirSnapshot {
 public:
  // Holds one directory only: asking for A, B and A again lists three times. The returned
  // reference is overwritten by the next call for another directory, and files that arrive in the
  // meantime stay unseen.
  const std::vector<p::DirEntry>& Of(const std::string& dir) {
    if (listed_ && dir == dir_) return entries_;
    listed_ = true;
    dir_ = dir;
    entries_.clear();
    p::DirSearch search;
    p::DirEntry e;
    for (int r = search.First(dir + "*", p::faArchive, e); r == p::kDosOk; r = search.Next(e))
      if (IsBareFileName(e.name)) entries_.push_back(e);
    search.Close();
    return entries_;
  }

 private:
  bool listed_ = false;
  std::string dir_;
  std::vector<p::DirEntry> entries_;
};

FreqMatch MatchOf(const std::string& dir, const p::DirEntry& e) {
  FreqMatch m;
  m.Dir = dir;
  m.Name = e.name;
  // A size of 3,000,000,000 becomes 2,147,483,647 here; a plain cast would make it negative.
  m.Size = e.size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(e.size);
  m.Date = static_cast<std::int32_t>(e.time);
  return m;
}

std::vector<FreqMatch> MatchesIn(const std::vector<p::DirEntry>& listing, const std::string& dir,
                                 const std::string& mask) {
  std::vector<FreqMatch> out;
  for (const p::DirEntry& e : listing)
    if (RequestNameMatches(mask, e.name)) out.push_back(MatchOf(dir, e));
  return out;
}

// The argument taken is the index of the first match not tried. With a limit of 5, four files sent
// and three matches, the first send ends the loop with taken 1 of 3, so files were left out. A
// limit reached on the last match leaves nothing out and gives false.
bool MatchesLeftAtCountLimit(const FreqContext& ctx, std::size_t taken, std::size_t total) {
  return taken < total && ctx.CountLimit != 0 && ctx.FilesSent == ctx.CountLimit;
}

// ---- Alias files ----

void SendAliasPaths(FreqContext& ctx, std::size_t entryIndex, const AliasLine& alias, DirSnapshot& snapshot) {
  FreqEntryRec& entry = *ctx.Entries[entryIndex];
  std::string password = alias.Password;
  for (const std::string& path : alias.Paths) {
    if (!ctx.CountLeft()) break;
    const std::string dir = p::DirPart(path);
    const std::string mask = p::NamePart(path);
    // The alias's own password comes first. Without one, the first path whose directory has a list
    // password supplies it, and that password then holds for the later paths of the line too.
    if (password.empty()) password = PathPassword(ctx, dir);
    if (PasswordRefuses(password, entry)) {
      entry.PasswordError = true;
      LogPasswordError('#', path);
      continue;
    }
    const std::vector<FreqMatch> matches = MatchesIn(snapshot.Of(dir), dir, mask);
    std::size_t k = 0;
    for (; k < matches.size() && ctx.CountLeft() && ctx.RequestTimeLeft(); ++k) {
      if (!WithinSizeAndTime(ctx, entry, matches[k])) continue;
      FreqSendOptions how;
      how.Alias = true;
      SendRequestedMatch(ctx, entry, matches[k], how);
    }
    // The limit is shared by the whole request, so the later entries are marked as well.
    // MarkCountExceeded afterwards takes the mark off those with Found set.
    if (MatchesLeftAtCountLimit(ctx, k, matches.size()))
      for (std::size_t j = entryIndex; j < ctx.Entries.size(); ++j) ctx.Entries[j]->CountExceeded = true;
  }
}

// ---- The index ----

void OfferIndexFile(FreqContext& ctx, const RequestIdxReader& reader) {
  const RequestIdxLine& line = reader.file();
  FreqMatch match;
  match.Dir = reader.dir();
  match.Name = line.name;
  match.Size = line.size;
  match.Date = line.date;
  for (FreqEntryRec* e : ctx.Entries) {
    if (!FreqContext::OpenForSearching(*e) || !RequestNameMatches(e->Name, line.name)) continue;
    // Size and time come before the password, so a file that is ruled out anyway raises no
    // password error.
    if (!WithinSizeAndTime(ctx, *e, match)) continue;
    if (PasswordRefuses(reader.dirPassword(), *e)) {
      e->PasswordError = true;
      LogPasswordError('#', match.Dir + match.Name);
      continue;
    }
    FreqSendOptions how;
    if (!reader.tag().empty()) {
      if (!FindFileEcho(reader.tag())) {
        Log('!', "Unknown fileecho in REQUEST.IDX. Run VDRUTIL CompileRequestIdx to correct.");
        continue;
      }
      how.Area = CurFileEcho.get();
    }
    SendRequestedMatch(ctx, *e, match, how);
  }
}

// ---- Fileecho areas ----

bool InAllowedGroups(const FreqContext& ctx, std::uint8_t group) {
  for (const GroupArray& set : ctx.AllowedGroups)
    if (set.has(group)) return true;
  return false;
}

void SearchArea(FreqContext& ctx, const FileMGRrec& area, DirSnapshot& snapshot) {
  const std::string dir = RequestDir(area.DestDir.view());
  const std::string password = PathPassword(ctx, dir);
  FreqSendOptions how;
  how.Area = &area;
  how.DescFromDatabase = (area.Options.get() & kFoBit14) != 0;
  for (FreqEntryRec* e : ctx.Entries) {
    if (!ctx.CountLeft()) break;
    if (!FreqContext::OpenForSearching(*e)) continue;
    for (const FreqMatch& m : MatchesIn(snapshot.Of(dir), dir, e->Name)) {
      if (!ctx.CountLeft() || !ctx.RequestTimeLeft()) break;
      if (!WithinSizeAndTime(ctx, *e, m)) continue;
      // Every file of the directory that the name matches is refused on
      // its own line.
      if (PasswordRefuses(password, *e)) {
        e->PasswordError = true;
        LogPasswordError('#', m.Dir + m.Name);
        continue;
      }
      SendRequestedMatch(ctx, *e, m, how);
    }
  }
}

// ---- Protected directories ----

void SearchProtectedDir(FreqContext& ctx, const FreqPathPwRec& protectedDir, DirSnapshot& snapshot) {
  const std::string& dir = protectedDir.Directory;
  for (FreqEntryRec* e : ctx.Entries) {
    if (!ctx.CountLeft() || !ctx.RequestTimeLeft()) break;
    if (!FreqContext::OpenForSearching(*e)) continue;
    // Matches come first, so a wrong password is raised only by an entry that names something in
    // this directory. Unlike in SearchArea, one refusal covers all its matches, and the log gives
    // just the first.
    const std::vector<FreqMatch> matches = MatchesIn(snapshot.Of(dir), dir, e->Name);
    if (matches.empty()) continue;
    if (PasswordRefuses(protectedDir.Password, *e)) {
      e->PasswordError = true;
      LogPasswordError('!', dir + matches.front().Name);
      continue;
    }
    std::size_t k = 0;
    for (; k < matches.size() && ctx.CountLeft() && ctx.RequestTimeLeft(); ++k)
      if (WithinSizeAndTime(ctx, *e, matches[k])) SendRequestedMatch(ctx, *e, matches[k], FreqSendOptions{});
    if (MatchesLeftAtCountLimit(ctx, k, matches.size())) e->CountExceeded = true;
  }
}

}  // namespace

// ---- Path passwords ----

bool ParsePathPasswordLine(std::string_view line, FreqPathPwRec& entry) {
  // The line "/srv/pub /secret ; note" loses its comment, is split at the blank at index 8, drops
  // one leading slash and gives the password SECRET for /srv/pub. The split is at the first blank,
  // so a directory listed here cannot contain one.
  std::string s(line);
  CutAtChar(s, ';');
  // A tab between directory and password must not fold the password into
  // the directory: that would leave the directory unprotected.
  TabsToBlanks(s);
  TrimSpaces(s);
  std::string dir = s, password;
  if (const std::size_t blank = s.find(' '); blank != std::string::npos) {
    password = TrimCopy(s.substr(blank));
    if (!password.empty() && password.front() == '/') password.erase(0, 1);
    dir = TrimCopy(s.substr(0, blank));
  }
  if (dir.empty()) return false;
  entry.Directory = RequestDir(dir);
  entry.Key = RequestDirKey(dir);
  entry.Password = UpperStr(password.substr(0, kMaxPasswordLength));
  return true;
}

void LoadPathPasswords(FreqContext& ctx, const std::string& fileName) {
  if (fileName.empty() || ctx.PathPasswords.size() >= kMaxPathPasswords) return;
  TextFile tf;
  tf.Assign(ResolveFileName(fileName));
  if (OpenTextRetry(tf, false) != p::kDosOk) return;
  std::string line;
  FreqPathPwRec entry;
  while (ctx.PathPasswords.size() < kMaxPathPasswords && !TextEof(tf)) {
    TextReadLine(tf, line);
    if (ParsePathPasswordLine(line, entry)) ctx.PathPasswords.push_back(entry);
  }
  tf.Close();
}

// An empty result means either that no entry names the directory or that the first one has no
// password; callers treat both as unprotected.
std::string PathPassword(const FreqContext& ctx, std::string_view directory) {
  const std::string key = RequestDirKey(directory);
  for (const FreqPathPwRec& e : ctx.PathPasswords)
    if (e.Key == key) return e.Password;
  return {};
}

// ---- Alias files ----

bool ParseAliasLine(std::string_view line, AliasLine& alias) {
  // SearchAliasFile reuses one object, so the paths of the previous line must go.
  alias = AliasLine{};
  std::string s(line);
  CutAtChar(s, ';');
  TabsToBlanks(s);
  TrimSpaces(s);
  if (s.empty()) return false;
  // "//" is a literal "/"; the first single "/" starts the password.
  std::size_t slash = s.find('/');
  // In "@N //a//b /pw" the pairs at index 3 and then 5 each lose a slash, and the search resumes
  // behind the one kept. The slash at index 8 has no partner, which ends the loop with the text
  // "@N /a/b /pw" and the password mark found.
  while (slash != std::string::npos && slash + 1 < s.size() && s[slash + 1] == '/') {
    s.erase(slash, 1);
    slash = s.find('/', slash + 1);
  }
  if (slash != std::string::npos) {
    alias.Password = UpperStr(TrimCopy(s.substr(slash + 1)).substr(0, kMaxPasswordLength));
    s = TrimCopy(s.substr(0, slash));
  }
  const std::size_t blank = s.find(' ');
  if (blank == std::string::npos) return false;
  alias.Name = UpperStr(s.substr(0, std::min(blank, kMaxAliasLength)));
  std::string rest = s.substr(blank + 1);
  // A run of blanks gives pieces of length zero, which are skipped. For the last piece find
  // returns npos, and min turns that into the end of the text.
  for (std::size_t i = 0; i < rest.size();) {
    const std::size_t end = std::min(rest.find(' ', i), rest.size());
    if (end > i) alias.Paths.push_back(rest.substr(i, end - i));
    i = end + 1;
  }
  return true;
}

// The first entry with the alias name takes the line, so a second entry asking for the same alias
// is passed over. Entries are not tested for being open: an alias repeated on a later line is
// tried for the same entry again.
void SearchAliasFile(FreqContext& ctx, const std::string& fileName) {
  if (fileName.empty()) return;
  TextFile tf;
  tf.Assign(ResolveFileName(fileName));
  if (OpenTextRetry(tf, false) != p::kDosOk) return;
  CeilingLineReader reader(tf, kAliasCeiling);
  DirSnapshot snapshot;
  std::string line;
  AliasLine alias;
  while (ctx.CountLeft() && ctx.RequestTimeLeft() && reader.Next(line)) {
    if (!ParseAliasLine(line, alias)) continue;
    for (std::size_t i = 0; i < ctx.Entries.size(); ++i) {
      const FreqEntryRec& e = *ctx.Entries[i];
      if (e.Refused || e.Name != alias.Name) continue;
      SendAliasPaths(ctx, i, alias, snapshot);
      break;
    }
  }
  tf.Close();
  if (reader.Refused()) Log('?', "Request alias file " + tf.name + " refused: " + reader.RefusalText());
}

// ---- The index ----

bool SearchRequestIdx(FreqContext& ctx) {
  TextFile tf(kIndexBuffer);
  tf.Assign(RequestIdxPath());
  if (OpenTextRetry(tf, false) != p::kDosOk) {
    Log('#', "Unable to open REQUEST.IDX file, scanning areas instead");
    return false;
  }
  RequestIdxRequester requester;
  for (int i = 0; i < 3; ++i) requester.groups[i] = ctx.AllowedGroups[i];
  requester.listed = ctx.Info.Listed;
  requester.isProtected = ctx.Info.Protected;
  // Both callbacks hold ctx by reference; the reader that keeps them ends with this method, before
  // ctx does.
  requester.pathSearched = [&ctx](const std::string& dir) { return ctx.PathSearched(dir); };
  requester.pathPassword = [&ctx](const std::string& dir) { return PathPassword(ctx, dir); };
  RequestIdxReader reader(std::move(requester));
  std::string line;
  for (std::uint32_t n = 1; !TextEof(tf); ++n) {
    if (n % kIndexCheckLines == 0 && (!ctx.RequestTimeLeft() || !ctx.AnyRequestOpen())) break;
    if (!ctx.CountLeft()) break;
    TextReadLine(tf, line);
    if (reader.Take(line)) OfferIndexFile(ctx, reader);
  }
  tf.Close();
  return true;
}

// ---- Fileecho areas and protected directories ----

void SearchFileAreas(FreqContext& ctx) {
  DirSnapshot snapshot;
  if (!SeekFileEcho(0, -1)) return;
  do {
    // The current fileecho may change while its files are sent (TICs).
    const FileMGRrec area = *CurFileEcho;
    // PathSearched is asked last in the condition below, so areas ruled out by group, pass-through
    // or an empty directory never reach it.
    const bool passThrough = (area.Options.get() & kFoPassThrough) != 0;
    // An area without a directory would be searched wherever the processor runs.
    if (InAllowedGroups(ctx, area.Group) && !passThrough && area.DestDir.len != 0 &&
        !ctx.PathSearched(area.DestDir.view()))
      SearchArea(ctx, area, snapshot);
  } while (ctx.CountLeft() && ctx.SizeLeft() && ctx.RequestTimeLeft() && SeekFileEcho(1, -1) && ctx.AnyRequestOpen());
}

void SearchProtectedPaths(FreqContext& ctx) {
  DirSnapshot snapshot;
  // Nothing called in this loop may add to PathPasswords, since that could invalidate the
  // reference. An entry without a password still opens its directory to requests.
  for (const FreqPathPwRec& dir : ctx.PathPasswords) {
    if (!ctx.RequestTimeLeft() || !ctx.AnyRequestOpen() || !ctx.SizeLeft() || !ctx.CountLeft()) break;
    if (ctx.PathSearched(dir.Directory)) continue;
    SearchProtectedDir(ctx, dir, snapshot);
  }
}

}  // namespace veldra
