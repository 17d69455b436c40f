// The Hudson and GoldBase drivers: one class template, instantiated here for
// both formats.
#include "msgbase/msg_hudson.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_goldbase.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Fixed-size records read one after another from the start of a file
// through the moving window; the walk ends where no whole record is left.
template <class Rec>
class RecordReader {
 public:
  explicit RecordReader(p::File& f) : in_(f) {}
  // A torn tail shorter than one record counts as the end, so the loops in ReIndex and Pack leave
  // it out. After false, rec must not be used, since the short read may have filled part of it.
  bool Next(Rec& rec) {
    if (in_.Read(at_, &rec, sizeof rec) < sizeof rec) return false;
    at_ += static_cast<std::int64_t>(sizeof rec);
    return true;
  }

 private:
  WindowReader in_;
  std::int64_t at_ = 0;
};

// Adds one but stops at the highest value of the field's own type: a 16-bit count at 65535 stays
// there instead of wrapping to 0.
template <class Field>
void Bump(Field& f) {
  using T = decltype(f.get());
  if (f.get() < std::numeric_limits<T>::max()) f = static_cast<T>(f.get() + 1);
}

template <class Rec>
void PutRecord(BlockWriter& w, const Rec& rec) {
  w.Put(&rec, sizeof rec);
}


// The double remainder keeps the result in 0 to 99 even for a negative v, so the text is two
// digits and fits buf: 2024 gives "24", 5 gives "05", -1 gives "99".
std::string TwoDigitText(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", (v % 100 + 100) % 100);
  return buf;
}

}  // namespace

// ---- Class operations ----

template <class Traits>
TDateTime THudsonFamily<Traits>::ParseDate(std::string_view text) {
  // Takes month, day and year from places 0, 3 and 6. The separators between them are not looked
  // at, and text after the eighth character is ignored. Shorter text or a part that is not two
  // digits gives 0.0.
  int month = 0, day = 0, year = 0;
  if (text.size() < 8 || !TwoDigits(text.substr(0, 2), month) || !TwoDigits(text.substr(3, 2), day) ||
      !TwoDigits(text.substr(6, 2), year))
    return {};
  // The two-digit year turns at 50: "49" is 2049 and "50" is 1950.
  return EncodeDateTime(year < 50 ? 2000 + year : 1900 + year, month, day);
}

// The year loses its century here, so ParseDate gives the same date back just for the years 1950
// to 2049.
template <class Traits>
std::string THudsonFamily<Traits>::FormatDate(TDateTime t) {
  const CalendarParts c = DecodeDateTime(t);
  return TwoDigitText(c.month) + "-" + TwoDigitText(c.day) + "-" + TwoDigitText(c.year);
}

template <class Traits>
std::string THudsonFamily<Traits>::FormatTime(TDateTime t) {
  const CalendarParts c = DecodeDateTime(t);
  return TwoDigitText(c.hour) + ":" + TwoDigitText(c.minute);
}

// ---- Opening and closing ----

template <class Traits>
THudsonFamily<Traits>::THudsonFamily(std::string_view baseDir) {
  Create(baseDir);
}

template <class Traits>
THudsonFamily<Traits>::~THudsonFamily() {
  Close();
}

// Closes first, so an object that is pointed at another directory keeps no stream or window of the
// old base. Writable stays false until a read/write open.
template <class Traits>
void THudsonFamily<Traits>::Create(std::string_view baseDir) {
  Close();
  BaseDir = std::string(baseDir);
  BaseDir = WithSlash(BaseDir);
  ReadOnly = true;
}

template <class Traits>
std::string THudsonFamily<Traits>::LocateFile(std::string_view name) const {
  return LocateBaseFile(BaseDir, name);
}

// The names come in the order of Traits::kFileNames, which is also the order of Streams; the
// kInfoFile, kIdxFile and other indexes rely on the two agreeing.
template <class Traits>
std::vector<std::string> THudsonFamily<Traits>::FileNames() const {
  std::vector<std::string> names;
  for (const char* n : Traits::kFileNames) names.push_back(LocateFile(n));
  return names;
}

