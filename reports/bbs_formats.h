#pragma once
// The file lists and file databases of the BBS packages whose file areas the
// system serves: which files each package keeps, how their names are formed,
// every record layout byte for byte, the five date encodings, the lines of
// the text lists and the 8.3 name padding. filesbbs.h reads them; the
// updater writes them.
//
// Every list is of one kind: the BBSType of its package (the byte at 0 of
// FILEAREA.VDR's header), or 0 for a plain "FILES.BBS". Directories are the
// header's: the first (the BBS system directory), the second (the package's
// configuration and SYSINFO.BBS) and the file-base directory. The list name,
// the area number and the board number come from the area's FileAreaRecord.
// Names are formed by plain concatenation; where a name goes down into a
// subdirectory (kinds 6 and 12) "/" stands between the two.
//
//   kind            files (record size)
//   0, 5 ProBoard   text list "FILES.BBS" in the area path; ProBoard adds
//                   first + "FILESIDX.PB" (15-byte entries, opened as 1)
//   4  Ezycom       1 list name (110), 2 first + "FFIDX.EZY" (16),
//                   3 second + "SYSINFO.BBS" (168)
//   6  RA 2.xx      1 base + "HDR/FDB<n>.HDR" (194), 2 base + "IDX/FDB<n>.IDX"
//                   (41), 3 base + "TXT/FDB<n>.TXT" (1); n unpadded decimal
//   7, 14 Renegade  1 list name (149), 2 first + "EXTENDED.DAT" (51)
//   10 Telegard 2.7 1 list name (149), 2 first + "VERBOSE.DAT" (51)
//   12 EzyCom 1.10  1 list + "AREA<k>/FLH<nnnnn>.BBS" (128), 2 first +
//                   "FFIDX.BBS" (20), 5 list + "AREA<k>/FLT<nnnnn>.BBS" (1);
//                   k = (area - 1) div 100 + 1, nnnnn the area in 5 digits
//   13 TAG          1 list + ".DIR" (150)
//   19 Telegard 3.0 1 list + ".FB" (145), 2 list + ".FBE" (257),
//                   3 first + "FILES.IDX" (25)
//   21 SynchroNet   1 list + ".DAT" (118), 2 ".IXB" (22), 3 ".EXB" (512),
//                   4 ".DAB" (4)
//   23 Concord      1 list + ".HDR" (30), 2 list + ".TXT" (1)
//   25 ShotGun      1 first + "FA000000.DAT" (304), 2 first + "FA<board in 6
//                   digits>.DAT" (304), 3 list + ".FIL" (72), 4 list + ".TXT" (47)
//   32              1 list + ".FA" (96), 2 list + ".FAD" (1), 3 first +
//                   "QFILES.IDX" (21)
//   33              1 list name (127), 2 first + "EXTENDED.DAT" (51)
//   8, 9, 11, 17, 20, 28, 30 and every other kind: a text list, the list name
//
// Where a record points into another file: RA's HDR 170 and IDX 37 are byte
// offsets into TXT (each description ends in one NUL); EzyCom 1.10's FLH 0 is
// a byte offset into FLT (CR, NUL); Renegade/Telegard 2.7's 131 is a block of
// EXTENDED.DAT/VERBOSE.DAT (block b = records 4b..4b+3, kind 14 9b..9b+8);
// type 33's 117 is the first EXTENDED.DAT record and 121 the count; Telegard
// 3.0's .FB 59 and .FBE 243 chain .FBE records (-1 ends); SynchroNet's .IXB
// 11 is a 3-byte offset into .DAT, and .DAT record i owns .EXB block i;
// Concord's .HDR 23 and type 32's .FA 13 are byte offsets into .TXT/.FAD;
// ShotGun's .FIL 21 is the first .TXT record counted from 1, 25 the count.
// All of them come from outside: readers check every offset and count
// against the file before they follow it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "datafiles/filearea_list.h"
#include "foundation/packed.h"

