/*
 * Reads, extends, re-indexes and packs a message base whose data file holds a doubly linked chain
 * of frames and whose index turns message numbers into offsets. Access by number goes through
 * ReadIndex to one frame; WalkFrames, ReIndex and Pack follow the chain with FrameWalk and find
 * frames without the index. BaseHdr is a cached copy that another program may have outdated, so
 * AddMessage, ReIndex and Pack check Writable, take the write lock and only then reread it.
 * AddMessage changes the live files and undoes a failed write, while ReIndex and Pack build
 * replacements and commit them at the end.
 */
#include "msgbase/msg_squish.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Signed 64-bit, so that a limit such as file size minus frame size goes negative for a short file
// instead of wrapping to a huge value.
constexpr std::int64_t kBaseHdrSize = sizeof(SqBaseHdr);
constexpr std::int64_t kFrameHdrSize = sizeof(SqFrameHdr);
constexpr std::int64_t kMsgHdrSize = sizeof(SqMsgHdr);
constexpr std::int64_t kIdxSize = sizeof(SqIdxRec);
// One less than the widths of From, To, Subj and FtscDate (36, 36, 72, 20). They cap the text both
// when storing and when reading.
constexpr std::size_t kFromChars = 35, kToChars = 35, kSubjChars = 71, kDateChars = 19;


// Saturates instead of wrapping: one past 4294967295 stays 4294967295 and does not become 0.
std::uint32_t ClampToUint32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// A frame and its message header as one read: the 266 bytes at the start of
// every frame.
struct FrameStart {
  SqFrameHdr frame;
  SqMsgHdr msg;
};
// The struct is filled straight from file bytes, so padding between the two headers would shift
// every message field. 28 + 238 must give exactly 266.
static_assert(sizeof(FrameStart) == kSquishMinFrame);

// The frames of the chain from a begin offset. Each must lie whole inside the
// file (the reader's size) after the base header and carry the frame id; the
// walk ends at a frame seen before and after as many frames as the file has
// room for.
class FrameWalk {
 public:
  // The size is taken once. A file of 1000 bytes allows 1000 / 266 = 3 steps, which bounds the
  // walk whatever the links say.
  FrameWalk(WindowReader& in, std::int64_t begin)
      : in_(in), size_(in.Size()), next_(begin), stepsLeft_(size_ / kSquishMinFrame) {}

  // Once this gives false it keeps doing so: next_ does not move on, and an offset whose read
  // failed is already in visited_. After a false result start may hold bytes that are no valid
  // frame.
  bool Next(FrameStart& start) {
    const std::int64_t at = next_;
    // The insert comes last, so only offsets that passed the range tests are remembered. It fails
    // for a known offset, which is what ends a looping chain.
    if (at < kBaseHdrSize || at > size_ - kSquishMinFrame || stepsLeft_ <= 0 || !visited_.insert(at).second)
      return false;
    --stepsLeft_;
    if (in_.Read(at, &start, sizeof start) < sizeof start || start.frame.Id.get() != kSquishFrameId) return false;
    at_ = at;
    next_ = start.frame.NextFrame.get();
    return true;
  }
  // The offset of the frame that the last successful Next read; 0 before the first one.
  std::int64_t At() const { return at_; }

 private:
  WindowReader& in_;
  std::int64_t size_;
  std::int64_t next_;
  std::int64_t stepsLeft_;
  std::int64_t at_ = 0;
  std::unordered_set<std::int64_t> visited_;
};

std::string ReadWhole(p::File& f) {
  std::string data(static_cast<std::size_t>(SizeOf(f)), '\0');
  // Cut to what was really read, so that the zero fill of a short read is not taken for index
  // entries.
  data.resize(ReadChecked(f, 0, data.data(), data.size()));
  return data;
}

