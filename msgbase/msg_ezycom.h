#pragma once
// EzyCom message bases (EzyCom 1.x), one board at a time.
//
// The base directory holds the boards in sub-directories of a hundred each:
// board n lives in "AREA" + ((n - 1) div 100 + 1) ("AREA1" holds boards 1 to
// 100), as file number k = (n - 1) mod 100 + 1 there. A board has two files:
//   header file  "MSGH" + k in three digits + ".BBS" for EzyCom 1.0x (file-area
//                list type 4), "MH" + k in five digits + ".BBS" for 1.10 and
//                any other type; a run of 186-byte EzyMsgHdrRecord, message m
//                (from 1) at (m - 1) x 186. The count is the size div 186.
//   text file    "MSGT..." / "MT..." likewise: the texts back to back, each
//                TextLength bytes at TextStart, the last of them a zero byte;
//                lines end in CR.
// Beside the AREA directories, shared by all boards:
//   "MSGCOUNT.BBS"  the message count of each board, a 16-bit word at
//                   (n - 1) x 2;
//   "MSGEXPRT.BBS"  a byte per board at n - 1: 1 when it holds local mail
//                   for the mail scanner to export;
//   "MSGFAST.BBS"   an EzyMsgFastRecord per posted message: the NameCrc of
//                   the addressee, the board and the message number.
// All numbers are little-endian; dates are packed DOS date-times of the local
// time. Directory and file names are found whatever their case (a board made
// by a DOS program may have been copied in lower case); new ones are made in
// upper case.
//
// Locks: the two board files are opened under the shared whole-file lock of
// a file stream; every change (add, header rewrite, pack) also holds an
// exclusive record lock on byte 0 of the header file, waited for up to
// BaseLockWaitMs (base_io.h). The three
// shared files are opened, changed and closed within one call.
//
// A pack builds the new board beside the old one (base_rewrite) and swaps it
// in; an open first completes a pack that was cut off after its commit.
// "MSGH.BAK" and "MSGT.BAK" in the board directory hold the old files when
// backups are asked for (the boards of a directory share these two names).
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

class BaseWriteLock;

struct EzyNetAddress {
  U16le Zone;
  U16le Net;
  U16le Node;
  U16le Point;
};
VELDRA_RECORD(EzyNetAddress, 8);
VELDRA_OFFSET(EzyNetAddress, Net, 2);
VELDRA_OFFSET(EzyNetAddress, Node, 4);
VELDRA_OFFSET(EzyNetAddress, Point, 6);

struct EzyMsgHdrRecord {
  U16le Word1;       // carried unchanged
  U16le Word2;       // carried unchanged
  I32le TextStart;   // offset of the text in the text file
  I32le TextLength;  // its bytes, the closing zero byte included
  EzyNetAddress Dest;
  EzyNetAddress Orig;
  U16le Word3;        // carried unchanged
  std::uint8_t Attr;  // the attribute bits below
  std::uint8_t Attr2;
  std::uint8_t Attr3;
  DosDateTime PostDate;
  DosDateTime SecondDate;
  PStr<35> ToName;
  PStr<35> FromName;
  PStr<72> Subject;
};
VELDRA_RECORD(EzyMsgHdrRecord, 186);
VELDRA_OFFSET(EzyMsgHdrRecord, Word1, 0);
VELDRA_OFFSET(EzyMsgHdrRecord, Word2, 2);
VELDRA_OFFSET(EzyMsgHdrRecord, TextStart, 4);
VELDRA_OFFSET(EzyMsgHdrRecord, TextLength, 8);
VELDRA_OFFSET(EzyMsgHdrRecord, Dest, 12);
VELDRA_OFFSET(EzyMsgHdrRecord, Orig, 20);
VELDRA_OFFSET(EzyMsgHdrRecord, Word3, 28);
VELDRA_OFFSET(EzyMsgHdrRecord, Attr, 30);
VELDRA_OFFSET(EzyMsgHdrRecord, Attr2, 31);
VELDRA_OFFSET(EzyMsgHdrRecord, Attr3, 32);
VELDRA_OFFSET(EzyMsgHdrRecord, PostDate, 33);
VELDRA_OFFSET(EzyMsgHdrRecord, SecondDate, 37);
VELDRA_OFFSET(EzyMsgHdrRecord, ToName, 41);
VELDRA_OFFSET(EzyMsgHdrRecord, FromName, 77);
VELDRA_OFFSET(EzyMsgHdrRecord, Subject, 113);

