#include "foundation/keydb.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

constexpr std::size_t kMaxKeys = 254;
// A tree of 2048-byte pages needs far fewer levels than this for any key
// count a 32-bit key can reach; a longer chain of child pointers is a loop.
constexpr std::size_t kMaxDepth = 32;
constexpr std::int64_t kNoLow = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNoHigh = std::numeric_limits<std::int64_t>::max();
// Pages kept in memory at most (32 MiB: a file of about 3 million keys);
// past it the pages are read as they are needed.
constexpr std::size_t kMaxKeptPages = 16384;

// Keys are read straight from the page bytes: the lookups of a large
// database spend their time here.
inline std::int32_t KeyAt(const bucketrecord& page, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    std::int32_t v;
    std::memcpy(&v, page.entry[i].key.b, sizeof v);
    return v;
  } else {
    return page.entry[i].key.get();
  }
}

// The ending entry's index: the first key 0 among entries 1..254 (0-based),
// or 254 when all 254 are set.
std::size_t KeyCount(const bucketrecord& page) {
  std::size_t n = 0;
  while (n < kMaxKeys && KeyAt(page, n) != 0) ++n;
  return n;
}

// The same on a page whose keys ascend up to the ending 0, by halving.
std::size_t EndOfKeys(const bucketrecord& page) {
  std::size_t lo = 0, hi = kMaxKeys;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (KeyAt(page, mid) == 0) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The entry a lookup stops at (0-based): the first of entries 1..254 whose key
// is 0 or not below the wanted key, else entry 255. The keys of a page ascend
// up to the ending 0, so this is a binary search; on a damaged page it still
// stops at some entry of the page.
std::size_t SearchPage(const bucketrecord& page, std::int32_t key) {
  std::size_t lo = 0, hi = kMaxKeys;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    std::int32_t k = KeyAt(page, mid);
    if (k == 0 || k >= key) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Checked steps: the message is only built when the step failed.
void Checked(int r, const char* step, const std::string& name) {
  if (r != platform::kDosOk) CheckResult(r, std::string("key database ") + step + " " + name);
}

}  // namespace

struct vdDataBase::WorkPage {
  std::vector<std::int32_t> keys;
  std::vector<std::int32_t> children;  // children[j] left of keys[j]; one more than keys
  bucketentry last{};                  // entry 256, carried over

  explicit WorkPage(const bucketrecord& page) {
    std::size_t n = KeyCount(page);
    for (std::size_t j = 0; j < n; ++j) {
      keys.push_back(page.entry[j].key.get());
      children.push_back(page.entry[j].child.get());
    }
    children.push_back(page.entry[n].child.get());
    last = page.entry[255];
  }
  WorkPage() = default;

  // Drops keys outside (lo, hi). A left half whose shrinking was cut short by
  // a crash still holds its old upper keys (each also stored in the right
  // half); they must go before this page takes another key. The child left of
  // the first dropped upper key becomes the page's last child.
  void Trim(std::int64_t lo, std::int64_t hi) {
    std::size_t a = 0;
    while (a < keys.size() && keys[a] <= lo) ++a;
    std::size_t b = a;
    while (b < keys.size() && keys[b] < hi) ++b;
    if (a == 0 && b == keys.size()) return;
    keys = std::vector<std::int32_t>(keys.begin() + static_cast<std::ptrdiff_t>(a),
                                     keys.begin() + static_cast<std::ptrdiff_t>(b));
    children = std::vector<std::int32_t>(children.begin() + static_cast<std::ptrdiff_t>(a),
                                         children.begin() + static_cast<std::ptrdiff_t>(b) + 1);
  }

  void Pack(bucketrecord& page) const {
    vdDataBase::ClearPage(page);
    std::size_t n = keys.size();
    for (std::size_t j = 0; j < n; ++j) {
      page.entry[j].child = children[j];
      page.entry[j].key = keys[j];
    }
    page.entry[n].child = children[n];
    page.entry[255] = last;
  }
};

vdDataBase::vdDataBase() { ZeroRecord(header_); }

vdDataBase::~vdDataBase() { Close(); }

void vdDataBase::ClearPage(bucketrecord& page) { ZeroRecord(page); }

void vdDataBase::ReadPage(void* page, std::uint32_t& count) {
  std::size_t got = 0;
  Checked(file_.Read(page, kKeyPageSize, &got), "read", name_);
  // Only whole pages count; a torn last page reads as the end of the file.
  count = got == kKeyPageSize ? 1 : 0;
}

void vdDataBase::WritePage(const void* page, std::uint32_t& count) {
  Checked(file_.Write(page, kKeyPageSize), "write", name_);
  count = 1;
}

void vdDataBase::SeekPage(std::int64_t pageNo) {
  Checked(file_.Seek(static_cast<std::uint64_t>(pageNo) * kKeyPageSize), "seek", name_);
}

bool vdDataBase::ReadPageAt(std::int64_t pageNo, bucketrecord& page) {
  if (pageNo < mappedPages_) {
    std::memcpy(&page, MappedPage(pageNo), sizeof page);
    return true;
  }
  if (const bucketrecord* kept = KeptPage(pageNo)) {
    page = *kept;
    return true;
  }
  SeekPage(pageNo);
  std::uint32_t count = 0;
  ReadPage(&page, count);
  if (count == 1 && exclusive_) KeepPage(pageNo, &page);
  return count == 1;
}

const bucketrecord* vdDataBase::KeptPage(std::int64_t pageNo) const {
  if (pageNo <= 0 || static_cast<std::uint64_t>(pageNo) >= kept_.size()) return nullptr;
  return kept_[static_cast<std::size_t>(pageNo)].get();
}

void vdDataBase::KeepPage(std::int64_t pageNo, const void* page) {
  if (pageNo <= 0) return;  // the header is held in header_
  const auto at = static_cast<std::size_t>(pageNo);
  if (at < kept_.size() && kept_[at]) {
    std::memcpy(kept_[at].get(), page, sizeof(bucketrecord));
    return;
  }
  if (keptCount_ >= kMaxKeptPages) return;
  if (at >= kept_.size()) kept_.resize(at + 1);
  kept_[at] = std::make_unique<bucketrecord>();
  std::memcpy(kept_[at].get(), page, sizeof(bucketrecord));
  ++keptCount_;
}

void vdDataBase::WritePageAt(std::int64_t pageNo, const void* page) {
  SeekPage(pageNo);
  std::uint32_t count = 0;
  WritePage(page, count);
  if (pageNo >= pageCount_) pageCount_ = pageNo + 1;
  if (exclusive_ || KeptPage(pageNo)) KeepPage(pageNo, page);
}

// Another program (or a split of our own) that appended pages may have moved
// the root and changed upper pages: what was kept is dropped and the header
// read again.
void vdDataBase::FollowFileSize() {
  if (exclusive_) return;  // nobody else writes it
  std::uint64_t size = 0;
  Checked(file_.Size(size), "size", name_);
  if (MapFile()) {
    // Mapped, the header is read through the mapping every time and nothing
    // is kept; only the mapping follows the size.
    pageCount_ = static_cast<std::int64_t>(size / kKeyPageSize);
    if (pageCount_ != mappedPages_) MapPages(pageCount_);
    if (map_.IsMapped()) MappedRoot();
    if (map_.IsMapped()) return;
  }
  if (size == keptSize_ && !RootMoved()) return;
  kept_.clear();
  keptCount_ = 0;
  keptSize_ = size;
  pageCount_ = static_cast<std::int64_t>(size / kKeyPageSize);
  bucketrecord first;
  if (!ReadPageAt(0, first)) return;
  baserecord header;
  std::memcpy(&header, &first, sizeof header);
  if (header.root.get() >= 1 && header.root.get() < pageCount_) header_ = header;
}

// A file started afresh by another program keeps its length but names a new
// root: its kept pages belong to the tree it had before.
bool vdDataBase::RootMoved() {
  I32le root;
  std::size_t got = 0;
  Checked(file_.ReadAt(0, &root, sizeof root, &got), "read", name_);
  return got == sizeof root && root.get() != header_.root.get();
}

void vdDataBase::WriteHeader() { WritePageAt(0, &header_); }

// The fresh tree is written over the old one and the file keeps its length:
// another program may be reading it through a mapping, which a shorter file
// would kill on its next read past the new end. Pages past page 1 are no
// longer reached and new ones are appended after them. The empty page goes
// first, then the header that points at it.
void vdDataBase::Initialise() {
  bucketrecord empty;
  ClearPage(empty);
  WritePageAt(1, &empty);
  ZeroRecord(header_);
  header_.root = 1;
  WriteHeader();
}

std::int32_t vdDataBase::AppendPageNumber() {
  if (pageCount_ >= std::numeric_limits<std::int32_t>::max())
    throw RunTimeError(platform::kDosDiskFull, "key database full: " + name_, "key database");
  return static_cast<std::int32_t>(pageCount_++);
}

void vdDataBase::Damaged(const std::string& why) {
  if (warned_) return;
  warned_ = true;
  LogLine(1, LogSet::Main, '?', "Key database " + name_ + " is damaged: " + why);
}

bool vdDataBase::Open(const std::string& name) { return OpenFile(name, false); }

bool vdDataBase::OpenExclusive(const std::string& name) { return OpenFile(name, true); }

bool vdDataBase::OpenFile(const std::string& name, bool exclusive) {
  Close();
  warned_ = false;
  name_ = ResolveFileName(name);
  ZeroRecord(header_);
  int r = file_.OpenDefault(name_);
  bool created = false;
  if (r == platform::kDosFileNotFound) {
    r = file_.CreateNew(name_, 0644);
    if (r == platform::kDosAccessDenied) r = file_.OpenDefault(name_);  // made meanwhile
    else created = r == platform::kDosOk;
  }
  if (r != platform::kDosOk) return false;
  // Every opener takes its lock, so that a run holding the file for itself
  // (and keeping its pages) keeps the others out, and waits for none.
  if (file_.TryLock(exclusive ? platform::Share::DenyAll : platform::Share::DenyNone) != platform::kDosOk) {
    (void)file_.Close();
    return false;
  }
  exclusive_ = exclusive;
  platform::FileInfo opened;
  if (platform::StatOpenFile(file_, opened) == platform::kDosOk) {
    device_ = opened.device;
    inode_ = opened.inode;
  }

  std::uint64_t size = 0;
  Checked(file_.Size(size), "size", name_);
  pageCount_ = static_cast<std::int64_t>(size / kKeyPageSize);
  std::uint32_t count = 0;
  SeekPage(0);
  ReadPage(&header_, count);
  std::int32_t root = header_.root.get();
  // The root must be an existing page other than the header.
  if (count == 0 || root < 1 || root >= pageCount_) {
    if (!created && size > 0)
      LogLine(1, LogSet::Main, '?', "Key database " + name_ + " is damaged and is started afresh");
    Initialise();
  }
  Checked(file_.Size(keptSize_), "size", name_);  // the header just read is the current one
  return true;
}

void vdDataBase::Close() {
  FreePath();
  map_.Unmap();
  mappedPages_ = 0;
  mapFailed_ = false;
  kept_.clear();
  keptCount_ = 0;
  keptSize_ = 0;
  exclusive_ = false;
  (void)file_.Close();
}

bool vdDataBase::StillNamed() const {
  if (!file_.IsOpen()) return false;
  platform::FileInfo now;
  return platform::LinkStatPath(name_, now) == platform::kDosOk && now.isRegular && now.device == device_ &&
         now.inode == inode_;
}

bool vdDataBase::Find(std::int32_t key) {
  if (!file_.IsOpen()) return false;
  if (MapFile()) {
    bool found = false;
    if (FindMapped(key, found)) return found;
  }
  FollowFileSize();
  if (header_.root.get() < 1) return false;
  std::int64_t pageNo = header_.root.get();
  bucketrecord read;
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    if (pageNo >= pageCount_) {
      Damaged("a page pointer beyond the end of the file");
      return false;
    }
    const bucketrecord* kept = KeptPage(pageNo);
    if (!kept && !ReadPageAt(pageNo, read)) return false;
    const bucketrecord& page = kept ? *kept : read;
    std::size_t i = SearchPage(page, key);
    std::int32_t k = page.entry[i].key.get();
    if (k == key) return true;
    std::int32_t child = page.entry[i].child.get();
    if (!((k == 0 || k > key) && child > 0)) return false;
    // A page with a child to follow is an upper one.
    if (!kept) KeepPage(pageNo, &read);
    pageNo = child;
  }
  Damaged("its page pointers form a loop");
  return false;
}