// The UMSGIDs of a re-index or pack: each frame keeps the id that the old
// index gives its offset (the first entry of an offset, an id used once);
// any other frame gets a fresh one, above every old id and from Uid on
// (where those run out, the lowest id that nothing holds).
class UmsgIds {
 public:
  UmsgIds(std::string_view oldIndex, std::uint32_t uid) : uid_(uid) {
    std::uint64_t maxOld = 0;
    // Only whole entries count: of 30 bytes the first 24 are used and the last 6 ignored.
    for (std::size_t at = 0; at + kIdxSize <= oldIndex.size(); at += kIdxSize) {
      SqIdxRec e;
      std::memcpy(&e, oldIndex.data() + at, sizeof e);
      // emplace keeps the first entry of an offset. The id of a later duplicate still goes into
      // old_, so it is never handed out as a fresh one.
      byOffset_.emplace(e.Ofs.get(), e.UMsgId.get());
      old_.insert(e.UMsgId.get());
      maxOld = std::max<std::uint64_t>(maxOld, e.UMsgId.get());
    }
    // With a Uid of 5 and a highest old id of 9, fresh ids start at 10. The 1 keeps 0 from being
    // given out.
    fresh_ = std::max<std::uint64_t>({uid, maxOld + 1, 1});
  }

  // The result depends on the order of calls: when two offsets share an old id, the first one
  // asked for keeps it and the other gets a fresh id. An old id of 0 counts as none.
  std::uint32_t For(std::int64_t offset) {
    const auto it = byOffset_.find(offset);
    if (it != byOffset_.end() && it->second != 0 && used_.insert(it->second).second) return Given(it->second);
    for (;;) {
      // fresh_ has 64 bits, so passing the 32-bit limit can be seen here. After the restart at 1,
      // the test against old_ spares ids that frames later in the walk may still claim.
      if (fresh_ > std::numeric_limits<std::uint32_t>::max()) fresh_ = 1;
      const auto id = static_cast<std::uint32_t>(fresh_++);
      if (!old_.count(id) && used_.insert(id).second) return Given(id);
    }
  }

  // Uid after the walk: past every id given, never lower than before.
  std::uint32_t NextUid() const { return std::max(uid_, ClampToUint32(highest_ + 1)); }

 private:
  // Every id leaves through here, because NextUid relies on highest_ covering kept and fresh ids
  // alike.
  std::uint32_t Given(std::uint32_t id) {
    highest_ = std::max<std::uint64_t>(highest_, id);
    return id;
  }
  std::uint32_t uid_;
  std::uint64_t fresh_ = 1;
  std::uint64_t highest_ = 0;
  std::unordered_map<std::int64_t, std::uint32_t> byOffset_;
  std::unordered_set<std::uint32_t> old_, used_;
};

// The hash is taken from the name as stored in the header, already cut to its field, so it matches
// what a reader computes from the frame.
SqIdxRec MakeIndexEntry(std::int64_t offset, std::uint32_t id, const SqMsgHdr& msg) {
  SqIdxRec e;
  e.Ofs = ClampToInt32(offset);
  e.UMsgId = id;
  e.Hash = TSquishBase::SquishHash(msg.To.data, sizeof msg.To.data);
  return e;
}

void AppendEntry(std::string& index, const SqIdxRec& e) { index.append(reinterpret_cast<const char*>(&e), sizeof e); }

}  // namespace

// ---- Class operations ----

std::string TSquishBase::ArrayToStr(const char* field, std::size_t length) {
  const void* nul = std::memchr(field, 0, length);
  // A field filled to its last byte has no NUL; its full length then counts and nothing beyond it
  // is read.
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : length;
  return std::string(field, std::min<std::size_t>(n, 255));
}

// Text as long as the field or longer leaves no NUL at the end, so the result must be read with
// its length, as ArrayToStr does.
void TSquishBase::StrToArray(std::string_view text, char* field, std::size_t length) {
  std::memset(field, 0, length);
  std::memcpy(field, text.data(), std::min(text.size(), length));
}

std::uint32_t TSquishBase::SquishHash(const char* field, std::size_t length) {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < length && field[i] != 0; ++i) {
    // The cast keeps bytes from 0x80 up positive where char is signed. For "ab" the steps give
    // 0x61, then 0x610 + 0x62 = 0x672.
    hash = (hash << 4) + static_cast<std::uint8_t>(LowerChar(field[i]));
    const std::uint32_t g = hash & 0xF0000000u;
    // Folds the top four bits into bits 4 to 7 before the next shift drops them: 0x12345608
    // becomes 0x12345618.
    if (g != 0) hash |= g | (g >> 24);
  }
  return hash & 0x7FFFFFFFu;
}

