/*
 * Keeps a journal of netmail messages appended to packets, so that a pass cut short neither packs
 * a message twice nor leaves half of one in a packet. The order of calls is start, recover, then
 * begin and end around a message, and the end of the journal last. Between begin and end the
 * packet copy calls back into the registered record, which ties the current message path to a
 * packet and to a position in it. What is written before and after an append lets the next run's
 * recovery tell a whole message from a cut one.
 */
#include "robots/netmail_journal.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/netmail_copy.h"
#include "robots/netmail_message.h"

namespace veldra {

namespace {

namespace p = platform;

constexpr std::uint8_t kAppending = 'A';
constexpr std::uint8_t kAppended = 'D';
constexpr std::uint8_t kFinished = 'E';

// One message going into one packet. Path, inode and size together identify the message, since
// another one may later take the same file name.
struct Entry {
  std::uint32_t id = 0;
  std::string path;  // the message
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::string packet;
  std::uint64_t length = 0;  // the packet's before the append
  std::uint64_t start = 0;   // where the message goes in
  bool appended = false;
  bool finished = false;
  // The payloads as they were written, in order, so that a rewrite of the journal can put an open
  // entry back unchanged.
  std::vector<std::string> records;
};

std::unique_ptr<JobJournal> Journal;
std::vector<std::unique_ptr<Entry>> Entries;  // not finished
std::string CurrentPath;
// Points into Entries. The entries are held by pointer, so it stays valid while the vector grows,
// but not once its entry is removed.
Entry* Current = nullptr;
std::uint32_t NextId = 1;

void Put(Entry& e, const std::string& payload, bool sync) {
  e.records.push_back(payload);
  Journal->Record(payload, sync);
}

void PutId(Entry& e, std::uint8_t kind, bool sync) {
  JournalWriter w(kind);
  w.U32(e.id);
  Put(e, w.data(), sync);
}

// Where the next message goes into a packet of that length: over its
// terminator, else at its end; a new packet gets its header first.
std::uint64_t AppendPosition(const std::string& packet, std::uint64_t length) {
  // A 500-byte packet that ends in two NULs gives 498, as the new message overwrites the
  // terminator. Without those NULs it gives 500.
  if (length == 0) return kPktHeaderSize;
  if (length <= kPktHeaderSize + 1) return length;
  p::File f;
  char tail[2] = {1, 1};
  if (f.Open(packet, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk ||
      f.ReadAt(length - 2, tail, 2) != p::kDosOk)
    return length;
  return tail[0] == 0 && tail[1] == 0 ? length - 2 : length;
}

class Record : public PacketCopyRecord {
 public:
  // Matches message and packet both, and makes the old entry current, so that ending the message
  // finishes that entry and no second one is made.
  bool AlreadyIn(const std::string& packet) override {
    for (const auto& e : Entries)
      if (e->appended && !e->finished && e->path == CurrentPath && e->packet == packet) {
        Current = e.get();
        return true;
      }
    return false;
  }
  void Appending(const std::string& packet) override {
    if (CurrentPath.empty()) return;
    auto e = std::make_unique<Entry>();
    e->id = NextId++;
    e->path = CurrentPath;
    p::FileInfo info;
    if (p::LinkStatPath(e->path, info) == p::kDosOk) {
      e->inode = info.inode;
      e->size = info.size;
    }
    e->packet = packet;
    p::FileInfo pkt;
    e->length = p::StatPath(packet, pkt) == p::kDosOk && pkt.isRegular ? pkt.size : 0;
    e->start = AppendPosition(packet, e->length);
    JournalWriter w(kAppending);
    w.U32(e->id).Str(e->path).U64(e->inode).U64(e->size).Str(e->packet).U64(e->length).U64(e->start);
    // Synced before the packet is touched: after a crash this record is the sole source of the old
    // length and start position.
    Put(*e, w.data(), true);
    Current = e.get();
    Entries.push_back(std::move(e));
  }
  void AppendDone() override {
    if (!Current) return;
    Current->appended = true;
    // Not synced, because recovery can find out by looking into the packet if this record is lost.
    PutId(*Current, kAppended, false);
  }
};
Record Copies;


bool MarkedSent(const std::string& path) {
  std::string bytes;
  if (p::ReadWholeFile(path, bytes) != p::kDosOk || bytes.size() < sizeof(NetMail)) return false;
  NetMail h;
  std::memcpy(&h, bytes.data(), sizeof h);
  return (h.Attribute.get() & msgattr::Sent) != 0;
}

enum class Packed { In, Cut, Not };

// Whether the packet holds, where the entry's message went in, that message
// whole (its names and subject), a message cut short, or neither.
Packed LookInPacket(const Entry& e) {
  p::FileInfo info;
  // A packet no longer than before the append has not taken the message in.
  if (p::StatPath(e.packet, info) != p::kDosOk || !info.isRegular || info.size <= e.length) return Packed::Not;
  std::string header;
  if (p::ReadWholeFile(e.path, header) != p::kDosOk || header.size() < sizeof(NetMail)) return Packed::Not;
  NetMail h;
  std::memcpy(&h, header.data(), sizeof h);
  int result = 0;
  std::string error;
  auto pkt = TPktFile::OpenReadOnly(e.packet, result, error);
  if (!pkt) return Packed::Not;
  pkt->SeekMessage(e.start);
  TPktMessage m;
  if (!pkt->ReadMessage(m)) return pkt->ReadError() == "truncated" ? Packed::Cut : Packed::Not;
  // The stored names and subject are cut to the lengths compared here, so a longer stored subject
  // still matches its packed form.
  const bool ours = m.ToName == Cut(h.ToUserName.str(), 35) && m.FromName == Cut(h.FromUserName.str(), 35) &&
                    m.Subject == Cut(h.Subject.str(), 71);
  return ours ? Packed::In : Packed::Not;
}

// The packet as it was before the append (with its terminator).
void CutBack(const Entry& e) {
  p::File f;
  if (f.Open(e.packet, p::OpenMode{p::Access::ReadWrite, p::Share::DenyAll}, true) != p::kDosOk) return;
  const char terminator[2] = {0, 0};
  int r = f.TruncateTo(e.length);
  // The append wrote over the old terminator, so the length alone does not restore the packet.
  // With length 500 and start 498 the two NULs go back at 498; a start equal to the length had no
  // terminator to restore.
  if (r == p::kDosOk && e.start + 2 == e.length) r = f.WriteAt(e.start, terminator, 2);
  if (r == p::kDosOk) r = f.Sync();
  LogLine(0, LogSet::Main, r == p::kDosOk ? '#' : '!',
          (r == p::kDosOk ? "Cut back " : "Unable to cut back ") + e.packet + " to " + std::to_string(e.length) +
              " bytes: a pass was cut short while it packed " + e.path);
}

// Rebuilds the entries from the records a cut-short run left. Unreadable records, and later ones
// whose opening record is absent, are skipped.
void Replay(const std::vector<std::string>& left) {
  std::map<std::uint32_t, Entry*> byId;
  for (const std::string& payload : left) {
    JournalReader r(payload);
    const std::uint32_t id = r.U32();
    if (!r.ok()) continue;
    // New ids start above those left over (after 7 comes 8), or a new record would be taken for
    // part of an old entry.
    NextId = std::max(NextId, id + 1);
    if (r.kind() == kAppending) {
      auto e = std::make_unique<Entry>();
      e->id = id;
      e->path = r.Str();
      e->inode = r.U64();
      e->size = r.U64();
      e->packet = r.Str();
      e->length = r.U64();
      e->start = r.U64();
      if (!r.ok()) continue;
      e->records.push_back(payload);
      byId[id] = e.get();
      Entries.push_back(std::move(e));
      continue;
    }
    const auto it = byId.find(id);
    if (it == byId.end()) continue;
    it->second->records.push_back(payload);
    if (r.kind() == kAppended) it->second->appended = true;
    if (r.kind() == kFinished) it->second->finished = true;
  }
}

std::vector<std::string> OpenRecords() {
  std::vector<std::string> keep;
  for (const auto& e : Entries)
    if (!e->finished) keep.insert(keep.end(), e->records.begin(), e->records.end());
  return keep;
}

}  // namespace

// False means the journal is busy, and no journal is then held. When it cannot be written the
// result is still true, but the packet copies run unjournaled.
bool StartNetmailJournal() {
  Journal = std::make_unique<JobJournal>(kNetmailJournalName, "netmail pass");
  Entries.clear();
  Current = nullptr;
  CurrentPath.clear();
  NextId = 1;
  if (Journal->Start() == JournalStart::Busy) {
    Journal.reset();
    return false;
  }
  if (Journal->Writing()) SetPacketCopyRecord(&Copies);
  return true;
}

void EndNetmailJournal() {
  // Comes first, as the record writes through Journal, which is null after this function.
  SetPacketCopyRecord(nullptr);
  if (!Journal) return;
  // A message that the pass could not finish keeps its records.
  std::erase_if(Entries, [](const std::unique_ptr<Entry>& e) {
    p::FileInfo info;
    return e->finished || p::LinkStatPath(e->path, info) != p::kDosOk || info.inode != e->inode;
  });
  Journal->Rewrite(OpenRecords());
  Journal->Close();
  Journal.reset();
  Entries.clear();
  Current = nullptr;
}

// Needs a started journal and must run before the first message is copied, since it decides what
// AlreadyIn will answer. The entries that remain are those whose message is in its packet but was
// not finished.
void RecoverNetmailPass() {
  if (!Journal) return;
  Replay(Journal->Left());
  for (const auto& e : Entries) {
    if (e->finished) continue;
    p::FileInfo info;
    // Erased, marked sent, or another message under the name: it was
    // finished.
    if (p::LinkStatPath(e->path, info) != p::kDosOk || info.inode != e->inode || info.size != e->size ||
        MarkedSent(e->path)) {
      e->finished = true;
      continue;
    }
    // The append is known to be complete, so the entry stays open and just the steps after it are
    // left to do.
    if (e->appended) continue;
    switch (LookInPacket(*e)) {
      case Packed::In: e->appended = true; break;
      // Once the partial message is cut off, the entry counts as finished, so AlreadyIn does not
      // find it and the message is appended afresh.
      case Packed::Cut: CutBack(*e); [[fallthrough]];
      case Packed::Not: e->finished = true; break;  // packed again as usual
    }
  }
  std::erase_if(Entries, [](const std::unique_ptr<Entry>& e) { return e->finished; });
  Journal->Rewrite(OpenRecords());
  Journal->EmptyOwnWorkDir();
  RemoveStaleWorkTemps(kNetmailJournalName);
}

std::string NetmailWorkDir() { return Journal ? Journal->OwnWorkDir() : std::string(); }

void BeginNetmailMessage(const std::string& path) {
  CurrentPath = Journal ? path : std::string();
  Current = nullptr;
}

// With finished false the entry stays open, and the end of the pass keeps its records for the next
// run as long as the message file is still there.
void EndNetmailMessage(bool finished) {
  if (Journal && Current && finished && !Current->finished) {
    Current->finished = true;
    PutId(*Current, kFinished, false);
  }
  Current = nullptr;
  CurrentPath.clear();
}

}  // namespace veldra
