#pragma once
// Keys for test scripts (platform::SetScriptedKeysForTests, KeyDecoder
// results) in the PC codes of platform/keys.h: a plain key is its character,
// an extended key the character 0 followed by its scan code.
#include <cstdint>
#include <string>

#include "platform/keys.h"

// Tests take them with `using namespace testing::keys;`.
namespace veldra::testing::keys {

inline std::string Ext(std::uint8_t scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }

inline const std::string kEnter(1, key::Enter), kEsc(1, key::Esc), kTab(1, key::Tab),
    kBackspace(1, key::Backspace), kCtrlN(1, key::CtrlN), kCtrlT(1, key::CtrlT), kCtrlX(1, key::CtrlX),
    kCtrlY(1, key::CtrlY), kCtrlZ(1, key::CtrlZ);

inline const std::string kF1 = Ext(scan::F1), kF2 = Ext(scan::F2), kF3 = Ext(scan::F3), kF4 = Ext(scan::F4),
                         kF5 = Ext(scan::F5), kF6 = Ext(scan::F6), kF7 = Ext(scan::F7), kF9 = Ext(scan::F9),
                         kF10 = Ext(scan::F10);
inline const std::string kHome = Ext(scan::Home), kEnd = Ext(scan::End), kUp = Ext(scan::Up),
                         kDown = Ext(scan::Down), kLeft = Ext(scan::Left), kRight = Ext(scan::Right),
                         kPgUp = Ext(scan::PgUp), kPgDn = Ext(scan::PgDn), kIns = Ext(scan::Ins),
                         kDel = Ext(scan::Del), kShiftTab = Ext(scan::ShiftTab), kAltD = Ext(scan::AltD);
inline const std::string kCtrlLeft = Ext(scan::CtrlLeft), kCtrlRight = Ext(scan::CtrlRight),
                         kCtrlHome = Ext(scan::CtrlHome), kCtrlEnd = Ext(scan::CtrlEnd),
                         kCtrlPgUp = Ext(scan::CtrlPgUp), kCtrlPgDn = Ext(scan::CtrlPgDn);

}  // namespace veldra::testing::keys