// Open, ReIndex and Pack must use the same marker path: it is how an open learns of a rewrite that
// was cut off.
template <class Traits>
std::string THudsonFamily<Traits>::MarkerPath() const {
  return BaseDir + Traits::kMarker;
}

template <class Traits>
bool THudsonFamily<Traits>::OpenReadOnly() {
  return Open(true);
}

template <class Traits>
bool THudsonFamily<Traits>::OpenReadWrite() {
  return Open(false);
}

// The pointers stay good across a reopen, because the streams are members of this object and are
// not replaced.
template <class Traits>
std::vector<p::File*> THudsonFamily<Traits>::StreamList() {
  std::vector<p::File*> streams;
  for (auto& s : Streams) streams.push_back(&s);
  return streams;
}

// The file names go in as a function, so they are looked up when the helper asks for them and not
// before it starts.
template <class Traits>
bool THudsonFamily<Traits>::Open(bool readOnly) {
  return OpenBaseAndReadHeader(*this, MarkerPath(), [this] { return FileNames(); }, StreamList(), readOnly);
}

template <class Traits>
void THudsonFamily<Traits>::Close() {
  for (auto& s : Streams) s.Close();
  Opened = false;
  DropWindows();
}

// A window may hold bytes read before a change. It is dropped here and built again by the next
// ReadRecord, which then sees the file as it is.
template <class Traits>
void THudsonFamily<Traits>::DropWindows() {
  for (auto& w : windows_) w.reset();
}

// Record i starts at i x size, worked out in 64 bits: GoldBase header 20,000,000 lies at
// 3,960,000,000, beyond a signed 32-bit offset. On false, rec may be partly filled, so the callers
// read into a local record and copy it only on success.
template <class Traits>
bool THudsonFamily<Traits>::ReadRecord(std::size_t file, std::int32_t i, void* rec, std::size_t size) {
  if (!Streams[file].IsOpen() || i < 0) return false;
  if (!windows_[file]) windows_[file].emplace(Streams[file]);
  return windows_[file]->Read(static_cast<std::int64_t>(i) * static_cast<std::int64_t>(size), rec, size) == size;
}

// Needs all five streams, as an add touches each of them.
template <class Traits>
bool THudsonFamily<Traits>::Writable() const {
  if (!Opened || ReadOnly) return false;
  for (const auto& s : Streams)
    if (!s.IsOpen()) return false;
  return true;
}

// The reopen may change what the streams refer to, so callers take sizes and read the info record
// only after this returns true. Without reopen an empty function is passed, and a replaced base is
// refused.
template <class Traits>
bool THudsonFamily<Traits>::LockForChange(BaseWriteLock& lock, bool reopen) {
  return veldra::LockForChange(lock, StreamList(),
                               reopen ? std::function<bool()>([this] { return Open(false); }) : nullptr);
}

// Returns false so that a caller can log and leave in one statement.
template <class Traits>
bool THudsonFamily<Traits>::Refuse(const std::string& why) const {
  LogLine(0, LogSet::Main, '!', why);
  return false;
}

// ---- The info record ----

template <class Traits>
void THudsonFamily<Traits>::ReadBaseHeader() {
  ZeroRecord(Info);
  InfoRec rec;
  if (Streams[kInfoFile].IsOpen() && ReadChecked(Streams[kInfoFile], 0, &rec, sizeof rec) == sizeof rec) Info = rec;
}

template <class Traits>
void THudsonFamily<Traits>::WriteBaseHeader() {
  if (!Streams[kInfoFile].IsOpen() || ReadOnly) return;
  WriteChecked(Streams[kInfoFile], 0, &Info, sizeof Info);
}

// ---- Reading ----

template <class Traits>
std::int32_t THudsonFamily<Traits>::MessageCount() const {
  return static_cast<std::int32_t>(std::min<std::int64_t>(SizeOf(Streams[kIdxFile]) / sizeof(IdxRec),
                                                          std::numeric_limits<std::int32_t>::max()));
}

