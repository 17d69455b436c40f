#pragma once
// The file list of one BBS file area, opened, searched by name or mask and
// read entry by entry, whatever the package keeps it in (bbs_formats.h): a
// plain "FILES.BBS", a package's text list, or its file database.
//
// The area is named by its path and found in FILEAREA.VDR by the CRC of that
// path; its record gives the list name and the area number, the list header
// the BBSType and the BBS directories. An area not in the list, a database
// that cannot be opened, or a caller that does not ask for the list falls
// back to "FILES.BBS" in the area directory.
//
// Every file read here comes from outside: lengths are clamped, offsets and
// counts are checked against the files, chains stop at a record seen before.
// A malformed record is passed over; a failing read or write of an open file
// throws RunTimeError.
//
// The same object adds, replaces and removes entries (filesbbs_update.cpp,
// filesbbs_update_db.cpp): the TIC import calls AddEntry after naming the
// files the new one replaces with AddDescLine; hatch and resend remove an
// entry through GetFileDescription. Whole files are rewritten crash-safely
// (the old or the new content at every moment); databases changed in place
// get the new entry's text before the records that point at it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/textbuf.h"
#include "foundation/textfile.h"
#include "platform/file.h"
#include "reports/bbs_formats.h"

namespace veldra {

// One entry of a file list as the callers see it.
struct filerecord {
  std::string Name;           // as the list gives it, at most 255 characters
  std::int32_t Size = 0;
  std::int64_t Date = 0;      // file time
  std::uint32_t CRC = 0;      // CRC-32 of the file (RemoteAccess only)
  StringRecord Description{};  // lines separated by CR
  std::string ShortDescription;  // the TIC import's; not read here

  void Clear();
};

// A record file read in blocks of many records. Positions are record
// numbers; the block follows every write made through here, so readers and
// writers of one open file stay in step.
class BbsRecordFile {
 public:
  // The name is resolved without regard to case; a missing file is created
  // under the name as formed when create is set. Result code.
  int Open(const std::string& name, std::uint32_t recordSize, bool create);
  void Close();  // errors ignored
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& name() const { return name_; }
  std::uint32_t recordSize() const { return recordSize_; }
  // The file itself, for what the block cannot follow (a replacement of the
  // whole file, a truncation): call Forget afterwards.
  platform::File& handle() { return file_; }

  std::uint64_t Position() const { return position_; }
  void Seek(std::uint64_t record) { position_ = record; }
  std::uint64_t RecordCount();  // whole records in the file
  std::uint64_t ByteSize();
  // The record at the position, which then moves on; false (position kept)
  // when the file holds no whole record there.
  bool ReadNext(void* rec);
  bool ReadAt(std::uint64_t record, void* rec);
  void WriteAt(std::uint64_t record, const void* rec);
  void Append(const void* rec);
  // Up to n bytes from a byte offset; how many there were.
  std::size_t ReadBytes(std::uint64_t offset, void* buf, std::size_t n);
  void WriteBytes(std::uint64_t offset, const void* buf, std::size_t n);
  // Forgets the block (after the file was changed or replaced by other means).
  void Forget();

 private:
  bool Load(std::uint64_t record);

  platform::File file_;
  std::string name_;
  std::uint32_t recordSize_ = 1;
  std::uint64_t position_ = 0;
  std::vector<char> block_;
  std::uint64_t blockFirst_ = 0;
  std::uint64_t blockCount_ = 0;
};

inline constexpr std::size_t kMaxDropNames = 100;

// The default width of description lines in text lists, 45 at start; the
// processor's setup loader sets it to the setup's width when that is not 0.
extern std::uint8_t DescLineWidth;

// The file list of one area. Init, Open; while Open gave true, any number of
// searches; Close. Init may follow Close to open another list.
class FilesBBSobj {
 public:
  FilesBBSobj() = default;
  virtual ~FilesBBSobj();
  FilesBBSobj(const FilesBBSobj&) = delete;
  FilesBBSobj& operator=(const FilesBBSobj&) = delete;

  // Stores the path and the options and clears the place mask, the ProBoard
  // flag, the new entry, the drop list and the search mask. Opens nothing
  // (an open list is closed first).
  void Init(std::string areaPath, bool useDatabase, bool useListName, bool createMissing);
  // Opens the area's database or list; true when one is open and Kind set.
  virtual bool Open();
  void Close();

