#pragma once
// How a file request reaches the request processor (freq.h): from a mailer
// through the processor command "RP", and by e-mail through VIRF.$$$.
//
// Request list (both mailer forms): a text file; each line holds one or
// more requested names separated by blanks, and a name may be followed by a
// word beginning with "!", the password for that name. Lines end with CR,
// LF, NUL, CR LF or LF CR; characters after the 255th of a line are dropped.
// At most 100 names a request; the rest are dropped without a word.
//
// SRIF file ("RP -SRIF <file>"), as mailers such as binkd write it for an
// external request processor: keyword lines, each trimmed; the keyword is
// matched at the start of the upper-cased line, the value is the text after
// the first blank, trimmed, case kept. A later line overwrites an earlier
// one, except AKA, where the first usable address counts. Keywords, tested
// in this order:
//   SYSOP         the requesting sysop (50 characters)
//   AKA           the requester's address, its "@domain" dropped; missing
//                 parts from the own first AKA
//   REQUESTLIST   the request list (path as given)
//   RESPONSELIST  the response list to write (path as given)
//   SITE, LOCATION
//   PASSWORD      Protected when not empty
//   SYSTEMSTATUS  Listed when exactly "LISTED"
//   REMOTESTATUS  Protected when exactly "PROTECTED"
//   BAUD          the connection speed, decimal
//   "MAILER "     (with its blank), SERIALNUMBER, VERSION: the remote mailer
// Other lines are ignored; the SRIF file is only read. The paths are used as
// the mailer wrote them: a path longer than 255 characters makes the file
// invalid rather than naming another file.
//
// Command-line form ("RP <address> <sysop> <baud> <security> <response>
// [<request>]"): the sysop with "_" for each blank, the security word
// "SECURE" for a protected session; no request list means the response list
// names it too. The requester counts as listed.
//
// VIRF.$$$ (in SetupDir), written by the e-mail transport: the sender's
// e-mail address on the first line (60 characters kept), then request lines.
// The processor answers it as a request of an unknown system (a From address
// can be forged) and writes its response list under the same name.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "robots/freq.h"

namespace veldra {

// The processor command "RP": arguments is every argument after "RP", each
// followed by one blank.
void ProcessSrifRequest(const std::string& arguments);

// Fills the request processor's hooks (services, request commands, magic
// extras, reports and TICs), the processor's "RP" entry and the e-mail
// transport's file-request hook: what the program's main calls at start-up.
void RegisterFileRequests();

// ---- For tests ----

// Adds the names of one request line to entries, up to kMaxFreqEntries.
void ParseRequestLine(std::string_view line, std::vector<FreqEntryRec>& entries);
// The lines of a text as the request and SRIF readers take them (CR, LF and
// NUL end a line; CR LF and LF CR are one end). cutAt > 0 drops the
// characters of a line after the cutAt-th.
std::vector<std::string> SplitRequestText(std::string_view text, std::size_t cutAt);
// The SRIF keywords of a text into info; false when a path value is longer
// than 255 characters (the request is then invalid).
bool ParseSrifText(std::string_view text, FreqInfoRec& info);
// The content of VIRF.$$$: the e-mail address and the request lines.
void ParseVirfText(std::string_view text, std::string& email, std::vector<FreqEntryRec>& entries);
// Answers VIRF.$$$; true when its response list was written in its place.
bool ProcessVirfRequest();

}  // namespace veldra
