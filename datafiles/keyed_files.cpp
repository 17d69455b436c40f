/*
 * Keeps fixed-size records in NAME.VDR and finds them through a sorted array of small entries,
 * loaded from NAME.IDX and held in entries_. Callers address records by position in that array;
 * the entry's 16-bit RecNo, times the record size, gives the offset in the data file. The template
 * does the file work and asks the derived class, through self() and Less, how an entry is built,
 * compared and refreshed. Data is written before the index that points to it, and a failed index
 * save undoes the change. DataStream's exclusive lock, held from Open or CreateNew until Close,
 * covers both files.
 */
#include "datafiles/keyed_files.h"

#include <algorithm>
#include <cstring>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

using platform::File;

// The data file is held in this mode for as long as the object is open, which makes it the lock
// for the pair. The index is opened exclusively just while it is loaded.
constexpr platform::OpenMode kExclusiveReadWrite{platform::Access::ReadWrite, platform::Share::DenyAll};
constexpr platform::OpenMode kExclusiveRead{platform::Access::Read, platform::Share::DenyAll};


// A stat that fails counts as absent, so callers treat such a path as a missing file.
bool PathExists(const std::string& path) {
  platform::FileInfo info;
  return platform::StatPath(path, info) == 0 && info.exists;
}

// The two strings may have different capacities, so the text is carried over through its view and
// not copied as a block.
template <std::size_t N, std::size_t M>
void CopyKey(PStr<N>& to, const PStr<M>& from) {
  ZeroRecord(to);  // the bytes behind the text are written as zero
  to.assign(from.view());
}

// ---- The pack journal NAME.$$$ ----
// header (56 bytes), the packed records, their entries. It is put under its
// name only once it is whole and synced, and removed once NAME.VDR and
// NAME.IDX have been replaced from it. It names the data file it was packed
// from (size and checksum): another program may rewrite the pair without
// knowing of the journal (the setup screens' record-file editor does), and a
// journal of older data must then never be laid over the newer pair.
struct JournalHeader {
  char Magic[8];
  U32le RecordSize;
  U32le EntrySize;
  U32le RecordCount;
  U32le EntryCount;
  U64le Checksum;     // FNV-1a over everything behind the header
  U64le SourceSize;   // the data file the pack started from
  U64le SourceSum;    // FNV-1a of that data file
  U64le RecordsSum;   // FNV-1a of the packed records alone
};
// The fields add up to 8 + 4 * 4 + 4 * 8 = 56 bytes without padding. This is the layout on disk,
// so moving or resizing a field makes existing journals unreadable.
VELDRA_RECORD(JournalHeader, 56);
// Eight bytes without a closing zero, hence memcmp and memcpy by size and no string functions.
constexpr char kJournalMagic[8] = {'V', 'D', 'R', 'P', 'A', 'C', 'K', 2};

// A running FNV-1a hash, 64 bits wide. Feeding data in pieces gives the same value as feeding it
// at once, which is why Pack may add record by record while ReadJournal adds 64 KB chunks. The
// order of the bytes does matter: records first, then entries.
struct Fnv1a {
  std::uint64_t h = 14695981039346656037ull;
  void Add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
};

constexpr std::size_t kCopyChunk = 1 << 16;

// Process-wide switch that makes Pack return once the journal is written, as if the process had
// been stopped there.
bool g_packStopsAfterJournal = false;

// The journal at path, whole and written for records and entries of these
// sizes; header filled in.
bool ReadJournal(const std::string& path, std::size_t recordSize, std::size_t entrySize, JournalHeader& head) {
  File f;
  if (f.Open(path, {platform::Access::Read, platform::Share::DenyNone}, false) != 0) return false;
  std::uint64_t size = 0;
  std::size_t got = 0;
  if (f.Size(size) != 0 || size < sizeof head) return false;
  if (f.ReadAt(0, &head, sizeof head, &got) != 0 || got != sizeof head) return false;
  if (std::memcmp(head.Magic, kJournalMagic, sizeof kJournalMagic) != 0) return false;
  // The sizes tie a journal to one record type: a journal written with another record or entry
  // layout would be cut at the wrong offsets.
  if (head.RecordSize.get() != recordSize || head.EntrySize.get() != entrySize) return false;
  // Record numbers run from 0 to 65535, so 65536 records is the most that 16 bits can address. The
  // bounds also keep the product below small.
  if (head.RecordCount.get() > 65536 || head.EntryCount.get() > 65535) return false;
  // With 3 records of 100 bytes and 3 entries of 20 the payload is 360 bytes, so the file must be
  // exactly 56 + 360 = 416 bytes long. A cut or extended journal fails here.
  std::uint64_t payload = std::uint64_t{head.RecordCount.get()} * recordSize +
                          std::uint64_t{head.EntryCount.get()} * entrySize;
  if (size != sizeof head + payload) return false;
  Fnv1a sum;
  std::vector<unsigned char> buf(kCopyChunk);
  for (std::uint64_t pos = sizeof head; pos < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - pos));
    if (f.ReadAt(pos, buf.data(), n, &got) != 0 || got != n) return false;
    sum.Add(buf.data(), n);
    pos += n;
  }
  return sum.h == head.Checksum.get();
}

// Size and FNV-1a of a whole file; false when it cannot be read.
bool FileFingerprint(const std::string& path, std::uint64_t& size, std::uint64_t& sum) {
  File f;
  if (f.Open(path, {platform::Access::Read, platform::Share::DenyNone}, false) != 0) return false;
  if (f.Size(size) != 0) return false;
  Fnv1a h;
  std::vector<unsigned char> buf(kCopyChunk);
  for (std::uint64_t pos = 0; pos < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - pos));
    std::size_t got = 0;
    if (f.ReadAt(pos, buf.data(), n, &got) != 0 || got != n) return false;
    h.Add(buf.data(), n);
    pos += n;
  }
  sum = h.h;
  return true;
}

