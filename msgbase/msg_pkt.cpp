/*
 * Reads and writes FidoNet packets: it converts between the 58 header bytes and a layout-free
 * TPktHeaderInfo, and steps through or appends the packed messages after the header. Reading and
 * writing share one position, pos_, which the reader is sought back to after each write, so the
 * next message is read or written where the last one ended. Opening for append places pos_ on the
 * terminator, and each append writes messages and a fresh terminator together, then steps back
 * before it. Queued messages stay in memory until WriteQueued, and the search helpers restore the
 * position they found.
 */
#include "msgbase/msg_pkt.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_kludges.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// The program version keeps its major number in the low byte: 0x0203 would give major 3 and minor
// 2.
constexpr std::uint8_t kVersionMajor = kSetupProgramVersion & 0xFF;
constexpr std::uint8_t kVersionMinor = kSetupProgramVersion >> 8;
constexpr std::uint16_t kCapType2Plus = 0x0001;

// Copying the bytes instead of casting the pointer avoids alignment and aliasing trouble; the
// assertion ties both layouts to the 58-byte buffer.
template <typename T>
T Overlay(const PktHeaderBytes& bytes) {
  static_assert(sizeof(T) == kPktHeaderSize);
  T h;
  std::memcpy(&h, bytes.data(), sizeof h);
  return h;
}

template <typename T>
PktHeaderBytes BytesOf(const T& h) {
  PktHeaderBytes bytes;
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// Little-endian whatever the host: bytes 34 12 give 0x1234. The caller keeps at + 1 inside the
// header.
std::uint16_t WordAt(const PktHeaderBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// An 8-byte field as a text, its trailing NULs removed.
std::string FieldText(const char (&field)[8]) {
  // A full field has no NUL to stop at, so the length is counted down from 8; a NUL between other
  // characters stays in the text.
  std::size_t n = 8;
  while (n > 0 && field[n - 1] == 0) --n;
  return std::string(field, n);
}

// Clearing first gives the NUL padding that FieldText strips again. Text beyond 8 characters is
// cut, and an 8-character one is stored without a NUL.
void SetField(char (&field)[8], std::string_view text) {
  std::memset(field, 0, 8);
  if (!text.empty()) std::memcpy(field, text.data(), std::min<std::size_t>(8, text.size()));
}

// A name as written: up to its first NUL, at most cap characters.
std::string_view NameField(std::string_view s, std::size_t cap) {
  // Without a NUL, find gives npos and cap wins; substr itself stops at the end of a shorter name.
  return s.substr(0, std::min(cap, s.find('\0')));
}

}  // namespace

// ---- Headers ----

bool TPktFile::CapWordValid(const PktHeaderBytes& b) {
  // Capability word 1 is stored as 01 00 at 44 and must appear as 00 01 at 40. All zeros match
  // too, so a match alone does not prove type 2+; DetectType also wants bit 0.
  const std::uint16_t cap = WordAt(b, 44);
  return (cap >> 8) == b[40] && (cap & 0xFF) == b[41];
}

// The order matters. Type 2.2 has its sub-version where the other layouts have the baud rate, so
// it is tested first; type 2+ also carries packet type 2 and would pass for plain type 2 if that
// test came earlier.
TPktType TPktFile::DetectType(const PktHeaderBytes& b) {
  if (WordAt(b, 16) == 2 && WordAt(b, 18) == 2) return TPktType::ptType22;
  if (CapWordValid(b) && (WordAt(b, 44) & 1) != 0) return TPktType::ptType2Plus;
  if (WordAt(b, 18) == 2) return TPktType::ptType2;
  return TPktType::ptUnknown;
}

// Takes the layout for granted, without checking the type. Type 2.2 has no date and no capability
// word, so those stay 0 in the result.
TPktHeaderInfo TPktFile::ParseHeader22(const PktHeaderBytes& bytes) {
  const Pkt22Header h = Overlay<Pkt22Header>(bytes);
  TPktHeaderInfo info;
  info.PktType = TPktType::ptType22;
  info.OrigNode = h.OrigNode;
  info.DestNode = h.DestNode;
  info.OrigPoint = h.OrigPoint;
  info.DestPoint = h.DestPoint;
  info.OrigNet = h.OrigNet;
  info.DestNet = h.DestNet;
  info.OrigZone = h.OrigZone;
  info.DestZone = h.DestZone;
  info.ProductCode = h.ProductCode;
  info.Revision = h.Revision;
  info.Password = FieldText(h.Password);
  info.OrigDomain = FieldText(h.OrigDomain);
  info.DestDomain = FieldText(h.DestDomain);
  return info;
}

TPktHeaderInfo TPktFile::ParseHeader(const PktHeaderBytes& bytes) {
  const TPktType type = DetectType(bytes);
  if (type == TPktType::ptType22) return ParseHeader22(bytes);
  const PktHeader h = Overlay<PktHeader>(bytes);
  TPktHeaderInfo info;
  info.PktType = type;
  info.OrigNode = h.OrigNode;
  info.DestNode = h.DestNode;
  // The code is split over two bytes: high 0 and low 235 give 235.
  info.ProductCode = static_cast<std::uint16_t>(h.ProductHigh * 256 + h.ProductLow);
  // The minor number goes into the high byte, the same arrangement as kSetupProgramVersion.
  info.Revision = static_cast<std::uint16_t>(h.RevisionMinor * 256 + h.RevisionMajor);
  info.CapabilityWord = h.CapWord;
  info.Year = h.Year;
  info.Month = h.Month;
  info.Day = h.Day;
  info.Hour = h.Hour;
  info.Minute = h.Minute;
  info.Second = h.Second;
  info.Password = FieldText(h.Password);
  info.DestNet = h.DestNet;
  // Only a valid capability word vouches for the later zone and point fields. Plain and unknown
  // types take the zones from the older fields and leave the points 0.
  if (type == TPktType::ptType2Plus) {
    info.OrigZone = h.OrigZone;
    info.DestZone = h.DestZone;
    info.OrigPoint = h.OrigPoint;
    info.DestPoint = h.DestPoint;
    // Undoes the point convention: net FFFF, point 7 and auxiliary net 5020 give net 5020. With
    // point 0, FFFF is kept as it stands. The get() calls give both branches the same plain type.
    info.OrigNet = (h.OrigNet == 0xFFFF && info.OrigPoint != 0) ? h.AuxNet.get() : h.OrigNet.get();
  } else {
    info.OrigZone = h.QOrigZone;
    info.DestZone = h.QDestZone;
    info.OrigNet = h.OrigNet;
  }
  return info;
}

// Product code and revision stay 0 here, since HeaderBytes puts in this program's own values
// whatever info says.
TPktHeaderInfo TPktFile::MakeHeaderInfo2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                                             std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                                             std::uint16_t destNode, std::uint16_t destPoint,
                                             std::string_view password) {
  TPktHeaderInfo info;
  info.PktType = TPktType::ptType2Plus;
  info.OrigZone = origZone;
  info.OrigNet = origNet;
  info.OrigNode = origNode;
  info.OrigPoint = origPoint;
  info.DestZone = destZone;
  info.DestNet = destNet;
  info.DestNode = destNode;
  info.DestPoint = destPoint;
  info.Password = password.substr(0, 8);
  info.CapabilityWord = kCapType2Plus;
  return info;
}

