#pragma once
// The journal of the TIC run, "TICRUN.JNL" in the setup directory (the
// journal module is foundation/job_journal.h). The run holds it for its
// whole length: a second TIC run started meanwhile does nothing.
//
// One entry per TIC imported. Nothing of the system changes before the
// import's move (import.h, PlacedImport); just before it the entry records
// the TIC (directory, name and identity), the fileecho, the TIC as the
// import made it, the file's final name, size and CRC, where it goes, the
// links it goes to and everything else the later steps need. Each later
// step is recorded once done (TicStep, in this order); a link of the
// forward list is recorded as begun (with the name its TIC gets and its
// credit before the charge) and as served. The TIC is erased last, then the
// entry is closed.
//
// The next run, before any TIC is validated, finishes every entry a killed
// run left open, from its records rather than from what lies in the area:
//   - the move, when the file is still where it was made ready;
//   - every step not recorded, each checked against its output where doing
//     it twice would show: a link begun gets its flow-file, queue-file and
//     package-list lines only where they are missing, its TIC under the
//     name recorded, its charge only while its credit is still the one
//     recorded; the report queue gets the file only when it does not list
//     it; the magic names that act after an import are never run twice;
//   - a link whose hand-over failed keeps the entry open and its TIC in the
//     inbound for the next run.
// Only a TIC that an open entry names is finished that way; the run passes
// over such a TIC when it reads the inbound.
//
// Work files: the run's rewrites (the area lists above all) are noted in the
// journal and their work files removed by the next run; the banner's text
// file and the "<n>.TMP" work files of the work directory go too (the
// latter only while no other job runs).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "tic/tic_context.h"

namespace veldra {

enum class TicStep : std::uint8_t {
  Placed = 1,       // in the destination (a kept copy in the queue, the received file erased)
  Banner = 2,
  Listed = 3,       // FILES.BBS or the BBS's own database, DESCRIPT.ION
  Indexed = 4,      // UPLOAD.LOG, REQUEST.IDX, FILES.VDR
  Forwarded = 5,    // every link of the forward list served
  Queued = 6,       // the new-file report queue
  Counted = 7,      // the statistics file, the run's counters
  AreaCounted = 8,  // the fileecho's statistics
  Magic = 9,        // the magic names after the import: recorded before they act
  DupeKey = 10,
  TicErased = 11,
};

// Takes the journal at the start of the TIC run. False when another TIC
// run holds it (logged): this run then does nothing of the TIC run.
bool StartTicRunJournal();
// At the end of the run: the journal keeps only what is still open, and is
// released.
void EndTicRunJournal();
// The steps of an import that the recovery takes up again: the move and
// the steps after it (CompleteImport, import.h), and what follows an import
// made through the magic names (AfterMagicImport, magic.h).
struct TicRecoverySteps {
  std::function<bool(TicRunContext& ctx, PlacedImport& placed, bool journaled)> CompleteImport;
  std::function<void(TicRunContext& ctx, const ImportOptions& options)> AfterMagicImport;
};
// Finishes what a killed run left, then removes the work files it left.
void RecoverTicRun(TicRunContext& ctx, const TicRecoverySteps& steps);
// The run's own work directory ("" without a journal): its work files go
// there while it runs (ScopedWorkFilesDir).
std::string TicRunWorkDir();
// An open entry names the TIC dir + name: the run leaves it to the journal.
bool TicHeldByJournal(const std::string& dir, const std::string& name);

// ---- The entry of the TIC at hand ----
// The TIC run begins an entry for each TIC it imports and ends it after the
// import (true when the file went in): the dupe key is stored and the TIC
// erased, unless a link still waits for the file.
void BeginTicEntry(const std::string& dir, const std::string& name);
void EndTicEntry(bool imported);
// The import calls these; outside an entry (hatches, a second import of a
// magic name) they do nothing. Awaiting: the entry has not recorded a
// placing yet.
bool TicEntryAwaitsPlacing();
// The placing must be on disk before the move. With sync false the records
// that follow it (the links begun before the move) carry the sync, or
// SyncTicJournal does.
void RecordTicPlacing(const TicRunContext& ctx, const PlacedImport& placed, bool sync = true);
void SyncTicJournal();
// The move failed: the TIC goes to bad/ with its file.
void RecordTicAbandoned();
void MarkTicEntryViaMagic();
bool TicStepDone(TicStep step);
// The list change of the entry at hand waits in the run's held lists
// (reports/filesbbs.h): the entry stays open, its TIC erased, until
// ReleaseListedTicEntries.
void HoldTicEntryForList();
// After the run wrote its held lists: each entry held records its list
// step and closes when nothing else keeps it open; one sync for them all.
// Not written: the entries stay open, and the next run lists their files.
void ReleaseListedTicEntries(bool written);
// After the run wrote its flow batch (outbound_bso.h): each link whose
// lines waited there is served unless its owner is among the failed (it
// stays begun, and the next run adds its lines); an entry whose links are
// all served records its forward and closes when nothing else keeps it
// open; one sync for them all.
void ReleaseFlowHeldTicLinks(const std::set<std::uint64_t>& failed);
// withState: the located-file state and CurTic, as they are now, go with
// the record (after the move and the banner, which change them).
void RecordTicStep(TicStep step, bool withState = false);
// Steps with nothing done between them, recorded in one write.
void RecordTicSteps(std::initializer_list<TicStep> steps);
// The forward list of the entry (null outside an entry).
ForwardRecord* TicEntryForwardRecord();
bool TicEntryLinksPending();

// Tests: the journal's entries and steps, and whether a recovery is under
// way.
bool TicRecoveryRunning();

}  // namespace veldra
