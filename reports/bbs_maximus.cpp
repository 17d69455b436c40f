/*
 * Adds a file area to FILEAREA.CTL unless an area there already uses the same directory.
 * SamePathExists reads the whole file into text_ and scans it once, and the scan yields the
 * duplicate answer, the settings of a template area and the byte position for the new block.
 * Append then writes the text before that position, the block and the remaining text to a
 * replacement file. It relies on the text_ and scan_ of the preceding SamePathExists call, since
 * it neither reads nor scans again.
 */
#include "reports/bbs_maximus.h"

#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Brings a directory to upper case with a closing separator, the form in which the template's
// Download is kept.
std::string DirKey(std::string_view dir) {
  std::string key = longtext::UpperStr(dir);
  longtext::AddTrailingSeparator(key, '/');
  return key;
}

// Walks the lines of a text: each ends at LF, CR or CR LF; a last line
// without an end counts too.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // The next line's characters; false at the end of the text.
  bool Next(std::string_view& line) {
    // Testing against the size first means a final line end adds no empty line: "A", CR, LF, "B"
    // gives "A" with next_ at 3, then "B" with next_ at 4, then false.
    if (next_ >= text_.size()) return false;
    const std::size_t begin = next_;
    std::size_t end = begin;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    next_ = end;
    if (next_ < text_.size()) ++next_;
    if (end < text_.size() && text_[end] == '\r' && next_ < text_.size() && text_[next_] == '\n') ++next_;
    line = text_.substr(begin, end - begin);
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }  // of the line last read
  std::size_t after() const { return next_; }      // where the line after it begins

 private:
  std::string_view text_;
  std::size_t next_ = 0;
  std::size_t number_ = 0;
};

// The value after a line's first word when that word is the keyword.
bool KeywordValue(std::string_view line, std::string_view upper, std::string_view& value) {
  // The whole first word has to match, so "ACSX" is not ACS. A keyword standing alone matches with
  // an empty value, and on a mismatch value is left as it was.
  std::size_t blank = 0;
  while (blank < line.size() && !IsBlank(line[blank])) ++blank;
  if (!SameTextNoCase(line.substr(0, blank), upper)) return false;
  value = Trimmed(line.substr(blank));
  return true;
}

}  // namespace

// Here t counts FileArea lines from 1, and 0 means no template. A match with path returns at once,
// so the insertion fields are meaningful only while samePath is false.
FileAreaCtlScan ScanFileAreaCtl(std::string_view text, std::uint16_t t, std::string_view path) {
  FileAreaCtlScan scan;
  LineCursor cursor(text);
  std::string_view line, value;
  std::uint32_t area = 0;
  std::size_t lastDivisionEnd = 0, lastDivisionEndAt = 0;
  bool insertionFound = false;
  bool afterTemplate = false;
  while (cursor.Next(line)) {
    line = Trimmed(line);
    const bool areaLine = StartsNoCase(line, "FILEAREA");
    if (areaLine) ++area;
    if (areaLine && t != 0 && area == t) {
      afterTemplate = true;
      // The shared cursor consumes the template's lines up to its End, so the outer loop never
      // sees them. That is why the Download comparison is repeated in here.
      while (cursor.Next(line)) {
        line = Trimmed(line);
        if (KeywordValue(line, "END", value)) break;
        if (KeywordValue(line, "ACS", value)) {
          scan.templ.ACS.assign(value);
        } else if (KeywordValue(line, "UPLOAD", value)) {
          scan.templ.Upload.assign(value);
        } else if (KeywordValue(line, "DOWNLOAD", value)) {
          scan.templ.Download = DirKey(value);
          if (SameDirNameNoCase(value, path)) {
            scan.samePath = true;
            return scan;
          }
        }
      }
      continue;
    }
    const bool divisionEnd = SameTextNoCase(line, "FILEDIVISIONEND");
    if (ContainsNoCase(line, "DOWNLOAD")) {
      std::size_t blank = 0;
      while (blank < line.size() && !IsBlank(line[blank])) ++blank;
      if (SameDirNameNoCase(Trimmed(line.substr(blank == line.size() ? 0 : blank + 1)), path)) {
        scan.samePath = true;
        return scan;
      }
    } else if (afterTemplate && (divisionEnd || ContainsNoCase(line, "FILEDIVISIONBEGIN"))) {
      scan.insertAfter = cursor.number() - 1;
      // Trimming only narrows the view, so line still points into text and the pointer difference
      // is a byte offset.
      scan.insertAt = static_cast<std::size_t>(line.data() - text.data());
      // The block goes where the line begins, blanks in front of it included.
      while (scan.insertAt > 0 && text[scan.insertAt - 1] != '\n' && text[scan.insertAt - 1] != '\r') --scan.insertAt;
      insertionFound = true;
      afterTemplate = false;
    }
    if (divisionEnd) {
      lastDivisionEnd = cursor.number();
      lastDivisionEndAt = static_cast<std::size_t>(line.data() - text.data());
      while (lastDivisionEndAt > 0 && text[lastDivisionEndAt - 1] != '\n' && text[lastDivisionEndAt - 1] != '\r')
        --lastDivisionEndAt;
    }
  }
  // Without a template, or with no division line behind it, the block goes before the last
  // FileDivisionEnd, or at the end of the text if there is none.
  if (!insertionFound) {
    scan.insertAfter = lastDivisionEnd ? lastDivisionEnd - 1 : cursor.number();
    scan.insertAt = lastDivisionEnd ? lastDivisionEndAt : text.size();
  }
  return scan;
}

