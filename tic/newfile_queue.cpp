/*
 * Keeps a queue of file records on disk: records of varying length in a data file, and an index of
 * fixed-size entries that give each record's group and position. Reading goes from index entry to
 * position to record. The two file handles are shared by the whole module: ReadToBeRepEntry needs
 * the queue open already, while AddToBeRep, LoadToBeRepIndex and QueuedForReport open it and close
 * it again themselves. A third file keeps, for each output, one bit per entry number.
 */
#include "tic/newfile_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "foundation/wildcard.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

// Filled by LoadToBeRepIndex; each item keeps its 1-based number in the index file, which sorting
// does not change.
std::vector<ToBeRepItem> ToBeRepIndex;

namespace {

namespace p = platform;

p::File g_data;
p::File g_index;
// Called with 1 once the record is written and with 2 once its index entry is.
void (*g_addStep)(int) = nullptr;

std::uint64_t SizeOf(p::File& f, const std::string& what) {
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size " + what);
  return size;
}

void CloseQuietly(p::File& f) {
  if (f.IsOpen()) f.Close();
}

void Step(int n) {
  if (g_addStep) g_addStep(n);
}

// Counts the NUL, so "abc" gives 4 and an empty description 1; a length of 0 is refused by
// ReadToBeRepEntry.
std::uint16_t DescriptionLength(ToBeRepRec& rec) {
  // A description without its NUL within the field is cut to 2000 characters.
  rec.Description[kToBeRepMaxDescLength - 1] = 0;
  return static_cast<std::uint16_t>(std::strlen(rec.Description) + 1);
}

// The index entry goes where the whole entries end. After a partial entry
// (a run killed while writing one) the index is rewritten whole, so no
// moment leaves it without the entries it held.
void WriteIndexEntry(const ToBeRepIDX& entry, std::uint64_t indexSize) {
  // Rounds down to whole entries: three entries and two stray bytes give the size of three.
  const std::uint64_t whole = indexSize - indexSize % sizeof(ToBeRepIDX);
  if (whole == indexSize) {
    CheckResult(g_index.WriteAt(whole, &entry, sizeof entry), "Write " + ToBeRepIndexName());
    return;
  }
  std::string bytes(whole, '\0');
  CheckResult(g_index.ReadAt(0, bytes.data(), bytes.size()), "Read " + ToBeRepIndexName());
  bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  CheckResult(p::ReplaceFileContents(ToBeRepIndexName(), bytes), "Write " + ToBeRepIndexName());
}

}  // namespace

std::string ToBeRepDataName() { return SetupDir + "toberep.vdr"; }
std::string ToBeRepIndexName() { return SetupDir + "toberep.idx"; }
std::string ToBeRepStateName() { return SetupDir + "toberep.sta"; }

bool OpenToBeRep() {
  CloseQuietly(g_data);
  CloseQuietly(g_index);
  // The index first: its open creates a missing directory for both.
  const int indexResult = OpenFileRetry(g_index, ToBeRepIndexName(), true);
  // A missing data file is accepted only while the index holds no entry, since it is then created
  // below; with entries the open fails.
  int dataResult = OpenFileRetry(g_data, ToBeRepDataName(), false);
  if (indexResult == 0 && (dataResult == 0 || dataResult == p::kDosFileNotFound)) {
    std::uint64_t size = 0;
    if (g_index.Size(size) == 0 && size < sizeof(ToBeRepIDX)) {
      // No entry: whatever the data file holds belongs to nothing.
      CloseQuietly(g_data);
      dataResult = RewriteFileRetry(g_data, ToBeRepDataName());
    }
  }
  if (dataResult != 0 || indexResult != 0) {
    CloseQuietly(g_data);
    CloseQuietly(g_index);
    return false;
  }
  return true;
}

void CloseToBeRep() {
  CloseQuietly(g_index);
  CloseQuietly(g_data);
  // Opening creates files, so an empty queue is removed again here.
  if (GetFileSize(ToBeRepDataName()) == 0) EraseToBeRep();
}

void EraseToBeRep() {
  CloseQuietly(g_index);
  CloseQuietly(g_data);
  EraseFile(ToBeRepDataName());
  EraseFile(ToBeRepIndexName());
  // Entry numbers restart at 1 in a new queue, so old state bits would mark its entries as already
  // taken.
  EraseFile(ToBeRepStateName());
}