// Replaces target with bytes [from, from + count) of the journal.
bool ReplaceFromJournal(const std::string& journal, std::uint64_t from, std::uint64_t count,
                        const std::string& target, mode_t perms) {
  File in;
  if (in.Open(journal, {platform::Access::Read, platform::Share::DenyNone}, false) != 0) return false;
  int r = platform::ReplaceFileAtomically(
      target,
      [&](File& out) {
        std::vector<unsigned char> buf(kCopyChunk);
        for (std::uint64_t done = 0; done < count;) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, count - done));
          std::size_t got = 0;
          int rr = in.ReadAt(from + done, buf.data(), n, &got);
          if (rr != 0) return rr;
          // A journal that ends early is reported as a read error, so that a shortened copy does
          // not take the target's place.
          if (got != n) return static_cast<int>(platform::kDosDiskRead);
          if ((rr = out.Write(buf.data(), n)) != 0) return rr;
          done += n;
        }
        return 0;
      },
      perms);
  return r == 0;
}

// Can be repeated after a stop at any step, because the journal is removed last. Stopped before
// the data file is replaced, that file still matches SourceSum; stopped after it, the file matches
// RecordsSum. In both cases the next run replaces both files again from the start.
bool ApplyJournal(const std::string& journal, const JournalHeader& head, const std::string& dataName,
                  const std::string& indexName, mode_t perms) {
  const std::uint64_t records = std::uint64_t{head.RecordCount.get()} * head.RecordSize.get();
  const std::uint64_t entries = std::uint64_t{head.EntryCount.get()} * head.EntrySize.get();
  // Finish only a pack of the data file as it is now, or one whose data file
  // is already in place; a journal of older data is dropped.
  std::uint64_t size = 0, sum = 0;
  // When the data file cannot be read there is no telling which pack the journal belongs to, so it
  // stays where it is and the caller fails.
  if (!FileFingerprint(dataName, size, sum)) return false;
  bool fromThisData = size == head.SourceSize.get() && sum == head.SourceSum.get();
  bool dataInPlace = size == records && sum == head.RecordsSum.get();
  if (!fromThisData && !dataInPlace) {
    LogLine(0, LogSet::Main, '?', "Stale pack journal " + journal + " dropped: its data file has changed since");
    // Dropping a stale journal counts as success: Open then goes on with the pair as it stands.
    return platform::RemoveFile(journal) == 0;
  }
  if (!ReplaceFromJournal(journal, sizeof head, records, dataName, perms)) return false;
  // The entries lie directly behind the records. With 3 records of 100 bytes they begin at 56 +
  // 300 = 356.
  if (!ReplaceFromJournal(journal, sizeof head + records, entries, indexName, perms)) return false;
  if (platform::RemoveFile(journal) != 0) return false;
  // The removal is a change to the directory, so the directory is synced after it.
  platform::SyncDirectoryOf(journal);
  return true;
}

// Removes the work files that an atomic replacement of one of names left
// when its process was killed (".NAME.VDR.<n>.new"). Only the holder of the
// pair's lock writes them, so under the lock every one of them is stale.
void RemoveStaleWorkFiles(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  if (platform::ListDirectory(dir.empty() ? "." : dir, entries) != 0) return;
  for (const std::string& entry : entries) {
    for (const std::string& name : names) {
      // For the name AREA.VDR the prefix is ".AREA.VDR.", 10 characters. ".AREA.VDR.17.new" has
      // 16, more than 10 + 4, and leaves "17" as the number. ".AREA.VDR..new" has just 14 and is
      // skipped, so there is at least one character to test and the length below cannot go under
      // zero.
      std::string prefix = "." + name + ".";
      if (entry.size() <= prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0) continue;
      if (entry.compare(entry.size() - 4, 4, ".new") != 0) continue;
      std::string_view number(entry.data() + prefix.size(), entry.size() - prefix.size() - 4);
      // A name with anything but digits in the middle was not made by the replacement and is kept.
      if (number.find_first_not_of("0123456789") != std::string_view::npos) continue;
      platform::RemoveFile(dir + entry);
    }
  }
}

}  // namespace

