#pragma once
// Hudson message bases (QuickBBS, RemoteAccess and their kin), and through
// the same code the GoldBase variant of them (msg_goldbase.h).
//
// A Hudson base is five files in one directory, holding the messages of up
// to 200 boards, every board's messages interleaved in the order they came:
//   "MSGINFO.BBS"   HudsonInfoRec (406 bytes): LowMsg, HighMsg, TotalMsgs and
//                   the live messages of each board.
//   "MSGIDX.BBS"    HudsonIdxRec (3 bytes) per message: number and board.
//   "MSGHDR.BBS"    HudsonHdrRec (187 bytes) per message: addresses,
//                   attributes, names, date and where its text lies.
//   "MSGTXT.BBS"    256-byte text blocks: a length byte, then up to 255
//                   characters, the rest padding. A message's text is the
//                   characters of NumBlocks blocks from StartBlock on (block k
//                   at byte k * 256); lines end in CR.
//   "MSGTOIDX.BBS"  HudsonToIdxRec (36 bytes) per message: the addressee.
// Entry i of the index, the header file and the to-name index (counted from
// 0) describe the same message. Message numbers are 16-bit and compared
// unsigned; StartBlock is 16-bit, so a text can start only within the first
// 65536 blocks (16 MB). Dates are texts "MM-DD-YY" (a year below 50 is 20xx)
// and times "HH:MM". All numbers are little-endian.
//
// The driver is one class template over a traits type that names the files,
// records and number widths (HudsonTraits here, GoldTraits in
// msg_goldbase.h).
//
// Reads of index entries and headers come from a 64 KiB window of each file
// that moves with the reading position, so that a scan of the whole base
// reads it in large pieces; every write of the driver drops the windows.
//
// Locks: every open takes the shared whole-file lock of a file stream; every
// write also holds an exclusive record lock on byte 0 of the info file, so
// that two writers of one base never interleave (waited for up to
// BaseLockWaitMs).
//
// Re-index and pack build their new files beside the old ones (base_rewrite)
// and swap them in together; an open first completes a rewrite that was cut
// off after its commit.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/packed.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

struct HudsonInfoRec {
  U16le LowMsg;
  U16le HighMsg;
  U16le TotalMsgs;
  U16le ActiveMsgs[200];  // board b at b - 1
};
VELDRA_RECORD(HudsonInfoRec, 406);
VELDRA_OFFSET(HudsonInfoRec, HighMsg, 2);
VELDRA_OFFSET(HudsonInfoRec, TotalMsgs, 4);
VELDRA_OFFSET(HudsonInfoRec, ActiveMsgs, 6);

struct HudsonIdxRec {
  U16le MsgNum;
  std::uint8_t Board;
};
VELDRA_RECORD(HudsonIdxRec, 3);
VELDRA_OFFSET(HudsonIdxRec, Board, 2);

struct HudsonToIdxRec {
  PStr<35> ToName;
};
VELDRA_RECORD(HudsonToIdxRec, 36);

struct HudsonHdrRec {
  U16le MsgNum;
  U16le PrevReply;
  U16le NextReply;
  U16le TimesRead;
  U16le StartBlock;
  U16le NumBlocks;
  U16le DestNet;
  U16le DestNode;
  U16le OrigNet;
  U16le OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  U16le Cost;
  std::uint8_t MsgAttr;
  std::uint8_t NetAttr;
  std::uint8_t Board;
  PStr<5> PostTime;
  PStr<8> PostDate;
  PStr<35> ToName;
  PStr<35> FromName;
  PStr<72> Subject;
};
VELDRA_RECORD(HudsonHdrRec, 187);
VELDRA_OFFSET(HudsonHdrRec, PrevReply, 2);
VELDRA_OFFSET(HudsonHdrRec, NextReply, 4);
VELDRA_OFFSET(HudsonHdrRec, TimesRead, 6);
VELDRA_OFFSET(HudsonHdrRec, StartBlock, 8);
VELDRA_OFFSET(HudsonHdrRec, NumBlocks, 10);
VELDRA_OFFSET(HudsonHdrRec, DestNet, 12);
VELDRA_OFFSET(HudsonHdrRec, DestNode, 14);
VELDRA_OFFSET(HudsonHdrRec, OrigNet, 16);
VELDRA_OFFSET(HudsonHdrRec, OrigNode, 18);
VELDRA_OFFSET(HudsonHdrRec, DestZone, 20);
VELDRA_OFFSET(HudsonHdrRec, OrigZone, 21);
VELDRA_OFFSET(HudsonHdrRec, Cost, 22);
VELDRA_OFFSET(HudsonHdrRec, MsgAttr, 24);
VELDRA_OFFSET(HudsonHdrRec, NetAttr, 25);
VELDRA_OFFSET(HudsonHdrRec, Board, 26);
VELDRA_OFFSET(HudsonHdrRec, PostTime, 27);
VELDRA_OFFSET(HudsonHdrRec, PostDate, 33);
VELDRA_OFFSET(HudsonHdrRec, ToName, 42);
VELDRA_OFFSET(HudsonHdrRec, FromName, 78);
VELDRA_OFFSET(HudsonHdrRec, Subject, 114);

