#pragma once
// The TIC record (the one TIC file a run is working on) and the queued-file
// record of the new-file report queue "toberep.vdr" with its index entry.
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

inline constexpr int kTicMaxPath = 35;
inline constexpr int kTicMaxSeenBy = 512;
inline constexpr int kTicMaxExtra = 10;

// Cleared to zero before each TIC is read.
struct TICrec {
  FileEchoTagStr Area;         // upper-cased
  netaddress Origin;
  netaddress ToAddr;
  netaddress From;
  PStr<255> FileName;          // upper-cased
  PStr<255> Desc;
  char LDesc[kStringRecordSize];  // NUL-terminated, lines separated by CR
  PStr<8> Crc;                 // 8 upper-case hex digits
  PStr<80> Path[kTicMaxPath];
  std::uint8_t PathCount;
  netaddress SeenBy[kTicMaxSeenBy];
  U16le SeenByCount;
  PStr<20> Pw;                 // upper-cased
  PBool Hatch;
  PStr<55> Pth;
  I32le FileDate;              // seconds since 1970, local
  I32le Size;
  PStr<255> ReplacesName;      // upper-cased
  PStr<20> MagicName;          // upper-cased
  PStr<120> CreatedBy;
  I32le Release;
  PStr<55> AreaDesc;
  PStr<80> ExtraLines[kTicMaxExtra];
  std::uint8_t ExtraCount;
  PBool AutoAdded;
  PBool SpareFlag;
  F64le Cost;                  // the TIC's value divided by 100
  I32le HatchSec;
  PBool CopyFileOnly;
};
VELDRA_RECORD(TICrec, 10891);
VELDRA_OFFSET(TICrec, Area, 0);
VELDRA_OFFSET(TICrec, Origin, 41);
VELDRA_OFFSET(TICrec, ToAddr, 49);
VELDRA_OFFSET(TICrec, From, 57);
VELDRA_OFFSET(TICrec, FileName, 65);
VELDRA_OFFSET(TICrec, Desc, 321);
VELDRA_OFFSET(TICrec, LDesc, 577);
VELDRA_OFFSET(TICrec, Crc, 2578);
VELDRA_OFFSET(TICrec, Path, 2587);
VELDRA_OFFSET(TICrec, PathCount, 5422);
VELDRA_OFFSET(TICrec, SeenBy, 5423);
VELDRA_OFFSET(TICrec, SeenByCount, 9519);
VELDRA_OFFSET(TICrec, Pw, 9521);
VELDRA_OFFSET(TICrec, Hatch, 9542);
VELDRA_OFFSET(TICrec, Pth, 9543);
VELDRA_OFFSET(TICrec, FileDate, 9599);
VELDRA_OFFSET(TICrec, Size, 9603);
VELDRA_OFFSET(TICrec, ReplacesName, 9607);
VELDRA_OFFSET(TICrec, MagicName, 9863);
VELDRA_OFFSET(TICrec, CreatedBy, 9884);
VELDRA_OFFSET(TICrec, Release, 10005);
VELDRA_OFFSET(TICrec, AreaDesc, 10009);
VELDRA_OFFSET(TICrec, ExtraLines, 10065);
VELDRA_OFFSET(TICrec, ExtraCount, 10875);
VELDRA_OFFSET(TICrec, AutoAdded, 10876);
VELDRA_OFFSET(TICrec, SpareFlag, 10877);
VELDRA_OFFSET(TICrec, Cost, 10878);
VELDRA_OFFSET(TICrec, HatchSec, 10886);
VELDRA_OFFSET(TICrec, CopyFileOnly, 10890);

