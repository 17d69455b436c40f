#include "msgbase/msg_jam.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "msgbase/base_rewrite.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

std::uint32_t TJamBase::JamLockWaitMs = 10000;

namespace {

constexpr std::uint32_t kLockRetryMs = 50;
constexpr std::int64_t kFirstHeader = sizeof(JamHdrInfo);
constexpr std::int64_t kHdrSize = sizeof(JamHdr);
constexpr std::size_t kCopyBuffer = 65536;
// Adds that wait for Flush are written once they pass this size.
constexpr std::size_t kDeferLimit = 1 << 20;
constexpr char kSignature[4] = {'J', 'A', 'M', 0};

bool IsNamedId(std::uint16_t id) { return id <= JAMSFLD_PID || id == JAMSFLD_FLAGS; }

bool HasSignature(const char (&sig)[4]) { return std::memcmp(sig, kSignature, 4) == 0; }


// A read that may come up short at the end of the file; a failing read
// throws, so that a walk never takes an I/O error for the end of a base.
std::size_t ReadChecked(p::File& f, std::int64_t pos, void* buf, std::size_t n) {
  std::size_t got = 0;
  CheckResult(f.ReadAt(static_cast<std::uint64_t>(pos), buf, n, &got), "Read " + f.path());
  return got;
}

std::int64_t SizeOf(const p::File& f) {
  std::uint64_t size = 0;
  if (!f.IsOpen()) return 0;
  CheckResult(f.Size(size), "Size of " + f.path());
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

// The receiver name of a subfield area, by the walk rules of re-index and
// pack: a head with no data is stepped over, one that reaches past the area
// ends the walk, and the last id 3 wins.
std::string ReceiverOf(std::string_view area) {
  std::string name;
  std::size_t at = 0;
  while (at + sizeof(JamSubField) <= area.size()) {
    JamSubField head;
    std::memcpy(&head, area.data() + at, sizeof head);
    at += sizeof head;
    const std::int32_t len = head.DatLen.get();
    if (len < 1) continue;
    if (static_cast<std::uint64_t>(len) > area.size() - at) break;
    if (head.LoID.get() == JAMSFLD_RECVRNAME) name.assign(area.substr(at, static_cast<std::size_t>(len)));
    at += static_cast<std::size_t>(len);
  }
  return name;
}

JamIdxRec MakeIndexEntry(std::uint32_t userCrc, std::uint32_t hdrOffset) {
  JamIdxRec e;
  e.UserCRC = userCrc;
  e.HdrOffset = hdrOffset;
  return e;
}

void AppendEntry(std::string& index, const JamIdxRec& e) {
  index.append(reinterpret_cast<const char*>(&e), sizeof e);
}

// The numbers of the messages that survive a re-index or pack. With
// renumbering they count from 1. Otherwise each keeps its number: a number
// whose message is gone becomes a gap entry, gone ones in front raise the
// base number instead. A header number that cannot be the message's (not
// above the previous survivor, or beyond what the messages gone since allow)
// is taken as the next number in line.
class SurvivorNumbers {
 public:
  SurvivorNumbers(bool renumber, std::int32_t oldBase) : renumber_(renumber), base_(renumber ? 1 : std::max(oldBase, 1)) {}

  void Drop() { ++gone_; }

  std::int32_t Place(std::int32_t headerNumber, const JamIdxRec& entry, std::string& index) {
    std::int64_t n;
    if (renumber_) {
      n = base_ + kept_;
    } else {
      const std::int64_t lo = kept_ == 0 ? base_ : last_ + 1;
      const std::int64_t hi = lo + gone_;
      n = headerNumber >= lo && headerNumber <= hi ? headerNumber : hi;
      n = std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max());
      if (kept_ == 0) base_ = n;
      for (std::int64_t gap = lo; gap < n && kept_ > 0; ++gap) AppendEntry(index, MakeIndexEntry(kJamNoMessage, kJamNoMessage));
      last_ = n;
      gone_ = 0;
    }
    AppendEntry(index, entry);
    ++kept_;
    return static_cast<std::int32_t>(n);
  }

  // Gap entries for the numbers gone after the last survivor.
  void Finish(std::string& index) {
    if (renumber_) return;
    if (kept_ == 0) {
      base_ = std::min<std::int64_t>(base_ + gone_, std::numeric_limits<std::int32_t>::max());
    } else {
      for (std::int64_t i = 0; i < gone_; ++i) AppendEntry(index, MakeIndexEntry(kJamNoMessage, kJamNoMessage));
    }
    gone_ = 0;
  }

  std::int32_t Base() const { return static_cast<std::int32_t>(base_); }

 private:
  bool renumber_;
  std::int64_t base_;
  std::int64_t last_ = 0;
  std::int64_t kept_ = 0;
  std::int64_t gone_ = 0;
};

// Appends to a new file through a 64 KiB buffer.
class BlockWriter {
 public:
  BlockWriter(p::File& f, std::int64_t start) : f_(f), pos_(start) {}
  void Put(const void* data, std::size_t n) {
    if (buf_.size() + n > kCopyBuffer) Flush();
    if (n >= kCopyBuffer) {
      CheckResult(f_.WriteAt(static_cast<std::uint64_t>(pos_), data, n), "Write " + f_.path());
      pos_ += static_cast<std::int64_t>(n);
    } else {
      buf_.append(static_cast<const char*>(data), n);
    }
  }
  void Flush() {
    if (buf_.empty()) return;
    CheckResult(f_.WriteAt(static_cast<std::uint64_t>(pos_), buf_.data(), buf_.size()), "Write " + f_.path());
    pos_ += static_cast<std::int64_t>(buf_.size());
    buf_.clear();
  }
  std::int64_t Size() const { return pos_ + static_cast<std::int64_t>(buf_.size()); }

