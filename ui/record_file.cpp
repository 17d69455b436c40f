/*
 * Keeps fixed-size records in a data file and, beside it, an index file of entries sorted by key,
 * each the key bytes followed by a 16-bit record number. Free functions at the top read, write,
 * compare and sort entries, and rebuild or pack a pair by name; RecordFileOBJ builds on them and
 * holds the open files, the current record and the current entry. InitRecordFile comes first, then
 * AddKeyField for the key layout, then OpenRecordFiles, which repairs the index where needed.
 * Adding a record puts its entry into the index and its bytes at the end of the data, and an index
 * change of that kind goes through a new file that replaces the old one.
 */
#include "ui/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {

namespace {

using platform::File;

// Read/write with no sharing restriction, as the kit opens its files. The
// lock taken with it is a shared flock: it keeps out a program that wants the
// file for itself alone, never another reader of this kind.
constexpr platform::OpenMode kSharedReadWrite{platform::Access::ReadWrite, platform::Share::DenyNone};
constexpr platform::OpenMode kSharedRead{platform::Access::Read, platform::Share::DenyNone};

// The node file holds passwords; it is the one user of these files.
constexpr mode_t kNewFilePerms = 0600;

// Returned from inside an atomic rewrite when a record named by the index is
// missing, so that the new file is thrown away.
constexpr int kRecordMissing = platform::kDosDiskRead;

// Upper bound for one read, both when CopyRange moves index bytes and when IndexIsSound loads
// entries, so memory use does not grow with the file.
constexpr std::size_t kCopyChunk = 1 << 16;

// The directory is joined to the name without a separator, so dir must already end in one;
// InitRecordFile adds it to FileDir.
std::string PairName(const std::string& dir, const std::string& name, const std::string& ext) {
  return ResolveFileName(dir + name + "." + ext);
}

// Anything under the name, a directory too: such a name is never written over.
bool NameTaken(const std::string& path) {
  // A failed StatPath counts as a free name here. Callers that go on to create the file use
  // CreateNew.
  platform::FileInfo info;
  return platform::StatPath(path, info) == 0 && info.exists;
}

// A missing file, a directory and a failed StatPath all give false, so the callers erase a pair
// only when the data file is really there with no bytes in it.
bool IsEmptyFile(const std::string& path) {
  platform::FileInfo info;
  return platform::StatPath(path, info) == 0 && info.exists && info.isRegular && info.size == 0;
}

// The fields lie one after another in the key, so the end of the last one is the length of the
// whole: a last field with Start 20 and Length 8 gives 28. This holds only while the fields are
// kept in the order of their starts, as AddKeyField lays them out.
std::uint8_t KeyLengthOf(const IndexArray& fields, std::uint8_t count) {
  if (count == 0) return 0;
  const KeyFieldRec& last = fields[std::min<std::size_t>(count, kMaxKeyFields) - 1];
  return static_cast<std::uint8_t>(std::min<std::size_t>(std::size_t{last.Start} + last.Length, kMaxKeyLength));
}

// Each key field's bytes of the record at its place in the key; parts that
// would reach past the record or the key are cut there.
void BuildKey(const std::uint8_t* record, std::size_t recsize, const IndexArray& fields, std::uint8_t count,
              DataArray& key) {
  // The bytes no field fills must be 0, because IsAllZero on the key is how a deleted record is
  // told from a live one.
  key.fill(0);
  for (std::size_t k = 0; k < std::min<std::size_t>(count, kMaxKeyFields); ++k) {
    const KeyFieldRec& f = fields[k];
    if (f.Offset >= recsize || f.Start >= kMaxKeyLength) continue;
    std::size_t n = std::min<std::size_t>({f.Length, recsize - f.Offset, kMaxKeyLength - f.Start});
    std::memcpy(key.data() + f.Start, record + f.Offset, n);
  }
}

// The record number follows the key low byte first, whatever the byte order of the machine: record
// 300 (0x012C) is stored as 2C 01. The buffer must hold keyLength + 2 bytes.
void EntryToBytes(const IndexRecord& e, std::uint8_t keyLength, std::uint8_t* out) {
  std::memcpy(out, e.Key.data(), keyLength);
  out[keyLength] = static_cast<std::uint8_t>(e.RecNo & 0xFF);
  out[keyLength + 1] = static_cast<std::uint8_t>(e.RecNo >> 8);
}

void EntryFromBytes(const std::uint8_t* in, std::uint8_t keyLength, IndexRecord& e) {
  // Entries on disk stop at keyLength; clearing first keeps bytes of an earlier entry out of the
  // tail when the same record is reused in a loop.
  e.Key.fill(0);
  std::memcpy(e.Key.data(), in, keyLength);
  e.RecNo = static_cast<std::uint16_t>(in[keyLength] | (in[keyLength + 1] << 8));
}

// Entry n (from 0) of an index file; 0 with got false at or past the end.
int ReadEntry(File& f, std::uint64_t n, std::uint8_t keyLength, IndexRecord& e, bool& got) {
  std::uint8_t buf[kMaxKeyLength + 2];
  const std::size_t size = std::size_t{keyLength} + 2;
  std::size_t gotBytes = 0;
  got = false;
  int r = f.ReadAt(n * size, buf, size, &gotBytes);
  if (r != 0) return r;
  // A short read is taken as the end of the file, so a partial entry at the end is not reported as
  // an entry. Here e is left as it was.
  if (gotBytes != size) return 0;
  EntryFromBytes(buf, keyLength, e);
  got = true;
  return 0;
}

// The local buffer has room for kMaxKeyLength key bytes, so keyLength must not exceed that.
// KeyLengthOf and SortIndexFile cap it, and AddKeyField refuses longer keys.
int WriteEntry(File& f, std::uint64_t n, std::uint8_t keyLength, const IndexRecord& e) {
  std::uint8_t buf[kMaxKeyLength + 2];
  EntryToBytes(e, keyLength, buf);
  return f.WriteAt(n * (std::size_t{keyLength} + 2), buf, std::size_t{keyLength} + 2);
}

// Reads at explicit positions but writes at the current place of the target, so successive calls
// append one range after another. A count of 0 copies nothing and succeeds.
int CopyRange(File& from, std::uint64_t pos, std::uint64_t count, File& to) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyChunk)));
  for (std::uint64_t done = 0; done < count;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, count - done));
    std::size_t got = 0;
    int r = from.ReadAt(pos + done, buf.data(), n, &got);
    if (r != 0) return r;
    // The source ended before the range did. Reporting an error makes ReplaceFileAtomically drop
    // the new file instead of putting a shortened index in place.
    if (got != n) return platform::kDosDiskRead;
    if ((r = to.Write(buf.data(), n)) != 0) return r;
    done += n;
  }
  return 0;
}