template <class Traits>
bool THudsonFamily<Traits>::ReadIndex(std::int32_t i, IdxRec& entry) {
  // Cleared first, so a failed read gives the caller zeros and not the entry of an earlier call.
  ZeroRecord(entry);
  IdxRec e;
  if (!ReadRecord(kIdxFile, i, &e, sizeof e)) return false;
  entry = e;
  return true;
}

template <class Traits>
bool THudsonFamily<Traits>::ReadToName(std::int32_t i, std::string& name) {
  name.clear();
  ToIdxRec e;
  if (!ReadRecord(kToIdxFile, i, &e, sizeof e)) return false;
  name = e.ToName.str();
  return true;
}

template <class Traits>
bool THudsonFamily<Traits>::ReadHeader(std::int32_t i, HdrRec& header) {
  ZeroRecord(header);
  HdrRec h;
  if (!ReadRecord(kHdrFile, i, &h, sizeof h)) return false;
  header = h;
  return true;
}

// Joins the characters of count blocks from block first. Each block begins with a length byte,
// followed by that many characters and filler. A start outside the file, a count of 0 or a closed
// file gives an empty text without an error.
template <class Traits>
void THudsonFamily<Traits>::ReadText(std::string& text, Block first, std::uint16_t count) {
  text.clear();
  p::File& txt = Streams[kTxtFile];
  const std::int64_t at = static_cast<std::int64_t>(first) * kHudsonBlockSize;
  if (!txt.IsOpen() || count == 0 || at < 0) return;
  const std::int64_t size = SizeOf(txt);
  if (at >= size) return;
  // Whole blocks only, never more than the file holds.
  const std::int64_t blocks = std::min<std::int64_t>(count, (size - at) / kHudsonBlockSize);
  std::string raw(static_cast<std::size_t>(blocks * kHudsonBlockSize), '\0');
  // Should fewer bytes arrive than the size promised, the incomplete last block is dropped, so the
  // loop below sees whole blocks only.
  raw.resize(ReadChecked(txt, at, raw.data(), raw.size()) / kHudsonBlockSize * kHudsonBlockSize);
  text.reserve(raw.size());
  for (std::size_t b = 0; b < raw.size(); b += kHudsonBlockSize) {
    // The length byte is read unsigned, else 200 would turn into -56. The upper bound keeps a bad
    // length from running into the next block.
    const std::size_t n = std::min<std::size_t>(static_cast<std::uint8_t>(raw[b]), kHudsonBlockChars);
    text.append(raw, b + 1, n);
  }
}

template <class Traits>
bool THudsonFamily<Traits>::ReadMessage(std::int32_t i, Message& msg) {
  msg = Message{};
  HdrRec h;
  if (!ReadHeader(i, h)) return false;
  msg.MsgNum = h.MsgNum;
  msg.Board = h.Board;
  msg.FromName = h.FromName.str();
  msg.ToName = h.ToName.str();
  msg.Subject = h.Subject.str();
  msg.PostTime = h.PostTime.str();
  msg.PostDate = h.PostDate.str();
  msg.MsgAttr = h.MsgAttr;
  msg.NetAttr = h.NetAttr;
  msg.OrigZone = h.OrigZone;
  msg.OrigNet = h.OrigNet;
  msg.OrigNode = h.OrigNode;
  msg.DestZone = h.DestZone;
  msg.DestNet = h.DestNet;
  msg.DestNode = h.DestNode;
  msg.Cost = h.Cost;
  msg.PrevReply = h.PrevReply;
  msg.NextReply = h.NextReply;
  msg.TimesRead = h.TimesRead;
  // A text that cannot be found leaves Text empty; the message still counts as read, since its
  // header was.
  ReadText(msg.Text, h.StartBlock, h.NumBlocks);
  return true;
}

// ---- Writing ----

template <class Traits>
bool THudsonFamily<Traits>::WriteHeader(std::int32_t i, const HdrRec& header) {
  if (!Writable() || i < 0) return false;
  BaseWriteLock lock;
  // Header places of a base that a pack replaced hold other messages now.
  if (!LockForChange(lock, false)) return false;
  DropWindows();
  const std::int64_t at = static_cast<std::int64_t>(i) * sizeof header;
  // Checked under the lock against the present size, so a header can be replaced but the file
  // never grows here.
  if (SizeOf(Streams[kHdrFile]) < at + static_cast<std::int64_t>(sizeof header)) return false;
  WriteChecked(Streams[kHdrFile], at, &header, sizeof header);
  return true;
}