TDateTime TSquishBase::FtscDateToDateTime(const char* field, std::size_t length) {
  // The qualifier is needed: the bare name would find this member and not the namespace function
  // that takes a string.
  return veldra::FtscDateToDateTime(ArrayToStr(field, length));
}

// ---- Opening and closing ----

TSquishBase::TSquishBase(std::string_view basePath) { Create(basePath); }

TSquishBase::~TSquishBase() { Close(); }

// The constructor comes through here too, so Close also runs on streams that were never opened.
void TSquishBase::Create(std::string_view basePath) {
  Close();
  BasePath = std::string(basePath);
  ReadOnly = true;
}

std::string TSquishBase::LocateFile(std::string_view ext) const { return LocateBaseFile(BasePath, ext); }

// In the same order as the streams that Open passes along, data file first; the two lists must
// stay in step.
std::vector<std::string> TSquishBase::FileNames() const { return {LocateFile(".SQD"), LocateFile(".SQI")}; }

// Open, ReIndex and Pack must all use this one path, since the marker is how an open learns of a
// rewrite that was cut off.
std::string TSquishBase::MarkerPath() const { return BasePath + ".SRW"; }

bool TSquishBase::OpenReadOnly() { return Open(true); }
bool TSquishBase::OpenReadWrite() { return Open(false); }

bool TSquishBase::Open(bool readOnly) {
  return OpenBaseAndReadHeader(*this, MarkerPath(), [this] { return FileNames(); }, {&DataStream, &IdxStream},
                               readOnly);
}

// BasePath, ReadOnly and the bytes of BaseHdr stay as they are; only BaseHdrValid tells that the
// header no longer counts.
void TSquishBase::Close() {
  DataStream.Close();
  IdxStream.Close();
  Opened = false;
  BaseHdrValid = false;
}

bool TSquishBase::Writable() const { return Opened && !ReadOnly && DataStream.IsOpen() && IdxStream.IsOpen(); }

bool TSquishBase::LockForChange(BaseWriteLock& lock, bool reopen) {
  return veldra::LockForChange(lock, {&DataStream, &IdxStream},
                               reopen ? std::function<bool()>([this] { return Open(false); }) : nullptr);
}

// ---- Base header ----

void TSquishBase::ReadBaseHeader() {
  BaseHdrValid = false;
  ZeroRecord(BaseHdr);
  if (!DataStream.IsOpen()) return;
  SqBaseHdr h;
  // Read into a local first, so a file shorter than 256 bytes leaves BaseHdr all zero and invalid
  // rather than half filled.
  if (ReadChecked(DataStream, 0, &h, sizeof h) < sizeof h) return;
  BaseHdr = h;
  BaseHdrValid = true;
}

// Takes no lock itself; AddMessage and ReIndex call it while they hold the write lock.
void TSquishBase::WriteBaseHeader() {
  if (!DataStream.IsOpen() || ReadOnly) return;
  WriteChecked(DataStream, 0, &BaseHdr, sizeof BaseHdr);
}

// ---- Reading ----

std::int32_t TSquishBase::MessageCount() const { return ClampToInt32(SizeOf(IdxStream) / kIdxSize); }

// n counts from 0. An entry past the end, or one only partly in the file, gives false and a zeroed
// entry.
bool TSquishBase::ReadIndex(std::int32_t n, SqIdxRec& entry) {
  ZeroRecord(entry);
  if (!IdxStream.IsOpen() || n < 0) return false;
  SqIdxRec e;
  // Widened before the multiplication, since n * 12 leaves the signed 32-bit range from n =
  // 178956971 on.
  if (ReadChecked(IdxStream, static_cast<std::int64_t>(n) * kIdxSize, &e, sizeof e) < sizeof e) return false;
  entry = e;
  return true;
}

