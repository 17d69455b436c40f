#pragma once
// JAM message bases, as BBS packages, jamnntpd and crashmail share them.
//
// A base is a base path without extension and three files beside it (the
// extension in upper or lower case, see LocateFile):
//   ".JHR"  the base header JamHdrInfo (1024 bytes at offset 0), then every
//           message header JamHdr (76 bytes) directly followed by its
//           SubfieldLen bytes of subfields; the first header is at 1024 and
//           each next one at the previous offset + 76 + its SubfieldLen.
//   ".JDT"  the message texts one after another (TxtOffset, TxtLen of the
//           header), lines ended by CR, no separators.
//   ".JDX"  one JamIdxRec (8 bytes) per message number: the JAM name CRC of
//           the receiver and the header's offset in ".JHR". Entry n holds
//           message BaseMsgNum + n; an entry FFFFFFFF/FFFFFFFF stands for a
//           number whose message is gone.
// The last-read file ".JLR" belongs to the readers; nothing here touches it.
// A subfield JamSubField is LoID, HiID (0), DatLen, then DatLen bytes of text
// without a terminator. All numbers are little-endian. Dates are the local
// calendar time as seconds since 1970.
//
// JAM CRC: the reflected CRC-32 (EDB88320) from FFFFFFFF, not inverted at the
// end; the empty text gives FFFFFFFF. The name CRC and the MSGID and REPLY
// CRCs are taken of the text with A-Z lower-cased.
//
// Locks: every open takes the shared whole-file lock of a file stream; every
// write (add, header write, re-index, pack) also holds an exclusive record
// lock on byte 0 of ".JHR", which JAM writers (jamlib, crashmail, jamnntpd)
// take around each of their writes. It is waited for up to JamLockWaitMs.
//
// A pack builds the new base beside the old one (base_rewrite) and swaps it
// in, holding the byte-0 lock of the old and the new ".JHR" until all three
// are in place; an open first completes, under that lock, a pack that was
// cut off after its commit. When another JAM writer added messages to the
// base after such a cut (its files then partly old and partly new), they are
// taken into the new base: their headers follow those of the pack in the
// header file that was under the name, their texts where they point in the
// text file that was under the name.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/packed.h"
#include "platform/file.h"