// The please-wait boxes of rebuild, sort and pack, removed however the
// operation ends.
class WaitBox {
 public:
  WaitBox(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::string_view line1,
          std::string_view line2) {
    box_.Init(x1, y1, x2, y2, "");
    box_.AddItem(2, 2, line1, "", 0);
    box_.AddItem(2, 3, line2, "", 0);
    box_.Show();
  }
  ~WaitBox() { box_.Done(); }
  WaitBox(const WaitBox&) = delete;
  WaitBox& operator=(const WaitBox&) = delete;

 private:
  WindowBox box_;
};

// The quicksort over entries counted from 1, reading and writing single
// entries of the file. The smaller part is sorted first by recursion and the
// larger one by the loop, so the depth stays logarithmic; the parts are
// disjoint, so the result is that of sorting them in either order.
class IndexSorter {
 public:
  IndexSorter(File& f, const IndexArray& fields, std::uint8_t rank, std::uint8_t count, std::uint8_t keyLength)
      : f_(f), fields_(fields), rank_(rank), count_(count), keyLength_(keyLength) {}

  // Sorts slots l to r, both counted from 1. For keys 3 1 2 the pivot is 1, the first exchange
  // gives 1 3 2 and leaves i = 2 and j = 1; the loop then goes on with slots 2 to 3 and exchanges
  // them to 1 2 3. Errors stay in error_, which ends the loops at every depth, so the result of
  // the recursive calls need not be looked at.
  int Sort(std::int64_t l, std::int64_t r) {
    while (l < r && error_ == 0) {
      std::int64_t i = l, j = r;
      IndexRecord pivot, a, b;
      // The pivot is held as a copy, so exchanging the slot it came from does not change what the
      // scans compare with.
      if (!ReadSlot((l + r) / 2, pivot)) return Fail();
      do {
        bool okA = ReadSlot(i, a);
        while (okA && Less(a, pivot)) okA = ReadSlot(++i, a);
        bool okB = ReadSlot(j, b);
        while (okB && j > 1 && Less(pivot, b)) okB = ReadSlot(--j, b);
        if (error_ != 0) return error_;
        if (i <= j) {
          // The pivot bounds both scans inside l..r; a failed read here means
          // the file changed under the sort.
          if (!okA || !okB) return Fail();
          // The exchange needs no further reads: a and b still hold the entries on which the two
          // scans stopped. When i equals j, the entry is written back to its own slot.
          WriteSlot(j, a);
          WriteSlot(i, b);
          ++i;
          --j;
        }
      } while (i <= j && error_ == 0);
      if (j - l < r - i) {
        if (l < j) Sort(l, j);
        l = i;
      } else {
        if (i < r) Sort(i, r);
        r = j;
      }
    }
    return error_;
  }

 private:
  // CompareKeys may zero the unused tail of string fields in both arguments, hence the non-const
  // references. An entry written back by the sort can therefore differ from the one read, but only
  // in bytes that do not count in a comparison.
  bool Less(IndexRecord& x, IndexRecord& y) { return CompareKeys(x.Key, y.Key, fields_, count_, rank_) == -1; }
  bool ReadSlot(std::int64_t n, IndexRecord& e) {
    // Slot numbers are signed because j can step down to 0 after an exchange in slot 1. Once an
    // error is set, no further slot is read or written.
    if (n <= 0 || error_ != 0) return false;
    bool got = false;
    int r = ReadEntry(f_, static_cast<std::uint64_t>(n - 1), keyLength_, e, got);
    if (r != 0) error_ = r;
    return r == 0 && got;
  }
  void WriteSlot(std::int64_t n, const IndexRecord& e) {
    if (n <= 0 || error_ != 0) return;
    int r = WriteEntry(f_, static_cast<std::uint64_t>(n - 1), keyLength_, e);
    if (r != 0) error_ = r;
  }
  int Fail() {
    if (error_ == 0) error_ = platform::kDosDiskRead;
    return error_;
  }

  File& f_;
  const IndexArray& fields_;
  std::uint8_t rank_, count_, keyLength_;
  int error_ = 0;
};

int SortIndexEntries(File& file, const IndexArray& fields, std::uint8_t rank, std::uint8_t count,
                     std::uint8_t keyLength) {
  std::uint64_t size = 0;
  int r = file.Size(size);
  if (r != 0) return r;
  // Only whole entries are counted. With none or one there is nothing to order, and the wait box
  // is not shown.
  std::uint64_t n = size / (std::size_t{keyLength} + 2);
  if (n <= 1) return 0;
  WaitBox box(28, 11, 51, 16, MsgSorting, MsgSortingWait);
  return IndexSorter(file, fields, rank, count, keyLength).Sort(1, static_cast<std::int64_t>(n));
}

// The record size is later used as a divisor of file sizes and as the length of reads into buffers
// of kMaxRecSize bytes, so both limits are checked before a file is touched.
void CheckRecordSize(std::size_t recsize) {
  if (recsize > kMaxRecSize) KitMisuse("Record size larger than maximum!");
  if (recsize == 0) KitMisuse("Record size must be at least 1!");
}

// An empty index written whole, so that no reader ever sees a partial one.
void WriteEmptyIndex(const std::string& indexName) {
  CheckResult(platform::ReplaceFileAtomically(indexName, [](File&) { return 0; }, kNewFilePerms),
              "Create " + indexName);
}

