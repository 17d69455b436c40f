#pragma once
// Squish message bases, as the Squish tosser and the MsgAPI readers of BBS
// packages keep them.
//
// A base is a base path without extension and two files beside it (the
// extension in any case, see LocateFile):
//   ".SQD"  the base header SqBaseHdr (256 bytes at offset 0), then the
//           message frames. A frame is a SqFrameHdr (28 bytes, Id AFAE4453),
//           the message header SqMsgHdr (238 bytes), CLen bytes of control
//           information (the kludge lines joined without line ends, each led
//           by its byte 1) and the text (MsgLength - 238 - CLen bytes: the
//           lines ended by CR, then one zero byte). Frames are chained both
//           ways by NextFrame/PrevFrame from BeginFrame to LastFrame; a new
//           frame always goes to the end of the file, free frames are never
//           reused.
//   ".SQI"  one SqIdxRec (12 bytes) per message in chain order: the frame's
//           offset, its unique message id (UMSGID) and the Squish hash of
//           the receiver name.
// The last-read file ".SQL" belongs to the readers; nothing here touches it.
// Dates are SquishStamps: the DOS date in the low word, the time in the high
// word, local time. All numbers are little-endian.
//
// Uid in the base header is the next UMSGID to hand out (1 in a new base).
// Re-index and pack keep every message's UMSGID from the old ".SQI" (matched
// by frame offset); a frame that has no entry there gets a fresh id from Uid
// on, and Uid is never lowered.
//
// Squish hash: from 0, for each byte of the name up to its first NUL, A-Z
// lower-cased: hash = hash * 16 + byte; g = hash & F0000000; when g is not 0,
// hash |= g | (g >> 24). The result is hash & 7FFFFFFF.
//
// Locks: every open takes the shared whole-file lock of a file stream; every
// write also holds an exclusive record lock on byte 0 of ".SQD", as MsgAPI
// writers lock the base while they change it (waited for up to
// BaseLockWaitMs).
//
// Walks along the frame chain stop at an offset of 0 or below, at a frame
// that does not fit the file or lacks the frame id, at a frame visited
// before, and after (size of ".SQD" / 266) frames.
//
// Re-index and pack build their new files beside the old ones (base_rewrite)
// and swap them in whole; an open first completes a rewrite that was cut off
// after its commit.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/packed.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

class BaseWriteLock;

struct SqAddress {
  U16le Zone;
  U16le Net;
  U16le Node;
  U16le Point;
};
VELDRA_RECORD(SqAddress, 8);
VELDRA_OFFSET(SqAddress, Net, 2);
VELDRA_OFFSET(SqAddress, Node, 4);
VELDRA_OFFSET(SqAddress, Point, 6);

struct SqBaseHdr {
  U16le Len;  // 256
  U16le reserved_2;
  I32le NumMsg;
  I32le HighMsg;
  I32le SkipMsg;
  I32le HighWater;
  U32le Uid;  // the next UMSGID to hand out
  PStr<79> Base;
  I32le BeginFrame;
  I32le LastFrame;
  I32le FreeFrame;
  I32le LastFreeFrame;
  I32le EndFrame;
  I32le MaxMsg;
  U16le KeepDays;
  U16le SzSqHdr;  // 28
  std::uint8_t reserved_132[124];
};
VELDRA_RECORD(SqBaseHdr, 256);
VELDRA_OFFSET(SqBaseHdr, reserved_2, 2);
VELDRA_OFFSET(SqBaseHdr, NumMsg, 4);
VELDRA_OFFSET(SqBaseHdr, HighMsg, 8);
VELDRA_OFFSET(SqBaseHdr, SkipMsg, 12);
VELDRA_OFFSET(SqBaseHdr, HighWater, 16);
VELDRA_OFFSET(SqBaseHdr, Uid, 20);
VELDRA_OFFSET(SqBaseHdr, Base, 24);
VELDRA_OFFSET(SqBaseHdr, BeginFrame, 104);
VELDRA_OFFSET(SqBaseHdr, LastFrame, 108);
VELDRA_OFFSET(SqBaseHdr, FreeFrame, 112);
VELDRA_OFFSET(SqBaseHdr, LastFreeFrame, 116);
VELDRA_OFFSET(SqBaseHdr, EndFrame, 120);
VELDRA_OFFSET(SqBaseHdr, MaxMsg, 124);
VELDRA_OFFSET(SqBaseHdr, KeepDays, 128);
VELDRA_OFFSET(SqBaseHdr, SzSqHdr, 130);
VELDRA_OFFSET(SqBaseHdr, reserved_132, 132);

