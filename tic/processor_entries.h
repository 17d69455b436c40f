#pragma once
// The command table of the processor: each module that carries out a
// command registers its entry here at start-up (processor_run runs them in
// the order of a run), so that this table needs none of them.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace veldra {

enum class ProcessorEntry : std::uint8_t {
  ImportTics,             // FILE: the TIC run
  NetmailPass,            // FILE, MGR, SCAN: the netmail scan, AreaMgr requests
  MoveOrphansToRcvd,      // FILE: the orphan sweep, after the netmail pass
  AnnounceNewFiles,       // FILE, ANNOUNCE: the new-file reports
  SendNotifications,      // NOTIFY, BILL (OptBill tells which)
  UpdateNodeCredit,       // CREDIT
  PackOutboundMail,       // SCAN: the mail packer, after the netmail pass
  TossEchomail,           // ECHO
  FileFind,               // FILEFIND: the find areas, the scans, the answers
  ProcessSrifRequest,     // RP
  ReRequestUplinks,       // REREQUEST
  ReLinkUplinks,          // RELINK
  FakeAreaMgrRequest,     // FAKEMGR, FAKEFIX (OptFakeMgr, OptFakeFix tell which)
  ProcessInternetMail,    // MAIL: incoming e-mail, the Internet spool, the internet log
  LoadTicArchiveRecords,  // every run, before the commands
  PackOutboundFiles,      // every run, after the commands
};
inline constexpr std::size_t kProcessorEntryCount = 16;

using ProcessorEntryProc = std::function<void()>;

// Makes an entry available (an empty proc removes it).
void RegisterProcessorEntry(ProcessorEntry entry, ProcessorEntryProc proc);
// The proc of an entry; empty when none is registered.
const ProcessorEntryProc& ProcessorEntryProcOf(ProcessorEntry entry);

// ---- For tests ----

bool ProcessorEntryRegistered(ProcessorEntry entry);
void ResetProcessorEntriesForTests();

}  // namespace veldra