 private:
  p::File& f_;
  std::int64_t pos_;
  std::string buf_;
};

// Holds the byte-0 lock of a base for one write and drops it at the end;
// nothing of either while the base holds the lock for longer (HoldWriteLock).
class WriteLock {
 public:
  explicit WriteLock(p::File& hdr, bool heldAlready = false) : hdr_(hdr), heldAlready_(heldAlready) {}
  ~WriteLock() { Release(); }
  bool Take(std::uint32_t waitMs = TJamBase::JamLockWaitMs) {
    if (heldAlready_) return true;
    const std::uint64_t deadline = p::MonotonicMs() + waitMs;
    for (;;) {
      const int r = p::TryLockRange(hdr_, 0, 1, true);
      if (r == p::kDosOk) return held_ = true;
      if (r != p::kDosAccessDenied || p::MonotonicMs() >= deadline) return false;
      p::SleepMs(kLockRetryMs);
    }
  }
  void Release() {
    if (held_ && hdr_.IsOpen()) p::UnlockRange(hdr_, 0, 1);
    held_ = false;
  }
  // The lock stays when this ends: the base holds it on.
  void Keep() { held_ = false; }

 private:
  p::File& hdr_;
  bool heldAlready_;
  bool held_ = false;
};

// One header of a walk over ".JHR" from offset 1024: each next header lies
// 76 + SubfieldLen bytes on (at least 76, whatever the field holds); the
// walk ends where no whole header is left.
class HeaderWalk {
 public:
  HeaderWalk(p::File& f, std::int64_t size, std::int64_t start = kFirstHeader) : f_(f), size_(size), pos_(start) {}
  bool Next(JamHdr& hdr) {
    if (pos_ > size_ - kHdrSize) return false;
    at_ = pos_;
    if (ReadChecked(f_, pos_, &hdr, sizeof hdr) < sizeof hdr) return false;
    subLen_ = std::max<std::int64_t>(hdr.SubfieldLen.get(), 0);
    pos_ += kHdrSize + subLen_;
    return true;
  }
  std::int64_t At() const { return at_; }
  // The subfield area of the current header, as far as the file holds it.
  std::string SubfieldArea() const {
    const std::int64_t n = std::min(subLen_, size_ - (at_ + kHdrSize));
    std::string area(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), '\0');
    area.resize(ReadChecked(f_, at_ + kHdrSize, area.data(), area.size()));
    return area;
  }

 private:
  p::File& f_;
  std::int64_t size_;
  std::int64_t pos_;
  std::int64_t at_ = 0;
  std::int64_t subLen_ = 0;
};

std::function<void(int)> g_addStepHook;

// A step of an add is done (the tests stop a run there).
void AddStep(int step) {
  if (g_addStepHook) g_addStepHook(step);
}

}  // namespace

// ---- Class operations ----

std::uint32_t TJamBase::JamCrc(std::string_view text) { return ~Crc32Update(0, text.data(), text.size()); }

std::uint32_t TJamBase::JamNameCrc(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerChar(c);
  return JamCrc(lower);
}

std::string TJamBase::GetSubField(const TJamSubFields& list, std::uint16_t id) {
  for (const auto& item : list)
    if (item.Id == id) return item.Data;
  return {};
}

void TJamBase::SetSubField(TJamSubFields& list, std::uint16_t id, std::string_view text) {
  for (auto& item : list) {
    if (item.Id == id) {
      item.Data = std::string(text);
      return;
    }
  }
  list.push_back({id, std::string(text)});
}

void TJamBase::SubFieldsToMessage(TJamMessage& msg) {
  std::string* named[] = {&msg.OrigAddr, &msg.DestAddr, &msg.FromName, &msg.ToName,
                          &msg.MsgId,    &msg.ReplyId,  &msg.Subject,  &msg.Pid};
  for (std::string* s : named) s->clear();
  msg.Flags.clear();
  for (const auto& item : msg.SubFields) {
    if (item.Id <= JAMSFLD_PID)
      *named[item.Id] = item.Data;
    else if (item.Id == JAMSFLD_FLAGS)
      msg.Flags = item.Data;
  }
}

void TJamBase::MessageToSubFields(TJamSubFields& list, const TJamMessage& msg) {
  list.clear();
  const std::pair<std::uint16_t, const std::string*> named[] = {
      {JAMSFLD_SENDERNAME, &msg.FromName}, {JAMSFLD_RECVRNAME, &msg.ToName}, {JAMSFLD_SUBJECT, &msg.Subject},
      {JAMSFLD_OADDRESS, &msg.OrigAddr},   {JAMSFLD_DADDRESS, &msg.DestAddr}, {JAMSFLD_MSGID, &msg.MsgId},
      {JAMSFLD_REPLYID, &msg.ReplyId},     {JAMSFLD_PID, &msg.Pid},           {JAMSFLD_FLAGS, &msg.Flags},
  };
  for (const auto& [id, text] : named)
    if (!text->empty()) list.push_back({id, *text});
  for (const auto& item : msg.SubFields) {
    if (IsNamedId(item.Id) || std::find(list.begin(), list.end(), item) != list.end()) continue;
    list.push_back(item);
  }
}

void TJamBase::EncodeSubFields(std::string& bytes, const TJamSubFields& list) {
  bytes.clear();
  for (const auto& item : list) {
    JamSubField head;
    head.LoID = item.Id;
    head.HiID = 0;
    head.DatLen = ClampToInt32(static_cast<std::int64_t>(item.Data.size()));
    bytes.append(reinterpret_cast<const char*>(&head), sizeof head);
    bytes.append(item.Data);
  }
}

