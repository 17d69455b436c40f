#pragma once
// The abstract BBS auto-adder: the fixed sequence in which a new fileecho's
// file area is added to a BBS package's configuration, and the record that
// notes the new area in the compiled file-area list "FILEAREA.VDR".
//
// Every adder reads its BBS files from the BBS configuration directory, the
// second directory of the loaded list header (FileAreaHdr.SecondDir), so the
// list must be open while AddArea runs. The fileecho's tag, description and
// destination path come from a received TIC: AddArea checks them once before
// any BBS file is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "platform/file.h"
#include "reports/bbsreg.h"

namespace veldra {

class TBBSAutoAdderBase : public TBBSAutoAdder {
 public:
  // 1. Copies the record, checks it, then Open, InitRecord, SamePathExists,
  // Append, Finish and Close, and records the new area in FILEAREA.VDR. Four
  // lines tell the outcome (level 1, main log, "?").
  void AddArea(const FileMGRrec& fileEcho) override;

  // The operations below in the order of the adder's virtual table.
  virtual bool Open() = 0;            // 2. opens the BBS's area file(s)
  virtual bool SamePathExists() = 0;  // 3. scans the areas, takes the template
  virtual bool Append() = 0;          // 4. writes the new area
  virtual void Close() = 0;           // 5. closes what Open opened
  virtual std::string FileNames() = 0;  // 6. the names for "Unable to open"
  virtual std::string FileListName();   // 7. default: FileAreaCount + 1 in decimal
  virtual std::uint16_t AreaNumber();   // 8. default: FileAreaCount + 1
  virtual std::int32_t RecordPos1();    // 9. default 0
  virtual std::int32_t RecordPos2();    // 10. default 0
  virtual void Finish();                // 11. after a successful Append; default nothing
  virtual void InitRecord();            // 12. prepares the new area; default nothing

  // The longest destination path that every field the adder fills with it
  // holds whole (the file-list name of FILEAREA.VDR included).
  virtual std::size_t MaxPathLength() const = 0;
  // Why the BBS settings of the list header rule out an add; '' when they
  // do not.
  virtual std::string SettingsRefusal() const { return {}; }

  FileMGRrec FileEcho{};
};

// The BBS area whose settings a new area takes over; 0 for none.
std::uint16_t TemplateAreaNumber(const FileMGRrec& fileEcho);

// ---- Helpers of the adders ----

// The file of the BBS configuration directory with that name, in whatever
// letter case it exists.
std::string BbsFileName(std::string_view name);
// The BBS configuration directory as the list header names it.
std::string BbsDirectory();
// Whether a path read from a BBS file names the fileecho's path: compared
// exactly once every "\" of it is taken as "/" and a "/" ends it (unless it
// is empty).
bool IsSameAreaPath(std::string_view stored, std::string_view path);
// A text for a log line: control characters shown as "?".
std::string Printable(std::string_view text);

// The size of f in end when it is whole records of recordSize bytes; false,
// with the reason logged, when it is not (a damaged file gets nothing added).
bool WholeRecordsSize(platform::File& f, std::size_t recordSize, std::uint64_t& end);
// Writes one record after the last record of f; position is the new
// record's number counted from 0. False when the file is damaged (as
// WholeRecordsSize; nothing is written). A failed write cuts the file back
// to its old size and throws RunTimeError.
bool AppendAreaRecord(platform::File& f, const void* record, std::size_t size, std::uint64_t* position = nullptr);
// The write itself, in one step, at the file's end: 0, or the result of the
// failed write once the file is cut back to end.
int AppendRecordAt(platform::File& f, std::uint64_t end, const void* record, std::size_t size);

// The first line end of a text ("\r\n", "\n" or "\r"); "\n" when it has none.
std::string LineBreakOf(std::string_view text);
// Appends one line to a text file, creating it when missing, in the line
// ends the file already uses (a last line without one is ended first). One
// write; a failed one cuts the file back. The I/O result; opened tells
// whether the file could be opened or created at all.
int AppendTextLine(const std::string& path, std::string_view line, bool& opened);
// The whole content of an open file, read from its start (checked).
std::string ReadOpenFile(platform::File& f);

// Logs one line of the add (level 1, main log, "?").
void LogAddLine(std::string_view text);

}  // namespace veldra
