/*
 * Looks through the BBS file areas for files that are not yet in the key database of their area
 * and adds them to the report queue. For each set of areas, ScanFileAreasForNewFiles makes an area
 * current in the global FileAreaRec, ScanArea opens its database, ListNewFiles compares the
 * directory with it, and QueueNewFilesOfArea looks for descriptions and queues the files. The key
 * goes into the database after the file is queued, so a file that could not be queued turns up
 * again in the next scan.
 */
#include "tic/newfile_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "datafiles/area_rec.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/file_mask.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/ext_programs.h"
#include "tic/file_name_db.h"
#include "tic/newfile_queue.h"
#include "tic/run_stats.h"

namespace veldra {

namespace {

namespace p = platform;

constexpr std::string_view kScanPrompt = "Scanning file areas ";
constexpr std::size_t kAreaColumn = 22;  // where the area name is shown

// One new file of an area as the directory gave it.
struct NewFileItem {
  std::string Name;  // empty once queued or refused
  std::int32_t Size = 0;
  std::int64_t Time = 0;
};

// The progress line: the prompt, then the current area at a fixed column,
// written over the one shown before.
class ScanProgress {
 public:
  void Start() {
    WriteConsole(kScanPrompt);
    started_ = true;
  }
  void Show(const std::string& text) {
    if (!started_) return;
    std::string line = "\r" + std::string(kScanPrompt);
    // The carriage return takes one of the 22 characters but no column, so the area name begins in
    // the 22nd column of the screen.
    line.resize(kAreaColumn, ' ');
    line += text;
    const std::size_t shown = line.size();
    // Blanks wipe the end of a longer name: after (GAMES), 29 characters in all, (AB) makes 26 and
    // gets 3 blanks. The length is kept without them, so padding does not add up.
    if (line.size() < last_) line.append(last_ - line.size(), ' ');
    WriteConsole(line);
    last_ = shown;
  }
  void End() {
    if (!started_) return;
    Show("");
    WriteConsole("\n");
  }