// An offset of 0, as LastFrame holds in an empty base, is refused before any read. On failure
// frame is left untouched.
bool TSquishBase::ReadFrameAt(std::int64_t offset, SqFrameHdr& frame) {
  SqFrameHdr f;
  if (offset < kBaseHdrSize || ReadChecked(DataStream, offset, &f, sizeof f) < sizeof f ||
      f.Id.get() != kSquishFrameId)
    return false;
  frame = f;
  return true;
}

bool TSquishBase::ReadMessage(std::int32_t n, TSquishMessage& msg) {
  // Reset first, so a message that cannot be read comes back empty and not with the fields of an
  // earlier one.
  msg = TSquishMessage{};
  SqIdxRec e;
  if (!ReadIndex(n, e) || !DataStream.IsOpen()) return false;
  const std::int64_t at = e.Ofs.get(), size = SizeOf(DataStream);
  if (at < kBaseHdrSize || at > size - kSquishMinFrame) return false;
  FrameStart start;
  if (ReadChecked(DataStream, at, &start, sizeof start) < sizeof start || start.frame.Id.get() != kSquishFrameId)
    return false;
  const SqMsgHdr& h = start.msg;
  msg.FromName = std::string(h.From.view().substr(0, kFromChars));
  msg.ToName = std::string(h.To.view().substr(0, kToChars));
  msg.Subject = std::string(h.Subj.view().substr(0, kSubjChars));
  msg.DateText = std::string(h.FtscDate.view().substr(0, kDateChars));
  msg.Attr = h.Attr.get();
  msg.Orig = h.Orig;
  msg.Dest = h.Dest;
  msg.DateWritten = h.DateWritten;
  msg.DateArrived = h.DateArrived;
  msg.UtcOfs = h.UtcOfs.get();
  msg.ReplyTo = h.ReplyTo.get();
  for (std::size_t i = 0; i < msg.Replies.size(); ++i) msg.Replies[i] = h.Replies[i].get();
  // The id comes from the index entry because the frame itself does not hold it.
  msg.UMsgId = e.UMsgId.get();
  // Never more than the file holds, whatever the lengths say.
  const std::int64_t body = at + kSquishMinFrame;
  const std::int64_t clen = std::max<std::int64_t>(start.frame.CLen.get(), 0);
  // The check on at guarantees that body is not past the end of the file, so this length cannot be
  // negative.
  const std::int64_t ctrlLen = std::min(clen, size - body);
  msg.Ctrl.resize(static_cast<std::size_t>(ctrlLen));
  msg.Ctrl.resize(ReadChecked(DataStream, body, msg.Ctrl.data(), msg.Ctrl.size()));
  // Placed by the stated CLen and not by the bytes read. If CLen runs past the end of the file,
  // textLen turns negative and the text stays empty. With MsgLength 300 and CLen 40, the text
  // takes 300 - 238 - 40 = 22 bytes.
  const std::int64_t textAt = body + clen;
  const std::int64_t textLen =
      std::min<std::int64_t>(static_cast<std::int64_t>(start.frame.MsgLength.get()) - kMsgHdrSize - clen, size - textAt);
  if (textLen > 0) {
    msg.Text.resize(static_cast<std::size_t>(textLen));
    msg.Text.resize(ReadChecked(DataStream, textAt, msg.Text.data(), msg.Text.size()));
    // Removes the one zero byte that AddMessage puts after the text; further zero bytes would stay
    // part of it.
    if (!msg.Text.empty() && msg.Text.back() == '\0') msg.Text.pop_back();
  }
  return true;
}

// ---- Writing ----

void TSquishBase::WriteAttributes(std::int32_t n, std::uint32_t attr) {
  SqIdxRec e;
  // The offset is looked up before the lock is taken, which is why WriteFrameAttributes must
  // refuse a base replaced in between. The caller is not told whether anything was written.
  if (Writable() && ReadIndex(n, e)) WriteFrameAttributes(e.Ofs.get(), attr);
}

