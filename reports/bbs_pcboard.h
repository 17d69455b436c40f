#pragma once
// PCBoard (BBS type 8): "CNAMES.@@@" in the BBS configuration directory
// holds the conferences: a 16-bit record length s at offset 0, then records
// of s bytes, conference c (from 0) at 2 + c * s. Of a conference this adder
// reads the names of two files (33 bytes each: 32 characters and a NUL,
// blanks and NULs around them dropped): its directory list, 96-byte records
// of three blank-padded 30-character texts (file-list name, directory,
// description), five blanks and a flag byte; and its download path list, a
// text file of one directory a line. The new area goes into the lists of the
// template conference (the fileecho's template area number; 0 is the first
// conference). CNAMES.@@@ itself is never changed.
//
// Where the two names stand depends on the build that wrote the file, which
// its record length tells: 548 bytes (PCBoard 15.0) puts them at 482 and
// 515; a record of 554 bytes or more (a build whose three numbers before
// them are 4 bytes wide) at 488 and 521. A file of any other record length
// gets nothing added.
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "platform/file.h"
#include "reports/bbsautoadd.h"

namespace veldra {

// The two names as a conference record holds them.
struct PcbListNames {
  char DirListName[32];
  std::uint8_t reserved_32[1];  // the name's NUL
  char PathListName[32];
  std::uint8_t reserved_65[1];
};
VELDRA_RECORD(PcbListNames, 66);
VELDRA_OFFSET(PcbListNames, DirListName, 0);
VELDRA_OFFSET(PcbListNames, PathListName, 33);

inline constexpr std::size_t kPcb15RecordLength = 548;
inline constexpr std::size_t kPcb15NamesOffset = 482;
inline constexpr std::size_t kPcbWideRecordLength = 554;  // the least that holds the wide layout
inline constexpr std::size_t kPcbWideNamesOffset = 488;
static_assert(kPcb15NamesOffset + sizeof(PcbListNames) == kPcb15RecordLength);
static_assert(kPcbWideNamesOffset + sizeof(PcbListNames) == kPcbWideRecordLength);

struct PcbDirListEntry {
  char ListName[30];   // the area's path + "DIR"
  char Directory[30];
  char Description[30];
  char reserved_90[5];  // blanks
  std::uint8_t Flag;    // 0 when the fileecho's KeepCount is -1, else 1
};
VELDRA_RECORD(PcbDirListEntry, 96);
VELDRA_OFFSET(PcbDirListEntry, ListName, 0);
VELDRA_OFFSET(PcbDirListEntry, Directory, 30);
VELDRA_OFFSET(PcbDirListEntry, Description, 60);
VELDRA_OFFSET(PcbDirListEntry, Flag, 95);

class TAutoAdder_PCBoard : public TBBSAutoAdderBase {
 public:
  bool Open() override;
  void InitRecord() override;
  bool SamePathExists() override;
  bool Append() override;
  void Close() override;
  std::string FileNames() override;
  std::string FileListName() override;
  // The path with "DIR" fills the 30 characters of the list name.
  std::size_t MaxPathLength() const override { return 27; }

 private:
  std::string DirListName() const;
  std::string PathListName() const;
  PcbListNames names_{};
  std::size_t recordLength_ = 0;
  platform::File cnames_;
};

void RegisterAutoAdders_PCBoard();

}  // namespace veldra
