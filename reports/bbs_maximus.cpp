#include "reports/bbs_maximus.h"

#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Upper case of the ASCII letters, for texts of any length.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = UpCase(c);
  return u;
}

// A directory in the form in which two are compared: upper case, "/"-ended.
std::string DirKey(std::string_view dir) {
  std::string key = Upper(dir);
  longtext::AddTrailingSeparator(key, '/');
  return key;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The lines of a text: each ends at LF, CR or CR LF; a last line without an
// end counts too. end is where the line's characters stop, next where the
// following line starts.
struct Line {
  std::size_t begin, end, next;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back({at, text.size(), text.size()});
      break;
    }
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    lines.push_back({at, end, next});
    at = next;
  }
  return lines;
}

// A line's first word (up to a blank) and the trimmed rest.
void SplitKeyword(std::string_view line, std::string& keyword, std::string& value) {
  std::size_t blank = 0;
  while (blank < line.size() && !IsBlank(line[blank])) ++blank;
  keyword = Upper(line.substr(0, blank));
  value = std::string(Trimmed(line.substr(blank)));
}

}  // namespace

FileAreaCtlScan ScanFileAreaCtl(std::string_view text, std::uint16_t t, std::string_view path) {
  FileAreaCtlScan scan;
  const std::string wanted = DirKey(path);
  const std::vector<Line> lines = SplitLines(text);
  auto lineText = [&](std::size_t i) { return Trimmed(text.substr(lines[i].begin, lines[i].end - lines[i].begin)); };

  std::uint32_t area = 0;
  std::size_t lastDivisionEnd = 0;
  bool insertionFound = false;
  bool afterTemplate = false;
  std::string keyword, value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string u = Upper(lineText(i));
    const std::size_t lineNo = i + 1;
    const bool areaLine = StartsWith(u, "FILEAREA");
    if (areaLine) ++area;
    if (areaLine && t != 0 && area == t) {
      afterTemplate = true;
      while (++i < lines.size()) {
        SplitKeyword(lineText(i), keyword, value);
        if (keyword == "END") break;
        if (keyword == "ACS") {
          scan.templ.ACS = value;
        } else if (keyword == "UPLOAD") {
          scan.templ.Upload = value;
        } else if (keyword == "DOWNLOAD") {
          scan.templ.Download = DirKey(value);
          if (scan.templ.Download == wanted) {
            scan.samePath = true;
            return scan;
          }
        }
      }
      continue;
    }
    if (u.find("DOWNLOAD") != std::string::npos) {
      std::size_t blank = 0;
      while (blank < u.size() && !IsBlank(u[blank])) ++blank;
      if (DirKey(Trimmed(std::string_view(u).substr(blank == u.size() ? 0 : blank + 1))) == wanted) {
        scan.samePath = true;
        return scan;
      }
    } else if (afterTemplate && (u == "FILEDIVISIONEND" || u.find("FILEDIVISIONBEGIN") != std::string::npos)) {
      scan.insertAfter = lineNo - 1;
      insertionFound = true;
      afterTemplate = false;
    }
    if (u == "FILEDIVISIONEND") lastDivisionEnd = lineNo;
  }
  if (!insertionFound) scan.insertAfter = lastDivisionEnd ? lastDivisionEnd - 1 : lines.size();
  return scan;
}

bool TAutoAdder_Maximus::Open() {
  return ctl_.Open(BbsFileName("FILEAREA.CTL"), {platform::Access::Read, platform::Share::DenyNone}) ==
         platform::kDosOk;
}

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
  const std::string upload = templ.Upload.empty() || DirKey(templ.Upload) == templ.Download
                                 ? std::string(path)
                                 : templ.Upload;

  const std::vector<Line> lines = SplitLines(text_);
  const std::size_t cut = scan_.insertAfter == 0 ? 0 : lines[scan_.insertAfter - 1].next;
  const std::string br = LineBreakOf(text_);
  std::string block;
  if (cut > 0 && text_[cut - 1] != '\n' && text_[cut - 1] != '\r') block += br;  // a last line without its end
  for (const std::string& line :
       {"FileArea " + FileEcho.Tag.str(), "Desc " + FileEcho.Comment.str(), "Download " + std::string(path),
        "Upload " + upload, "FileList " + std::string(path) + "FILES.BBS", "ACS " + templ.ACS,
        std::string("End FileArea"), std::string()})
    block += line + br;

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

std::string TAutoAdder_Maximus::FileListName() { return FileEcho.DestDir.str() + "FILES.BBS"; }

void RegisterAutoAdders_Maximus() { RegisterAutoAdder(22, &MakeAutoAdder<TAutoAdder_Maximus>); }

}  // namespace veldra
