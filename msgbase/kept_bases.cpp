/*
 * Holds one object per message base in a map keyed by kind and path, and hands it out opened for
 * writing. The typed getters, Mark and FindPosted all go through Open, which creates the object at
 * its first use and opens it again when it is found closed. A writer reports its post through
 * Written, which sets a flag that FlushWritten acts on and clears. Close clears the flags as well,
 * so FlushWritten has to run before Close for waiting JAM adds to reach the disk.
 */
#include "msgbase/kept_bases.h"

#include <variant>

#include "foundation/setup_file.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_squish.h"
#include "msgbase/post_recovery.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Not an owner: the constructor points it at the new object, and the destructor clears it if it
// still points there.
TKeptBases* g_inForce = nullptr;

// Gives 0 for a file that is not open or cannot be queried, the same value a default BaseMark
// carries.
std::uint64_t InodeOf(const p::File& f) {
  p::FileInfo info;
  return f.IsOpen() && p::StatOpenFile(f, info) == p::kDosOk ? info.inode : 0;
}

// Whether a stored message is the one looked for: by its MSGID when it has
// one, else by subject and sender.
bool SameMessage(const PostedIdentity& id, std::string_view msgId, std::string_view subject,
                 std::string_view fromName) {
  // With an MSGID wanted, subject and sender are not looked at.
  if (!id.msgId.empty()) return msgId == id.msgId;
  // A stored message that has an MSGID is ruled out here even when its subject and sender agree.
  return msgId.empty() && subject == id.subject && fromName == id.fromName;
}

// The first index at or after from whose message matches, walking up to
// count; -1 when none does.
template <class Matches>
std::int64_t FirstFrom(std::int64_t from, std::int64_t count, Matches matches) {
  // A mark with count -1 starts at index 0 instead of reading a negative index.
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < count; ++i)
    if (matches(static_cast<std::int32_t>(i))) return i;
  return -1;
}

// Tests run from cheap to costly: index entry, header, deleted flag, CRC, and the subfields last.
bool JamMatches(TJamBase& b, std::int32_t n, const PostedIdentity& id, std::uint32_t idCrc) {
  JamIdxRec e;
  JamHdr h;
  if (!b.ReadIndex(n, e) || e.HdrOffset.get() == kJamNoMessage || !b.ReadHeaderAt(e.HdrOffset.get(), h)) return false;
  if (TJamBase::HasAttr(h.Attribute.get(), MSG_DELETED)) return false;
  // A differing CRC saves reading the subfields; an equal one proves nothing yet, so SameMessage
  // still compares the text.
  if (!id.msgId.empty() && h.MSGIDcrc.get() != idCrc) return false;
  TJamSubFields list;
  // Gets a length but no offset, so it depends on the ReadHeaderAt above having just read this
  // header.
  b.ReadSubFields(h.SubfieldLen.get(), list);
  return SameMessage(id, TJamBase::GetSubField(list, JAMSFLD_MSGID), TJamBase::GetSubField(list, JAMSFLD_SUBJECT),
                     TJamBase::GetSubField(list, JAMSFLD_SENDERNAME));
}

}  // namespace

// The variant's alternative tells the kind of the base.
struct TKeptBases::Kept {
  std::variant<std::unique_ptr<TJamBase>, std::unique_ptr<TSquishBase>, std::unique_ptr<THudsonBase>> base;
  bool written = false;

  // Untyped, so that Written can compare it with a writer's pointer without knowing the kind.
  const void* Address() const {
    return std::visit([](const auto& b) -> const void* { return b.get(); }, base);
  }
  // The order counts: First takes the front file, and its inode identifies the base in a BaseMark.
  // For Hudson that is the info file, stream 0.
  std::vector<p::File*> Files() {
    if (auto* j = std::get_if<std::unique_ptr<TJamBase>>(&base))
      return {&(*j)->TxtStream, &(*j)->HdrStream, &(*j)->IdxStream};
    if (auto* s = std::get_if<std::unique_ptr<TSquishBase>>(&base)) return {&(*s)->DataStream, &(*s)->IdxStream};
    std::vector<p::File*> files;
    for (p::File& f : std::get<std::unique_ptr<THudsonBase>>(base)->Streams) files.push_back(&f);
    return files;
  }
  const p::File& First() { return *Files().front(); }
};

TKeptBases::TKeptBases() { g_inForce = this; }

TKeptBases::~TKeptBases() {
  Close();
  if (g_inForce == this) g_inForce = nullptr;
}

TKeptBases* KeptBasesInForce() { return g_inForce; }

bool TKeptBases::Keeps(MsgBaseType type) {
  return type == MsgBaseType::Jam || type == MsgBaseType::Squish || type == MsgBaseType::Hudson;
}

