#pragma once
// The compiled list of the BBS's file areas, "FILEAREA.VDR" in the setup
// directory, written by the suite's file-area compiler KESTRIX from the BBS
// package's own area configuration.
//
// Layout: a 512-byte FileAreaHeader, then 230-byte FileAreaRecords back to
// back. A valid file is 512 bytes plus whole records, at most 65535 of them;
// records are numbered from 1 and record n starts at 512 + 230 (n - 1).
//
// The file is never kept open: every operation opens it, works and closes it.
// One list per process; its state below keeps the system's names. Records are
// served through a block of 100 records read in one piece. The finds by number
// and by path CRC use maps of the first record holding each value, built when
// the list is opened and kept up to date by appends; a record that no longer
// holds the value it was mapped with (another program rewrote the file) makes
// the find walk the list as a plain scan would.
#include <cstdint>
#include <string>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "foundation/byteset.h"
#include "foundation/packed.h"

namespace veldra {

struct FileAreaHeader {
  std::uint8_t BBSType;      // the BBS package whose areas the list holds
  PStr<60> SystemDir;        // the BBS's system directory; the path argument of a recompile
  PStr<60> SecondDir;
  PStr<60> FileBaseDir;
  PStr<60> SourceFile;       // the BBS area configuration compiled; empty: never stale
  PBool ListOption;
  I32le SourceSize;          // its size when compiled; 0: not recorded
  std::uint8_t CompileType;  // type argument of a recompile
  U16le HighestArea;
  U16le AreaRecSize;
  U16le ListDivisor;
  std::uint8_t reserved_257[255];
};
VELDRA_RECORD(FileAreaHeader, 512);
VELDRA_OFFSET(FileAreaHeader, BBSType, 0);
VELDRA_OFFSET(FileAreaHeader, SystemDir, 1);
VELDRA_OFFSET(FileAreaHeader, SecondDir, 62);
VELDRA_OFFSET(FileAreaHeader, FileBaseDir, 123);
VELDRA_OFFSET(FileAreaHeader, SourceFile, 184);
VELDRA_OFFSET(FileAreaHeader, ListOption, 245);
VELDRA_OFFSET(FileAreaHeader, SourceSize, 246);
VELDRA_OFFSET(FileAreaHeader, CompileType, 250);
VELDRA_OFFSET(FileAreaHeader, HighestArea, 251);
VELDRA_OFFSET(FileAreaHeader, AreaRecSize, 253);
VELDRA_OFFSET(FileAreaHeader, ListDivisor, 255);
VELDRA_OFFSET(FileAreaHeader, reserved_257, 257);

struct FileAreaRecord {
  PStr<60> AreaPath;         // the area's file directory
  PStr<80> AreaDescription;
  PStr<60> ListName;         // file list or file-database name for the BBS file-list code
  PStr<9> SpareText;
  U16le AreaNumber;          // 1 to 64000
  U16le BaseNumber;
  I32le PathCrc;             // StrCrc32 of AreaPath
  I32le ListPos1;
  I32le ListPos2;
  std::uint8_t AreaFlags;
};
VELDRA_RECORD(FileAreaRecord, 230);
VELDRA_OFFSET(FileAreaRecord, AreaPath, 0);
VELDRA_OFFSET(FileAreaRecord, AreaDescription, 61);
VELDRA_OFFSET(FileAreaRecord, ListName, 142);
VELDRA_OFFSET(FileAreaRecord, SpareText, 203);
VELDRA_OFFSET(FileAreaRecord, AreaNumber, 213);
VELDRA_OFFSET(FileAreaRecord, BaseNumber, 215);
VELDRA_OFFSET(FileAreaRecord, PathCrc, 217);
VELDRA_OFFSET(FileAreaRecord, ListPos1, 221);
VELDRA_OFFSET(FileAreaRecord, ListPos2, 225);
VELDRA_OFFSET(FileAreaRecord, AreaFlags, 229);

inline constexpr std::uint16_t kFileAreaBlockRecords = 100;

extern FileAreaHeader FileAreaHdr;     // the header as last read
extern FileAreaRecord FileAreaRec;     // the current record
extern bool FileAreaListOpen;          // opened successfully; the block exists
extern std::uint16_t FileAreaCount;    // records (set by open, raised by append)
extern std::uint16_t FileAreaBlockLast;   // last record held in the block; 0: empty
extern std::uint16_t FileAreaBlockCount;  // records held in the block
extern std::uint16_t FileAreaCurrent;     // current record; 0 after a read past the end

// Opens and validates the list: NotFound when it cannot be opened, Corrupt
// when its length is not 512 plus whole records (or above 65535 of them) or
// when it is stale and cannot be recompiled, Recompiled when a recompile made
// it current, else Ok. The list is current when SourceSize is not 0 and equals
// the present size of SourceFile, or else when SourceFile is empty.
FileErrorType OpenFileAreaFile(bool recompileAllowed);
// Makes record n current. False when the list is not open, n is 0 or beyond
// FileAreaCount (FileAreaCurrent then 0), or the file no longer holds record
// n whole.
bool ReadFileAreaRecord(std::uint16_t n);
// Make current the first record holding the number / the path CRC.
bool FindFileAreaByNumber(std::uint16_t number);
bool FindFileAreaByPathCrc(std::int32_t crc);
// Writes rec behind the last record and raises FileAreaCount; the header and
// the block are not touched. False, with nothing written, when the file cannot
// be opened, is not 512 plus whole records, or already holds 65535 records.
bool AppendFileAreaRecord(const FileAreaRecord& rec);
// The AreaPath of every record as stored, read afresh; the list's state
// above is not touched. Empty when the file cannot be opened or is not 512
// plus whole records.
std::vector<std::string> ReadFileAreaPaths();
// Writes FileAreaHdr over the file's first 512 bytes; false when the file
// cannot be opened.
bool WriteFileAreaHeader();
void CloseFileAreaFile();

// Area n (1..64000) is bit (n - 1) mod 8 of byte (n - 1) div 8.
bool FileAreaInSet(std::uint16_t n, const FileAreasArray& set);

// ---- For tests ----

// '1,3..5,9,10' up to the header's HighestArea, cut at 255; empty while the
// list is not open.
std::string FileAreaSetText(const FileAreasArray& set);
void ResetFileAreaListForTests();

}  // namespace veldra
