#pragma once
// PCBoard message bases (PCBoard 15.x).
//
// A base is named by a path without extension (an extension it has is
// replaced for the index names). Its files:
//   message file  the name as given: 128-byte blocks. Block 0 is the base
//                 record PCBBaseRec (highest and lowest message number, the
//                 active count, the "LOCKED" semaphore at 16). Then each
//                 message: a 128-byte PCBMsgRec header and its text blocks;
//                 the header's block count includes the header. The text has
//                 every line end as the byte E3 and is blank padded to whole
//                 blocks; a subject beyond 25 characters begins the text as a
//                 72-byte extended header PCBExtHdrRec (FF "@SUBJECT:", the
//                 subject, "N", E3).
//   ".IDX"        the index of PCBoard 15: a 64-byte PCBIdxRec per message,
//                 the header's offset (negative for a removed message, 0 for
//                 none), its number, the two names, the status and the date.
//   ".NDX"        the older index, used when there is no ".IDX": a 4-byte MBF
//                 record number r per message, the header at (|r| - 1) x 128.
// Numbers in the message file are MBF singles (msg_fields.h), the rest
// little-endian integers. Texts are blank padded and upper case for names.
// Files are found whatever the case of their names.
//
// Locks: both files are opened under the shared whole-file lock of a file
// stream; every change (add, header rewrite, re-index, pack) also holds an
// exclusive record lock on byte 0 of the message file, waited for up to
// BaseLockWaitMs (base_io.h). While the
// base record reads "LOCKED" (PCBoard's own sign of a base being changed),
// every change is refused and nothing is written; we never set it ourselves.
//
// A re-index and a pack build their new files beside the old ones
// (base_rewrite) and swap them in; both turn an old ".NDX" index into an
// ".IDX" one. A pack keeps the old files as ".BMG" and ".BIX" when asked.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

class BaseWriteLock;

struct PCBBaseRec {
  Mbf32 HighMsgNum;
  Mbf32 LowMsgNum;
  Mbf32 NumActiveMsgs;
  std::uint8_t reserved_12[4];  // carried unchanged
  char Locked[6];               // "LOCKED" while PCBoard changes the base, else blanks
  std::uint8_t reserved_22[106];
};
VELDRA_RECORD(PCBBaseRec, 128);
VELDRA_OFFSET(PCBBaseRec, LowMsgNum, 4);
VELDRA_OFFSET(PCBBaseRec, NumActiveMsgs, 8);
VELDRA_OFFSET(PCBBaseRec, reserved_12, 12);
VELDRA_OFFSET(PCBBaseRec, Locked, 16);
VELDRA_OFFSET(PCBBaseRec, reserved_22, 22);

struct PCBMsgRec {
  char Status;  // the status tests below
  Mbf32 MsgNumber;
  Mbf32 RefNumber;   // the message replied to; 0 for none
  std::uint8_t NumBlocks;  // 128-byte blocks, the header included
  char Date[8];      // "MM-DD-YY"
  char Time[5];      // "hh:mm"
  char ToField[25];  // upper case
  Mbf32 ExtraNumber;
  char reserved_52[5];  // blanks
  char reserved_57;     // a blank
  char FromField[25];   // upper case
  char SubjField[25];   // the first 25 characters of the subject
  std::uint8_t ExtraText[12];  // the message's password, blank padded
  std::uint8_t ActiveFlag;  // E1 live, E2 removed
  char EchoFlag;
  std::uint8_t reserved_122[4];
  std::uint8_t ExtFlags;   // 4: the text begins with an extended subject
  std::uint8_t MiscFlags;  // 64: the message came with its own date
};
VELDRA_RECORD(PCBMsgRec, 128);
VELDRA_OFFSET(PCBMsgRec, MsgNumber, 1);
VELDRA_OFFSET(PCBMsgRec, RefNumber, 5);
VELDRA_OFFSET(PCBMsgRec, NumBlocks, 9);
VELDRA_OFFSET(PCBMsgRec, Date, 10);
VELDRA_OFFSET(PCBMsgRec, Time, 18);
VELDRA_OFFSET(PCBMsgRec, ToField, 23);
VELDRA_OFFSET(PCBMsgRec, ExtraNumber, 48);
VELDRA_OFFSET(PCBMsgRec, reserved_52, 52);
VELDRA_OFFSET(PCBMsgRec, reserved_57, 57);
VELDRA_OFFSET(PCBMsgRec, FromField, 58);
VELDRA_OFFSET(PCBMsgRec, SubjField, 83);
VELDRA_OFFSET(PCBMsgRec, ExtraText, 108);
VELDRA_OFFSET(PCBMsgRec, ActiveFlag, 120);
VELDRA_OFFSET(PCBMsgRec, EchoFlag, 121);
VELDRA_OFFSET(PCBMsgRec, reserved_122, 122);
VELDRA_OFFSET(PCBMsgRec, ExtFlags, 126);
VELDRA_OFFSET(PCBMsgRec, MiscFlags, 127);