// Shared opens read the pages through a mapping of the file, made at the
// first lookup: the pages other programs write show in it at once, so a
// lookup makes no system call. Only a page number past the mapped pages
// (pages appended since) looks at the file's size again.
bool vdDataBase::MapFile() {
  if (map_.IsMapped()) return true;
  if (exclusive_ || mapFailed_ || !file_.IsOpen()) return false;
  std::uint64_t size = 0;
  Checked(file_.Size(size), "size", name_);
  const auto pages = static_cast<std::int64_t>(size / kKeyPageSize);
  if (pages < 2) return false;  // cut short by another program: read as it is
  return MapPages(pages);
}

// Maps the first `pages` pages; a failure drops the mapping for the rest of
// the opening, and the pages are read from the file again.
bool vdDataBase::MapPages(std::int64_t pages) {
  if (pages > 0 && map_.Map(file_, static_cast<std::uint64_t>(pages) * kKeyPageSize) == platform::kDosOk) {
    mappedPages_ = pages;
    return true;
  }
  map_.Unmap();
  mappedPages_ = 0;
  mapFailed_ = true;
  return false;
}

// Maps the pages appended since the file was mapped, when pageNo is one of
// them. False when pageNo lies past the end of the file even so (or the
// mapping is gone).
bool vdDataBase::FollowAppends(std::int64_t pageNo) {
  std::uint64_t size = 0;
  Checked(file_.Size(size), "size", name_);
  const auto pages = static_cast<std::int64_t>(size / kKeyPageSize);
  if (pages != mappedPages_ && !MapPages(pages)) return false;
  if (pages > pageCount_) pageCount_ = pages;
  return pageNo < mappedPages_;
}