// ---- Opening and closing ----

TJamBase::TJamBase(std::string_view basePath) { Create(basePath); }

TJamBase::~TJamBase() { Close(); }

void TJamBase::Create(std::string_view basePath) {
  Close();
  BasePath = std::string(basePath);
  ReadOnly = true;
  lastNames_.clear();
}

std::string TJamBase::LocateFile(std::string_view ext) const {
  for (const std::string& e : {UpperStr(ext), LowerStr(ext)}) {
    const std::string name = BasePath + e;
    if (p::IsRegularFile(name)) return name;
  }
  return BasePath + std::string(ext);
}

std::vector<std::string> TJamBase::FileNames() const {
  return {LocateFile(".JHR"), LocateFile(".JDT"), LocateFile(".JDX")};
}

std::string TJamBase::MarkerPath() const { return BasePath + ".JRW"; }

bool TJamBase::OpenReadOnly() { return Open(true); }
bool TJamBase::OpenReadWrite() { return Open(false); }

bool TJamBase::Open(bool readOnly) {
  Close();
  ReadOnly = readOnly;
  const BaseRewriteSalvage salvage = [this](const std::vector<BaseRewriteFile>& files) { return SalvagePack(files); };
  if (FinishBaseRewriteOnOpen(MarkerPath(), FileNames(), JamLockWaitMs, !readOnly, salvage) != p::kDosOk) return false;
  const std::vector<std::string> names = FileNames();
  if (!OpenStreams(names)) return false;
  if (!readOnly) {
    // The work file of a re-index cut off before its rename: only while we
    // hold the writers' lock, so that a re-index running now keeps its own.
    WriteLock lock(HdrStream);
    if (lock.Take(0)) p::RemoveStaleReplaceFiles(names[2]);
  }
  lastNames_ = names;
  Opened = true;
  ReadBaseHeader();
  return true;
}

bool TJamBase::ReopenReadWrite() {
  if (lastNames_.empty()) return Open(false);
  Close();
  ReadOnly = false;
  const BaseRewriteSalvage salvage = [this](const std::vector<BaseRewriteFile>& files) { return SalvagePack(files); };
  if (FinishBaseRewriteOnOpen(MarkerPath(), lastNames_, JamLockWaitMs, false, salvage) != p::kDosOk) return false;
  if (!OpenStreams(lastNames_)) return Open(false);  // gone under those names: found afresh
  Opened = true;
  ReadBaseHeader();
  return true;
}

bool TJamBase::OpenStreams(const std::vector<std::string>& names) {
  const p::OpenMode mode = ReadOnly ? p::OpenMode{p::Access::Read, p::Share::DenyNone}
                                    : p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite};
  p::File* streams[] = {&HdrStream, &TxtStream, &IdxStream};
  for (std::size_t i = 0; i < 3; ++i) {
    if (streams[i]->Open(names[i], mode, true) != p::kDosOk) {
      Close();
      return false;
    }
  }
  return true;
}

void TJamBase::Close() {
  DropWriteLock();  // adds still waiting for Flush are dropped
  HdrStream.Close();
  TxtStream.Close();
  IdxStream.Close();
  Opened = false;
  BaseHdrValid = false;
}

bool TJamBase::HoldWriteLock(bool deferAdds) {
  if (lockHeld_) {
    deferring_ = deferring_ || deferAdds;
    return true;
  }
  if (!Writable()) return false;
  WriteLock lock(HdrStream);
  if (!lock.Take()) return false;
  ReadBaseHeader();
  if (BaseHdrValid) RepairCutAdd();
  held_ = {SizeOf(TxtStream), SizeOf(HdrStream), SizeOf(IdxStream)};
  lock.Keep();
  lockHeld_ = true;
  deferring_ = deferAdds;
  return true;
}

void TJamBase::ReleaseWriteLock() {
  Flush();
  DropWriteLock();
}

void TJamBase::DropWriteLock() {
  if (lockHeld_ && HdrStream.IsOpen()) p::UnlockRange(HdrStream, 0, 1);
  lockHeld_ = false;
  deferring_ = false;
  pending_ = AddRun{};
}

bool TJamBase::Writable() const {
  return Opened && !ReadOnly && HdrStream.IsOpen() && TxtStream.IsOpen() && IdxStream.IsOpen();
}

// ---- Base header ----

void TJamBase::ReadBaseHeader() {
  BaseHdrValid = false;
  ZeroRecord(BaseHdr);
  if (!HdrStream.IsOpen() || SizeOf(HdrStream) < kFirstHeader) return;
  JamHdrInfo h;
  if (ReadChecked(HdrStream, 0, &h, sizeof h) < sizeof h) return;
  BaseHdr = h;
  BaseHdrValid = true;
}

void TJamBase::WriteBaseHeader() {
  if (!HdrStream.IsOpen() || ReadOnly) return;
  CheckResult(HdrStream.WriteAt(0, &BaseHdr, sizeof BaseHdr), "Write " + HdrStream.path());
}

// ---- Reading ----

std::int32_t TJamBase::MessageCount() const {
  if (!IdxStream.IsOpen()) return 0;
  return ClampToInt32(SizeOf(IdxStream) / static_cast<std::int64_t>(sizeof(JamIdxRec)));
}

bool TJamBase::ReadIndex(std::int32_t n, JamIdxRec& entry) {
  ZeroRecord(entry);
  if (!IdxStream.IsOpen() || n < 0) return false;
  const std::int64_t at = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof entry);
  if (SizeOf(IdxStream) < at + static_cast<std::int64_t>(sizeof entry)) return false;
  return ReadChecked(IdxStream, at, &entry, sizeof entry) == sizeof entry;
}