// Shows the lines with one button and waits; the characters in keys are the set handed to the box,
// where "\r\x1b" stands for Enter and Escape.
void ShowBox(const std::vector<std::string_view>& lines, std::string_view button, std::string_view keys) {
  MSGboxOBJ box;
  box.Init(MakeCharSet(keys));
  for (auto line : lines) box.AddLine(line);
  box.AddButton(button);
  box.Run();
  box.Done();
}

}  // namespace

// ---- Key comparison and texts ----

int CompareKeys(DataArray& key1, DataArray& key2, const IndexArray& fields, std::uint8_t count,
                std::uint8_t rank) {
  // Returns -1, 0 or 1, comparing the fields in the order of their ranks and starting at the given
  // rank. Equal fields lead to the next rank, and 0 comes only when the field whose rank equals
  // count is equal too. With two fields, starting at rank 2 ignores the first one entirely. Both
  // keys can be changed by the call, so callers that need them untouched pass copies.
  const std::size_t fieldCount = std::min<std::size_t>(count, kMaxKeyFields);
  // The ranks go up one at a time; a rank is looked for at most once.
  for (unsigned wanted = rank; wanted <= 255; ++wanted) {
    const KeyFieldRec* f = nullptr;
    for (std::size_t k = 0; k < fieldCount; ++k)
      if (fields[k].Rank == wanted) {
        f = &fields[k];
        break;
      }
    // A gap in the ranks, or no fields at all, ends here with -1 even for identical keys. The
    // ranks must therefore run without gaps up to count for equality to be found.
    if (f == nullptr) return -1;
    const std::size_t start = std::min<std::size_t>(f->Start, kMaxKeyLength);
    const std::size_t end = std::min<std::size_t>(std::size_t{f->Start} + f->Length, kMaxKeyLength);
    std::size_t from = start;
    if (f->Kind == SortType::Str && start < end) {
      // The bytes after each string's own length never count.
      for (DataArray* key : {&key1, &key2})
        for (std::size_t p = start + 1 + (*key)[start]; p < end; ++p) (*key)[p] = 0;
      // The length byte itself is skipped, so strings order by their characters and not by their
      // length. With the tails zeroed, "AB" meets "ABC" as 0 against 'C' and sorts first.
      from = start + 1;
    }
    std::size_t p = from;
    while (p < end && key1[p] == key2[p]) ++p;
    if (p >= end) {
      if (f->Rank == count) return 0;
      continue;
    }
    bool smaller;
    // Words are stored low byte first, so the first differing byte is not always the one that
    // decides. For 258 (02 01) and 513 (01 02) in the first two key bytes, the bytes differ at
    // position 0, but the high bytes 01 and 02 differ as well and make 258 the smaller.
    const bool wordKind = f->Kind == SortType::Aka || f->Kind == SortType::Wrd || f->Kind == SortType::Long;
    if (wordKind && p % 2 == 0 && p + 1 < end && key1[p + 1] != key2[p + 1])
      smaller = key1[p + 1] < key2[p + 1];
    else
      smaller = key1[p] < key2[p];
    return smaller ? -1 : 1;
  }
  return -1;
}

namespace {

// "zone:net/node[.point]" of 8 key bytes; empty when the zone is 0.
std::string KeyAddressText(std::span<const std::uint8_t, 8> bytes) {
  netaddress a;
  // The address is copied as raw bytes, so the layout of netaddress must match the 8 bytes stored
  // in the key.
  std::memcpy(&a, bytes.data(), sizeof a);
  return NetAddressToStr(a);
}

}  // namespace

