#pragma once
// The terminal: the one place that talks to the tty. The kit writes a buffer
// of 16-bit cells (low byte the code page 437 character, high byte the PC
// attribute); Refresh turns the cells that changed into ANSI output, one
// write per flush. Keys come back as the PC codes the kit expects: an extended
// key is the character 0 followed by its scan code.
//
// Raw mode (no ISIG, IEXTEN, IXON, ICRNL: the kit uses Ctrl-Z, Ctrl-S,
// Ctrl-J) is undone on every way out: EndTerminal, normal exit (atexit),
// SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT and std::terminate.
//
// Without StartTerminal the terminal is a headless test screen: the buffer
// is there, output is collected in memory and keys come from a script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::platform {

// The smallest screen the kit works on.
inline constexpr int kMinTerminalColumns = 80;
inline constexpr int kMinTerminalRows = 25;
// The kit addresses cells with 8-bit coordinates; a larger terminal is used
// up to this size.
inline constexpr int kMaxTerminalColumns = 255;
inline constexpr int kMaxTerminalRows = 255;

// ---- life cycle ----

// Checks that standard input and output are a terminal of at least 80 x 25,
// then switches to raw mode and the alternate screen. On failure the
// terminal is left exactly as it was, message says why and the result is
// false.
bool StartTerminal(std::string& message);
// Restores the terminal as StartTerminal found it; safe to call twice.
void EndTerminal();
// Around a child program that uses the terminal (the shell): cooked mode and
// the normal screen while it runs, then raw mode again and a forced redraw.
void SuspendTerminal();
void ResumeTerminal();
// A line on standard error, for the messages that end a run.
void ReportToConsole(const std::string& line);

// ---- the screen ----

int TerminalColumns();
int TerminalRows();
// False with NO_COLOR set or on a terminal that cannot show colours.
bool TerminalHasColour();

// The cell buffer, TerminalColumns() x TerminalRows() cells in row order.
std::uint16_t* ScreenCells();
std::size_t ScreenCellCount();
inline std::uint16_t MakeCell(std::uint8_t ch, std::uint8_t attr) {
  return static_cast<std::uint16_t>(ch | (attr << 8));
}

// Sends the cells that differ from what the terminal shows (all with force),
// then places the cursor. One write per call; nothing when nothing changed.
void RefreshScreen(bool force);

// The terminal's own cursor and text attribute (the writers "through the
// terminal" use them): columns and rows count from 1.
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void SetTextAttribute(std::uint8_t attr);
std::uint8_t TextAttribute();
// Writes text at the cursor in the text attribute (into the cells, then to
// the terminal) and moves the cursor behind it; stops at the screen's end.
void WriteAtCursor(std::string_view text);
// Blanks the whole screen in the text attribute, cursor to (1, 1).
void ClearTerminalScreen();

enum class CursorShape : std::uint8_t { Hidden, Underline, Block, HalfBlock };
void SetTerminalCursor(CursorShape shape);
CursorShape TerminalCursor();

// ---- the keyboard ----

// True when a key can be read without waiting (also at end of input).
bool KeyPressed();
// The next key code; an extended key gives 0 and then its scan code. With no
// input left (end of input or the end of a test script) a read gives Esc.
char ReadKey();

// ---- conversions (exposed for tests) ----

// UTF-8 form of a code page 437 character; 0 shows as a blank and 1-31 and
// 127 as their PC glyphs.
std::string_view Cp437ToUtf8(std::uint8_t ch);

// Turns the bytes a terminal sends into PC key codes. Escape sequences can
// arrive split over several reads, so the decoder keeps an unfinished one
// until more bytes come or Flush is called (the user pressed Esc alone).
class KeyDecoder {
 public:
  // Appends bytes; returns the keys that are complete.
  std::string Feed(std::string_view bytes);
  // True while the bytes end inside a possible escape or UTF-8 sequence.
  bool Pending() const { return !held_.empty(); }
  // Nothing more came in time: what is held counts as typed (a lone ESC is
  // Esc, ESC + letter is Alt-letter).
  std::string Flush();

 private:
  std::string Decode(bool final);
  std::string held_;
};

// ---- For tests ----

bool TerminalActive();
// Makes the terminal a headless screen of the given size (ending a real
// session first): output is collected in memory, keys come from the script.
void SetTestScreenForTests(int columns, int rows, bool colour = true);
// Keys in PC codes ("\0\x48" is Up). When they run out a read gives Esc.
void SetScriptedKeysForTests(std::string_view keys);
// Keys of the script not read yet.
std::size_t ScriptedKeysLeftForTests();
// The output the headless screen has produced since the last call, and the
// number of writes it took.
std::string TakeTerminalOutputForTests();
int TerminalWriteCountForTests();
// An 80 x 25 colour test screen, blank cells, no keys.
void ResetTerminalForTests();

}  // namespace veldra::platform