// One file queued for the new-file reports (and written into bill files).
struct ToBeRepRec {
  PStr<255> FileName;
  I32le Size;
  I32le FileDate;
  netaddress From;
  netaddress Origin;
  std::uint8_t Group;
  PStr<80> Area;
  PStr<50> AreaDesc;
  PStr<255> ReplacesName;
  PStr<20> MagicName;
  I32le Crc;
  F64le Cost;
  F64le UnitCost;
  std::uint8_t UnitSize;       // FileCostUnit
  U16le DescLength;            // description length + 1, as queued
  PBool PassThru;
  F64le DownTime;
  std::uint8_t reserved_722[26];
  char Description[kStringRecordSize];
};
VELDRA_RECORD(ToBeRepRec, 2749);
VELDRA_OFFSET(ToBeRepRec, FileName, 0);
VELDRA_OFFSET(ToBeRepRec, Size, 256);
VELDRA_OFFSET(ToBeRepRec, FileDate, 260);
VELDRA_OFFSET(ToBeRepRec, From, 264);
VELDRA_OFFSET(ToBeRepRec, Origin, 272);
VELDRA_OFFSET(ToBeRepRec, Group, 280);
VELDRA_OFFSET(ToBeRepRec, Area, 281);
VELDRA_OFFSET(ToBeRepRec, AreaDesc, 362);
VELDRA_OFFSET(ToBeRepRec, ReplacesName, 413);
VELDRA_OFFSET(ToBeRepRec, MagicName, 669);
VELDRA_OFFSET(ToBeRepRec, Crc, 690);
VELDRA_OFFSET(ToBeRepRec, Cost, 694);
VELDRA_OFFSET(ToBeRepRec, UnitCost, 702);
VELDRA_OFFSET(ToBeRepRec, UnitSize, 710);
VELDRA_OFFSET(ToBeRepRec, DescLength, 711);
VELDRA_OFFSET(ToBeRepRec, PassThru, 713);
VELDRA_OFFSET(ToBeRepRec, DownTime, 714);
VELDRA_OFFSET(ToBeRepRec, reserved_722, 722);
VELDRA_OFFSET(ToBeRepRec, Description, 748);

// In the queue file an entry is the first 749 bytes of the record followed by
// DescLength bytes of description text.
inline constexpr std::size_t kToBeRepHeadSize = 749;

struct ToBeRepIDX {
  std::uint8_t Group;
  I32le Position;              // byte position of the entry in "toberep.vdr"
};
VELDRA_RECORD(ToBeRepIDX, 5);
VELDRA_OFFSET(ToBeRepIDX, Group, 0);
VELDRA_OFFSET(ToBeRepIDX, Position, 1);

// One TIC line taken apart: the keyword upper-cased with a ":" directly
// behind it dropped, and the value, the rest of the line after the first
// blank, with leading and trailing blanks removed except for LDESC. A line
// end (CR, LF) is not part of the value. False for a line without keyword.
struct TicLine {
  std::string keyword;
  std::string value;
};
bool SplitTicLine(std::string_view line, TicLine& out);

// Value encodings of the TIC keywords.
// HATCHSEC: up to 8 hexadecimal digits; 0 when the value is not that.
std::int32_t TicHexValue(std::string_view value);

// Fills the fields of tic that the keyword's value sets, for the keywords
// without an address value (AREA, FILE, DESC, LDESC, CRC, PW, HATCH, PTH, SIZE,
// REPLACES, MAGIC, CREATED, RELEASE, AREADESC, COST, HATCHSEC,
// COPYFILEONLY). False for a keyword it does not handle (the address lines
// ORIGIN, TO, FROM, PATH, SEENBY, and the keywords a TIC reader ignores).
// TO is only taken when the value holds no ","; TicToValueTaken tells.
bool ApplyTicLine(TICrec& tic, const TicLine& line);
bool TicToValueTaken(std::string_view value);

// Appends a PATH line (false when 35 are held) and a seen-by address (false
// when 512 are held or the address is already present).
bool AddTicPath(TICrec& tic, std::string_view line);
bool AddTicSeenBy(TICrec& tic, const netaddress& address);

// ---- For tests ----

// More value encodings of the TIC keywords.
// CRC: upper-cased, padded on the left with "0" to 8 digits; false (and
// nothing set) when the value is not 1 to 8 hexadecimal digits.
bool NormaliseTicCrc(std::string_view value, std::string& crc);
// COST: the value divided by 100; 0 when the value is not a number.
double TicCostValue(std::string_view value);
// SIZE and RELEASE: a decimal number; 0 when the value is not one or does not
// fit 32 bits.
std::int32_t TicDecimalValue(std::string_view value);
// Appends one LDESC line after a CR while the text stays within 2000
// characters; false when it did not fit.
bool AppendTicLongDesc(TICrec& tic, std::string_view line);

}  // namespace veldra
