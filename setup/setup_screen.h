#pragma once
// The screen of the configuration program: the kit's colours taken from the
// setup's colour string (or the fixed monochrome set), the title rows, and
// message boxes whose lines are given one by one (paths hold "/", which the
// kit's ready-made boxes would take as a line break).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

// The colour string used while the setup's own (offset 15795) is empty: one
// attribute byte per screen element, position k at index k - 1.
inline constexpr std::array<std::uint8_t, 38> kDefaultColourString = {
    0x0B, 0x01, 0x1E, 0x71, 0x07, 0x03, 0x03, 0x07, 0x0E, 0x0E, 0x02, 0x00, 0x00,
    0x00, 0x70, 0x1E, 0x10, 0x70, 0x00, 0x21, 0xB1, 0x07, 0x71, 0x70, 0x01, 0x3F,
    0x3F, 0x30, 0x70, 0x0B, 0x3F, 0x07, 0x0F, 0x0F, 0x0C, 0x0E, 0x03, 0x0B};

// The colours of the setup screens' own pick lists (the fileecho picker).
extern std::uint8_t PickerColour1;
extern std::uint8_t PickerColour2;
extern std::uint8_t PickerColour3;
extern std::uint8_t PickerColour4;
extern std::uint8_t PickerColour5;

// Sets the kit's colours from the setup (or the monochrome set on a display
// without colour); nothing is drawn.
void SetSetupColours();
// SetSetupColours, then the background over the whole screen and the title
// rows.
void ApplySetupColours();

// A message box without title over the lines as given, with the buttons;
// the first character of the chosen button, or the key that ended it (Esc).
char RunLinesBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons);
// The same with the one button "Ok".
void ShowOkBox(const std::vector<std::string>& lines);

// ---- For tests ----

// The text of title row 2 (from column 3).
std::string SetupTitleText();
void ResetSetupScreenForTests();

}  // namespace veldra