bool TSquishBase::WriteFrameAttributes(std::int64_t frameOffset, std::uint32_t attr) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  // Offsets and index entries of a base that a pack replaced name other
  // messages now.
  if (!LockForChange(lock, false)) return false;
  SqFrameHdr f;
  // For a frame at 256 the file must reach 256 + 28 + 4 = 288 bytes, so the write replaces
  // existing bytes and never extends the file.
  if (SizeOf(DataStream) < frameOffset + kFrameHdrSize + 4 || !ReadFrameAt(frameOffset, f)) return false;
  U32le value;
  value = attr;
  WriteChecked(DataStream, frameOffset + kFrameHdrSize + static_cast<std::int64_t>(offsetof(SqMsgHdr, Attr)), &value,
               sizeof value);
  return true;
}

void TSquishBase::WalkFrames(
    const std::function<bool(std::int64_t offset, const SqFrameHdr&, const SqMsgHdr&)>& fn) {
  if (!Opened) return;
  ReadBaseHeader();
  if (!BaseHdrValid) return;
  // The size is fixed here, so a link to a frame appended beyond it during the walk ends the walk.
  WindowReader in(DataStream, SizeOf(DataStream));
  FrameWalk walk(in, BaseHdr.BeginFrame.get());
  // Reused for every frame, so the references passed to fn hold their values only during that
  // call.
  FrameStart start;
  while (walk.Next(start))
    if (!fn(walk.At(), start.frame, start.msg)) return;
}

std::string TSquishBase::ReadControl(std::int64_t frameOffset, const SqFrameHdr& frame, std::size_t max) {
  // A negative CLen counts as 0, and a CLen of 500 with max 200 reads 200 bytes. The resize below
  // then drops whatever the file did not supply.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(frame.CLen.get(), 0, static_cast<std::int64_t>(max)));
  std::string ctrl(n, '\0');
  ctrl.resize(ReadChecked(DataStream, frameOffset + kSquishMinFrame, ctrl.data(), n));
  return ctrl;
}

