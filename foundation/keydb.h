#pragma once
// vdDataBase: a set of signed 32-bit keys (as a rule the CRC-32 of a name) in a
// file of 2048-byte pages organised as a B-tree, for the suite's duplicate and
// presence tests ("FILEDUPE.VDR", an area's "FILES.VDR", "msgdupe.vdr").
//
// File layout, all numbers little-endian:
//   page n starts at byte n * 2048;
//   page 0 (baserecord): root page number (int32), 2044 reserved bytes;
//   every other page (bucketrecord): 256 entries of (child int32, key int32).
// Keys stand in entries 1.. in ascending signed order; the first key 0 ends
// them, so a page holds at most 254 keys and the key 0 counts as always
// stored. The child of entry i holds the keys between key i-1 and key i; the
// child of the ending entry the keys above all of the page; 0 means none.
// Entry 256 is never searched: a right half made by a split carries in its
// child field the new root's number when the root was split, else the value
// the split page had there. A new file is the header with root 1 and an empty
// page 1 (4096 bytes).
//
// Crash safety: a split writes the new pages first, then the page or header
// that points at them, and only then the shrunk left half in place. A process
// killed at any point leaves every key added before findable; a left page
// still holding its old upper keys is trimmed when the next key goes into it.
//
// Reading the pages. Opened shared (as the programs open their data files),
// the file is mapped read-only and shared at the first lookup or add, and
// lookups walk from the header's root to a leaf through the mapping, without
// a system call: what another program writes in place (a leaf taking a key,
// the header naming a new root) shows in the mapping at once. A page number
// past the mapped pages means pages were appended since (a split writes the
// new pages before anything points at them), so the file's size is looked
// at again and the mapping grown. Nothing of ours ever makes the file
// shorter (a read past its end through a mapping kills the process): a
// damaged file is started afresh in place, keeping its length. Adds read
// through the mapping too and write with plain writes. Where the file cannot
// be mapped, pages are read from the file: the upper pages (all but the
// leaves) are kept while the file keeps its size, as an upper page or the
// root changes only when a split below it appends a page, and leaves are
// read every time; a new size, or a header naming another root (a file
// started afresh), drops the kept pages and reads the header again, before
// every lookup and every add. Opened exclusively (a run that
// holds the file for itself), every page read or written is kept until the
// file is closed.
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "foundation/packed.h"
#include "platform/file.h"
#include "platform/mapping.h"

namespace veldra {

constexpr std::size_t kKeyPageSize = 2048;

struct bucketentry {
  I32le child;
  I32le key;
};
VELDRA_RECORD(bucketentry, 8);

struct bucketrecord {
  bucketentry entry[256];  // entry[0] is entry 1
};
VELDRA_RECORD(bucketrecord, 2048);

struct baserecord {
  I32le root;
  std::uint8_t reserved_4[2044];
};
VELDRA_RECORD(baserecord, 2048);
VELDRA_OFFSET(baserecord, reserved_4, 4);

enum class AddType : std::uint8_t { SuccessFull = 0, AlreadyInDataBase = 1, NextPage = 2 };

class vdDataBase {
 public:
  vdDataBase();  // a zeroed instance
  virtual ~vdDataBase();
  vdDataBase(const vdDataBase&) = delete;
  vdDataBase& operator=(const vdDataBase&) = delete;

  // Opens or creates the file with a shared lock. A file shorter than one page
  // or whose header names no existing root page is started afresh in place,
  // keeping its length (with a warning in the log). False when the file can be neither opened nor
  // created, or while a run holds it exclusively.
  virtual bool Open(const std::string& name);
  // The same with an exclusive lock held until Close, so that every page is
  // kept in memory; false also while another program has the file open.
  bool OpenExclusive(const std::string& name);
  // One page (2048 bytes) at the file's current position; count is 1, or 0
  // when the file ends first. A failure throws RunTimeError.
  virtual void ReadPage(void* page, std::uint32_t& count);
  virtual void WritePage(const void* page, std::uint32_t& count);

  void Close();  // a failure is ignored
  // The open file is still the one its name leads to: not removed, replaced
  // or made a link meanwhile.
  bool StillNamed() const;
  bool Find(std::int32_t key);
  void Add(std::int32_t key);  // stores the key when it is not stored yet

  static void ClearPage(bucketrecord& page);

  std::int32_t RootPage() const { return header_.root.get(); }
  std::int64_t PageCount() const { return pageCount_; }

 private:
  struct WorkPage;  // a page unpacked into key and child lists
  struct PathStep {
    std::int32_t pageNo;
    bucketrecord page;
    std::int64_t lo, hi;  // the keys this page may hold lie strictly between
  };

  void SeekPage(std::int64_t pageNo);
  bool OpenFile(const std::string& name, bool exclusive);
  void FollowFileSize();
  bool RootMoved();
  bool MapFile();
  bool MapPages(std::int64_t pages);
  bool FollowAppends(std::int64_t pageNo);
  const bucketrecord* MappedPage(std::int64_t pageNo) const;
  void MappedRoot();
  bool FindMapped(std::int32_t key, bool& found);
  const bucketrecord* KeptPage(std::int64_t pageNo) const;
  void KeepPage(std::int64_t pageNo, const void* page);
  bool ReadPageAt(std::int64_t pageNo, bucketrecord& page);
  void WritePageAt(std::int64_t pageNo, const void* page);
  void WriteHeader();
  void Initialise();
  std::int32_t AppendPageNumber();
  void Damaged(const std::string& why);

  void PushPath(const bucketrecord& page, std::int32_t pageNo, std::int64_t lo, std::int64_t hi);
  void FreePath();
  // Puts key (with rightChild after it, for a key promoted from below) into
  // the page of path step `level`, splitting it when full. False when the
  // page already holds the key.
  bool InsertKey(std::size_t level, std::int32_t key, std::int32_t rightChild);
  bool SplitPage(std::size_t level, WorkPage& work);

  platform::File file_;
  std::string name_;
  std::uint64_t device_ = 0, inode_ = 0;  // of the open file
  baserecord header_;
  std::int64_t pageCount_ = 0;
  std::vector<PathStep> path_;  // the insertion path, root first; empty outside Add
  bool warned_ = false;
  bool exclusive_ = false;
  std::vector<std::unique_ptr<bucketrecord>> kept_;  // by page number; null: not kept
  std::size_t keptCount_ = 0;
  std::uint64_t keptSize_ = 0;  // the file size the kept pages were read at (shared)
  platform::ReadMapping map_;     // shared opens: the file's first mappedPages_ pages
  std::int64_t mappedPages_ = 0;
  bool mapFailed_ = false;  // the pages are read from the file until Close
};

}  // namespace veldra
