#pragma once
// FidoNet packets (".pkt"): a 58-byte header, packed messages, and two NUL
// bytes (a message type 0) at the end.
//
// Header, type 2+ (FSC-0039/FSC-0048), as written here (PktHeader):
//    0 origin node           2 destination node
//    4 year (four digits)    6 month, 0 = January .. 11 = December
//    8 day  10 hour  12 minute  14 second
//   16 baud rate, 0         18 packet type, 2
//   20 origin net, FFFF when the origin is a point (the net is then at 38)
//   22 destination net
//   24 product code, low byte (235)      25 major version
//   26 password, 8 bytes, NUL-padded (no NUL when 8 long)
//   34 origin zone, 36 destination zone (the FTS-0001 copies)
//   38 auxiliary net: the origin net when the origin is a point, else 0
//   40 the capability word with its two bytes swapped (00 01)
//   42 product code, high byte (0)       43 minor version
//   44 capability word, 1 (type 2+)
//   46 origin zone  48 destination zone  50 origin point  52 destination point
//   54 product-specific data, 0
// Header, type 2.2 (FSC-0045, Pkt22Header): 0/2 origin/destination node,
// 4/6 origin/destination point, 8 reserved (8 bytes), 16 sub-version 2,
// 18 packet type 2, 20/22 origin/destination net, 24 product code,
// 25 revision, 26 password (8), 34/36 origin/destination zone, 38/46 origin/
// destination domain (8 each, NUL-padded), 54 product data.
// No peer reads type 2.2 reliably; it is read and written as FSC-0045 says.
//
// Packed message (FTS-0001): a 34-byte header PktRecord (type 2, origin
// node, destination node, origin net, destination net, attribute word, cost,
// the 20-byte date field: the FTS-0001 date text and a NUL), then the to-name,
// the from-name and the subject, each ended by a NUL, then the text ended by
// a NUL. A reader keeps at most 35, 35 and 71 characters of the names (and
// reads on to their NUL) and the whole text up to kMaxMsgText; texts are
// written whole.
//
// A packet is appended to under an exclusive lock: the next message goes
// over the terminator (when the file ends with one) and brings its own. A
// run killed while appending leaves a packet whose earlier messages still
// read, the cut message being reported as truncated.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "msgbase/msg_fields.h"
#include "msgbase/msg_io.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"

