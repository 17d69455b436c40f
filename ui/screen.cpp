/*
 * Draws text-mode screens into the platform's cell buffer, where a cell is 16 bits with the
 * character in the low byte and the attribute in the high byte. Drawing calls take 1-based
 * positions, shift them by the centring offsets, turn them into a buffer index and then ask the
 * platform for a refresh. The colours, geometry and centring flags are globals that the drawing
 * code and its callers share, so geometry has to be read before centred output is right. Whole
 * screens can be kept on a stack and put back later. Cursor shapes, a shell escape and the fatal
 * exit path complete the set.
 */
#include "ui/screen.h"

#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace veldra {

// Until ReadScreenGeometry runs, these hold an 80 by 25 screen: 80 x 25 cells of 2 bytes give the
// 4000.
std::uint8_t ScreenRows = 25;
std::uint8_t ScreenCols = 80;
std::uint32_t ScreenSize = 4000;
bool ColourDisplay = true;
bool VerticalCentring = false;
bool HorizontalCentring = false;
std::uint8_t VerticalOffset = 0;
std::uint8_t HorizontalOffset = 0;
bool TerminalOutputMode = false;

// By index: 0 and 1 are the top corners, 2 and 3 the bottom corners, 4 the horizontal line and 5
// the vertical one, as DrawFrame uses them.
codepage FrameChars = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3', '\xFB'};

// These defaults are repeated as arguments in ResetScreenForTests; change both together.
std::uint8_t EditColour = 3;
std::uint8_t AfterEditColour = 33;
std::uint8_t FrameColour = 31;
std::uint8_t InactiveFrameColour = 31;
std::uint8_t TitleColour = 15;
std::uint8_t HighlightColour = 15;
std::uint8_t LabelColour = 30;
std::uint8_t ValueColour = 31;
std::uint8_t StatusColour = 31;
std::uint8_t StatusHighlightColour = 30;
std::uint8_t MarkedColour = 14;
std::uint8_t FieldColour = 31;
std::uint8_t ListBarColour = 15;
std::uint8_t BoxColour = 31;
std::uint8_t SelectedButtonColour = 79;
std::uint8_t ButtonColour = 64;
std::uint8_t BoxTextColour = 31;
std::uint8_t BackgroundChar = 177;
std::uint8_t BackgroundColour = 7;
std::uint8_t HeaderBoxColour = 113;
std::uint8_t HeaderTextColour = 112;
std::uint8_t HeaderRuleColour = 1;

std::uint8_t CurrentHelpTopic = 0;
HelpHookProc ShowHelpHook = nullptr;

namespace {

// The centring flags that SetScreenCentring puts aside when it switches centring off and brings
// back when it switches it on.
bool savedVertical = false;
bool savedHorizontal = false;

// Grows as deep as the callers nest; each entry is one whole screen.
std::vector<std::vector<std::uint16_t>>& Stack() {
  // A function-local static is built on first use, so the stack does not depend on the
  // initialisation order of other files.
  static std::vector<std::vector<std::uint16_t>> s;
  return s;
}

// The sum is cut to 8 bits. With centring off the offset is ignored but keeps its value, so
// switching centring on again needs no new geometry.
std::uint8_t AddX(std::uint8_t x) {
  return HorizontalCentring ? static_cast<std::uint8_t>(x + HorizontalOffset) : x;
}
std::uint8_t AddY(std::uint8_t y) {
  return VerticalCentring ? static_cast<std::uint8_t>(y + VerticalOffset) : y;
}

int Cols() { return platform::TerminalColumns(); }
int Rows() { return platform::TerminalRows(); }

// The index of a real screen cell; -1 when it is not on the screen.
long CellIndex(int x, int y) {
  // Works on real screen positions, with any centring offset already added, and on the live
  // terminal size. On 80 columns x = 3, y = 2 gives 1 x 80 + 2 = 82.
  if (x < 1 || y < 1 || x > Cols() || y > Rows()) return -1;
  return static_cast<long>(y - 1) * Cols() + (x - 1);
}

// Makes no range check: idx must come from CellIndex and not be -1, or be kept below
// ScreenCellCount as WriteColoredAt does.
void SetCell(long idx, std::uint8_t ch, std::uint8_t attr) {
  platform::ScreenCells()[idx] = platform::MakeCell(ch, attr);
}

std::vector<std::uint16_t> CopyOfScreen() {
  const std::uint16_t* c = platform::ScreenCells();
  return std::vector<std::uint16_t>(c, c + platform::ScreenCellCount());
}

void RestoreScreen(const std::vector<std::uint16_t>& copy) {
  // The terminal may have another size than when the copy was made, so only the cells that both
  // have are copied and neither buffer is overrun.
  std::size_t n = copy.size() < platform::ScreenCellCount() ? copy.size() : platform::ScreenCellCount();
  if (n) std::memcpy(platform::ScreenCells(), copy.data(), n * sizeof(std::uint16_t));
  platform::RefreshScreen(true);
}

// Switches the attribute of one cell, keeping its character (shadows).
void ShadeCell(int x, int y) {
  long idx = CellIndex(x, y);
  if (idx < 0) return;
  std::uint16_t& c = platform::ScreenCells()[idx];
  // Keeps the low byte, the character, and sets the attribute to 8, dark grey on black.
  c = static_cast<std::uint16_t>((c & 0xFF) | 0x0800);
}

}  // namespace