bool IsReportableName(const ToBeRepRec& rec) {
  for (const PStr<12>& mask : Setup.ReportExcludeMasks)
    if (!mask.empty() && WildcardMatch(mask.view(), rec.FileName.view())) return false;
  return true;
}

// False means the queue did not open, the name is excluded or the index is full; an exception
// closes both files and passes on.
bool AddToBeRep(ToBeRepRec& rec) {
  if (!OpenToBeRep()) return false;
  bool queued = false;
  try {
    const std::uint64_t indexSize = SizeOf(g_index, ToBeRepIndexName());
    if (IsReportableName(rec) && indexSize / sizeof(ToBeRepIDX) < kToBeRepMaxEntries) {
      const std::uint64_t position = SizeOf(g_data, ToBeRepDataName());
      // The index stores the position as a signed 32-bit number, so a larger offset would not fit.
      if (position > 0x7FFFFFFF) throw RunTimeError(101, "Write " + ToBeRepDataName() + ": queue too large");
      const std::uint16_t descLength = DescriptionLength(rec);
      rec.DescLength = descLength;
      const auto* bytes = reinterpret_cast<const char*>(&rec);
      // Only the used part of the description is stored, so a 4-byte one takes kToBeRepHeadSize +
      // 4 bytes.
      const std::string data = std::string(bytes, kToBeRepHeadSize) +
                               std::string(bytes + offsetof(ToBeRepRec, Description), descLength);
      // Data goes before index: a run stopped between the two leaves bytes no entry points to, not
      // an entry without its record.
      CheckResult(g_data.WriteAt(position, data.data(), data.size()), "Write " + ToBeRepDataName());
      Step(1);
      ToBeRepIDX entry;
      entry.Group = rec.Group;
      entry.Position = static_cast<std::int32_t>(position);
      WriteIndexEntry(entry, indexSize);
      Step(2);
      queued = true;
    }
  } catch (...) {
    CloseQuietly(g_index);
    CloseQuietly(g_data);
    throw;
  }
  CloseToBeRep();
  return queued;
}

std::uint32_t ToBeRepEntryCount() {
  // Counts from the file size without opening the queue, which would create files; a partial last
  // entry is dropped.
  return static_cast<std::uint32_t>(GetFileSize(ToBeRepIndexName()) / sizeof(ToBeRepIDX));
}

void LoadToBeRepIndex() {
  ToBeRepIndex.clear();
  if (ToBeRepEntryCount() == 0 || !OpenToBeRep()) return;
  std::uint64_t size = 0;
  if (g_index.Size(size) == 0) {
    const std::size_t count = std::min<std::uint64_t>(size / sizeof(ToBeRepIDX), kToBeRepMaxEntries);
    std::vector<ToBeRepIDX> entries(count);
    std::size_t got = 0;
    if (g_index.ReadAt(0, entries.data(), count * sizeof(ToBeRepIDX), &got) == 0) {
      entries.resize(got / sizeof(ToBeRepIDX));
      for (std::size_t i = 0; i < entries.size(); ++i)
        ToBeRepIndex.push_back({entries[i].Group, entries[i].Position.get(), static_cast<std::uint32_t>(i + 1)});
    }
  }
  CloseToBeRep();
}

// Both bounds count from 1 and are inclusive: 2 and 4 sort the second to fourth items. Items of
// equal group keep their order.
void SortToBeRepIndex(std::size_t first, std::size_t last) {
  if (first < 1 || last > ToBeRepIndex.size() || first >= last) return;
  std::stable_sort(ToBeRepIndex.begin() + static_cast<std::ptrdiff_t>(first - 1),
                   ToBeRepIndex.begin() + static_cast<std::ptrdiff_t>(last),
                   [](const ToBeRepItem& a, const ToBeRepItem& b) { return a.Group < b.Group; });
}

void FreeToBeRepIndex() {
  ToBeRepIndex.clear();
  ToBeRepIndex.shrink_to_fit();
}

