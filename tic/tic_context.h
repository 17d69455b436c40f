#pragma once
// What one TIC run shares between its steps: the run's context, which the
// driver owns and hands to the reader, validation, import, magic names,
// hatching and forwarding, and the located-file state, module-wide, which
// the import, forwarding and outbound writers read for the file at hand.
//
// The located-file state is overwritten for every TIC (and every hatched
// file). Times are seconds since 1970, as file times are everywhere else in
// the suite; sizes are bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "datafiles/tic_rec.h"
#include "foundation/exports.h"
#include "foundation/keylist.h"
#include "foundation/netaddr.h"
#include "foundation/textbuf.h"
#include "platform/file.h"

namespace veldra {

class CrcAhead;

// Reasons and notes are short texts: longer ones are cut here.
inline constexpr std::size_t kTicReasonLength = 80;

// File names that no TIC may name: BBS file lists and their work files.
inline constexpr std::array<std::string_view, 10> kExcludedTicFileNames = {
    "FILES.BBS", ")(.ID", "FILES.TMP", "FILES.DAT", "FILES.IDX",
    "FILES.INX", "FILES.DMP", "FILES.BAK", "FILES.VDR", "DIR.BBS"};

// The verdict of the checks of a TIC (ValidateTic, tic_validation).
enum TicCheckResult : std::uint8_t {
  tcRejected = 0,    // to the bad-TIC directory, with its reason
  tcAccepted = 1,    // import and forward
  tcNotForUs = 2,    // TIC and file stay
  tcDuplicate = 3,   // to the duplicate-TIC directory (else the bad-TIC one)
  tcIncomplete = 4,  // TIC and file stay
  tcHeld = 5,        // TIC and file stay: the fileecho checks duplicates and
                     // the duplicate database cannot be opened
};

struct TicRunContext {
  // Keys (StrCrc32 of the upper-cased name) of file names no search of this
  // run may return again: the fixed names of BBS file lists and every name a
  // search has returned. Auto-add is on.
  std::unique_ptr<LListObj> ExcludedNames;
  // The systems the current file is sent to, and how many entries are used.
  std::unique_ptr<ExportArray_type2> ForwardList;
  std::uint16_t ForwardCount = 0;
  // The address the current file came from (the main address for hatches).
  netaddress SenderAka{};
  // The current file's duplicate key was found in the duplicate database.
  bool IsDupe = false;
  // Remarks of validation for the log ("|" between them) and the reject
  // reason; at most 80 characters each.
  std::string Note;
  std::string Reason;
  // The description of a file hatched by the magic scan.
  StringRecord HatchDesc{};
  // The directory being scanned, with its trailing "/".
  std::string CurDir;
  // Per directory searched for a name in any letter case (the key, with its
  // trailing "/"): its names as the run first listed them, upper-cased name
  // -> name on disk. One listing a run keeps a search from reading a large
  // inbound again for every TIC; a name found here may have gone since.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> DirNames;
  // The file area list could not be opened in this run: it is not looked
  // for again until the next.
  bool FileAreaListFailed = false;
  // The CRCs of the files of the directory being scanned, summed ahead of
  // the run (none outside a directory's scan).
  CrcAhead* SummedAhead = nullptr;
};

// Creates the excluded-name list and the forward list of a new run; the
// other fields start empty.
void StartTicRunContext(TicRunContext& ctx);
// Sets Reason, cut at 80 characters unless whole (a reason that names a
// directory of this system is kept whole, so that the sysop can find it);
// appends to Note, cut at 80.
void SetTicReason(TicRunContext& ctx, std::string_view text, bool whole = false);
void AppendTicNote(TicRunContext& ctx, std::string_view text);

// dir + name (dir with its trailing "/", or empty) in any letter case: the
// name as given, else the name on disk from the run's listing of dir (a file
// that arrived since in another case waits for the next run); empty when
// neither is a file now.
std::string RunFileInAnyCase(TicRunContext& ctx, const std::string& dir, const std::string& name);
// Opens the file area list unless it is open or could not be opened before
// in this run.
void OpenFileAreaListOfRun(TicRunContext& ctx);

// ---- What the journal keeps of an import (import.h, forward.h) ----
struct ImportOptions {
  bool PassThrough = false;   // forwarded only, no BBS list
  bool Forward = true;        // sent to the connected systems
  bool CopyFileOnly = false;  // the source stays where it is
  bool UpdateLists = true;    // entered into the BBS list or database
  std::int8_t KeepNum = 0;    // versions kept (area_database.h)
  bool VirusScan = false;     // the fileecho scans and a scanner is defined
  bool SkipPreRelease = false;  // the systems that had it as a pre-release are left out (the source stays)
  bool ClearAttr = false;     // a file already in the destination loses its attributes
};

// An import whose file is ready to go into its destination: what the steps
// from the move on need besides CurTic, CurFileEcho, the located-file state
// and the forward list, so that the TIC run's journal can finish the import
// of a run that was killed (tic_run_journal.h). Until the move, nothing of
// the system has changed: a file that the import changes (converted,
// repacked, given a FILE_ID.DIZ) is made ready in a private stage
// directory, and the received file stays as it came.
struct PlacedImport {
  std::string dest;               // the destination, with its "/"
  ImportOptions options;
  std::uint16_t echoOptions = 0;  // the fileecho's Options as the import began
  std::uint16_t archiveType = 0;  // of the file to place (the banner's)
  std::string sourceDir;          // the received file
  std::string sourceName;
  bool sourceChecked = false;     // and which file validation checked
  std::uint64_t sourceDevice = 0;
  std::uint64_t sourceInode = 0;
  std::int64_t sourceTimeNs = 0;
  std::string readyDir;           // where the file to place (ImportedName) lies
  std::string stage;              // the private directory it was made in, or ""
  bool moves = true;              // false: it stays where it is (the converter kept it out)
  bool keepReceived = false;      // the links get the received file from the queue
  std::string keptCopy;           // its path there
};

// The links of one forward as a journal keeps them (tic_run_journal.h). A
// link served by an earlier run is passed over. A link it began is taken up
// again without the checks that chose it: its TIC under the name recorded,
// its charge only while the node's credit is still the one recorded before
// it, and its flow-file, queue-file and package-list lines only where they
// are missing (a file-attach netmail cannot be looked up: it is sent again,
// with a log line). A link whose hand-over fails stays begun.
class ForwardRecord {
 public:
  virtual ~ForwardRecord() = default;
  virtual bool Served(int entry) const = 0;
  virtual bool Begun(int entry, std::string& ticName, double& creditBefore) const = 0;
  // Begun by this run, before the file was moved (not by a run cut short):
  // chosen then, and to be served as a fresh link.
  virtual bool BegunByThisRun(int entry) const = 0;
  // Before anything is done for the link; ticName is "" when it gets no TIC.
  // The links of one file are begun together: only the last one syncs, and
  // with it every record before it is on disk.
  virtual void Begin(int entry, const std::string& ticName, double creditBefore, bool sync) = 0;
  virtual void Serve(int entry) = 0;
  // Served but for its flow-file lines, which wait in the run's flow batch
  // under owner (outbound_bso.h): served once the batch is written.
  virtual void ServeOnceWritten(int entry, std::uint64_t owner) = 0;
};

// The record the next ForwardFileToLinks keeps its links in (none: the
// forward is not journaled).
void SetForwardRecord(ForwardRecord* record);
ForwardRecord* ForwardRecordInUse();

// ---- The located-file state ----
extern std::string FoundDir;    // with its trailing "/"
extern std::string FoundName;   // the name on disk
extern std::int32_t FoundSize;
extern std::int32_t FoundTime;  // modification time
extern std::int32_t FoundAttr;  // platform::FileAttr bits
// The file from elsewhere that validation checked, open (closed when none
// was): the import moves that very file or nothing, and while it is open
// no other file can take its device and inode.
extern platform::File FoundCheckedFile;
// Set by forwarding when a link of the current file could not be served
// because the mailer's file for it was refused: the TIC then stays.
extern bool ForwardIncomplete;
// FILE, AREA and CRC of the TIC as received (the CRC as validation
// corrected it): the duplicate key of an imported file is made from these,
// not from what the import changed.
extern std::string ReceivedName;
extern std::string ReceivedArea;
extern std::string ReceivedCrc;
// Where the import put the file, under which name, size and time.
extern std::string ImportedDir;
extern std::string ImportedName;
extern std::int32_t ImportedSize;
extern std::int32_t ImportedTime;

// CurTic, allocated (zero-filled) when nobody has done so yet.
TICrec& CurrentTic();

// ---- For tests ----

void ResetTicStateForTests();

}  // namespace veldra