void InitFrameChars() {
  static const codepage single = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3', '\xFB'};
  std::memcpy(FrameChars, single, sizeof FrameChars);
}

// ---- colours ----

void SetEditColours(std::uint8_t editing, std::uint8_t afterEditing) {
  EditColour = editing;
  AfterEditColour = afterEditing;
}

// The input field colour follows value and the list bar colour follows highlight, so both change
// with each call here.
void SetWindowColours(std::uint8_t frame, std::uint8_t inactiveFrame, std::uint8_t title,
                      std::uint8_t highlight, std::uint8_t label, std::uint8_t value,
                      std::uint8_t status, std::uint8_t statusHighlight, std::uint8_t marked) {
  FrameColour = frame;
  InactiveFrameColour = inactiveFrame;
  TitleColour = title;
  HighlightColour = highlight;
  LabelColour = label;
  ValueColour = value;
  StatusColour = status;
  StatusHighlightColour = statusHighlight;
  MarkedColour = marked;
  FieldColour = value;
  ListBarColour = highlight;
}

void SetMessageBoxColours(std::uint8_t box, std::uint8_t selectedButton, std::uint8_t button,
                          std::uint8_t text) {
  BoxColour = box;
  SelectedButtonColour = selectedButton;
  ButtonColour = button;
  BoxTextColour = text;
}

void SetBackgroundColours(std::uint8_t fillChar, std::uint8_t fillColour, std::uint8_t headerBox,
                          std::uint8_t headerText, std::uint8_t headerRule) {
  BackgroundChar = fillChar;
  BackgroundColour = fillColour;
  HeaderBoxColour = headerBox;
  HeaderTextColour = headerText;
  HeaderRuleColour = headerRule;
}

// Does nothing on a colour display. On a monochrome one it must run after SetEditColours and
// SetWindowColours, since those overwrite the same four colours.
void SetMonoColours() {
  if (ColourDisplay) return;
  EditColour = 15;
  AfterEditColour = 15;
  FieldColour = 15;
  ListBarColour = 112;
}

// Without a hook the request is dropped silently.
void RequestHelp(std::uint8_t topic) {
  if (ShowHelpHook) ShowHelpHook(topic);
}

// ---- geometry and text output ----

void InitScreenUtils() { ReadScreenGeometry(); }