namespace veldra {

// ---------------------------------------------------------------------------
// Kinds

enum BbsKind : std::uint8_t {
  bkPlainList = 0,
  bkEzycom = 4,
  bkProBoard = 5,
  bkRemoteAccess = 6,
  bkRenegade = 7,
  bkPCBoard = 8,
  bkSpitFire = 9,
  bkTelegard27 = 10,
  bkTriBBS = 11,
  bkEzyCom110 = 12,
  bkTag = 13,
  bkRenegadeNew = 14,
  bkTBBS = 17,
  bkTelegard30 = 19,
  bkTriBBS10 = 20,
  bkSynchroNet = 21,
  bkConcord = 23,
  bkShotGun = 25,
  bkType28 = 28,
  bkType30 = 30,
  bkType32 = 32,
  bkType33 = 33,
};

// Kinds kept in record files (a database), and kinds kept in a text list
// named by the area's list name.
bool IsDatabaseKind(std::uint8_t kind);
bool IsTextListKind(std::uint8_t kind);
// Database kinds whose files are named after the area's list name (all but
// RemoteAccess, whose files are named after the area number).
bool DatabaseNeedsListName(std::uint8_t kind);

// One file of a kind: its name as formed, and its record size; an empty name
// marks a slot the kind does not use.
struct BbsFileSpec {
  std::string name;
  std::uint32_t recordSize = 0;
};
inline constexpr std::size_t kBbsFileSlots = 5;
using BbsFileSet = std::array<BbsFileSpec, kBbsFileSlots>;

// Files 1 to 5 of a database kind for one area (all slots empty for other
// kinds).
BbsFileSet BbsDatabaseFiles(std::uint8_t kind, const FileAreaHeader& hdr, const FileAreaRecord& area);
// EzyCom 1.10's counters beside the database: SYSINFO.BBS in the second
// directory and list name + "FLCOUNT.BBS" (one Word per area, record area - 1).
std::string EzyCom110SysInfoName(const FileAreaHeader& hdr);
std::string EzyCom110CountName(const FileAreaRecord& area);
// first directory + "FILESIDX.PB".
std::string ProBoardIndexName(const FileAreaHeader& hdr);

// ---------------------------------------------------------------------------
// Date encodings. File times are seconds since 1970 in local time. Unix
// times in the BBS files are reckoned with the processor's hour offset from
// UTC, the rule of the TIC path lines.

// 'MM-DD-YY' or 'MM/DD/YY': characters 1-2 the month, 4-5 the day and 7 on
// (up to 4) the year; separators are not checked. A two-digit year below 80
// is 20xx, else 19xx; a year of 100 or more is taken as written. False, with
// t unchanged, unless all three convert, the month is 1-12 and the day 1-31.
bool DateTextToFileTime(std::string_view text, std::int64_t& t);
// The local date of t as 'MM-DD-YY' with the separator given.
std::string FileTimeToDateText(std::int64_t t, char separator);

// Whole days by which the date lies after 1985-01-01, 0 when it is not
// later, 65535 at most.
std::uint16_t FileTimeToDays1985(std::int64_t t);
std::int64_t Days1985ToFileTime(std::uint16_t days);  // local midnight

// EzyCom's date word: the file time div 65536, less 33; read back as
// (word + 33) x 65536.
std::uint16_t FileTimeToEzyDate(std::int64_t t);
std::int64_t EzyDateToFileTime(std::uint16_t word);

// The packed DOS date and time of the local calendar: bits 25-31 year -
// 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds / 2.
// A year before 1980 is packed as 1980, one after 2107 as 2107.
std::uint32_t FileTimeToDosPacked(std::int64_t t);
// False, with t unchanged, unless the value is a date that exists and a
// time of day.
bool DosPackedToFileTime(std::uint32_t packed, std::int64_t& t);

// The stored date fields, one type per encoding.
struct FileTime32 {  // a file time as is
  I32le raw;
  std::int64_t fileTime() const { return raw.get(); }
  void setFileTime(std::int64_t t) { raw.set(static_cast<std::int32_t>(t)); }
};
struct UnixTime32 {  // seconds since 1970-01-01 00:00:00 UTC, by the processor's hour offset
  I32le raw;
  std::int64_t fileTime() const;
  void setFileTime(std::int64_t t);
};
// A packed DOS date-time (RemoteAccess). Read as seconds since 1970 when it
// is no valid packed value: the databases this system wrote before held
// those.
struct DosPackedTime32 {
  U32le raw;
  std::int64_t fileTime() const;
  void setFileTime(std::int64_t t) { raw.set(FileTimeToDosPacked(t)); }
};
struct EzyDateWord {
  U16le raw;
  std::int64_t fileTime() const { return EzyDateToFileTime(raw.get()); }
  void setFileTime(std::int64_t t) { raw.set(FileTimeToEzyDate(t)); }
};
struct Days1985Word {
  U16le raw;
  std::int64_t fileTime() const { return Days1985ToFileTime(raw.get()); }
  void setFileTime(std::int64_t t) { raw.set(FileTimeToDays1985(t)); }
};
using DateText8 = PStr<8>;  // 'MM/DD/YY'
VELDRA_RECORD(FileTime32, 4);
VELDRA_RECORD(UnixTime32, 4);
VELDRA_RECORD(DosPackedTime32, 4);
VELDRA_RECORD(EzyDateWord, 2);
VELDRA_RECORD(Days1985Word, 2);

// ---------------------------------------------------------------------------
// 8.3 padding

enum class PadForm : std::uint8_t {
  Plain,     // 'NAME    .EXT', 'NAME        ' (FFIDX.EZY, FFIDX.BBS)
  Dotted,    // 'NAME    .EXT', 'NAME    .   ' (kinds 7, 10, 13, 14, 19, 32, 33)
  Undotted,  // 'NAME    EXT', 11 characters (kinds 21 and 23)
};
// The name (at most 12 characters) split at its first dot, the part before
// it padded with blanks to 8, the dot and extension behind, padded to 12.
std::string PadFileName83(std::string_view name, PadForm form);
// The name back from its padded form: a dot goes in after position 8 when
// the text is longer than 8 and position 9 holds none, then every blank is
// removed and, with dropTrailingDot, a final dot.
std::string UnpadFileName83(std::string_view padded, bool dropTrailingDot);

// Characters stored without a length byte (padded names of kinds 21 and 23,
// ProBoard's index names, SynchroNet's text fields).
template <std::size_t N>
struct FixedChars {
  char data[N];
  std::string_view view() const { return std::string_view(data, N); }
  // Cuts at N and fills the rest with fill.
  void assign(std::string_view s, char fill) {
    for (std::size_t i = 0; i < N; ++i) data[i] = i < s.size() ? s[i] : fill;
  }
};

// A little-endian 3-byte number (SynchroNet's .DAT offsets).
struct U24le {
  std::uint8_t b[3];
  std::uint32_t get() const { return b[0] | (b[1] << 8) | (static_cast<std::uint32_t>(b[2]) << 16); }
  void set(std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
  }
};
VELDRA_RECORD(U24le, 3);

// ---------------------------------------------------------------------------
// Record layouts. Strings are length-prefixed (PStr<n> takes n + 1 bytes);
// fields not named are written as zero and carried over as they are.

// Ezycom (kind 4), file 1, one record per file. An entry has a name; a search
// passes over entries whose description begins with "/".
struct EzyFileRec {
  PStr<12> Name;         // as given
  PStr<50> Description;  // first 255 characters without CRs, cut to 50
  I32le Size;
  EzyDateWord FileDate;
  std::uint8_t Flags;    // bit 5 (32): deleted
  std::uint8_t reserved_71;
  PStr<35> Uploader;
  std::uint8_t reserved_108[2];
};
VELDRA_RECORD(EzyFileRec, 110);
VELDRA_OFFSET(EzyFileRec, Description, 13);
VELDRA_OFFSET(EzyFileRec, Size, 64);
VELDRA_OFFSET(EzyFileRec, FileDate, 68);
VELDRA_OFFSET(EzyFileRec, Flags, 70);
VELDRA_OFFSET(EzyFileRec, Uploader, 72);
VELDRA_OFFSET(EzyFileRec, reserved_108, 108);
inline constexpr std::uint8_t kEzyDeleted = 32;

// FFIDX.EZY, one index for all areas.
struct EzyIndexRec {
  PStr<12> Name;  // padded, plain
  U16le Area;
  std::uint8_t Deleted;  // 1 deleted, 0 valid
};
VELDRA_RECORD(EzyIndexRec, 16);
VELDRA_OFFSET(EzyIndexRec, Area, 13);
VELDRA_OFFSET(EzyIndexRec, Deleted, 15);

// SYSINFO.BBS (kinds 4 and 12): record 0 counts the files.
struct SysInfoRec {
  std::uint8_t reserved_0[46];
  U16le FileCount;
  std::uint8_t reserved_48[120];
};
VELDRA_RECORD(SysInfoRec, 168);
VELDRA_OFFSET(SysInfoRec, FileCount, 46);

// RemoteAccess 2.xx (kind 6): FDB<n>.HDR.
struct RaHeaderRec {
  PStr<12> Name;
  I32le Size;
  U32le Crc;
  PStr<35> Uploader;
  DosPackedTime32 UploadDate;
  DosPackedTime32 FileDate;
  DosPackedTime32 FileDate2;  // RemoteAccess's last-download date: the file date here
  std::uint8_t reserved_69[2];
  std::uint8_t Flags;  // bit 0 deleted; a search skips any of mask 2B hex
  std::uint8_t reserved_72[98];
  I32le DescOffset;    // into FDB<n>.TXT
  std::uint8_t reserved_174[20];
};
VELDRA_RECORD(RaHeaderRec, 194);
VELDRA_OFFSET(RaHeaderRec, Size, 13);
VELDRA_OFFSET(RaHeaderRec, Crc, 17);
VELDRA_OFFSET(RaHeaderRec, Uploader, 21);
VELDRA_OFFSET(RaHeaderRec, UploadDate, 57);
VELDRA_OFFSET(RaHeaderRec, FileDate, 61);
VELDRA_OFFSET(RaHeaderRec, FileDate2, 65);
VELDRA_OFFSET(RaHeaderRec, Flags, 71);
VELDRA_OFFSET(RaHeaderRec, DescOffset, 170);
inline constexpr std::uint8_t kRaDeleted = 0x01;
inline constexpr std::uint8_t kRaSkipFlags = 0x2B;

// FDB<n>.IDX: record i belongs to header record i.
struct RaIndexRec {
  PStr<12> Name;
  DosPackedTime32 UploadDate;
  std::uint8_t reserved_17[20];
  I32le DescOffset;
};
VELDRA_RECORD(RaIndexRec, 41);
VELDRA_OFFSET(RaIndexRec, UploadDate, 13);
VELDRA_OFFSET(RaIndexRec, DescOffset, 37);

// Renegade 4.16 and ?.?? (kinds 7, 14) and Telegard 2.7 (kind 10), file 1.
// Record 0 is a header; entries follow from record 1.
struct RenegadeRec {
  PStr<12> Name;         // padded, dotted
  PStr<60> Description;  // the first line
  U16le Points;          // kinds 7, 14: blocks div 8 div the header's divisor
  std::uint8_t reserved_76[2];
  std::uint8_t SizeMod;  // size mod 128 (Telegard 2.7's unit has a file-type byte here)
  U16le Blocks;          // size div 128, Telegard 2.7 + 1; its header: record count
  std::uint8_t reserved_81[2];
  PStr<36> Uploader;
  DateText8 UploadDateText;
  Days1985Word UploadDays;
  I32le ExtBlock;        // extended-description block, -1 none
  I32le Marker;          // 8 (kinds 7 and 14)
  std::uint8_t reserved_139[10];
};
VELDRA_RECORD(RenegadeRec, 149);
VELDRA_OFFSET(RenegadeRec, Description, 13);
VELDRA_OFFSET(RenegadeRec, Points, 74);
VELDRA_OFFSET(RenegadeRec, SizeMod, 78);
VELDRA_OFFSET(RenegadeRec, Blocks, 79);
VELDRA_OFFSET(RenegadeRec, Uploader, 83);
VELDRA_OFFSET(RenegadeRec, UploadDateText, 120);
VELDRA_OFFSET(RenegadeRec, UploadDays, 129);
VELDRA_OFFSET(RenegadeRec, ExtBlock, 131);
VELDRA_OFFSET(RenegadeRec, Marker, 135);
// Records of a block of EXTENDED.DAT / VERBOSE.DAT.
inline constexpr std::uint32_t kRenegadeBlockLines = 4;
inline constexpr std::uint32_t kRenegadeNewBlockLines = 9;

// EXTENDED.DAT (kinds 7, 14, 33) and VERBOSE.DAT (kind 10): one line each.
struct ExtendedLineRec {
  PStr<50> Line;
};
VELDRA_RECORD(ExtendedLineRec, 51);

// Type 33, file 1. Record 0 is a header.
struct Type33Rec {
  PStr<12> Name;  // padded, dotted
  PStr<50> Description;
  std::uint8_t reserved_64[6];
  I32le Size;
  std::uint8_t reserved_74[2];
  PStr<36> Uploader;
  UnixTime32 UploadDate;
  I32le ExtFirst;   // first EXTENDED.DAT record, -1 none
  U16le ExtCount;   // at most 99
  I32le Marker;     // 8
};
VELDRA_RECORD(Type33Rec, 127);
VELDRA_OFFSET(Type33Rec, Description, 13);
VELDRA_OFFSET(Type33Rec, Size, 70);
VELDRA_OFFSET(Type33Rec, Uploader, 76);
VELDRA_OFFSET(Type33Rec, UploadDate, 113);
VELDRA_OFFSET(Type33Rec, ExtFirst, 117);
VELDRA_OFFSET(Type33Rec, ExtCount, 121);
VELDRA_OFFSET(Type33Rec, Marker, 123);
inline constexpr std::uint16_t kType33MaxLines = 99;

// EzyCom 1.10 (kind 12): the FLH file of an area.
struct EzyHeaderRec {
  I32le DescOffset;  // into the FLT file
  U16le DescLength;  // length + 1
  std::uint8_t Flags;  // bit 5 deleted; a search skips bits 2, 4, 5
  PStr<12> Name;     // as given
  U16le Board;
  I32le Size;
  EzyDateWord FileDate;
  EzyDateWord UploadDate;
  std::uint8_t reserved_30[5];
  PStr<35> Uploader;
  std::uint8_t reserved_71[57];
};
VELDRA_RECORD(EzyHeaderRec, 128);
VELDRA_OFFSET(EzyHeaderRec, DescLength, 4);
VELDRA_OFFSET(EzyHeaderRec, Flags, 6);
VELDRA_OFFSET(EzyHeaderRec, Name, 7);
VELDRA_OFFSET(EzyHeaderRec, Board, 20);
VELDRA_OFFSET(EzyHeaderRec, Size, 22);
VELDRA_OFFSET(EzyHeaderRec, FileDate, 26);
VELDRA_OFFSET(EzyHeaderRec, UploadDate, 28);
VELDRA_OFFSET(EzyHeaderRec, Uploader, 35);
inline constexpr std::uint8_t kEzy110Deleted = 32;
inline constexpr std::uint8_t kEzy110SkipFlags = 4 | 16 | 32;

// FFIDX.BBS, one index for all areas.
struct EzyBoardIndexRec {
  PStr<12> Name;  // padded, plain
  U16le Board;
  std::uint8_t Flags;  // bit 0 deleted
  I32le Size;
};
VELDRA_RECORD(EzyBoardIndexRec, 20);
VELDRA_OFFSET(EzyBoardIndexRec, Board, 13);
VELDRA_OFFSET(EzyBoardIndexRec, Flags, 15);
VELDRA_OFFSET(EzyBoardIndexRec, Size, 16);

// TAG (kind 13), list + ".DIR". Record 0 is a header whose Count holds the
// number of records, header included.
struct TagRec {
  PStr<12> Name;         // padded, dotted
  PStr<78> Description;  // first 255 characters, CRs as blanks
  std::uint8_t reserved_92[3];
  U16le Count;           // entries: size div 128; header: records in the file
  PStr<36> Uploader;
  DateText8 FileDateText;
  Days1985Word FileDays;
  std::uint8_t Flags;    // bit 0: not validated by the sysop yet
  std::uint8_t reserved_146[4];
};
VELDRA_RECORD(TagRec, 150);
VELDRA_OFFSET(TagRec, Description, 13);
VELDRA_OFFSET(TagRec, Count, 95);
VELDRA_OFFSET(TagRec, Uploader, 97);
VELDRA_OFFSET(TagRec, FileDateText, 134);
VELDRA_OFFSET(TagRec, FileDays, 143);
VELDRA_OFFSET(TagRec, Flags, 145);
// An entry not validated yet is never offered (a search passes over it) and
// is kept, flag and all, when the list is rewritten.
inline constexpr std::uint8_t kTagNotValidated = 0x01;

// Telegard 3.0 (kind 19): .FB.
struct Tg3FileRec {
  PStr<12> Name;  // padded, dotted
  PStr<45> Description;
  I32le ExtFirst;  // first .FBE record, -1 none
  I32le Size;
  UnixTime32 UploadDate;
  UnixTime32 FileDate;
  std::uint8_t reserved_75[4];
  std::uint8_t Marker;  // 44
  std::uint8_t reserved_80[4];
  PStr<36> Uploader;
  std::uint8_t reserved_121[24];
};
VELDRA_RECORD(Tg3FileRec, 145);
VELDRA_OFFSET(Tg3FileRec, Description, 13);
VELDRA_OFFSET(Tg3FileRec, ExtFirst, 59);
VELDRA_OFFSET(Tg3FileRec, Size, 63);
VELDRA_OFFSET(Tg3FileRec, UploadDate, 67);
VELDRA_OFFSET(Tg3FileRec, FileDate, 71);
VELDRA_OFFSET(Tg3FileRec, Marker, 79);
VELDRA_OFFSET(Tg3FileRec, Uploader, 84);

// .FBE: five more lines of a description, chained.
struct Tg3ExtRec {
  PStr<12> Name;  // padded, dotted
  PStr<45> Lines[5];
  I32le Next;     // next .FBE record, -1 last
  std::uint8_t reserved_247[10];
};
VELDRA_RECORD(Tg3ExtRec, 257);
VELDRA_OFFSET(Tg3ExtRec, Lines, 13);
VELDRA_OFFSET(Tg3ExtRec, Next, 243);

// FILES.IDX, one index for all areas.
struct Tg3IndexRec {
  PStr<12> Name;  // padded, dotted
  I32le Area;     // -1 deleted
  I32le Record;   // the entry's record in the area's .FB
  std::uint8_t reserved_21[4];
};
VELDRA_RECORD(Tg3IndexRec, 25);
VELDRA_OFFSET(Tg3IndexRec, Area, 13);
VELDRA_OFFSET(Tg3IndexRec, Record, 17);

// Type 32: .FA.
struct Type32Rec {
  PStr<12> Name;  // padded, dotted
  I32le TextOffset;   // the entry's text in .FAD
  U16le DescLength;
  I32le Size;
  UnixTime32 UploadDate;
  UnixTime32 FileDate;
  std::uint8_t reserved_31[4];
  I32le Marker;  // 44
  std::uint8_t reserved_39[4];
  PStr<36> Uploader;
  std::uint8_t reserved_80[16];
};
VELDRA_RECORD(Type32Rec, 96);
VELDRA_OFFSET(Type32Rec, TextOffset, 13);
VELDRA_OFFSET(Type32Rec, DescLength, 17);
VELDRA_OFFSET(Type32Rec, Size, 19);
VELDRA_OFFSET(Type32Rec, UploadDate, 23);
VELDRA_OFFSET(Type32Rec, FileDate, 27);
VELDRA_OFFSET(Type32Rec, Marker, 35);
VELDRA_OFFSET(Type32Rec, Uploader, 43);
// .FAD: per entry the padded name as a PStr<12> (13 bytes), then the
// description characters.

// QFILES.IDX, one index for all areas.
struct Type32IndexRec {
  PStr<12> Name;  // padded, dotted
  I32le Area;
  I32le Deleted;  // 1 deleted, 0 valid
};
VELDRA_RECORD(Type32IndexRec, 21);
VELDRA_OFFSET(Type32IndexRec, Area, 13);
VELDRA_OFFSET(Type32IndexRec, Deleted, 17);

// SynchroNet BBS 2.x (kind 21): .DAT, text fields filled with ETX (3) where
// unused. A deleted record has ETX at offset 0.
struct SyncDataRec {
  FixedChars<7> SizeText;
  char crlf_7[2];
  FixedChars<58> Description;  // the first line
  char crlf_67[2];
  FixedChars<30> Uploader;
  char crlf_99[2];
  char Zero_101;               // "0"
  std::uint8_t reserved_102[4];
  char crlf_106[2];
  char Zero_108;               // "0"
  std::uint8_t reserved_109[2];
  char crlf_111[2];
  char Extended;               // "1" when an .EXB block follows, else blank
  char Zeros_114[2];           // "00"
  char crlf_116[2];
};
VELDRA_RECORD(SyncDataRec, 118);
VELDRA_OFFSET(SyncDataRec, Description, 9);
VELDRA_OFFSET(SyncDataRec, Uploader, 69);
VELDRA_OFFSET(SyncDataRec, Zero_101, 101);
VELDRA_OFFSET(SyncDataRec, crlf_106, 106);
VELDRA_OFFSET(SyncDataRec, Zero_108, 108);
VELDRA_OFFSET(SyncDataRec, crlf_111, 111);
VELDRA_OFFSET(SyncDataRec, Extended, 113);
VELDRA_OFFSET(SyncDataRec, Zeros_114, 114);
VELDRA_OFFSET(SyncDataRec, crlf_116, 116);
inline constexpr char kSyncFiller = 3;

// .IXB.
struct SyncIndexRec {
  FixedChars<11> Name;  // padded, undotted
  U24le DataOffset;     // byte offset of the .DAT record
  UnixTime32 FileDate;
  std::uint8_t reserved_18[4];
};
VELDRA_RECORD(SyncIndexRec, 22);
VELDRA_OFFSET(SyncIndexRec, DataOffset, 11);
VELDRA_OFFSET(SyncIndexRec, FileDate, 14);

// .EXB: up to 10 lines of at most 45 characters, each but the last followed
// by LF CR, the rest zero.
struct SyncExtBlock {
  char Text[512];
};
VELDRA_RECORD(SyncExtBlock, 512);

// .DAB: the time of the last update, with the setup's hour offset.
struct SyncStampRec {
  UnixTime32 LastUpdate;
};
VELDRA_RECORD(SyncStampRec, 4);

// Concord (kind 23): .HDR. The update passes over records whose first byte is
// a blank.
struct ConcordRec {
  FixedChars<11> Name;  // padded, undotted
  I32le Size;
  FileTime32 UploadDate;
  std::uint8_t reserved_19[2];
  U16le Flags;          // bit 0 deleted
  I32le DescOffset;     // into .TXT
  U16le DescLength;     // length + 1
  std::uint8_t Marker;  // 7
};
VELDRA_RECORD(ConcordRec, 30);
VELDRA_OFFSET(ConcordRec, Size, 11);
VELDRA_OFFSET(ConcordRec, UploadDate, 15);
VELDRA_OFFSET(ConcordRec, Flags, 21);
VELDRA_OFFSET(ConcordRec, DescOffset, 23);
VELDRA_OFFSET(ConcordRec, DescLength, 27);
VELDRA_OFFSET(ConcordRec, Marker, 29);
// .TXT: per entry the description (at most 1023 characters) and NUL, then
// "VELDRA" and NUL.
inline constexpr std::size_t kConcordMaxDesc = 1023;

// ShotGun (kind 25): the area's record in FA000000.DAT (at ListPos1) and in
// FA<board>.DAT (at ListPos2).
struct ShotgunAreaRec {
  std::uint8_t reserved_0[110];
  std::uint8_t SortOrder;  // first file only: 2/3 name, 4/5 date, 6/7 size
  std::uint8_t reserved_111[54];
  U16le FileCount;
  I32le TotalBytes;
  std::uint8_t reserved_171[133];
};
VELDRA_RECORD(ShotgunAreaRec, 304);
VELDRA_OFFSET(ShotgunAreaRec, SortOrder, 110);
VELDRA_OFFSET(ShotgunAreaRec, FileCount, 165);
VELDRA_OFFSET(ShotgunAreaRec, TotalBytes, 167);

// .FIL.
struct ShotgunFileRec {
  PStr<12> Name;  // as given
  I32le Size;
  FileTime32 FileDate;
  I32le FirstLine;        // first .TXT record, counted from 1
  std::uint8_t LineCount; // at most 18
  std::uint8_t reserved_26[6];
  PStr<30> Uploader;
  FileTime32 UploadDate;
  std::uint8_t reserved_67[5];
};
VELDRA_RECORD(ShotgunFileRec, 72);
VELDRA_OFFSET(ShotgunFileRec, Size, 13);
VELDRA_OFFSET(ShotgunFileRec, FileDate, 17);
VELDRA_OFFSET(ShotgunFileRec, FirstLine, 21);
VELDRA_OFFSET(ShotgunFileRec, LineCount, 25);
VELDRA_OFFSET(ShotgunFileRec, Uploader, 32);
VELDRA_OFFSET(ShotgunFileRec, UploadDate, 63);
inline constexpr std::uint8_t kShotgunMaxLines = 18;

// .TXT: one description line per record.
struct ShotgunLineRec {
  PStr<46> Line;
};
VELDRA_RECORD(ShotgunLineRec, 47);

// FILESIDX.PB: the name's characters padded with NUL, then the area number.
struct ProBoardIndexRec {
  FixedChars<13> Name;
  U16le Area;
};
VELDRA_RECORD(ProBoardIndexRec, 15);
VELDRA_OFFSET(ProBoardIndexRec, Area, 13);

// ---------------------------------------------------------------------------
// Text lists

// The start of an entry line up to its description: kind 17's path + name
// and blank, the name (padded with blanks to 12 but for kind 30), the size
// and date columns of kinds 8, 9, 11, 20 and 28, or one blank.
std::string TextEntryLead(std::uint8_t kind, std::string_view name, std::int32_t size,
                          std::int64_t fileDate, std::string_view areaPath);

// A line whose first non-blank character is contChar in column indent + 1.
// With a blank contChar also every line whose first non-blank character lies
// beyond column indent + 1, and a blank line of at least indent + 1 blanks.
// Lines shorter than indent + 1 never are.
bool IsContinuationLine(std::string_view line, char contChar, std::uint8_t indent);

// The first lines of a new kind-8 list, and the five 78-character lines of
// the frame that opens a new kind-28 list (code page 437).
extern const std::array<std::string_view, 2> kPCBoardListHeader;
extern const std::array<std::string_view, 5> kType28ListFrame;

}  // namespace veldra