// A length of 0 gives true, since there is no byte that could differ from 0.
bool IsAllZero(const void* buffer, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Gives the text of one key field for display. The field is first cut to the bytes left in the
// key, and a kind that needs more bytes than remain yields an empty string rather than a value
// made of foreign bytes.
std::string FormatKeyField(const DataArray& key, std::uint8_t length, SortType kind, std::uint8_t start) {
  if (start >= kMaxKeyLength) return {};
  const std::uint8_t* p = key.data() + start;
  const std::size_t room = std::min<std::size_t>(length, kMaxKeyLength - start);
  auto fits = [&](std::size_t n) { return room >= n; };
  switch (kind) {
    case SortType::Str:
    case SortType::Path: {
      if (!fits(1)) return {};
      // The first byte is the stored string length, which may be larger than the field. In a field
      // of 21 bytes a length byte of 200 still yields only 20 characters.
      std::size_t n = std::min<std::size_t>(p[0], room - 1);
      return std::string(reinterpret_cast<const char*>(p + 1), n);
    }
    case SortType::Int:
      return fits(1) ? NumToStr(p[0]) : std::string();
    case SortType::Aka:
      return fits(8) ? KeyAddressText(std::span<const std::uint8_t, 8>(p, 8)) : std::string();
    case SortType::Bol:
      // The blank after "No" keeps both texts three characters wide.
      return fits(1) ? std::string(p[0] != 0 ? "Yes" : "No ") : std::string();
    case SortType::Wrd:
      return fits(2) ? NumToStr(p[0] | (p[1] << 8)) : std::string();
    case SortType::Rel: {
      if (!fits(8)) return {};
      double d;
      std::memcpy(&d, p, 8);  // little-endian on every platform we build for
      // Without an exponent the largest double has 309 digits before the point; sign, point, two
      // decimals and the closing zero still fit.
      char text[400];
      std::snprintf(text, sizeof text, "%.2f", d);
      return text;
    }
    case SortType::Long: {
      if (!fits(4)) return {};
      std::uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
      return NumToStr(static_cast<std::int32_t>(u));
    }
    default:
      return {};
  }
}

// ---- Rebuild, sort and pack ----

void SortIndexFile(File& file, const IndexArray& fields, std::uint8_t rank, std::uint8_t count,
                   std::uint8_t keyLength) {
  // The key length comes from the caller here, so it is capped to what the entry buffers can hold.
  CheckResult(SortIndexEntries(file, fields, rank, count, std::min<std::uint8_t>(keyLength, kMaxKeyLength)),
              "Sort " + file.path());
}

// Builds a new index from the records alone: each record whose key is not all zero gets an entry
// with its number, and the new file is sorted before it replaces the old index. A missing data
// file is created for the purpose. If the data file is empty at the end, both files are erased, so
// callers must be ready to find neither.
void RebuildIndexFile(const std::string& dir, const std::string& name, std::uint16_t recsize,
                      const IndexArray& fields, std::uint8_t count) {
  CheckRecordSize(recsize);
  WaitBox box(28, 11, 51, 16, MsgBuildingIndex, MsgBuildingWait);
  const std::uint8_t keyLength = KeyLengthOf(fields, count);
  const std::string dataName = PairName(dir, name, DataFileExtension);
  const std::string indexName = PairName(dir, name, IndexFileExtension);
  File data;
  int r = data.Open(dataName, kSharedRead, true);
  if (r == platform::kDosFileNotFound) {
    r = data.CreateNew(dataName, kNewFilePerms);
    // The open above takes the shared lock by itself; a newly created file has to ask for it.
    if (r == 0) r = data.TryLock(platform::Share::DenyNone);
  }
  CheckResult(r, "Open " + dataName);
  std::uint64_t size = 0;
  CheckResult(data.Size(size), "Size " + dataName);
  // Record numbers are 16 bits: records past 65535 cannot be indexed.
  const std::uint64_t records = std::min<std::uint64_t>(size / recsize, kMaxRecords);
  std::vector<std::uint8_t> record(kMaxRecSize);
  r = platform::ReplaceFileAtomically(
      indexName,
      [&](File& out) {
        IndexRecord e;
        std::uint8_t buf[kMaxKeyLength + 2];
        for (std::uint64_t n = 0; n < records; ++n) {
          std::size_t got = 0;
          int rr = data.ReadAt(n * recsize, record.data(), recsize, &got);
          if (rr != 0) return rr;
          // The data file became shorter since its size was taken; the records read so far are
          // still indexed.
          if (got != recsize) break;
          BuildKey(record.data(), recsize, fields, count, e.Key);
          if (IsAllZero(e.Key.data(), keyLength)) continue;  // a deleted record
          e.RecNo = static_cast<std::uint16_t>(n);
          EntryToBytes(e, keyLength, buf);
          if ((rr = out.Write(buf, std::size_t{keyLength} + 2)) != 0) return rr;
        }
        // Sorting happens inside the rewrite, so the index name never stands for an unsorted file
        // and a failed sort leaves the old index in place.
        return SortIndexEntries(out, fields, 1, count, keyLength);
      },
      kNewFilePerms);
  CheckResult(r, "Rebuild " + indexName);
  data.Close();
  if (IsEmptyFile(dataName)) {
    EraseFile(dataName);
    EraseFile(indexName);
  }
}

namespace {
void ShowDataFileError();
}  // namespace

// Copies the records in index order, leaving out those the index does not name. If the entries
// name records 2 and 0, those become records 0 and 1, so the old index no longer fits and must be
// rebuilt afterwards. False means the files could not be opened or the rewrite failed; the index
// is not changed by the copying.
bool PackDataFile(const std::string& dir, const std::string& name, std::uint16_t recsize,
                  const IndexArray& fields, std::uint8_t count, const PackProc& hook) {
  CheckRecordSize(recsize);
  const std::string dataName = PairName(dir, name, DataFileExtension);
  const std::string indexName = PairName(dir, name, IndexFileExtension);
  bool missing = false;
  bool packed = false;
  {
    // The block ends before any message is shown, so the wait box is gone by then and the files
    // are closed.
    WaitBox box(29, 11, 50, 16, MsgPacking, MsgPackingWait);
    const std::uint8_t keyLength = KeyLengthOf(fields, count);
    File index, data;
    if (index.Open(indexName, kSharedRead, false) != 0) return false;
    if (data.Open(dataName, kSharedRead, true) != 0) return false;
    std::vector<std::uint8_t> buffer(kMaxRecSize);
    // The packed records go to a new file that replaces NAME.DAT in one
    // rename, so no moment leaves the data half copied.
    int r = platform::ReplaceFileAtomically(
        dataName,
        [&](File& out) {
          IndexRecord e;
          for (std::uint64_t n = 0; n < kMaxRecords; ++n) {
            bool gotEntry = false;
            int rr = ReadEntry(index, n, keyLength, e, gotEntry);
            if (rr != 0) return rr;
            if (!gotEntry) break;
            // The whole buffer is cleared, not just recsize bytes, so a hook that enlarges the
            // record finds zeros behind the old contents.
            std::fill(buffer.begin(), buffer.end(), 0);
            std::size_t got = 0;
            rr = data.ReadAt(std::uint64_t{e.RecNo} * recsize, buffer.data(), recsize, &got);
            if (rr != 0) return rr;
            if (got != recsize) {
              missing = true;
              return kRecordMissing;
            }
            std::uint16_t size = recsize;
            // The hook may alter the record in place and change its size. A size of 0 leaves the
            // record out of the new file, and a size above the buffer is cut to it.
            if (hook) hook(buffer.data(), size);
            size = static_cast<std::uint16_t>(std::min<std::size_t>(size, kMaxRecSize));
            if (size != 0 && (rr = out.Write(buffer.data(), size)) != 0) return rr;
          }
          return 0;
        },
        kNewFilePerms);
    packed = r == 0;
  }
  if (missing) {
    ShowDataFileError();
    KitMisuse(MsgDataFileError + " " + MsgDataFileRepair);
  }
  if (packed && IsEmptyFile(dataName)) {
    EraseFile(dataName);
    EraseFile(indexName);
  }
  return packed;
}

// ---- Messages ----

void ShowEntryLimit(std::uint32_t limit) {
  ShowBox({MsgCannotEnterMore + " " + std::to_string(limit) + " " + MsgEntries}, MsgOk, "\r\x1b");
}

namespace {

void ShowDataFileCorrupt() { ShowBox({MsgDatafileCorrupt, "", MsgRunUpdate}, MsgContinue, "\r\x1b"); }

// Only Enter is in the key set of this box; Escape is left out.
void ShowDataFileError() { ShowBox({MsgDataFileError, MsgDataFileRepair}, MsgOk, "\r"); }

}  // namespace

// ---- RecordFileOBJ ----

RecordFileOBJ::~RecordFileOBJ() = default;

// Sets everything back to an object without key fields, so it must come before AddKeyField;
// calling it again discards the layout. The name is cut to 8 characters, and DefaultRecord and
// CurRecord are sized to the record and filled with zeros.
void RecordFileOBJ::InitRecordFile(std::string_view dir, std::string_view name, std::size_t recsize) {
  CheckRecordSize(recsize);
  FileDir = std::string(dir);
  AddTrailingSeparator(FileDir, '/');
  RecFileName = std::string(name.substr(0, 8));
  RecSize = static_cast<std::uint16_t>(recsize);
  KeyFields = IndexArray{};
  KeyFieldCount = 0;
  KeyLength = 0;
  FirstRank = 1;
  CheckDuplicates = true;
  EntryLimit = 255;
  DefaultRecord.assign(RecSize, 0);
  CurRecord.assign(RecSize, 0);
  CurIndex = IndexRecord{};
  IndexPos = 0;
  EntryCount = 0;
  CurEntryNo = 0;
}

// Appends a field to the key, and the order of calls fixes both place and rank. Fields of 31 and 8
// bytes get the starts 0 and 31, the ranks 1 and 2, and a KeyLength of 39. Only the first is
// primary, which matters to CheckDuplicate. Calls beyond kMaxKeyFields are ignored without a
// message.
void RecordFileOBJ::AddKeyField(SortType kind, std::uint16_t offset, std::uint8_t length,
                                std::string_view caption) {
  if (KeyFieldCount >= kMaxKeyFields) return;
  if (std::size_t{offset} + length > RecSize) KitMisuse("Key field lies outside the record!");
  if (std::size_t{KeyLength} + length > kMaxKeyLength) KitMisuse("Key longer than 80 bytes!");
  KeyFieldRec& f = KeyFields[KeyFieldCount];
  ++KeyFieldCount;
  f.Caption = std::string(caption.substr(0, 20));
  f.Kind = kind;
  f.Offset = offset;
  f.Length = length;
  f.Start = KeyLength;
  f.Rank = KeyFieldCount;
  f.Primary = KeyFieldCount == 1;
  KeyLength = static_cast<std::uint8_t>(KeyLength + length);
}

std::string RecordFileOBJ::DataFileName() const { return PairName(FileDir, RecFileName, DataFileExtension); }
std::string RecordFileOBJ::IndexFileName() const { return PairName(FileDir, RecFileName, IndexFileExtension); }

void RecordFileOBJ::OpenDataFile(const std::string& path) {
  CheckResult(DataFile.Open(path, kSharedReadWrite, true), "Open " + path);
}

void RecordFileOBJ::OpenIndexFile(const std::string& path) {
  CheckResult(IndexFile.Open(path, kSharedReadWrite, false), "Open " + path);
}

// The cap keeps the result within 32 bits while staying above kMaxRecords, so callers can still
// see that the file is too large.
std::uint32_t RecordFileOBJ::RecordCount() const {
  std::uint64_t size = 0;
  CheckResult(DataFile.Size(size), "Size " + DataFile.path());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size / RecSize, kMaxRecords + 1));
}