// Centres an 80 by 25 layout on a larger screen: 50 rows give a vertical offset of (50 - 25) / 2 =
// 12, and 132 columns a horizontal one of 26. The saved flags are set too, so that
// SetScreenCentring(true, true) finds centring on. A screen of 25 rows and 80 columns leaves the
// centring state as it was.
void ReadScreenGeometry() {
  int rows = Rows(), cols = Cols();
  ScreenRows = static_cast<std::uint8_t>(rows);
  ScreenCols = static_cast<std::uint8_t>(cols);
  ScreenSize = static_cast<std::uint32_t>(rows) * static_cast<std::uint32_t>(cols) * 2u;
  if (rows != 25) {
    VerticalCentring = savedVertical = true;
    VerticalOffset = static_cast<std::uint8_t>((rows - 25) / 2);
  }
  if (cols > 80) {
    HorizontalCentring = savedHorizontal = true;
    HorizontalOffset = static_cast<std::uint8_t>((cols - 80) / 2);
  }
  ColourDisplay = platform::TerminalHasColour();
}

// False saves the present flag and clears it; true brings the saved flag back. Calls must
// alternate: a second false in a row would save the cleared flag, and the next true would leave
// centring off.
void SetScreenCentring(bool vertical, bool horizontal) {
  if (vertical) {
    VerticalCentring = savedVertical;
  } else {
    savedVertical = VerticalCentring;
    VerticalCentring = false;
  }
  if (horizontal) {
    HorizontalCentring = savedHorizontal;
  } else {
    savedHorizontal = HorizontalCentring;
    HorizontalCentring = false;
  }
}

// Writes text in which the byte 1 followed by an attribute byte switches the colour without taking
// a cell. Width counts cells: longer text is cut, shorter text is padded with blanks in the last
// colour. For "ab", a switch to 15, then "c" at width 5, a and b get the starting attribute, and c
// and two blanks get 15. Width 0 means no cut and no padding. Text that passes the last column
// runs on into the next row.
void WriteColoredAt(std::uint8_t x, std::uint8_t y, std::uint8_t attribute, std::string_view text,
                    std::uint8_t width) {
  x = AddX(x);
  y = AddY(y);
  std::size_t limit = width;
  if (limit > ScreenCols) limit = ScreenCols;
  long pos = CellIndex(x, y);
  if (pos < 0) {
    // Off the screen (row 0, or past the last row or column): nothing to draw.
    platform::RefreshScreen(false);
    return;
  }
  // The end of the buffer bounds both loops, so text that starts near the bottom right corner
  // stops at the last cell.
  const long count = static_cast<long>(platform::ScreenCellCount());
  std::uint8_t attr = attribute;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x01') {
      // The attribute byte is skipped together with its marker; a marker that ends the text has no
      // attribute and is dropped.
      if (i + 1 < text.size()) attr = static_cast<std::uint8_t>(text[++i]);
      continue;
    }
    if ((limit && written >= limit) || pos >= count) break;
    SetCell(pos++, static_cast<std::uint8_t>(text[i]), attr);
    ++written;
  }
  while (written < limit && pos < count) {
    SetCell(pos++, ' ', attr);
    ++written;
  }
  platform::RefreshScreen(false);
}

// Takes the same colour codes and width rule as WriteColoredAt, but sends the text through the
// terminal cursor. Each stretch between two codes goes out as one piece after its attribute is
// set. The cursor ends at the starting position, while the text attribute stays at the last one
// set.
void WriteColoredViaTerminal(std::uint8_t x, std::uint8_t y, std::uint8_t attribute,
                             std::string_view text, std::uint8_t width) {
  x = AddX(x);
  y = AddY(y);
  platform::GotoXY(x, y);
  platform::SetTextAttribute(attribute);
  std::size_t count = 0;
  auto put = [&](std::string_view part) {
    // Callers of put have checked that count is below a non-zero width, so the subtraction cannot
    // wrap.
    if (width && part.size() > width - count) part = part.substr(0, width - count);
    platform::WriteAtCursor(part);
    count += part.size();
  };
  std::size_t i = 0;
  while (i < text.size() && (width == 0 || count < width)) {
    std::size_t code = text.find('\x01', i);
    if (code == std::string_view::npos) break;
    put(text.substr(i, code - i));
    if (code + 1 < text.size()) platform::SetTextAttribute(static_cast<std::uint8_t>(text[code + 1]));
    // Steps over the marker and its attribute. After a marker at the very end, i lies past the
    // text, which the size tests below catch before substr is called.
    i = code + 2;
  }
  if (i < text.size() && (width == 0 || count < width)) put(text.substr(i));
  if (width && count < width) platform::WriteAtCursor(std::string(width - count, ' '));
  platform::GotoXY(x, y);
}