struct EzyMsgFastRecord {
  U32le NameCrc;  // TEzyComBase::NameCrc of the addressee
  U16le Board;
  U16le MsgNumber;
};
VELDRA_RECORD(EzyMsgFastRecord, 8);
VELDRA_OFFSET(EzyMsgFastRecord, Board, 4);
VELDRA_OFFSET(EzyMsgFastRecord, MsgNumber, 6);

// Attribute bits of Attr.
inline constexpr std::uint8_t kEzyDeleted = 0x01;
inline constexpr std::uint8_t kEzyAttrBit1 = 0x02;
inline constexpr std::uint8_t kEzyAttrBit3 = 0x08;
inline constexpr std::uint8_t kEzyPrivate = kEzyAttrBit3;
inline constexpr std::uint8_t kEzyReceived = 0x10;
inline constexpr std::uint8_t kEzyUnmovedEcho = 0x20;  // local echomail not yet exported
inline constexpr std::uint8_t kEzyLocal = 0x40;
inline constexpr std::uint8_t kEzyAttrBit7 = 0x80;

// The file-area list type whose boards use the three-digit names.
inline constexpr std::uint8_t kEzyComVersion4 = 4;

// One message in neutral form.
struct TEzyComMessage {
  std::uint16_t Number = 0;  // in the board, from 1
  std::uint16_t Board = 0;
  std::string FromName, ToName;  // at most 35 characters are stored
  std::string Subject;           // at most 72
  std::int32_t PostDate = 0;     // packed DOS date-time
  std::int32_t SecondDate = 0;
  std::uint8_t Attr = 0, Attr2 = 0, Attr3 = 0;
  std::uint16_t Word3 = 0, Word1 = 0, Word2 = 0;
  std::uint16_t OrigZone = 0, OrigNet = 0, OrigNode = 0, OrigPoint = 0;
  std::uint16_t DestZone = 0, DestNet = 0, DestNode = 0, DestPoint = 0;
  std::string Text;  // without the closing zero byte
};

struct TEzyComPackStats {
  std::int32_t Total = 0;    // headers before the pack
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;   // live messages dropped by the age or count rule
  std::int32_t Deleted = 0;  // messages dropped because marked deleted
  std::int64_t BytesBefore = 0, BytesAfter = 0;  // both files together
};

class TEzyComBase {
 public:
  TEzyComBase(std::string_view baseDir, std::uint16_t board, std::uint8_t version);
  ~TEzyComBase();
  TEzyComBase(const TEzyComBase&) = delete;
  TEzyComBase& operator=(const TEzyComBase&) = delete;

  // ---- Class operations ----
  // CRC-32 of the name with a-z upper-cased, not inverted at the end ("ALL"
  // gives 5240CCA8), as the EzyCom mail check keeps it.
  static std::uint32_t NameCrc(std::string_view name);
  // Years before 1980 become 1980, month and day kept; seconds halved.
  static std::int32_t DateTimeToDosTime(TDateTime t);
  // 0.0 for no valid date and time (month 13, 30 February, hour 24 ...).
  static TDateTime DosTimeToDateTime(std::int32_t dos);
  // "YYYY-MM-DD hh:mm:ss" of the fields as they stand, unchecked.
  static std::string DosTimeToText(std::int32_t dos);
  static bool IsDeleted(std::uint8_t attr) { return attr & kEzyDeleted; }
  static bool IsAttrBit1(std::uint8_t attr) { return attr & kEzyAttrBit1; }
  static bool IsAttrBit3(std::uint8_t attr) { return attr & kEzyAttrBit3; }
  static bool IsReceived(std::uint8_t attr) { return attr & kEzyReceived; }
  static bool IsUnmovedEcho(std::uint8_t attr) { return attr & kEzyUnmovedEcho; }
  static bool IsLocal(std::uint8_t attr) { return attr & kEzyLocal; }
  static bool IsAttrBit7(std::uint8_t attr) { return attr & kEzyAttrBit7; }
  // "AREA" + ((board - 1) div 100 + 1), the division cut towards zero.
  static std::string AreaDirName(std::uint16_t board);
  // ((board - 1) mod 100) + 1; 0 for board 0.
  static std::uint16_t BoardFileNumber(std::uint16_t board);
  static std::string HeaderFileName(std::uint8_t version, std::uint16_t board);
  static std::string TextFileName(std::uint8_t version, std::uint16_t board);
  // dir + name as the file exists in any case of the name, else as given.
  static std::string LocateFile(const std::string& dir, const std::string& name);