bool TJamBase::ReadHeaderAt(std::int64_t offset, JamHdr& header) {
  ZeroRecord(header);
  if (!HdrStream.IsOpen() || offset < 0 || SizeOf(HdrStream) - kHdrSize < offset) return false;
  JamHdr h;
  if (ReadChecked(HdrStream, offset, &h, sizeof h) < sizeof h) return false;
  header = h;
  HdrStream.Seek(static_cast<std::uint64_t>(offset + kHdrSize));
  return true;
}

bool TJamBase::ReadSubFields(std::int64_t length, TJamSubFields& list) {
  list.clear();
  if (!HdrStream.IsOpen()) return false;
  if (length <= 0) return true;
  // Never more than the file holds, whatever the length says.
  const std::int64_t at = static_cast<std::int64_t>(HdrStream.Position());
  const std::int64_t there = std::max<std::int64_t>(SizeOf(HdrStream) - at, 0);
  std::string area(static_cast<std::size_t>(std::min(length, there)), '\0');
  area.resize(ReadChecked(HdrStream, at, area.data(), area.size()));
  HdrStream.Seek(static_cast<std::uint64_t>(at) + area.size());
  std::int64_t remaining = length;
  std::size_t pos = 0;
  while (remaining >= static_cast<std::int64_t>(sizeof(JamSubField))) {
    JamSubField head;
    if (area.size() - pos < sizeof head) return false;
    std::memcpy(&head, area.data() + pos, sizeof head);
    pos += sizeof head;
    remaining -= static_cast<std::int64_t>(sizeof head);
    const std::int64_t n = std::clamp<std::int64_t>(head.DatLen.get(), 0, remaining);
    if (static_cast<std::int64_t>(area.size() - pos) < n) return false;
    list.push_back({head.LoID.get(), area.substr(pos, static_cast<std::size_t>(n))});
    pos += static_cast<std::size_t>(n);
    remaining -= n;
  }
  return true;
}

std::string TJamBase::ReadText(std::int64_t offset, std::int64_t length) {
  if (!TxtStream.IsOpen() || length < 1 || offset < 0) return {};
  const std::int64_t size = SizeOf(TxtStream);
  if (offset >= size) return {};
  std::string text(static_cast<std::size_t>(std::min(length, size - offset)), '\0');
  text.resize(ReadChecked(TxtStream, offset, text.data(), text.size()));
  return text;
}

bool TJamBase::ReadMessageAt(std::int64_t hdrOffset, TJamMessage& msg) {
  msg = TJamMessage{};
  JamHdr h;
  if (!ReadHeaderAt(hdrOffset, h) || !HasSignature(h.Signature)) return false;
  msg.HdrOffset = ClampToInt32(hdrOffset);
  msg.MessageNumber = h.MessageNumber.get();
  msg.Attribute = h.Attribute.get();
  msg.Attribute2 = h.Attribute2.get();
  msg.TimesRead = h.TimesRead.get();
  msg.DateWritten = h.DateWritten.get();
  msg.DateReceived = h.DateReceived.get();
  msg.DateProcessed = h.DateProcessed.get();
  msg.MSGIDcrc = h.MSGIDcrc.get();
  msg.REPLYcrc = h.REPLYcrc.get();
  msg.ReplyTo = h.ReplyTo.get();
  msg.Reply1st = h.Reply1st.get();
  msg.ReplyNext = h.ReplyNext.get();
  msg.Cost = h.Cost.get();
  msg.PasswordCRC = h.PasswordCRC.get();
  msg.TxtOffset = h.TxtOffset.get();
  msg.TxtLen = h.TxtLen.get();
  ReadSubFields(h.SubfieldLen.get(), msg.SubFields);  // what was whole before any damage
  SubFieldsToMessage(msg);
  msg.Text = ReadText(msg.TxtOffset, msg.TxtLen);
  return true;
}

bool TJamBase::ReadMessage(std::int32_t n, TJamMessage& msg) {
  JamIdxRec e;
  if (!ReadIndex(n, e)) return false;
  return ReadMessageAt(e.HdrOffset.get(), msg);
}

// ---- Writing ----