void WriteTextAt(std::uint8_t x, std::uint8_t y, std::string_view text) {
  WriteColoredAt(x, y, platform::TextAttribute(), text, 0);
}

// Text of 10 bytes between columns 1 and 80 starts at 1 + (79 - 10) / 2 = 35. The length is
// counted in bytes, so colour codes inside the text would shift it to the left.
void WriteCentered(std::uint8_t x1, std::uint8_t x2, std::uint8_t y, std::string_view text) {
  int x = x1 + ((x2 - x1) - static_cast<int>(text.size())) / 2;
  WriteColoredAt(static_cast<std::uint8_t>(x), y, platform::TextAttribute(), text, 0);
}

// Attribute 0 gives an empty string, which leaves the colour unchanged when it is joined into a
// text.
std::string ColourCode(std::uint8_t attribute) {
  if (attribute == 0) return {};
  return std::string{'\x01', static_cast<char>(attribute)};
}

// Counts the cells that WriteColoredAt would fill without a width: a colour marker and its
// attribute count as nothing.
std::size_t VisibleLength(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x01') {
      ++i;
      continue;
    }
    ++n;
  }
  return n;
}

// A mask of 0 gives true for any value.
bool AllBitsSet(std::uint16_t value, std::uint16_t mask) { return (value & mask) == mask; }

void AdjustColourString(char (&)[40]) {}
void AdjustColourString(std::string&) {}

// ---- frames, fills, status line and saved screens ----

namespace {

// Corners are placed even when there is no room between them. Positions go to WriteColoredAt
// without offsets, since it adds them itself; the shadow works on real cells and so adds them
// here. A frame from (10,5) to (30,10) without centring shades column 31 in rows 6 to 10 and row
// 11 in columns 12 to 31.
void DrawFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
               std::uint8_t attribute, bool shadow) {
  int inner = x2 - x1 - 1;
  std::string line = inner > 0 ? std::string(static_cast<std::size_t>(inner), FrameChars[4]) : std::string();
  WriteColoredAt(x1, y1, attribute, FrameChars[0] + line + FrameChars[1]);
  WriteColoredAt(x1, y2, attribute, FrameChars[2] + line + FrameChars[3]);
  std::string side(1, FrameChars[5]);
  for (int y = y1 + 1; y < y2; ++y) {
    WriteColoredAt(x1, static_cast<std::uint8_t>(y), attribute, side);
    WriteColoredAt(x2, static_cast<std::uint8_t>(y), attribute, side);
  }
  if (shadow) {
    int sx1 = AddX(x1), sx2 = AddX(x2), sy1 = AddY(y1), sy2 = AddY(y2);
    // A frame that reaches the last column has no room for a shadow at its right.
    if (sx2 < ScreenCols)
      for (int y = sy1 + 1; y <= sy2; ++y) ShadeCell(sx2 + 1, y);
    // On 25 rows the lower shadow is drawn only for a bottom edge at row 22 or above, so it never
    // reaches the last two rows.
    if (sy2 <= ScreenRows - 3) {
      int last = sx2 + 1 > ScreenCols ? sx2 : sx2 + 1;
      for (int x = sx1 + 2; x <= last; ++x) ShadeCell(x, sy2 + 1);
    }
  }
  platform::RefreshScreen(false);
}

}  // namespace

void DrawShadowedFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                       std::uint8_t attribute) {
  DrawFrame(x1, y1, x2, y2, attribute, true);
}

void DrawPlainFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                    std::uint8_t attribute) {
  DrawFrame(x1, y1, x2, y2, attribute, false);
}