const bucketrecord* vdDataBase::MappedPage(std::int64_t pageNo) const {
  return reinterpret_cast<const bucketrecord*>(map_.data() + static_cast<std::size_t>(pageNo) * kKeyPageSize);
}

// The root as the mapped header names it; a header naming no existing page
// leaves the last good root in use, as a reading of the file does.
void vdDataBase::MappedRoot() {
  const std::int32_t root = reinterpret_cast<const baserecord*>(map_.data())->root.get();
  if (root < 1) return;
  if (root >= mappedPages_ && !FollowAppends(root)) return;
  header_.root = root;
}

// A lookup through the mapping. False when the mapping had to be dropped on
// the way (found is then to be had from the file).
bool vdDataBase::FindMapped(std::int32_t key, bool& found) {
  found = false;
  MappedRoot();
  if (!map_.IsMapped()) return false;
  std::int64_t pageNo = header_.root.get();
  if (pageNo < 1) return true;
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    if (pageNo >= mappedPages_ && !FollowAppends(pageNo)) {
      if (!map_.IsMapped()) return false;
      Damaged("a page pointer beyond the end of the file");
      return true;
    }
    const bucketrecord& page = *MappedPage(pageNo);
    std::size_t i = SearchPage(page, key);
    std::int32_t k = KeyAt(page, i);
    if (k == key) {
      found = true;
      return true;
    }
    std::int32_t child = page.entry[i].child.get();
    if (!((k == 0 || k > key) && child > 0)) return true;
    pageNo = child;
  }
  Damaged("its page pointers form a loop");
  return true;
}

