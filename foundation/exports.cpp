/*
 * Keeps both kinds of connected-systems table through one set of templates, so the two public
 * overload families behave alike. Each operation starts from a linear scan that ends at the first
 * entry with zone 0 or after entry 255. Adding or readdressing sorts the table again and removing
 * closes the gap, so used entries stay contiguous from index 1 and the scan can rely on that. The
 * last part reads uplink area lists line by line and looks up one tag in them.
 */
#include "foundation/exports.h"

#include <cstring>
#include <utility>

#include "foundation/fileutil.h"
#include "foundation/netaddr.h"
#include "foundation/strings.h"

namespace veldra {

namespace {

template <typename Table>
bool Used(const Table& t, int i) {
  return t.at(i).address.zone.get() != 0;
}

// The bound is tested before the entry is read, so a table with all 255 entries used never reads
// index 256.
template <typename Table>
int UsedCount(const Table& t) {
  int n = 0;
  while (n < kMaxExports && Used(t, n + 1)) ++n;
  return n;
}

// The lookup every table operation shares: the index of the equal used entry,
// or (as a negative number) the first empty one; -256 for a full table.
template <typename Table>
int Lookup(const Table& t, const netaddress& addr) {
  int i = 1;
  while (i <= kMaxExports && Used(t, i)) {
    if (CompareNetAddress(t.at(i).address, addr)) return i;
    ++i;
  }
  return -i;
}

// Zeroes the whole record, not just the address, so the extra fields of the forward-list entry
// cannot keep values from an earlier occupant.
template <typename Entry>
void ClearEntry(Entry& e) {
  std::memset(static_cast<void*>(&e), 0, sizeof(Entry));
}

template <typename Table>
void QuickSort(Table& t, int lo, int hi) {
  // The pivot is a copy because the swaps below may move the entry it came from. For lo 1 and hi 4
  // it is entry 2.
  const netaddress pivot = t.at((lo + hi) / 2).address;
  int i = lo;
  int j = hi;
  do {
    while (ExportAddrLess(t.at(i).address, pivot)) ++i;
    while (ExportAddrLess(pivot, t.at(j).address)) --j;
    // Equal entries are swapped as well: both indexes then move on, and the loop ends even when
    // addresses repeat.
    if (i <= j) {
      std::swap(t.at(i), t.at(j));
      ++i;
      --j;
    }
  } while (i <= j);
  if (lo < j) QuickSort(t, lo, j);
  if (i < hi) QuickSort(t, i, hi);
}

// An explicit hi must not lie beyond the last used entry: zone 0 sorts before every real zone, so
// an empty entry would move to the front and end the list there.
template <typename Table>
void Sort(Table& t, int lo, int hi) {
  if (hi == 0) hi = UsedCount(t);
  if (hi == 0) return;
  if (lo < 1) lo = 1;
  if (hi > kMaxExports) hi = kMaxExports;
  if (lo < hi) QuickSort(t, lo, hi);
}

template <typename Table>
bool Find(const Table& t, const netaddress& addr, std::uint8_t& flags) {
  int i = Lookup(t, addr);
  if (i <= 0) return false;
  flags = t.at(i).flags;
  return true;
}

template <typename Table>
std::uint16_t Count(const Table& t, std::uint8_t mask) {
  std::uint16_t n = 0;
  // All bits of mask must be set: mask 3 counts entries with both efSend and efReceive, while mask
  // 0 counts every used entry.
  for (int i = 1; i <= kMaxExports && Used(t, i); ++i)
    if (mask == 0 || (t.at(i).flags & mask) == mask) ++n;
  return n;
}

template <typename Table>
bool Add(Table& t, const netaddress& addr, std::uint8_t flags) {
  // Zone 0 would end the list at this entry and hide every entry after it.
  if (addr.zone.get() == 0) return false;
  int i = Lookup(t, addr);
  if (i > 0) {
    t.at(i).flags = flags;
    return false;
  }
  // Lookup gave the first empty index as a negative number: -4 means entry 4 is free, and -256
  // becomes 256, which the next test refuses as a full table.
  i = -i;
  if (i > kMaxExports) return false;
  ClearEntry(t.at(i));
  t.at(i).address = addr;
  t.at(i).flags = flags;
  // Entry i is now the last used one, so the sort needs no recount and leaves the empty entries
  // alone.
  Sort(t, 1, i);
  return true;
}

template <typename Table>
bool Remove(Table& t, const netaddress& addr) {
  int i = Lookup(t, addr);
  if (i <= 0) return false;
  int last = UsedCount(t);
  // Removing entry 2 of 4 moves 3 and 4 down to 2 and 3, then clears 4. The order survives without
  // a sort, and the cleared entry ends the list.
  for (int k = i; k < last; ++k) t.at(k) = t.at(k + 1);
  ClearEntry(t.at(last));
  return true;
}

template <typename Table>
bool SetFlags(Table& t, const netaddress& addr, std::uint8_t flags) {
  int i = Lookup(t, addr);
  if (i <= 0) return false;
  t.at(i).flags = flags;
  return true;
}

template <typename Table>
bool Readdress(Table& t, const netaddress& oldAddr, const netaddress& newAddr) {
  if (newAddr.zone.get() == 0) return false;
  int i = Lookup(t, oldAddr);
  if (i <= 0) return false;
  if (CompareNetAddress(oldAddr, newAddr)) return true;
  // The entry already holding the new address stays with its own flags; those of the old entry are
  // lost.
  if (Lookup(t, newAddr) > 0) return Remove(t, oldAddr);
  t.at(i).address = newAddr;
  Sort(t, 1, 0);
  return true;
}

// Cuts the first blank-separated word off s and returns it. An exhausted s gives an empty word, so
// missing trailing fields simply come back empty.
std::string NextWord(std::string& s) {
  TrimSpaces(s);
  std::string word;
  auto blank = s.find(' ');
  if (blank == std::string::npos) {
    word = s;
    s.clear();
  } else {
    word = s.substr(0, blank);
    s.erase(0, blank + 1);
  }
  return word;
}

}  // namespace

// Equal addresses give false in both directions, which stops the sort's inner scans at the pivot.
// Comparison is numeric, so node 9 comes before node 10.
bool ExportAddrLess(const netaddress& a, const netaddress& b) {
  if (a.zone.get() != b.zone.get()) return a.zone.get() < b.zone.get();
  if (a.net.get() != b.net.get()) return a.net.get() < b.net.get();
  if (a.node.get() != b.node.get()) return a.node.get() < b.node.get();
  return a.point.get() < b.point.get();
}

bool FindExportEntry(const ExportArray& t, const netaddress& a, std::uint8_t& f) { return Find(t, a, f); }
std::uint16_t CountExportEntries(const ExportArray& t, std::uint8_t mask) { return Count(t, mask); }
bool AddExportEntry(ExportArray& t, const netaddress& a, std::uint8_t f) { return Add(t, a, f); }
bool RemoveExportEntry(ExportArray& t, const netaddress& a) { return Remove(t, a); }
bool SetExportFlags(ExportArray& t, const netaddress& a, std::uint8_t f) { return SetFlags(t, a, f); }
bool ReaddressExportEntry(ExportArray& t, const netaddress& o, const netaddress& n) { return Readdress(t, o, n); }
void SortExportArray(ExportArray& t, std::uint8_t lo, std::uint8_t hi) { Sort(t, lo, hi); }
// A range outside 1..255, or one with fewer than two entries, is ignored, because QuickSort itself
// does not check its bounds.
void QuickSortExports(ExportArray& t, int lo, int hi) {
  if (lo >= 1 && hi <= kMaxExports && lo < hi) QuickSort(t, lo, hi);
}

bool FindExportEntry(const ExportArray_type2& t, const netaddress& a, std::uint8_t& f) { return Find(t, a, f); }
std::uint16_t CountExportEntries(const ExportArray_type2& t, std::uint8_t mask) { return Count(t, mask); }
bool AddExportEntry(ExportArray_type2& t, const netaddress& a, std::uint8_t f) { return Add(t, a, f); }
bool RemoveExportEntry(ExportArray_type2& t, const netaddress& a) { return Remove(t, a); }
bool SetExportFlags(ExportArray_type2& t, const netaddress& a, std::uint8_t f) { return SetFlags(t, a, f); }
bool ReaddressExportEntry(ExportArray_type2& t, const netaddress& o, const netaddress& n) {
  return Readdress(t, o, n);
}
void SortExportArray(ExportArray_type2& t, std::uint8_t lo, std::uint8_t hi) { Sort(t, lo, hi); }
void QuickSortExports(ExportArray_type2& t, int lo, int hi) {
  if (lo >= 1 && hi <= kMaxExports && lo < hi) QuickSort(t, lo, hi);
}

void FillExportArray_type2(ExportArray_type2& dest, const ExportArray& src) {
  // Clearing first sets inSeenBy and inactive to zero and leaves a zone 0 entry behind the copied
  // ones to end the list.
  ZeroRecord(dest);
  for (int i = 1; i <= kMaxExports && Used(src, i); ++i) {
    dest.at(i).address = src.at(i).address;
    dest.at(i).flags = src.at(i).flags;
  }
}

bool ReadAreaListEntry(TextFile& tf, std::uint8_t style, std::string& tag, std::string& second,
                       std::string& third, std::string& description) {
  tag.clear();
  second.clear();
  third.clear();
  description.clear();
  std::string line;
  // Lines that yield no tag are passed over, so a false result means the end of the list was
  // reached, not that a blank line was met.
  while (tag.empty() && !TextEof(tf)) {
    TextReadLine(tf, line);
    for (char& c : line)
      if (c == '\t') c = ' ';
    TrimSpaces(line);
    if (style == 0) {
      auto blank = line.find(' ');
      if (blank == std::string::npos) {
        tag = UpperStr(line);
      } else {
        tag = UpperStr(line.substr(0, blank));
        description = line.substr(blank + 1);
        TrimSpaces(description);
      }
    } else {
      if (line.empty() || line[0] == ';' || line[0] == '%') continue;
      auto blank = line.find(' ');
      // Drops the leading keyword. "Area GAMES 0 ! Game files" gives tag GAMES, second "0", third
      // "!" and description "Game files".
      if (blank != std::string::npos) line.erase(0, blank + 1);
      tag = UpperStr(NextWord(line));
      second = NextWord(line);
      third = NextWord(line);
      TrimSpaces(line);
      description = line;
    }
  }
  return !tag.empty();
}

bool FindAreaInList(const std::string& fileName, const std::string& tag, std::uint8_t style,
                    std::string& description) {
  description.clear();
  TextFile tf;
  tf.Assign(fileName);
  // A list that cannot be opened gives the same false as a tag that is not listed; the file is not
  // created.
  if (OpenTextRetry(tf, false) != 0) return false;
  std::string readTag, second, third, desc;
  bool found = false;
  while (ReadAreaListEntry(tf, style, readTag, second, third, desc)) {
    if (readTag == tag) {
      found = true;
      description = desc;
      break;
    }
  }
  tf.Close();
  return found;
}

}  // namespace veldra