TPktHeaderInfo TPktFile::MakeHeaderInfo22(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                                          std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                                          std::uint16_t destNode, std::uint16_t destPoint, std::string_view password,
                                          std::string_view origDomain, std::string_view destDomain) {
  // Shares the address and password handling, then clears the capability word, for which the 2.2
  // layout has no place.
  TPktHeaderInfo info = MakeHeaderInfo2Plus(origZone, origNet, origNode, origPoint, destZone, destNet, destNode,
                                            destPoint, password);
  info.PktType = TPktType::ptType22;
  info.CapabilityWord = 0;
  info.OrigDomain = origDomain.substr(0, 8);
  info.DestDomain = destDomain.substr(0, 8);
  return info;
}

// Each layout is zeroed first, so fields not set below, such as the baud rate and product data, go
// out as 0. A ptType2 or ptUnknown info is written as type 2+ as well.
PktHeaderBytes TPktFile::HeaderBytes(const TPktHeaderInfo& info) {
  if (info.PktType == TPktType::ptType22) {
    Pkt22Header h;
    std::memset(&h, 0, sizeof h);
    h.OrigNode = info.OrigNode;
    h.DestNode = info.DestNode;
    h.OrigPoint = info.OrigPoint;
    h.DestPoint = info.DestPoint;
    // These two words are what DetectType recognises type 2.2 by.
    h.SubVersion = 2;
    h.PktType = 2;
    h.OrigNet = info.OrigNet;
    h.DestNet = info.DestNet;
    h.ProductCode = kPktProductCode;
    h.Revision = kVersionMinor;
    SetField(h.Password, info.Password);
    h.OrigZone = info.OrigZone;
    h.DestZone = info.DestZone;
    SetField(h.OrigDomain, info.OrigDomain);
    SetField(h.DestDomain, info.DestDomain);
    return BytesOf(h);
  }
  PktHeader h;
  std::memset(&h, 0, sizeof h);
  h.OrigNode = info.OrigNode;
  h.DestNode = info.DestNode;
  // A given date is copied unchanged, its month already counted from 0; only the clock's month
  // needs the step down, January going from 1 to 0.
  if (info.Year != 0) {
    h.Year = info.Year;
    h.Month = info.Month;
    h.Day = info.Day;
    h.Hour = info.Hour;
    h.Minute = info.Minute;
    h.Second = info.Second;
  } else {
    const p::LocalTime now = p::NowLocal();
    h.Year = static_cast<std::uint16_t>(now.year);
    h.Month = static_cast<std::uint16_t>(now.month - 1);
    h.Day = static_cast<std::uint16_t>(now.day);
    h.Hour = static_cast<std::uint16_t>(now.hour);
    h.Minute = static_cast<std::uint16_t>(now.minute);
    h.Second = static_cast<std::uint16_t>(now.second);
  }
  h.PktType = 2;
  // A point's packet names its net in the auxiliary field (FSC-0048).
  h.OrigNet = info.OrigPoint != 0 ? std::uint16_t{0xFFFF} : info.OrigNet;
  h.AuxNet = info.OrigPoint != 0 ? info.OrigNet : std::uint16_t{0};
  h.DestNet = info.DestNet;
  h.ProductLow = kPktProductCode;
  h.RevisionMajor = kVersionMajor;
  SetField(h.Password, info.Password);
  // The zones are written here and again below, so that readers of plain type 2 and of type 2+
  // both find them.
  h.QOrigZone = info.OrigZone;
  h.QDestZone = info.DestZone;
  // High byte first, the reverse of how CapWord is stored; CapWordValid depends on this pair
  // agreeing with it.
  h.CapWordCopy[0] = kCapType2Plus >> 8;
  h.CapWordCopy[1] = kCapType2Plus & 0xFF;
  h.RevisionMinor = kVersionMinor;
  h.CapWord = kCapType2Plus;
  h.OrigZone = info.OrigZone;
  h.DestZone = info.DestZone;
  h.OrigPoint = info.OrigPoint;
  h.DestPoint = info.DestPoint;
  return BytesOf(h);
}

