#include "reports/template_engine.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "reports/template_macros.h"

namespace veldra {

namespace {

constexpr char kCR = 13;
constexpr std::size_t kMaxPiece = 255;

TemplateStateRec& S = TemplateState;

const CharSet& AtEscapes() {
  static const CharSet set = MakeCharSet("@");
  return set;
}

int FirstMacro(std::string_view s) { return FindUnescapedChar(s, '@', AtEscapes()); }



// ---- Loading ----

// The identity of a file on the include stack: its path with every link and
// "." or ".." resolved, so that two spellings of one file compare equal.
std::string FileIdentity(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  return ec ? path : p.string();
}

void AppendTemplateLine(std::string line) {
  TemplateLine l;
  l.comment = !line.empty() && line[0] == ';';
  l.overflow = ContainsNoCase(line, "@OVERFLOW");
  l.text = std::move(line);
  S.Lines.push_back(std::move(l));
}

// The file named by an @INCLUDEAPL line: the text after "(" up to ")", without
// one leading and one trailing quote. Directories keep the case written.
std::string IncludeAplName(const std::string& line, std::size_t at) {
  std::string name = line.substr(at + std::strlen("@INCLUDEAPL("));
  CutAtChar(name, ')');
  if (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.erase(0, 1);
  if (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.pop_back();
  return name;
}

void ReadTemplateFile(const std::string& path, std::vector<std::string>& stack, const std::string& shownName) {
  const std::string id = FileIdentity(path);
  bool onStack = false;
  for (const std::string& s : stack) onStack = onStack || s == id;
  if (onStack || stack.size() >= kTemplateMaxIncludeLevels) {
    LogLine(0, LogSet::Main, '!', "Template include refused: " + shownName);
    return;
  }
  // Only plain files: a device or FIFO could give lines without end.
  if (!platform::IsRegularFile(path)) return;
  TextFile tf(4096);
  tf.Assign(path);
  if (tf.Reset() != 0) return;
  stack.push_back(id);
  std::string line;
  while (!TextEof(tf)) {
    TextReadLine(tf, line);
    const std::size_t at = UpperStr(line).find("@INCLUDEAPL(");
    if (at == std::string::npos) {
      AppendTemplateLine(line);
      continue;
    }
    const std::string name = IncludeAplName(line, at);
    ReadTemplateFile(ResolveFileName(name), stack, UpperStr(name));
  }
  stack.pop_back();
  tf.Close();
}

bool CheckTemplateBlocks() {
  static constexpr std::string_view kOpeners[] = {"@AREABEGIN", "@GROUPBEGIN",  "@FILEBEGIN", "@REQUESTBEGIN",
                                                  "@BILLBEGIN", "@PENDINGBEGIN", "@CONFBEGIN", "@TEST"};
  int count = 0;
  for (const TemplateLine& l : S.Lines) {
    if (l.comment) continue;
    const std::string u = UpperStr(l.text);
    for (std::string_view w : kOpeners)
      if (u.find(w) != std::string::npos) {
        ++count;
        break;
      }
    if (u.find("@END") != std::string::npos) --count;
  }
  return count == 0;
}

// The name as the callers give it, reduced to a file of the template
// directory: a directory part would let a name leave it.
std::string TemplateFileName(std::string_view name) {
  std::string n(name);
  const std::size_t slash = n.find_last_of("/\\");
  if (slash != std::string::npos) n.erase(0, slash + 1);
  if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".apl") == 0) n.resize(n.size() - 4);
  return n;
}

// ---- Side channels ----

std::string NextCookieLine() {
  if (S.CookiePos >= S.CookieLength || S.Cookie[S.CookiePos] == 0xFF) {
    DropTemplateCookie();
    return {};
  }
  std::string line;
  while (S.CookiePos < S.CookieLength && line.size() < kMaxPiece) {
    const std::uint8_t c = S.Cookie[S.CookiePos];
    if (c == 0xFF) break;
    ++S.CookiePos;
    if (c == kCR) return line + kCR;
    line += static_cast<char>(c);
  }
  // A line longer than a piece goes on in the next piece; a quotation that
  // ends without its CR still ends its line.
  if (line.size() < kMaxPiece) line += kCR;
  return line;
}

std::string NextTemplateIncludeLine() {
  if (TextEof(S.Include)) {
    CloseTemplateInclude();
    return {};
  }
  std::string line;
  TextReadLine(S.Include, line);
  return line + kCR;
}

// ---- Producing pieces ----

void TakeLine(std::string& line) {
  const std::size_t index = S.Cursor++;
  if (S.RepeatAsked && index == S.CurrentLine) {
    ++S.LineRepeats;
  } else {
    S.LineRepeats = 0;
  }
  S.RepeatAsked = false;
  S.CurrentLine = index;
  line = S.Lines[index].text;
  for (char& c : line)
    if (c == '\xFF') c = ' ';
}

// The length of the macro at the front of Pending (1-based end position E of
// the scan): a name of letters and digits, or a name with its parenthesised
// arguments, where quoted text inside the parentheses is taken whole.
std::size_t MacroExtent(const std::string& p) {
  const std::size_t len = p.size();
  std::size_t e = 2;
  int depth = 0;
  auto at = [&](std::size_t pos) { return p[pos - 1]; };
  while (e <= len) {
    if (depth == 0 && at(e - 1) == ')') break;
    const char c = at(e);
    if (depth == 0) {
      const bool nameChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '(' || c == ')';
      if (!nameChar) break;
    }
    if (c == '"') {
      const std::size_t q = p.find('"', e);  // e is 1-based: the search starts after this quote
      e = q == std::string::npos ? len : q + 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    }
    ++e;
  }
  if (e > len + 1) e = len + 1;
  if (depth == 0 && (at(e - 1) == ')' || at(e - 1) == '@')) --e;
  return e;
}

void ExpandPendingMacro(std::string& piece) {
  std::string& p = S.Pending;
  const std::size_t paren = p.find('(') == std::string::npos ? 0 : p.find('(') + 1;
  const std::size_t e = MacroExtent(p);
  if (paren > 0 && paren <= 15 && e >= paren) {
    const std::size_t n = e > p.size() ? p.size() : e;
    const bool atEnd = n == p.size();
    piece = ExpandFunctionMacro(std::string_view(p).substr(0, n), atEnd);
    p.erase(0, n);
  } else if (e == 1) {
    piece.assign(1, '@');
    p.erase(0, 1);
    if (p.empty()) piece += kCR;  // an "@" that ends its line still ends it
  } else if (e > p.size()) {
    piece = ExpandFunctionMacro(p, true);
    p.clear();
  } else {
    piece = ExpandFunctionMacro(std::string_view(p).substr(0, e - 1), false);
    p.erase(0, e - 1);
  }
}

// Steps of one template piece; false when no line is left.
bool TemplatePiece(std::string& piece) {
  if (S.Pending.empty()) {
    while (S.Cursor < S.Lines.size() &&
           (S.Lines[S.Cursor].comment || (S.Overflow.Text[0] == 0 && S.Lines[S.Cursor].overflow)))
      ++S.Cursor;
    if (S.Cursor >= S.Lines.size()) return false;
    std::string line;
    TakeLine(line);
    const int at = FirstMacro(line);
    if (at == 0) {
      piece = line + kCR;
      return true;
    }
    if (at > 1) {
      piece = line.substr(0, static_cast<std::size_t>(at - 1));
      S.Pending = line.substr(static_cast<std::size_t>(at - 1));
      return true;
    }
    S.Pending = std::move(line);
    ExpandPendingMacro(piece);
  } else if (FirstMacro(S.Pending) == 1) {
    ExpandPendingMacro(piece);
  } else {
    const int at = FirstMacro(S.Pending);
    if (at > 0) {
      piece = S.Pending.substr(0, static_cast<std::size_t>(at - 1));
      S.Pending.erase(0, static_cast<std::size_t>(at - 1));
    } else {
      piece = S.Pending + kCR;
      S.Pending.clear();
    }
  }
  // A line's trailing text goes out with its last macro, when there is room
  // for it in the piece; otherwise it is the next piece. After a quotation or
  // an include it waits for their lines, which come first.
  if (!S.Pending.empty() && FirstMacro(S.Pending) == 0 && piece.size() + S.Pending.size() <= kMaxPiece &&
      !S.CookieActive && !S.IncludeActive) {
    piece += S.Pending;
    piece += kCR;
    S.Pending.clear();
  }
  return true;
}

void ReplaceDoubleAt(std::string& piece) {
  std::size_t p = piece.find("@@");
  if (p == std::string::npos) return;
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    out += piece[i];
    if (piece[i] == '@' && i + 1 < piece.size() && piece[i + 1] == '@') ++i;
  }
  piece = std::move(out);
}

void CloseInnermostBlock() {
  BlockRecord& b = S.Blocks[S.BlockDepth - 1];
  if (b.ReopensTest > 0 && b.ReopensTest <= S.TestDepth) S.Tests[b.ReopensTest - 1].ClosesAtEnd = true;
  b = BlockRecord{};
  --S.BlockDepth;
}

// Everything an output starts afresh with (load and restart).
void ResetOutputState(std::uint8_t akaIndex, const netaddress& akaAddress, std::string_view msgTo,
                      std::string_view msgFrom, std::string_view msgSubject) {
  S.Pending.clear();
  const platform::LocalTime now = platform::NowLocal();
  S.Now = MakeDateTime(static_cast<std::uint16_t>(now.year), static_cast<std::uint16_t>(now.month),
                       static_cast<std::uint16_t>(now.day), static_cast<std::uint16_t>(now.hour),
                       static_cast<std::uint16_t>(now.minute), static_cast<std::uint16_t>(now.second));
  S.Weekday = static_cast<std::uint8_t>(now.weekday);
  S.AkaIndex = akaIndex;
  S.AkaAddress = akaAddress;
  S.MsgTo = Cut(msgTo, 35);
  S.MsgFrom = Cut(msgFrom, 35);
  S.MsgSubject = Cut(msgSubject, 72);
  S.BlocksEnabled = S.AreaKnown = S.NodeKnown = S.NoMsgOutput = S.BlocksLocked = false;
  S.LockedNesting = 0;
  S.OverflowLimit = 255;
  S.OverflowLines = 0;
  S.ForceOverflow = false;
  ZeroRecord(S.Item);
  ZeroRecord(S.Overflow);
  ZeroRecord(S.EchoStat);
  S.Blocks.fill(BlockRecord{});
  S.Tests.fill(TemplateTestEntry{});
  S.BlockDepth = S.TestDepth = 0;
  S.PassiveBegins.clear();
  S.AssignVars.clear();
  S.FileCount = S.BlockFiles = 0;
  TurboIntFromInt(S.BlockBytes, 0);
  TurboIntFromInt(S.BlockKB, 0);
  TurboIntFromInt(S.TotalBytes, 0);
  TurboIntFromInt(S.TotalKB, 0);
  S.BillTotal = 0;
  S.SurchargeDeducted = 0;
  S.BlockTotalsOn = S.BillTotalsOn = S.FileCounted = S.CostCounted = false;
  CloseTemplateInclude();
  DropTemplateCookie();
  S.CurrentLine = 0;
  S.RepeatAsked = false;
  S.LineRepeats = 0;
  S.Cursor = 0;
}

// Closes the side files, then drops the template and its variables.
void ReleaseTemplate() {
  S.Loaded = false;
  S.Lines.clear();
  S.Lines.shrink_to_fit();
  S.Pending.clear();
  S.Cursor = 0;
  CloseTemplateOutput();
  CloseTemplateInclude();
  DropTemplateCookie();
  S.AssignVars.clear();
  S.CallerVars.clear();
}

}  // namespace