  // Status 0 when an entry was found, 255 when nothing (more) was.
  void FindFirst(std::string_view mask, filerecord& entry);
  void FindNext(filerecord& entry);
  // Reads on from the current position until an entry whose name matches
  // the mask is accepted; it becomes Current and is given in entry. True when
  // its name is not empty. With a drop marker the entry found is then removed
  // from the list by UpdateFileList.
  bool FindEntry(std::string_view mask, std::string_view dropMarker, filerecord& entry);

  // The names of the entries the next update removes (at most 100).
  void AddDescLine(std::string_view name);
  void FreeDescLines();

  // Writes entry into the list: an older entry of the same name and the
  // entries named in the drop list (AddDescLine before the call) go; a text
  // list gets it at its end with append, else by name among the entries that
  // match placeMask. False, with nothing changed, for a name that is not a
  // bare file name or holds a blank ("!" logged), and when the list or
  // database could not be rewritten.
  bool AddEntry(std::string_view placeMask, bool append, const filerecord& entry);

  // Adds NewEntry (when it has a name) and removes the entries named in the
  // drop list, by Kind; with append a text list gets the entry at its end.
  // Whole files are rewritten crash-safely; an in-place change writes data
  // before the records that point at it. False when nothing could be
  // changed; a failing read or write throws RunTimeError, after the appends
  // of this update were cut back.
  bool UpdateFileList(bool append);

  std::uint8_t Status = 255;
  std::uint8_t Kind = bkPlainList;
  TextFile List{16384};
  bool UseDatabase = false;
  bool UseListName = false;
  bool CreateMissing = false;
  std::string AreaPath;
  std::string PlaceMask;
  bool ProBoardIndexOpen = false;
  bool AreaFound = false;
  std::vector<std::string> DropList;
  // The update may go to the run's held lists (BeginBbsListBatch); any other
  // list opened meanwhile has them written first.
  bool Batched = false;
  // Open on a list the run holds (Batched): the file itself is not opened
  // again, its held copy is changed.
  bool ListHeld = false;
  // Opens the file of a list taken as held, the held lists written first;
  // the open's result code.
  int OpenHeldListFile();
  filerecord Current;
  filerecord NewEntry;
  std::string SearchMask;
  // Files 1 to 5 of the kind (bbs_formats.h); the ProBoard index is file 1
  // of a text list.
  std::array<BbsRecordFile, kBbsFileSlots> Files;

 private:
  void CloseFiles();
  bool OpenDatabase(std::uint8_t bbsType);
  bool OpenTextKindList(std::uint8_t bbsType);
  int OpenListText(const std::string& name, bool create);
  bool OpenFallbackList(std::uint8_t bbsType);
};

// The cleaned description of the first entry matching name (a mask) in the
// area's list and true; else "Description not found" and false. With
// useDatabase the area's database or list is asked first, then "FILES.BBS";
// with remove the entry found is removed as well (a mask with "*" or "?"
// then finds nothing).
bool GetFileDescription(StringRecord& description, const std::string& areaPath, std::string_view name,
                        bool remove, bool useDatabase);

// A run that adds many entries keeps the text lists it changes in memory
// and writes each once (the TIC run, for FILES.BBS above all): after
// BeginBbsListBatch, AddEntry through an object marked Batched changes the
// held copy of a text list (a list with a ProBoard index and databases are
// written at once as ever). Opening a list through an object not marked so
// writes the held lists first; EndBbsListBatch writes them and ends the
// batch, false when one could not be written since the batch began (logged).
void BeginBbsListBatch();
bool BbsListsHeld();
// The batch holds the text list at path (as it was opened).
bool BbsListHeldAt(const std::string& path);
void WriteHeldBbsLists();
bool EndBbsListBatch();

// Tests: stands in for the crash-safe replacement of a whole list or
// database file (platform::ReplaceFileAtomically, which it must act like);
// an empty function restores it.
using BbsFileReplacer =
    std::function<int(const std::string& path, const std::function<int(platform::File&)>& write)>;
void SetBbsFileReplacerForTests(BbsFileReplacer replacer);

// Removes BBS codes from a description in place (a buffer of at least
// kStringRecordLimit bytes): blanks at both ends, the "/T" and "/B"
// prefixes, "(AREA:...)" and ETX codes, a leading "[n] " counter of up to
// five characters, the colour and macro codes of the BBSType of
// FILEAREA.VDR, and the matches of the setup's three user patterns.
void StripDescriptionCodes(char* description);

}  // namespace veldra