bool TJamBase::AddMessage(TJamMessage& msg) {
  if (!Writable()) return false;
  WriteLock lock(HdrStream, lockHeld_);
  if (!lock.Take()) return false;
  if (!lockHeld_) {
    // Another writer may have added since the open: its counters count too.
    ReadBaseHeader();
    if (BaseHdrValid) RepairCutAdd();
  }
  // While the lock is held on, no other writer changed the files since.
  const FileEnds ends = lockHeld_ ? held_ : FileEnds{SizeOf(TxtStream), SizeOf(HdrStream), SizeOf(IdxStream)};
  const std::int64_t count = ends.idx / static_cast<std::int64_t>(sizeof(JamIdxRec));
  AddRun local;
  AddRun& run = deferring_ ? pending_ : local;
  if (run.hdr.empty()) {
    run.from = ends;
    run.before = BaseHdr;
    run.fresh = !BaseHdrValid;
    run.hdrAt = run.fresh ? kFirstHeader : ends.hdr;
  }
  if (!BaseHdrValid) {
    // A base without its header gets one with its first message.
    ZeroRecord(BaseHdr);
    std::memcpy(BaseHdr.Signature, kSignature, 4);
    BaseHdr.BaseMsgNum = 1;
    BaseHdr.DateCreated = ClampToInt32(GetCurrentFileTime());
    BaseHdr.PasswordCRC = 0xFFFFFFFFu;
    BaseHdrValid = true;
    run.made = BaseHdr;
  }
  const std::int64_t hdrOffset = run.hdrAt + static_cast<std::int64_t>(run.hdr.size());
  const std::int64_t txtOffset = run.from.txt + static_cast<std::int64_t>(run.txt.size());

  TJamSubFields list;
  MessageToSubFields(list, msg);
  std::string sub;
  EncodeSubFields(sub, list);
  JamHdr h;
  ZeroRecord(h);
  std::memcpy(h.Signature, kSignature, 4);
  h.Revision = 1;
  h.SubfieldLen = ClampToInt32(static_cast<std::int64_t>(sub.size()));
  h.TimesRead = msg.TimesRead;
  h.MSGIDcrc = msg.MSGIDcrc;
  h.REPLYcrc = msg.REPLYcrc;
  h.ReplyTo = msg.ReplyTo;
  h.Reply1st = msg.Reply1st;
  h.ReplyNext = msg.ReplyNext;
  h.DateWritten = msg.DateWritten;
  h.DateReceived = msg.DateReceived;
  h.DateProcessed = msg.DateProcessed;
  h.Attribute = msg.Attribute;
  h.Attribute2 = msg.Attribute2;
  h.PasswordCRC = msg.PasswordCRC;
  h.Cost = msg.Cost;
  h.MessageNumber = ClampToInt32(count + BaseHdr.BaseMsgNum.get());
  h.TxtOffset = ClampToInt32(txtOffset);
  h.TxtLen = ClampToInt32(static_cast<std::int64_t>(msg.Text.size()));
  run.txt += msg.Text;
  run.hdr.append(reinterpret_cast<const char*>(&h), sizeof h);
  run.hdr += sub;
  AppendEntry(run.idx, MakeIndexEntry(JamNameCrc(msg.ToName), static_cast<std::uint32_t>(hdrOffset)));
  BaseHdr.ActiveMsgs = BaseHdr.ActiveMsgs.get() + 1;
  IncModCounter();
  msg.MessageNumber = h.MessageNumber.get();
  msg.TxtOffset = h.TxtOffset.get();
  msg.TxtLen = h.TxtLen.get();
  msg.HdrOffset = ClampToInt32(hdrOffset);
  if (lockHeld_)
    held_ = {txtOffset + static_cast<std::int64_t>(msg.Text.size()), run.hdrAt + static_cast<std::int64_t>(run.hdr.size()),
             (count + 1) * static_cast<std::int64_t>(sizeof(JamIdxRec))};
  if (!deferring_ || run.txt.size() + run.hdr.size() >= kDeferLimit) WriteRun(run);
  return true;
}

void TJamBase::Flush() {
  if (!pending_.hdr.empty()) WriteRun(pending_);
}

// The order makes the index entries the last write: until they are there
// no reader finds the messages, and a killed add leaves headers that no
// entry reaches, which the next add (RepairCutAdd) takes away again.
void TJamBase::WriteRun(AddRun& run) {
  try {
    // A new base has its header, counting nothing yet, before anything else.
    if (run.fresh) CheckResult(HdrStream.WriteAt(0, &run.made, sizeof run.made), "Write " + HdrStream.path());
    if (!run.txt.empty())
      CheckResult(TxtStream.WriteAt(static_cast<std::uint64_t>(run.from.txt), run.txt.data(), run.txt.size()),
                  "Write " + TxtStream.path());
    AddStep(1);
    CheckResult(HdrStream.WriteAt(static_cast<std::uint64_t>(run.hdrAt), run.hdr.data(), run.hdr.size()),
                "Write " + HdrStream.path());
    AddStep(2);
    WriteBaseHeader();
    AddStep(3);
    // At the end of the whole entries: a torn entry of an earlier writer is
    // overwritten, never left between two whole ones.
    const std::int64_t idxAt = run.from.idx / static_cast<std::int64_t>(sizeof(JamIdxRec)) *
                               static_cast<std::int64_t>(sizeof(JamIdxRec));
    CheckResult(IdxStream.WriteAt(static_cast<std::uint64_t>(idxAt), run.idx.data(), run.idx.size()),
                "Write " + IdxStream.path());
    AddStep(4);
  } catch (...) {
    // Nothing of a failed add stays behind for a reader to find.
    TxtStream.TruncateTo(static_cast<std::uint64_t>(run.from.txt));
    HdrStream.TruncateTo(static_cast<std::uint64_t>(run.from.hdr));
    IdxStream.TruncateTo(static_cast<std::uint64_t>(run.from.idx));
    BaseHdr = run.before;
    if (!run.fresh) HdrStream.WriteAt(0, &BaseHdr, sizeof BaseHdr);
    BaseHdrValid = !run.fresh;
    if (lockHeld_) held_ = run.from;
    run = AddRun{};
    throw;
  }
  run = AddRun{};
}

// The header of the last index entry that names one, and where it ends;
// false when there is none or it cannot be read.
bool TJamBase::LastIndexedHeader(JamHdr& header, std::int64_t& end) {
  for (std::int32_t n = MessageCount() - 1; n >= 0; --n) {
    JamIdxRec e;
    if (!ReadIndex(n, e)) return false;
    if (e.HdrOffset.get() == kJamNoMessage) continue;
    if (!ReadHeaderAt(e.HdrOffset.get(), header) || !HasSignature(header.Signature)) return false;
    end = static_cast<std::int64_t>(e.HdrOffset.get()) + kHdrSize + std::max<std::int32_t>(header.SubfieldLen.get(), 0);
    return true;
  }
  ZeroRecord(header);
  end = kFirstHeader;
  return true;
}