bool TAutoAdder_Maximus::Open() {
  return ctl_.Open(BbsFileName("FILEAREA.CTL"), {platform::Access::Read, platform::Share::DenyNone}) ==
         platform::kDosOk;
}

// Drops the scan but leaves text_ alone, so SamePathExists has to run again before Append can use
// a position.
void TAutoAdder_Maximus::InitRecord() { scan_ = FileAreaCtlScan{}; }

bool TAutoAdder_Maximus::SamePathExists() {
  text_ = ReadOpenFile(ctl_);
  scan_ = ScanFileAreaCtl(text_, TemplateAreaNumber(FileEcho), FileEcho.DestDir.view());
  return scan_.samePath;
}

bool TAutoAdder_Maximus::Append() {
  const std::string name = ctl_.path();
  ctl_.Close();
  const std::string_view path = FileEcho.DestDir.view();
  const TemplateRecord& templ = scan_.templ;
  // A template that uploads into its own download directory, or names no upload directory, gives
  // the new area its own path for uploads. Any other upload directory is carried over.
  const std::string upload =
      templ.Upload.empty() || SameDirNameNoCase(templ.Upload, templ.Download) ? std::string(path) : templ.Upload;

  const std::size_t cut = scan_.insertAt;
  const std::string br = LineBreakOf(text_);
  std::string block;
  if (cut > 0 && text_[cut - 1] != '\n' && text_[cut - 1] != '\r') block += br;  // a last line without its end
  // The empty last string puts a blank line behind the block.
  for (const std::string& line :
       {"FileArea " + FileEcho.Tag.str(), "Desc " + FileEcho.Comment.str(), "Download " + std::string(path),
        "Upload " + upload, "FileList " + std::string(path) + "FILES.BBS", "ACS " + templ.ACS,
        std::string("End FileArea"), std::string()})
    block += line + br;

  // Each write runs only if the one before succeeded, so the first error code is what the callback
  // returns.
  const int r = platform::ReplaceFileAtomically(name, [&](platform::File& out) {
    int w = out.Write(text_.data(), cut);
    if (w == platform::kDosOk) w = out.Write(block.data(), block.size());
    if (w == platform::kDosOk) w = out.Write(text_.data() + cut, text_.size() - cut);
    return w;
  });
  if (r != platform::kDosOk) LogAddLine("Msg  Unable to rewrite " + name + ", IO error " + std::to_string(r));
  return r == platform::kDosOk;
}

void TAutoAdder_Maximus::Close() { ctl_.Close(); }

std::string TAutoAdder_Maximus::FileNames() { return BbsDirectory() + "FILEAREA.CTL"; }

// Names the same list as the FileList line written by Append. Nothing is put between the two
// parts, so DestDir must end in a separator.
std::string TAutoAdder_Maximus::FileListName() { return FileEcho.DestDir.str() + "FILES.BBS"; }

void RegisterAutoAdders_Maximus() { RegisterAutoAdder(22, &MakeAutoAdder<TAutoAdder_Maximus>); }

}  // namespace veldra