bool TSquishBase::AddMessage(TSquishMessage& msg) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  // The lock may reopen the base, so the header and both sizes must be read after it.
  if (!LockForChange(lock, true)) return false;
  // Another writer may have added since the open: its header counts.
  ReadBaseHeader();
  const SqBaseHdr before = BaseHdr;
  const bool hadHeader = BaseHdrValid;
  const std::int64_t dataSize = SizeOf(DataStream), idxSize = SizeOf(IdxStream);

  // The 1 is the closing zero byte. With 50 bytes of control information and 100 of text this is
  // 238 + 50 + 100 + 1 = 389.
  const std::int64_t msgLength =
      kMsgHdrSize + static_cast<std::int64_t>(msg.Ctrl.size()) + static_cast<std::int64_t>(msg.Text.size()) + 1;
  // Frame offsets are signed 32-bit numbers, so a message that would push this sum past 2147483647
  // is refused before anything is written.
  if (msgLength > std::numeric_limits<std::int32_t>::max() - kFrameHdrSize - dataSize) return false;

  // Declared outside the try block because the undo needs the old frame header and whether its
  // link was touched.
  SqFrameHdr prev{};
  bool prevLinked = false;
  try {
    if (!hadHeader) {
      ZeroRecord(BaseHdr);
      BaseHdr.Len = static_cast<std::uint16_t>(kBaseHdrSize);
      BaseHdr.SzSqHdr = static_cast<std::uint16_t>(kFrameHdrSize);
      BaseHdr.Uid = 1;
      WriteBaseHeader();
      BaseHdrValid = true;
    }
    // dataSize was measured before a new header was written, so in a new base it is still 0 and
    // the first frame goes to 256.
    const std::int64_t offset = std::max(dataSize, kBaseHdrSize);
    const std::int64_t last = BaseHdr.LastFrame.get();
    const bool hasPrev = ReadFrameAt(last, prev);
    const std::uint32_t id = BaseHdr.Uid.get() == 0 ? 1 : BaseHdr.Uid.get();

    FrameStart start;
    // The zeros matter: NextFrame 0 ends the chain and FrameType 0 marks a message.
    ZeroRecord(start);
    start.frame.Id = kSquishFrameId;
    start.frame.PrevFrame = hasPrev ? ClampToInt32(last) : 0;
    start.frame.FrameLength = ClampToInt32(msgLength);
    start.frame.MsgLength = ClampToInt32(msgLength);
    start.frame.CLen = ClampToInt32(static_cast<std::int64_t>(msg.Ctrl.size()));
    SqMsgHdr& h = start.msg;
    h.Attr = msg.Attr;
    // One NUL at least stays in each name field: readers rely on it.
    h.From = std::string_view(msg.FromName).substr(0, kFromChars);
    h.To = std::string_view(msg.ToName).substr(0, kToChars);
    h.Subj = std::string_view(msg.Subject).substr(0, kSubjChars);
    h.FtscDate = std::string_view(msg.DateText).substr(0, kDateChars);
    h.Orig = msg.Orig;
    h.Dest = msg.Dest;
    h.DateWritten = msg.DateWritten;
    h.DateArrived = msg.DateArrived;
    h.UtcOfs = msg.UtcOfs;
    h.ReplyTo = msg.ReplyTo;
    for (std::size_t i = 0; i < msg.Replies.size(); ++i) h.Replies[i] = msg.Replies[i];
    std::string frame(reinterpret_cast<const char*>(&start), sizeof start);
    frame += msg.Ctrl;
    frame += msg.Text;
    frame.push_back('\0');
    // The frame is written before the link, the base header and the index entry that lead to it,
    // so none of them points to a frame not yet there.
    WriteChecked(DataStream, offset, frame.data(), frame.size());

    if (hasPrev) {
      SqFrameHdr linked = prev;
      linked.NextFrame = ClampToInt32(offset);
      // Set before the write, so that a write that fails halfway is undone as well.
      prevLinked = true;
      WriteChecked(DataStream, last, &linked, sizeof linked);
    }
    // A negative count in the old header is taken as 0.
    const std::int32_t num = std::max(BaseHdr.NumMsg.get(), 0) + 1;
    BaseHdr.NumMsg = num;
    BaseHdr.HighMsg = num;
    // Stays at the highest value instead of wrapping to 0.
    BaseHdr.Uid = id == std::numeric_limits<std::uint32_t>::max() ? id : id + 1;
    if (num == 1 || BaseHdr.BeginFrame.get() <= 0) BaseHdr.BeginFrame = ClampToInt32(offset);
    BaseHdr.LastFrame = ClampToInt32(offset);
    // The first byte after the frame: one with MsgLength 389 at offset 256 ends at 256 + 28 + 389
    // = 673.
    BaseHdr.EndFrame = ClampToInt32(offset + static_cast<std::int64_t>(frame.size()));
    WriteBaseHeader();
    // At the end of the whole entries: a torn entry of an earlier writer is
    // overwritten, never left between two whole ones.
    const SqIdxRec e = MakeIndexEntry(offset, id, h);
    // With an index of 30 bytes the entry goes to offset 24.
    WriteChecked(IdxStream, idxSize / kIdxSize * kIdxSize, &e, sizeof e);
    // Set after the last write, so a failed add leaves the caller's id as it was.
    msg.UMsgId = id;
  } catch (...) {
    // Nothing of a failed add stays behind for a reader to find.
    DataStream.TruncateTo(static_cast<std::uint64_t>(dataSize));
    IdxStream.TruncateTo(static_cast<std::uint64_t>(idxSize));
    // Only the link in this frame header was changed, so putting back its 28 bytes restores the
    // end of the old chain.
    if (prevLinked) DataStream.WriteAt(static_cast<std::uint64_t>(before.LastFrame.get()), &prev, sizeof prev);
    BaseHdr = before;
    if (hadHeader) DataStream.WriteAt(0, &BaseHdr, sizeof BaseHdr);
    BaseHdrValid = hadHeader;
    throw;
  }
  return true;
}

