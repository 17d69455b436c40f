/*
 * Keeps statistics in two files: STATFILE.VDR holds records, each followed by its addresses, and
 * STATFILE.IDX holds fixed-size entries with their start positions. Open or CreateNew must succeed
 * first; until then Read, Add and Pack answer false. Add writes data and then index, Read goes
 * from index to data, and Pack rebuilds both without the oldest entries. They share EntryCount,
 * which has to agree with the whole entries in the index. After opening, I/O failures go through
 * CheckResult, while damaged contents give false or fewer addresses.
 */
#include "datafiles/statfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr std::uint64_t kRecSize = sizeof(StatisticRecord);
constexpr std::uint64_t kIdxSize = sizeof(StatisticIndex);
constexpr std::uint64_t kAddrSize = sizeof(netaddress);
// DataPos is a signed 32-bit value, so an entry can start no later than this.
constexpr std::uint64_t kMaxDataPos = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

std::uint64_t SizeOf(const p::File& f) {
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size " + f.path());
  return size;
}

// A short read is the file's damage, not an I/O error: it comes back as got.
std::size_t ReadSome(p::File& f, std::uint64_t pos, void* buf, std::size_t n) {
  std::size_t got = 0;
  CheckResult(f.ReadAt(pos, buf, n, &got), "Read " + f.path());
  return got;
}

}  // namespace

TStatFile::~TStatFile() {
  // A destructor must not throw; a failing close of a file only read or
  // already flushed by its checked writes loses nothing.
  try {
    Close();
  } catch (const RunTimeError&) {
  }
}

bool TStatFile::Open(const std::string& dir) {
  // Reopening drops the current pair first, since the handles, names and EntryCount serve one pair
  // at a time.
  if (Opened) Close();
  const std::string d = WithSlash(dir);
  DataName = ResolveFileName(d + "STATFILE.VDR");
  IndexName = ResolveFileName(d + "STATFILE.IDX");
  if (DataFile.OpenDefault(DataName) != p::kDosOk) return false;
  if (IndexFile.OpenDefault(IndexName) != p::kDosOk) {
    // Both files are open or neither is: Opened stays false here, so a later Close would return
    // early and not release this handle.
    DataFile.Close();
    return false;
  }
  std::uint64_t size = 0;
  if (IndexFile.Size(size) != p::kDosOk) {
    IndexFile.Close();
    DataFile.Close();
    return false;
  }
  const std::uint64_t entries = size / kIdxSize;  // a partial entry at the end is no entry
  EntryCount = entries > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                    : static_cast<std::uint32_t>(entries);
  Opened = true;
  return true;
}

bool TStatFile::CreateNew(const std::string& dir) {
  if (Opened) Close();
  const std::string d = WithSlash(dir);
  DataName = d + "STATFILE.VDR";
  IndexName = d + "STATFILE.IDX";
  if (DataFile.Create(DataName) != p::kDosOk) return false;
  if (IndexFile.Create(IndexName) != p::kDosOk) {
    DataFile.Close();
    return false;
  }
  EntryCount = 0;
  Opened = true;
  return true;
}

void TStatFile::Close() {
  if (!Opened) return;
  // Cleared before anything can throw, so a failing close is not tried again, for instance by the
  // destructor.
  Opened = false;
  EntryCount = 0;
  int a = DataFile.Close();
  int b = IndexFile.Close();
  // Checked after both closes, so an error on the data file does not leave the index file open.
  CheckResult(a, "Close " + DataName);
  CheckResult(b, "Close " + IndexName);
}

std::uint32_t TStatFile::AddressesOf(std::uint32_t i, std::uint64_t recordEnd, std::uint16_t stored,
                                     std::uint64_t dataSize) {
  // The last entry runs to the end of the data. An earlier one ends where the next begins, unless
  // that index entry cannot be read whole.
  std::uint64_t end = dataSize;
  if (i + 1 < EntryCount) {
    StatisticIndex next;
    if (ReadSome(IndexFile, std::uint64_t{i + 1} * kIdxSize, &next, kIdxSize) == kIdxSize) {
      const std::int32_t pos = next.DataPos.get();
      // A negative position is damage; end 0 then yields no addresses.
      end = pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
    }
  }
  // The stored count is not allowed to reach into the next entry. With 8-byte addresses, a record
  // ending at 1000 and the next entry at 1040, there is room for 5, so a stored 7 becomes 5.
  const std::uint64_t derived = end > recordEnd ? (end - recordEnd) / kAddrSize : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, derived));
}