// ---- Opening ----

TPktFile::TPktFile() : reader_(file_) {}

// With a full header pos_ becomes 58, where the first message begins. A 20-byte file leaves an
// empty info and pos_ at 20, its end.
void TPktFile::ReadHeaderBytes() {
  PktHeaderBytes bytes{};
  reader_.Seek(0);
  const std::size_t got = reader_.Read(bytes.data(), bytes.size());
  info_ = got == bytes.size() ? ParseHeader(bytes) : TPktHeaderInfo{};
  pos_ = got;
}

// On failure the half-made object is released on return and the caller gets the code and text; on
// success errorText is emptied.
std::unique_ptr<TPktFile> TPktFile::Open(const std::string& fileName, bool append, int& result,
                                         std::string& errorText) {
  std::unique_ptr<TPktFile> f(new TPktFile);
  // Appending takes the lock for itself: two writers at once would each
  // write over the other's message.
  const p::OpenMode mode = append ? p::OpenMode{p::Access::ReadWrite, p::Share::DenyAll}
                                  : p::OpenMode{p::Access::Read, p::Share::DenyNone};
  result = f->file_.Open(fileName, mode, true);
  if (result == p::kDosOk) result = f->file_.Size(f->size_);
  if (result != p::kDosOk) {
    errorText = MsgFileErrorText("open", fileName, result);
    return nullptr;
  }
  errorText.clear();
  f->name_ = fileName;
  f->ReadHeaderBytes();
  if (append) {
    // Starting from non-zero bytes keeps an unread tail from looking like a terminator.
    char tail[2] = {1, 1};
    std::size_t got = 0;
    // The smallest packet with a terminator has 60 bytes, giving position 58. A bare 58-byte
    // header may itself end in two zero bytes of product data, which the next message must not
    // overwrite.
    if (f->size_ > kPktHeaderSize + 1) f->file_.ReadAt(f->size_ - 2, tail, 2, &got);
    f->pos_ = (got == 2 && tail[0] == 0 && tail[1] == 0) ? f->size_ - 2 : f->size_;
    f->reader_.Seek(f->pos_);
  }
  return f;
}