// Whole entries only, every one naming an existing record, in ascending
// order: an index that is not all of that would make inserts and finds
// misplace entries, or reads fail on records that are not there.
bool RecordFileOBJ::IndexIsSound(std::uint32_t records) {
  std::uint64_t size = 0;
  if (IndexFile.Size(size) != 0) return false;
  if (size % EntrySize() != 0 || size / EntrySize() > kMaxRecords) return false;
  const std::uint64_t n = size / EntrySize();
  std::vector<std::uint8_t> chunk;
  IndexRecord prev, cur;
  // Chunks hold whole entries only. With 30-byte entries that is 2184 of them, or 65520 bytes, so
  // no entry is split between two reads.
  const std::uint64_t perChunk = kCopyChunk / EntrySize();
  for (std::uint64_t i = 0; i < n; i += perChunk) {
    std::uint64_t m = std::min(perChunk, n - i);
    chunk.resize(static_cast<std::size_t>(m * EntrySize()));
    std::size_t got = 0;
    if (IndexFile.ReadAt(i * EntrySize(), chunk.data(), chunk.size(), &got) != 0 || got != chunk.size())
      return false;
    for (std::uint64_t k = 0; k < m; ++k) {
      EntryFromBytes(chunk.data() + k * EntrySize(), KeyLength, cur);
      if (cur.RecNo >= records) return false;
      // prev lives outside the chunk loop, so the first entry of a chunk is also checked against
      // the last one of the chunk before. Equal keys are accepted; only a descending pair makes
      // the index unsound.
      if (i + k > 0) {
        // Copies are compared because CompareKeys may change its arguments.
        IndexRecord a = prev, b = cur;
        if (CompareKeys(a.Key, b.Key, KeyFields, KeyFieldCount, FirstRank) == 1) return false;
      }
      prev = cur;
    }
  }
  return true;
}

void RecordFileOBJ::MakeEmptyIndex() { WriteEmptyIndex(IndexFileName()); }