// Orders keys without regard to case, as -1, 0 or 1. Both sides are cut to capacity first, so a
// search text longer than the stored field still meets its shortened key: with capacity 4, "ABCDE"
// equals "abcd". If one text is the beginning of the other, the shorter sorts first.
int CompareTextKey(std::string_view a, std::string_view b, std::size_t capacity) {
  if (a.size() > capacity) a = a.substr(0, capacity);
  if (b.size() > capacity) b = b.substr(0, capacity);
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The cast to unsigned makes characters above 127 sort behind the ASCII ones, whether or not
    // char is signed on the platform.
    auto x = static_cast<unsigned char>(UpCase(a[i]));
    auto y = static_cast<unsigned char>(UpCase(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- The common part ----

template <class D, class R, class E>
void TKeyedFile<D, R, E>::SetDirectory(std::string_view directory) {
  directory_ = std::string(directory);
  directory_ = WithSlash(directory_);
}

// Stable, so entries with equal keys keep their order among themselves. It takes the vector as an
// argument because RebuildIndex sorts a list that is not yet entries_.
template <class D, class R, class E>
void TKeyedFile<D, R, E>::SortEntries(std::vector<E>& entries) const {
  if (entries.size() < 2) return;
  std::stable_sort(entries.begin(), entries.end(), [this](const E& a, const E& b) { return Less(a, b); });
}

// Fills entries_ in file order; Open checks the order afterwards. Call it with the data file's
// lock held, or another holder could replace the index between the two files.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::LoadIndex(const std::string& indexPath) {
  File f;
  if (f.Open(indexPath, kExclusiveRead, true) != 0) return false;
  std::uint64_t size = 0;
  if (f.Size(size) != 0) return false;
  // Rounds down: with 20-byte entries, an index of 110 bytes gives 5 entries and the last 10 bytes
  // are ignored.
  std::uint64_t count = size / kEntrySize;
  // RecNo and the count are 16 bits wide; a longer index is not one of ours.
  if (count > kMaxEntries) return false;
  entries_.assign(static_cast<std::size_t>(count), E{});
  if (count > 0) {
    std::size_t got = 0;
    if (f.ReadAt(0, entries_.data(), static_cast<std::size_t>(count) * kEntrySize, &got) != 0) got = 0;
    // A short read keeps just the entries that arrived whole.
    entries_.resize(got / kEntrySize);
  }
  f.Close();
  return true;
}

// True means that nothing stands in the way: there is no journal, it is not one of ours, or it has
// been applied or dropped. dataName_ and indexName_ must be set before the call. DataStream is not
// reopened here, as Open and Pack do for themselves after ApplyJournal.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::FinishJournal() {
  std::string journal = ResolveFileName(JournalName());
  if (!PathExists(journal)) return true;
  JournalHeader head;
  // A work file that is not a whole journal of ours (an older release's
  // NAME.$$$, say) is left alone: it may be someone's only copy.
  if (!ReadJournal(journal, kRecordSize, kEntrySize, head)) return true;
  return ApplyJournal(journal, head, dataName_, indexName_, D::kPerms);
}

// Opens an existing pair and creates nothing; if either file is missing it fails. The order is
// fixed: lock the data file, clear away work files, finish a journal, then load the index. Each
// step relies on the lock, and the index must be read after the journal may have replaced it.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Open(std::string_view directory) {
  Close();
  SetDirectory(directory);
  std::string data = ResolveFileName(directory_ + D::kName + ".VDR");
  std::string index = ResolveFileName(directory_ + D::kName + ".IDX");
  if (!PathExists(data) || !PathExists(index)) return false;
  dataName_ = data;
  indexName_ = index;
  if (DataStream.Open(dataName_, kExclusiveReadWrite, true) != 0) {
    DataStream.Close();
    return false;
  }
  // Must come after the lock: without it, a work file might belong to another holder that is
  // writing at this moment.
  RemoveStaleWorkFiles(platform::DirPart(dataName_), {platform::NamePart(dataName_), platform::NamePart(indexName_),
                                    platform::NamePart(JournalName())});
  // A pack that was stopped after its journal was whole is finished first,
  // under the lock, so that the pair read below is the packed one.
  std::string journal = ResolveFileName(JournalName());
  if (PathExists(journal)) {
    JournalHeader head;
    if (ReadJournal(journal, kRecordSize, kEntrySize, head)) {
      bool done = ApplyJournal(journal, head, dataName_, indexName_, D::kPerms);
      // Applying the journal puts a new file under the data file's name, and the open handle would
      // go on reading the replaced one. Closing and opening again takes the handle, and with it
      // the lock, to the new file.
      DataStream.Close();
      if (!done || DataStream.Open(dataName_, kExclusiveReadWrite, true) != 0) {
        DataStream.Close();
        return false;
      }
    }
  }
  if (!LoadIndex(indexName_)) {
    DataStream.Close();
    entries_.clear();
    return false;
  }
  opened_ = true;
  // An index saved in another order (an older release, the other MAREAS
  // ordering) would make the binary search miss existing entries.
  if (!std::is_sorted(entries_.begin(), entries_.end(), [this](const E& a, const E& b) { return Less(a, b); }))
    SortEntries(entries_);
  // A corrected order stays in memory until the next successful SaveIndex writes it.
  return true;
}

// Starts an empty pair, discarding what the files held. The object counts as open once the empty
// index has also been written.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::CreateNew(std::string_view directory) {
  Close();
  SetDirectory(directory);
  // The result is not looked at, because a directory that could not be made shows up as a failing
  // Create below.
  if (!directory_.empty() && !platform::IsDirectory(directory_)) platform::MakeDirPath(directory_);
  dataName_ = directory_ + D::kName + ".VDR";
  indexName_ = directory_ + D::kName + ".IDX";
  // The data file's lock is taken before either file is emptied, so a pair
  // that another object holds open is never touched.
  if (DataStream.Create(dataName_, true, D::kPerms) != 0) {
    DataStream.Close();
    return false;
  }
  // A journal of the old pair must not be finished over the new one.
  std::string journal = ResolveFileName(JournalName());
  JournalHeader head;
  // A file under the journal's name that ReadJournal does not accept is kept, and Pack will refuse
  // to run while it is there.
  if (PathExists(journal) && ReadJournal(journal, kRecordSize, kEntrySize, head)) platform::RemoveFile(journal);
  entries_.clear();
  if (!WriteIndexFile(entries_)) {
    DataStream.Close();
    return false;
  }
  opened_ = true;
  return true;
}

// Writes nothing: Add, Update and Delete have already saved the index, while an order set by
// SortIndex alone is lost. The cache must go too, as its record numbers mean something in this
// data file only. Open and CreateNew begin with this call, so it also has to work on an object
// that was never opened.
template <class D, class R, class E>
void TKeyedFile<D, R, E>::Close() {
  cache_.clear();
  DataStream.Close();
  entries_.clear();
  entries_.shrink_to_fit();
  opened_ = false;
}

// Goes from position to record number to file offset: number 7 with 100-byte records is read at
// 700. On a failed or short read rec may be partly overwritten.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Read(int position, R& rec) {
  if (!ValidPosition(position)) return false;
  const std::uint16_t recNo = entries_[position].RecNo.get();
  // The cache is keyed by record number because positions shift with each insertion, deletion or
  // sort, while a record keeps its number until Pack.
  if (const auto cached = cache_.find(recNo); cached != cache_.end()) {
    rec = cached->second;
    return true;
  }
  std::size_t got = 0;
  std::uint64_t at = std::uint64_t{recNo} * kRecordSize;
  if (DataStream.ReadAt(at, &rec, kRecordSize, &got) != 0 || got != kRecordSize) return false;
  Remember(recNo, rec);
  return true;
}

// 0 is also the number of the first record, so the result alone does not reveal a bad position.
template <class D, class R, class E>
std::uint16_t TKeyedFile<D, R, E>::GetRecNo(int position) const {
  return ValidPosition(position) ? entries_[position].RecNo.get() : 0;
}

// Takes the list as an argument so that RebuildIndex can write a new index before adopting it. An
// empty list gives an empty file.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::WriteIndexFile(const std::vector<E>& entries) {
  // The name is empty until Open or CreateNew has set it.
  if (indexName_.empty()) return false;
  int r = platform::ReplaceFileAtomically(
      indexName_,
      [&](File& f) { return entries.empty() ? 0 : f.Write(entries.data(), entries.size() * kEntrySize); },
      D::kPerms);
  return r == 0;
}