// Looks at memory, so LoadToBeRepIndex has to come first; an empty index gives false.
bool AnyQueuedInGroups(const GroupArray& groups) {
  return std::any_of(ToBeRepIndex.begin(), ToBeRepIndex.end(),
                     [&](const ToBeRepItem& e) { return groups.has(e.Group); });
}

// On success size is the record's length on disk; on failure it is 0 and rec may be partly filled.
bool ReadToBeRepEntry(std::int32_t position, ToBeRepRec& rec, std::size_t& size) {
  ZeroRecord(rec);
  size = 0;
  if (!g_data.IsOpen() || position < 0) return false;
  std::size_t got = 0;
  if (g_data.ReadAt(static_cast<std::uint64_t>(position), &rec, kToBeRepHeadSize, &got) != 0 ||
      got != kToBeRepHeadSize)
    return false;
  const std::uint16_t descLength = rec.DescLength.get();
  // Checked before the second read, which could otherwise run past the Description field.
  if (descLength == 0 || descLength > kToBeRepMaxDescLength) return false;
  if (g_data.ReadAt(static_cast<std::uint64_t>(position) + kToBeRepHeadSize, rec.Description, descLength, &got) != 0 ||
      got != descLength)
    return false;
  rec.Description[descLength - 1] = 0;
  size = kToBeRepHeadSize + descLength;
  return true;
}

// Scans the index on disk, not ToBeRepIndex; name and area must match exactly.
bool QueuedForReport(std::string_view fileName, std::string_view area) {
  if (ToBeRepEntryCount() == 0 || !OpenToBeRep()) return false;
  std::uint64_t size = 0;
  std::vector<ToBeRepIDX> entries;
  if (g_index.Size(size) == 0) {
    entries.resize(std::min<std::uint64_t>(size / sizeof(ToBeRepIDX), kToBeRepMaxEntries));
    std::size_t got = 0;
    if (g_index.ReadAt(0, entries.data(), entries.size() * sizeof(ToBeRepIDX), &got) != 0) got = 0;
    entries.resize(got / sizeof(ToBeRepIDX));
  }
  bool found = false;
  auto rec = std::make_unique<ToBeRepRec>();
  for (const ToBeRepIDX& e : entries) {
    std::size_t taken = 0;
    if (ReadToBeRepEntry(e.Position.get(), *rec, taken) && rec->FileName.view() == fileName &&
        rec->Area.view() == area) {
      found = true;
      break;
    }
  }
  CloseToBeRep();
  return found;
}

bool OutputTookEntry(const ToBeRepOutputRec& out, std::uint32_t number) {
  // Entry 10 is bit 1 of byte 1: 9 / 8 = 1 and 9 % 8 = 1. Numbers out of range count as not taken.
  return number >= 1 && number <= kToBeRepMaxEntries && ((out.Done[(number - 1) / 8] >> ((number - 1) % 8)) & 1);
}

void MarkOutputEntry(ToBeRepOutputRec& out, std::uint32_t number) {
  if (number >= 1 && number <= kToBeRepMaxEntries)
    out.Done[(number - 1) / 8] |= static_cast<std::uint8_t>(1u << ((number - 1) % 8));
}

std::vector<ToBeRepOutputRec> LoadToBeRepOutputs() {
  std::vector<ToBeRepOutputRec> outputs;
  std::string bytes;
  if (p::ReadWholeFile(ToBeRepStateName(), bytes) != 0) return outputs;
  // Bytes after the last whole record are ignored.
  outputs.resize(bytes.size() / sizeof(ToBeRepOutputRec));
  if (!outputs.empty()) std::memcpy(outputs.data(), bytes.data(), outputs.size() * sizeof(ToBeRepOutputRec));
  return outputs;
}

int SaveToBeRepOutputs(const std::vector<ToBeRepOutputRec>& outputs) {
  const std::string bytes(reinterpret_cast<const char*>(outputs.data()), outputs.size() * sizeof(ToBeRepOutputRec));
  return p::ReplaceFileContents(ToBeRepStateName(), bytes);
}

void SetToBeRepAddStepForTests(void (*step)(int)) { g_addStep = step; }

void ResetToBeRepForTests() {
  CloseQuietly(g_data);
  CloseQuietly(g_index);
  g_addStep = nullptr;
  FreeToBeRepIndex();
}

}  // namespace veldra
