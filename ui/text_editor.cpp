/*
 * Edits a text file in a framed window of a text-mode screen, or hands it to an external editor
 * and falls back to the window when that fails and the user agrees. Editor::Run decides between
 * the two and then drives an EditSession, which holds the text as a list of lines. Control
 * alternates between EditLoop, which changes a working copy of one line and returns an Action, and
 * EditSession::Run, which applies that action to the list, the window position and the file.
 * Colours, insert mode and the external command are globals shared by all editors. Drawing uses
 * absolute screen positions, so centring has to be off while a session runs.
 */
#include "ui/text_editor.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/pick_list.h"
#include "ui/screen.h"

namespace veldra {

// These four are defaults: Editor::Init copies them into the editor, so a later change does not
// reach an editor already initialised. ResetTextEditorForTests repeats the same numbers, so change
// both places together.
std::uint8_t EditorCurrentColour = 31;
std::uint8_t EditorBorderColour = 63;
std::uint8_t EditorTextColour = 23;
std::uint8_t EditorInfoColour = 62;
std::string ExternalEditor;
// A second name for the same string, not a copy: setting or clearing either one changes both.
std::string& ExternalEditorCommand = ExternalEditor;
// Global rather than per editor, so the mode chosen with Ins carries over to the next file that is
// edited.
bool InsertMode = true;

// Indexed by drawMode_ - 1 and then by function key, F1 being 0. The last row has four characters
// to offer and is filled up with 32, which is why ShowLegend names four keys for mode 5; F5 to F10
// then type that filler.
const std::uint8_t BoxCharSets[kBoxCharSetCount][10] = {
    {218, 191, 192, 217, 196, 179, 194, 193, 195, 180},
    {201, 187, 200, 188, 205, 186, 203, 202, 204, 185},
    {213, 184, 212, 190, 205, 179, 209, 207, 198, 181},
    {214, 183, 211, 189, 196, 186, 210, 208, 199, 182},
    {197, 206, 216, 215, 32, 32, 32, 32, 32, 32},
};

// The order is the order of the pick list: the chosen line number minus 1 is the index here. The
// last value is how far the cursor moves after insertion, with 0 meaning the whole keyword.
// "@just()" has 6, the length of "@just(", so the cursor lands between the parentheses.
const TemplateKeyword TemplateKeywords[kTemplateKeywordCount] = {
    {"@msgto", "1,2,3    To whom this message is addressed", 0},
    {"@msgtoaka", "1,2,3    Address of the addressee", 0},
    {"@msgfrom", "1,2,3    Who the message is from", 0},
    {"@msgsubject", "1,2,3    Subject of the message", 0},
    {"@akatouse", "<all>    Aka to use", 0},
    {"@systemname", "<all>    Name of your system", 0},
    {"@sysopname", "<all>    Name of the sysop", 0},
    {"@phoneline1", "<all>    First phone line", 0},
    {"@phoneline2", "<all>    Second phone line", 0},
    {"@phoneline3", "<all>    Third phone line", 0},
    {"@location", "<all>    Location of your system", 0},
    {"@flags", "<all>    Nodelist flags of your system", 0},
    {"@baud", "<all>    Speed of your system", 0},
    {"@prgname", "<all>    VELDRA program name", 0},
    {"@prgversion", "<all>    VELDRA program version", 0},
    {"@daynr", "<all>    Day of the month", 0},
    {"@dayofyear", "<all>    Day of the year", 0},
    {"@day", "<all>    Name of the day of the week", 0},
    {"@monthnr", "<all>    Number of the month", 0},
    {"@month", "<all>    Name of the month", 0},
    {"@year", "<all>    Year (four digits)", 0},
    {"@hour", "<all>    Hour", 0},
    {"@min", "<all>    Minute", 0},
    {"@cookie", "<all>    A quotation from the cookie file", 0},
    {"@filename", "1,2,3    Name of the file", 0},
    {"@filedesc", "1,2,3    Description of the file", 0},
    {"@filesize", "1,2,3    Size of the file in bytes", 0},
    {"@filesizekb", "1,2,3    Size of the file in kilobytes", 0},
    {"@filecost", "1,2,3    Cost of the file", 0},
    {"@filedate", "1,2,3    Date of the file", 0},
    {"@fileyear", "1,2,3    Year of the file's date", 0},
    {"@filemonth", "1,2,3    Month of the file's date", 0},
    {"@fileday", "1,2,3    Day of the file's date", 0},
    {"@filetime", "1,2,3    Time of the file (hh:mm:ss)", 0},
    {"@filehour", "1,2,3    Hour of the file's time", 0},
    {"@filemin", "1,2,3    Minute of the file's time", 0},
    {"@fileorigin", "1,2,3    Address of the file's origin", 0},
    {"@filefrom", "1,2,3    Address the file came from", 0},
    {"@filecrc", "1,2,3    CRC-32 of the file", 0},
    {"@filereplace", "1,2,3    The file this file replaces", 0},
    {"@filemagic", "1,2,3    Magic name of the file", 0},
    {"@fileecho", "1,2,3    Tag of the fileecho", 0},
    {"@systems", "1,2,3    Systems the file was sent to", 0},
    {"@destdir", "1,2,3    Destination directory of the file", 0},
    {"@passthru", "1,2,3    Whether the fileecho is passthru", 0},
    {"@group", "1,2,3    Group number of the fileecho", 0},
    {"@groupname", "1,2,3    Group name of the fileecho", 0},
    {"@echodesc", "1,2,3    Description of the fileecho", 0},
    {"@unitcost", "1,2,3    Cost of one unit", 0},
    {"@unitsize", "1,2,3    Size of one unit", 0},
    {"@raidlevel", "<all>    Raid level of the system", 0},
    {"@raidflags", "<all>    Raid flags of the system", 0},
    {"@blockbytes", "1,2,3    Bytes in the current block", 0},
    {"@blockkb", "1,2,3    Kilobytes in the current block", 0},
    {"@blockfiles", "1,2,3    Files in the current block", 0},
    {"@totalbytes", "1,2,3    Total bytes", 0},
    {"@totalkb", "1,2,3    Total kilobytes", 0},
    {"@totalfiles", "1,2,3    Total files", 0},
    {"@billsubtotal", "1,2,3    Subtotal of the bill", 0},
    {"@billaddperc", "1,2,3    Percentage added to the bill", 0},
    {"@billtotal", "1,2,3    Total of the bill", 0},
    {"@invoicenr", "1,2,3    Number of the invoice", 0},
    {"@echostat", "1,2,3    Status of the fileecho", 0},
    {"@avgfiles", "1,2,3    Average files of the fileecho", 0},
    {"@avgkb", "1,2,3    Average kilobytes of the fileecho", 0},
    {"@echopassword", "<all>    TIC password of the system", 0},
    {"@mgrpassword", "<all>    AreaMgr password of the system", 0},
    {"@availgroups", "<all>    Groups available to the system", 0},
    {"@mailstat", "<all>    Mail flavour of the system", 0},
    {"@filestat", "<all>    File flavour of the system", 0},
    {"@ticmode", "<all>    TIC mode of the system", 0},
    {"@packmode", "<all>    Pack mode of the system", 0},
    {"@template", "<all>    Send a template with forwarded files", 0},
    {"@notify", "<all>    Notify the system", 0},
    {"@forward", "<all>    Forward requests of the system", 0},
    {"@autoadd", "<all>    Auto-add for the system", 0},
    {"@remote", "<all>    Remote maintenance by the system", 0},
    {"@compression", "<all>    Archiver of the system", 0},
    {"@billing", "<all>    Billing of the system", 0},
    {"@billgroups", "<all>    Billed groups of the system", 0},
    {"@credit", "<all>    Credit of the system", 0},
    {"@warnlevel", "<all>    Credit warning level of the system", 0},
    {"@stoplevel", "<all>    Credit stop level of the system", 0},
    {"@addpercent", "<all>    Percentage added to bills of the system", 0},
    {"@membership", "<all>    Fileechos the system is connected to", 0},
    {"@requestname", "4        Name of the requested file", 0},
    {"@requesterr", "4        Why the request failed", 0},
    {"@downtime", "4        Estimated download time", 0},
    {"@rpflimit", "4        Limit of files per request", 0},
    {"@rpslimit", "4        Limit of bytes per request", 0},
    {"@rptlimit", "4        Limit of time per request", 0},
    {"@remotemailer", "4        Mailer of the remote system", 0},
    {"@remoteserial", "4        Serial number of the remote mailer", 0},
    {"@remoteversion", "4        Version of the remote mailer", 0},
    {"@sessiontype", "4        Type of the session", 0},
    {"@connectspeed", "4        Speed of the connection", 0},
    {"@allowbreak", "4        Whether a break is allowed", 0},
    {"@forcebreak", "4        Whether a break is forced", 0},
    {"@groupbegin", "1,2,3    Begin a loop over groups", 0},
    {"@areabegin", "1,2,3    Begin a loop over fileechos", 0},
    {"@filebegin", "1,2,3    Begin a loop over files", 0},
    {"@billbegin", "1,2,3    Begin a loop over bill lines", 0},
    {"@requestbegin", "4        Begin a loop over requests", 0},
    {"@end", "1,2,3    End a loop", 0},
    {"@else", "1,2,3    Else part of a test", 0},
    {"@just()", "<fun>    @just(@id, [L|R], Size [,PadChar] [,R])", 6},
    {"@center()", "<fun>    @center(@id, Size [,PadChar])", 8},
    {"@copy()", "<fun>    @copy(@id, Start, Count)", 6},
    {"@overflow", "<all>    Next line of a wrapped value", 0},
    {"@clearoverflow", "<all>    Drop the rest of a wrapped value", 0},
    {"@test()", "<fun>    @test(@id, Operator, Value)", 6},
    {"@assign()", "<fun>    @assign(@id, Value)", 8},
    {"@add()", "<fun>    @add(@id, Value)", 5},
    {"@sub()", "<fun>    @sub(@id, Value)", 5},
    {"@include()", "<fun>    @include([d:]\\path\\filename.ext)", 9},
    {"@filterdesc", "<all>    Filter the file description", 0},
    {"@filtercr", "<all>    Filter line ends from descriptions", 0},
    {"@filteransi", "<all>    Filter ANSI codes from descriptions", 0},
    {"@setoflimit()", "<fun>    @setoflimit(Size)", 12},
    {"@pos()", "<fun>    @pos(Text, @id)", 5},
    {"@len()", "<fun>    @len(@id)", 5},
    {"@nomsgoutput", "<all>    Write no message", 0},
    {"@openoutput()", "<fun>    @openoutput([@id|@const], [rewrite|append]", 12},
    {"@closeoutput", "<all>    Close the output file", 0},
};

void SetEditorColours(std::uint8_t border, std::uint8_t info, std::uint8_t text,
                      std::uint8_t current) {
  // Affects editors initialised after this call, because Init takes its own copy of the colours.
  EditorBorderColour = border;
  EditorInfoColour = info;
  EditorTextColour = text;
  EditorCurrentColour = current;
}

namespace {

// Called by RunExternalEditor, when set, once the terminal is back from the external program.
std::function<void()> g_afterExternalHook;

// Upper bound for the length of a stored line. Editor::Run brings MaxLineLength into 1 to 255 with
// it, and SplitIntoLines cuts loaded lines at it.
constexpr std::size_t kLineLimit = 255;
constexpr const char* kLegend =
    "~Alt-D~-Toggle draw mode    ~Esc~-done ~F2~-PickList ~F3~-import ~F9~-abort ~F10~-save";

bool IsWordChar(char c) {
  // ASCII letters and digits alone make a word. Bytes from 128 up and the underscore count as
  // separators for the word keys.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Position (from 1) of the last non-blank character; 0 when there is none.
std::size_t LastNonBlank(const std::string& s) {
  // Just the space counts as blank here; a tab at the end of a line is text and survives
  // TrimRight.
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

void TrimRight(std::string& s) { s.resize(LastNonBlank(s)); }

// Lengthens only, never cuts. It fills the gap when the cursor stands beyond the end of the text,
// so that an insert position always exists in the string.
void PadTo(std::string& s, std::size_t length) {
  if (s.size() < length) s.append(length - s.size(), ' ');
}

// Splits file data into lines. CR, LF, CR LF and LF CR end a line; a line
// longer than the editor takes is kept as several lines, so that a save never
// loses what did not fit.
std::vector<std::string> SplitIntoLines(const std::string& data, bool& crlf) {
  std::vector<std::string> lines;
  // Stays false for data without any line end, so such a file is saved with LF.
  crlf = false;
  bool endSeen = false;
  std::string line;
  auto push = [&] {
    // Cuts while the line is over the limit, so exactly 255 characters stay one line and 600
    // become 255, 255 and 90. The remainder is pushed even when it is empty, which keeps empty
    // lines of the file.
    while (line.size() > kLineLimit) {
      lines.push_back(line.substr(0, kLineLimit));
      line.erase(0, kLineLimit);
    }
    lines.push_back(std::move(line));
    line.clear();
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // Two different end characters in a row are one line end, while two equal ones are two.
    // "a\n\nb" therefore gives "a", an empty line and "b", and "a\r\nb" gives just "a" and "b".
    const bool pair = i + 1 < data.size() && (data[i + 1] == '\r' || data[i + 1] == '\n') &&
                      data[i + 1] != c;
    // The first line end decides for the whole file: CR LF there means CR LF at every line when
    // saving, even if later ends differ.
    if (!endSeen) crlf = c == '\r' && pair;
    endSeen = true;
    push();
    // Steps over the second half of the pair; otherwise it would count as another, empty line.
    if (pair) ++i;
  }
  // Text after the last line end is still a line, but data that closes with a line end gets no
  // extra empty line after it.
  if (!line.empty()) push();
  return lines;
}

// Reads a whole text file into lines; a result code.
int LoadTextLines(const std::string& path, std::vector<std::string>& lines, bool& crlf) {
  std::string data;
  int r = platform::ReadWholeFile(path, data);
  // On failure the caller's lines and crlf are left as they were.
  if (r != 0) return r;
  lines = SplitIntoLines(data, crlf);
  return 0;
}

// Writes text straight into the cells, every byte a character: a file's text
// may hold the byte 1, which the kit's writers would take for a colour code.
void PutCells(int x, int y, std::uint8_t attr, std::string_view text, int width) {
  const int cols = platform::TerminalColumns();
  const int rows = platform::TerminalRows();
  // A row outside the screen or a column left of 1 is dropped whole, since the pointer arithmetic
  // below would leave the cell array. The right edge is clipped cell by cell in the loop.
  if (y < 1 || y > rows || x < 1) return;
  std::uint16_t* row = platform::ScreenCells() + static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(cols);
  for (int i = 0; i < width && x + i <= cols; ++i) {
    // Cells past the end of the text are filled with blanks up to width, so a shorter text wipes
    // out what a longer one left behind.
    const auto ch = static_cast<std::uint8_t>(i < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(i)] : ' ');
    row[x + i - 1] = platform::MakeCell(ch, attr);
  }
  platform::RefreshScreen(false);
}

// The editor draws at absolute positions: both centrings are off while it
// runs, and back as they were at its end whatever the nested lists do.
class CentringOff {
 public:
  // Remembers the settings before Apply clears them. The initialisers run before the constructor
  // body, so the saved values are the caller's.
  CentringOff() : vertical_(VerticalCentring), horizontal_(HorizontalCentring) { Apply(); }
  ~CentringOff() {
    VerticalCentring = vertical_;
    HorizontalCentring = horizontal_;
  }
  // Static so that the session can switch centring off again after a nested box or list has put
  // its own values back. The saved values are not touched by this.
  static void Apply() { VerticalCentring = HorizontalCentring = false; }

 private:
  bool vertical_, horizontal_;
};

// Keeps a window size within a byte without wrapping. Corners too close together give 0 instead of
// a large number, and Editor::Run rejects 0.
std::uint8_t Width8(int n) { return static_cast<std::uint8_t>(std::clamp(n, 0, 255)); }

// ---- the external editor ----

bool AskUseInternalEditor(std::uint16_t status) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bYN"));
  box.AddLine("Unable to execute external editor");
  box.AddLine("");
  box.AddLine(ExternalEditor + " (" + std::to_string(status) + ")");
  box.AddLine("");
  box.AddLine("Use internal editor?");
  box.AddButton("Yes");
  box.AddButton("No");
  const char answer = box.Run();
  box.Done();
  // Whatever answer is not 'Y' counts as no, which ends the edit without opening the internal
  // editor.
  return answer == 'Y';
}

// Runs the external editor on the file; true when the internal editor is to
// follow.
bool RunExternalEditor(const std::string& fileName) {
  std::vector<std::string> argv = platform::SplitCommandLine(ExternalEditor);
  // A command of blanks names no program; the file itself must never run.
  if (argv.empty()) return true;
  // A relative name that looks like an option stays a file name.
  argv.push_back(!fileName.empty() && fileName[0] == '-' ? "./" + fileName : fileName);

  // Cursor, attribute, screen and directory are recorded before the external program gets the
  // terminal, and put back at the end in the order screen, directory, attribute, cursor.
  const int cursorX = platform::WhereX(), cursorY = platform::WhereY();
  const std::uint8_t attr = platform::TextAttribute();
  platform::SetTextAttribute(7);
  PushScreen();
  platform::ClearTerminalScreen();
  const std::string dir = platform::CurrentDir();

  const std::uint64_t started = platform::MonotonicMs();
  // The program shares this terminal, so the kit has to let go of it before the start and take it
  // back before anything is drawn again.
  platform::SuspendTerminal();
  platform::ProcessOptions options;
  options.inheritTerminal = true;
  platform::ProcessResult result;
  platform::RunProcess(argv, options, result);
  platform::ResumeTerminal();
  // Runs before the second clock reading, so time spent in the hook counts towards the one-second
  // test in ExternalEditorStatus.
  if (g_afterExternalHook) g_afterExternalHook();
  const std::uint64_t now = platform::MonotonicMs();
  // The comparison keeps the unsigned subtraction from wrapping to a huge time should the clock
  // reading be lower than the first.
  const std::uint16_t status = ExternalEditorStatus(result.exitCode, now >= started ? now - started : 0);

  // The question is asked before PopScreen, so the box appears on the cleared screen and vanishes
  // together with it. A status of 0 asks nothing and ends the edit.
  const bool internal = status != 0 && AskUseInternalEditor(status);
  PopScreen();
  CheckResult(platform::ChangeDir(dir), "ChDir " + dir);
  platform::SetTextAttribute(attr);
  platform::GotoXY(cursorX, cursorY);
  return internal;
}

// ---- the internal editor ----

enum class Action {
  // The reasons for EditLoop to stop. Changes within one line are handled inside the loop;
  // whatever needs another line, the window position or the file is returned as one of these and
  // carried out by Run after the working copy has been stored.
  Enter, InsertLine, DeleteLine, JoinPrevious, JoinNextAtCursor, JoinNextTrimmed, Up, Down,
  PageUp, PageDown, FirstLine, LastLine, WindowTop, WindowBottom, Import, Abort, Save, Done,
  Wrap, PreviousLineEnd, NextLineWord,
};

// One editing run over an Editor's file and window. It keeps a reference to the Editor, which must
// outlive it, and copies the window size once. Both sizes must be at least 1, which Editor::Run
// checks before creating a session.
class EditSession {
 public:
  explicit EditSession(Editor& e) : e_(e), w_(e.TextWidth), h_(e.TextHeight) {}
  void Run();

