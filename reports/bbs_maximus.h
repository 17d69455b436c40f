#pragma once
// Maximus (BBS type 22): the file areas are blocks of the text file
// "FILEAREA.CTL" in the BBS configuration directory. Keywords are in any
// letter case; lines are compared with their leading and trailing blanks
// (and tabs) removed; a keyword's value follows its first blank.
//
//   FileArea <tag>          begins a block; areas are counted from 1
//     Download <directory>  the area's files
//     Upload <directory>
//     ACS <access>
//     ...
//   End FileArea            a line whose first word is "End" ends it
//
// Blocks are grouped in divisions: a line holding "FileDivisionBegin" opens
// one, a line that is exactly "FileDivisionEnd" closes it. The new block
// goes right before the first division line after the template's block;
// without a template, or when none follows it, right before the last
// "FileDivisionEnd" of the file; without any, at the end. Every other line
// is copied whole, whatever its length, and the file is replaced in one step.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "reports/bbsautoadd.h"

namespace veldra {

// The template area's "ACS", "Upload" and "Download" values.
struct TemplateRecord {
  std::string ACS;
  std::string Upload;
  std::string Download;  // upper-cased, with a "/" at its end
};

struct FileAreaCtlScan {
  bool samePath = false;        // a "Download" directory equals the fileecho's path
  std::size_t insertAfter = 0;  // the new block follows this line (0: at the start)
  std::size_t insertAt = 0;     // the byte where that line's successor begins
  TemplateRecord templ;
};

class TAutoAdder_Maximus : public TBBSAutoAdderBase {
 public:
  bool Open() override;
  void InitRecord() override;
  bool SamePathExists() override;
  bool Append() override;
  void Close() override;
  std::string FileNames() override;
  std::string FileListName() override;
  // The path with "FILES.BBS" goes into FILEAREA.VDR's String[60] list name.
  std::size_t MaxPathLength() const override { return 51; }

 private:
  platform::File ctl_;
  std::string text_;
  FileAreaCtlScan scan_;
};

void RegisterAutoAdders_Maximus();

// ---- For tests ----

// Scans the text of a FILEAREA.CTL for the template area t (0: none) and
// for a "Download" line holding the path (compared without regard to case).
FileAreaCtlScan ScanFileAreaCtl(std::string_view text, std::uint16_t t, std::string_view path);

}  // namespace veldra