// Opens the pair, creating it when the data file does not exist, and leaves the object ready only
// for the result Opened. The data is examined first, as the index can be rebuilt from it; a
// missing or unsound index is replaced before use, and a pair with many unindexed records is
// packed.
RecordFileOBJ::OpenResult RecordFileOBJ::OpenRecordFiles() {
  DataFile.Close();
  IndexFile.Close();
  std::string dataName = DataFileName();
  int r = DataFile.Open(dataName, kSharedReadWrite, true);
  if (r == platform::kDosFileNotFound) {
    // Only a file that does not exist is created: one that cannot be opened
    // for another reason may be someone's data.
    File created;
    CheckResult(created.CreateNew(dataName, kNewFilePerms), "Create " + dataName);
    created.Close();
    MakeEmptyIndex();
    OpenDataFile(dataName);
    OpenIndexFile(IndexFileName());
    OpenIndex();
    return OpenResult::Opened;
  }
  if (r == platform::kDosAccessDenied) {
    // Refused for the lock alone when an open without it succeeds.
    File probe;
    if (probe.Open(dataName, kSharedReadWrite, false) == 0) {
      DataFile.Close();
      ShowErrorBox("Unable to open " + dataName + "/It is in use by another program.");
      return OpenResult::InUse;
    }
  }
  CheckResult(r, "Open " + dataName);
  std::uint64_t size = 0;
  CheckResult(DataFile.Size(size), "Size " + dataName);
  // Past 65536 records no index entry can name a record: not a file of ours.
  if (size % RecSize != 0 || size / RecSize > kMaxRecords) {
    // The file is closed but left as it is on disk, and no rebuild or pack is tried on it.
    DataFile.Close();
    ShowDataFileCorrupt();
    return OpenResult::Corrupt;
  }
  const auto records = static_cast<std::uint32_t>(size / RecSize);
  std::string indexName = IndexFileName();
  if (records == 0) {
    // Nothing to index; a rebuild would erase the pair under the open file.
    if (!IsEmptyFile(indexName)) MakeEmptyIndex();
    OpenIndexFile(IndexFileName());
    OpenIndex();
    return OpenResult::Opened;
  }
  bool rebuilt = false;
  if (IndexFile.Open(indexName, kSharedReadWrite, false) != 0 || !IndexIsSound(records)) {
    IndexFile.Close();
    RebuildIndexFile(FileDir, RecFileName, RecSize, KeyFields, KeyFieldCount);
    OpenIndexFile(IndexFileName());
    rebuilt = true;
  }
  auto entries = [&] {
    std::uint64_t s = 0;
    CheckResult(IndexFile.Size(s), "Size " + IndexFile.path());
    return s / EntrySize();
  };
  // More than 10 records without an entry start the repair: with 100 records, 89 entries give 99 <
  // 100 and go on, while 90 entries give 100 and leave the pair as it is.
  if (entries() + 10 < records) {
    // Entries may be missing for live records (a write that never reached
    // the index): the index is rebuilt from the records first, so the pack
    // below drops only records whose key was zeroed.
    if (!rebuilt) {
      IndexFile.Close();
      RebuildIndexFile(FileDir, RecFileName, RecSize, KeyFields, KeyFieldCount);
      OpenIndexFile(IndexFileName());
    }
    // Counted again on the rebuilt index. If the gap has closed, the entries had merely been
    // missing and no pack is needed.
    if (entries() + 10 < records) {
      // The pack replaces the data file, so both handles must be closed first. PackAndRebuild then
      // finds the files closed and does not reopen them, which leaves that to the lines below.
      IndexFile.Close();
      DataFile.Close();
      PackAndRebuild();
      if (!NameTaken(DataFileName())) {
        // Nothing was left: the pair is erased by the pack; begin it anew.
        File created;
        CheckResult(created.CreateNew(dataName, kNewFilePerms), "Create " + dataName);
        created.Close();
        MakeEmptyIndex();
      }
      OpenDataFile(DataFileName());
      OpenIndexFile(IndexFileName());
    }
  }
  OpenIndex();
  return OpenResult::Opened;
}

// Must follow each opening that may have changed the number of entries, since EntryCount is kept
// in memory and not read again. For an empty index CurIndex and IndexPos keep their earlier
// values.
void RecordFileOBJ::OpenIndex() {
  std::uint64_t size = 0;
  CheckResult(IndexFile.Size(size), "Size " + IndexFile.path());
  EntryCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(size / EntrySize(), kMaxRecords));
  if (EntryCount > 0) {
    ReadIndexEntry(0, CurIndex);
    IndexPos = 0;
  }
}

bool RecordFileOBJ::ReadIndexEntry(std::uint32_t n, IndexRecord& entry) {
  // The position moves even when nothing can be read, so code that scans entries must set or
  // restore IndexPos afterwards. A false result leaves entry unchanged.
  IndexPos = n;
  if (!IndexFile.IsOpen()) return false;
  bool got = false;
  CheckResult(ReadEntry(IndexFile, n, KeyLength, entry, got), "Read " + IndexFile.path());
  return got;
}

void RecordFileOBJ::WriteIndexEntry(const IndexRecord& entry, std::uint32_t n) {
  // A write past the end would leave a gap of entries that name record 0.
  if (n > EntryCount) return;
  CheckResult(WriteEntry(IndexFile, n, KeyLength, entry), "Write " + IndexFile.path());
  // Writing just behind the last entry appends one. Writing elsewhere overwrites in place without
  // moving anything, so the key must still fit between its neighbours.
  if (n == EntryCount) ++EntryCount;
}

void RecordFileOBJ::ReplaceIndex(const std::function<int(File&)>& write) {
  const std::string path = IndexFile.path();
  CheckResult(platform::ReplaceFileAtomically(path, write, kNewFilePerms), "Write " + path);
  // The open handle still refers to the replaced file, so the index is opened again by name. Until
  // then the handle has to stay open, because the write callbacks copy the old entries from it.
  IndexFile.Close();
  OpenIndexFile(path);
}

