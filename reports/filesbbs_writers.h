#pragma once
// What the updaters of the text lists (filesbbs_update.cpp) and of the file
// databases (filesbbs_update_db.cpp) share: the uploader's name, the drop
// list test, buffered output into a work file, the crash-safe replacement of
// a whole file with its retries, and appends that are cut back when the
// update fails. Not for callers outside the updaters.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "reports/filesbbs.h"

namespace veldra::bbsupdate {

// By the setup's uploader source: 0 "VELDRA", 1 the sysop's name, anything
// else the tag of the current fileecho.
std::string UploaderName();

// The name (as stored) is one of the drop list's, exactly.
bool Dropped(const FilesBBSobj& o, std::string_view name);

// Output into a work file, written in large blocks; a failing write throws
// RunTimeError.
class FileSink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  void Put(const void* data, std::size_t n);
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  template <class Rec>
  void PutRecord(const Rec& r) {
    Put(&r, sizeof r);
  }
  void Flush();
  // The work file itself, for a record rewritten once the rest is out.
  platform::File& file() { return file_; }

 private:
  platform::File& file_;
  std::string buffer_;
};

// Writes a whole new content for path through write and puts it in place:
// at every moment path holds the old content or the new one, and no work
// file is left. A replacement that fails after the content was written is
// tried again nine times, five seconds apart, with the console line
// "Warning unable to rename <workName>, waiting 5 seconds; try : n"; then
// "Error: unable to rename <workName> to <path> IO=<code>" is logged ("?").
// A work file that cannot be created is logged as "Error: unable to create
// <workName> for <path> IO=<code>". False in both cases, path unchanged. A
// RunTimeError of write is rethrown once its work file is gone.
bool ReplaceWholeFile(const std::string& path, std::string_view workName, const std::function<void(FileSink&)>& write);

// Appends to the open files of one update, remembering each file's size
// before its first append: CutBack returns them all to it, so a failed
// update leaves no half-written record and no record pointing nowhere.
class Appends {
 public:
  // The bytes at the end of f in one checked write, behind zero bytes that
  // complete a partial record there; the number of the record they begin
  // (the byte offset in a file of record size 1).
  std::uint64_t Put(BbsRecordFile& f, const void* data, std::size_t n);
  template <class Rec>
  std::uint64_t PutRecord(BbsRecordFile& f, const Rec& r) {
    return Put(f, &r, sizeof r);
  }
  // Errors of cutting back are ignored: the error that led here is the one
  // reported.
  void CutBack();

 private:
  std::vector<std::pair<BbsRecordFile*, std::uint64_t>> sizes_;
};

// Runs change, whose appends are cut back when it throws (before the error
// goes on) or gives false (the update was given up). Its result.
bool WithAppends(Appends& appends, const std::function<bool()>& change);

// One record at the end of f, cut back when the write fails.
template <class Rec>
void AppendRecord(BbsRecordFile& f, const Rec& r) {
  Appends appends;
  WithAppends(appends, [&] {
    appends.PutRecord(f, r);
    return true;
  });
}

// The database kinds' updates; false when nothing could be changed.
bool UpdateDatabase(FilesBBSobj& o);

// Lines of at most width characters cut from a description (at a CR, else at
// the last blank within the width, else after width characters; the CR or
// blank that ends a line is dropped, nothing else). At most maxLines lines;
// widths of the first and further lines may differ.
std::vector<std::string> CutDescription(std::string_view text, int firstWidth, int width, std::size_t maxLines);

}  // namespace veldra::bbsupdate