 private:
  using Line = std::list<std::string>::iterator;

  // Position in the line counted from 1, derived from the screen column and the scroll offset.
  // With hOffset_ 25 and col_ 76 it is 100.
  int Pos() const { return col_ + hOffset_ - 1; }
  void SetPos(int p, bool jump);
  void DrawRow(int row, const std::string& text, std::uint8_t attr);
  void DrawWindow();
  void DrawInfoFrame();
  void ShowInsertFlag();
  void ShowLineInfo();
  void ShowColumn();
  void ShowLegend();
  void PlaceCursor();
  void Tone() { PlayTone(220, 200); }

  Action EditLoop();
  bool TypeChar(char c);  // true: the word wraps
  void InsertText(const std::string& text, int advance);
  void PickTemplateKeyword();
  void BuildKeywordList();

  bool MoveUp();
  bool MoveDown();
  void SplitAt(int p, int cursorInNewLine);
  void Join(Line first, Line second, const std::string& firstText, const std::string& secondText);
  void ImportFile();
  bool SaveFile();
  int AskSave();

  Editor& e_;
  const int w_, h_;
  // Holds at least one line once Run has loaded the file; DeleteLine empties the last line instead
  // of removing it. Code that steps from cur_ relies on this.
  std::list<std::string> lines_;
  // The current line and the first line in the window. List iterators survive inserts and the
  // removal of other lines, so only an erase of the very line they point to needs care.
  Line cur_, top_;
  // Screen row and column inside the frame, from 1, and the text position shown in the leftmost
  // column. cur_ has to stay row_ - 1 lines below top_; each action that moves one of them must
  // keep the other two in step.
  int row_ = 1, col_ = 1, hOffset_ = 1;
  long lineNo_ = 1;
  // Set by edits and cleared by a successful save. Done asks about saving only when it is set;
  // Abort ignores it.
  bool changed_ = false;
  // True while edit_ is ahead of the list. DrawWindow then shows edit_ for the current line,
  // because scrolling sideways in mid-edit would otherwise bring back the stored text.
  bool editing_ = false;
  // Line end of the loaded file, used again on saving. Importing another file leaves it alone.
  bool crlf_ = false;
  // 0 is off; 1 to 5 select a row of BoxCharSets for the function keys.
  int drawMode_ = 0;
  int typedPos_ = 0;  // where the character that wrapped the word was typed
  std::string edit_;  // the working copy of the current line
  ViewMgrOBJ keywords_;
};

void EditSession::SetPos(int p, bool jump) {
  // Positions outside the line are pulled in rather than refused, so callers may pass a computed
  // value such as the end of the text plus 1.
  p = std::clamp(p, 1, static_cast<int>(e_.MaxLineLength));
  int h = hOffset_;
  // A jump leaves some room around the target, while a plain step scrolls just enough. With w_ 76,
  // offset 1 and p 100, a jump gives offset 29 and column 72, a step gives offset 25 and column
  // 76.
  if (p < h) h = jump ? p - w_ + 5 : p;
  else if (p >= h + w_) h = jump ? p - w_ + 5 : p - w_ + 1;
  // Guarantees that p is visible and the offset at least 1. A jump left to p 50 with w_ 76
  // computes -21 here and ends at offset 1; in a very narrow window the jump's extra columns are
  // cut back too.
  h = std::clamp(h, std::max(1, p - w_ + 1), p);
  col_ = p - h + 1;
  // Redraws only when the offset changed. A caller that sets hOffset_ itself, or alters the list,
  // must call DrawWindow on its own.
  if (h != hOffset_) {
    hOffset_ = h;
    DrawWindow();
  }
}

void EditSession::DrawRow(int row, const std::string& text, std::uint8_t attr) {
  const std::size_t from = static_cast<std::size_t>(hOffset_ - 1);
  std::string_view shown;
  // A line that ends left of the visible part leaves the view empty, and PutCells then blanks the
  // row.
  if (from < text.size()) shown = std::string_view(text).substr(from);
  PutCells(e_.X1 + 1, e_.Y1 + row, attr, shown, w_);
}

void EditSession::DrawWindow() {
  Line it = top_;
  for (int r = 1; r <= h_; ++r) {
    // Rows below the end of the text are still drawn, as blanks, so that removed lines disappear.
    if (it == lines_.end()) {
      DrawRow(r, std::string(), e_.TextColour);
      continue;
    }
    if (it == cur_ && editing_)
      DrawRow(r, edit_, e_.CurrentColour);
    else
      DrawRow(r, *it, e_.TextColour);
    ++it;
  }
}

void EditSession::DrawInfoFrame() {
  const int right = e_.X2 - 1;  // the info row stays inside the corners
  auto put = [&](int x, std::string_view text, int width) {
    if (x > right) return;
    PutCells(x, e_.Y1, e_.InfoColour, text, std::min(width, right - x + 1));
  };
  // Fills the whole top row first; the line number, column, insert flag, memory figure and file
  // name are then written over fixed places in it.
  put(e_.X1 + 1, " L       C", w_);
  if (w_ > 35) put(e_.X1 + 35, e_.FileName, w_ - 35);
  ShowInsertFlag();
}

void EditSession::ShowInsertFlag() {
  if (e_.X1 + 19 < e_.X2) PutCells(e_.X1 + 19, e_.Y1, e_.InfoColour, InsertMode ? "I" : " ", 1);
}

void EditSession::ShowLineInfo() {
  auto put = [&](int x, const std::string& text) {
    if (x < e_.X2) PutCells(x, e_.Y1, e_.InfoColour, text, std::min(5, e_.X2 - x));
  };
  put(e_.X1 + 4, std::to_string(lineNo_));
  // The free-memory figure of the DOS kit; memory is not the limit here, so
  // the figure is the query's, capped at what the five columns hold.
  put(e_.X1 + 25, std::to_string(std::min<std::int32_t>(GetMemAvail() / 1023 + 1, 99999)));
}

void EditSession::ShowColumn() {
  if (e_.X1 + 12 < e_.X2)
    PutCells(e_.X1 + 12, e_.Y1, e_.InfoColour, std::to_string(Pos()), std::min(5, e_.X2 - e_.X1 - 12));
}

void EditSession::ShowLegend() {
  if (drawMode_ == 0) {
    ShowStatusLine(kLegend, StatusColour, StatusHighlightColour);
    return;
  }
  std::string text = "~Alt-D~-Toggle draw mode    Function key: ";
  // Keys that would type just the filler of the last set are not listed.
  const int keys = drawMode_ == 5 ? 4 : 10;
  for (int k = 0; k < keys; ++k) {
    if (k > 0) text += ' ';
    text += "~" + std::to_string(k + 1) + "-~";
    text += static_cast<char>(BoxCharSets[drawMode_ - 1][k]);
  }
  ShowStatusLine(text, StatusColour, StatusHighlightColour);
}

void EditSession::PlaceCursor() { platform::GotoXY(e_.X1 + col_, e_.Y1 + row_); }

bool EditSession::TypeChar(char c) {
  const int p = Pos();
  const std::size_t at = static_cast<std::size_t>(p - 1);
  // SetPos never goes beyond MaxLineLength, so this is true exactly at the last position. The
  // character is stored first and the split is left to Run.
  const bool wraps = p >= e_.MaxLineLength;
  if (InsertMode) {
    // A full line takes nothing more, except at the wrap column, where the
    // word with the new character moves to a line of its own.
    if (!wraps && edit_.size() >= e_.MaxLineLength) {
      Tone();
      return false;
    }
    PadTo(edit_, at);
    // At the wrap position a full line grows to one character over the limit for a moment. SplitAt
    // brings both parts back within it.
    edit_.insert(at, 1, c);
  } else {
    PadTo(edit_, at);
    if (at < edit_.size())
      edit_[at] = c;
    else
      edit_ += c;
  }
  if (wraps) {
    // Saved because Run needs the place of the character to find the break and to put the cursor
    // right after it.
    typedPos_ = p;
    return true;
  }
  SetPos(p + 1, false);
  DrawRow(row_, edit_, e_.CurrentColour);
  return false;
}

void EditSession::InsertText(const std::string& text, int advance) {
  const int p = Pos();
  const std::size_t at = static_cast<std::size_t>(p - 1);
  // All or nothing: a text that does not fit is refused with a tone. Blanks needed to reach the
  // cursor count as well, so an 8-character keyword on a 250-character line is refused, 258 being
  // over 255.
  if (std::max(edit_.size(), at) + text.size() > e_.MaxLineLength) {
    Tone();
    return;
  }
  PadTo(edit_, at);
  edit_.insert(at, text);
  SetPos(p + advance, true);
  DrawRow(row_, edit_, e_.CurrentColour);
}

Action EditSession::EditLoop() {
  // Keys work on this copy and the list is updated once at the end of the loop, so cur_ must not
  // move while the loop runs.
  edit_ = *cur_;
  editing_ = true;
  ShowLineInfo();
  DrawRow(row_, edit_, e_.CurrentColour);
  Action action = Action::Done;
  bool done = false;
  while (!done) {
    // Boxes and lists opened from here restore centring their own way.
    CentringOff::Apply();
    // Column and cursor are refreshed before every key; the line number is not, since it cannot
    // change within the loop.
    ShowColumn();
    PlaceCursor();
    const int p = Pos();
    const std::size_t at = static_cast<std::size_t>(p - 1);
    char k = platform::ReadKey();
    if (k != 0) {
      switch (k) {
        case key::Enter: action = Action::Enter; done = true; break;
        case key::Esc: action = Action::Done; done = true; break;
        case key::CtrlN: action = Action::InsertLine; done = true; break;
        case key::CtrlY: action = Action::DeleteLine; done = true; break;
        case key::CtrlX: action = Action::Abort; done = true; break;
        case key::CtrlZ: action = Action::Save; done = true; break;
        case key::Backspace:
          if (p > 1) {
            // With the cursor beyond the end of the text there is nothing to remove and it just
            // moves left.
            if (at - 1 < edit_.size()) edit_.erase(at - 1, 1);
            SetPos(p - 1, false);
          } else if (cur_ != lines_.begin()) {
            action = Action::JoinPrevious;
            done = true;
          }
          break;
        case key::Tab: {
          // Tab stops are at the multiples of 8: from 1 it inserts 7 blanks and lands on 8, from 8
          // it inserts 8 and lands on 16. The two limits after this keep the cursor and the
          // lengthened line within MaxLineLength.
          int blanks = 8 - p % 8;
          blanks = std::min(blanks, static_cast<int>(e_.MaxLineLength) - p);
          blanks = std::min(blanks, static_cast<int>(e_.MaxLineLength) -
                                        static_cast<int>(std::max(edit_.size(), at)));
          if (blanks <= 0) {
            Tone();
            break;
          }
          PadTo(edit_, at);
          edit_.insert(at, static_cast<std::size_t>(blanks), ' ');
          SetPos(p + blanks, false);
          break;
        }
        case key::CtrlT:
          // Past the last non-blank there is no word to delete, so the next line is pulled up
          // instead. In the other branch the cursor is on existing text, which makes edit_[at]
          // valid.
          if (static_cast<std::size_t>(p) > LastNonBlank(edit_)) {
            if (std::next(cur_) != lines_.end()) {
              action = Action::JoinNextTrimmed;
              done = true;
            }
          } else {
            std::size_t j = at;
            // From a letter or digit the deletion runs to the next blank and takes the blanks too,
            // so in "foo-bar baz" it removes "foo-bar ". From any other character it stops at the
            // next letter or digit.
            if (IsWordChar(edit_[at])) {
              while (j < edit_.size() && edit_[j] != ' ') ++j;
              while (j < edit_.size() && edit_[j] == ' ') ++j;
            } else {
              while (j < edit_.size() && !IsWordChar(edit_[j])) ++j;
            }
            edit_.erase(at, j - at);
          }
          break;
        default:
          // The cast matters where char is signed: without it, characters from 128 up would be
          // negative and be dropped as control keys.
          if (static_cast<std::uint8_t>(k) >= 32 && TypeChar(k)) {
            action = Action::Wrap;
            done = true;
          }
          break;
      }
    } else {
      // A first byte of 0 announces an extended key, whose scan code is the next byte. It has to
      // be read here or it would arrive as a character of its own.
      const auto code = static_cast<std::uint8_t>(platform::ReadKey());
      // Draw mode takes F1 to F10 away from help, pick list, import, abort and save. Ctrl-X and
      // Ctrl-Z still abort and save, as they come in as plain characters.
      if (drawMode_ > 0 && code >= scan::F1 && code <= scan::F10) {
        if (TypeChar(static_cast<char>(BoxCharSets[drawMode_ - 1][code - scan::F1]))) {
          action = Action::Wrap;
          done = true;
        }
        if (!done) DrawRow(row_, edit_, e_.CurrentColour);
        continue;
      }
      switch (code) {
        case scan::F1: {
          const platform::CursorShape shape = platform::TerminalCursor();
          HideCursor();
          RequestHelp(0);
          platform::SetTerminalCursor(shape);
          break;
        }
        case scan::F2: PickTemplateKeyword(); break;
        case scan::F3: action = Action::Import; done = true; break;
        case scan::F9: action = Action::Abort; done = true; break;
        case scan::F10: action = Action::Save; done = true; break;
        case scan::Up: action = Action::Up; done = true; break;
        case scan::Down: action = Action::Down; done = true; break;
        case scan::PgUp: action = Action::PageUp; done = true; break;
        case scan::PgDn: action = Action::PageDown; done = true; break;
        case scan::CtrlPgUp: action = Action::FirstLine; done = true; break;
        case scan::CtrlPgDn: action = Action::LastLine; done = true; break;
        case scan::CtrlHome: action = Action::WindowTop; done = true; break;
        case scan::CtrlEnd: action = Action::WindowBottom; done = true; break;
        case scan::Left:
          if (p > 1) SetPos(p - 1, false);
          break;
        case scan::Right:
          if (p < e_.MaxLineLength) {
            // Stepping right past the end adds real blanks. Those left over at the end are trimmed
            // when the loop stops.
            PadTo(edit_, static_cast<std::size_t>(p));
            SetPos(p + 1, false);
          }
          break;
        case scan::Home: SetPos(1, false); break;
        case scan::End:
          SetPos(static_cast<int>(LastNonBlank(edit_)) + 1, true);
          break;
        case scan::CtrlLeft: {
          if (p == 1) {
            if (cur_ != lines_.begin()) {
              action = Action::PreviousLineEnd;
              done = true;
            }
            break;
          }
          // Index of the character left of the cursor, or of the last one when the cursor is
          // beyond the text. In "ab cd" with p 6 it starts at 4, passes "cd" and stops at 2;
          // adding 2 gives position 4, the "c".
          long i = std::min(static_cast<long>(p) - 2, static_cast<long>(edit_.size()) - 1);
          while (i >= 0 && !IsWordChar(edit_[static_cast<std::size_t>(i)])) --i;
          while (i >= 0 && IsWordChar(edit_[static_cast<std::size_t>(i)])) --i;
          SetPos(static_cast<int>(i) + 2, true);
          break;
        }
        case scan::CtrlRight: {
          std::size_t i = at;
          while (i < edit_.size() && IsWordChar(edit_[i])) ++i;
          while (i < edit_.size() && !IsWordChar(edit_[i])) ++i;
          if (i < edit_.size()) {
            SetPos(static_cast<int>(i) + 1, true);
          } else if (std::next(cur_) != lines_.end()) {
            action = Action::NextLineWord;
            done = true;
          }
          break;
        }
        case scan::Ins:
          InsertMode = !InsertMode;
          ShowInsertFlag();
          break;
        case scan::Del:
          if (static_cast<std::size_t>(p) > LastNonBlank(edit_)) {
            if (std::next(cur_) != lines_.end()) {
              // The next line joins at the cursor: only blanks lie between.
              edit_.resize(at, ' ');
              action = Action::JoinNextAtCursor;
              done = true;
            }
          } else {
            edit_.erase(at, 1);
          }
          break;
        case scan::AltD:
          // Goes through off and the five sets in turn, then back to off.
          drawMode_ = (drawMode_ + 1) % 6;
          ShowLegend();
          break;
        default: break;
      }
    }
    if (!done) DrawRow(row_, edit_, e_.CurrentColour);
  }
  // Must come before the draws that follow in Run, so that DrawWindow reads the list again and not
  // the finished copy.
  editing_ = false;
  // Two actions keep trailing blanks: JoinNextAtCursor needs them so the next line attaches at the
  // cursor, and Wrap because Run looks at the characters up to typedPos_, which a trim could have
  // removed.
  if (action != Action::JoinNextAtCursor && action != Action::Wrap) TrimRight(edit_);
  DrawRow(row_, edit_, e_.TextColour);
  // Reached on every way out of the loop, so a save always sees the latest typing. A loaded line
  // with trailing blanks differs after the trim and therefore counts as changed once it has been
  // visited.
  if (edit_ != *cur_) {
    *cur_ = edit_;
    changed_ = true;
  }
  return action;
}

void EditSession::BuildKeywordList() {
  keywords_.Init(nullptr, "KeyWords", 70);
  keywords_.SetHelpTopic(43);
  keywords_.EscReturnsZero = true;
  keywords_.NoNumbers = true;
  keywords_.Header = " KeyWord          Type     Description";
  keywords_.MaxLines = kTemplateKeywordCount;
  for (const TemplateKeyword& k : TemplateKeywords)
    keywords_.AddLine(PadRight(k.keyword, 17, ' ') + k.typeAndDescription);
}

void EditSession::PickTemplateKeyword() {
  const platform::CursorShape shape = platform::TerminalCursor();
  std::uint16_t line = 1;
  keywords_.Run(line);
  // Centring and cursor shape are put back before the check below, so a cancelled list leaves them
  // right as well.
  CentringOff::Apply();
  platform::SetTerminalCursor(shape);
  if (line < 1 || line > kTemplateKeywordCount) return;
  const TemplateKeyword& k = TemplateKeywords[line - 1];
  const std::string text = k.keyword;
  InsertText(text, k.advance ? k.advance : static_cast<int>(text.size()));
}

bool EditSession::MoveUp() {
  // False on the first line, with nothing changed. The column is kept on a move, even when the
  // line reached is shorter.
  if (cur_ == lines_.begin()) return false;
  --cur_;
  --lineNo_;
  if (row_ > 1) {
    --row_;
  } else {
    // From the top row the window scrolls by one line and row_ stays 1.
    top_ = cur_;
    DrawWindow();
  }
  return true;
}

bool EditSession::MoveDown() {
  if (std::next(cur_) == lines_.end()) return false;
  ++cur_;
  ++lineNo_;
  if (row_ < h_) {
    ++row_;
  } else {
    ++top_;
    DrawWindow();
  }
  return true;
}

// The part of the current line from position p on becomes a new line below,
// which becomes current.
void EditSession::SplitAt(int p, int cursorInNewLine) {
  std::string& text = *cur_;
  const std::size_t at = static_cast<std::size_t>(p - 1);
  std::string rest = at < text.size() ? text.substr(at) : std::string();
  if (at < text.size()) text.resize(at);
  // Blanks before the split would end up at the end of the upper line, so they go.
  TrimRight(text);
  cur_ = lines_.insert(std::next(cur_), std::move(rest));
  ++lineNo_;
  // The new line is already in the list, so with a window one row high ++top_ lands on it and not
  // on the line after it.
  if (row_ < h_)
    ++row_;
  else
    ++top_;
  changed_ = true;
  // Starts from the left edge so that SetPos scrolls only when the new position needs it. As
  // SetPos may then draw nothing, DrawWindow follows in any case.
  col_ = hOffset_ = 1;
  SetPos(cursorInNewLine, true);
  DrawWindow();
}

// Joins two neighbouring lines into the first. What does not fit stays on the
// second line rather than being cut off.
void EditSession::Join(Line first, Line second, const std::string& firstText,
                       const std::string& secondText) {
  // Built before either line is written, since firstText may refer to the first line itself.
  std::string joined = firstText + secondText;
  if (joined.size() <= e_.MaxLineLength) {
    *first = std::move(joined);
    // top_ must not be left on a line about to be erased. The caller has to see to cur_ in the
    // same way: it must not be second.
    if (top_ == second) top_ = first;
    lines_.erase(second);
  } else {
    *first = joined.substr(0, e_.MaxLineLength);
    *second = joined.substr(e_.MaxLineLength);
  }
  changed_ = true;
}

void EditSession::ImportFile() {
  PushScreen();
  BoxOBJ box;
  box.Init(7, 11, 74, 15, "Insert file");
  box.FrameCol = FrameColour;
  box.TitleCol = TitleColour;
  box.ClearArea();
  box.Draw(true);
  StrOBJ field;
  // "P" keeps the case of what is typed: Linux file names are case-sensitive.
  field.Init("", 9, 13, 64, std::string(64, 'P'));
  field.Edit();
  PopScreen();
  CentringOff::Apply();
  const std::string name = field.Value;
  if (name.empty()) return;
  std::vector<std::string> lines;
  bool crlf = false;
  if (LoadTextLines(name, lines, crlf) != 0) {
    ShowWarningBox("Unable to open file");
    return;
  }
  for (std::string& text : lines) {
    // Lines go in below the current one in file order, and the last of them becomes current.
    // Moving top_ along with each insert keeps row_ unchanged.
    cur_ = lines_.insert(std::next(cur_), std::move(text));
    ++lineNo_;
    ++top_;
  }
  col_ = hOffset_ = 1;
  changed_ = true;
  DrawWindow();
}

bool EditSession::SaveFile() {
  const std::string lineEnd = crlf_ ? "\r\n" : "\n";
  // Stands as the error when there is no file name: nothing is written, and the warning shows
  // error 2.
  int r = 2;
  if (!e_.FileName.empty()) {
    r = platform::ReplaceFileAtomically(e_.FileName, [&](platform::File& f) {
      std::string data;
      for (const std::string& text : lines_) {
        data += text;
        // The last line gets a line end too, so a file without one gains it, and an empty text is
        // saved as a single line end.
        data += lineEnd;
      }
      return f.Write(data.data(), data.size());
    });
  }
  if (r != 0) {
    ShowWarningBox("Unable to save changes//Error " + std::to_string(r));
    CentringOff::Apply();
    return false;
  }
  changed_ = false;
  return true;
}

int EditSession::AskSave() {
  const platform::CursorShape shape = platform::TerminalCursor();
  HideCursor();
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bYNA"));
  box.AddLine("       Save changes ?       ");
  box.AddButton("Yes");
  box.AddButton("No");
  box.AddButton("Abort");
  const char answer = box.Run();
  box.Done();
  platform::SetTerminalCursor(shape);
  CentringOff::Apply();
  if (answer == 'N') return 1;
  if (answer == 'Y') return 2;
  // Any other answer returns 0, which leaves the editor open with the text unsaved.
  return 0;
}

void EditSession::Run() {
  if (!e_.FileName.empty()) {
    std::vector<std::string> loaded;
    const int r = LoadTextLines(e_.FileName, loaded, crlf_);
    if (r == 0) {
      // A file that does not exist passes through with no lines and starts as an empty text; it is
      // created by the first save.
      for (std::string& text : loaded) lines_.push_back(std::move(text));
    } else if (r != platform::kDosFileNotFound && r != platform::kDosPathNotFound) {
      // The file is there but cannot be read: editing an empty text and
      // saving it would destroy it.
      ShowWarningBox("Unable to open file//Error " + std::to_string(r));
      return;
    }
  }
  // Establishes the rule that the list is never empty, also for an empty file.
  if (lines_.empty()) lines_.emplace_back();

  BoxOBJ box;
  box.Init(e_.X1, e_.Y1, e_.X2, e_.Y2, "");
  box.FrameCol = e_.BorderColour;
  box.ClearArea();
  box.Draw(true);
  DrawInfoFrame();
  ShowLegend();
  cur_ = top_ = lines_.begin();
  row_ = col_ = hOffset_ = 1;
  lineNo_ = 1;
  DrawWindow();
  BuildKeywordList();

  for (bool leave = false; !leave;) {
    const Action action = EditLoop();
    switch (action) {
      case Action::Enter: SplitAt(Pos(), 1); break;
      case Action::Wrap: {
        // Back to the position after the last blank before the typed
        // character; without one the split is at the character itself.
        const std::string& text = *cur_;
        // Typed at 255 with the last blank at 249, the break is at 250. The typed character
        // becomes the 6th of the new line and 255 - 250 + 2 puts the cursor at 7. Without a blank
        // the character moves alone and the cursor goes to 2.
        int breakAt = typedPos_;
        for (int i = typedPos_ - 1; i >= 1; --i)
          if (text[static_cast<std::size_t>(i - 1)] == ' ') {
            breakAt = i + 1;
            break;
          }
        SplitAt(breakAt, typedPos_ - breakAt + 2);
        break;
      }
      case Action::InsertLine:
        cur_ = lines_.insert(cur_, std::string());
        // The new line takes over the row and number of the old one. In the top row top_ has to
        // follow, or the new line would lie above the window.
        if (row_ == 1) top_ = cur_;
        col_ = hOffset_ = 1;
        changed_ = true;
        DrawWindow();
        break;
      case Action::DeleteLine:
        // The last line is emptied rather than erased, so cur_ keeps a line to stand on and the
        // list cannot become empty.
        if (std::next(cur_) == lines_.end()) {
          if (!cur_->empty()) changed_ = true;
          cur_->clear();
        } else {
          const Line next = lines_.erase(cur_);
          // top_ pointed to the erased line in this case and would be invalid. Row and line number
          // stay, as the next line moves up.
          if (row_ == 1) top_ = next;
          cur_ = next;
          changed_ = true;
        }
        col_ = hOffset_ = 1;
        DrawWindow();
        break;
      case Action::JoinPrevious: {
        const Line previous = std::prev(cur_);
        // Taken before the join, while the length of the upper line still tells where the lower
        // text will begin.
        const int joinAt = static_cast<int>(previous->size()) + 1;
        const Line current = cur_;
        const std::string first = *previous, second = *current;
        // Must come before Join, which may erase the lower line: cur_, and top_ in the first row,
        // have to be off it by then.
        MoveUp();
        Join(previous, current, first, second);
        SetPos(joinAt, true);
        DrawWindow();
        break;
      }
      case Action::JoinNextAtCursor:
      case Action::JoinNextTrimmed: {
        const Line next = std::next(cur_);
        std::string second = *next;
        // For a line of blanks the search returns npos, and min turns that into the full length,
        // so the whole line is dropped.
        if (action == Action::JoinNextTrimmed) second.erase(0, std::min(second.size(), second.find_first_not_of(' ')));
        Join(cur_, next, *cur_, second);
        DrawWindow();
        break;
      }
      case Action::Up: MoveUp(); break;
      case Action::Down: MoveDown(); break;
      case Action::PageUp: {
        int moved = 0;
        while (moved < h_ && top_ != lines_.begin()) {
          --top_;
          --cur_;
          --lineNo_;
          ++moved;
        }
        if (moved < h_) {
          cur_ = top_ = lines_.begin();
          row_ = 1;
          lineNo_ = 1;
        }
        DrawWindow();
        break;
      }
      case Action::PageDown:
        // Stops when the cursor line is the last one, so near the end the window can show empty
        // rows below it.
        for (int moved = 0; moved < h_ && std::next(cur_) != lines_.end(); ++moved) {
          ++top_;
          ++cur_;
          ++lineNo_;
        }
        DrawWindow();
        break;
      case Action::FirstLine:
        cur_ = top_ = lines_.begin();
        row_ = col_ = hOffset_ = 1;
        lineNo_ = 1;
        DrawWindow();
        break;
      case Action::LastLine:
        cur_ = top_ = std::prev(lines_.end());
        lineNo_ = static_cast<long>(lines_.size());
        row_ = 1;
        // Walks back from the last line so that it ends in the bottom row, or higher when the text
        // is shorter than the window.
        while (row_ < h_ && top_ != lines_.begin()) {
          --top_;
          ++row_;
        }
        col_ = hOffset_ = 1;
        DrawWindow();
        break;
      case Action::WindowTop:
        // Needs the old row_, so it has to come before row_ is set to 1. No redraw follows:
        // EditLoop has already drawn the old line in the normal colour and draws the new one when
        // it starts.
        lineNo_ -= row_ - 1;
        cur_ = top_;
        row_ = 1;
        break;
      case Action::WindowBottom:
        while (row_ < h_ && std::next(cur_) != lines_.end()) {
          ++cur_;
          ++row_;
          ++lineNo_;
        }
        break;
      case Action::PreviousLineEnd:
        MoveUp();
        // EditLoop returns this action only when a line lies above, so MoveUp succeeds and cur_ is
        // that line.
        SetPos(static_cast<int>(LastNonBlank(*cur_)) + 1, true);
        break;
      case Action::NextLineWord: {
        MoveDown();
        const std::string& text = *cur_;
        std::size_t i = 0;
        while (i < text.size() && !IsWordChar(text[i])) ++i;
        // A line without any letter or digit puts the cursor at position 1.
        SetPos(i < text.size() ? static_cast<int>(i) + 1 : 1, true);
        break;
      }
      case Action::Import: ImportFile(); break;
      // Leaves at once without a question; changes since the last save are dropped.
      case Action::Abort: leave = true; break;
      // A failed save keeps the text and the editor open: leaving would lose
      // what was typed.
      case Action::Save: leave = SaveFile(); break;
      case Action::Done:
        if (!changed_) {
          leave = true;
        } else {
          const int answer = AskSave();
          if (answer == 1) leave = true;
          if (answer == 2) leave = SaveFile();
        }
        break;
    }
  }
  keywords_.Clear();
}

}  // namespace

void Editor::Init(std::string_view fileName, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
                  std::uint8_t y2, bool useExternal) {
  MaxLineLength = 255;
  FileName = ShortString(fileName);
  X1 = x1;
  Y1 = y1;
  X2 = x2;
  Y2 = y2;
  // The frame takes one column on each side: from 2 to 79 leaves 76 for text.
  TextWidth = Width8(x2 - x1 - 1);
  TextHeight = Width8(y2 - y1 - 1);
  UseExternalEditor = useExternal;
  Reserved = 0;
  CurrentColour = EditorCurrentColour;
  TextColour = EditorTextColour;
  BorderColour = EditorBorderColour;
  InfoColour = EditorInfoColour;
}

void Editor::Run() {
  // The external editor is tried only with the option on, a command set and a file name given. The
  // window size is checked after it, so it does not matter when the external editor does the whole
  // job.
  if (UseExternalEditor && !ExternalEditor.empty() && !FileName.empty() &&
      !RunExternalEditor(FileName))
    return;
  if (TextWidth < 1 || TextHeight < 1) KitMisuse("Editor window too small");
  // MaxLineLength may have been set after Init; a value out of range is replaced by the limit.
  if (MaxLineLength < 1 || MaxLineLength > kLineLimit) MaxLineLength = kLineLimit;
  CentringOff centring;
  PushScreen();
  {
    // The inner block ends the session before the screen below is brought back, and centring is
    // restored last, after PopScreen.
    EditSession session(*this);
    session.Run();
  }
  PopScreen();
}

void EditTextFile(std::string_view fileName) {
  ShowBlockCursor(true);
  // Saved here as well, because the external editor and its question box run before Editor::Run
  // switches centring off itself.
  const bool vertical = VerticalCentring;
  VerticalCentring = false;
  Editor editor;
  // On 25 rows the window runs from row 2 to 23, which gives 20 text rows and leaves the bottom
  // rows free.
  editor.Init(fileName, 2, 2, 79, static_cast<std::uint8_t>(ScreenRows - 2), true);
  editor.Run();
  HideCursor();
  VerticalCentring = vertical;
}

std::uint16_t ExternalEditorStatus(int exitCode, std::uint64_t elapsedMs) {
  // The exit code sits above the low seven bits and a run of under a second adds 32768. Code 0
  // after 5 seconds gives 0, code 1 after 5 seconds gives 128, and code 0 after 300 ms gives
  // 32768, so a program that ends at once also raises the question. Negative codes count as 0.
  std::uint32_t status = static_cast<std::uint32_t>(std::max(exitCode, 0)) * 128u;
  if (elapsedMs < 1000) status += 32768u;
  return static_cast<std::uint16_t>(status & 0xFFFFu);
}

void SetAfterExternalEditorHookForTests(std::function<void()> hook) {
  g_afterExternalHook = std::move(hook);
}

void ResetTextEditorForTests() {
  EditorCurrentColour = 31;
  EditorBorderColour = 63;
  EditorTextColour = 23;
  EditorInfoColour = 62;
  // Clears ExternalEditorCommand too, as it refers to this string.
  ExternalEditor.clear();
  InsertMode = true;
  g_afterExternalHook = nullptr;
}

}  // namespace veldra