namespace veldra {

inline constexpr std::size_t kPktHeaderSize = 58;
inline constexpr std::uint8_t kPktProductCode = 235;

enum class TPktType : std::uint8_t { ptType2 = 0, ptType2Plus = 1, ptType22 = 2, ptUnknown = 3 };

struct PktHeader {
  U16le OrigNode;
  U16le DestNode;
  U16le Year;
  U16le Month;
  U16le Day;
  U16le Hour;
  U16le Minute;
  U16le Second;
  U16le Baud;
  U16le PktType;
  U16le OrigNet;
  U16le DestNet;
  std::uint8_t ProductLow;
  std::uint8_t RevisionMajor;
  char Password[8];
  U16le QOrigZone;
  U16le QDestZone;
  U16le AuxNet;
  std::uint8_t CapWordCopy[2];
  std::uint8_t ProductHigh;
  std::uint8_t RevisionMinor;
  U16le CapWord;
  U16le OrigZone;
  U16le DestZone;
  U16le OrigPoint;
  U16le DestPoint;
  std::uint8_t ProductData[4];
};
VELDRA_RECORD(PktHeader, 58);
VELDRA_OFFSET(PktHeader, Year, 4);
VELDRA_OFFSET(PktHeader, Baud, 16);
VELDRA_OFFSET(PktHeader, PktType, 18);
VELDRA_OFFSET(PktHeader, OrigNet, 20);
VELDRA_OFFSET(PktHeader, ProductLow, 24);
VELDRA_OFFSET(PktHeader, RevisionMajor, 25);
VELDRA_OFFSET(PktHeader, Password, 26);
VELDRA_OFFSET(PktHeader, QOrigZone, 34);
VELDRA_OFFSET(PktHeader, AuxNet, 38);
VELDRA_OFFSET(PktHeader, CapWordCopy, 40);
VELDRA_OFFSET(PktHeader, ProductHigh, 42);
VELDRA_OFFSET(PktHeader, RevisionMinor, 43);
VELDRA_OFFSET(PktHeader, CapWord, 44);
VELDRA_OFFSET(PktHeader, OrigZone, 46);
VELDRA_OFFSET(PktHeader, OrigPoint, 50);
VELDRA_OFFSET(PktHeader, DestPoint, 52);
VELDRA_OFFSET(PktHeader, ProductData, 54);

struct Pkt22Header {
  U16le OrigNode;
  U16le DestNode;
  U16le OrigPoint;
  U16le DestPoint;
  std::uint8_t Reserved[8];
  U16le SubVersion;
  U16le PktType;
  U16le OrigNet;
  U16le DestNet;
  std::uint8_t ProductCode;
  std::uint8_t Revision;
  char Password[8];
  U16le OrigZone;
  U16le DestZone;
  char OrigDomain[8];
  char DestDomain[8];
  std::uint8_t ProductData[4];
};
VELDRA_RECORD(Pkt22Header, 58);
VELDRA_OFFSET(Pkt22Header, OrigPoint, 4);
VELDRA_OFFSET(Pkt22Header, Reserved, 8);
VELDRA_OFFSET(Pkt22Header, SubVersion, 16);
VELDRA_OFFSET(Pkt22Header, PktType, 18);
VELDRA_OFFSET(Pkt22Header, OrigNet, 20);
VELDRA_OFFSET(Pkt22Header, ProductCode, 24);
VELDRA_OFFSET(Pkt22Header, Password, 26);
VELDRA_OFFSET(Pkt22Header, OrigZone, 34);
VELDRA_OFFSET(Pkt22Header, OrigDomain, 38);
VELDRA_OFFSET(Pkt22Header, DestDomain, 46);
VELDRA_OFFSET(Pkt22Header, ProductData, 54);

// The packed-message header; the same layout as the first 34 bytes of a
// PacketRecord.
struct PktRecord {
  U16le MsgType;
  U16le OrigNode;
  U16le DestNode;
  U16le OrigNet;
  U16le DestNet;
  U16le Attr;
  U16le Cost;
  ZStr<20> DateTime;
};
VELDRA_RECORD(PktRecord, 34);
VELDRA_OFFSET(PktRecord, Attr, 10);
VELDRA_OFFSET(PktRecord, DateTime, 14);
static_assert(sizeof(PktRecord) == kPktRecordSize);

using PktHeaderBytes = std::array<std::uint8_t, kPktHeaderSize>;

// A packet header apart from its layout.
struct TPktHeaderInfo {
  TPktType PktType = TPktType::ptType2;
  std::uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, OrigZone = 0, DestZone = 0, OrigPoint = 0,
                DestPoint = 0;
  std::string Password;  // at most 8
  std::uint16_t ProductCode = 0, Revision = 0;
  std::uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;  // Month 0-11, as stored
  std::string OrigDomain, DestDomain;  // at most 8 each
  std::uint16_t CapabilityWord = 0;
};

// One packed message as read.
struct TPktMessage {
  std::uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, Attribute = 0, Cost = 0;
  ZStr<20> DateTime{};  // the date field as stored
  std::string ToName, FromName, Subject;  // at most 35, 35, 71
  std::string Text;
  // Read with PassOverlongTexts: a field was longer than kMaxMsgText and
  // was passed over; Text then holds no more than its head.
  bool OverCeiling = false;
};

// One open packet. The factories give the object, or none with a result
// code and a text saying what failed.
class TPktFile {
 public:
  // A new packet, created exclusively (80 when the name exists), with the
  // header written from info.
  static std::unique_ptr<TPktFile> CreateNew(const std::string& fileName, const TPktHeaderInfo& info, int& result,
                                             std::string& errorText);
  // For reading (shared lock). The header is parsed when all 58 bytes are
  // there; otherwise the header info stays empty.
  static std::unique_ptr<TPktFile> OpenReadOnly(const std::string& fileName, int& result, std::string& errorText);
  // For appending, under an exclusive lock: the header is parsed, and writing
  // goes on just before the terminator when the file is longer than 59 bytes
  // and ends with two NULs, else at its end.
  static std::unique_ptr<TPktFile> OpenAppend(const std::string& fileName, int& result, std::string& errorText);
  ~TPktFile() = default;
  TPktFile(const TPktFile&) = delete;
  TPktFile& operator=(const TPktFile&) = delete;

  static TPktType DetectType(const PktHeaderBytes& header);
  static TPktHeaderInfo ParseHeader(const PktHeaderBytes& header);
  static TPktHeaderInfo ParseHeader22(const PktHeaderBytes& header);
  // The capability word's high byte equals byte 40 and its low byte byte 41.
  static bool CapWordValid(const PktHeaderBytes& header);
  // Type 2+ (capability word 1) or 2.2; the date stays 0 ("now" when
  // written); password and domains are cut to 8 characters.
  static TPktHeaderInfo MakeHeaderInfo2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                                            std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                                            std::uint16_t destNode, std::uint16_t destPoint,
                                            std::string_view password);
  static TPktHeaderInfo MakeHeaderInfo22(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                                         std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                                         std::uint16_t destNode, std::uint16_t destPoint, std::string_view password,
                                         std::string_view origDomain, std::string_view destDomain);
  // The 58 bytes of a header: type 2.2 for ptType22, else type 2+. A date
  // of year 0 is the current local date and time.
  static PktHeaderBytes HeaderBytes(const TPktHeaderInfo& info);

