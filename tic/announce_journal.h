#pragma once
// The journal of the new-file reports (ANNOUNCE), "ANNOUNCE.JNL" in the
// setup directory (the journal module is foundation/job_journal.h). The run
// holds it for its whole length: a second run started meanwhile does
// nothing.
//
// Each message (a page of a report's output) is recorded before it is
// posted: the output (report key and address), the queue entries the page
// settles with a key of each entry's file and area (so that a queue emptied
// and filled again meanwhile is never taken for the same), where it is
// posted, and the MSGIDs its parts will carry; and recorded once posted.
// The next run, before it builds any report, marks the entries of every
// page recorded as posted, or whose last MSGID the base holds, as taken by
// their output: they are not posted twice. A page whose first part is in
// the base and whose last is not was cut short: logged, and taken. A page
// posted where nothing can be looked up (by e-mail) is posted again, with a
// log line.
#include <cstdint>
#include <string>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "msgbase/msgunit.h"
#include "tic/newfile_queue.h"

namespace veldra {

// Takes the journal at the start of the run. False when another run of the
// new-file reports holds it (logged): this run then does nothing.
bool StartAnnounceJournal();
// Releases the journal; settled: emptied first (the queue was erased, or
// toberep.sta holds what the outputs took).
void EndAnnounceJournal(bool settled);
// The run's own work directory ("" without a journal).
std::string AnnounceWorkDir();
// Marks what a killed run posted in the outputs (ToBeRepIndex loaded).
void RecoverAnnounce(std::vector<ToBeRepOutputRec>& outputs);

// The key of a queue entry in the journal.
std::uint32_t ReportEntryKey(const ToBeRepRec& rec);

// Around the posting of one page; the id of the page's records.
std::uint32_t RecordReportPage(const ToBeRepOutputRec& output, MsgBaseType type, const PacketRecord& rec,
                               const std::vector<std::uint32_t>& entries, const std::vector<std::uint32_t>& keys,
                               const std::vector<std::string>& msgIds);
void RecordReportPagePosted(std::uint32_t page);

}  // namespace veldra
