#include "tic/tic_run_journal.h"

#include <atomic>
#include <bitset>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/threads.h"
#include "tic/banner.h"
#include "tic/tic_dupes.h"
#include "tic/tic_helpers.h"
#include "tic/tic_writer.h"

namespace veldra {

namespace {

namespace p = platform;

// Record kinds.
constexpr std::uint8_t kPlacing = 'P';
constexpr std::uint8_t kStep = 'S';
constexpr std::uint8_t kLinkBegun = 'L';
constexpr std::uint8_t kLinkServed = 'H';
constexpr std::uint8_t kAbandoned = 'X';
constexpr std::uint8_t kClosed = 'F';
// A journal past this size keeps only its open entries once one closes.
constexpr std::uint64_t kRewriteAbove = 1u << 20;

void Log(char mark, const std::string& text) { LogLine(1, LogSet::Main, mark, text); }

struct LinkState {
  bool begun = false;
  bool thisRun = false;  // begun by this run (before the move), not by one cut short
  bool served = false;
  std::string ticName;
  double creditBefore = 0;
  std::uint64_t flowOwner = 0;  // its flow lines wait in the run's flow batch
};

struct TicEntry {
  std::uint32_t id = 0;
  std::string ticDir, ticName;
  std::uint64_t ticInode = 0;
  std::int64_t ticTimeNs = 0;
  bool recording = false;       // its records go to the journal
  std::string placing;          // the placing record ("" before it)
  std::string lastState;        // the latest step record that carries the state
  std::bitset<256> done;        // by TicStep value
  std::map<int, LinkState> links;
  std::vector<std::string> records;  // in order, for a rewrite
  bool viaMagic = false;
  bool closed = false;
  bool listHeld = false;        // its list change waits for the run's write