bool TStatFile::Read(std::uint32_t i, TStatEntry& entry) {
  if (!Opened || i >= EntryCount) return false;
  StatisticIndex index;
  if (ReadSome(IndexFile, std::uint64_t{i} * kIdxSize, &index, kIdxSize) != kIdxSize) return false;
  const std::int32_t pos = index.DataPos.get();
  if (pos < 0) return false;
  StatisticRecord rec;
  if (ReadSome(DataFile, static_cast<std::uint64_t>(pos), &rec, kRecSize) != kRecSize) return false;

  const std::uint64_t after = static_cast<std::uint64_t>(pos) + kRecSize;
  const std::uint32_t count = AddressesOf(i, after, rec.AddrCount.get(), SizeOf(DataFile));
  std::vector<netaddress> addresses(count);
  std::size_t whole = 0;
  // The division drops an address cut off by the end of the file.
  if (count) whole = ReadSome(DataFile, after, addresses.data(), count * kAddrSize) / kAddrSize;
  addresses.resize(whole);
  // Brought in line with the addresses really read, so Rec and Addresses agree for the caller.
  rec.AddrCount.set(static_cast<std::uint16_t>(whole));

  // The caller's entry is filled after the last step that can fail with false, so it is unchanged
  // in that case.
  entry.Index = index;
  entry.Rec = rec;
  entry.Addresses = std::move(addresses);
  return true;
}

bool TStatFile::Add(const StatisticRecord& rec, std::span<const netaddress> addresses) {
  if (!Opened) return false;
  const std::uint64_t dataSize = SizeOf(DataFile);
  // Just the start has to fit into DataPos; the entry itself may run past the limit.
  if (dataSize > kMaxDataPos) return false;

  // The stored count always says how many addresses follow, so a pack never
  // copies bytes of the next entry as addresses.
  const std::size_t n = std::min<std::size_t>(addresses.size(), std::numeric_limits<std::uint16_t>::max());
  std::string data(kRecSize + n * kAddrSize, '\0');
  StatisticRecord out = rec;
  out.AddrCount.set(static_cast<std::uint16_t>(n));
  std::memcpy(data.data(), &out, kRecSize);
  if (n) std::memcpy(data.data() + kRecSize, addresses.data(), n * kAddrSize);

  // Record and addresses go out in one write at the old end. The index entry follows once this has
  // succeeded, so it does not point at data that was never written.
  int r = DataFile.WriteAt(dataSize, data.data(), data.size());
  if (r != p::kDosOk) {
    DataFile.TruncateTo(dataSize);  // best effort: the entry is not added
    CheckResult(r, "Write " + DataName);
  }

  StatisticIndex index;
  index.TagCrc.set(StrCrc32(rec.AreaTag.view()));
  index.DataPos.set(static_cast<std::int32_t>(dataSize));
  // Behind the last whole entry: a partial entry left at the end of the index
  // would otherwise shift every later entry.
  CheckResult(IndexFile.WriteAt(std::uint64_t{EntryCount} * kIdxSize, &index, kIdxSize), "Write " + IndexName);
  // Raised after the checked index write: if that throws, the next Add writes to the same index
  // slot again.
  ++EntryCount;
  return true;
}