// Appends text, header, index entry and to-name entry, then updates the info record last. The
// checks that can refuse a message come before the first write, so a refusal leaves the files as
// they were.
template <class Traits>
bool THudsonFamily<Traits>::AddMessage(Message& msg) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return Refuse("Message base " + BaseDir + " is locked by another program");
  // Another writer may have added since the open: its counts count too.
  ReadBaseHeader();
  DropWindows();
  // The old record and the five sizes are what the catch block needs to undo a failed add.
  const InfoRec before = Info;
  std::int64_t sizes[kHudsonFiles];
  for (std::size_t i = 0; i < kHudsonFiles; ++i) sizes[i] = SizeOf(Streams[i]);
  const bool hadInfo = sizes[kInfoFile] >= static_cast<std::int64_t>(sizeof(InfoRec));

  // The new number is HighMsg + 1, so a base whose highest number is the format's last one takes
  // no more, even if lower numbers are free.
  if (static_cast<std::int64_t>(Info.HighMsg.get()) >= Traits::kMaxNumber)
    return Refuse("Message base " + BaseDir + " has no message number left. Pack your message base");
  // Rounded down to whole blocks: a torn block at the end of the text file is overwritten, and
  // StartBlock stays exact.
  const std::int64_t start = sizes[kTxtFile] / kHudsonBlockSize;
  if (start > Traits::kMaxBlock)
    return Refuse(std::string(Traits::kFileNames[kTxtFile]) + " is full. Pack your message base");
  // Rounded up, so a partly used last block counts. With 255 characters to a block, 0 characters
  // need 0 blocks, 255 need 1 and 256 need 2.
  const std::size_t blocks = (msg.Text.size() + kHudsonBlockChars - 1) / kHudsonBlockChars;
  if (blocks > std::numeric_limits<std::uint16_t>::max())
    return Refuse("Message too long for the message base " + BaseDir);

  try {
    // Puts a whole zeroed record in place of a missing or short one before anything is appended.
    if (!hadInfo) {
      ZeroRecord(Info);
      WriteBaseHeader();
    }
    const Number number = static_cast<Number>(Info.HighMsg.get() + 1);
    std::string text(blocks * kHudsonBlockSize, '\0');
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t n = std::min(kHudsonBlockChars, msg.Text.size() - b * kHudsonBlockChars);
      // The length byte; a last block that is not full keeps its zero filling behind the
      // characters.
      text[b * kHudsonBlockSize] = static_cast<char>(n);
      std::memcpy(text.data() + b * kHudsonBlockSize + 1, msg.Text.data() + b * kHudsonBlockChars, n);
    }
    if (!text.empty()) WriteChecked(Streams[kTxtFile], start * kHudsonBlockSize, text.data(), text.size());

    HdrRec h;
    ZeroRecord(h);
    h.MsgNum = number;
    h.PrevReply = msg.PrevReply;
    h.NextReply = msg.NextReply;
    h.TimesRead = msg.TimesRead;
    h.StartBlock = static_cast<Block>(start);
    h.NumBlocks = static_cast<std::uint16_t>(blocks);
    h.DestNet = msg.DestNet;
    h.DestNode = msg.DestNode;
    h.OrigNet = msg.OrigNet;
    h.OrigNode = msg.OrigNode;
    h.DestZone = msg.DestZone;
    h.OrigZone = msg.OrigZone;
    h.Cost = msg.Cost;
    h.MsgAttr = msg.MsgAttr;
    h.NetAttr = msg.NetAttr;
    h.Board = msg.Board;
    h.PostTime = msg.PostTime;
    h.PostDate = msg.PostDate;
    h.ToName = msg.ToName;
    h.FromName = msg.FromName;
    h.Subject = msg.Subject;
    IdxRec e;
    ZeroRecord(e);
    e.MsgNum = number;
    e.Board = msg.Board;
    ToIdxRec to;
    ZeroRecord(to);
    to.ToName = msg.ToName;
    // Each at the end of its whole records: a torn record of an earlier
    // writer is overwritten, never left between two whole ones.
    auto append = [&](std::size_t file, const auto& rec) {
      const std::int64_t n = static_cast<std::int64_t>(sizeof rec);
      // The division cuts off a torn tail: a GoldBase header file of 400 bytes holds two whole
      // records of 198, so the new one goes to 396.
      WriteChecked(Streams[file], sizes[file] / n * n, &rec, sizeof rec);
    };
    append(kHdrFile, h);
    append(kIdxFile, e);
    append(kToIdxFile, to);

    Info.HighMsg = number;
    // LowMsg 0 stands for no message yet, so the first one sets it; later numbers are higher and
    // leave it alone.
    if (Info.LowMsg.get() == 0) Info.LowMsg = number;
    Bump(Info.TotalMsgs);
    // A board outside 1 to kBoards is still stored and counted in TotalMsgs, but has no place in
    // the table of boards.
    if (msg.Board >= 1 && msg.Board <= Traits::kBoards) Bump(Info.ActiveMsgs[msg.Board - 1]);
    WriteBaseHeader();
    // Set after the last write, so after a failed add the caller's message still has its old
    // number.
    msg.MsgNum = number;
  } catch (...) {
    // Nothing of a failed add stays behind for a reader to find.
    for (std::size_t i = kIdxFile; i < kHudsonFiles; ++i)
      Streams[i].TruncateTo(static_cast<std::uint64_t>(sizes[i]));
    // The copy in memory goes back as well, else the next WriteBaseHeader would store counts of a
    // message that is not there.
    Info = before;
    if (hadInfo)
      Streams[kInfoFile].WriteAt(0, &Info, sizeof Info);
    else
      Streams[kInfoFile].TruncateTo(static_cast<std::uint64_t>(sizes[kInfoFile]));
    throw;
  }
  return true;
}

