#pragma once
// What one TIC run shares between its steps: the run's context, which the
// driver owns and hands to the reader, validation, import, magic names,
// hatching and forwarding, and the located-file state, module-wide, which
// the import, forwarding and outbound writers read for the file at hand.
//
// The located-file state is overwritten for every TIC (and every hatched
// file). Times are seconds since 1970, as file times are everywhere else in
// the suite; sizes are bytes.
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

// Reasons and notes are short texts: longer ones are cut here.
inline constexpr std::size_t kTicReasonLength = 80;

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

void ResetTicStateForTests();

}  // namespace veldra
