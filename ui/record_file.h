#pragma once
// The record files of the kit's record-file editor: a data file NAME.DAT of
// fixed-size records and an index NAME.IDX of keys in ascending key order.
//
// NAME.DAT: no header; RecSize bytes a record (1 to 10240), record n (from 0)
// at n x RecSize; its size is a whole number of records. A deleted record
// stays in place with every key byte zero until the next pack. At most
// 65536 records (0..65535), since index entries hold 16-bit numbers.
//
// NAME.IDX: no header; entries of KeyLength + 2 bytes: the key bytes, then
// the record number (unsigned 16-bit little-endian); entry n at
// n x (KeyLength + 2); ascending by CompareKeys from rank 1; no entry for a
// deleted record. A one-part address key (the node file) gives the 10-byte
// entries of the keyed data files' node index, so both read one pair.
//
// The key is the concatenation of up to 5 parts copied from the record in the
// order in which they were added; a string part covers the whole declared
// string, length byte included. The key fits in 80 bytes.
//
// Every rewrite of a whole file (an insert or a delete in the index, a
// rebuild, a pack) writes a new file and puts it in place through one atomic
// replacement, so each name always holds its whole old or whole new content.
// While the pair is open NAME.DAT holds a shared non-waiting lock, so a
// program that holds the node file exclusively and this editor never work on
// it at the same time.
//
// File errors that the editor cannot get past (a failed read, write or
// reopen) throw RunTimeError, the run-time error path.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"
#include "platform/file.h"

namespace veldra {

// The kinds of key parts, list columns and form fields (one byte).
enum class SortType : std::uint8_t {
  Str = 0,       // length-prefixed string: capacity + 1 bytes
  Int = 1,       // unsigned byte
  Chrs = 2,      // one character
  Aka = 3,       // netaddress, 8 bytes
  Ext = 4,       // extension: compares byte by byte, no text
  Path = 5,      // length-prefixed directory path
  Bol = 6,       // Boolean byte
  Wrd = 7,       // unsigned 16-bit
  Rel = 8,       // IEEE double
  GrpArray = 9,  // group set: compares byte by byte, no text
  Long = 10,     // signed 32-bit
};

inline constexpr std::size_t kMaxRecSize = 10240;
inline constexpr std::size_t kMaxKeyLength = 80;
inline constexpr std::uint8_t kMaxKeyFields = 5;
// Record numbers 0..65535; entry counts and positions are held wider so that
// 65536 entries can be counted.
inline constexpr std::uint32_t kMaxRecords = 65536;

struct KeyFieldRec {
  std::string Caption;  // up to 20, shown in find prompts
  SortType Kind = SortType::Str;
  std::uint16_t Offset = 0;  // of the value in the record
  std::uint8_t Length = 0;   // bytes
  std::uint8_t Start = 0;    // position in the key
  std::uint8_t Rank = 0;     // comparison rank, the field's number 1 to 5
  bool Primary = false;      // field 1 only
};
// Field number n (1 to 5) is element n - 1.
using IndexArray = std::array<KeyFieldRec, kMaxKeyFields>;
using DataArray = std::array<std::uint8_t, kMaxKeyLength>;

// An index entry in memory.
struct IndexRecord {
  std::uint16_t RecNo = 0;
  DataArray Key{};
};

// The text of one key part: strings as stored, numbers in decimal, addresses
// as "zone:net/node[.point]", Booleans "Yes" (any non-zero byte) or "No ",
// reals with two decimals; empty for Chrs, Ext and GrpArray.
std::string FormatKeyField(const DataArray& key, std::uint8_t length, SortType kind, std::uint8_t start);

// The message boxes of the record files, each waiting for its answer.
void ShowEntryLimit(std::uint32_t limit);

// The record-file part of the record-file editor.
class RecordFileOBJ {
 public:
  enum class OpenResult : std::uint8_t {
    Opened,   // both files open, OpenIndex done
    Corrupt,  // the data file is no whole number of records: box shown, files untouched
    InUse,    // another program holds the data file for itself: box shown
  };

