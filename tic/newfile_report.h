#pragma once
// The new-file reports: the queue (newfile_queue.h) written out as messages
// through the report definitions of REPORTS.VDR. Each report takes the
// queued files of its groups and is posted once into its message base (when
// the base is named for its kind) and once as netmail to each system of its
// export table. Its text comes from its template: an AREA block holding a
// FILE block lists the files under their area tags, a FILE block alone lists
// them one by one. An output is a message per page of at most 1000 files,
// sorted by area tag and name; a name is listed once per output.
//
// The queue is erased once every output took every file of its groups. When
// an output could not be posted (a failed post, a template error), the queue
// stays, and toberep.sta records which files each output already took, so
// the next run posts the rest and only the rest; an output that fails in
// three runs in a row is given up ("!" line naming it). The run holds its
// journal (announce_journal.h): a second run started meanwhile does
// nothing, and what a killed run posted is not posted again.
#include <cstdint>

#include "datafiles/magic_rec.h"
#include "tic/newfile_queue.h"

namespace veldra {

inline constexpr std::size_t kReportPageEntries = 1000;
inline constexpr std::uint8_t kReportOutputMaxFailures = 3;

// The ANNOUNCE step. Needs the setup and the node file.
void AnnounceNewFiles();

// Registers the ANNOUNCE entry and the scan of the TIC run.
void InstallNewFileReports();

// ---- For tests ----

// The identity of a report in toberep.sta: the CRC-32 of its groups,
// template and base.
std::int32_t OutputReportKey(const GroupMgrRec& report);

}  // namespace veldra
