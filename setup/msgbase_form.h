#pragma once
// The message-base setting of the setup screens: a format (a MsgBaseType
// byte), an echo tag, a path and a board number, edited in the small window
// "Msg base" and shown as one line inside larger forms.
//
// "None" is no format of its own: it is stored as Hudson with board 0 and an
// empty tag and path, which MessageBaseText shows as an empty line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldra {

// Edits the four values in place; there is no cancel. Esc, F9 and F10 leave
// the window, except that a *.MSG path naming the setup's netmail or
// netmail-out directory is refused until it is changed. The compact form has
// no "Echo tag" row. EzyCom and GoldBase boards go up to 1024, or 1536 when
// FILEAREA.VDR was compiled for BBS type 12.
void EditMessageBase(std::uint8_t& type, std::string& tag, std::string& path, std::uint16_t& board,
                     bool allowNetmail, bool allowNone, bool compact, std::uint8_t helpTopic);

// Writes that line at (x, y) in the colour, padded to the width.
void MessageBaseText(std::uint8_t type, std::string_view tag, std::string_view path, std::uint16_t board,
                     std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::uint8_t width);

// ---- For tests ----

// The line MessageBaseText writes for a width; nullopt when it writes
// nothing at all (Null).
std::optional<std::string> MessageBaseLine(std::uint8_t type, std::string_view tag, std::string_view path,
                                           std::uint16_t board, std::uint8_t width);

}  // namespace veldra