  const std::string& FileName() const { return name_; }
  const TPktHeaderInfo& HeaderInfo() const { return info_; }
  std::uint64_t FileSize() const { return size_; }
  // The position is at or past the end of the file.
  bool AtEnd() const { return pos_ >= size_; }
  // The next ReadMessage reads at pos (where a packed message begins).
  void SeekMessage(std::uint64_t pos) {
    pos_ = pos;
    reader_.Seek(pos);
  }

  // The next packed message. False at the terminator and at the end of the
  // file (ReadError() then empty), and for a damaged message: "truncated"
  // when the file ends inside it, or another reason; the messages read
  // before it stand.
  bool ReadMessage(TPktMessage& message);
  const std::string& ReadError() const { return readError_; }
  // From now on a field longer than kMaxMsgText does not end the reading:
  // the message comes back marked OverCeiling (its text cut, so a reader
  // refuses it), and the next one follows.
  void PassOverlongTexts() { passOverlong_ = true; }

  // Writing at the current position; result codes.
  int WriteHeader(const TPktHeaderInfo& info);
  int WriteHeader2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode, std::uint16_t origPoint,
                       std::uint16_t destZone, std::uint16_t destNet, std::uint16_t destNode,
                       std::uint16_t destPoint, std::string_view password);
  // The packed words, date field and names of the record (the attribute word
  // from its Flavours) with the text.
  int WriteMessage(const PacketRecord& rec, std::string_view text);
  int WritePackedMessage(const TPktMessage& message);
  int WriteTerminator();
  // The packed message and the terminator in one write, leaving the position
  // before the terminator; a failed write is undone (the file is cut back to
  // what it was and its terminator restored).
  int AppendMessage(const TPktMessage& message);
  // The same for a run of messages: each is kept in memory, and WriteQueued
  // appends them all as AppendMessage appends one. True when what is kept
  // has grown to a size to be written now.
  bool QueueMessage(const TPktMessage& message);
  int WriteQueued();
  // Flushes what was written to the disk. Result code.
  int Sync() { return file_.Sync(); }
  // Where the next message goes (after the ones kept for WriteQueued).
  std::uint64_t AppendPosition() const { return pos_ + queued_.size(); }
  // The file's inode (0 when it cannot be told).
  std::uint64_t FileId() const;
  // These look at the file only, not at messages kept for WriteQueued.
  // Whether the file holds these bytes at pos.
  bool HoldsAt(std::uint64_t pos, std::string_view bytes);
  // Whether the file ends at pos in a first piece of these bytes, as a
  // write cut short leaves it.
  bool EndsInPieceAt(std::uint64_t pos, std::string_view bytes);
  // Cuts the file back to pos, the next message going there. Result code.
  int CutBackTo(std::uint64_t pos);
  // Looks for a packed message of these bytes among the messages from pos
  // on, stepping over every other one: true with where it starts; false
  // with where the messages end (the terminator, the end of the file, or a
  // piece of a message there).
  bool FindPackedFrom(std::uint64_t pos, std::string_view bytes, std::uint64_t& at);
  // The open file, for a caller that syncs it together with others.
  platform::File& Stream() { return file_; }

 private:
  TPktFile();
  static std::unique_ptr<TPktFile> Open(const std::string& fileName, bool append, int& result,
                                        std::string& errorText);
  void ReadHeaderBytes();
  int Write(std::string_view bytes);
  int AppendBytes(std::string bytes);
  bool Fail(std::string reason);
  static constexpr std::size_t kQueueLimit = 1 << 20;

  platform::File file_;
  MsgFileReader reader_;
  std::string name_;
  TPktHeaderInfo info_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
  std::string readError_;
  bool passOverlong_ = false;
  std::string queued_;  // messages kept for WriteQueued
};

// The bytes of a packed message (without terminator): names cut to 35, 35
// and 71 characters and to their first NUL, NUL bytes left out of the text.
std::string PackedMessageBytes(const TPktMessage& message);

// The packed message of a record: its Pkt words as they stand, the attribute
// word from its Flavours, its date field and names.
TPktMessage PktMessageOf(const PacketRecord& rec, std::string_view text);

// The packet named by the record's AreaPath, opened for appending under an
// exclusive lock; a missing or empty one gets a type 2+ header from the
// record's addresses and PktPassword. None (with a result code and a text)
// when it cannot be opened or created.
std::unique_ptr<TPktFile> OpenPacketForAppend(const PacketRecord& rec, int& result, std::string& errorText);

// Rewinds the work file and posts it into the record's packet with the
// kludge text and no other texts (the robots forward messages this way).
bool ForwardToPkt(PacketRecord& rec, TextFile& work, const std::string& kludges);

// ---- For tests ----

// A type 2+ header with the current date and time written into an open
// file at its current position; the origin net as given, also for a point.
int WritePktHeaderRecord(platform::File& file, std::uint16_t origZone, std::uint16_t origNet,
                         std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                         std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                         std::string_view password);

}  // namespace veldra
