/*
 * Adds a new file area to the two lists that the template conference names, a directory list of
 * fixed-length records and a text list of paths. SamePathExists has to run before Append: it reads
 * the record length and the two list names from CNAMES.@@@, and Append works from those stored
 * values without reading that file again. Append writes the directory record first and the path
 * line second, and cuts the record off again if the line cannot be written.
 */
#include "reports/bbs_pcboard.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

constexpr platform::OpenMode kReadOnly{platform::Access::Read, platform::Share::DenyNone};

// Text longer than the field is cut and no NUL is added. With a width of 30, a path of 12
// characters is followed by 18 blanks.
void PutBlankPadded(char* field, std::size_t width, std::string_view text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The width comes from the array type, so a name that fills its whole field is read without
// needing a NUL inside it.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return TrimCopy(std::string_view(field, N));
}

// Only a plain file serves as a list: a name in a conference may be anything.
int OpenList(platform::File& f, const std::string& name, platform::OpenMode mode) {
  const std::string path = ResolveFileName(name);
  if (!platform::IsRegularFile(path)) return platform::kDosFileNotFound;
  return f.Open(path, mode);
}

// The offset of the names in a conference of that record length; 0 for a
// length of no known layout.
std::size_t PcbNamesOffset(std::size_t recordLength) {
  if (recordLength == kPcb15RecordLength) return kPcb15NamesOffset;
  // The names take 66 bytes from 488 and so end at 554, which longer records hold too. Lengths 549
  // to 553 match neither layout and give 0.
  if (recordLength >= kPcbWideRecordLength) return kPcbWideNamesOffset;
  return 0;
}

}  // namespace

bool TAutoAdder_PCBoard::Open() { return cnames_.Open(BbsFileName("CNAMES.@@@"), kReadOnly) == platform::kDosOk; }

void TAutoAdder_PCBoard::InitRecord() {
  // Zeroed names read as empty and a zero length matches no layout, so Append refuses to work on
  // values of an earlier fileecho.
  ZeroRecord(names_);
  recordLength_ = 0;
}

void TAutoAdder_PCBoard::Close() { cnames_.Close(); }

std::string TAutoAdder_PCBoard::FileNames() { return BbsDirectory() + "CNAMES.@@@"; }

// The same text that Append stores as the record's ListName.
std::string TAutoAdder_PCBoard::FileListName() { return FileEcho.DestDir.str() + "DIR"; }

std::string TAutoAdder_PCBoard::DirListName() const { return FieldText(names_.DirListName); }
std::string TAutoAdder_PCBoard::PathListName() const { return FieldText(names_.PathListName); }

bool TAutoAdder_PCBoard::SamePathExists() {
  U16le recordSize{};
  std::size_t got = 0;
  CheckResult(cnames_.ReadAt(0, &recordSize, sizeof recordSize, &got), "Read " + cnames_.path());
  // A file too short for the length word counts as length 0, which has no layout.
  recordLength_ = got == sizeof recordSize ? recordSize.get() : 0;
  const std::size_t namesAt = PcbNamesOffset(recordLength_);
  if (namesAt == 0) return false;  // Append refuses it
  // A short read keeps what was read.
  const std::uint64_t at = 2 + std::uint64_t{TemplateAreaNumber(FileEcho)} * recordLength_ + namesAt;
  // For conference 2 in a file of 548-byte records the names are at 2 + 2 * 548 + 482 = 1580.
  CheckResult(cnames_.ReadAt(at, &names_, sizeof names_, &got), "Read " + cnames_.path());

  // An area already listed in the conference's directory list is not added twice.
  const std::string listName = DirListName();
  platform::File list;
  // A list that cannot be opened holds no duplicate as far as this check goes; Append tries to
  // open it again and logs the failure.
  if (listName.empty() || OpenList(list, listName, kReadOnly) != platform::kDosOk) return false;
  const std::string bytes = ReadOpenFile(list);
  list.Close();
  PcbDirListEntry entry;
  // Only whole records are compared: in a list of 200 bytes those at 0 and 96 are, and the last 8
  // bytes are ignored.
  for (std::size_t off = 0; off + sizeof entry <= bytes.size(); off += sizeof entry) {
    std::memcpy(&entry, bytes.data() + off, sizeof entry);
    if (IsSameAreaPath(FieldText(entry.Directory), FileEcho.DestDir.view())) return true;
  }
  return false;
}

bool TAutoAdder_PCBoard::Append() {
  if (PcbNamesOffset(recordLength_) == 0) {
    LogAddLine("Msg  unknown CNAMES record length " + std::to_string(recordLength_));
    return false;
  }
  const std::string listName = DirListName();
  if (listName.empty()) {
    LogAddLine("Msg  The conference names no directory list file");
    return false;
  }
  platform::File list;
  // OpenList turns down a name that is not an existing plain file, so a missing list is reported
  // here and not created.
  if (OpenList(list, listName, {platform::Access::ReadWrite, platform::Share::DenyNone}) != platform::kDosOk) {
    LogAddLine("Msg  Unable to open " + listName);
    return false;
  }
  const std::string path = FileEcho.DestDir.str();
  PcbDirListEntry entry;
  // Blanks over the whole record also fill reserved_90, which no later line sets.
  std::memset(&entry, ' ', sizeof entry);
  PutBlankPadded(entry.ListName, sizeof entry.ListName, path + "DIR");
  PutBlankPadded(entry.Directory, sizeof entry.Directory, path);
  PutBlankPadded(entry.Description, sizeof entry.Description, FileEcho.Comment.view());
  entry.Flag = FileEcho.KeepCount == -1 ? 0 : 1;
  std::uint64_t position = 0;
  if (!AppendAreaRecord(list, &entry, sizeof entry, &position)) return false;

  const std::string pathListName = PathListName();
  // Without a path list the area still counts as added, with only a warning in the log.
  if (pathListName.empty()) {
    LogLine(4, LogSet::Main, '?', "Warn The conference names no download path list file");
  } else {
    bool opened = false;
    // The opened flag separates two failures: a path list that cannot be opened only gives a
    // warning and the new record stays, while a failed write takes the record back. For position 5
    // the list is cut at 5 * 96 = 480 bytes, where that record began.
    const int r = AppendTextLine(ResolveFileName(pathListName), path, opened);
    if (!opened) {
      LogLine(4, LogSet::Main, '?', "Warn Unable to open " + pathListName + ". IO error " + std::to_string(r));
    } else if (r != platform::kDosOk) {
      // The area would be listed without its directory: take it back.
      list.TruncateTo(position * sizeof entry);
      CheckResult(r, "Write " + pathListName);
    }
  }
  CheckResult(list.Close(), "Close " + list.path());
  return true;
}

void RegisterAutoAdders_PCBoard() { RegisterAutoAdder(8, &MakeAutoAdder<TAutoAdder_PCBoard>); }

}  // namespace veldra
