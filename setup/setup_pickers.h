#pragma once
// The small modal windows of the setup screens that pick or edit a value of
// the loaded setup (Setup must be loaded): an AKA, a set of AKAs for SEEN-BY
// lines, an archiver, an AreaMgr uplink, an origin line and a set of
// weekdays, with the short texts that show such a value inside a form.
//
// Every window can be left with Esc; a picker then answers the value it was
// given. Pickers never accept an unset AKA or uplink, an empty origin line or
// an undefined archiver: Enter on one leaves the cursor where it is.
#include <cstdint>
#include <iterator>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "foundation/setup_file.h"

namespace veldra {

// ---- AKAs: index 0 is the main address, 1..40 "Aka 1".."Aka 40" ----
inline constexpr int kAkaCount = static_cast<int>(std::size(Setup.Akas));
// An AKA counts as set when its zone is not 0.
bool AkaIsSet(int index);

// Mode 0: the 41 AKAs; mode 1 adds a first item "Match", mode 2 "Setup".
// The AKA index, -1 for that first item, the given value after Esc.
std::int8_t PickAka(std::int8_t current, std::uint8_t mode, std::uint8_t helpTopic);
// The same window with every address editable (the System form).
void EditAkaAddresses(std::uint8_t helpTopic);

// ---- archivers: 0 NONE, 1..10 the setup's archivers, 11 EAC (the converter) ----
inline constexpr std::uint8_t kArchiverEac = 11;
// Mode 0: only the ten archivers (1..10); mode 1 "NONE" first; mode 2 also
// "EAC" last.
std::uint8_t PickArchiver(std::uint8_t current, std::uint8_t mode, std::uint8_t helpTopic);
// "NONE", the extension padded to 4, "EAC "; nothing for other values.
void ShowArchiverName(std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::uint8_t value);

// ---- weekdays: bits 0..6 Sunday..Saturday, bit 7 All ----
inline constexpr std::uint8_t kAllDays = 0x80;

// ---- For tests ----

// Enter on a set AKA switches its bit (bit i of byte i / 8).
void PickSeenByAkas(SeenByList& set, std::uint8_t helpTopic);
// 0 Anyone, 1..20 the setup's uplinks.
std::uint8_t PickAreaMgrUplink(std::uint8_t current);
// 0 random, 1..20 the setup's origin lines.
std::uint8_t PickOriginLine(std::uint8_t current, std::uint8_t helpTopic);
void PickDaysOfWeek(std::uint8_t& days, std::uint8_t helpTopic);
// "SMTWTFS" for All; else a letter for each day set and "-" for the others.
void DaysOfWeekText(std::uint8_t days, std::uint8_t x, std::uint8_t y, std::uint8_t colour);
std::string DaysOfWeekString(std::uint8_t days);

}  // namespace veldra