std::uint8_t LoadTemplate(std::string_view name, std::uint8_t akaIndex, const netaddress& akaAddress,
                          std::string_view msgTo, std::string_view msgFrom, std::string_view msgSubject) {
  ReleaseTemplate();
  const std::string file = TemplateFileName(name);
  if (!file.empty()) {
    std::vector<std::string> stack;
    ReadTemplateFile(TemplateDirFile(file + ".apl"), stack, UpperStr(file));
  }
  if (S.Lines.empty()) return 1;
  S.Loaded = true;
  ResetOutputState(akaIndex, akaAddress, msgTo, msgFrom, msgSubject);
  if (!CheckTemplateBlocks()) {
    FreeTemplate();
    return 2;
  }
  return 0;
}

std::string TemplateErrorText(std::uint8_t code) {
  switch (code) {
    case 1: return "Unable to open template";
    case 2: return "Syntax error: invalid number of @end macros in template";
    default: return {};
  }
}

bool NextTemplateLine(std::string& piece) {
  piece.clear();
  if (!S.Loaded) return false;
  if (S.BlockDepth > 0) {
    BlockRecord& b = S.Blocks[S.BlockDepth - 1];
    if (b.Active && b.Ended) {
      S.Cursor = b.FirstLine;
      S.Pending.clear();
      b.Ended = false;
    } else if (!b.Active) {
      CloseInnermostBlock();
    }
  }
  bool more = true;
  if (S.CookieActive) {
    piece = NextCookieLine();
  } else if (S.IncludeActive) {
    piece = NextTemplateIncludeLine();
  } else {
    more = TemplatePiece(piece);
    if (TemplateOutputSuppressed()) piece.clear();
  }
  ReplaceDoubleAt(piece);
  if (S.OutputOpen) {
    if (!piece.empty()) WriteTemplateOutput(piece);
    if (!more) FlushTemplateOutput();  // the output is complete: so is its file
  }
  return more;
}

