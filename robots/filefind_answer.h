#pragma once
// The answer pass of FileFind: the requests of the collection pass that can
// be answered have their search terms parsed, the BBS file areas of
// FILEAREA.VDR are read once for all of them through the file-database
// handlers (fdb_registry), and each request that found something gets one
// reply, from the area's template ("FILEFIND" unless it names another),
// posted to the area's reply target: a message base of any kind, a packet,
// an e-mail address or netmail. A reply target that lacks what its kind
// needs sends the reply into the request area's own base.
//
// A file entry whose size or date is 0 counts only when the file is found
// in the area's directory with a size above 0; the directory then gives its
// name, size and time. An area that searches no requested area number, or
// whose BBS type has no handler, finds nothing ("Unable to open FDB : ").
#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/msgunit.h"
#include "robots/filefind_request.h"

namespace veldra {

struct filerecord;

// The processor's FILEFIND command: the FileFind areas loaded, the message
// bases scanned, the mail bundles that the system's own flow files list
// scanned while the collection takes mail (ScanMailForFileFind: a bundle is
// erased once read, so none is read when no request of it could be kept),
// the requests answered, the areas freed. FILEAREA.VDR is opened (a
// recompile allowed) when nothing opened it before.
void RunFileFindCommand();

// ---- For tests ----

// Drops what cannot be answered, scans the file base, posts the replies and
// disposes of the requests.
void AnswerFileFindRequests();
// Every BBS file area that some request searches, entry by entry.
void ScanFileBaseForRequests();
void ResetFileFindAnswerForTests();

}  // namespace veldra