bool TStatFile::Pack(std::uint32_t maxKB) {
  if (!Opened) return false;
  const std::uint64_t dataSize = SizeOf(DataFile);
  // Whole kilobytes are compared, so with maxKB 100 a file of up to 103423 bytes is left alone.
  if (dataSize / 1024 <= maxKB) return true;

  std::vector<StatisticIndex> index(EntryCount);
  if (EntryCount) {
    const std::size_t bytes = index.size() * kIdxSize;
    if (ReadSome(IndexFile, 0, index.data(), bytes) != bytes) return false;
  }

  // The oldest entries go first: skip while the data from an entry to the end
  // would not fit.
  std::size_t first = 0;
  auto fits = [&](const StatisticIndex& e) {
    // With 300000 bytes and maxKB 200, an entry at 90000 leaves 210000 bytes (205 KB) and is
    // skipped, while one at 95000 leaves 205000 (200 KB) and is the first kept. A negative
    // position makes the rest larger than the file, so it does not fit either.
    const std::int64_t rest = static_cast<std::int64_t>(dataSize) - e.DataPos.get();
    return rest / 1024 <= static_cast<std::int64_t>(maxKB);
  };
  while (first < index.size() && !fits(index[first])) ++first;

  // Both new files are built in memory while the old pair is still open, so a false from this loop
  // leaves the files and the object as they were.
  std::string newData, newIndex;
  for (std::size_t k = first; k < index.size(); ++k) {
    const std::int32_t pos = index[k].DataPos.get();
    if (pos < 0) return false;
    StatisticRecord rec;
    if (ReadSome(DataFile, static_cast<std::uint64_t>(pos), &rec, kRecSize) != kRecSize) return false;
    const std::uint64_t after = static_cast<std::uint64_t>(pos) + kRecSize;
    // The same bounds as in AddressesOf, taken from the index already in memory.
    std::uint64_t end = dataSize;
    if (k + 1 < index.size()) {
      const std::int32_t next = index[k + 1].DataPos.get();
      end = next < 0 ? 0 : static_cast<std::uint64_t>(next);
    }
    const std::uint64_t derived = end > after ? (end - after) / kAddrSize : 0;
    const std::uint64_t count = std::min<std::uint64_t>(rec.AddrCount.get(), derived);
    std::string addresses(count * kAddrSize, '\0');
    if (count) addresses.resize(ReadSome(DataFile, after, addresses.data(), addresses.size()) / kAddrSize * kAddrSize);
    rec.AddrCount.set(static_cast<std::uint16_t>(addresses.size() / kAddrSize));

    StatisticIndex moved = index[k];
    // Must be set before the record is appended, as the current size is where it will start; the
    // first kept entry gets 0.
    moved.DataPos.set(static_cast<std::int32_t>(newData.size()));
    newIndex.append(reinterpret_cast<const char*>(&moved), kIdxSize);
    newData.append(reinterpret_cast<const char*>(&rec), kRecSize);
    newData += addresses;
  }

  // Resets EntryCount and Opened but keeps the names needed below. If anything up to the reopening
  // throws, the object stays closed.
  Close();
  // The new index is written and synced before the new data takes its name,
  // and takes its own name right after it: a failure before the data's rename
  // leaves the old pair whole.
  int r = p::ReplaceFileAtomically(IndexName, [&](p::File& idx) {
    int w = idx.Write(newIndex.data(), newIndex.size());
    if (w == p::kDosOk) w = idx.Sync();
    if (w == p::kDosOk) w = p::ReplaceFileContents(DataName, newData);
    return w;
  });
  const std::string dataName = DataName, indexName = IndexName;
  // Reopened even when the replacement failed, so the object goes on with the files now under
  // these names; the failure in r is reported at the end.
  bool reopened = DataFile.OpenDefault(dataName) == p::kDosOk && IndexFile.OpenDefault(indexName) == p::kDosOk;
  if (!reopened) {
    DataFile.Close();
    IndexFile.Close();
    // The replacement's own error takes precedence. If that went well, a file-not-found code
    // stands in, so that the failed reopening is still raised.
    CheckResult(r != p::kDosOk ? r : p::kDosFileNotFound, "Open " + dataName);
  }
  std::uint64_t size = 0;
  CheckResult(IndexFile.Size(size), "Size " + indexName);
  // Counted anew from the file, because after a failed replacement the index may still be the old
  // one.
  EntryCount = static_cast<std::uint32_t>(size / kIdxSize);
  Opened = true;
  CheckResult(r, "Pack " + dataName);
  return true;
}

}  // namespace veldra
