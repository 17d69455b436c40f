/*
 * Loads the UI kit's colours and the five picker colours from the setup's colour string, paints
 * the title rows, and runs message boxes assembled line by line. A display without colour takes a
 * fixed set instead, and the string is not read. ApplySetupColours sets the colours before it
 * fills the screen and draws the header, because both draw with the values in force at that
 * moment.
 */
#include "setup/setup_screen.h"

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "ui/boxes.h"
#include "ui/help_viewer.h"
#include "ui/screen.h"
#include "ui/text_editor.h"

namespace veldra {

// The start values equal positions 34 to 38 of the default colour string (0x0F, 0x0C, 0x0E, 0x03,
// 0x0B). SetMonochromeSet and ResetSetupScreenForTests repeat them, so a change belongs in all of
// these places.
std::uint8_t PickerColour1 = 15;
std::uint8_t PickerColour2 = 12;
std::uint8_t PickerColour3 = 14;
std::uint8_t PickerColour4 = 3;
std::uint8_t PickerColour5 = 11;

namespace {

// The colour string in force: the setup's, or the default while it is empty.
// Positions the setup's string is too short to hold come from the default.
std::array<std::uint8_t, 40> SetupColourBytes() {
  std::string colours = Setup.Colours.str();
  AdjustColourString(colours);
  // Zeroed first because the default holds only 38 bytes: positions 39 and 40 stay 0 unless the
  // setup's string reaches that far.
  std::array<std::uint8_t, 40> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i < colours.size())
      bytes[i] = static_cast<std::uint8_t>(colours[i]);
    else if (i < kDefaultColourString.size())
      bytes[i] = kDefaultColourString[i];
  }
  return bytes;
}

void SetMonochromeSet() {
  SetEditColours(15, 15);
  SetWindowColours(15, 7, 15, 112, 7, 15, 7, 15, 15);
  SetMessageBoxColours(112, 15, 7, 112);
  SetViewerColours(15, 15, 7, 15);
  SetEditorColours(15, 15, 7, 15);
  PickerColour1 = 15;
  PickerColour2 = 12;
  PickerColour3 = 14;
  PickerColour4 = 3;
  PickerColour5 = 11;
}

}  // namespace

void SetSetupColours() {
  if (!ColourDisplay) {
    SetMonochromeSet();
    return;
  }
  const auto b = SetupColourBytes();
  // Takes the one-based position of the colour string, so at(1) reads b[0]. Position 6 feeds both
  // the window and the edit colours.
  auto at = [&](int position) { return b[static_cast<std::size_t>(position - 1)]; };
  SetWindowColours(at(1), at(2), at(3), at(4), at(5), at(6), at(8), at(9), at(10));
  SetMessageBoxColours(at(15), at(16), at(17), at(18));
  SetEditColours(at(20), at(6));
  SetBackgroundColours(at(21), at(22), at(23), at(24), at(25));
  SetViewerColours(at(26), at(27), at(28), at(29));
  SetEditorColours(at(30), at(31), at(32), at(33));
  PickerColour1 = at(34);
  PickerColour2 = at(35);
  PickerColour3 = at(36);
  PickerColour4 = at(37);
  PickerColour5 = at(38);
}

namespace {
void DrawSetupHeader();
}  // namespace

void ApplySetupColours() {
  SetSetupColours();
  FillScreen(BackgroundChar, BackgroundColour);
  DrawSetupHeader();
}

std::string SetupTitleText() {
  return std::string(" VELDRA ") + VersionText() + " for " + kPlatformName + " setup program";
}

namespace {

// The title rows: a frame over rows 1 to 4 with the program's name, version
// and platform, the rule on the second-to-last row and an empty status row.
void DrawSetupHeader() {
  // With centring off, the coordinates below count from the corner of the real screen. It is
  // switched on again at the end, whatever it was before.
  SetScreenCentring(false, false);
  const std::uint8_t w = ScreenCols, h = ScreenRows;
  DrawPlainFrame(1, 1, w, 4, HeaderBoxColour);
  // Blanks the inside of the frame, 78 cells from column 2 on an 80-column screen. This has to
  // come before the two texts, or it would wipe them.
  for (std::uint8_t row = 2; row <= 3; ++row)
    WriteColoredAt(2, row, HeaderBoxColour, "", static_cast<std::uint8_t>(w - 2));
  // 0xCD is the double horizontal line of code page 437. On a 25-row screen the rule is on row 24
  // and the status row is 25.
  WriteColoredAt(1, static_cast<std::uint8_t>(h - 1), HeaderRuleColour, std::string(w, '\xCD'));
  WriteColoredAt(1, h, StatusColour, "", w);
  WriteColoredAt(3, 2, HeaderTextColour, SetupTitleText());
  WriteColoredAt(3, 3, HeaderTextColour, std::string(" ") + kSuiteNotice);
  SetScreenCentring(true, true);
}

}  // namespace

char RunLinesBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  for (const auto& line : lines) box.AddLine(line);
  for (const auto& button : buttons) box.AddButton(button);
  const char answer = box.Run();
  box.Done();
  return answer;
}

void ShowOkBox(const std::vector<std::string>& lines) { RunLinesBox(lines, {"Ok"}); }

void ResetSetupScreenForTests() {
  PickerColour1 = 15;
  PickerColour2 = 12;
  PickerColour3 = 14;
  PickerColour4 = 3;
  PickerColour5 = 11;
}

}  // namespace veldra
