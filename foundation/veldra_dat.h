#pragma once
// "VELDRA.DAT" in the setup directory: typed records of any length, one after
// the other, no header. The AreaMgr robot keeps its uplink requests and
// removed pass-through fileechos here, file-echo processing the TIC+file
// archives that wait for a node. Each record on disk:
//   length (uint16 little-endian, n) | type (RecTypes, 1 byte) | n data bytes
// A deleted record keeps its place (type 0) until PackDbFile.
//
// Every operation opens the file by name, does its work and closes it again.
// The cursor of the last find (module-wide) tells DeleteDbRecord and
// RewriteDbRecord which record to change; its positions are 64-bit, so the
// file may grow to any size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/unixtime.h"
#include "platform/file.h"

namespace veldra {

// The system's names are __Deleted, __Uplink, __TicArchive and __RemovedEcho;
// identifiers with a double underscore are reserved in C++.
enum class RecTypes : std::uint8_t { Deleted = 0, Uplink = 1, TicArchive = 2, RemovedEcho = 3 };

using FileEchoTagStr = PStr<40>;

// One fileecho requested from an uplink by the AreaMgr robot.
struct UplinkDbaseRec {
  FileEchoTagStr AreaTag;   // the requested fileecho
  netaddress Uplink;        // where the request went (0 when none is named)
  netaddress Requester;     // the system that asked for the fileecho
  I32le RequestTime;        // last request, seconds since 1970, local time
  PStr<55> Description;
  U16le ResendCount;        // times the request has been sent again
  std::uint8_t UplinkFlag;  // 1 when bit 4 of the uplink's options was set
};
VELDRA_RECORD(UplinkDbaseRec, 120);
VELDRA_OFFSET(UplinkDbaseRec, Uplink, 41);
VELDRA_OFFSET(UplinkDbaseRec, Requester, 49);
VELDRA_OFFSET(UplinkDbaseRec, RequestTime, 57);
VELDRA_OFFSET(UplinkDbaseRec, Description, 61);
VELDRA_OFFSET(UplinkDbaseRec, ResendCount, 117);
VELDRA_OFFSET(UplinkDbaseRec, UplinkFlag, 119);

// A pass-through fileecho the AreaMgr robot removed, and when.
struct RemovedEchoDbaseRec {
  FileEchoTagStr AreaTag;
  VDDateTime Removed;
};
VELDRA_RECORD(RemovedEchoDbaseRec, 53);
VELDRA_OFFSET(RemovedEchoDbaseRec, Removed, 41);

// The TIC+file archive record belongs to file-echo processing; this is its
// stored length.
constexpr std::uint16_t kTicArchiveRecLen = 27;

// "VELDRA.DAT" in SetupDir, whatever the case of its name on disk.
std::string DbaseFileName();

// The first record of the type; sets the cursor. False when there is none or
// the file cannot be opened.
bool FindFirstDbRecord(RecTypes type, void* data, std::size_t capacity, std::uint16_t& length);
// The next record of the type given to FindFirstDbRecord.
bool FindNextDbRecord(void* data, std::size_t capacity, std::uint16_t& length);

template <typename T>
bool FindFirstDbRecord(RecTypes type, T& rec, std::uint16_t& length) {
  static_assert(std::is_trivially_copyable_v<T>);
  return FindFirstDbRecord(type, &rec, sizeof rec, length);
}
template <typename T>
bool FindNextDbRecord(T& rec, std::uint16_t& length) {
  static_assert(std::is_trivially_copyable_v<T>);
  return FindNextDbRecord(&rec, sizeof rec, length);
}

// Appends a record, creating the file (and its directory) when missing.
// False when the file cannot be opened or created.
bool AppendDbRecord(RecTypes type, std::uint16_t length, const void* data);
// Marks the record the last successful find returned as deleted.
bool DeleteDbRecord();
// Writes data over the record the last successful find returned: its stored
// length's worth, or size bytes when fewer (the rest stays as it was).
bool RewriteDbRecord(const void* data, std::size_t size);
template <typename T>
bool RewriteDbRecord(const T& rec) {
  static_assert(std::is_trivially_copyable_v<T>);
  return RewriteDbRecord(&rec, sizeof rec);
}

// Rewrites the file without its deleted records, crash-safely. A file left
// without any record is removed. Returns a result code (0 also when there is
// no file).
int PackDbFile();

// ---- For tests ----

void ResetDbaseForTests();  // forgets the cursor

}  // namespace veldra