// Each tilde toggles between the two colours and is not drawn itself: "~F1~ Help" shows F1
// highlighted and the rest normal.
void ShowStatusLine(std::string_view text, std::uint8_t normal, std::uint8_t highlight) {
  bool vertical = VerticalCentring, horizontal = HorizontalCentring;
  // The line belongs on the real last row from column 1. With centring on and 50 rows, the offset
  // 12 would move row 50 to 62, off the screen.
  VerticalCentring = HorizontalCentring = false;
  std::string line;
  bool high = false;
  for (char c : text) {
    if (c == '~') {
      high = !high;
      // A pair even for attribute 0: black on black is still a switch.
      line += '\x01';
      line += static_cast<char>(high ? highlight : normal);
    } else {
      line += c;
    }
  }
  WriteColoredAt(1, ScreenRows, normal, line, ScreenCols);
  VerticalCentring = vertical;
  HorizontalCentring = horizontal;
}

// Covers the whole real screen; centring plays no part.
void FillScreen(std::uint8_t character, std::uint8_t attribute) {
  std::uint16_t* c = platform::ScreenCells();
  for (std::size_t i = 0; i < platform::ScreenCellCount(); ++i) c[i] = platform::MakeCell(character, attribute);
  platform::RefreshScreen(true);
}

// Each push needs one PopScreen, which restores the screen, or one DropScreen, which forgets it
// and leaves the display alone. Both do nothing on an empty stack.
void PushScreen() { Stack().push_back(CopyOfScreen()); }

void PopScreen() {
  auto& s = Stack();
  if (s.empty()) return;
  RestoreScreen(s.back());
  s.pop_back();
}

void DropScreen() {
  auto& s = Stack();
  if (!s.empty()) s.pop_back();
}

// Repaints from the top entry but keeps it, so a later PopScreen still finds it.
void RedrawSavedScreen() {
  auto& s = Stack();
  if (!s.empty()) RestoreScreen(s.back());
}

std::size_t ScreenStackDepth() { return Stack().size(); }

// Moves a region by one row within a copy of the screen and then writes the copy back. The row
// left free, the bottom one for Up and the top one otherwise, keeps its old content, so the caller
// has to overwrite it.
void ScrollScreenRegion(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                        shifttype direction) {
  int left = AddX(x1), right = AddX(x2), top = AddY(y1), bottom = AddY(y2);
  // Clamping keeps the positions valid for CellIndex, whose -1 would become a huge index in the
  // lambda below.
  if (left < 1) left = 1;
  if (top < 1) top = 1;
  if (right > Cols()) right = Cols();
  if (bottom > Rows()) bottom = Rows();
  std::vector<std::uint16_t> work = CopyOfScreen();
  auto at = [&](int x, int y) -> std::uint16_t& { return work[static_cast<std::size_t>(CellIndex(x, y))]; };
  if (left <= right && top < bottom) {
    if (direction == shifttype::Up) {
      // Rows are copied in the direction that reads each source row before it is overwritten; the
      // other order would repeat a single row through the region.
      for (int y = top; y < bottom; ++y)
        for (int x = left; x <= right; ++x) at(x, y) = at(x, y + 1);
    } else {
      for (int y = bottom; y > top; --y)
        for (int x = left; x <= right; ++x) at(x, y) = at(x, y - 1);
    }
  }
  RestoreScreen(work);
}

// The count is in bytes, two for each cell, and the two areas may overlap.
void MoveCells(const void* source, void* destination, std::uint16_t byteCount) {
  if (byteCount) std::memmove(destination, source, byteCount);
}

// ---- cursor, shell and empty platform operations ----

void ShowBlockCursor(bool on) {
  // Off hides the cursor; it does not go back to the underline shape.
  platform::SetTerminalCursor(on ? platform::CursorShape::Block : platform::CursorShape::Hidden);
}

void SetInsertCursor(bool on) {
  platform::SetTerminalCursor(on ? platform::CursorShape::HalfBlock : platform::CursorShape::Underline);
}

void HideCursor() { platform::SetTerminalCursor(platform::CursorShape::Hidden); }
void ShowCursor() { platform::SetTerminalCursor(platform::CursorShape::Underline); }

