#include "reports/bbsautoadd.h"

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/packed.h"
#include "platform/dos_error.h"

namespace veldra {

namespace {

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

bool HasControl(std::string_view s) {
  for (char c : s)
    if (IsControl(c)) return true;
  return false;
}

}  // namespace

std::uint16_t TemplateAreaNumber(const FileMGRrec& fileEcho) { return fileEcho.SpareWords[3].get(); }

std::string Printable(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (IsControl(c)) c = '?';
  return s;
}

namespace {

// Why a fileecho cannot get a BBS area: a destination path that is not an
// absolute directory ending in "/", holds ".." or a control character, or is
// longer than maxPath; a tag that is empty or holds a blank or a control
// character. '' when it can.
std::string NewAreaRefusal(const FileMGRrec& fileEcho, std::size_t maxPath) {
  const std::string_view path = fileEcho.DestDir.view();
  const std::string shown = Printable(path);
  if (path.empty() || path.front() != '/' || !path.ends_with('/'))
    return "Msg  Path is not an absolute directory ending in /: " + shown;
  if (path.find("..") != std::string_view::npos || HasControl(path))
    return "Msg  Path holds .. or a control character: " + shown;
  if (path.size() > maxPath)
    return "Msg  Path is longer than " + std::to_string(maxPath) + " characters: " + shown;
  const std::string_view tag = fileEcho.Tag.view();
  if (tag.empty() || tag.find(' ') != std::string_view::npos || HasControl(tag))
    return "Msg  Tag is empty or holds a blank or control character: " + Printable(tag);
  return {};
}

}  // namespace

void LogAddLine(std::string_view text) { LogLine(1, LogSet::Main, '?', text); }

std::string BbsDirectory() { return FileAreaHdr.SecondDir.str(); }

std::string BbsFileName(std::string_view name) { return ResolveFileName(BbsDirectory() + std::string(name)); }

bool IsSameAreaPath(std::string_view stored, std::string_view path) {
  auto unified = [](char c) { return c == '\\' ? '/' : c; };
  const bool ended = stored.empty() || unified(stored.back()) == '/';
  if (stored.size() + (ended ? 0 : 1) != path.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (unified(stored[i]) != path[i]) return false;
  return ended || path.ends_with('/');
}

int AppendRecordAt(platform::File& f, std::uint64_t end, const void* record, std::size_t size) {
  const int r = f.WriteAt(end, record, size);
  if (r != platform::kDosOk) f.TruncateTo(end);  // the write's result is the one to report
  return r;
}

bool WholeRecordsSize(platform::File& f, std::size_t recordSize, std::uint64_t& end) {
  CheckResult(f.Size(end), "Size " + f.path());
  if (end % recordSize == 0) return true;
  LogAddLine("Msg  " + f.path() + " is damaged: its size is not whole records of " + std::to_string(recordSize) +
             " bytes");
  return false;
}

bool AppendAreaRecord(platform::File& f, const void* record, std::size_t size, std::uint64_t* position) {
  std::uint64_t end = 0;
  if (!WholeRecordsSize(f, size, end)) return false;
  CheckResult(AppendRecordAt(f, end, record, size), "Write " + f.path());
  if (position) *position = end / size;
  return true;
}

std::string LineBreakOf(std::string_view text) {
  const std::size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\n";
  if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
  return "\n";
}

std::string ReadOpenFile(platform::File& f) {
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size " + f.path());
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  CheckResult(f.ReadAt(0, text.data(), text.size(), &got), "Read " + f.path());
  text.resize(got);
  return text;
}

int AppendTextLine(const std::string& path, std::string_view line, bool& opened) {
  platform::File f;
  int r = f.Open(path, {platform::Access::ReadWrite, platform::Share::DenyNone});
  if (r == platform::kDosFileNotFound) r = f.Create(path);
  opened = r == platform::kDosOk;
  if (!opened) return r;
  const std::string text = ReadOpenFile(f);
  const std::string lineBreak = LineBreakOf(text);
  std::string add;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') add = lineBreak;
  add.append(line).append(lineBreak);
  r = AppendRecordAt(f, text.size(), add.data(), add.size());
  const int c = f.Close();
  return r != platform::kDosOk ? r : c;
}

namespace {

// Appends the 230-byte record of a new area to FILEAREA.VDR. The recorded
// size of the BBS configuration file in the header follows the add only when
// it matched the file before it (sourceSizeBefore), so a list that was
// already out of date stays marked so. False when the list could not be
// written.
bool AddFileAreaRecord(const FileMGRrec& fileEcho, std::string_view listName, std::uint16_t areaNumber,
                       std::int32_t recordPos1, std::int32_t recordPos2, std::int32_t sourceSizeBefore) {
  FileAreaRecord rec;
  ZeroRecord(rec);
  rec.AreaPath.assign(fileEcho.DestDir.view());
  rec.AreaDescription.assign(fileEcho.Comment.view());
  rec.ListName.assign(listName);
  rec.AreaNumber.set(areaNumber);
  rec.PathCrc.set(static_cast<std::int32_t>(StrCrc32(rec.AreaPath.view())));
  rec.ListPos1.set(recordPos1);
  rec.ListPos2.set(recordPos2);
  if (!AppendFileAreaRecord(rec)) return false;
  const std::string source = FileAreaHdr.SourceFile.str();
  if (!source.empty() && sourceSizeBefore == FileAreaHdr.SourceSize.get())
    FileAreaHdr.SourceSize.set(GetFileSize(source));
  return WriteFileAreaHeader();
}

}  // namespace

std::string TBBSAutoAdderBase::FileListName() { return std::to_string(FileAreaCount + 1u); }
std::uint16_t TBBSAutoAdderBase::AreaNumber() { return static_cast<std::uint16_t>(FileAreaCount + 1u); }
std::int32_t TBBSAutoAdderBase::RecordPos1() { return 0; }
std::int32_t TBBSAutoAdderBase::RecordPos2() { return 0; }
void TBBSAutoAdderBase::Finish() {}
void TBBSAutoAdderBase::InitRecord() {}

void TBBSAutoAdderBase::AddArea(const FileMGRrec& fileEcho) {
  FileEcho = fileEcho;
  // A description from a TIC must not break the lines of a text configuration.
  for (std::size_t i = 0; i < FileEcho.Comment.size(); ++i)
    if (IsControl(FileEcho.Comment.data[i])) FileEcho.Comment.data[i] = ' ';

  std::string refusal = NewAreaRefusal(FileEcho, MaxPathLength());
  if (refusal.empty()) refusal = SettingsRefusal();
  if (!refusal.empty()) {
    LogAddLine("Msg  Unable to add new area to BBS");
    LogAddLine(refusal);
    return;
  }

  const std::string source = FileAreaHdr.SourceFile.str();
  const std::int32_t sourceSizeBefore = source.empty() ? 0 : GetFileSize(source);

  if (!Open()) {
    LogAddLine("Msg  Unable to open " + FileNames());
    return;
  }
  // The BBS files are closed on every way out, a run-time error included.
  struct Closer {
    TBBSAutoAdderBase* adder;
    ~Closer() {
      if (adder) adder->Close();
    }
  } closer{this};
  InitRecord();
  if (SamePathExists()) {
    LogAddLine("Msg  Not adding new area to BBS, area with same path already exists");
    return;
  }
  if (!Append()) {
    LogAddLine("Msg  Unable to add new area to BBS");
    return;
  }
  Finish();
  closer.adder = nullptr;
  Close();

  // Asked after the BBS files are closed and before FILEAREA.VDR grows, so
  // the defaults give the next free number.
  const std::int32_t pos2 = RecordPos2();
  const std::int32_t pos1 = RecordPos1();
  const std::uint16_t number = AreaNumber();
  const std::string listName = FileListName();
  const bool recorded = AddFileAreaRecord(FileEcho, listName, number, pos1, pos2, sourceSizeBefore);
  LogAddLine("Msg  New area added to BBS");
  if (!recorded) LogLine(1, LogSet::Main, '!', "Msg  Unable to record new area in FILEAREA.VDR");
}

}  // namespace veldra