struct SqFrameHdr {
  U32le Id;  // kSquishFrameId
  I32le NextFrame;
  I32le PrevFrame;
  I32le FrameLength;  // bytes after the frame header
  I32le MsgLength;    // 238 + CLen + text
  I32le CLen;
  U16le FrameType;  // 0 a message
  U16le reserved_26;
};
VELDRA_RECORD(SqFrameHdr, 28);
VELDRA_OFFSET(SqFrameHdr, NextFrame, 4);
VELDRA_OFFSET(SqFrameHdr, PrevFrame, 8);
VELDRA_OFFSET(SqFrameHdr, FrameLength, 12);
VELDRA_OFFSET(SqFrameHdr, MsgLength, 16);
VELDRA_OFFSET(SqFrameHdr, CLen, 20);
VELDRA_OFFSET(SqFrameHdr, FrameType, 24);
VELDRA_OFFSET(SqFrameHdr, reserved_26, 26);

struct SqMsgHdr {
  U32le Attr;
  ZStr<36> From;
  ZStr<36> To;
  ZStr<72> Subj;
  SqAddress Orig;
  SqAddress Dest;
  SquishStamp DateWritten;
  SquishStamp DateArrived;
  U16le UtcOfs;
  U32le ReplyTo;
  U32le Replies[10];
  ZStr<20> FtscDate;
};
VELDRA_RECORD(SqMsgHdr, 238);
VELDRA_OFFSET(SqMsgHdr, From, 4);
VELDRA_OFFSET(SqMsgHdr, To, 40);
VELDRA_OFFSET(SqMsgHdr, Subj, 76);
VELDRA_OFFSET(SqMsgHdr, Orig, 148);
VELDRA_OFFSET(SqMsgHdr, Dest, 156);
VELDRA_OFFSET(SqMsgHdr, DateWritten, 164);
VELDRA_OFFSET(SqMsgHdr, DateArrived, 168);
VELDRA_OFFSET(SqMsgHdr, UtcOfs, 172);
VELDRA_OFFSET(SqMsgHdr, ReplyTo, 174);
VELDRA_OFFSET(SqMsgHdr, Replies, 178);
VELDRA_OFFSET(SqMsgHdr, FtscDate, 218);

struct SqIdxRec {
  I32le Ofs;
  U32le UMsgId;
  U32le Hash;
};
VELDRA_RECORD(SqIdxRec, 12);
VELDRA_OFFSET(SqIdxRec, UMsgId, 4);
VELDRA_OFFSET(SqIdxRec, Hash, 8);

inline constexpr std::uint32_t kSquishFrameId = 0xAFAE4453;
// A frame header and a message header: the least a frame takes.
inline constexpr std::int64_t kSquishMinFrame = sizeof(SqFrameHdr) + sizeof(SqMsgHdr);

// Message attributes (Attr).
inline constexpr std::uint32_t SQ_PRIVATE = 0x0001;
inline constexpr std::uint32_t SQ_CRASH = 0x0002;
inline constexpr std::uint32_t SQ_READ = 0x0004;
inline constexpr std::uint32_t SQ_SENT = 0x0008;
inline constexpr std::uint32_t SQ_LOCAL = 0x0100;

// One message in neutral form.
struct TSquishMessage {
  std::string FromName;  // at most 35 characters are stored
  std::string ToName;    // 35
  std::string Subject;   // 71
  std::string DateText;  // 19, the FTS-0001 date text
  std::uint32_t Attr = 0;
  SqAddress Orig{};
  SqAddress Dest{};
  SquishStamp DateWritten{};
  SquishStamp DateArrived{};
  std::uint16_t UtcOfs = 0;
  std::uint32_t ReplyTo = 0;
  std::array<std::uint32_t, 10> Replies{};
  std::uint32_t UMsgId = 0;
  std::string Ctrl;  // the control information
  std::string Text;  // without the trailing zero byte
};