TKeptBases::Kept* TKeptBases::Open(MsgBaseType type, const std::string& path) {
  // The kind is part of the key, so one path used by two kinds gets two entries.
  const std::string key = std::to_string(static_cast<int>(type)) + "|" + path;
  auto it = bases_.find(key);
  if (it == bases_.end()) {
    auto kept = std::make_unique<Kept>();
    switch (type) {
      case MsgBaseType::Jam: kept->base = std::make_unique<TJamBase>(path); break;
      case MsgBaseType::Squish: kept->base = std::make_unique<TSquishBase>(path); break;
      case MsgBaseType::Hudson: kept->base = std::make_unique<THudsonBase>(path); break;
      // Leaves before the emplace, so a kind not kept adds no entry to the map.
      default: return nullptr;
    }
    it = bases_.emplace(key, std::move(kept)).first;
  }
  Kept& k = *it->second;
  if (std::visit([](const auto& b) { return b->Opened; }, k.base)) return &k;
  bool opened = false;
  if (auto* j = std::get_if<std::unique_ptr<TJamBase>>(&k.base)) {
    // Opened again by the names found before; the lock is held on while it
    // is open, so that no add reads back what it wrote, and the adds wait
    // for FlushWritten.
    opened = (*j)->ReopenReadWrite();
    if (opened) (*j)->HoldWriteLock(true);
  } else {
    opened = std::visit([](const auto& b) { return b->OpenReadWrite(); }, k.base);
  }
  // Not open: the next post tries again.
  return opened ? &k : nullptr;
}

TJamBase* TKeptBases::Jam(const std::string& path) {
  Kept* k = Open(MsgBaseType::Jam, path);
  return k ? std::get<std::unique_ptr<TJamBase>>(k->base).get() : nullptr;
}

TSquishBase* TKeptBases::Squish(const std::string& path) {
  Kept* k = Open(MsgBaseType::Squish, path);
  return k ? std::get<std::unique_ptr<TSquishBase>>(k->base).get() : nullptr;
}

THudsonBase* TKeptBases::Hudson(const std::string& dir) {
  Kept* k = Open(MsgBaseType::Hudson, dir);
  return k ? std::get<std::unique_ptr<THudsonBase>>(k->base).get() : nullptr;
}

// An address that belongs to no kept base changes nothing.
void TKeptBases::Written(const void* base) {
  for (auto& [key, k] : bases_)
    if (k->Address() == base) k->written = true;
}

std::vector<p::File*> TKeptBases::FlushWritten() {
  std::vector<p::File*> files;
  for (auto& [key, k] : bases_) {
    if (!k->written) continue;
    // Comes before the files are handed out, so that the caller's sync covers what it writes. If
    // it throws, the flag is still set.
    if (auto* j = std::get_if<std::unique_ptr<TJamBase>>(&k->base)) (*j)->Flush();
    for (p::File* f : k->Files()) files.push_back(f);
    k->written = false;
  }
  return files;
}

void TKeptBases::Close() {
  for (auto& [key, k] : bases_) {
    std::visit([](const auto& b) { b->Close(); }, k->base);
    k->written = false;
  }
}

std::string TKeptBases::BasePath(MsgBaseType type, const PacketRecord& rec) {
  return type == MsgBaseType::Hudson ? Setup.MsgBasePath.str() : rec.AreaPath.str();
}

BaseMark TKeptBases::Mark(MsgBaseType type, const std::string& path) {
  if (!Keeps(type)) return {};
  Kept* k = Open(type, path);
  if (!k) return {};
  BaseMark mark;
  mark.file = InodeOf(k->First());
  // Indexes count from 0, so the count is also the index of the next message: with 5 messages
  // stored, the next post gets index 5.
  mark.count = std::visit([](const auto& b) -> std::int64_t { return b->MessageCount(); }, k->base);
  return mark;
}

BaseMark TKeptBases::FindPosted(MsgBaseType type, const PacketRecord& rec, const BaseMark& from,
                                const PostedIdentity& id) {
  // The answer for "not found" keeps the file of the mark it was asked with.
  BaseMark none = from;
  none.count = -1;
  if (!Keeps(type)) return BaseHoldsMsgId(type, rec, id.msgId) ? from : none;
  Kept* k = Open(type, BasePath(type, rec));
  if (!k) return none;
  BaseMark now;
  now.file = InodeOf(k->First());
  // Packed since the mark (its files replaced): the run may be anywhere.
  const std::int64_t start = now.file == from.file ? from.count : 0;
  std::int64_t at = -1;
  if (auto* j = std::get_if<std::unique_ptr<TJamBase>>(&k->base)) {
    TJamBase& b = **j;
    // Computed once for the whole search; JamMatches compares it with each header.
    const std::uint32_t crc = TJamBase::JamNameCrc(id.msgId);
    at = FirstFrom(start, b.MessageCount(), [&](std::int32_t n) { return JamMatches(b, n, id, crc); });
  } else if (auto* s = std::get_if<std::unique_ptr<TSquishBase>>(&k->base)) {
    TSquishBase& b = **s;
    at = FirstFrom(start, b.MessageCount(), [&](std::int32_t n) {
      TSquishMessage m;
      return b.ReadMessage(n, m) && SameMessage(id, MsgIdOfText(m.Ctrl), m.Subject, m.FromName);
    });
  } else {
    THudsonBase& b = *std::get<std::unique_ptr<THudsonBase>>(k->base);
    at = FirstFrom(start, b.MessageCount(), [&](std::int32_t n) {
      THudsonMessage m;
      return b.ReadMessage(n, m) && !THudsonBase::IsDeleted(m.MsgAttr) &&
             SameMessage(id, MsgIdOfText(m.Text), m.Subject, m.FromName);
    });
  }
  // A message found at index 7 gives count 8, so the next search starts behind it.
  now.count = at < 0 ? -1 : at + 1;
  return now;
}

}  // namespace veldra