void vdDataBase::PushPath(const bucketrecord& page, std::int32_t pageNo, std::int64_t lo, std::int64_t hi) {
  path_.push_back(PathStep{pageNo, page, lo, hi});
}

void vdDataBase::FreePath() { path_.clear(); }

void vdDataBase::Add(std::int32_t key) {
  if (!file_.IsOpen()) return;
  FollowFileSize();
  if (header_.root.get() < 1) return;
  FreePath();
  std::int64_t pageNo = header_.root.get();
  std::int64_t lo = kNoLow, hi = kNoHigh;
  bucketrecord page;
  for (;;) {
    if (path_.size() >= kMaxDepth) {
      Damaged("its page pointers form a loop");
      FreePath();
      return;
    }
    if (pageNo >= pageCount_) {
      Damaged("a page pointer beyond the end of the file");
      FreePath();
      return;
    }
    if (!ReadPageAt(pageNo, page)) {
      FreePath();
      return;
    }
    PushPath(page, static_cast<std::int32_t>(pageNo), lo, hi);
    std::size_t i = SearchPage(page, key);
    std::int32_t k = page.entry[i].key.get();
    if (k == key) {  // AlreadyInDataBase
      FreePath();
      return;
    }
    std::int32_t child = page.entry[i].child.get();
    if (child == 0) break;  // a leaf: the key goes here
    if (child < 0) {
      Damaged("a negative page pointer");
      FreePath();
      return;
    }
    // NextPage: narrow the key range to the child's.
    if (i > 0) lo = std::max<std::int64_t>(lo, page.entry[i - 1].key.get());
    if (k != 0) hi = std::min<std::int64_t>(hi, k);
    pageNo = child;
  }
  InsertKey(path_.size() - 1, key, 0);
  FreePath();
}