struct PCBExtHdrRec {
  std::uint8_t Ident[2];  // FF 40
  char Function[7];       // "SUBJECT"
  char Colon;
  char Descript[60];  // blank padded
  char Status;        // "N"
  std::uint8_t Separator;  // E3
};
VELDRA_RECORD(PCBExtHdrRec, 72);
VELDRA_OFFSET(PCBExtHdrRec, Function, 2);
VELDRA_OFFSET(PCBExtHdrRec, Colon, 9);
VELDRA_OFFSET(PCBExtHdrRec, Descript, 10);
VELDRA_OFFSET(PCBExtHdrRec, Status, 70);
VELDRA_OFFSET(PCBExtHdrRec, Separator, 71);

struct PCBIdxRec {
  I32le Offset;  // of the header; negative: removed; 0: none
  I32le Num;
  char To[25];
  char From[25];
  char Status;
  U16le Date;  // DateTimeToPcbIndexDate
  std::uint8_t reserved_61[3];
};
VELDRA_RECORD(PCBIdxRec, 64);
VELDRA_OFFSET(PCBIdxRec, Num, 4);
VELDRA_OFFSET(PCBIdxRec, To, 8);
VELDRA_OFFSET(PCBIdxRec, From, 33);
VELDRA_OFFSET(PCBIdxRec, Status, 58);
VELDRA_OFFSET(PCBIdxRec, Date, 59);
VELDRA_OFFSET(PCBIdxRec, reserved_61, 61);

struct PCBOldIdxRec {
  Mbf32 RecordNumber;  // r: the header at (|r| - 1) x 128; 0: none
};
VELDRA_RECORD(PCBOldIdxRec, 4);

enum class TPCBIndexFormat : std::uint8_t { pcbIdxNew, pcbIdxOld };

inline constexpr std::uint8_t kPcbActive = 0xE1;
inline constexpr std::uint8_t kPcbRemoved = 0xE2;
inline constexpr char kPcbLineEnd = '\xE3';
// The most text blocks a one-byte block count leaves beside the header.
inline constexpr std::size_t kPcbMaxTextBlocks = 254;

// One message in neutral form.
struct TPCBoardMessage {
  std::int32_t Number = 0;
  std::int32_t RefNumber = 0;
  std::string FromName, ToName;  // up to 65 from extended lines; 25 are stored
  std::string Subject;           // up to 72; 60 are stored
  TDateTime DateTime;            // 0.0: now, when adding
  std::uint8_t Status = 0;       // 0: blank, when adding ("*": private)
  std::uint8_t ActiveFlag = 0;
  std::uint8_t EchoFlag = 0;     // 0: "E", when adding
  std::uint8_t MiscFlags = 0;
  std::string ExtraText;  // up to 12
  std::int32_t ExtraNumber = 0;
  std::uint8_t ExtFlags = 0;
  std::string Text;  // lines end in CR
};

struct TPCBoardPackStats {
  std::int32_t Total = 0;  // index entries before the pack
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;  // removed messages and those of the age and count rules
  std::int32_t Renumbered = 0;
};

class TPCBoardBase {
 public:
  explicit TPCBoardBase(std::string_view baseName);
  ~TPCBoardBase();
  TPCBoardBase(const TPCBoardBase&) = delete;
  TPCBoardBase& operator=(const TPCBoardBase&) = delete;

  // ---- Class operations ----
  static std::int32_t MbfToLong(const Mbf32& m);
  static Mbf32 LongToMbf(std::int32_t value);
  // The bytes without their trailing blanks and zero bytes, at most 255.
  static std::string TrimField(const char* field, std::size_t width);
  // Blanks, then the first characters of the text that fit.
  static void PadField(std::string_view text, char* field, std::size_t width);
  // "MM-DD-YY" and "hh:mm"; 0.0 unless both are wide enough and hold a
  // valid date and time. Years below 80 are 20xx.
  static TDateTime PcbDateTimeToDateTime(const char* date, std::size_t dateWidth, const char* time,
                                         std::size_t timeWidth);
  static void DateTimeToPcbDateTime(TDateTime t, char (&date)[8], char (&time)[5]);
  // Days with 1 January 1900 as day 1, every fourth year a leap year.
  static std::uint16_t DateTimeToPcbIndexDate(TDateTime t);
  static bool IsActive(std::uint8_t b) { return b == kPcbActive; }
  static bool IsInactive(std::uint8_t b) { return b == kPcbRemoved; }
  static bool IsRemoved(std::uint8_t b) { return b == kPcbRemoved; }
  static bool IsPrivate(std::uint8_t b) { return b == '*' || b == '+'; }
  static bool IsComment(std::uint8_t b) { return b == '~' || b == '`'; }
  static bool IsPasswordProtected(std::uint8_t b) { return b == '%' || b == '^'; }
  static bool IsGroupProtected(std::uint8_t b) { return b == '!' || b == '#' || b == '$'; }
  static bool IsPublicRead(std::uint8_t b) { return b == '-'; }
  static bool IsRead(std::uint8_t b) { return b == '#' || b == '+' || b == '-' || b == '^' || b == '`'; }
  static bool IsEcho(std::uint8_t b) { return b == 'E'; }
  static bool IsMiscBit6(std::uint8_t b) { return b & 64; }
  // The path as the file exists in any case of its name, else as given.
  static std::string LocateFile(const std::string& path);
  // The ".IDX" beside the message file, or the ".NDX" when only that
  // exists (either in any case); the ".IDX" name when neither does.
  static std::string IndexFileName(const std::string& msgFileName);