namespace {

// The info record as a re-index or pack counts it, one live message at a time.
template <class Traits>
void CountLive(typename Traits::InfoRec& info, typename Traits::Number number, std::int64_t board) {
  using Number = typename Traits::Number;
  const Number low = info.LowMsg.get(), high = info.HighMsg.get();
  if (low == 0 || low > number) info.LowMsg = number;
  if (high < number) info.HighMsg = number;
  Bump(info.TotalMsgs);
  if (board >= 1 && board <= Traits::kBoards) Bump(info.ActiveMsgs[board - 1]);
}

// The index and to-name entries of a header, as re-index and pack append
// them.
template <class Traits>
void PutIndexEntries(BlockWriter& idx, BlockWriter& toIdx, const typename Traits::HdrRec& h) {
  typename Traits::IdxRec e;
  ZeroRecord(e);
  e.MsgNum = h.MsgNum;
  e.Board = h.Board;
  PutRecord(idx, e);
  typename Traits::ToIdxRec to;
  ZeroRecord(to);
  to.ToName = h.ToName.view();
  PutRecord(toIdx, to);
}

// The renumbering counter of re-index and pack, from 1; it stays at the
// format's highest number.
template <class Traits>
class Renumber {
 public:
  typename Traits::Number Next() {
    const auto n = static_cast<typename Traits::Number>(next_);
    // Counts in 64 bits and stops at the limit, so a base with too many messages repeats the
    // highest number instead of wrapping round.
    if (next_ < Traits::kMaxNumber) ++next_;
    return n;
  }

 private:
  std::int64_t next_ = 1;
};

}  // namespace