  bool Placed() const { return !placing.empty(); }
  bool Done(TicStep s) const { return done.test(static_cast<std::uint8_t>(s)); }
  bool LinksPending() const {
    for (const auto& [i, l] : links)
      if (l.begun && !l.served) return true;
    return false;
  }
  // A link whose hand-over failed (not one that waits for the flow batch).
  bool LinksFailed() const {
    for (const auto& [i, l] : links)
      if (l.begun && !l.served && l.flowOwner == 0) return true;
    return false;
  }
  bool LinksHeld() const {
    for (const auto& [i, l] : links)
      if (l.flowOwner != 0) return true;
    return false;
  }
};

std::unique_ptr<JobJournal> Journal;
std::vector<std::unique_ptr<TicEntry>> Open;  // entries not closed, oldest first
// Open by the TIC's name: a run asks of every TIC whether an entry holds it.
std::unordered_multimap<std::string, const TicEntry*> OpenByTicName;
// The journal is rewritten with the open entries' records once it grows
// past this; after a rewrite, once it has doubled, so that a run holding
// many entries open does not rewrite them for every TIC.
std::uint64_t RewriteAbove = kRewriteAbove;
std::unique_ptr<TicEntry> Fresh;              // the entry of the TIC at hand
TicEntry* Current = nullptr;
std::uint32_t NextId = 1;
bool Recovering = false;

// A placing put without a sync waits, with the records put after it, for
// the one that carries the sync (the last link begun, or SyncTicJournal):
// nothing is changed before it, and they reach the journal in one write.
std::vector<std::string> Waiting;
bool PlacingWaits = false;

void WriteWaiting() {
  if (!Waiting.empty() && Journal) Journal->RecordAll(Waiting, true);
  Waiting.clear();
  PlacingWaits = false;
}

// Records of one entry, written together.
void PutAll(TicEntry& e, const std::vector<std::string>& payloads, bool sync) {
  e.records.insert(e.records.end(), payloads.begin(), payloads.end());
  if (!Journal) return;
  if (!PlacingWaits) {
    Journal->RecordAll(payloads, sync);
    return;
  }
  Waiting.insert(Waiting.end(), payloads.begin(), payloads.end());
  if (sync) WriteWaiting();
}

void Put(TicEntry& e, const std::string& payload, bool sync) { PutAll(e, {payload}, sync); }

// The record of a step of e done; marked done with it.
JournalWriter StepRecord(TicEntry& e, TicStep step, bool withState) {
  e.done.set(static_cast<std::uint8_t>(step));
  JournalWriter w(kStep);
  w.U32(e.id).U8(static_cast<std::uint8_t>(step)).U8(withState);
  return w;
}

// ---- The state that the steps after the move read ----

void PutState(JournalWriter& w) {
  // The TIC goes with the placing and again with the move, most often
  // unchanged in between: packed once for both.
  struct PackedTic {
    TICrec raw;
    std::string packed;
  };
  static std::unique_ptr<PackedTic> last;
  const TICrec& tic = CurrentTic();
  if (!last || std::memcmp(&last->raw, &tic, sizeof tic) != 0) {
    if (!last) last = std::make_unique<PackedTic>();
    std::memcpy(&last->raw, &tic, sizeof tic);
    last->packed = PackBlock(&tic, sizeof tic);
  }
  w.PackedBlock(sizeof(TICrec), last->packed);
  w.Str(FoundDir).Str(FoundName).U32(static_cast<std::uint32_t>(FoundSize));
  w.U32(static_cast<std::uint32_t>(FoundTime)).U32(static_cast<std::uint32_t>(FoundAttr));
  w.Str(ImportedDir).Str(ImportedName).U32(static_cast<std::uint32_t>(ImportedSize));
  w.U32(static_cast<std::uint32_t>(ImportedTime));
}

void GetState(JournalReader& r) {
  r.Block(&CurrentTic(), sizeof(TICrec));
  FoundDir = r.Str();
  FoundName = r.Str();
  FoundSize = static_cast<std::int32_t>(r.U32());
  FoundTime = static_cast<std::int32_t>(r.U32());
  FoundAttr = static_cast<std::int32_t>(r.U32());
  ImportedDir = r.Str();
  ImportedName = r.Str();
  ImportedSize = static_cast<std::int32_t>(r.U32());
  ImportedTime = static_cast<std::int32_t>(r.U32());
}

void PutOptions(JournalWriter& w, const ImportOptions& o) {
  w.U8(o.PassThrough).U8(o.Forward).U8(o.CopyFileOnly).U8(o.UpdateLists);
  w.U8(static_cast<std::uint8_t>(o.KeepNum)).U8(o.VirusScan).U8(o.SkipPreRelease).U8(o.ClearAttr);
}

ImportOptions GetOptions(JournalReader& r) {
  ImportOptions o;
  o.PassThrough = r.U8() != 0;
  o.Forward = r.U8() != 0;
  o.CopyFileOnly = r.U8() != 0;
  o.UpdateLists = r.U8() != 0;
  o.KeepNum = static_cast<std::int8_t>(r.U8());
  o.VirusScan = r.U8() != 0;
  o.SkipPreRelease = r.U8() != 0;
  o.ClearAttr = r.U8() != 0;
  return o;
}

// The CRC of the file to place: the TIC's once it follows the import, else
// the file's own.
std::string ReadyCrc(const PlacedImport& placed) {
  const bool changed = !placed.stage.empty() && SameDirName(placed.readyDir, placed.stage);
  if (!placed.keepReceived || !changed) return CurrentTic().Crc.str();
  return HexLong(FileCrc32(placed.readyDir + ImportedName));
}

std::string PlacingRecord(const TicEntry& e, const PlacedImport& placed, const TicRunContext& ctx) {
  JournalWriter w(kPlacing);
  w.U32(e.id).Str(e.ticDir).Str(e.ticName).U64(e.ticInode).I64(e.ticTimeNs).U8(e.viaMagic);
  w.Str(ReceivedName).Str(ReceivedArea).Str(ReceivedCrc);
  w.Block(CurFileEcho.get(), sizeof(FileMGRrec));
  w.Block(&ctx.SenderAka, sizeof ctx.SenderAka).U8(ctx.IsDupe);
  w.U16(ctx.ForwardCount);
  ExportArray_type2 none{};
  w.Block(ctx.ForwardList ? ctx.ForwardList.get() : &none, sizeof(ExportArray_type2));
  w.Str(placed.dest);
  PutOptions(w, placed.options);
  w.U16(placed.echoOptions).U16(placed.archiveType);
  w.Str(placed.sourceDir).Str(placed.sourceName).U8(placed.sourceChecked).U64(placed.sourceDevice);
  w.U64(placed.sourceInode).I64(placed.sourceTimeNs);
  w.Str(placed.readyDir).Str(placed.stage).U8(placed.moves).U8(placed.keepReceived).Str(placed.keptCopy);
  // The file's final name, size and CRC.
  w.Str(ImportedName).U32(static_cast<std::uint32_t>(ImportedSize)).Str(ReadyCrc(placed));
  PutState(w);
  return w.data();
}

// Everything of a placing record back into the run; false for a record that
// does not read whole.
bool RestorePlacing(const TicEntry& e, TicRunContext& ctx, PlacedImport& placed) {
  JournalReader r(e.placing);
  r.U32();
  r.Str();
  r.Str();
  r.U64();
  r.I64();
  r.U8();
  ReceivedName = r.Str();
  ReceivedArea = r.Str();
  ReceivedCrc = r.Str();
  FileMGRrec echo;
  r.Block(&echo, sizeof echo);
  r.Block(&ctx.SenderAka, sizeof ctx.SenderAka);
  ctx.IsDupe = r.U8() != 0;
  ctx.ForwardCount = r.U16();
  if (!ctx.ForwardList) ctx.ForwardList = std::make_unique<ExportArray_type2>();
  r.Block(ctx.ForwardList.get(), sizeof(ExportArray_type2));
  placed.dest = r.Str();
  placed.options = GetOptions(r);
  placed.echoOptions = r.U16();
  placed.archiveType = r.U16();
  placed.sourceDir = r.Str();
  placed.sourceName = r.Str();
  placed.sourceChecked = r.U8() != 0;
  placed.sourceDevice = r.U64();
  placed.sourceInode = r.U64();
  placed.sourceTimeNs = r.I64();
  placed.readyDir = r.Str();
  placed.stage = r.Str();
  placed.moves = r.U8() != 0;
  placed.keepReceived = r.U8() != 0;
  placed.keptCopy = r.Str();
  r.Str();
  r.U32();
  r.Str();
  GetState(r);
  if (!r.ok()) return false;
  // The fileecho as it is now; as it was when it is gone.
  const std::string tag(echo.Tag.view());
  if (!FindFileEcho(tag)) {
    Log('?', "Msg  Fileecho " + tag + " is no longer defined: finishing with its old settings");
    if (!CurFileEcho) CurFileEcho = std::make_unique<FileMGRrec>();
    *CurFileEcho = echo;
  }
  if (!e.lastState.empty()) {
    JournalReader s(e.lastState);
    s.U32();
    s.U8();
    s.U8();
    GetState(s);
    if (!s.ok()) return false;
  }
  // After the move the file is in the destination.
  if (e.Done(TicStep::Placed)) placed.readyDir = placed.dest;
  return true;
}

// ---- The links of the entry ----

class EntryLinks : public ForwardRecord {
 public:
  bool Served(int entry) const override {
    const auto it = Current->links.find(entry);
    return it != Current->links.end() && it->second.served;
  }
  bool Begun(int entry, std::string& ticName, double& creditBefore) const override {
    const auto it = Current->links.find(entry);
    if (it == Current->links.end() || !it->second.begun || it->second.served) return false;
    ticName = it->second.ticName;
    creditBefore = it->second.creditBefore;
    return true;
  }
  bool BegunByThisRun(int entry) const override {
    const auto it = Current->links.find(entry);
    return it != Current->links.end() && it->second.begun && it->second.thisRun && !it->second.served;
  }
  void Begin(int entry, const std::string& ticName, double creditBefore, bool sync) override {
    LinkState& l = Current->links[entry];
    l.begun = true;
    l.thisRun = true;
    l.ticName = ticName;
    l.creditBefore = creditBefore;
    JournalWriter w(kLinkBegun);
    w.U32(Current->id).U16(static_cast<std::uint16_t>(entry)).Str(ticName).F64(creditBefore);
    Put(*Current, w.data(), sync);
  }
  void Serve(int entry) override {
    Current->links[entry].served = true;
    JournalWriter w(kLinkServed);
    w.U32(Current->id).U16(static_cast<std::uint16_t>(entry));
    Put(*Current, w.data(), false);
  }
  void ServeOnceWritten(int entry, std::uint64_t owner) override { Current->links[entry].flowOwner = owner; }
};
EntryLinks Links;

bool Recording() { return Current && Current->recording && Current->Placed() && !Current->closed; }

void Close(TicEntry& e, std::uint8_t kind) {
  JournalWriter w(kind);
  w.U32(e.id);
  Put(e, w.data(), false);
  e.closed = true;
}

// The TIC erased (a link under its name: the link), unless the name no
// longer holds the one the entry named.
void EraseTic(const TicEntry& e) {
  p::FileInfo info;
  const std::string path = e.ticDir + e.ticName;
  if (p::LinkStatPath(path, info) != p::kDosOk || !(info.isRegular || info.isLink)) return;
  if (info.inode != e.ticInode || info.mtimeNs != e.ticTimeNs) return;
  EraseFile(path);
}

// The TICs of the entries erased, as EraseTic does each. Where there are
// many, two threads share them: each erasure stands alone, and most of its
// work, freeing the file, is done after the directory is let go. Each takes
// the next one not taken, so that neither waits for the other at the end:
// the time of an erasure varies with the other's work on the directory.
void EraseTics(const std::vector<const TicEntry*>& entries) {
  constexpr std::size_t kShared = 16;
  std::atomic<std::size_t> next{0};
  const auto erase = [&entries, &next] {
    for (std::size_t i = next++; i < entries.size(); i = next++) EraseTic(*entries[i]);
  };
  std::thread helper;
  if (entries.size() >= kShared && p::SeveralCpus()) {
    try {
      helper = p::StartHelperThread(erase);
    } catch (const std::system_error&) {
      // This thread erases them all.
    }
  }
  erase();
  if (helper.joinable()) helper.join();
}

void KeepingTic(const TicEntry& e) {
  Log('!', "Msg  Keeping " + e.ticName + ": the file could not be handed over to every link");
}

// The steps after the import: the dupe key, then the TIC, unless a link
// still waits for the file (the next run serves it).
void FinishEntry(TicEntry& e) {
  if (!e.Done(TicStep::DupeKey)) {
    AddTicDupe(ReceivedName, ReceivedArea, ReceivedCrc);
    RecordTicStep(TicStep::DupeKey);
  }
  // Links whose flow lines wait in the run's flow batch keep the TIC until
  // the batch is written (ReleaseFlowHeldTicLinks).
  if (e.LinksPending()) {
    if (e.LinksFailed()) KeepingTic(e);
    return;
  }
  if (!e.Done(TicStep::TicErased)) {
    EraseTic(e);
    RecordTicStep(TicStep::TicErased);
  }
  if (!e.listHeld) Close(e, kClosed);
}

std::vector<std::string> OpenRecords() {
  std::vector<std::string> keep;
  for (const auto& e : Open)
    if (!e->closed) keep.insert(keep.end(), e->records.begin(), e->records.end());
  return keep;
}

void AddOpen(std::unique_ptr<TicEntry> e) {
  OpenByTicName.emplace(e->ticName, e.get());
  Open.push_back(std::move(e));
}

void ClearOpen() {
  OpenByTicName.clear();
  Open.clear();
}

void DropClosed() {
  std::erase_if(OpenByTicName, [](const auto& named) { return named.second->closed; });
  std::erase_if(Open, [](const std::unique_ptr<TicEntry>& e) { return e->closed; });
}

// ---- Reading what a killed run left ----

void Replay(const std::vector<std::string>& left) {
  std::map<std::uint32_t, TicEntry*> byId;
  for (const std::string& payload : left) {
    JournalReader r(payload);
    const std::uint32_t id = r.U32();
    if (!r.ok()) continue;
    NextId = std::max(NextId, id + 1);
    if (r.kind() == kPlacing) {
      auto e = std::make_unique<TicEntry>();
      e->id = id;
      e->ticDir = r.Str();
      e->ticName = r.Str();
      e->ticInode = r.U64();
      e->ticTimeNs = r.I64();
      e->viaMagic = r.U8() != 0;
      if (!r.ok()) continue;
      e->recording = true;
      e->placing = payload;
      e->records.push_back(payload);
      byId[id] = e.get();
      AddOpen(std::move(e));
      continue;
    }
    const auto it = byId.find(id);
    if (it == byId.end()) continue;
    TicEntry& e = *it->second;
    e.records.push_back(payload);
    switch (r.kind()) {
      case kStep: {
        const std::uint8_t step = r.U8();
        if (r.U8() != 0) e.lastState = payload;
        e.done.set(step);
        break;
      }
      case kLinkBegun: {
        LinkState& l = e.links[r.U16()];
        l.begun = true;
        l.ticName = r.Str();
        l.creditBefore = r.F64();
        ReserveTicName(l.ticName);
        break;
      }
      case kLinkServed: e.links[r.U16()].served = true; break;
      case kAbandoned:
      case kClosed: e.closed = true; break;
      default: break;
    }
  }
  DropClosed();
}

void FinishLeftEntry(TicRunContext& ctx, TicEntry& e, const TicRecoverySteps& steps) {
  Current = &e;
  PlacedImport placed;
  if (!RestorePlacing(e, ctx, placed)) {
    Log('!', "Msg  The journal's entry of " + e.ticDir + e.ticName + " does not read whole; it is dropped");
    e.closed = true;
    Current = nullptr;
    return;
  }
  Log('#', "Msg  Finishing the import of " + e.ticDir + e.ticName + " (" + ImportedName + ") that a run left");
  if (!steps.CompleteImport(ctx, placed, true)) {
    MoveBadTic(e.ticDir, e.ticName, tcAccepted, ctx.Reason);
    Current = nullptr;
    return;
  }
  if (e.viaMagic) {
    steps.AfterMagicImport(ctx, placed.options);
  } else if (!e.Done(TicStep::AreaCounted)) {
    UpdateAreaStatistics();
    RecordTicStep(TicStep::AreaCounted);
  }
  FinishEntry(e);
  Current = nullptr;
}

}  // namespace

bool StartTicRunJournal() {
  Waiting.clear();
  PlacingWaits = false;
  Journal = std::make_unique<JobJournal>(kTicRunJournalName, "TIC run");
  RewriteAbove = kRewriteAbove;
  ClearReservedTicNames();
  ClearOpen();
  Fresh.reset();
  Current = nullptr;
  NextId = 1;
  if (Journal->Start() == JournalStart::Busy) {
    Journal.reset();
    return false;
  }
  return true;
}

void EndTicRunJournal() {
  if (!Journal) return;
  DropClosed();
  Journal->Rewrite(OpenRecords());
  Journal->Close();
  Journal.reset();
  ClearOpen();
  Fresh.reset();
  Current = nullptr;
}

void RecoverTicRun(TicRunContext& ctx, const TicRecoverySteps& steps) {
  if (!Journal) return;
  Replay(Journal->Left());
  Recovering = true;
  try {
    for (const auto& e : Open) FinishLeftEntry(ctx, *e, steps);
  } catch (...) {
    Recovering = false;
    Current = nullptr;
    throw;
  }
  Recovering = false;
  DropClosed();
  Journal->Rewrite(OpenRecords());
  // What killed runs left beside the journal's work. An entry still open
  // has placed its file: no stage of it is needed any more.
  Journal->EmptyOwnWorkDir();
  RemoveStaleBannerText();
  RemoveStaleWorkTemps(kTicRunJournalName);
}

std::string TicRunWorkDir() { return Journal ? Journal->OwnWorkDir() : std::string(); }

bool TicHeldByJournal(const std::string& dir, const std::string& name) {
  const auto [from, to] = OpenByTicName.equal_range(name);
  for (auto it = from; it != to; ++it)
    if (!it->second->closed && SameDirName(it->second->ticDir, dir)) return true;
  return false;
}

void BeginTicEntry(const std::string& dir, const std::string& name) {
  if (PlacingWaits) WriteWaiting();
  Fresh = std::make_unique<TicEntry>();
  Fresh->id = NextId++;
  Fresh->ticDir = WithSeparator(dir);
  Fresh->ticName = name;
  Fresh->recording = Journal && Journal->Writing();
  p::FileInfo info;
  if (p::LinkStatPath(Fresh->ticDir + name, info) == p::kDosOk) {
    Fresh->ticInode = info.inode;
    Fresh->ticTimeNs = info.mtimeNs;
  }
  Current = Fresh.get();
}

void EndTicEntry(bool imported) {
  // An import cut short between its placing and the sync: what it recorded
  // goes to the journal as it would have.
  if (PlacingWaits) WriteWaiting();
  if (!Current || Current != Fresh.get()) return;
  TicEntry& e = *Fresh;
  if (imported) {
    if (e.Placed() && e.recording) {
      FinishEntry(e);
    } else {
      // Without a journal: a link that could not be served keeps the TIC.
      if (ForwardIncomplete)
        KeepingTic(e);
      else
        EraseFile(e.ticDir + e.ticName);
      AddTicDupe(ReceivedName, ReceivedArea, ReceivedCrc);
    }
  }
  Current = nullptr;
  if (e.Placed() && e.recording && !e.closed) {
    AddOpen(std::move(Fresh));
  } else if (Journal && Journal->Size() > RewriteAbove) {
    Journal->Rewrite(OpenRecords());
    RewriteAbove = std::max(kRewriteAbove, 2 * Journal->Size());
  }
  Fresh.reset();
}

bool TicEntryAwaitsPlacing() { return Current && Current->recording && !Current->Placed() && !Current->closed; }

void RecordTicPlacing(const TicRunContext& ctx, const PlacedImport& placed, bool sync) {
  if (!TicEntryAwaitsPlacing()) return;
  Current->placing = PlacingRecord(*Current, placed, ctx);
  PlacingWaits = !sync;
  Put(*Current, Current->placing, sync);
}

void SyncTicJournal() {
  if (PlacingWaits) WriteWaiting();
  else if (Journal) Journal->Sync();
}

void RecordTicAbandoned() {
  if (Recording()) Close(*Current, kAbandoned);
}

void MarkTicEntryViaMagic() {
  if (TicEntryAwaitsPlacing()) Current->viaMagic = true;
}

bool TicStepDone(TicStep step) { return Recording() && Current->Done(step); }

void RecordTicStep(TicStep step, bool withState) {
  if (!Recording()) return;
  JournalWriter w = StepRecord(*Current, step, withState);
  if (withState) PutState(w);
  if (withState) Current->lastState = w.data();
  Put(*Current, w.data(), false);
}

void RecordTicSteps(std::initializer_list<TicStep> steps) {
  if (!Recording()) return;
  std::vector<std::string> payloads;
  for (const TicStep step : steps) payloads.push_back(StepRecord(*Current, step, false).data());
  PutAll(*Current, payloads, false);
}

void HoldTicEntryForList() {
  if (Recording()) Current->listHeld = true;
}

namespace {

// Records of several open entries, made when a batch of the run is written:
// they go to the journal together, only the last one synced.
class ReleaseRecords {
 public:
  void Step(TicEntry& e, TicStep step) { records_.emplace_back(&e, StepRecord(e, step, false).data()); }
  void Served(TicEntry& e, int link) {
    e.links[link].served = true;
    JournalWriter w(kLinkServed);
    w.U32(e.id).U16(static_cast<std::uint16_t>(link));
    records_.emplace_back(&e, w.data());
  }
  void Close(TicEntry& e) {
    JournalWriter c(kClosed);
    c.U32(e.id);
    records_.emplace_back(&e, c.data());
    e.closed = true;
  }
  void Write() {
    std::vector<std::string> payloads;
    payloads.reserve(records_.size());
    for (auto& [e, payload] : records_) {
      e->records.push_back(payload);
      payloads.push_back(std::move(payload));
    }
    if (Journal && !payloads.empty()) Journal->RecordAll(payloads, true);
    DropClosed();
  }