template <class D, class R, class E>
bool TKeyedFile<D, R, E>::SaveIndex() {
  // Only an open object knows its index; a closed one would write an empty
  // index over the pair.
  return opened_ && WriteIndexFile(entries_);
}

// Changes the order in memory alone. Positions obtained earlier may point to other entries
// afterwards.
template <class D, class R, class E>
void TKeyedFile<D, R, E>::SortIndex() {
  SortEntries(entries_);
}

// Appends the record to the data file and inserts its entry at the sorted place; the numbers of
// deleted records are not filled again. On false the data file is cut back to its former whole
// records and entries_ is as before.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Add(const R& rec) {
  if (!opened_ || entries_.size() >= kMaxEntries) return false;
  std::uint64_t size = 0;
  if (DataStream.Size(size) != 0) return false;
  // Rounds down, so an incomplete record at the end is overwritten: 350 bytes with 100-byte
  // records give number 3, written at 300.
  std::uint64_t recNo = size / kRecordSize;
  // The entry holds 16 bits: a higher number would wrap onto record 0.
  if (recNo > kMaxRecNo) return false;
  const std::uint64_t at = recNo * kRecordSize;
  // A copy kept under this number would describe an earlier record and must not be served for the
  // new one.
  cache_.erase(static_cast<std::uint16_t>(recNo));
  // The record is synced before the index is saved. In the other order, a stop in between could
  // leave an entry on disk that points past the data.
  if (DataStream.WriteAt(at, &rec, kRecordSize) != 0 || DataStream.Sync() != 0) {
    DataStream.TruncateTo(at);
    return false;
  }
  E entry = self().MakeEntryFor(rec, static_cast<std::uint16_t>(recNo));
  // upper_bound puts the new entry behind those with an equal key. It relies on entries_ being
  // sorted by the same Less.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), entry,
                             [this](const E& a, const E& b) { return Less(a, b); });
  // The place is kept as a number because insert may move the array and make the iterator invalid.
  std::size_t pos = static_cast<std::size_t>(it - entries_.begin());
  entries_.insert(it, entry);
  if (!SaveIndex()) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    DataStream.TruncateTo(at);
    return false;
  }
  return true;
}

// Overwrites the record in place, then rewrites the index if its entry has changed. The former
// record is kept in hand until the end, so that a failed index save can put it back. After a key
// change the entry may sit at another position.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Update(int position, const R& rec) {
  if (!ValidPosition(position)) return false;
  const E previous = entries_[position];
  const std::uint64_t at = std::uint64_t{previous.RecNo.get()} * kRecordSize;
  // The record must exist: writing through an entry that points past the data
  // would grow the file with a gap of empty records.
  // A kept record is the one on disk: it was read there, and every write
  // since went through here.
  R old;
  if (const auto kept = cache_.find(previous.RecNo.get()); kept != cache_.end()) {
    old = kept->second;
    cache_.erase(kept);
  } else {
    std::size_t got = 0;
    if (DataStream.ReadAt(at, &old, kRecordSize, &got) != 0 || got != kRecordSize) return false;
  }
  // By now the cached copy is gone, so whichever way this write ends, a later Read does not get
  // the former record from memory.
  if (DataStream.WriteAt(at, &rec, kRecordSize) != 0) {
    DataStream.WriteAt(at, &old, kRecordSize);
    return false;
  }
  const bool keyChanged = self().KeyChanged(previous, rec);
  E updated = previous;
  self().RefreshEntry(updated, rec, keyChanged);
  // An entry can change without its key: in TFAreasFile a new Group alters the entry but not the
  // order. Comparing all bytes catches that, and an update that touches nothing in the entry saves
  // rewriting the index.
  if (std::memcmp(&updated, &previous, kEntrySize) == 0) {
    Remember(previous.RecNo.get(), rec);
    return true;
  }
  // A sort can move many entries, so undoing it needs the whole former list. Without a sort,
  // putting back the one entry is enough and the copy is spared.
  std::vector<E> before;
  if (keyChanged) before = entries_;
  entries_[position] = updated;
  if (keyChanged) SortIndex();
  if (!SaveIndex()) {
    if (keyChanged) entries_ = std::move(before);
    else entries_[position] = previous;
    DataStream.WriteAt(at, &old, kRecordSize);
    return false;
  }
  // Remembered only after the index is saved, as the failure path above restores the old record on
  // disk.
  Remember(previous.RecNo.get(), rec);
  return true;
}

// Takes away the entry alone; the record stays in the data file until Pack leaves it out. Until
// then RebuildIndex lists it again if D::IsLive accepts it. Entries behind the removed one move
// down by one position.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Delete(int position) {
  if (!ValidPosition(position)) return false;
  const E removed = entries_[position];
  entries_.erase(entries_.begin() + position);
  if (!SaveIndex()) {
    entries_.insert(entries_.begin() + position, removed);
    return false;
  }
  return true;
}

// Builds the index anew from the data file, taking in records that D::IsLive accepts. Record
// numbers do not change, so cached records stay valid.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::RebuildIndex() {
  if (!opened_) return false;
  std::uint64_t size = 0;
  if (DataStream.Size(size) != 0) return false;
  // Records beyond the highest number an entry can hold are not looked at, which keeps the cast of
  // i + k below from wrapping.
  std::uint64_t n = std::min<std::uint64_t>(size / kRecordSize, kMaxRecNo + 1);
  std::vector<E> built;
  built.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxEntries)));
  // Records are read in blocks; the first short read ends the walk.
  const std::size_t perBlock = std::max<std::size_t>(1, (1u << 20) / kRecordSize);
  std::vector<R> block(perBlock);
  for (std::uint64_t i = 0; i < n && built.size() < kMaxEntries;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, n - i));
    std::size_t got = 0;
    if (DataStream.ReadAt(i * kRecordSize, block.data(), want * kRecordSize, &got) != 0) break;
    std::size_t whole = got / kRecordSize;
    for (std::size_t k = 0; k < whole && built.size() < kMaxEntries; ++k)
      if (D::IsLive(block[k])) built.push_back(self().MakeEntryFor(block[k], static_cast<std::uint16_t>(i + k)));
    if (whole < want) break;
    i += want;
  }
  // The list is in record order here, and the stable sort keeps it for equal keys, so the lowest
  // record number comes first among duplicates.
  SortEntries(built);
  if (!WriteIndexFile(built)) return false;
  // entries_ is replaced after the file has been written; on failure the object keeps working with
  // its former index.
  entries_ = std::move(built);
  return true;
}

