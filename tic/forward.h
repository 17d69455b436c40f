#pragma once
// Forwarding a file to the connected systems of its fileecho: for each
// destination of the forward list, whether it gets the file (active, not
// yet in the seen-by list, enough credit, the pre-release filter), the
// charge to its credit, the own address that sends it, its TIC (tic_writer.h)
// and the hand-over to the mailer:
//   - a route-via address (Advanced TIC mode) sends everything to the
//     route-via node, packed as that node asks;
//   - a holding directory takes the TIC and a copy of the file, and nothing
//     else is done;
//   - by packing mode: each file as it is, the TIC in a package list (Pack
//     TIC files), TIC and file in a package list (Pack ALL files), or TIC
//     and file in one ".ZIC" archive (TIC + file);
//   - by mailer mode (mailer_mode.h): flow-file lines (data file as it
//     stands, TIC and packages with "^"), D'Bridge queue lines, T-Mail
//     fileboxes, FrontDoor file-queue records, else a file-attach netmail,
//     which is also what every failed hand-over falls back to. Nothing is
//     added after a failed add, and only what was not handed over goes into
//     the netmail. A package archive is handed to the mailer only once it
//     has been packed (tic_packages.h); for the netmail modes its file-attach
//     netmail is held back until then.
// A destination that an attach netmail cannot reach (a subject of two names
// that do not fit 71 characters is split in two; a single name longer than
// that cannot be attached) is logged with the address it missed.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/exports.h"
#include "foundation/textfile.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "tic/tic_context.h"

namespace veldra {

// ForwardRecord, the links of a forward as the journal keeps them, and
// SetForwardRecord are in tic_context.

// Forwards the current file (CurTic, CurFileEcho, FoundSize) at fileDir +
// fileName to every entry of list. mode 0 every entry, 1 those without the
// pre-release flag, 2 only those with it; withoutTic sends the file alone;
// seenByFromList makes the TICs' seen-by lines from the list.
void ForwardFileToLinks(ExportArray_type2& list, bool withoutTic, const std::string& templateName, int mode,
                        bool seenByFromList, const std::string& fileDir, const std::string& fileName);
// Chooses the links a ForwardFileToLinks with list and mode (with TICs)
// will serve and records them in journal as begun, the last record synced:
// the import does it just before the move, so that the placing and the
// links go to disk with one sync. True when a record was synced.
bool BeginForwardLinks(ExportArray_type2& list, int mode, ForwardRecord* journal);

// Posts a file-attach netmail (or, with an empty subject, a "New file"
// announcement) from the robot to CurNode, from the own address akaIndex,
// flavour plus Lcl and KillSent (and Attach with a subject). deferred holds
// it back as a work file until its package is packed; viaInternet sends it
// by e-mail to the node's address. True when it was posted.
// Waits for the TICs handed to the thread that writes them: the paths of
// those that could not be written ("Msg  No TIC file for " + address +
// ", the file goes without one" logged for each), whose lines the run's
// flow batch leaves out.
std::set<std::string> FinishForwardTicWrites();

bool SendFileAttachMessage(const std::string& subject, const std::string& templateName, std::uint8_t akaIndex,
                           bool deferred, bool viaInternet, FlavourTypeSet flavour);

// The credit notices of a charge (NotifyAddress set to the node first); the
// notices module registers its sender here.
inline constexpr std::uint8_t kCreditWarningNotice = 6;
inline constexpr std::uint8_t kCreditStopNotice = 7;
void SetCreditNoticeHook(std::function<void(std::uint8_t kind)> hook);

// Fills the forwarding slots of the TIC run (forward list and cost,
// forwarding, statistics).
void InstallForwarding();

// ---- For tests ----

void ResetForwardingForTests();
// Called between a charged node's bill entry and the change of its credit.
void SetChargeStepHookForTests(std::function<void()> hook);

}  // namespace veldra
