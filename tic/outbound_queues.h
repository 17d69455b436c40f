#pragma once
// Two more ways of handing a file to the mailer, and the upload log of the
// ProBoard BBS.
//
// T-Mail fileboxes: one directory per destination below the mailer
// directory, named from zone, net, node and point in three base-32 digits
// each ("0"-"9", "A"-"V"), the first digit of zone and point dropped:
// zz nnn ddd "." pp, and "H" after it for mail on hold. 2:280/1 has the box
// "0208O001.00" ("0208O001.00H" on hold). A TIC is moved into the box; any
// other file is copied, since it stays in its file area.
//
// The FrontDoor file queue "FILQUEUE.FD" in the mailer directory, little-
// endian: a 1024-byte header (stq_header), then records one after another:
//   offset size
//     0     2  length of the rest of the record: 12 + 1 + a + 1 + f
//     2     4  time the record was made, seconds since 1970 in UTC
//     6     4  flags (kStq...)
//    10     4  reserved, 0
//    14  1+a   the destination as text (zone:net/node, ".point" when not 0),
//              its length byte first
//  15+a  1+f   the file's full path, its length byte first
// A deleted record keeps its place with the flag kStqDeleted. The queue is
// changed only while this run holds "FILQUEUE.LCK" in the same directory
// (the lock file of FrontDoor and the programs around it: whoever made it
// owns the queue). A record is written with one write, so a killed run
// leaves it whole or absent, and a lock file it left is removed by the next
// run (platform/flag_file.h); a lock file of another program is waited for,
// one second at a time, 30 times.
//
// "UPLOAD.LOG": "dd-mm-yy hh:mm:ss Upload of NAME by VELDRA", the name padded
// with blanks to 13 characters (longer names are not cut), CR LF.
#include <cstdint>
#include <string>

#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "msgbase/msg_kludges.h"

namespace veldra {

// ---- T-Mail fileboxes ----

// Puts the file into the destination's box below baseDir, making the box
// (one level) when missing; a TIC is moved, any other file copied. Nothing
// in the box is replaced. True when the file is in the box.
bool AddToFilebox(const netaddress& address, bool hold, const std::string& baseDir, const std::string& path,
                  bool isTic);

// ---- The FrontDoor file queue ----

inline constexpr std::uint32_t kStqAlways = 0x4000000;
inline constexpr std::uint32_t kStqHold = 0x100000;
inline constexpr std::uint32_t kStqCrash = 0x200000;
inline constexpr std::uint32_t kStqImmediate = 0x400000;
inline constexpr std::uint32_t kStqKillSent = 2;  // erased after sending (TICs, packages, mail)
inline constexpr std::uint32_t kStqDeleted = 0x80000000;

struct stq_header {
  char signature[22];  // "FrontDoor File Queue", 26, 0
  U16le version;       // 256
  U32le created;       // seconds since 1970, UTC
  U32le reserved_28;
  U32le reserved_32;
  U32le reserved_36;
  std::uint8_t reserved_40[984];
};
VELDRA_RECORD(stq_header, 1024);
VELDRA_OFFSET(stq_header, version, 22);
VELDRA_OFFSET(stq_header, created, 24);
VELDRA_OFFSET(stq_header, reserved_40, 40);

struct stq_record_hdr {
  U16le length;  // of the rest of the record
  U32le time;
  U32le flags;
  U32le reserved_10;
};
VELDRA_RECORD(stq_record_hdr, 14);
VELDRA_OFFSET(stq_record_hdr, time, 2);
VELDRA_OFFSET(stq_record_hdr, flags, 6);
VELDRA_OFFSET(stq_record_hdr, reserved_10, 10);

inline constexpr std::size_t kStqDataSize = 513;
// The longest record rest that fits a stq_record.
inline constexpr std::size_t kStqMaxLength = sizeof(stq_record_hdr) - 2 + kStqDataSize;

// One record in memory: its header, the address and path bytes, and where it
// was read from.
struct stq_record {
  stq_record_hdr hdr{};
  std::uint8_t data[kStqDataSize]{};
  std::int32_t position = -1;
};
// The two texts of a record read by ReadFileQueueRecord.
std::string StqAddressText(const stq_record& record);
std::string StqFilePath(const stq_record& record);

// Opens directory + "FILQUEUE.FD", creating it with its header (the current
// time converted with the hour offset) when missing; the header appears
// whole or not at all. A file shorter than its header is not used. Reading
// starts after the header. One queue is open at a time.
bool OpenFileQueue(const std::string& directory, std::int16_t hourOffset);
// Makes directory + "FILQUEUE.LCK": up to 30 tries, one second apart (none
// when the directory is missing).
bool LockFileQueue(const std::string& directory);
// Erases the lock file this run made; false when it made none.
bool UnlockFileQueue(const std::string& directory);
bool CloseFileQueue();

// Appends a record for the file while holding the lock (taken before the
// queue is opened or created). The flags: kStqAlways, Hold, Crash and
// Immediate from the flavour, kStqKillSent for a TIC. The start of a record
// that a killed add left at the end is cut off first. False when nothing
// was written: the lock was not obtained, the queue could not be opened, the
// path is longer than its length byte holds, or the write failed.
bool AddToFileQueue(const netaddress& address, FlavourTypeSet flavour, const std::string& directory,
                    const std::string& path, bool isTic, std::int16_t hourOffset);

// The next live record of the open queue and true; false at the end, and at
// a record that is cut short or malformed (a length below 14 or beyond
// kStqMaxLength, texts that overrun it), after which nothing is read.
bool ReadFileQueueRecord(stq_record& record);
// Marks the record deleted in place; true when it was written whole.
bool DeleteFileQueueRecord(stq_record& record);

// ---- UPLOAD.LOG ----

// Appends the upload line for the file to directory + "UPLOAD.LOG" (created
// when missing); nothing happens when it cannot be written.
void LogUpload(const std::string& directory, const std::string& fileName);

// ---- For tests ----

// Three base-32 digits of bits 10-14, 5-9 and 0-4 of the value.
std::string FileboxDigits(std::uint16_t value);
// The box name of an address ("0208O001.00", with "H" for hold).
std::string FileboxName(const netaddress& address, bool hold);
void ResetFileQueueForTests();

}  // namespace veldra