std::unique_ptr<TPktFile> TPktFile::OpenReadOnly(const std::string& fileName, int& result, std::string& errorText) {
  return Open(fileName, false, result, errorText);
}

std::unique_ptr<TPktFile> TPktFile::OpenAppend(const std::string& fileName, int& result, std::string& errorText) {
  return Open(fileName, true, result, errorText);
}

// The new packet holds the header alone; the terminator comes with the first append or from
// WriteTerminator.
std::unique_ptr<TPktFile> TPktFile::CreateNew(const std::string& fileName, const TPktHeaderInfo& info, int& result,
                                              std::string& errorText) {
  std::unique_ptr<TPktFile> f(new TPktFile);
  result = f->file_.CreateNew(fileName, 0644, true);
  // A refusal for a name already taken is reported as "exists", so callers see one code for that
  // case.
  if (result == p::kDosAccessDenied && p::NameInUse(fileName)) result = p::kDosFileExists;
  if (result == p::kDosOk) {
    f->name_ = fileName;
    result = f->WriteHeader(info);
    if (result != p::kDosOk) {
      // A file whose header could not be written is closed and removed, so no headerless packet
      // keeps the name occupied.
      f->file_.Close();
      p::RemoveFile(fileName);
    }
  }
  if (result != p::kDosOk) {
    errorText = MsgFileErrorText("create", fileName, result);
    return nullptr;
  }
  errorText.clear();
  return f;
}

// ---- Reading ----

bool TPktFile::Fail(std::string reason) {
  // An empty reason marks the regular end. The constant false lets ReadMessage return this call
  // directly.
  readError_ = std::move(reason);
  // The position follows what was consumed, so after a terminator at the very end of the file
  // AtEnd() is true.
  pos_ = reader_.Position();
  return false;
}

// The result is built in a local message and moved out only at the end, so on false the caller's
// message is unchanged.
bool TPktFile::ReadMessage(TPktMessage& message) {
  readError_.clear();
  // Seeks only if the reader is not already where the next message begins.
  if (reader_.Position() != pos_) reader_.Seek(pos_);
  PktRecord rec;
  // A short read fills only part of the record; the rest is then zero instead of indeterminate.
  // The terminator test must come before the length test, as a final terminator yields only 2 of
  // the 34 bytes.
  std::memset(&rec, 0, sizeof rec);
  const std::size_t got = reader_.Read(&rec, sizeof rec);
  if (reader_.error() != 0) return Fail("read error " + std::to_string(reader_.error()));
  // Nothing more, or the terminator: the regular end of a packet.
  if (got == 0 || (got >= 2 && rec.MsgType == 0)) return Fail({});
  if (got < sizeof rec) return Fail("truncated");
  if (rec.MsgType != 2) return Fail("message type " + std::to_string(rec.MsgType.get()));

  TPktMessage m;
  m.OrigNode = rec.OrigNode;
  m.DestNode = rec.DestNode;
  m.OrigNet = rec.OrigNet;
  m.DestNet = rec.DestNet;
  m.Attribute = rec.Attr;
  m.Cost = rec.Cost;
  m.DateTime = rec.DateTime;
  struct Field {
    std::string* out;
    std::size_t keep;
  };
  for (const Field& f : {Field{&m.ToName, 35}, Field{&m.FromName, 35}, Field{&m.Subject, 71},
                         Field{&m.Text, kMaxMsgText}}) {
    // Keeps up to f.keep characters but reads on to the NUL, so a 50-character to-name gives 35
    // and the next field still starts in the right place.
    const MsgRunEnd end = reader_.ReadToNul(*f.out, f.keep, kMaxMsgText);
    if (reader_.error() != 0) return Fail("read error " + std::to_string(reader_.error()));
    if (end == MsgRunEnd::EndOfFile) return Fail("truncated");
    if (end == MsgRunEnd::TooLong) {
      const std::string what = f.out == &m.Text ? "text" : "name";
      LogLine(0, LogSet::Main, '?', "Packet " + name_ + ": message " + what + " longer than " +
                                        std::to_string(kMaxMsgText) + " characters refused");
      if (!passOverlong_) return Fail(what + " longer than " + std::to_string(kMaxMsgText) + " characters");
      // Kept is what came before the ceiling; the rest is read over, unkept.
      std::string rest;
      // Keeping 0 characters with no practical limit moves the reader past the field's NUL; the
      // loop then goes on with the remaining fields and the next message stays reachable.
      const MsgRunEnd skipped = reader_.ReadToNul(rest, 0, std::numeric_limits<std::size_t>::max());
      if (reader_.error() != 0) return Fail("read error " + std::to_string(reader_.error()));
      if (skipped != MsgRunEnd::Nul) return Fail("truncated");
      m.OverCeiling = true;
    }
  }
  pos_ = reader_.Position();
  message = std::move(m);
  return true;
}