namespace veldra {

struct BaseRewriteFile;

struct JamHdrInfo {
  char Signature[4];  // "JAM" and a zero byte
  I32le DateCreated;
  U32le ModCounter;
  U32le ActiveMsgs;
  U32le PasswordCRC;
  I32le BaseMsgNum;
  std::uint8_t reserved_24[1000];
};
VELDRA_RECORD(JamHdrInfo, 1024);
VELDRA_OFFSET(JamHdrInfo, DateCreated, 4);
VELDRA_OFFSET(JamHdrInfo, ModCounter, 8);
VELDRA_OFFSET(JamHdrInfo, ActiveMsgs, 12);
VELDRA_OFFSET(JamHdrInfo, PasswordCRC, 16);
VELDRA_OFFSET(JamHdrInfo, BaseMsgNum, 20);
VELDRA_OFFSET(JamHdrInfo, reserved_24, 24);

struct JamHdr {
  char Signature[4];
  U16le Revision;
  U16le ReservedWord;
  I32le SubfieldLen;
  I32le TimesRead;
  U32le MSGIDcrc;
  U32le REPLYcrc;
  I32le ReplyTo;
  I32le Reply1st;
  I32le ReplyNext;
  I32le DateWritten;
  I32le DateReceived;
  I32le DateProcessed;
  I32le MessageNumber;
  U32le Attribute;
  U32le Attribute2;
  I32le TxtOffset;
  I32le TxtLen;
  U32le PasswordCRC;
  I32le Cost;
};
VELDRA_RECORD(JamHdr, 76);
VELDRA_OFFSET(JamHdr, Revision, 4);
VELDRA_OFFSET(JamHdr, ReservedWord, 6);
VELDRA_OFFSET(JamHdr, SubfieldLen, 8);
VELDRA_OFFSET(JamHdr, TimesRead, 12);
VELDRA_OFFSET(JamHdr, MSGIDcrc, 16);
VELDRA_OFFSET(JamHdr, REPLYcrc, 20);
VELDRA_OFFSET(JamHdr, ReplyTo, 24);
VELDRA_OFFSET(JamHdr, Reply1st, 28);
VELDRA_OFFSET(JamHdr, ReplyNext, 32);
VELDRA_OFFSET(JamHdr, DateWritten, 36);
VELDRA_OFFSET(JamHdr, DateReceived, 40);
VELDRA_OFFSET(JamHdr, DateProcessed, 44);
VELDRA_OFFSET(JamHdr, MessageNumber, 48);
VELDRA_OFFSET(JamHdr, Attribute, 52);
VELDRA_OFFSET(JamHdr, Attribute2, 56);
VELDRA_OFFSET(JamHdr, TxtOffset, 60);
VELDRA_OFFSET(JamHdr, TxtLen, 64);
VELDRA_OFFSET(JamHdr, PasswordCRC, 68);
VELDRA_OFFSET(JamHdr, Cost, 72);

struct JamSubField {
  U16le LoID;
  U16le HiID;
  I32le DatLen;
};
VELDRA_RECORD(JamSubField, 8);
VELDRA_OFFSET(JamSubField, HiID, 2);
VELDRA_OFFSET(JamSubField, DatLen, 4);

struct JamIdxRec {
  U32le UserCRC;
  U32le HdrOffset;
};
VELDRA_RECORD(JamIdxRec, 8);
VELDRA_OFFSET(JamIdxRec, HdrOffset, 4);

// Message attributes (Attribute).
inline constexpr std::uint32_t MSG_LOCAL = 0x00000001;
inline constexpr std::uint32_t MSG_INTRANSIT = 0x00000002;
inline constexpr std::uint32_t MSG_PRIVATE = 0x00000004;
inline constexpr std::uint32_t MSG_READ = 0x00000008;
inline constexpr std::uint32_t MSG_SENT = 0x00000010;
inline constexpr std::uint32_t MSG_TYPEECHO = 0x01000000;
inline constexpr std::uint32_t MSG_TYPENET = 0x02000000;
inline constexpr std::uint32_t MSG_DELETED = 0x80000000;

// Subfield ids.
inline constexpr std::uint16_t JAMSFLD_OADDRESS = 0;
inline constexpr std::uint16_t JAMSFLD_DADDRESS = 1;
inline constexpr std::uint16_t JAMSFLD_SENDERNAME = 2;
inline constexpr std::uint16_t JAMSFLD_RECVRNAME = 3;
inline constexpr std::uint16_t JAMSFLD_MSGID = 4;
inline constexpr std::uint16_t JAMSFLD_REPLYID = 5;
inline constexpr std::uint16_t JAMSFLD_SUBJECT = 6;
inline constexpr std::uint16_t JAMSFLD_PID = 7;
inline constexpr std::uint16_t JAMSFLD_FTSKLUDGE = 2000;
inline constexpr std::uint16_t JAMSFLD_SEENBY2D = 2001;
inline constexpr std::uint16_t JAMSFLD_PATH2D = 2002;
inline constexpr std::uint16_t JAMSFLD_FLAGS = 2003;

// The index entry of a number whose message is gone.
inline constexpr std::uint32_t kJamNoMessage = 0xFFFFFFFF;

struct TJamSubFieldItem {
  std::uint16_t Id = 0;
  std::string Data;
  bool operator==(const TJamSubFieldItem&) const = default;
};
using TJamSubFields = std::vector<TJamSubFieldItem>;

// One message in neutral form. After a read SubFields holds every subfield in
// file order (the named ones included); for an add only the further ones.
struct TJamMessage {
  std::int32_t MessageNumber = 0;
  std::uint32_t Attribute = 0;
  std::uint32_t Attribute2 = 0;
  std::int32_t TimesRead = 0;
  std::int32_t DateWritten = 0;
  std::int32_t DateReceived = 0;
  std::int32_t DateProcessed = 0;
  std::uint32_t MSGIDcrc = 0;
  std::uint32_t REPLYcrc = 0;
  std::int32_t ReplyTo = 0;
  std::int32_t Reply1st = 0;
  std::int32_t ReplyNext = 0;
  std::int32_t Cost = 0;
  std::uint32_t PasswordCRC = 0;
  std::string FromName, ToName, Subject, OrigAddr, DestAddr, MsgId, ReplyId, Pid, Flags;
  TJamSubFields SubFields;
  std::string Text;
  std::int32_t TxtOffset = 0;
  std::int32_t TxtLen = 0;
  std::int32_t HdrOffset = 0;
};

struct TJamReIndexStats {
  std::int32_t Scanned = 0;  // headers read
  std::int32_t Indexed = 0;  // messages given an index entry
  std::int32_t Deleted = 0;  // deleted headers skipped
};

struct TJamPackStats {
  std::int32_t Scanned = 0;  // headers read
  std::int32_t Kept = 0;     // messages copied
  std::int32_t Purged = 0;   // live messages dropped by age or count
  std::int32_t Deleted = 0;  // deleted messages dropped
  std::int64_t BytesBefore = 0, BytesAfter = 0;  // the three files together
};

class TJamBase {
 public:
  // How long a write waits for the byte-0 lock of another JAM writer, in
  // milliseconds (tried every 50 ms).
  static std::uint32_t JamLockWaitMs;