void TJamBase::RepairCutAdd() {
  JamHdr last;
  std::int64_t end = 0;
  const std::int64_t hdrSize = SizeOf(HdrStream);
  if (!LastIndexedHeader(last, end) || hdrSize <= end) return;
  // Past the last indexed header only deleted messages belong; a live one,
  // or the piece of a header that a kill cut short, is what a killed add
  // left.
  for (std::int64_t at = end; at < hdrSize;) {
    JamHdr h;
    const bool whole = hdrSize - at >= kHdrSize && ReadHeaderAt(at, h);
    if (whole && !HasSignature(h.Signature)) return;  // no header of ours: left alone
    const std::int64_t next = at + kHdrSize + (whole ? std::max<std::int32_t>(h.SubfieldLen.get(), 0) : 0);
    if (whole && next <= hdrSize && HasAttr(h.Attribute.get(), MSG_DELETED)) {
      at = next;
      continue;
    }
    CheckResult(HdrStream.TruncateTo(static_cast<std::uint64_t>(at)), "Truncate " + HdrStream.path());
    // Its text too, when it is the last of the text file.
    const std::int64_t textEnd = static_cast<std::int64_t>(last.TxtOffset.get()) + std::max(last.TxtLen.get(), 0);
    const std::int64_t cutText = whole ? h.TxtOffset.get() : -1;
    if (cutText >= textEnd && cutText <= SizeOf(TxtStream))
      CheckResult(TxtStream.TruncateTo(static_cast<std::uint64_t>(cutText)), "Truncate " + TxtStream.path());
    BaseHdr.ActiveMsgs = CountLiveMessages();
    WriteBaseHeader();
    return;
  }
}

std::uint32_t TJamBase::CountLiveMessages() {
  std::uint32_t live = 0;
  const std::int32_t count = MessageCount();
  for (std::int32_t n = 0; n < count; ++n) {
    JamIdxRec e;
    JamHdr h;
    if (ReadIndex(n, e) && e.HdrOffset.get() != kJamNoMessage && ReadHeaderAt(e.HdrOffset.get(), h) &&
        HasSignature(h.Signature) && !HasAttr(h.Attribute.get(), MSG_DELETED))
      ++live;
  }
  return live;
}

bool TJamBase::HasMsgId(std::string_view msgId) {
  if (msgId.empty()) return false;
  const std::uint32_t crc = JamNameCrc(msgId);
  for (std::int32_t n = MessageCount() - 1; n >= 0; --n) {
    JamIdxRec e;
    JamHdr h;
    if (!ReadIndex(n, e) || e.HdrOffset.get() == kJamNoMessage || !ReadHeaderAt(e.HdrOffset.get(), h)) continue;
    if (!HasSignature(h.Signature) || HasAttr(h.Attribute.get(), MSG_DELETED) || h.MSGIDcrc.get() != crc) continue;
    TJamSubFields list;
    ReadSubFields(h.SubfieldLen.get(), list);
    if (GetSubField(list, JAMSFLD_MSGID) == msgId) return true;
  }
  return false;
}

int TJamBase::Sync() {
  for (p::File* f : {&TxtStream, &HdrStream, &IdxStream}) {
    if (!f->IsOpen()) continue;
    if (const int r = f->Sync(); r != p::kDosOk) return r;
  }
  return p::kDosOk;
}

bool TJamBase::WriteHeaderAt(std::int64_t offset, const JamHdr& header) {
  if (!Writable() || offset < kFirstHeader || SizeOf(HdrStream) - kHdrSize < offset) return false;
  WriteLock lock(HdrStream, lockHeld_);
  if (!lock.Take()) return false;
  CheckResult(HdrStream.WriteAt(static_cast<std::uint64_t>(offset), &header, sizeof header),
              "Write " + HdrStream.path());
  return true;
}

TJamReIndexStats TJamBase::ReIndex(bool renumber) {
  TJamReIndexStats stats;
  if (!Writable()) return stats;
  WriteLock lock(HdrStream, lockHeld_);
  if (!lock.Take()) return stats;
  ReadBaseHeader();
  SurvivorNumbers numbers(renumber, BaseHdr.BaseMsgNum.get());
  std::string index;
  std::vector<std::pair<std::int64_t, std::int32_t>> renumbered;  // header offset, new number
  HeaderWalk walk(HdrStream, SizeOf(HdrStream));
  JamHdr h;
  while (walk.Next(h)) {
    ++stats.Scanned;
    if (HasAttr(h.Attribute.get(), MSG_DELETED)) {
      ++stats.Deleted;
      numbers.Drop();
      continue;
    }
    const JamIdxRec e =
        MakeIndexEntry(JamNameCrc(ReceiverOf(walk.SubfieldArea())), static_cast<std::uint32_t>(walk.At()));
    const std::int32_t n = numbers.Place(h.MessageNumber.get(), e, index);
    if (n != h.MessageNumber.get()) renumbered.emplace_back(walk.At(), n);
    ++stats.Indexed;
  }
  numbers.Finish(index);

  const std::string idxName = IdxStream.path();
  CheckResult(p::ReplaceFileAtomically(idxName, [&](p::File& f) { return f.Write(index.data(), index.size()); }),
              "Write " + idxName);
  // The old stream still shows the replaced file.
  if (IdxStream.Open(idxName, p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite}, true) != p::kDosOk) {
    Close();
    return stats;
  }
  for (const auto& [at, n] : renumbered) {
    I32le field;
    field = n;
    CheckResult(HdrStream.WriteAt(static_cast<std::uint64_t>(at) + offsetof(JamHdr, MessageNumber), &field,
                                  sizeof field),
                "Write " + HdrStream.path());
  }
  BaseHdr.BaseMsgNum = numbers.Base();
  BaseHdr.ActiveMsgs = static_cast<std::uint32_t>(stats.Indexed);
  IncModCounter();
  WriteBaseHeader();
  if (lockHeld_) held_ = {SizeOf(TxtStream), SizeOf(HdrStream), SizeOf(IdxStream)};
  return stats;
}

