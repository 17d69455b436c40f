#pragma once
// Small steps that the TIC run, magic names, hatching and forwarding share:
// the seen-by test on CurTic, the weekday mask of hatch and magic entries,
// the macros of hatch descriptions, CurTic for a file hatched from a
// directory, the copy of a connected-systems table into a forward list, the
// directory test, the detail lines the log gets for every TIC, and the
// per-fileecho statistics of received files.
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/tic_rec.h"
#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "foundation/textbuf.h"

namespace veldra {

// True when address is in CurTic's seen-by list. Otherwise, with add, it is
// appended (while the list holds fewer than 512), and the result is whether
// it is the TIC's FROM or ORIGIN when alsoFromOrigin is set, else false.
bool IsInTicSeenBy(const netaddress& address, bool add, bool alsoFromOrigin);

// A weekday mask (bit 0 Sunday ... bit 6 Saturday, bit 7 every day) lets
// today pass.
bool IsWeekdayAllowed(std::uint8_t mask);

// Expands a hatch description for the current file (FoundName, FoundTime):
// "%D", then "%d", is the day of the year of the file's date, "%n" (n
// decimal digits) the n-th character of the file's name; any other "%"
// stays. The text stays within 2000 characters: a macro whose value would
// not fit is left as it is. "Nodelist update %10%11%12" for NODEDIFF.A23
// becomes "Nodelist update A23".
void ExpandHatchDescMacros(StringRecord& description);

// Fills CurTic anew for the current file (FoundDir, FoundName, FoundSize,
// FoundTime) hatched into the fileecho tag: a HATCH TIC from the main
// address, carrying this system's hatch proof, with the description's first
// line as DESC and the whole as LDESC when longer. The CRC is computed with
// computeCrc, else the one in CurTic is kept.
void PrepareHatchTic(std::string_view areaTag, const StringRecord& description, std::string_view replaces,
                     std::string_view magic, bool computeCrc);

// The forward list becomes the used entries of table (address and flags).
void CopyExportList(const ExportArray& table, ExportArray_type2& list);

// path (a trailing "/" allowed) names an existing directory.
bool IsValidDirectory(const std::string& path);

// The detail lines of one TIC: an empty line, then "Processing T from A ú
// (creator)" (or "Hatching new file"), "Area", "File", "Desc", "Rplc",
// "Crc", a "Warn" line for each "|"-separated warning, "Rel", the "Path"
// lines, the duplicate warning and the incoming cost.
void LogTicDetails(const std::string& ticName, const std::string& warnings, bool duplicateWarning);

// The template item of the current file (CurTic, CurFileEcho) under the
// given name, size and time: the addresses, the fileecho's group, tag and
// description, REPLACES, the CRC and the description (the long one when the
// fileecho's description mode asks for it and the TIC has one), zeroed
// first. MAGIC, the costs and the pass-through flag are the caller's.
void FillTicItem(ToBeRepRec& item, const std::string& fileName, std::int32_t fileSize, std::int64_t fileTime);

// Counts the current file (FoundSize) in CurFileEcho's statistics of
// received files and writes the fileecho back.
void UpdateAreaStatistics();

}  // namespace veldra