  explicit TJamBase(std::string_view basePath);
  ~TJamBase();
  TJamBase(const TJamBase&) = delete;
  TJamBase& operator=(const TJamBase&) = delete;

  // ---- Class operations ----
  static std::uint32_t JamCrc(std::string_view text);
  static std::uint32_t JamNameCrc(std::string_view text);  // of the lower-cased text
  static bool HasAttr(std::uint32_t value, std::uint32_t mask) { return (value & mask) != 0; }
  static std::string GetSubField(const TJamSubFields& list, std::uint16_t id);
  static void SetSubField(TJamSubFields& list, std::uint16_t id, std::string_view text);
  // The nine named strings from SubFields (ids 0-7 and 2003; a later item
  // of an id wins); SubFields stays.
  static void SubFieldsToMessage(TJamMessage& msg);
  // The named strings that are not empty (2, 3, 6, 0, 1, 4, 5, 7, 2003),
  // then the further SubFields, leaving out the named ids and exact copies
  // of an item already listed.
  static void MessageToSubFields(TJamSubFields& list, const TJamMessage& msg);
  static void EncodeSubFields(std::string& bytes, const TJamSubFields& list);

  // ---- The base ----
  // Closed and read-only, on a new base path.
  void Create(std::string_view basePath);
  // The base path + the extension in upper case when that file exists, else
  // in lower case when that exists, else as given.
  std::string LocateFile(std::string_view ext) const;
  // Both first complete a pack cut off after its commit. Read-only shares
  // with everybody; read/write lets others read and JAM writers write under
  // the byte-0 lock. False, base closed, nothing created, when a file is
  // missing, locked or a cut-off pack cannot be completed.
  bool OpenReadOnly();
  bool OpenReadWrite();
  // Opens the base for writing again by the names its last open found,
  // checking only what a pack since needs (one cut off after its commit is
  // completed); what killed rewrites left beside the base is not looked for
  // again. As OpenReadWrite when it was never open or its files are gone
  // from those names.
  bool ReopenReadWrite();
  // Closes the files (dropping a write lock held on).
  void Close();
  // Holds the byte-0 lock from now until ReleaseWriteLock or Close, for a
  // run of adds by one writer: other writers wait meanwhile, so each add
  // takes the base header and the ends of the files from memory instead of
  // reading them, and a cut add is looked for once, here. With deferAdds
  // the adds wait in memory for Flush (or until they pass 1 MiB) and are
  // then written together in the order of one add (texts, headers, base
  // header, index entries), so that a reader finds them all at once; until
  // then reads do not see them, and a Close drops them. False when the base
  // is not open for writing or the lock stays taken.
  bool HoldWriteLock(bool deferAdds = false);
  // Writes the adds that wait; a write error undoes them and throws.
  void Flush();
  // Flush, then the lock is dropped.
  void ReleaseWriteLock();
  bool WriteLockHeld() const { return lockHeld_; }

  void ReadBaseHeader();
  void WriteBaseHeader();
  void SaveBaseHeader() { WriteBaseHeader(); }
  void IncModCounter() { BaseHdr.ModCounter = BaseHdr.ModCounter.get() + 1; }

