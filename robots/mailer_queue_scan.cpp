#include "robots/mailer_queue_scan.h"

#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/delay.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_spool.h"
#include "msgbase/mail_transport.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "platform/fs.h"
#include "robots/netmail_copy.h"
#include "robots/outbound_maint.h"
#include "tic/outbound_bso.h"
#include "tic/outbound_queues.h"
#include "tic/run_stats.h"
#include "tic/tic_context.h"

namespace veldra {
namespace p = platform;

namespace {

// A setup directory with its "/", or "" when it is not set.
std::string SetupDirOf(const PStr<60>& dir) {
  const std::string d = TrimCopy(dir.view());
  return d.empty() ? std::string() : WithSeparator(d);
}

// FILQUEUE.LCK taken with the lock retry of the mailer's files: a lock that
// our own killed run left is cleared, the mailer's is waited for.
bool LockQueueWithRetry(const std::string& dir) {
  const std::string lock = dir + "FILQUEUE.LCK";
  for (int attempt = 0; attempt < kLockRetries; ++attempt) {
    p::RemoveAbandonedFlag(lock, kOutboundFlagTag);
    if (!p::NameInUse(lock) && LockFileQueue(dir)) return true;
    LogLine(0, LogSet::Main, '!', dir + "FILQUEUE.FD locked, retrying for 30 seconds");
    DelaySeconds(1);
  }
  return false;
}

// The queued file goes into the node's holding directory (action 1: a file
// the processor made is moved, any other copied, so a BBS area's file or a
// pass-through file that other links still wait for stays). True when it is
// there, or is gone so that the mailer could not send it either.
bool PutIntoHoldingDir(const std::string& path) {
  if (!p::NameInUse(path)) return true;
  ActOnAttachedFile(path, 1);
  return !p::NameInUse(path) || p::NameInUse(SetupDirOf(CurNode->HoldDir) + p::NamePart(path));
}

// Re-routes one record with the kStqAlways flag; true when the file left
// the queue (the record may go).
bool RerouteQueuedFile(const stq_record& record, const netaddress& address, const std::string& path) {
  FindNode(address);
  if (!NodeFound || !CurNode) return false;
  const std::string addr = NetAddressToStr(address);
  if (!TrimCopy(CurNode->HoldDir.view()).empty()) {
    LogLine(0, LogSet::Main, '#', "Moving file to holding directory for " + addr);
    return PutIntoHoldingDir(path);
  }
  const std::uint32_t flags = record.hdr.flags.get();
  if (!ReachedByEmail(*CurNode, (flags & kStqCrash) != 0, (flags & kStqHold) != 0)) return false;
  ++RunCounters.InternetReroutes;
  LogLine(0, LogSet::Main, '#', "Re-routing files via internet for " + addr);
  // A file that did not go out stays queued: the mailer still sends it.
  if (!SendFileToNode(path, CurNode->InetEncodeFreq, *CurNode)) return false;
  if (MadeByProcessor(path)) EraseFile(path);
  return true;
}

}  // namespace

void ScanFrontDoorQueue() {
  const std::string dir = SetupDirOf(Setup.MailerOutboundPath);
  if (dir.empty()) return;
  const std::string queue = ResolveFileName(dir + "FILQUEUE.FD");
  if (!p::IsRegularFile(queue)) return;  // nothing queued
  if (!LockQueueWithRetry(dir)) {
    LogLine(0, LogSet::Main, '!', "System is busy, FILQUEUE.FD will not be scanned");
    DropPurgeCandidates();
    return;
  }
  if (OpenFileQueue(dir, Setup.TimeZoneOffset.get())) {
    stq_record record;
    while (ReadFileQueueRecord(record)) {
      const netaddress address = ParseNodeAddress(StqAddressText(record), Setup.Akas[0]);
      const std::string path = StqFilePath(record);
      if ((record.hdr.flags.get() & kStqAlways) && RerouteQueuedFile(record, address, path))
        DeleteFileQueueRecord(record);
      MarkReferenced(path);
    }
    CloseFileQueue();
  }
  UnlockFileQueue(dir);
}

void ScanDBridgeQueues() {
  const std::string dir = SetupDirOf(Setup.MailerOutboundPath);
  if (dir.empty()) return;
  const std::string queuePath = UpperStr(SetupDirOf(Setup.QueuePath));
  const std::string ticPath = UpperStr(SetupDirOf(Setup.TicOutPath));
  std::vector<std::string> files;
  p::DirSearch search;
  p::DirEntry e;
  for (int rc = search.First(dir + "Q-*.*", p::faArchive, e); rc == 0; rc = search.Next(e)) files.push_back(e.name);
  search.Close();
  for (const std::string& name : files) {
    std::vector<std::string> lines;
    ReadTextLines(dir + name, lines);
    for (std::string line : lines) {
      // "C T /path/NAME NAME K": the flavour and kind, then the path.
      while (line.size() > 1 && line[1] == ' ') line.erase(1, 1);
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos) line.erase(0, blank + 1);
      line = UpperStr(line);
      const std::size_t cut = line.find_last_of("/\\");
      if (cut == std::string::npos) continue;
      const std::string where = line.substr(0, cut + 1);
      if (where != queuePath && where != ticPath) continue;
      // The name ends at the blank before the name column.
      const std::string fileName = line.substr(cut + 1, line.find(' ', cut + 1) - (cut + 1));
      MarkReferenced(fileName);
    }
  }
}

}  // namespace veldra
