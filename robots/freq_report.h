#pragma once
// The file-request report: a netmail made from a report template that lists
// the files sent (grouped by area when the template has an AREA block
// around its FILE block) and the entries that failed with their reasons. To
// a mailer-session requester it goes into the packet that the response list
// already names, so the mailer delivers it with the files; to an e-mail
// requester by e-mail. The copy (CC) to the own sysop goes into a packet of
// its own, from the first own AKA to itself.
//
// The caller macros of every report: RPFLIMIT, RPSLIMIT, RPTLIMIT (the
// request's count, size and time limits), REMOTEMAILER, REMOTESERIAL,
// REMOTEVERSION, SESSIONTYPE, CONNECTSPEED, FREQFROMAKA and FREQFROM. The
// REQUEST block lists the entries that found nothing, each with its reason
// in the item's description; of several reasons the first of "File exceeds
// size limit", "Password error", "File exceeds number of files limit",
// "Download time exceeds time limit" counts, otherwise "File not found".
//
// An empty report template name in the setup switches every report off,
// those of e-mail requests and of magic names included.
#include <string>

#include "foundation/textbuf.h"
#include "foundation/textfile.h"
#include "msgbase/msgunit.h"
#include "robots/freq.h"

namespace veldra {

// One report of the request: to the requester or the CC to the own sysop;
// magic for the extra report of a request magic name.
void WriteRequestReport(FreqContext& ctx, const std::string& reportTemplate, bool toRequester, bool magic);
// The own AKA of the request's AKA index (the main address for an index
// outside the list).
const netaddress& RequestAka(const FreqContext& ctx);

// A file description as TIC lines: "Ldesc " (long) or "Desc " lines, one per
// display line (cut at a CR, or wrapped at the last blank before
// DescLineWidth). Nothing for an empty description. A write error throws
// RunTimeError.
void WriteTicDescLines(TextFile& tic, const StringRecord& description, bool longLines);

// ---- For tests ----

// The reason why an entry found nothing, as the report shows it.
std::string RequestFailureText(const FreqEntryRec& entry);

}  // namespace veldra