// Runs the program named by COMSPEC, then SHELL, then /bin/sh, and waits on the result before
// repainting. Directory, text attribute and cursor position are put back afterwards, but the
// cursor is left hidden whatever it was before.
void ShellToCommandProcessor() {
  std::string program = platform::GetEnv("COMSPEC");
  if (program.empty()) program = platform::GetEnv("SHELL");
  if (program.empty()) program = "/bin/sh";
  int cursorX = platform::WhereX(), cursorY = platform::WhereY();
  std::uint8_t attr = platform::TextAttribute();
  platform::SetTextAttribute(7);
  // The copy must be taken before the screen is cleared, as it is what the repaint uses after the
  // terminal is resumed.
  std::vector<std::uint16_t> saved = CopyOfScreen();
  platform::ClearTerminalScreen();
  ShowBlockCursor(true);
  std::string dir = platform::CurrentDir();
  platform::SuspendTerminal();
  platform::ProcessOptions options;
  options.inheritTerminal = true;
  platform::ProcessResult result;
  // A program that cannot be started leaves the screen as it was.
  platform::RunProcess({program}, options, result);
  platform::ResumeTerminal();
  RestoreScreen(saved);
  HideCursor();
  CheckResult(platform::ChangeDir(dir), "ChDir " + dir);
  platform::SetTextAttribute(attr);
  platform::GotoXY(cursorX, cursorY);
}

std::string GetProgramDirectory() { return platform::DirPart(platform::ProgramPath()); }

void IdleSlice() { platform::SleepMs(1); }
// Makes no sound, so Beep is silent too.
void PlayTone(std::uint16_t, std::uint16_t) {}
void Beep() { PlayTone(400, 50); }
void EndFileSearch(platform::DirSearch&) {}

// ---- opening the screen and ending on misuse ----

void OpenScreen() {
  std::string message;
  if (!platform::StartTerminal(message)) {
    platform::ReportToConsole(message);
    throw FatalExit{1};
  }
}

void CloseScreen() { platform::EndTerminal(); }

// Does not return. The terminal is ended first so that the message goes to the ordinary console,
// and the exception then unwinds to whoever handles FatalExit.
void KitMisuse(const std::string& message) {
  platform::EndTerminal();
  platform::ReportToConsole(message);
  throw FatalExit{1};
}

// ---- the cell buffer ----

std::uint16_t CellAt(int x, int y) {
  long idx = CellIndex(x, y);
  return idx < 0 ? 0 : platform::ScreenCells()[idx];
}

char CharAt(int x, int y) { return static_cast<char>(CellAt(x, y) & 0xFF); }
std::uint8_t AttrAt(int x, int y) { return static_cast<std::uint8_t>(CellAt(x, y) >> 8); }

std::string ScreenRowText(int y, int from, int to) {
  // A to of 0, or one past the last column, means the last column; from beyond to gives an empty
  // string.
  if (to == 0 || to > Cols()) to = Cols();
  std::string s;
  for (int x = from; x <= to; ++x) s += CharAt(x, y);
  return s;
}

// Returns the globals to their starting values but takes the size from the live terminal. Centring
// stays off even on a large screen until ReadScreenGeometry is called.
void ResetScreenForTests() {
  Stack().clear();
  ScreenRows = static_cast<std::uint8_t>(Rows());
  ScreenCols = static_cast<std::uint8_t>(Cols());
  ScreenSize = static_cast<std::uint32_t>(Rows() * Cols() * 2);
  ColourDisplay = true;
  VerticalCentring = HorizontalCentring = savedVertical = savedHorizontal = false;
  VerticalOffset = HorizontalOffset = 0;
  TerminalOutputMode = false;
  InitFrameChars();
  SetEditColours(3, 33);
  SetWindowColours(31, 31, 15, 15, 30, 31, 31, 30, 14);
  SetMessageBoxColours(31, 79, 64, 31);
  SetBackgroundColours(177, 7, 113, 112, 1);
  CurrentHelpTopic = 0;
  ShowHelpHook = nullptr;
}

}  // namespace veldra
