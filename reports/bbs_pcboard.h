#pragma once
// PCBoard (BBS type 8): "CNAMES.@@@" in the BBS configuration directory
// holds the conferences: a 16-bit record size s at offset 0, then records of
// s bytes, conference c (from 0) at 2 + c * s. Of a conference this adder
// reads the names of two files (32 characters each, blanks and NULs around
// them dropped): its directory list, 96-byte records of three blank-padded
// 30-character texts (file-list name, directory, description), five blanks
// and a flag byte; and its download path list, a text file of one directory
// a line. The new area goes into the lists of the template conference (the
// fileecho's template area number; 0 is the first conference). CNAMES.@@@
// itself is never changed.
#include <cstdint>
#include <string>

#include "foundation/packed.h"
#include "platform/file.h"
#include "reports/bbsautoadd.h"

namespace veldra {

struct PcbConference {
  std::uint8_t reserved_0[488];
  char DirListName[32];
  std::uint8_t reserved_520[1];
  char PathListName[32];
  std::uint8_t reserved_553[1];
};
VELDRA_RECORD(PcbConference, 554);
VELDRA_OFFSET(PcbConference, DirListName, 488);
VELDRA_OFFSET(PcbConference, PathListName, 521);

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
  PcbConference conference_{};
  platform::File cnames_;
};

void RegisterAutoAdders_PCBoard();

}  // namespace veldra