TJamPackStats TJamBase::Pack(std::int32_t today, std::uint16_t maxAgeWritten, std::uint16_t maxAgeReceived,
                             std::uint16_t maxCount, bool renumber, bool keepWorkFiles) {
  TJamPackStats stats;
  if (!Writable()) return stats;
  ReleaseWriteLock();  // a pack reopens the base: the lock is its own
  WriteLock lock(HdrStream);
  if (!lock.Take()) return stats;
  ReadBaseHeader();
  // A base without a whole header is no base to pack; it stays as it is.
  if (!BaseHdrValid) return stats;
  const std::int64_t hdrSize = SizeOf(HdrStream), txtSize = SizeOf(TxtStream);
  const std::int64_t before = hdrSize + txtSize + SizeOf(IdxStream);
  const std::string names[3] = {HdrStream.path(), TxtStream.path(), IdxStream.path()};
  const std::string backups[3] = {BasePath + ".BHR", BasePath + ".BDT", BasePath + ".BDX"};

  TBaseRewrite rewrite(MarkerPath(), HdrStream.path());
  p::File* out[3] = {};
  for (int i = 0; i < 3; ++i) CheckResult(rewrite.AddFile(names[i], backups[i], out[i]), "Create work file of " + names[i]);

  std::int64_t liveAhead = 0;
  {
    HeaderWalk walk(HdrStream, hdrSize);
    JamHdr h;
    while (walk.Next(h))
      if (!HasAttr(h.Attribute.get(), MSG_DELETED)) ++liveAhead;
  }

  JamHdrInfo newHdr = BaseHdr;
  newHdr.ActiveMsgs = 0;
  BlockWriter hdrOut(*out[0], 0), txtOut(*out[1], 0);
  hdrOut.Put(&newHdr, sizeof newHdr);
  SurvivorNumbers numbers(renumber, BaseHdr.BaseMsgNum.get());
  std::string index;
  std::string buf(kCopyBuffer, '\0');
  HeaderWalk walk(HdrStream, hdrSize);
  JamHdr h;
  while (walk.Next(h)) {
    ++stats.Scanned;
    if (HasAttr(h.Attribute.get(), MSG_DELETED)) {
      ++stats.Deleted;
      numbers.Drop();
      continue;
    }
    const std::int64_t now = today;
    const bool purge =
        (maxAgeWritten != 0 && (now - h.DateWritten.get()) / 86400 > maxAgeWritten) ||
        (maxAgeReceived != 0 && h.DateReceived.get() > 0 && (now - h.DateReceived.get()) / 86400 > maxAgeReceived) ||
        (maxCount != 0 && liveAhead > maxCount);
    --liveAhead;
    if (purge) {
      ++stats.Purged;
      numbers.Drop();
      continue;
    }
    ++stats.Kept;
    const std::string area = walk.SubfieldArea();
    // The copy claims only what it holds: subfields and text cut at the end
    // of the old files keep the next message where its offsets say.
    const std::int64_t oldTxt = h.TxtOffset.get();
    const std::int64_t txtLen =
        oldTxt < 0 ? 0 : std::clamp<std::int64_t>(std::min<std::int64_t>(h.TxtLen.get(), txtSize - oldTxt), 0, txtSize);
    const std::int64_t newOffset = hdrOut.Size();
    const JamIdxRec e = MakeIndexEntry(JamNameCrc(ReceiverOf(area)), static_cast<std::uint32_t>(newOffset));
    h.MessageNumber = numbers.Place(h.MessageNumber.get(), e, index);
    h.SubfieldLen = static_cast<std::int32_t>(area.size());
    h.TxtOffset = ClampToInt32(txtOut.Size());
    h.TxtLen = static_cast<std::int32_t>(txtLen);
    hdrOut.Put(&h, sizeof h);
    hdrOut.Put(area.data(), area.size());
    for (std::int64_t done = 0; done < txtLen;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(txtLen - done, kCopyBuffer));
      const std::size_t got = ReadChecked(TxtStream, oldTxt + done, buf.data(), want);
      if (got == 0) break;
      txtOut.Put(buf.data(), got);
      done += static_cast<std::int64_t>(got);
    }
    CheckResult(rewrite.Checkpoint(), "Pack " + BasePath);
  }
  numbers.Finish(index);
  hdrOut.Flush();
  txtOut.Flush();
  CheckResult(out[2]->WriteAt(0, index.data(), index.size()), "Write " + out[2]->path());
  newHdr.BaseMsgNum = numbers.Base();
  newHdr.ActiveMsgs = static_cast<std::uint32_t>(stats.Kept);
  newHdr.ModCounter = newHdr.ModCounter.get() + 1;
  CheckResult(out[0]->WriteAt(0, &newHdr, sizeof newHdr), "Write " + out[0]->path());
  stats.BytesBefore = before;
  stats.BytesAfter = hdrOut.Size() + txtOut.Size() + static_cast<std::int64_t>(index.size());

  const int r = rewrite.Commit(keepWorkFiles);
  if (r != p::kDosOk && !rewrite.Committed()) CheckResult(r, "Pack " + BasePath);  // the old base stands, open
  // The streams show the old files. A commit cut short is finished by the
  // open, so the base is the new one either way.
  lock.Release();
  Close();
  // Without keeping the old files, no backup of an earlier pack is left
  // standing for them either.
  if (r == p::kDosOk && !keepWorkFiles)
    for (const auto& name : backups) p::RemoveFile(name);
  OpenReadWrite();
  CheckResult(r, "Pack " + BasePath);
  return stats;
}