// Rewrites the pair without the records that no entry refers to. Everything goes into the journal
// first, which is then read back, checked and applied; a stop after that point is made good by the
// next Open. Records are stored in index order and numbered from 0, so entry i ends up with record
// i.
template <class D, class R, class E>
bool TKeyedFile<D, R, E>::Pack() {
  if (!opened_) return false;
  const std::string journal = JournalName();
  if (PathExists(ResolveFileName(journal))) return false;  // not ours to overwrite
  std::vector<E> packed;
  packed.reserve(entries_.size());
  int r = platform::ReplaceFileAtomically(
      journal,
      [&](File& f) {
        JournalHeader head;
        ZeroRecord(head);
        // Holds the place for the header. Its counts and sums are known only at the end, when it
        // is written over these zeros at offset 0.
        int rr = f.Write(&head, sizeof head);
        if (rr != 0) return rr;
        Fnv1a sum, recordsSum;
        R rec;
        for (const E& e : entries_) {
          std::size_t got = 0;
          std::uint64_t at = std::uint64_t{e.RecNo.get()} * kRecordSize;
          // An entry whose record cannot be read whole is left out.
          if (DataStream.ReadAt(at, &rec, kRecordSize, &got) != 0 || got != kRecordSize) continue;
          if ((rr = f.Write(&rec, kRecordSize)) != 0) return rr;
          sum.Add(&rec, kRecordSize);
          recordsSum.Add(&rec, kRecordSize);
          // The size before the push is the new number. If the entries refer to records 7, 2 and 9
          // and record 2 cannot be read, 7 becomes 0 and 9 becomes 1, without a gap.
          packed.push_back(self().PackEntry(e, rec, static_cast<std::uint16_t>(packed.size())));
        }
        if (!packed.empty()) {
          if ((rr = f.Write(packed.data(), packed.size() * kEntrySize)) != 0) return rr;
          sum.Add(packed.data(), packed.size() * kEntrySize);
        }
        std::memcpy(head.Magic, kJournalMagic, sizeof head.Magic);
        head.RecordSize.set(static_cast<std::uint32_t>(kRecordSize));
        head.EntrySize.set(static_cast<std::uint32_t>(kEntrySize));
        head.RecordCount.set(static_cast<std::uint32_t>(packed.size()));
        head.EntryCount.set(static_cast<std::uint32_t>(packed.size()));
        head.Checksum.set(sum.h);
        head.RecordsSum.set(recordsSum.h);
        std::uint64_t sourceSize = 0, sourceSum = 0;
        // Taken under the lock from the file the records were just read from, so ApplyJournal can
        // recognise it as the source.
        if (!FileFingerprint(dataName_, sourceSize, sourceSum)) return static_cast<int>(platform::kDosDiskRead);
        head.SourceSize.set(sourceSize);
        head.SourceSum.set(sourceSum);
        return f.WriteAt(0, &head, sizeof head);
      },
      D::kPerms);
  // Up to here nothing but the journal has been written, and the object is still open with its old
  // index.
  if (r != 0 || g_packStopsAfterJournal) return false;
  // The records get new numbers, so copies kept under the old ones would be wrong.
  cache_.clear();
  JournalHeader head;
  bool done = ReadJournal(journal, kRecordSize, kEntrySize, head) &&
              ApplyJournal(journal, head, dataName_, indexName_, D::kPerms);
  // The handle still belongs to the replaced data file; the packed one has to be opened by name.
  DataStream.Close();
  if (!done || DataStream.Open(dataName_, kExclusiveReadWrite, true) != 0) {
    DataStream.Close();
    // The object now counts as closed. If the journal is still there, the next Open tries it
    // again.
    opened_ = false;
    return false;
  }
  entries_ = std::move(packed);
  return true;
}

// cmp tells how an entry stands to the wanted key: negative if it sorts before it, so the search
// goes on to the right. The entries must be sorted by that same key. With 5 entries the first
// probe is position 2, and a negative answer leads to 3. Among equal keys any one may be returned.
template <class D, class R, class E>
template <class Cmp>
int TKeyedFile<D, R, E>::BinaryFind(Cmp cmp) const {
  if (!opened_ || entries_.empty()) return -1;
  int low = 0, high = static_cast<int>(entries_.size()) - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = cmp(entries_[middle]);
    if (c == 0) return middle;
    if (c < 0) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

// For keys that the index order does not lead with, or where the first match in index order is
// wanted.
template <class D, class R, class E>
template <class Pred>
int TKeyedFile<D, R, E>::LinearFind(Pred pred) const {
  if (!opened_) return -1;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (pred(entries_[i])) return static_cast<int>(i);
  return -1;
}

// ---- TMagicFile ----

int TMagicFile::CompareEntry(const MagicMGRidx& a, const MagicMGRidx& b) {
  int c = CompareKey(a.Name.view(), b.Name.view());
  if (c != 0) return c;
  return a.Kind < b.Kind ? -1 : (a.Kind > b.Kind ? 1 : 0);
}

// Searches by name alone, so it may land in the middle of a run of kinds and has to walk back to
// the first. With the names A, B, B, B, C a search for B probes position 2 and returns 1. A result
// of -1 passes through the loop unchanged.
int TMagicFile::Find(std::string_view name) const {
  int pos = BinaryFind([&](const MagicMGRidx& e) { return CompareKey(e.Name.view(), name); });
  while (pos > 0 && CompareKey(entries_[pos - 1].Name.view(), name) == 0) --pos;
  return pos;
}

std::string TMagicFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Name.str() : std::string();
}
std::uint8_t TMagicFile::GetKeyByte(int position) const {
  return ValidPosition(position) ? entries_[position].Kind : 0;
}
void TMagicFile::GetEntry(int position, MagicMGRidx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}