// A text block of "MSGTXT.BBS" (and "MSGTXT.DAT").
inline constexpr std::int64_t kHudsonBlockSize = 256;
inline constexpr std::size_t kHudsonBlockChars = 255;

// MsgAttr bits.
inline constexpr unsigned HUDSON_DELETED = 0x01;
inline constexpr unsigned HUDSON_PRIVATE = 0x08;
inline constexpr unsigned HUDSON_RECEIVED = 0x10;
inline constexpr unsigned HUDSON_UNMOVED_ECHO = 0x20;
inline constexpr unsigned HUDSON_LOCAL = 0x40;

// One message in neutral form; the number types follow the format. The
// texts are cut to their fields' capacities when stored. StartBlock and
// NumBlocks are not here: an add computes them.
template <class NumberT, class BoardT, class AttrT, class ReplyT>
struct THudsonMessageOf {
  NumberT MsgNum = 0;
  BoardT Board = 0;
  std::string FromName;  // 35
  std::string ToName;    // 35
  std::string Subject;   // 72
  std::string PostTime;  // 5, "HH:MM"
  std::string PostDate;  // 8, "MM-DD-YY"
  AttrT MsgAttr = 0;
  AttrT NetAttr = 0;
  std::uint8_t OrigZone = 0;
  std::uint16_t OrigNet = 0, OrigNode = 0;
  std::uint8_t DestZone = 0;
  std::uint16_t DestNet = 0, DestNode = 0, Cost = 0;
  ReplyT PrevReply = 0, NextReply = 0;
  std::uint16_t TimesRead = 0;
  std::string Text;
};
using THudsonMessage = THudsonMessageOf<std::uint16_t, std::uint8_t, std::uint8_t, std::uint16_t>;

struct THudsonReIndexStats {
  std::int32_t Total = 0;    // headers in the header file
  std::int32_t Active = 0;   // live headers indexed
  std::int32_t Deleted = 0;  // deleted headers found (indexed as they are)
  bool Renumbered = false;
};

struct THudsonPackStats {
  std::int32_t Total = 0;    // headers before the pack
  std::int32_t Kept = 0;
  std::int32_t Purged = 0;   // live messages dropped by age or count
  std::int32_t Deleted = 0;  // deleted messages dropped
  std::int64_t BytesBefore = 0, BytesAfter = 0;  // the five files together
};

// The files of a base in the order the driver keeps its streams.
enum HudsonFile : std::size_t { kInfoFile, kIdxFile, kHdrFile, kTxtFile, kToIdxFile, kHudsonFiles };

template <class Traits>
class THudsonFamily {
 public:
  using InfoRec = typename Traits::InfoRec;
  using IdxRec = typename Traits::IdxRec;
  using HdrRec = typename Traits::HdrRec;
  using ToIdxRec = typename Traits::ToIdxRec;
  using Message = typename Traits::Message;
  using ReIndexStats = THudsonReIndexStats;
  using PackStats = THudsonPackStats;
  using Number = typename Traits::Number;
  using Block = typename Traits::Block;
  using Attr = typename Traits::Attr;
  using Format = Traits;

  explicit THudsonFamily(std::string_view baseDir);
  ~THudsonFamily();
  THudsonFamily(const THudsonFamily&) = delete;
  THudsonFamily& operator=(const THudsonFamily&) = delete;

  // ---- Class operations ----
  // The date of "MM-DD-YY" (a year below 50 is 20xx, else 19xx); 0.0 when
  // the text is shorter than 8 characters, a part is no two-digit number or
  // the date does not exist.
  static TDateTime ParseDate(std::string_view text);
  static std::string FormatDate(TDateTime t);  // "MM-DD-YY"
  static std::string FormatTime(TDateTime t);  // "HH:MM"
  static bool IsDeleted(Attr a) { return (a & HUDSON_DELETED) != 0; }
  static bool IsReceived(Attr a) { return (a & HUDSON_RECEIVED) != 0; }
  static bool IsUnmovedEcho(Attr a) { return (a & HUDSON_UNMOVED_ECHO) != 0; }
  static bool IsLocal(Attr a) { return (a & HUDSON_LOCAL) != 0; }