TSquishReIndexStats TSquishBase::ReIndex() {
  TSquishReIndexStats stats;
  if (!Writable()) return stats;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return stats;
  ReadBaseHeader();
  const std::string idxName = IdxStream.path();
  TBaseRewrite rewrite(MarkerPath(), DataStream.path());
  p::File* out = nullptr;
  CheckResult(rewrite.AddFile(idxName, {}, out), "Create work file of " + idxName);
  std::string index;
  // Without a whole base header there is no start of the chain, and an empty index is committed.
  if (BaseHdrValid) {
    UmsgIds ids(ReadWhole(IdxStream), BaseHdr.Uid.get());
    WindowReader in(DataStream, SizeOf(DataStream));
    FrameWalk walk(in, BaseHdr.BeginFrame.get());
    FrameStart start;
    while (walk.Next(start)) {
      ++stats.Scanned;
      // Other frame types count as scanned but get neither an entry nor an id.
      if (start.frame.FrameType.get() != 0) continue;
      AppendEntry(index, MakeIndexEntry(walk.At(), ids.For(walk.At()), start.msg));
      ++stats.Indexed;
      CheckResult(rewrite.Checkpoint(), "Re-index " + BasePath);
    }
    // Raised before the new index stands: a kill in between wastes ids,
    // never hands one out twice. The counts follow the messages indexed.
    if (ids.NextUid() != BaseHdr.Uid.get() || BaseHdr.NumMsg.get() != stats.Indexed ||
        BaseHdr.HighMsg.get() != stats.Indexed) {
      BaseHdr.Uid = ids.NextUid();
      BaseHdr.NumMsg = stats.Indexed;
      BaseHdr.HighMsg = stats.Indexed;
      // Goes straight into the live data file, since only the index has a work file here.
      WriteBaseHeader();
    }
  }
  WriteChecked(*out, 0, index.data(), index.size());
  CommitBaseRewrite(*this, rewrite, lock, false, {}, "Re-index " + BasePath);
  return stats;
}