// Reads the headers once and derives the other files from them, in work files that replace the old
// ones at the commit. Texts are not touched and no header is removed. All-zero statistics mean
// that the base was not writable or the lock was not had.
template <class Traits>
THudsonReIndexStats THudsonFamily<Traits>::ReIndex(bool renumber) {
  ReIndexStats stats;
  if (!Writable()) return stats;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return stats;
  p::File& hdr = Streams[kHdrFile];
  stats.Total = static_cast<std::int32_t>(
      std::min<std::int64_t>(SizeOf(hdr) / sizeof(HdrRec), std::numeric_limits<std::int32_t>::max()));

  // The index files and the info record are rebuilt; the header file only
  // when the numbers change.
  TBaseRewrite rewrite(MarkerPath(), Streams[0].path());
  // The header file stands last, so that taking the first three leaves it out when the numbers
  // stay.
  const std::size_t files[] = {kIdxFile, kToIdxFile, kInfoFile, kHdrFile};
  const std::size_t rewritten = renumber ? 4 : 3;
  p::File* out[kHudsonFiles] = {};
  for (std::size_t k = 0; k < rewritten; ++k) {
    const std::string& name = Streams[files[k]].path();
    CheckResult(rewrite.AddFile(name, {}, out[files[k]]), "Create work file of " + name);
  }
  BlockWriter idxOut(*out[kIdxFile], 0), toOut(*out[kToIdxFile], 0);
  InfoRec info;
  ZeroRecord(info);
  Renumber<Traits> numbers;
  RecordReader<HdrRec> reader(hdr);
  std::unique_ptr<BlockWriter> hdrOut;
  // Stays null without renumbering; the loop and the flush below test for that.
  if (renumber) hdrOut = std::make_unique<BlockWriter>(*out[kHdrFile], 0);
  HdrRec h;
  while (reader.Next(h)) {
    // A deleted message is left out of the counts and keeps its number, but its header and index
    // entries are still written, so that places in the files go on matching.
    if (IsDeleted(h.MsgAttr)) {
      ++stats.Deleted;
    } else {
      if (renumber) h.MsgNum = numbers.Next();
      ++stats.Active;
      CountLive<Traits>(info, h.MsgNum, h.Board);
    }
    if (hdrOut) PutRecord(*hdrOut, h);
    PutIndexEntries<Traits>(idxOut, toOut, h);
    CheckResult(rewrite.Checkpoint(), "Re-index " + BaseDir);
  }
  stats.Renumbered = renumber;
  // The writers hold bytes back in memory; they must reach the work files before the commit swaps
  // these in.
  idxOut.Flush();
  toOut.Flush();
  if (hdrOut) hdrOut->Flush();
  WriteChecked(*out[kInfoFile], 0, &info, sizeof info);

  CommitBaseRewrite(*this, rewrite, lock, false, {}, "Re-index " + BaseDir);
  return stats;
}