  // ---- The base ----
  // Closed and read-only, on a new directory ("/" appended unless empty).
  void Create(std::string_view baseDir);
  // The directory + the name, found whatever its case (LocateBaseFile,
  // base_io.h).
  std::string LocateFile(std::string_view name) const;
  // Both first complete a rewrite cut off after its commit. False, base
  // closed, nothing created, when one of the five files is missing or locked.
  bool OpenReadOnly();
  bool OpenReadWrite();
  void Close();

  void ReadBaseHeader();
  void WriteBaseHeader();

  // Index entries: the index size div the entry size.
  std::int32_t MessageCount() const;
  // Entry i of the index and of the to-name index (the FileFind scans).
  bool ReadIndex(std::int32_t i, IdxRec& entry);
  bool ReadToName(std::int32_t i, std::string& name);
  bool ReadHeader(std::int32_t i, HdrRec& header);
  // The characters of up to count blocks from block first, as far as whole
  // blocks are there.
  void ReadText(std::string& text, Block first, std::uint16_t count);
  bool ReadMessage(std::int32_t i, Message& msg);

  // Rewrites header i in place; false when the base is not open for writing
  // or has no header i.
  bool WriteHeader(std::int32_t i, const HdrRec& header);
  // Appends text, header and both index entries and updates the info record;
  // msg.MsgNum is filled in. False when the base is not open for writing; a
  // message that no number or no text block is left for is refused with a
  // log line. A write error undoes what was written and throws.
  bool AddMessage(Message& msg);
  // New index files and info record from a walk over the headers; deleted
  // messages keep their entries, with renumber the live ones are numbered
  // 1, 2, ... in file order.
  ReIndexStats ReIndex(bool renumber);
  // A new base of the live messages that pass the age and count rules (the
  // newest keep stay), built beside the old one and swapped in whole; the
  // names stay as LocateFile found them. With keepBackups the old header and
  // text files remain under the backup names. The base is open read/write
  // afterwards when it can be opened.
  void Pack(PackStats& stats, std::uint16_t maxAge, std::uint16_t keep, bool renumber, bool keepBackups,
            TDateTime now);

  // ---- State ----
  std::string BaseDir;
  platform::File Streams[kHudsonFiles];
  InfoRec Info{};
  bool ReadOnly = true;
  bool Opened = false;

 private:
  bool Open(bool readOnly);
  bool Writable() const;
  std::vector<platform::File*> StreamList();
  // Takes the write lock; a base replaced by a pack meanwhile is opened
  // again when reopen is set, else refused.
  bool LockForChange(BaseWriteLock& lock, bool reopen);
  bool ReadRecord(std::size_t file, std::int32_t i, void* rec, std::size_t size);
  void DropWindows();
  std::string MarkerPath() const;
  std::vector<std::string> FileNames() const;
  bool Refuse(const std::string& why) const;
  std::optional<WindowReader> windows_[kHudsonFiles];
};

// What a traits type holds that follows from the records and the number
// widths of a format: a message number or a block number goes as high as its
// type does, and a message's replies are message numbers.
template <class Info, class Idx, class Hdr, class ToIdx, class NumberT, class BlockT, class BoardT, class AttrT>
struct HudsonRecordsOf {
  using InfoRec = Info;
  using IdxRec = Idx;
  using HdrRec = Hdr;
  using ToIdxRec = ToIdx;
  using Number = NumberT;
  using Block = BlockT;
  using Board = BoardT;
  using Attr = AttrT;
  using Message = THudsonMessageOf<NumberT, BoardT, AttrT, NumberT>;
  static constexpr std::int64_t kMaxNumber = std::numeric_limits<NumberT>::max();
  static constexpr std::int64_t kMaxBlock = std::numeric_limits<BlockT>::max();
};

// ---- Hudson ----
// Message numbers compared unsigned.
struct HudsonTraits : HudsonRecordsOf<HudsonInfoRec, HudsonIdxRec, HudsonHdrRec, HudsonToIdxRec, std::uint16_t,
                                      std::uint16_t, std::uint8_t, std::uint8_t> {
  static constexpr int kBoards = 200;
  static constexpr const char* kFileNames[kHudsonFiles] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                                           "MSGTOIDX.BBS"};
  static constexpr const char* kHdrBackup = "MSGHDR.BAK";
  static constexpr const char* kTxtBackup = "MSGTXT.BAK";
  // The commit marker of a rewrite, beside the files.
  static constexpr const char* kMarker = "MSGHUDSN.RWM";
};
static_assert(std::is_same_v<HudsonTraits::Message, THudsonMessage>);
static_assert(HudsonTraits::kMaxNumber == 65535 && HudsonTraits::kMaxBlock == 65535);

using THudsonBase = THudsonFamily<HudsonTraits>;
extern template class THudsonFamily<HudsonTraits>;

}  // namespace veldra