// Looks from the start for the first entry that is not smaller and puts the new one before it, so
// it also lands ahead of entries with an equal key. Inserting B into A C stops at i = 1 and writes
// A, B, C. It returns false, with nothing changed, when the index is full.
bool RecordFileOBJ::InsertIndexEntry(IndexRecord& entry) {
  if (EntryCount >= kMaxRecords) return false;
  std::uint32_t i = 0;
  IndexRecord e;
  while (i < EntryCount && ReadIndexEntry(i, e) &&
         CompareKeys(e.Key, entry.Key, KeyFields, KeyFieldCount, FirstRank) == -1)
    ++i;
  const std::uint64_t size = EntrySize();
  ReplaceIndex([&](File& out) {
    int r = CopyRange(IndexFile, 0, i * size, out);
    if (r != 0) return r;
    std::uint8_t buf[kMaxKeyLength + 2];
    EntryToBytes(entry, KeyLength, buf);
    if ((r = out.Write(buf, size)) != 0) return r;
    return CopyRange(IndexFile, i * size, (EntryCount - i) * size, out);
  });
  // The search moved IndexPos along, so it is set to the new entry only now. EntryCount also
  // changes late, as the copy above needs the old count.
  IndexPos = i;
  ++EntryCount;
  CurIndex = entry;
  return true;
}

// Removes the entry at IndexPos from the index only; the data file is not touched.
void RecordFileOBJ::DeleteIndexEntry() {
  if (IndexPos >= EntryCount) return;
  const std::uint64_t size = EntrySize();
  const std::uint64_t pos = IndexPos;
  ReplaceIndex([&](File& out) {
    int r = CopyRange(IndexFile, 0, pos * size, out);
    if (r != 0) return r;
    return CopyRange(IndexFile, (pos + 1) * size, (EntryCount - pos - 1) * size, out);
  });
  --EntryCount;
  // After the last of three entries is removed, IndexPos 2 becomes 1, the new last entry. When
  // none is left the position is 0, the read finds nothing and CurIndex keeps the removed entry.
  if (IndexPos + 1 > EntryCount) IndexPos = EntryCount > 0 ? EntryCount - 1 : 0;
  ReadIndexEntry(IndexPos, CurIndex);
}

void RecordFileOBJ::ReadRecord(std::uint16_t recno) {
  std::size_t got = 0;
  const std::string step = "Read " + DataFile.path();
  // The record number is widened before multiplying, since the product of two 16-bit values can
  // exceed an int. A short read is turned into a disk error below, so a partly filled record is
  // not passed off as read.
  CheckResult(DataFile.ReadAt(std::uint64_t{recno} * RecSize, CurRecord.data(), RecSize, &got), step);
  if (got != RecSize) CheckResult(platform::kDosDiskRead, step);
}

// Writes CurRecord at the place given by the entry. With withIndex the entry also goes to
// IndexPos, so that position must still be the one the entry was read from.
void RecordFileOBJ::WriteRecord(const IndexRecord& entry, bool withIndex) {
  CheckResult(DataFile.WriteAt(std::uint64_t{entry.RecNo} * RecSize, CurRecord.data(), RecSize),
              "Write " + DataFile.path());
  if (withIndex) WriteIndexEntry(entry, IndexPos);
}

// Asks for the exclusive lock in place of the shared one and tells the user when it is refused.
// After the write UnlockAfterWrite returns to the shared lock, so that others can open the file
// again. Without an open data file there is nothing to lock and the answer is true.
bool RecordFileOBJ::LockForWrite() {
  if (!DataFile.IsOpen()) return true;
  if (DataFile.TryLock(platform::Share::DenyAll) == platform::kDosOk) return true;
  // A failed change of the lock may have given up the shared one.
  (void)DataFile.TryLock(platform::Share::DenyNone);
  ShowErrorBox("Unable to save in " + DataFile.path() + "/It is in use by another program.");
  return false;
}

void RecordFileOBJ::UnlockAfterWrite() {
  if (DataFile.IsOpen()) (void)DataFile.TryLock(platform::Share::DenyNone);
}

// The new number is the count of whole records, which places the record at the end of the file:
// with 12 records, numbered 0 to 11, it is 12. Places of deleted records are not used again until
// a pack.
bool RecordFileOBJ::NewRecordNumber(std::uint16_t& recno) const {
  std::uint32_t records = RecordCount();
  if (records >= kMaxRecords) return false;
  recno = static_cast<std::uint16_t>(records);
  return true;
}

void RecordFileOBJ::MakeIndexEntry(const std::uint8_t* record, std::uint16_t recno, IndexRecord& entry) const {
  entry.RecNo = recno;
  BuildKey(record, RecSize, KeyFields, KeyFieldCount, entry.Key);
}

bool RecordFileOBJ::AddCurrentRecord() {
  std::uint16_t recno = 0;
  if (!NewRecordNumber(recno)) return false;
  IndexRecord entry;
  MakeIndexEntry(CurRecord.data(), recno, entry);
  if (!InsertIndexEntry(entry)) return false;
  // CurEntryNo counts from 1, IndexPos from 0.
  CurEntryNo = IndexPos + 1;
  // InsertIndexEntry has set CurIndex to the new entry, so this writes the record under the number
  // chosen above. The index is already complete and needs no second write.
  WriteRecord(CurIndex, false);
  return true;
}

void RecordFileOBJ::CloseFiles() {
  // The names are settled before closing, because afterwards IsOpen no longer tells which files
  // were in use.
  const std::string dataName = DataFile.IsOpen() ? DataFile.path() : DataFileName();
  const std::string indexName = IndexFile.IsOpen() ? IndexFile.path() : IndexFileName();
  DataFile.Close();
  IndexFile.Close();
  // A pair that never received a record is removed again; OpenRecordFiles creates it anew when it
  // is next wanted.
  if (IsEmptyFile(dataName)) {
    EraseFile(dataName);
    EraseFile(indexName);
  }
}

void RecordFileOBJ::RebuildIndexOfManager() {
  const bool wasOpen = IndexFile.IsOpen();
  IndexFile.Close();
  RebuildIndexFile(FileDir, RecFileName, RecSize, KeyFields, KeyFieldCount);
  if (wasOpen) {
    // The rebuild erases the index when the data file is empty, and opening a missing index would
    // end in an error.
    if (!NameTaken(IndexFileName())) MakeEmptyIndex();
    OpenIndexFile(IndexFileName());
    OpenIndex();
  }
}