std::uint64_t TPktFile::FileId() const {
  p::FileInfo info;
  return p::StatOpenFile(file_, info) == p::kDosOk ? info.inode : 0;
}

// Position and size change only once the truncation has succeeded. Messages still queued are kept
// and will go to the new end.
int TPktFile::CutBackTo(std::uint64_t pos) {
  const int r = file_.TruncateTo(pos);
  if (r != p::kDosOk) return r;
  pos_ = size_ = pos;
  reader_.Seek(pos_);
  return r;
}

// Compares before stepping, because a message's length is known only after reading it. The
// caller's position and read error are saved, since ReadMessage changes both.
bool TPktFile::FindPackedFrom(std::uint64_t pos, std::string_view bytes, std::uint64_t& at) {
  const std::uint64_t keep = pos_;
  const std::string error = readError_;
  bool found = false;
  for (;;) {
    if (HoldsAt(pos, bytes)) {
      found = true;
      break;
    }
    pos_ = pos;
    TPktMessage m;
    // On failure pos is left at the start of what could not be read, although ReadMessage has
    // moved pos_; that start is what the caller receives in at.
    if (!ReadMessage(m)) break;
    pos = pos_;
  }
  at = pos;
  pos_ = keep;
  readError_ = error;
  reader_.Seek(pos_);
  return found;
}

// With 100 bytes in the file, pos 90 and 50 bytes sought, the last 10 are compared with the first
// 10. Nothing after pos, or enough room for the whole run, is not a piece.
bool TPktFile::EndsInPieceAt(std::uint64_t pos, std::string_view bytes) {
  if (size_ <= pos || size_ - pos >= bytes.size()) return false;
  return HoldsAt(pos, bytes.substr(0, static_cast<std::size_t>(size_ - pos)));
}

// Reads at an explicit offset and leaves pos_ alone; a file ending too early gives a short count
// and so false.
bool TPktFile::HoldsAt(std::uint64_t pos, std::string_view bytes) {
  std::string there(bytes.size(), '\0');
  std::size_t got = 0;
  return file_.ReadAt(pos, there.data(), there.size(), &got) == p::kDosOk && got == bytes.size() && there == bytes;
}

// ---- Writing ----

int TPktFile::Write(std::string_view bytes) {
  // Only a successful write moves pos_, and size_ grows only if the write passed the old end, so
  // overwriting inside the file keeps it. The reader is sought back in either case.
  const int r = WriteMsgBytes(file_, pos_, bytes);
  if (r == p::kDosOk) {
    pos_ += bytes.size();
    size_ = std::max(size_, pos_);
  }
  reader_.Seek(pos_);
  return r;
}

// Writes at pos_, so it belongs at the start of a file. The info is parsed back from the bytes, so
// HeaderInfo() shows the date and product code actually stored.
int TPktFile::WriteHeader(const TPktHeaderInfo& info) {
  const PktHeaderBytes bytes = HeaderBytes(info);
  const int r = Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (r == p::kDosOk) info_ = ParseHeader(bytes);
  return r;
}

int TPktFile::WriteHeader2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                               std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                               std::uint16_t destNode, std::uint16_t destPoint, std::string_view password) {
  return WriteHeader(
      MakeHeaderInfo2Plus(origZone, origNet, origNode, origPoint, destZone, destNet, destNode, destPoint, password));
}

int TPktFile::WriteMessage(const PacketRecord& rec, std::string_view text) {
  return WritePackedMessage(PktMessageOf(rec, text));
}

int TPktFile::WritePackedMessage(const TPktMessage& message) { return Write(PackedMessageBytes(message)); }

// The explicit length is needed: taken as a C string, the literal would be empty. Unlike an
// append, this leaves the position after the terminator.
int TPktFile::WriteTerminator() { return Write(std::string_view("\0\0", 2)); }