// One walk counts the chain, a second copies the frames that stay, and the links and header that
// depend on the result are patched before the commit. today is in seconds, and a limit of 0 turns
// its rule off.
TSquishPackStats TSquishBase::Pack(std::int32_t today, std::uint16_t maxAge, std::uint16_t maxCount,
                                   bool keepWorkFiles) {
  TSquishPackStats stats;
  if (!Writable()) return stats;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return stats;
  ReadBaseHeader();
  // A base without a whole header is no base to pack; it stays as it is.
  if (!BaseHdrValid) return stats;
  const std::int64_t dataSize = SizeOf(DataStream);
  stats.BytesBefore = dataSize + SizeOf(IdxStream);
  stats.Total = BaseHdr.NumMsg.get();
  const std::string names[2] = {DataStream.path(), IdxStream.path()};
  const std::string backups[2] = {BasePath + ".BQD", BasePath + ".BQI"};

  TBaseRewrite rewrite(MarkerPath(), DataStream.path());
  p::File* out[2] = {};
  for (int i = 0; i < 2; ++i)
    CheckResult(rewrite.AddFile(names[i], backups[i], out[i]), "Create work file of " + names[i]);

  // The count rule counts the frames of the chain, whatever NumMsg says.
  WindowReader in(DataStream, dataSize);
  std::int64_t ahead = 0;
  {
    // A walk of its own, because a FrameWalk remembers its frames and cannot start again.
    FrameWalk walk(in, BaseHdr.BeginFrame.get());
    FrameStart start;
    while (walk.Next(start)) ++ahead;
  }
  UmsgIds ids(ReadWhole(IdxStream), BaseHdr.Uid.get());
  const TDateTime now = SecondsToDateTime(today);

  SqBaseHdr newHdr = BaseHdr;
  BlockWriter dataOut(*out[0], 0);
  // Holds the first 256 bytes so that frames start behind them; the final header overwrites it
  // once the counts and offsets are known.
  dataOut.Put(&newHdr, sizeof newHdr);
  std::string index;
  // 0 can stand for no frame yet, since every new offset is at least 256.
  std::int64_t first = 0, lastNew = 0;
  FrameWalk walk(in, BaseHdr.BeginFrame.get());
  FrameStart start;
  while (walk.Next(start)) {
    --ahead;
    const TDateTime written = FtscDateToDateTime(start.msg.FtscDate.data, sizeof start.msg.FtscDate.data);
    // A message without a readable date is never purged by age, and one exactly maxAge days old
    // stays. ahead is the number of frames after this one: of 10 frames with maxCount 3, the
    // seventh has 3 and goes, the eighth has 2 and stays. Frames purged by age still count here,
    // so fewer than maxCount may remain.
    const bool purge = (maxAge != 0 && written.IsSet() && WholeDaysBetween(now, written) > maxAge) ||
                       (maxCount != 0 && ahead >= maxCount);
    if (purge) {
      ++stats.Purged;
      continue;
    }
    ++stats.Kept;
    // The copy claims only what it holds: a body cut at the end of the old
    // file keeps every later frame where the chain says.
    const std::int64_t bodyAt = walk.At() + kSquishMinFrame;
    // The walk only yields frames whose 266 bytes fit the file, so the upper limit is never below
    // 0, as clamp requires. A MsgLength under 238 gives an empty body.
    const std::int64_t body = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(start.frame.MsgLength.get()) - kMsgHdrSize, 0, dataSize - bodyAt);
    const std::int64_t newOffset = dataOut.Size();
    // Checked before the links are set, as clamping a larger offset would produce a link to the
    // wrong place.
    if (newOffset + kSquishMinFrame + body > std::numeric_limits<std::int32_t>::max())
      CheckResult(p::kDosInvalidParameter, "Pack " + BasePath);
    // Every kept frame is followed by the next one written; the last one's
    // link is cleared at the end.
    start.frame.NextFrame = ClampToInt32(newOffset + kSquishMinFrame + body);
    start.frame.PrevFrame = ClampToInt32(lastNew);
    start.frame.MsgLength = ClampToInt32(kMsgHdrSize + body);
    // Spare room that the old frame had after its message is not copied, so both lengths become
    // equal.
    start.frame.FrameLength = start.frame.MsgLength;
    start.frame.CLen = ClampToInt32(std::clamp<std::int64_t>(start.frame.CLen.get(), 0, body));
    dataOut.Put(&start, sizeof start);
    if (CopyRange(in, bodyAt, body, dataOut) != body) CheckResult(p::kDosDiskRead, "Pack " + BasePath);
    // The id is looked up by the old offset, the entry holds the new one; mixing them up would
    // give messages new ids.
    AppendEntry(index, MakeIndexEntry(newOffset, ids.For(walk.At()), start.msg));
    if (first == 0) first = newOffset;
    lastNew = newOffset;
    CheckResult(rewrite.Checkpoint(), "Pack " + BasePath);
  }
  // Must come before the direct writes to the same file below, which patch bytes that may still be
  // in the writer's buffer.
  dataOut.Flush();
  if (lastNew != 0) {
    I32le none;
    none = 0;
    // Until now this link points to the end of the file, where no frame follows.
    WriteChecked(*out[0], lastNew + static_cast<std::int64_t>(offsetof(SqFrameHdr, NextFrame)), &none, sizeof none);
  }
  newHdr.NumMsg = stats.Kept;
  newHdr.HighMsg = stats.Kept;
  newHdr.Uid = ids.NextUid();
  // When every message was purged, first and lastNew are both 0, and the next AddMessage starts a
  // new chain.
  newHdr.BeginFrame = ClampToInt32(first);
  newHdr.LastFrame = ClampToInt32(lastNew);
  // No free frames were copied, so the old offsets of that list would mean nothing in the new
  // file.
  newHdr.FreeFrame = 0;
  newHdr.LastFreeFrame = 0;
  newHdr.EndFrame = ClampToInt32(dataOut.Size());
  WriteChecked(*out[0], 0, &newHdr, sizeof newHdr);
  WriteChecked(*out[1], 0, index.data(), index.size());
  stats.BytesAfter = dataOut.Size() + static_cast<std::int64_t>(index.size());

  // Up to here the old files have only been read, so an error before this call leaves their
  // contents as they were.
  CommitBaseRewrite(*this, rewrite, lock, keepWorkFiles, {backups[0], backups[1]}, "Pack " + BasePath);
  return stats;
}

}  // namespace veldra