// Copies the messages to keep into five new files, in two passes over the headers: the first
// counts the live ones, which the count rule needs to know beforehand, and the second drops or
// copies. Errors before the commit leave the old files in use.
template <class Traits>
void THudsonFamily<Traits>::Pack(PackStats& stats, std::uint16_t maxAge, std::uint16_t keep, bool renumber,
                                 bool keepBackups, TDateTime now) {
  stats = PackStats{};
  if (!Writable()) return;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return;
  p::File& hdr = Streams[kHdrFile];
  p::File& txt = Streams[kTxtFile];
  for (const auto& s : Streams) stats.BytesBefore += SizeOf(s);
  stats.Total = static_cast<std::int32_t>(
      std::min<std::int64_t>(SizeOf(hdr) / sizeof(HdrRec), std::numeric_limits<std::int32_t>::max()));
  const std::int64_t txtSize = SizeOf(txt);
  // The index, to-name and info files have an empty backup name, as they can be rebuilt from the
  // headers.
  std::string backups[kHudsonFiles];
  backups[kHdrFile] = BaseDir + Traits::kHdrBackup;
  backups[kTxtFile] = BaseDir + Traits::kTxtBackup;

  TBaseRewrite rewrite(MarkerPath(), Streams[0].path());
  p::File* out[kHudsonFiles] = {};
  for (std::size_t i = 0; i < kHudsonFiles; ++i)
    CheckResult(rewrite.AddFile(Streams[i].path(), backups[i], out[i]), "Create work file of " + Streams[i].path());

  std::int64_t live = 0;
  {
    RecordReader<HdrRec> reader(hdr);
    HdrRec h;
    while (reader.Next(h))
      if (!IsDeleted(h.MsgAttr)) ++live;
  }

  WindowReader txtIn(txt, txtSize);
  BlockWriter idxOut(*out[kIdxFile], 0), hdrOut(*out[kHdrFile], 0), txtOut(*out[kTxtFile], 0),
      toOut(*out[kToIdxFile], 0);
  InfoRec info;
  ZeroRecord(info);
  Renumber<Traits> numbers;
  RecordReader<HdrRec> reader(hdr);
  HdrRec h;
  while (reader.Next(h)) {
    if (IsDeleted(h.MsgAttr)) {
      ++stats.Deleted;
      continue;
    }
    // A date that cannot be read stays unset, and the age rule then does not drop the message.
    // With maxAge 30, a message 30 days old stays and one of 31 days goes.
    const TDateTime date = maxAge > 0 ? ParseDate(h.PostDate.view()) : TDateTime{};
    // Here live counts this message and the live ones after it. With 5 live and keep 2 it runs 5,
    // 4, 3 (dropped), 2, 1 (kept): the newest are those last in the file, whatever their dates.
    const bool purge = (maxAge > 0 && date.IsSet() && WholeDaysBetween(now, date) > maxAge) || (keep > 0 && keep < live);
    // Lowered for dropped and kept messages alike, and before the purge test leaves the loop, else
    // the count rule would drop too many.
    --live;
    if (purge) {
      ++stats.Purged;
      continue;
    }
    ++stats.Kept;
    // Divides evenly, because whole blocks are all that is ever put into the new text file.
    const std::int64_t start = txtOut.Size() / kHudsonBlockSize;
    // StartBlock could not hold a higher block, so the pack ends with an error while nothing has
    // been swapped in yet.
    if (start > Traits::kMaxBlock)
      CheckResult(p::kDosInvalidParameter, "Pack " + BaseDir + ": the texts do not fit " + Traits::kFileNames[kTxtFile]);
    // Whole blocks that the old file holds: a text cut at its end is kept as
    // far as it goes, and claims no more.
    const std::int64_t oldAt = static_cast<std::int64_t>(h.StartBlock.get()) * kHudsonBlockSize;
    // In a text file of 10 blocks, a message that starts at block 8 and claims 5 has 2 there, so 2
    // are copied. A start beyond the end or below 0 gives 0.
    const std::int64_t there = oldAt < 0 ? 0 : std::max<std::int64_t>(txtSize - oldAt, 0) / kHudsonBlockSize;
    const std::int64_t blocks = std::min<std::int64_t>(h.NumBlocks, there);
    if (CopyRange(txtIn, oldAt, blocks * kHudsonBlockSize, txtOut) != blocks * kHudsonBlockSize)
      CheckResult(p::kDosDiskRead, "Pack " + BaseDir);
    // Must follow the copy, which still needs the old start; from here on the header describes the
    // new text file.
    h.StartBlock = static_cast<Block>(start);
    h.NumBlocks = static_cast<std::uint16_t>(blocks);
    // Comes before the header, index and info record are filled, so that all of them carry the new
    // number.
    if (renumber) h.MsgNum = numbers.Next();
    PutRecord(hdrOut, h);
    PutIndexEntries<Traits>(idxOut, toOut, h);
    CountLive<Traits>(info, h.MsgNum, h.Board);
    CheckResult(rewrite.Checkpoint(), "Pack " + BaseDir);
  }
  // Also needed before the info record and the commit: what a writer still holds would be missing
  // from the new base.
  for (BlockWriter* w : {&idxOut, &hdrOut, &txtOut, &toOut}) w->Flush();
  WriteChecked(*out[kInfoFile], 0, &info, sizeof info);
  stats.BytesAfter = static_cast<std::int64_t>(sizeof info) + idxOut.Size() + hdrOut.Size() + txtOut.Size() +
                     toOut.Size();

  CommitBaseRewrite(*this, rewrite, lock, keepBackups, {backups[kHdrFile], backups[kTxtFile]}, "Pack " + BaseDir);
}

// The member functions are defined in this source file, so another format needs its own line here
// before other sources can link to it.
template class THudsonFamily<HudsonTraits>;
template class THudsonFamily<GoldTraits>;

}  // namespace veldra