// Works with the files open or closed and leaves them in the same state. When the pack keeps no
// record it erases the pair, and the rebuild after it leaves neither file behind, so an object
// that was open gets a new empty pair.
void RecordFileOBJ::PackAndRebuild() {
  const bool wasOpen = DataFile.IsOpen();
  DataFile.Close();
  IndexFile.Close();
  PackDataFile(FileDir, RecFileName, RecSize, KeyFields, KeyFieldCount);
  // The record numbers changed in the pack.
  RebuildIndexFile(FileDir, RecFileName, RecSize, KeyFields, KeyFieldCount);
  if (wasOpen) {
    if (!NameTaken(DataFileName())) {
      File created;
      CheckResult(created.CreateNew(DataFileName(), kNewFilePerms), "Create " + DataFileName());
      created.Close();
      MakeEmptyIndex();
    }
    OpenDataFile(DataFileName());
    OpenIndexFile(IndexFileName());
    OpenIndex();
  }
}

// Tells whether another entry has the same primary key fields as rec, reading the index from the
// start. current counts from 1 and names the entry being edited, which is passed over so that a
// record does not clash with itself; with addNew it is ignored. The answer is false when
// CheckDuplicates is off.
bool RecordFileOBJ::CheckDuplicate(bool addNew, std::uint32_t current, const std::uint8_t* rec) {
  const IndexRecord savedIndex = CurIndex;
  const std::uint32_t savedPos = IndexPos;
  bool duplicate = false;
  if (CheckDuplicates) {
    IndexRecord built;
    // Only the key of this entry is used, so the record number 0 has no meaning here.
    MakeIndexEntry(rec, 0, built);
    // Only the primary part counts.
    auto clearSecondary = [&](DataArray& key) {
      for (std::size_t k = 0; k < KeyFieldCount; ++k) {
        const KeyFieldRec& f = KeyFields[k];
        if (f.Primary) continue;
        std::size_t end = std::min<std::size_t>(std::size_t{f.Start} + f.Length, kMaxKeyLength);
        for (std::size_t p = f.Start; p < end; ++p) key[p] = 0;
      }
    };
    clearSecondary(built.Key);
    for (std::uint32_t i = 1; i <= EntryCount && ReadIndexEntry(i - 1, CurIndex); ++i) {
      if (!addNew && i == current) continue;
      clearSecondary(CurIndex.Key);
      // A fresh copy for each comparison, since CompareKeys may write into it.
      DataArray wanted = built.Key;
      if (CompareKeys(CurIndex.Key, wanted, KeyFields, KeyFieldCount, FirstRank) == 0) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) ShowBox({MsgDuplicateEntry}, MsgOk, "\r\x1b");
  }
  // The scan read the entries through CurIndex and moved IndexPos; putting both back keeps the
  // caller's current entry.
  CurIndex = savedIndex;
  IndexPos = savedPos;
  return duplicate;
}

bool RecordFileOBJ::FindKeyFieldStart(std::uint16_t offset, SortType kind, std::uint8_t& start) const {
  for (std::size_t k = 0; k < KeyFieldCount; ++k)
    if (KeyFields[k].Offset == offset) {
      // A field at the same offset but of another kind is treated as not found, and FieldBytes
      // then takes the value from the record.
      if (KeyFields[k].Kind != kind) return false;
      start = KeyFields[k].Start;
      return true;
    }
  return false;
}

namespace {

// n bytes of the value: from the key when it holds the field, else from the
// record; bytes beyond either buffer read as 0.
void FieldBytes(const RecordFileOBJ& obj, std::uint16_t offset, SortType kind, std::uint8_t* out,
                std::size_t n) {
  std::memset(out, 0, n);
  std::uint8_t start = 0;
  if (obj.FindKeyFieldStart(offset, kind, start)) {
    if (start < kMaxKeyLength) std::memcpy(out, obj.CurIndex.Key.data() + start, std::min<std::size_t>(n, kMaxKeyLength - start));
  } else if (offset < obj.CurRecord.size()) {
    std::memcpy(out, obj.CurRecord.data() + offset, std::min<std::size_t>(n, obj.CurRecord.size() - offset));
  }
}

}  // namespace

std::string RecordFileOBJ::KeyFieldString(std::uint16_t offset, std::uint8_t length) const {
  std::uint8_t buf[256];
  if (length == 0) return {};
  FieldBytes(*this, offset, SortType::Str, buf, length);
  // buf always has room, as length is at most 255. The stored length is capped to the bytes behind
  // the length byte, so a field of length 21 gives at most 20 characters.
  std::size_t n = std::min<std::size_t>(buf[0], std::size_t{length} - 1);
  return std::string(reinterpret_cast<const char*>(buf + 1), n);
}

std::uint8_t RecordFileOBJ::KeyFieldByte(std::uint16_t offset) const {
  std::uint8_t b = 0;
  FieldBytes(*this, offset, SortType::Int, &b, 1);
  return b;
}

char RecordFileOBJ::KeyFieldChar(std::uint16_t offset) const {
  std::uint8_t b = 0;
  FieldBytes(*this, offset, SortType::Chrs, &b, 1);
  return static_cast<char>(b);
}

netaddress RecordFileOBJ::KeyFieldAddress(std::uint16_t offset) const {
  netaddress a;
  FieldBytes(*this, offset, SortType::Aka, reinterpret_cast<std::uint8_t*>(&a), sizeof a);
  return a;
}

std::uint16_t RecordFileOBJ::KeyFieldWord(std::uint16_t offset) const {
  std::uint8_t b[2];
  FieldBytes(*this, offset, SortType::Wrd, b, 2);
  // Low byte first, as in the stored records: the bytes 2C 01 give 300.
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::int32_t RecordFileOBJ::KeyFieldLongInt(std::uint16_t offset) const {
  std::uint8_t b[4];
  FieldBytes(*this, offset, SortType::Long, b, 4);
  // The top byte is made unsigned before the shift, because shifting it into the sign bit of an
  // int could overflow. The final cast restores the sign: four bytes of FF give -1.
  return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24));
}

}  // namespace veldra