// A pack cut off between its renames, after which another JAM writer added
// messages: under the names the base is partly old and partly new, and each
// message added has its header appended to the header file there and its
// text to the text file there (where its offset points). The new base is
// built once more with those messages added after the pack's, and committed
// in place of the pack's marker.
int TJamBase::SalvagePack(const std::vector<BaseRewriteFile>& files) {
  const std::vector<std::string> names = FileNames();
  const BaseRewriteFile* f[3] = {};
  for (const auto& file : files)
    for (std::size_t i = 0; i < 3; ++i)
      if (file.finalName == names[i]) f[i] = &file;
  if (files.size() != 3 || !f[0] || !f[1] || !f[2] || f[0]->newSize < kFirstHeader) return p::kDosInvalidParameter;
  try {
    const p::OpenMode read{p::Access::Read, p::Share::DenyNone};
    p::File fresh[3], now[3];  // the pack's new files; the files under the names
    for (std::size_t i = 0; i < 3; ++i) {
      CheckResult(now[i].OpenRegular(names[i], read), "Open " + names[i]);
      const std::string& from = f[i]->renamed ? names[i] : f[i]->workName;
      CheckResult(fresh[i].OpenRegular(from, read), "Open " + from);
    }
    TBaseRewrite rewrite(MarkerPath(), names[0]);
    rewrite.ReplaceMarker();
    p::File* out[3] = {};
    for (std::size_t i = 0; i < 3; ++i) CheckResult(rewrite.AddFile(names[i], {}, out[i]), "Create work file of " + names[i]);
    BlockWriter hdrOut(*out[0], 0), txtOut(*out[1], 0);
    BlockWriter* copies[2] = {&hdrOut, &txtOut};
    std::string buf(kCopyBuffer, '\0');
    for (std::size_t i = 0; i < 2; ++i) {
      for (std::int64_t done = 0; done < f[i]->newSize;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(f[i]->newSize - done, kCopyBuffer));
        const std::size_t got = ReadChecked(fresh[i], done, buf.data(), want);
        if (got == 0) CheckResult(p::kDosDiskRead, "Read " + fresh[i].path());
        copies[i]->Put(buf.data(), got);
        done += static_cast<std::int64_t>(got);
      }
    }
    std::string index(static_cast<std::size_t>(f[2]->newSize / static_cast<std::int64_t>(sizeof(JamIdxRec)) *
                                                static_cast<std::int64_t>(sizeof(JamIdxRec))),
                      '\0');
    if (ReadChecked(fresh[2], 0, index.data(), index.size()) < index.size())
      CheckResult(p::kDosDiskRead, "Read " + fresh[2].path());
    JamHdrInfo hdr;
    ReadChecked(fresh[0], 0, &hdr, sizeof hdr);
    std::int64_t live = 0;
    for (std::size_t at = 0; at < index.size(); at += sizeof(JamIdxRec)) {
      JamIdxRec e;
      std::memcpy(&e, index.data() + at, sizeof e);
      if (e.HdrOffset.get() != kJamNoMessage) ++live;
    }
    const std::int64_t nowTxt = SizeOf(now[1]);
    HeaderWalk walk(now[0], SizeOf(now[0]), f[0]->committedSize);
    JamHdr h;
    while (walk.Next(h) && HasSignature(h.Signature)) {
      if (HasAttr(h.Attribute.get(), MSG_DELETED)) continue;
      const std::string area = walk.SubfieldArea();
      const std::int64_t at = h.TxtOffset.get();
      const std::int64_t len = at < 0 || at >= nowTxt ? 0 : std::clamp<std::int64_t>(h.TxtLen.get(), 0, nowTxt - at);
      std::string text(static_cast<std::size_t>(len), '\0');
      text.resize(ReadChecked(now[1], at, text.data(), text.size()));
      const std::int64_t hdrOffset = hdrOut.Size();
      h.MessageNumber = ClampToInt32(hdr.BaseMsgNum.get() + static_cast<std::int64_t>(index.size() / sizeof(JamIdxRec)));
      h.SubfieldLen = ClampToInt32(static_cast<std::int64_t>(area.size()));
      h.TxtOffset = ClampToInt32(txtOut.Size());
      h.TxtLen = ClampToInt32(static_cast<std::int64_t>(text.size()));
      hdrOut.Put(&h, sizeof h);
      hdrOut.Put(area.data(), area.size());
      txtOut.Put(text.data(), text.size());
      AppendEntry(index, MakeIndexEntry(JamNameCrc(ReceiverOf(area)), static_cast<std::uint32_t>(hdrOffset)));
      ++live;
    }
    hdrOut.Flush();
    txtOut.Flush();
    CheckResult(out[2]->WriteAt(0, index.data(), index.size()), "Write " + out[2]->path());
    hdr.ActiveMsgs = static_cast<std::uint32_t>(live);
    hdr.ModCounter = hdr.ModCounter.get() + 1;
    CheckResult(out[0]->WriteAt(0, &hdr, sizeof hdr), "Write " + out[0]->path());
    const int r = rewrite.Commit(false);
    // The pack's work files that were not renamed are its plan's no more.
    if (rewrite.Committed())
      for (const BaseRewriteFile* file : f)
        if (!file->renamed) p::RemoveFile(file->workName);
    return r;
  } catch (const RunTimeError& e) {
    return e.code();
  }
}

void SetJamAddStepHookForTests(std::function<void(int step)> hook) { g_addStepHook = std::move(hook); }

void ResetJamForTests() {
  TJamBase::JamLockWaitMs = 10000;
  g_addStepHook = nullptr;
}

}  // namespace veldra
