#pragma once
// The PC key codes: what the terminal's decoder delivers and what the kit,
// its callers and the programs react to. A plain key is its character; an
// extended key is the character 0 followed by its scan code, so a scan code
// can equal a character (72 is both "H" and Up) and only the 0 before it
// tells them apart.
//
// The names sit in namespace veldra rather than veldra::platform because
// they are the vocabulary of every screen, not a service of the platform.
#include <cstdint>

namespace veldra {

// Characters of the keys that have no glyph of their own.
namespace key {
inline constexpr char Backspace = 8, Tab = 9, CtrlJ = 10, Enter = 13, CtrlN = 14, CtrlT = 20,
                      CtrlX = 24, CtrlY = 25, CtrlZ = 26, Esc = 27;
}

// Scan codes of the extended keys.
namespace scan {
inline constexpr std::uint8_t ShiftTab = 15, AltD = 32, AltZ = 44, F1 = 59, F2 = 60, F3 = 61,
                              F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67, F10 = 68,
                              Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79,
                              Down = 80, PgDn = 81, Ins = 82, Del = 83, CtrlLeft = 115,
                              CtrlRight = 116, CtrlEnd = 117, CtrlPgDn = 118, CtrlHome = 119,
                              CtrlPgUp = 132, F11 = 133, F12 = 134, CtrlUp = 141, CtrlDown = 145,
                              CtrlIns = 146, CtrlDel = 147;
}

}  // namespace veldra