  // ---- The base ----
  // Closed, read-only, on a new base.
  void Create(std::string_view baseName);
  // Both first complete a re-index or pack cut off after its commit, then
  // open the message file and its index as they exist (nothing is made).
  // Read-only shares with everybody, read/write lets others read. False,
  // base closed, when a file is missing or locked.
  bool OpenReadOnly();
  bool OpenReadWrite();
  void Close();
  TPCBIndexFormat IndexFormat() const;

  bool ReadBaseHeader(PCBBaseRec& rec);
  // False on a read-only or closed base, or one that reads "LOCKED".
  bool WriteBaseHeader(const PCBBaseRec& rec);
  std::int32_t HighMessageNumber();
  std::int32_t LowMessageNumber();
  // Index entries (64 or 4 bytes).
  std::int32_t MessageCount() const;
  // The header's offset of entry index (from 0); 0 for none.
  std::int64_t ReadIndexOffset(std::int32_t index);
  bool ReadHeader(std::int32_t index, PCBMsgRec& hdr);
  bool ReadHeaderAt(std::int64_t offset, PCBMsgRec& hdr);
  // The text blocks of the header at offset (cut at the end of the file),
  // trailing blanks removed, E3 turned into CR.
  std::string ReadText(const PCBMsgRec& hdr, std::int64_t offset);
  // The message of entry index; subject, addressee and sender of extended
  // lines replace those of the header, and their lines leave the text. An
  // addressee or sender line is read in the 72-byte form ("TO" and "FROM"
  // blank padded to seven characters, the text to 60, a status letter) and
  // in the short form that ends at the line end.
  bool ReadMessage(std::int32_t index, TPCBoardMessage& msg);

  // Rewrites a header in place (a file shorter than that grows). False on a
  // read-only or closed base, a "LOCKED" one, or when a pack replaced the
  // base meanwhile.
  bool WriteHeaderAt(std::int64_t offset, const PCBMsgRec& hdr);
  // Appends the message and its index entry and counts it in the base
  // record; Number is set. False (and logged where the reason is the base's)
  // when the base is not open for writing, the lock stays taken, the base is
  // "LOCKED", or the text needs more than 254 blocks. A write error undoes
  // what was written and throws RunTimeError.
  bool AddMessage(TPCBoardMessage& msg);
  // A new ".IDX" from a walk over the message file; an ".NDX" index is
  // replaced by it. False when nothing was done.
  bool ReIndex();
  // A new base of the messages that are not removed and pass the age rule
  // (days since the header's date above maxAge, when maxAge is not 0) and
  // the count rule (the newest keep, when keep is not 0), with an ".IDX"
  // index. With firstNumber above 0 the survivors are numbered from it and
  // lose their references. The message file keeps its name as found. The
  // base is open read/write afterwards when it can be opened. All-zero
  // statistics when nothing was done. A failure before the swap leaves the
  // old base whole and throws RunTimeError.
  TPCBoardPackStats Pack(std::uint16_t maxAge, std::uint16_t keep, bool keepBackups, std::int32_t firstNumber);

  // ---- State ----
  std::string MsgFileName;
  std::string IdxFileName;
  platform::File MsgStream, IdxStream;
  bool ReadOnly = true;
  bool Opened = false;
  TPCBIndexFormat IdxFormat = TPCBIndexFormat::pcbIdxNew;

 private:
  bool Open(bool readOnly);
  bool Writable() const;
  bool LockForChange(BaseWriteLock& lock, bool reopen);
  // True (and logged) when the stored base record reads "LOCKED".
  bool LockedByPCBoard();
  std::string MarkerPath() const;
  std::string NewIndexName() const;
};

}  // namespace veldra