struct TSquishReIndexStats {
  std::int32_t Scanned = 0;  // frames read
  std::int32_t Indexed = 0;  // index entries written
};

struct TSquishPackStats {
  std::int32_t Total = 0;  // the base header's NumMsg before the pack
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;
  std::int64_t BytesBefore = 0, BytesAfter = 0;  // both files together
};

class TSquishBase {
 public:
  explicit TSquishBase(std::string_view basePath);
  ~TSquishBase();
  TSquishBase(const TSquishBase&) = delete;
  TSquishBase& operator=(const TSquishBase&) = delete;

  // ---- Class operations ----
  // The text of a NUL-padded field up to its first NUL, at most 255
  // characters.
  static std::string ArrayToStr(const char* field, std::size_t length);
  // The field NUL-filled, then the first min(text, length) characters.
  static void StrToArray(std::string_view text, char* field, std::size_t length);
  static std::uint32_t SquishHash(const char* field, std::size_t length);
  // The date (midnight) of an FTS-0001 date field, 0.0 when it is none.
  static TDateTime FtscDateToDateTime(const char* field, std::size_t length);

  // ---- The base ----
  // Closed and read-only, on a new base path.
  void Create(std::string_view basePath);
  // The base path + the extension, found whatever its case
  // (LocateBaseFile, base_io.h).
  std::string LocateFile(std::string_view ext) const;
  // Both first complete a rewrite cut off after its commit. False, base
  // closed, nothing created, when a file is missing or locked.
  bool OpenReadOnly();
  bool OpenReadWrite();
  void Close();

  void ReadBaseHeader();
  void WriteBaseHeader();

  // ".SQI" size div 12.
  std::int32_t MessageCount() const;
  bool ReadIndex(std::int32_t n, SqIdxRec& entry);
  // Writes Attr of message n in place; nothing when entry n leads to no frame.
  void WriteAttributes(std::int32_t n, std::uint32_t attr);
  // The same for the frame at an offset (from WalkFrames); false when the
  // base is not open for writing, the lock stays taken or no frame is there.
  bool WriteFrameAttributes(std::int64_t frameOffset, std::uint32_t attr);
  // The frames of the chain from BeginFrame, as far as the walk rules above
  // allow, each with its offset and headers, until fn gives false.
  void WalkFrames(const std::function<bool(std::int64_t offset, const SqFrameHdr&, const SqMsgHdr&)>& fn);
  // Up to max bytes of the control information of the frame at an offset.
  std::string ReadControl(std::int64_t frameOffset, const SqFrameHdr& frame, std::size_t max);
  bool ReadMessage(std::int32_t n, TSquishMessage& msg);

  // Appends the message as a new last frame and its index entry; stores its
  // UMSGID back in msg. False when the base is not open for writing or the
  // lock stays taken. A write error undoes what was written and throws.
  bool AddMessage(TSquishMessage& msg);
  // A new ".SQI" from a walk over the chain (message frames only); NumMsg
  // and HighMsg of the base header become the count of messages indexed.
  TSquishReIndexStats ReIndex();
  // A new base of the frames that pass the age and count rules (the newest
  // maxCount stay), built beside the old one and swapped in whole. The two
  // names stay as LocateFile found them; with keepWorkFiles the old files
  // remain as ".BQD" and ".BQI". The base is open read/write afterwards when
  // it can be opened.
  TSquishPackStats Pack(std::int32_t today, std::uint16_t maxAge, std::uint16_t maxCount, bool keepWorkFiles);

  // ---- State ----
  std::string BasePath;
  platform::File DataStream, IdxStream;
  SqBaseHdr BaseHdr{};
  bool BaseHdrValid = false;
  bool ReadOnly = true;
  bool Opened = false;

 private:
  bool Open(bool readOnly);
  bool Writable() const;
  // Takes the write lock; a base replaced by a pack meanwhile is opened
  // again when reopen is set, else refused.
  bool LockForChange(BaseWriteLock& lock, bool reopen);
  std::string MarkerPath() const;
  std::vector<std::string> FileNames() const;
  bool ReadFrameAt(std::int64_t offset, SqFrameHdr& frame);
};

}  // namespace veldra
