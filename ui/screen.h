#pragma once
// The bottom layer of the text-mode kit (modules Utils and the frame module,
// with the colours, status line and screen stack of OopKit): geometry and
// the offsets that centre an 80 x 25 layout on a larger screen, writers with
// inline colour codes, frames and shadows, the status line, saved screens,
// scrolling, cursor shapes, the shell and the kit's colour variables.
//
// Coordinates count from 1 (column, row). Inside any text handed to a writer
// the character 1 followed by one byte switches the attribute of what follows;
// the two bytes take no cell.
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::platform {
class DirSearch;
}

namespace veldra {

// ---- geometry and centring (set by ReadScreenGeometry) ----
extern std::uint8_t ScreenRows;
extern std::uint8_t ScreenCols;
extern std::uint32_t ScreenSize;  // bytes of one screen copy: rows x cols x 2
extern bool ColourDisplay;
extern bool VerticalCentring;
extern bool HorizontalCentring;
extern std::uint8_t VerticalOffset;    // added modulo 256
extern std::uint8_t HorizontalOffset;  // added modulo 256

// Only the texts that carry the focus go through the terminal when on ("-SFI").
extern bool TerminalOutputMode;

// ---- frames ----
// Top-left, top-right, bottom-left, bottom-right, horizontal, vertical, check.
using codepage = char[7];
extern codepage FrameChars;
void InitFrameChars();

// ---- colours (one attribute byte each) ----
extern std::uint8_t EditColour;
extern std::uint8_t AfterEditColour;
extern std::uint8_t FrameColour;
extern std::uint8_t InactiveFrameColour;
extern std::uint8_t TitleColour;
extern std::uint8_t HighlightColour;
extern std::uint8_t LabelColour;
extern std::uint8_t ValueColour;
extern std::uint8_t StatusColour;
extern std::uint8_t StatusHighlightColour;
extern std::uint8_t MarkedColour;
extern std::uint8_t FieldColour;
extern std::uint8_t ListBarColour;
extern std::uint8_t BoxColour;
extern std::uint8_t SelectedButtonColour;
extern std::uint8_t ButtonColour;
extern std::uint8_t BoxTextColour;
extern std::uint8_t BackgroundChar;
extern std::uint8_t BackgroundColour;
extern std::uint8_t HeaderBoxColour;
extern std::uint8_t HeaderTextColour;
extern std::uint8_t HeaderRuleColour;

void SetEditColours(std::uint8_t editing, std::uint8_t afterEditing);
void SetWindowColours(std::uint8_t frame, std::uint8_t inactiveFrame, std::uint8_t title,
                      std::uint8_t highlight, std::uint8_t label, std::uint8_t value,
                      std::uint8_t status, std::uint8_t statusHighlight, std::uint8_t marked);
void SetMessageBoxColours(std::uint8_t box, std::uint8_t selectedButton, std::uint8_t button,
                          std::uint8_t text);
void SetBackgroundColours(std::uint8_t fillChar, std::uint8_t fillColour, std::uint8_t headerBox,
                          std::uint8_t headerText, std::uint8_t headerRule);
void SetMonoColours();

// ---- help on F1 ----
// The topic windows set for their current item; help with topic 0 uses it.
extern std::uint8_t CurrentHelpTopic;
// F1 anywhere in the kit calls this hook with a topic (0: the current one).
// Until the help viewer installs itself, F1 does nothing.
using HelpHookProc = void (*)(std::uint8_t topic);
extern HelpHookProc ShowHelpHook;
void RequestHelp(std::uint8_t topic);

// ---- geometry and text output ----
void InitScreenUtils();
void SetScreenCentring(bool vertical, bool horizontal);

void WriteColoredAt(std::uint8_t x, std::uint8_t y, std::uint8_t attribute, std::string_view text,
                    std::uint8_t width = 0);
// Same visible result, but written through the terminal so that its cursor
// ends at (x, y), the start of the text.
void WriteColoredViaTerminal(std::uint8_t x, std::uint8_t y, std::uint8_t attribute,
                             std::string_view text, std::uint8_t width = 0);
std::size_t VisibleLength(std::string_view text);
// The setup screens pass the setup's 40-byte colour string; nothing to adjust.
void AdjustColourString(char (&colours)[40]);
void AdjustColourString(std::string& colours);

// ---- frames, fills, status line and saved screens ----
void DrawShadowedFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                       std::uint8_t attribute);
void DrawPlainFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                    std::uint8_t attribute);
// "~" switches between the normal and the highlight attribute.
void ShowStatusLine(std::string_view text, std::uint8_t normal, std::uint8_t highlight);
void FillScreen(std::uint8_t character, std::uint8_t attribute);
void PushScreen();
void PopScreen();
void DropScreen();
void RedrawSavedScreen();
std::size_t ScreenStackDepth();

enum class shifttype : std::uint8_t { Up, Down };
void ScrollScreenRegion(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                        shifttype direction);

// ---- cursor, shell and empty platform operations ----
void ShowBlockCursor(bool on);
void SetInsertCursor(bool on);
void HideCursor();
void ShowCursor();
// Runs COMSPEC, else SHELL, else /bin/sh, with the terminal out of raw mode.
void ShellToCommandProcessor();
std::string GetProgramDirectory();
void PlayTone(std::uint16_t frequency, std::uint16_t duration);

// ---- opening the screen and ending on misuse ----
// Starts the terminal for a program; when it is no terminal or smaller than
// 80 x 25 the reason goes to standard error and FatalExit{1} is thrown.
void OpenScreen();
void CloseScreen();
// Misuse of the kit that nothing can recover from: restores the terminal,
// writes the message line and throws FatalExit{1}.
[[noreturn]] void KitMisuse(const std::string& message);

// ---- For tests ----

void ReadScreenGeometry();
// Centred between x1 and x2; the length counts colour codes too.
void WriteCentered(std::uint8_t x1, std::uint8_t x2, std::uint8_t y, std::string_view text);
std::string ColourCode(std::uint8_t attribute);  // "" for 0
bool AllBitsSet(std::uint16_t value, std::uint16_t mask);
// Real screen coordinates (no centring): the cell, its character, its
// attribute, and the characters of a row (columns from..to, 0 = to the end).
std::uint16_t CellAt(int x, int y);
char CharAt(int x, int y);
std::uint8_t AttrAt(int x, int y);
std::string ScreenRowText(int y, int from = 1, int to = 0);

// Screen stack, centring, geometry, colours and frame set as at start.
void ResetScreenForTests();

}  // namespace veldra