bool RestartTemplate(std::uint8_t akaIndex, const netaddress& akaAddress, std::string_view msgTo,
                     std::string_view msgFrom, std::string_view msgSubject) {
  if (!S.Loaded) return false;
  CloseTemplateOutput();
  ResetOutputState(akaIndex, akaAddress, msgTo, msgFrom, msgSubject);
  S.CountingOff = false;
  return true;
}

void FreeTemplate() {
  ReleaseTemplate();
  ZeroRecord(S.Item);
  ZeroRecord(S.Overflow);
}

void LockTemplateBlocks(bool locked) { S.BlocksLocked = locked; }

void SetTemplateVar(std::string_view name, std::string_view value) {
  const std::string n = Cut(name, kTemplateVarNameMax);
  for (TemplateVar& v : S.CallerVars)
    if (v.Name == n) {
      v.Value = Cut(value, kMaxPiece);
      return;
    }
  if (S.CallerVars.size() >= kTemplateMaxCallerVars) return;
  S.CallerVars.push_back(TemplateVar{n, Cut(value, kMaxPiece)});
}

BlockRecord& TemplateBlockAt(int level) {
  if (level < 1) level = 1;
  if (level > kTemplateMaxBlocks) level = kTemplateMaxBlocks;
  return S.Blocks[static_cast<std::size_t>(level - 1)];
}

void ResetTemplateStateForTests() {
  FreeTemplate();
  S.OutputBuffer.clear();
  S.CountingOff = false;
  ResetOutputState(0, netaddress{}, {}, {}, {});
  S.Loaded = false;
}

}  // namespace veldra
