#pragma once
// The picture-mask line editor and the number editors built on it.
//
// EditPictureField edits one line of text in place: a text of fixed maximum
// length shown in a window of a given width, every position governed by one
// character of a picture. Data positions of the picture:
//   X  any character of code 2 or above       U  the same, upper-cased
//   8  0-9                                    9  0-9 ( ) + - .
//   7  0-9 .                                  A  file-name characters, upper-cased
//   K  0-9 A-Z, upper-cased                   L  blank to '_', upper-cased, blank stored as '_'
//   M  0-9 . / :                              S  0-9 * . / :
//   N  0-9 :                                  F  + , 0-9 A-Z, upper-cased
//   G  A-Z, upper-cased                       Z  A-Z not in the text yet, upper-cased
//   H  blank 0-9 A-F, upper-cased
//   P  the "A" characters and "/", kept as typed (the kit's own path picture,
//      so that Linux paths keep their case)
// Every other picture character is a literal that stands in the text at its
// position. An empty picture means "X" throughout.
//
// The terminator set ends the edit: plain characters (13 Enter), and members
// that stand for extended keys, reported as their scan code:
//   2 PgUp (73)  3 PgDn (81)  5 Up (72)  14 Home (71)  15 Ctrl-PgDn (118)
//   16 F10 (16)  17 F9 (17)  18 End (79)  21 Ctrl-PgUp (132)  23 Ctrl-Home (23)
//   24 Down (80) 26 Ctrl-End (26)  202-208 F2-F8 (only from the function key)
// Member 0 keeps the old text when the first key is typed. Esc always ends
// the edit once nothing was typed; after typing, it restores the old text.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/strings.h"

namespace veldra {

// F9 as EditPictureField reports it when 17 is a terminator.
inline constexpr char kPictureF9 = 17;

// A picture whose length differs from the maximum length and a number field
// without digits end the program through KitMisuse (ui/screen.h).

// The block (code page 437) that stands for each character of a masked text.
inline constexpr unsigned char kMaskChar = 254;

// Edits text (at most maxLength characters) in a window of width columns at
// (x, y). lastKey receives the key that ended the edit. Masked, every
// character of the text is drawn as kMaskChar while it is edited and after
// (passwords).
void EditPictureField(std::string& text, std::uint8_t maxLength, std::uint8_t width,
                      std::uint8_t x, std::uint8_t y, CharSet terminators, char& lastKey,
                      std::string_view picture, bool masked = false);

// Edits a real number between minimum and maximum with the given digits
// before the point and decimals after it. A value typed outside the bounds is
// replaced by the maximum and edited again.
void EditNumberField(double& value, std::uint16_t digits, std::uint16_t decimals,
                     std::uint16_t x, std::uint16_t y, const CharSet& terminators, double minimum,
                     double maximum, char& lastKey);
// An integer between the bounds, as many digits as the maximum has.
void EditLongIntField(std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                      std::uint8_t x, std::uint8_t y, const CharSet& terminators, char& lastKey);

// ---- For tests ----

void EditWordField(std::uint16_t& value, std::uint16_t minimum, std::uint16_t maximum,
                   std::uint8_t x, std::uint8_t y, const CharSet& terminators, char& lastKey);

}  // namespace veldra