bool vdDataBase::InsertKey(std::size_t level, std::int32_t key, std::int32_t rightChild) {
  PathStep& step = path_[level];
  bucketrecord& page = step.page;
  // The common case, in place: the page has room and holds only keys of its
  // range. Entries i..254 move up by one and the key goes in at i; a key
  // promoted from below brings its right half as the child that follows it.
  if (KeyAt(page, kMaxKeys - 1) == 0) {
    std::size_t n = EndOfKeys(page);
    if (n == 0 || (KeyAt(page, 0) > step.lo && KeyAt(page, n - 1) < step.hi)) {
      std::size_t i = SearchPage(page, key);
      if (KeyAt(page, i) == key) return false;
      std::memmove(&page.entry[i + 1], &page.entry[i], (kMaxKeys - i) * sizeof(bucketentry));
      page.entry[i].key = key;
      if (rightChild != 0) page.entry[i + 1].child = rightChild;
      else page.entry[i].child = 0;
      page.entry[kMaxKeys].key = 0;
      WritePageAt(step.pageNo, &page);
      return true;
    }
  }
  WorkPage work(page);
  work.Trim(step.lo, step.hi);
  auto at = std::lower_bound(work.keys.begin(), work.keys.end(), key);
  std::size_t j = static_cast<std::size_t>(at - work.keys.begin());
  if (at != work.keys.end() && *at == key) return false;
  work.keys.insert(at, key);
  work.children.insert(work.children.begin() + static_cast<std::ptrdiff_t>(j) + 1, rightChild);
  if (work.keys.size() > kMaxKeys) return SplitPage(level, work);
  work.Pack(page);
  WritePageAt(step.pageNo, &page);
  return true;
}

// work holds 255 keys and 256 children. The left half keeps the page's number
// and the keys below the middle key, the right half is appended with the keys
// above it, and the middle key moves up with the right half as the child that
// follows it. The pages that are new are written before anything points at
// them, and the left half last.
bool vdDataBase::SplitPage(std::size_t level, WorkPage& work) {
  constexpr std::ptrdiff_t kHalf = 127;
  WorkPage left, right;
  left.keys.assign(work.keys.begin(), work.keys.begin() + kHalf);
  left.children.assign(work.children.begin(), work.children.begin() + kHalf + 1);
  left.last = work.last;
  right.keys.assign(work.keys.begin() + kHalf + 1, work.keys.end());
  right.children.assign(work.children.begin() + kHalf + 1, work.children.end());
  right.last = work.last;
  std::int32_t middle = work.keys[kHalf];
  std::int32_t pageNo = path_[level].pageNo;

  bucketrecord rightPage, leftPage;
  std::int32_t rightNo = AppendPageNumber();
  if (level == 0) {
    std::int32_t rootNo = AppendPageNumber();
    right.last.child = rootNo;
    right.Pack(rightPage);
    WritePageAt(rightNo, &rightPage);
    bucketrecord rootPage;
    ClearPage(rootPage);
    rootPage.entry[0].child = pageNo;
    rootPage.entry[0].key = middle;
    rootPage.entry[1].child = rightNo;
    WritePageAt(rootNo, &rootPage);
    header_.root = rootNo;
    WriteHeader();
  } else {
    right.Pack(rightPage);
    WritePageAt(rightNo, &rightPage);
    if (!InsertKey(level - 1, middle, rightNo)) {
      // Only a damaged parent already holds a key of its child's range. The
      // page stays whole, so none of its keys is lost; the new one is not kept.
      Damaged("a key stored in two levels");
      return false;
    }
  }
  left.Pack(leftPage);
  WritePageAt(pageNo, &leftPage);
  return true;
}

}  // namespace veldra
