#pragma once
// What a processor run did, and how it ends. Every part of the run counts
// its work in RunCounters; at the end the statistics summary is logged and
// the semaphores are touched that tell other programs new mail is waiting.
// The processor's exit procedure then reports a run-time error, closes the
// logs, erases the busy flag and chooses the exit code that tells a calling
// batch file what happened:
//   254  a run-time error, or a fatal problem (setup, directories, data
//        files, a command this build does not have), whatever was counted;
//   11   netmail written, no FileFind reply and no new-file report posted;
//   10   netmail written, and FileFind replies or new-file reports posted;
//    9   FileFind replies or new-file reports posted, no netmail;
//    8   files imported;
//    7   files hatched;
//    0   nothing of that (also after the usage text).
#include <cstdint>
#include <string>

#include "foundation/exit_handler.h"

namespace veldra {

// The counters of the run, all 0 at start. Each is raised by the module that
// does the work; those marked "activity" make the closing line "Active".
struct RunCounterRec {
  std::uint32_t NetmailWritten = 0;        // netmail messages written
  std::uint32_t FileFindRequests = 0;      // FileFind requests found (activity)
  std::uint32_t FileFindReplies = 0;       // FileFind replies posted
  std::uint32_t NewFileReports = 0;        // new-file reports posted (activity)
  std::uint32_t NoticesSent = 0;           // notices written (activity)
  std::uint32_t FilesImported = 0;         // files imported into a file area (activity)
  std::uint32_t FilesHatched = 0;          // files hatched (activity)
  std::uint32_t DuplicateTics = 0;         // TICs refused as duplicates (activity)
  std::uint32_t MagicActions = 0;          // magic-name actions carried out (activity)
  std::uint32_t MagicCommands = 0;         // magic-name commands run
  std::uint32_t FilesExported = 0;         // files forwarded to connected systems (activity)
  std::uint32_t SpareCounter = 0;          // never raised
  std::uint32_t OrphansMoved = 0;          // orphans moved from the inbounds to the Rcvd path
  std::uint32_t BadTics = 0;               // TICs rejected (activity)
  std::uint32_t RobotRequests = 0;         // AreaMgr and fake requests, credits, re-requests, re-links (activity)
  std::uint32_t UnknownAreas = 0;          // TICs for an undefined fileecho (activity)
  std::uint32_t AutoAdded = 0;             // fileechos auto-added (activity)
  std::uint32_t NewFilesFound = 0;         // new files found in the BBS file areas (activity)
  std::uint32_t RequestFilesSent = 0;      // files sent for file requests (activity)
  std::uint32_t ServiceRequests = 0;       // file-request service commands answered (activity)
  std::uint32_t InternetReroutes = 0;      // netmail and files re-routed by e-mail (activity)
  std::uint32_t MailsSent = 0;             // transport e-mails sent (activity)
  std::uint32_t MailsReceived = 0;         // transport e-mails received (activity)
  std::uint32_t AcksReceived = 0;          // acknowledgements received (activity)
  std::uint32_t ErrorReportsReceived = 0;  // error reports received (activity)
  std::uint32_t DamagedParts = 0;          // damaged file or message parts received (activity)
  std::uint32_t MessagesResent = 0;        // transport messages sent again (activity)
  std::uint32_t MailFileRequests = 0;      // file requests received by e-mail (activity)
  std::uint32_t DuplicateMails = 0;        // duplicate transport messages received (activity)
  double InCost = 0;                       // the COST of the received files
  double OutCost = 0;                      // the cost charged for files sent on
};
extern RunCounterRec RunCounters;

// The summary: "File :" lines for files and for additions when there were
// any, then "Active (mm:ss)" or "Nothing to do (mm:ss)" (the run time since
// StartRunClock; a run across midnight counts on into the next day).
void LogRunStatistics();

// Touches the netmail semaphore when netmail was written, the echomail
// semaphore when FileFind replies or new-file reports were posted.
void TouchSemaphores();

// Empties BusyFlagName and installs ProcessorExitProc in front of the exit
// procedure installed before.
void InstallProcessorExitProc();

// ---- For tests ----

// A file that holds data gets two zero bytes appended; an empty one is
// erased; an empty name or a file that cannot be opened: nothing. A failed
// append is a run-time error.
void TerminateOrEraseFile(const std::string& name);
// The text of a run-time error number ("Disk write error").
std::string RunErrorText(std::uint16_t n);
// The run-time error number of a result code: the codes of a full disk and a
// write-protected disk become the write errors that name them.
std::uint16_t RunErrorNumber(int resultCode);
// The exit code from the counters; a run that is ending with a fatal
// problem (endingCode not 0) keeps that code.
int HaltWithErrorlevel(int endingCode);
void ResetRunStatsForTests();

}  // namespace veldra