  virtual ~RecordFileOBJ();

  // Set-up: a record size above 10240 (or 0) is misuse and ends the program.
  // FileDir gets its "/", the name is cut to 8; the buffers are allocated and
  // zeroed; CheckDuplicates on, EntryLimit 255, FirstRank 1.
  void InitRecordFile(std::string_view dir, std::string_view name, std::size_t recsize);
  // The next key field: Start := KeyLength, Rank := its number, Primary for
  // field 1, Caption cut to 20. A sixth field is ignored; a part beyond the
  // record or the 80 key bytes is misuse and ends the program.
  void AddKeyField(SortType kind, std::uint16_t offset, std::uint8_t length, std::string_view caption);

  // The two names, found whatever their case.
  std::string DataFileName() const;
  std::string IndexFileName() const;

  // Opens the pair, with its checks and repairs: a missing data file is
  // created with an empty index; a missing index or one of a wrong size, with
  // entries out of order or naming records that do not exist, is rebuilt; an
  // index short by more than 10 entries is rebuilt, and when it is still
  // short (deleted records) the data file is packed and the index rebuilt
  // again. The entry count and CurIndex are then read (OpenIndex).
  OpenResult OpenRecordFiles();

  void OpenIndex();
  // IndexPos := n; false when n lies at or past the end (entry unchanged).
  bool ReadIndexEntry(std::uint32_t n, IndexRecord& entry);
  void WriteIndexEntry(const IndexRecord& entry, std::uint32_t n);
  // Inserts the entry before the first entry that is not smaller (its key
  // tail is cleared by the comparisons); IndexPos is its place, CurIndex the
  // entry. False (nothing changed) when the index holds 65536 entries.
  bool InsertIndexEntry(IndexRecord& entry);
  // Removes the entry at IndexPos; IndexPos then names the entry that took
  // its place (the last when it was the last) and CurIndex holds it.
  void DeleteIndexEntry();
  void ReadRecord(std::uint16_t recno);
  void WriteRecord(const IndexRecord& entry, bool withIndex);
  // A record write and the index writes that go with it are made under one
  // exclusive lock of the data file: the pair's shared lock becomes it for
  // that time (RecordWriteLock below), so that no other editor of the pair
  // writes between them. False, after the "in use" box, when another program
  // holds the pair open too: nothing may be written then.
  bool LockForWrite();
  void UnlockAfterWrite();
  // The record number a new record gets (the records in the data file);
  // false when the data file already holds record 65535.
  bool NewRecordNumber(std::uint16_t& recno) const;
  // The entry of a record: each key field's bytes copied to its Start.
  void MakeIndexEntry(const std::uint8_t* record, std::uint16_t recno, IndexRecord& entry) const;
  // CurRecord appended as a new record with its index entry; CurEntryNo
  // names it. False (nothing written) when no record number is left.
  bool AddCurrentRecord();
  // Closes both; a data file that is empty then is erased with its index.
  void CloseFiles();
  void RebuildIndexOfManager();
  void PackAndRebuild();

  // True after the "Duplicate entry" box when another entry has the key of
  // rec in its primary part; current is the 1-based entry being edited
  // (skipped unless addNew). CurIndex and IndexPos are kept.
  virtual bool CheckDuplicate(bool addNew, std::uint32_t current, const std::uint8_t* rec);

  // Values of the current entry: from CurIndex.Key when the first key field
  // at that record offset has the kind asked for, otherwise from CurRecord.
  bool FindKeyFieldStart(std::uint16_t offset, SortType kind, std::uint8_t& start) const;
  std::string KeyFieldString(std::uint16_t offset, std::uint8_t length) const;
  std::uint8_t KeyFieldByte(std::uint16_t offset) const;
  char KeyFieldChar(std::uint16_t offset) const;
  netaddress KeyFieldAddress(std::uint16_t offset) const;
  std::uint16_t KeyFieldWord(std::uint16_t offset) const;
  std::int32_t KeyFieldLongInt(std::uint16_t offset) const;