int TPktFile::AppendMessage(const TPktMessage& message) { return AppendBytes(PackedMessageBytes(message)); }

// The message is kept even when true comes back, which happens from 1048576 bytes on. Destruction
// does not write the queue, so WriteQueued must be called before the packet is let go.
bool TPktFile::QueueMessage(const TPktMessage& message) {
  queued_ += PackedMessageBytes(message);
  return queued_.size() >= kQueueLimit;
}

// The queue is empty afterwards whether or not the append succeeded; a caller wanting another try
// must queue the messages again. The clear is needed because a moved-from string has unspecified
// contents.
int TPktFile::WriteQueued() {
  if (queued_.empty()) return p::kDosOk;
  const int r = AppendBytes(std::move(queued_));
  queued_.clear();
  return r;
}

// With 100 bytes, position 98 and a 50-byte message, 52 bytes go in at 98: the size becomes 150
// and the position 148, on the new terminator.
int TPktFile::AppendBytes(std::string bytes) {
  const std::uint64_t start = pos_, oldSize = size_;
  // What is overwritten: the terminator, or nothing.
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(oldSize - std::min(start, oldSize), 2)), '\0');
  std::size_t got = 0;
  // Saved before the write, since a failed one may already have gone over these bytes.
  if (!tail.empty()) file_.ReadAt(start, tail.data(), tail.size(), &got);
  bytes.append(2, '\0');
  const int r = Write(bytes);
  if (r == p::kDosOk) {
    pos_ -= 2;
    reader_.Seek(pos_);
    return r;
  }
  // Cutting back drops what went beyond the old end; the saved bytes then replace what was
  // overwritten before it.
  file_.TruncateTo(oldSize);
  if (got > 0) file_.WriteAt(start, tail.data(), got);
  pos_ = start;
  size_ = oldSize;
  reader_.Seek(pos_);
  return r;
}

// The fields follow the order in which ReadMessage takes them; HoldsAt and FindPackedFrom can
// compare the result with a file byte for byte.
std::string PackedMessageBytes(const TPktMessage& m) {
  PktRecord rec;
  rec.MsgType = 2;
  rec.OrigNode = m.OrigNode;
  rec.DestNode = m.DestNode;
  rec.OrigNet = m.OrigNet;
  rec.DestNet = m.DestNet;
  rec.Attr = m.Attribute;
  rec.Cost = m.Cost;
  rec.DateTime = m.DateTime;
  std::string out(reinterpret_cast<const char*>(&rec), sizeof rec);
  // 144 is the most the names can take: 35 + 35 + 71 characters and three NULs.
  out.reserve(sizeof rec + 144 + m.Text.size() + 1);
  for (const auto& [name, cap] : {std::pair{&m.ToName, 35}, std::pair{&m.FromName, 35}, std::pair{&m.Subject, 71}}) {
    out.append(NameField(*name, cap));
    out.push_back('\0');
  }
  // A NUL inside the text would end it early for a reader, which would take the rest for the next
  // message.
  AppendWithoutNul(out, m.Text);
  out.push_back('\0');
  return out;
}

// Names are taken over uncut; PackedMessageBytes applies the limits when the message is packed.
TPktMessage PktMessageOf(const PacketRecord& rec, std::string_view text) {
  TPktMessage m;
  m.OrigNode = rec.PktOrigNode;
  m.DestNode = rec.PktDestNode;
  m.OrigNet = rec.PktOrigNet;
  m.DestNet = rec.PktDestNet;
  m.Attribute = FlavoursToAttr(rec.Flavours);
  m.Cost = rec.PktCost;
  m.DateTime = rec.PktDateTime;
  m.ToName = rec.ToName.str();
  m.FromName = rec.FromName.str();
  m.Subject = rec.Subject.str();
  m.Text = text;
  return m;
}

int WritePktHeaderRecord(platform::File& file, std::uint16_t origZone, std::uint16_t origNet,
                         std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                         std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                         std::string_view password) {
  PktHeader h = Overlay<PktHeader>(TPktFile::HeaderBytes(TPktFile::MakeHeaderInfo2Plus(
      origZone, origNet, origNode, origPoint, destZone, destNet, destNode, destPoint, password)));
  // Replaces the FFFF and auxiliary net that HeaderBytes writes for a point. ParseHeader still
  // finds the right net, as it turns to the auxiliary field only on FFFF.
  h.OrigNet = origNet;
  h.AuxNet = 0;
  return file.Write(&h, sizeof h);
}

}  // namespace veldra