  // ---- The board ----
  // Closed and read-only, on a new board. The base directory gets a
  // trailing "/" unless it is empty.
  void Create(std::string_view baseDir, std::uint16_t board, std::uint8_t version);
  // The base directory + the board's AREA directory as it exists in any
  // case (upper case when there is none) + "/".
  std::string BoardDir() const;
  std::string HeaderPath() const;
  std::string TextPath() const;

  // Both first complete a pack cut off after its commit, and refuse board
  // 0. Read-only opens both files sharing with everybody; false when one is
  // missing. Read/write makes the AREA directory and empty board files when
  // they are missing and lets others read. False, board closed, when the
  // board cannot be opened.
  bool OpenReadOnly();
  bool OpenReadWrite();
  void Close();

  std::int32_t MessageCount() const;
  // Index from 0; false beyond the file or on a short read.
  bool ReadHeader(std::int32_t index, EzyMsgHdrRecord& hdr);
  // Up to length bytes at start, cut at the end of the text file, without
  // one closing zero byte; empty for a length below 1.
  std::string ReadText(std::int32_t start, std::int32_t length);
  bool ReadMessage(std::int32_t index, TEzyComMessage& msg);

  // Rewrites a header in place; false on a read-only or closed board, an
  // index beyond the file, or when a pack replaced the board meanwhile.
  bool WriteHeader(std::int32_t index, const EzyMsgHdrRecord& hdr);
  // Appends the text (with its zero byte) and the header; Number and Board
  // are set. False when the board is not open for writing, the lock stays
  // taken, or the board holds 65535 messages. A write error undoes what was
  // written and throws RunTimeError.
  bool AddMessage(TEzyComMessage& msg);
  // The shared files, for this board. A file that cannot be updated is
  // logged; the message stays posted.
  void UpdateMsgCount(std::uint16_t value);
  void UpdateMsgExport(bool flag);
  void UpdateMsgFast(std::string_view name, std::uint16_t number);

  // A new board of the live messages that pass the age rule (days since
  // PostDate above maxAge, when maxAge is not 0) and the count rule (the
  // newest keep, when keep is not 0), built beside the old one and swapped
  // in whole; the names stay as found. The board is open read/write
  // afterwards when it can be opened. Nothing happens on a board not open
  // for writing (all-zero statistics). A failure before the swap leaves the
  // old board whole and throws RunTimeError.
  TEzyComPackStats Pack(std::uint16_t maxAge, std::uint16_t keep, bool keepBackups, TDateTime now);

  // ---- State ----
  std::string BaseDir;
  std::uint16_t Board = 0;
  std::uint8_t Version = 0;
  platform::File HdrStream, TxtStream;
  bool ReadOnly = true;
  bool Opened = false;

 private:
  bool Open(bool readOnly);
  bool Writable() const;
  // Takes the write lock; a board replaced by a pack meanwhile is opened
  // again when reopen is set, else refused.
  bool LockForChange(BaseWriteLock& lock, bool reopen);
  std::string MarkerPath() const;
  // Writes n bytes at pos of a shared file, zeros filling the way there;
  // a negative pos appends after its whole n-byte records.
  void UpdateSharedFile(const std::string& name, std::int64_t pos, const void* data, std::size_t n);
};

// The format version of the system's EzyCom boards: the BBS type of the
// loaded file-area list. With none loaded (0) the boards get the five-digit
// names of EzyCom 1.10, which the log says once a run.
std::uint8_t EzyComFormatVersion();

// ---- For tests ----

// Tests: the warning not yet given.
void ResetEzyComForTests();

}  // namespace veldra