 private:
  std::vector<std::pair<TicEntry*, std::string>> records_;
};

}  // namespace

void ReleaseListedTicEntries(bool written) {
  if (!written) return;
  ReleaseRecords records;
  for (const auto& e : Open) {
    if (!e->listHeld || e->closed) continue;
    e->listHeld = false;
    records.Step(*e, TicStep::Listed);
    if (e->Done(TicStep::TicErased) && !e->LinksPending()) records.Close(*e);
  }
  records.Write();
}

void ReleaseFlowHeldTicLinks(const std::set<std::uint64_t>& failed) {
  ReleaseRecords records;
  std::vector<const TicEntry*> erase;
  for (const auto& e : Open) {
    if (e->closed || !e->LinksHeld()) continue;
    for (auto& [i, l] : e->links) {
      if (l.flowOwner == 0) continue;
      if (failed.count(l.flowOwner) == 0) records.Served(*e, i);
      l.flowOwner = 0;
    }
    if (e->LinksPending()) {
      KeepingTic(*e);
      continue;
    }
    records.Step(*e, TicStep::Forwarded);
    if (!e->Done(TicStep::TicErased)) {
      erase.push_back(e.get());
      records.Step(*e, TicStep::TicErased);
    }
    if (!e->listHeld) records.Close(*e);
  }
  EraseTics(erase);
  records.Write();
}

ForwardRecord* TicEntryForwardRecord() { return Recording() ? &Links : nullptr; }

bool TicEntryLinksPending() { return Recording() && Current->LinksPending(); }

bool TicRecoveryRunning() { return Recovering; }

}  // namespace veldra