  std::uint8_t EntrySize() const { return static_cast<std::uint8_t>(KeyLength + 2); }

  std::string FileDir;      // ends in "/"
  std::string RecFileName;  // up to 8
  std::uint16_t RecSize = 0;
  IndexArray KeyFields{};
  std::uint8_t KeyFieldCount = 0;
  std::uint8_t KeyLength = 0;
  std::uint8_t FirstRank = 1;
  bool CheckDuplicates = true;
  std::uint16_t EntryLimit = 255;
  std::vector<std::uint8_t> DefaultRecord;  // RecSize bytes
  IndexRecord CurIndex;
  std::uint32_t IndexPos = 0;               // 0-based
  std::vector<std::uint8_t> CurRecord;      // RecSize bytes
  platform::File IndexFile, DataFile;
  std::uint32_t EntryCount = 0;
  std::uint32_t CurEntryNo = 0;             // 1-based

 private:
  void OpenDataFile(const std::string& path);
  void OpenIndexFile(const std::string& path);
  std::uint32_t RecordCount() const;
  bool IndexIsSound(std::uint32_t records);
  void MakeEmptyIndex();
  void ReplaceIndex(const std::function<int(platform::File&)>& write);
};

// LockForWrite for a scope.
class RecordWriteLock {
 public:
  explicit RecordWriteLock(RecordFileOBJ& file) : file_(file), held_(file.LockForWrite()) {}
  ~RecordWriteLock() {
    if (held_) file_.UnlockAfterWrite();
  }
  RecordWriteLock(const RecordWriteLock&) = delete;
  RecordWriteLock& operator=(const RecordWriteLock&) = delete;
  bool held() const { return held_; }

 private:
  RecordFileOBJ& file_;
  bool held_;
};

// ---- For tests ----

// -1, 0 or 1 for key1 against key2, starting with the field of that rank.
// Parts compare byte by byte (strings from their first character, with the
// bytes after each key's length cleared in the key itself); in address, word
// and long parts a difference at an even key position is decided by the
// little-endian word there, so addresses sort by zone, net, node, point and a
// long by its low word first (65536 before 1). Equal parts go on with the
// next rank until the rank equals count. No field of that rank: -1.
int CompareKeys(DataArray& key1, DataArray& key2, const IndexArray& fields, std::uint8_t count,
                std::uint8_t rank);
bool IsAllZero(const void* buffer, std::size_t n);
// The index rebuilt from the data file: one entry for each record whose key
// bytes are not all zero, sorted. A data file found empty is erased together
// with its index; a missing one is created empty (and then erased).
void RebuildIndexFile(const std::string& dir, const std::string& name, std::uint16_t recsize,
                      const IndexArray& fields, std::uint8_t count);
// Sorts the entries of an open index file in place (quicksort over single
// entries in the file); 0 or 1 entry is left alone.
void SortIndexFile(platform::File& file, const IndexArray& fields, std::uint8_t rank, std::uint8_t count,
                   std::uint8_t keyLength);
// Called for each record a pack copies; it may change the record or the size
// (at most 10240), and a size of 0 leaves the record out.
using PackProc = std::function<void(std::uint8_t* record, std::uint16_t& size)>;
// The data file rewritten with the records of the index in index order,
// numbered from 0 (the index must be rebuilt afterwards). False when nothing
// was packed: no index or data file, or the new file could not be put in
// place (NAME.DAT is then as it was). A record that the index names but the
// data file lacks ends the program through KitMisuse after the error box,
// with NAME.DAT unchanged. A data file that is empty after the pack is erased
// together with its index.
bool PackDataFile(const std::string& dir, const std::string& name, std::uint16_t recsize,
                  const IndexArray& fields, std::uint8_t count, const PackProc& hook = nullptr);

}  // namespace veldra