// The entry is zeroed before it is filled, so bytes that no assignment reaches go to disk as zero.
// The other classes build their entries in the same way.
MagicMGRidx TMagicFile::MakeEntryFor(const MagicFileMgrRec& rec, std::uint16_t recNo) const {
  MagicMGRidx e;
  ZeroRecord(e);
  CopyKey(e.Name, rec.Name);
  e.Kind = rec.Kind.raw;
  e.RecNo.set(recNo);
  return e;
}
bool TMagicFile::KeyChanged(const MagicMGRidx& e, const MagicFileMgrRec& rec) const {
  return CompareKey(e.Name.view(), rec.Name.view()) != 0 || e.Kind != rec.Kind.raw;
}
// The new entry takes over the old record number: the record has been rewritten in place.
void TMagicFile::RefreshEntry(MagicMGRidx& e, const MagicFileMgrRec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
// Copies the entry and changes the number only, so whatever else it holds survives packing.
MagicMGRidx TMagicFile::PackEntry(const MagicMGRidx& e, const MagicFileMgrRec&, std::uint16_t recNo) const {
  MagicMGRidx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TReportFile ----

int TReportFile::CompareKey(const GroupArray& a, const GroupArray& b) {
  int c = std::memcmp(a.bits, b.bits, sizeof a.bits);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int TReportFile::CompareEntry(const GroupMGRidx& a, const GroupMGRidx& b) {
  int c = CompareKey(a.Groups, b.Groups);
  if (c != 0) return c;
  return a.Flag.b < b.Flag.b ? -1 : (a.Flag.b > b.Flag.b ? 1 : 0);
}
bool TReportFile::IsEmptyKey(const GroupArray& groups) {
  for (auto b : groups.bits)
    if (b != 0) return false;
  return true;
}
// Looks at the groups alone and returns the first match, whatever its flag.
int TReportFile::Find(const GroupArray& groups) const {
  return LinearFind([&](const GroupMGRidx& e) { return CompareKey(e.Groups, groups) == 0; });
}
GroupArray TReportFile::GetKey(int position) const {
  GroupArray g;
  if (ValidPosition(position)) g = entries_[position].Groups;
  else ZeroRecord(g);
  return g;
}
bool TReportFile::GetKeyByte(int position) const {
  return ValidPosition(position) && entries_[position].Flag.get();
}
void TReportFile::GetEntry(int position, GroupMGRidx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
GroupMGRidx TReportFile::MakeEntryFor(const GroupMgrRec& rec, std::uint16_t recNo) const {
  GroupMGRidx e;
  ZeroRecord(e);
  e.Groups = rec.Groups;
  e.Flag = rec.Flag;
  e.RecNo.set(recNo);
  return e;
}
// The raw byte of the flag is compared, as in CompareEntry, so that a change which would affect
// the order is noticed.
bool TReportFile::KeyChanged(const GroupMGRidx& e, const GroupMgrRec& rec) const {
  return CompareKey(e.Groups, rec.Groups) != 0 || e.Flag.b != rec.Flag.b;
}
void TReportFile::RefreshEntry(GroupMGRidx& e, const GroupMgrRec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
GroupMGRidx TReportFile::PackEntry(const GroupMGRidx& e, const GroupMgrRec&, std::uint16_t recNo) const {
  GroupMGRidx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- THatchFile ----

int THatchFile::Find(std::string_view tag) const {
  return BinaryFind([&](const HatchMgrIdx& e) { return CompareKey(e.Tag.view(), tag); });
}
std::string THatchFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Tag.str() : std::string();
}
HatchMgrIdx THatchFile::MakeEntryFor(const HatchMGRrec& rec, std::uint16_t recNo) const {
  HatchMgrIdx e;
  ZeroRecord(e);
  CopyKey(e.Tag, rec.Tag);
  e.RecNo.set(recNo);
  return e;
}
bool THatchFile::KeyChanged(const HatchMgrIdx& e, const HatchMGRrec& rec) const {
  return CompareKey(e.Tag.view(), rec.Tag.view()) != 0;
}
void THatchFile::RefreshEntry(HatchMgrIdx& e, const HatchMGRrec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
HatchMgrIdx THatchFile::PackEntry(const HatchMgrIdx& e, const HatchMGRrec&, std::uint16_t recNo) const {
  HatchMgrIdx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TFAreasFile ----

int TFAreasFile::Find(std::string_view tag) const {
  return BinaryFind([&](const FileMGRidx& e) { return CompareKey(e.Tag.view(), tag); });
}
std::string TFAreasFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Tag.str() : std::string();
}
std::uint8_t TFAreasFile::GetKeyByte(int position) const {
  return ValidPosition(position) ? entries_[position].Group : 0;
}
void TFAreasFile::GetEntry(int position, FileMGRidx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
FileMGRidx TFAreasFile::MakeEntryFor(const FileMGRrec& rec, std::uint16_t recNo) const {
  FileMGRidx e;
  ZeroRecord(e);
  CopyKey(e.Tag, rec.Tag);
  e.Group = rec.Group;
  e.RecNo.set(recNo);
  return e;
}
// Group is left out because it has no part in the key; a change of group needs no new sort.
bool TFAreasFile::KeyChanged(const FileMGRidx& e, const FileMGRrec& rec) const {
  return CompareKey(e.Tag.view(), rec.Tag.view()) != 0;
}
// Group is copied on each call, since KeyChanged does not report it. Update then sees that the
// entry differs and saves the index.
void TFAreasFile::RefreshEntry(FileMGRidx& e, const FileMGRrec& rec, bool keyChanged) const {
  if (keyChanged) CopyKey(e.Tag, rec.Tag);
  e.Group = rec.Group;
}
FileMGRidx TFAreasFile::PackEntry(const FileMGRidx& e, const FileMGRrec&, std::uint16_t recNo) const {
  FileMGRidx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TMAreasFile ----

void TMAreasFile::SetGroupFirst(bool on) {
  if (on == groupFirst_) return;
  groupFirst_ = on;
  SortIndex();
}
int TMAreasFile::CompareEntry(const EchoMgrIdx& a, const EchoMgrIdx& b) const {
  if (groupFirst_ && a.Group != b.Group) return a.Group < b.Group ? -1 : 1;
  return CompareKey(a.Tag.view(), b.Tag.view());
}
// With groups leading, tags are sorted only within their group: tag Z in group 1 stands before tag
// A in group 2. A binary search by tag would miss entries, so the list is scanned.
int TMAreasFile::Find(std::string_view tag) const {
  if (groupFirst_) return LinearFind([&](const EchoMgrIdx& e) { return CompareKey(e.Tag.view(), tag) == 0; });
  return BinaryFind([&](const EchoMgrIdx& e) { return CompareKey(e.Tag.view(), tag); });
}
std::string TMAreasFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Tag.str() : std::string();
}
std::uint8_t TMAreasFile::GetKeyByte(int position) const {
  return ValidPosition(position) ? entries_[position].Group : 0;
}
void TMAreasFile::GetEntry(int position, EchoMgrIdx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
EchoMgrIdx TMAreasFile::MakeEntryFor(const EchoMGRrec& rec, std::uint16_t recNo) const {
  EchoMgrIdx e;
  ZeroRecord(e);
  CopyKey(e.Tag, rec.Tag);
  e.Group = rec.Group;
  e.RecNo.set(recNo);
  return e;
}
// Group counts here even while groupFirst_ is off: RefreshEntry does nothing without a key change,
// and the entry would keep the old group.
bool TMAreasFile::KeyChanged(const EchoMgrIdx& e, const EchoMGRrec& rec) const {
  return CompareKey(e.Tag.view(), rec.Tag.view()) != 0 || e.Group != rec.Group;
}
void TMAreasFile::RefreshEntry(EchoMgrIdx& e, const EchoMGRrec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
EchoMgrIdx TMAreasFile::PackEntry(const EchoMgrIdx& e, const EchoMGRrec&, std::uint16_t recNo) const {
  EchoMgrIdx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TNodeFile ----

int TNodeFile::CompareKey(const netaddress& a, const netaddress& b) {
  const std::uint16_t x[4] = {a.zone.get(), a.net.get(), a.node.get(), a.point.get()};
  const std::uint16_t y[4] = {b.zone.get(), b.net.get(), b.node.get(), b.point.get()};
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
bool TNodeFile::IsEmptyKey(const netaddress& a) {
  return a.zone.get() == 0 && a.net.get() == 0 && a.node.get() == 0 && a.point.get() == 0;
}
int TNodeFile::Find(const netaddress& address) const {
  return BinaryFind([&](const NodeMGRidx& e) { return CompareKey(e.Address, address); });
}
netaddress TNodeFile::GetKey(int position) const {
  netaddress a;
  if (ValidPosition(position)) a = entries_[position].Address;
  else ZeroRecord(a);
  return a;
}
NodeMGRidx TNodeFile::MakeEntryFor(const NodeMGRrec& rec, std::uint16_t recNo) const {
  NodeMGRidx e;
  ZeroRecord(e);
  e.Address = rec.Address;
  e.RecNo.set(recNo);
  return e;
}
bool TNodeFile::KeyChanged(const NodeMGRidx& e, const NodeMGRrec& rec) const {
  return CompareKey(e.Address, rec.Address) != 0;
}
// Replaces the address and leaves the rest of the entry, record number included, as it is.
void TNodeFile::RefreshEntry(NodeMGRidx& e, const NodeMGRrec& rec, bool keyChanged) const {
  if (keyChanged) e.Address = rec.Address;
}
NodeMGRidx TNodeFile::PackEntry(const NodeMGRidx& e, const NodeMGRrec&, std::uint16_t recNo) const {
  NodeMGRidx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TGroupFile ----

GrpFileMgrIdx TGroupFile::MakeEntry(const GrpFileMgrRec& rec, std::uint16_t recNo) {
  GrpFileMgrIdx e;
  ZeroRecord(e);
  e.Group = rec.Template.Group;
  CopyKey(e.Masks, rec.Template.Tag);
  CopyKey(e.GrpName, rec.GrpName);
  e.Uplink = rec.Template.Uplink;
  e.RecNo.set(recNo);
  return e;
}
std::uint8_t TGroupFile::GetKeyByte(int position) const {
  return ValidPosition(position) ? entries_[position].Group : 0;
}
void TGroupFile::GetEntry(int position, GrpFileMgrIdx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
// Returns the first entry of the group in index order.
int TGroupFile::FindByGroup(std::uint8_t group) const {
  return LinearFind([&](const GrpFileMgrIdx& e) { return e.Group == group; });
}

// Scores the entries that fit the uplink and returns the position of the best, or -1 if no mask
// fits. For the tag NET.CHAT, "NET.*" scores 4 and "*" scores 0, so the more specific entry wins.
int TGroupFile::FindBestMatch(std::string_view tag, std::uint8_t uplink) const {
  if (!IsOpen() || entries_.empty()) return -1;
  int best = -1, result = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const GrpFileMgrIdx& e = entries_[i];
    // An entry with uplink 0 applies to any uplink; another value must match exactly.
    if (e.Uplink != 0 && e.Uplink != uplink) continue;
    int score = MatchScore(e.Masks.view(), tag);
    // A failed match scores -1 and cannot beat the starting value. Being strictly greater also
    // means that the earliest entry wins a tie.
    if (score > best) {
      best = score;
      result = static_cast<int>(i);
    }
  }
  return result;
}

namespace {
// One mask against the whole tag, without backtracking; -1 when it fails.
int MaskScore(std::string_view mask, std::string_view tag) {
  std::size_t p = 0, t = 0;  // 0-based: p < size means "p <= length" of the 1-based form
  int score = 0;
  while (p < mask.size() && t < tag.size()) {
    char m = mask[p];
    // Each character matched directly or by '?' counts one point; those taken by '*' count
    // nothing. Upper and lower case are different here.
    if (m == tag[t] || m == '?') {
      ++p;
      ++t;
      ++score;
    } else if (m == '*') {
      // The star ends at the first tag character equal to the one behind it in the mask, and
      // otherwise takes one more. With "A*C" it takes the B of "ABC" and stops at C, for a score
      // of 2.
      if (p + 1 < mask.size() && mask[p + 1] == tag[t]) ++p;
      else ++t;
    } else {
      break;
    }
  }
  bool tagDone = t >= tag.size();
  // One star left at the end may stand for nothing: "A*" fits the tag "A" with a score of 1.
  bool maskDone = p >= mask.size() || (p == mask.size() - 1 && mask[p] == '*');
  return tagDone && maskDone ? score : -1;
}
}  // namespace

// Tries each mask of the list and returns the highest score, or -1 for an empty list or no match.
// For NET.CHAT the list "NET.*,LOC*" gives 4 and -1, so 4.
int TGroupFile::MatchScore(std::string_view masks, std::string_view tag) {
  int best = -1;
  while (!masks.empty()) {
    std::size_t sep = masks.find(';');
    // The comma is looked for only when no semicolon is left in the rest of the list.
    if (sep == std::string_view::npos) sep = masks.find(',');
    std::string_view mask = masks.substr(0, sep);
    // After the last mask the rest becomes empty, which ends the loop.
    masks = sep == std::string_view::npos ? std::string_view() : masks.substr(sep + 1);
    best = std::max(best, MaskScore(mask, tag));
  }
  return best;
}

// ---- TBBSAreasFile ----

int TBBSAreasFile::CompareEntry(const NewFileMgrIdx& a, const NewFileMgrIdx& b) {
  if (a.OrderByte != b.OrderByte) return a.OrderByte < b.OrderByte ? -1 : 1;
  return CompareKey(a.Name.view(), b.Name.view());
}
int TBBSAreasFile::Find(std::string_view name) const {
  return LinearFind([&](const NewFileMgrIdx& e) { return CompareKey(e.Name.view(), name) == 0; });
}
std::string TBBSAreasFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Name.str() : std::string();
}
std::uint8_t TBBSAreasFile::GetKeyByte(int position) const {
  return ValidPosition(position) ? entries_[position].OrderByte : 0;
}
void TBBSAreasFile::GetEntry(int position, NewFileMgrIdx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
// OrderByte is filled from the record's Group, and KeyChanged compares the same two fields.
NewFileMgrIdx TBBSAreasFile::MakeEntryFor(const NewFileMgrRec& rec, std::uint16_t recNo) const {
  NewFileMgrIdx e;
  ZeroRecord(e);
  e.OrderByte = rec.Group;
  CopyKey(e.Name, rec.Name);
  e.RecNo.set(recNo);
  return e;
}
bool TBBSAreasFile::KeyChanged(const NewFileMgrIdx& e, const NewFileMgrRec& rec) const {
  return CompareKey(e.Name.view(), rec.Name.view()) != 0 || e.OrderByte != rec.Group;
}
void TBBSAreasFile::RefreshEntry(NewFileMgrIdx& e, const NewFileMgrRec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
NewFileMgrIdx TBBSAreasFile::PackEntry(const NewFileMgrIdx& e, const NewFileMgrRec&, std::uint16_t recNo) const {
  NewFileMgrIdx r = e;
  r.RecNo.set(recNo);
  return r;
}

// ---- TAreasFile ----

int TAreasFile::Find(std::string_view name) const {
  return BinaryFind([&](const AreaMgrIdx& e) { return CompareKey(e.Name.view(), name); });
}
std::string TAreasFile::GetKey(int position) const {
  return ValidPosition(position) ? entries_[position].Name.str() : std::string();
}
void TAreasFile::GetEntry(int position, AreaMgrIdx& entry) const {
  if (ValidPosition(position)) entry = entries_[position];
  else ZeroRecord(entry);
}
AreaMgrIdx TAreasFile::MakeEntryFor(const AreaMGRRec& rec, std::uint16_t recNo) const {
  AreaMgrIdx e;
  ZeroRecord(e);
  CopyKey(e.Name, rec.Name);
  e.RecNo.set(recNo);
  return e;
}
bool TAreasFile::KeyChanged(const AreaMgrIdx& e, const AreaMGRRec& rec) const {
  return CompareKey(e.Name.view(), rec.Name.view()) != 0;
}
void TAreasFile::RefreshEntry(AreaMgrIdx& e, const AreaMGRRec& rec, bool keyChanged) const {
  if (keyChanged) e = MakeEntryFor(rec, e.RecNo.get());
}
AreaMgrIdx TAreasFile::PackEntry(const AreaMgrIdx& e, const AreaMGRRec&, std::uint16_t recNo) const {
  AreaMgrIdx r = e;
  r.RecNo.set(recNo);
  return r;
}

// The template's bodies are in this source file, so other sources link against the instances made
// here. A new file class needs its own line, or its users fail to link.
template class TKeyedFile<TMagicFile, MagicFileMgrRec, MagicMGRidx>;
template class TKeyedFile<TReportFile, GroupMgrRec, GroupMGRidx>;
template class TKeyedFile<THatchFile, HatchMGRrec, HatchMgrIdx>;
template class TKeyedFile<TFAreasFile, FileMGRrec, FileMGRidx>;
template class TKeyedFile<TMAreasFile, EchoMGRrec, EchoMgrIdx>;
template class TKeyedFile<TNodeFile, NodeMGRrec, NodeMGRidx>;
template class TKeyedFile<TGroupFile, GrpFileMgrRec, GrpFileMgrIdx>;
template class TKeyedFile<TBBSAreasFile, NewFileMgrRec, NewFileMgrIdx>;
template class TKeyedFile<TAreasFile, AreaMGRRec, AreaMgrIdx>;

// Stays in force for all objects until it is switched off. While on, Pack returns false and leaves
// its journal on disk; a further Pack refuses to run until an Open has finished that journal.
void SetPackStopsAfterJournalForTests(bool stop) { g_packStopsAfterJournal = stop; }

}  // namespace veldra