 private:
  bool started_ = false;
  std::size_t last_ = 0;
};

// The regular files of dir whose keys db does not hold, in name order, at
// most kMaxNewFilesPerArea.
std::vector<NewFileItem> ListNewFiles(const std::string& dir, vdDataBase& db) {
  std::vector<NewFileItem> list;
  p::DirSearch search;
  p::DirEntry e;
  // Files beyond the limit get no key, so a later scan still sees them as new.
  for (int r = search.First(dir + "*.*", p::faArchive, e); r == 0 && list.size() < kMaxNewFilesPerArea;
       r = search.Next(e)) {
    if (SameTextNoCase(e.name, kFileNameDatabase) || db.Find(FileNameKey(e.name))) continue;
    // The queue record has a signed 32-bit size, so a file of 5 GB is given as 2147483647 bytes
    // instead of a wrapped value.
    list.push_back({e.name, static_cast<std::int32_t>(std::min<std::uint64_t>(e.size, 0x7FFFFFFF)), e.time});
  }
  search.Close();
  return list;
}

// Queues one file; its key goes into the area's database when it was
// queued or excluded for good.
void QueueFile(NewFileItem& item, ToBeRepRec& rec, const NewFileMgrRec& set, vdDataBase& db) {
  rec.FileName.assign(item.Name);
  rec.Size = item.Size;
  rec.FileDate = static_cast<std::int32_t>(item.Time);
  rec.Group = set.Group;
  rec.Area.assign(FileAreaRec.AreaDescription.view());
  rec.AreaDesc.assign(set.Name.view().substr(0, 50));
  const std::string name = item.Name;
  // The empty name marks the file as handled for the later passes, even if the queue refuses it
  // below; hence the copy for the key.
  item.Name.clear();
  if (!IsReportableName(rec)) {
    db.Add(FileNameKey(name));
    return;
  }
  // Excluded names are already gone here, so false means that the queue is full or cannot be
  // opened. The key is left out, and the next scan tries the file again.
  if (!AddToBeRep(rec)) return;
  db.Add(FileNameKey(name));
  ++RunCounters.NewFilesFound;
}

void QueueWithDescription(NewFileItem& item, filerecord& entry, const NewFileMgrRec& set, vdDataBase& db) {
  ToBeRepRec rec;
  ZeroRecord(rec);
  // Copies the full size of the field, not just the text, so the source buffer must be at least
  // that long.
  std::memcpy(rec.Description, entry.Description.text(), sizeof rec.Description);
  StripDescriptionCodes(rec.Description);
  QueueFile(item, rec, set, db);
}

// Three passes share the list: a walk through the file list of the area, a single lookup for long
// names, and a stock description for the files left over. If the file list cannot be opened, no
// file is queued and no key is added.
void QueueNewFilesOfArea(std::vector<NewFileItem>& list, const NewFileMgrRec& set, vdDataBase& db) {
  FilesBBSobj files;
  files.Init(FileAreaRec.AreaPath.str(), FileAreaHdr.ListOption, false, false);
  if (!files.Open()) {
    LogLine(4096, LogSet::Main, '?', "Unable to open FDB : " + FileAreaRec.AreaDescription.str());
    return;
  }
  // Different names can have the same key, so the map may hold several files under one and the
  // names are compared as well. Handled files have an empty name, so a second entry for the same
  // file finds no match.
  std::unordered_multimap<std::int32_t, std::size_t> byKey;
  for (std::size_t i = 0; i < list.size(); ++i) byKey.emplace(FileNameKey(list[i].Name), i);
  std::size_t queued = 0;
  filerecord entry;
  for (files.FindFirst("*.*", entry); files.Status == 0 && queued < list.size(); files.FindNext(entry)) {
    auto [from, to] = byKey.equal_range(FileNameKey(entry.Name));
    auto hit = std::find_if(from, to, [&](const auto& kv) {
      return !list[kv.second].Name.empty() && SameTextNoCase(list[kv.second].Name, entry.Name);
    });
    if (hit == to) continue;
    QueueWithDescription(list[hit->second], entry, set, db);
    ++queued;
  }
  // The walk's mask sees 8.3 names only; a longer name is looked up by
  // itself.
  for (NewFileItem& item : list) {
    if (item.Name.empty() || p::FitsShortName(item.Name)) continue;
    files.FindFirst(UpperStr(item.Name), entry);
    if (files.Status == 0) QueueWithDescription(item, entry, set, db);
  }
  files.Close();
  for (NewFileItem& item : list) {
    if (item.Name.empty()) continue;
    ToBeRepRec rec;
    ZeroRecord(rec);
    std::strcpy(rec.Description, "Description not available");
    QueueFile(item, rec, set, db);
  }
}

void ScanArea(const NewFileMgrRec& set, ScanProgress& progress) {
  std::string dir = FileAreaRec.AreaPath.str();
  AddTrailingSeparator(dir, '/');
  std::string keyFile = ResolveFileName(dir + kFileNameDatabase);
  if (!p::IsRegularFile(keyFile)) {
    RunBuildDataBase(dir);
    // The name is resolved again because the file may exist only since the build. If it is still
    // missing, the area is left out rather than taking all its files as new.
    keyFile = ResolveFileName(dir + kFileNameDatabase);
    if (!p::IsRegularFile(keyFile)) return;
  }
  vdDataBase db;
  if (!db.Open(keyFile)) return;
  progress.Show("(" + FileAreaRec.AreaDescription.str() + ")");
  std::vector<NewFileItem> list = ListNewFiles(dir, db);
  if (!list.empty()) QueueNewFilesOfArea(list, set, db);
  db.Close();
}

}  // namespace

void ScanFileAreasForNewFiles() {
  ScanProgress progress;
  TBBSAreasFile sets;
  if (sets.Open(SetupDir)) {
    if (sets.Count() > 0) progress.Start();
    const std::uint16_t highest = FileAreaListOpen ? FileAreaHdr.HighestArea.get() : 0;
    auto set = std::make_unique<NewFileMgrRec>();
    for (int i = 0; i < sets.Count(); ++i) {
      if (!sets.Read(i, *set)) continue;
      // The counter is wider than the area number: at a highest area of 65535, a 16-bit one would
      // wrap to 0 and the loop would not end.
      for (std::uint32_t n = 1; n <= highest; ++n) {
        const auto number = static_cast<std::uint16_t>(n);
        // An area in two sets is scanned twice, but files queued the first time have their keys by
        // then, so they keep the group of the earlier set.
        if (FileAreaInSet(number, set->FileAreas) && FindFileAreaByNumber(number)) ScanArea(*set, progress);
      }
    }
    sets.Close();
  }
  progress.End();
}

}  // namespace veldra
