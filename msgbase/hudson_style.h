#pragma once
// The Hudson-style message base driver shared by the Hudson (msg_hudson.h)
// and GoldBase (msg_goldbase.h) formats: the text blocks, the neutral
// message, and one class template over a traits type that names the files,
// records and number widths of a format (HudsonTraits, GoldTraits).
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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_io.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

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

}  // namespace veldra
