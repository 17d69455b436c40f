#pragma once
// Housekeeping between this system and the mailer: the purge of TIC files,
// TIC archives, pass-through files and mail bundles that were sent and that
// nothing lists any more; the scan of the Binkley-style outbound, which
// re-routes what is queued for systems served through a holding directory
// or by e-mail and merges the attach lists into the flow files; and the
// sweep that moves files nobody claims out of the inbounds into the "Rcvd
// path".
//
// A pass that could not see everything (a locked netmail, a busy outbound)
// drops the purge candidates, so it deletes nothing.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace veldra {

struct PurgeCandidate {
  std::string Name;  // blanked once something refers to it (then kept)
  char Kind = 'T';   // 'T' Tic path, 'Q' Queue path, 'A' a bundle of Outbound mail
};

inline constexpr std::size_t kMaxPurgeCandidates = 1536;

// Collects the candidates of this pass (start of the netmail pass).
void CollectPurgeCandidates();
// Blanks the first candidate named as the part of name after the last "/"
// or "\" (ASCII case ignored); true when there was one.
bool MarkReferenced(const std::string& name);
// Forgets every candidate: nothing is purged in this run.
void DropPurgeCandidates();
// Deletes the candidates left (unless -NOKILL) and the empty bundles of
// past days, then forgets the candidates.
void PurgeOldOutboundFiles();

// The inbound files that a TIC or a netmail still claims (whole names,
// whatever their case).
void RememberInboundFile(const std::string& name);

// Moves the files of the inbounds that nothing claims into the "Rcvd path".
void MoveOrphansToRcvd();

// The flow-file scan of the Binkley-style outbound.
void ScanFlowFilesForRouting();

// The seams of steps that other modules carry out. Empty: no pre-release
// entries; no file is sent by e-mail (the file stays queued).
struct OutboundMaintHooks {
  // The pre-release entries: (file name, TIC name) pairs.
  std::function<std::vector<std::pair<std::string, std::string>>()> PreReleaseEntries;
};
extern OutboundMaintHooks OutboundHooks;

// Opens a file the mailer or a BBS may hold: while it exists and cannot be
// opened, "<path> locked, retrying for 30 seconds" is logged and the open
// tried again after a second, 30 times.
enum class LockedOpen { Opened, Gone, Locked };
inline constexpr int kLockRetries = 30;
LockedOpen OpenWithLockRetry(platform::File& file, const std::string& path, const platform::OpenMode& mode);

// Attached-file actions shared with the netmail pass: 0, 1, 2 move the file
// into the current node's holding directory, 10 truncates it, 11 erases it.
void ActOnAttachedFile(const std::string& path, int action);

// The non-empty lines of a text file (CR and LF both end a line); false
// when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// The orphan sweep as the processor's entry, and the TIC run's hook that
// claims inbound files.
void RegisterOutboundMaintenance();

// ---- For tests ----

// The candidates, in the order collected.
const std::vector<PurgeCandidate>& PurgeCandidates();
bool IsUnknownInboundFile(const std::string& name);
// Today's two-letter weekday code ("SU" ... "SA").
std::string TodayWeekdayCode();
void ResetOutboundMaintForTests();

}  // namespace veldra