  // ".JDX" size div 8.
  std::int32_t MessageCount() const;
  bool ReadIndex(std::int32_t n, JamIdxRec& entry);
  // Reads the header at offset; the reading position is then after it.
  bool ReadHeaderAt(std::int64_t offset, JamHdr& header);
  // The subfields of length bytes at the reading position (cut to the file).
  bool ReadSubFields(std::int64_t length, TJamSubFields& list);
  std::string ReadText(std::int64_t offset, std::int64_t length);
  bool ReadMessageAt(std::int64_t hdrOffset, TJamMessage& msg);
  bool ReadMessage(std::int32_t n, TJamMessage& msg);

  // Appends the message: text, header with subfields, the base header's
  // counts, and last the index entry, so that a reader finds the message
  // only once it is whole. The number, offsets and length are stored back
  // in msg. False when the base is not open for writing or the byte-0 lock
  // stays taken. A write error undoes what was written and throws. An add
  // that a kill cut short left a header past the last indexed one: before
  // it writes, an add cuts that away (and its text when it is the last) and
  // counts ActiveMsgs anew. While adds are deferred (HoldWriteLock) it
  // waits for Flush.
  bool AddMessage(TJamMessage& msg);
  // Whether a live message of the index has this MSGID (the text of its
  // MSGID subfield); searched from the newest.
  bool HasMsgId(std::string_view msgId);
  // Flushes the three files to the disk. Result code.
  int Sync();
  // Rewrites the 76 bytes of a header inside ".JHR" (not the base header);
  // false when it cannot.
  bool WriteHeaderAt(std::int64_t offset, const JamHdr& header);
  // A new ".JDX" from a walk over the headers. Deleted messages get no entry;
  // with renumber the live ones are numbered 1, 2, ... from the start, else
  // each keeps its number (a gap entry for every number that is gone).
  TJamReIndexStats ReIndex(bool renumber);
  // A new base of the live messages that pass the age and count rules,
  // built beside the old one and swapped in whole. The three names stay as
  // LocateFile found them; with keepWorkFiles the old files remain as
  // ".BHR", ".BDT", ".BDX". Numbers as ReIndex. The base is open read/write
  // afterwards when it can be opened.
  TJamPackStats Pack(std::int32_t today, std::uint16_t maxAgeWritten, std::uint16_t maxAgeReceived,
                     std::uint16_t maxCount, bool renumber, bool keepWorkFiles);

  // ---- State ----
  std::string BasePath;
  platform::File HdrStream, TxtStream, IdxStream;
  JamHdrInfo BaseHdr{};
  bool BaseHdrValid = false;
  bool ReadOnly = true;
  bool Opened = false;

 private:
  struct FileEnds {
    std::int64_t txt = 0, hdr = 0, idx = 0;
  };
  // Adds to be written together: their texts, headers and index entries,
  // the file ends and base header before the first, whether that one made
  // the base header (and the header it made), and where the headers go.
  struct AddRun {
    std::string txt, hdr, idx;
    FileEnds from;
    JamHdrInfo before{}, made{};
    bool fresh = false;
    std::int64_t hdrAt = 0;
  };
  void WriteRun(AddRun& run);
  void DropWriteLock();
  bool Open(bool readOnly);
  bool OpenStreams(const std::vector<std::string>& names);
  bool Writable() const;
  std::string MarkerPath() const;
  std::vector<std::string> FileNames() const;
  int SalvagePack(const std::vector<BaseRewriteFile>& files);
  bool LastIndexedHeader(JamHdr& header, std::int64_t& end);
  void RepairCutAdd();
  std::uint32_t CountLiveMessages();
  std::vector<std::string> lastNames_;  // the files the last open found
  bool lockHeld_ = false;
  bool deferring_ = false;
  FileEnds held_;  // while the lock is held on: the ends with the adds waiting
  AddRun pending_;
};

// ---- For tests ----

// Tests: called after each write of an add (1 text, 2 header, 3 base header,
// 4 index entry); an empty hook removes it.
void SetJamAddStepHookForTests(std::function<void(int step)> hook);
// Tests: the lock wait back to its 10 seconds, no add hook.
void ResetJamForTests();

}  // namespace veldra
