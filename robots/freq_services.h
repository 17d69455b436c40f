#pragma once
// The four steps of a file request beyond the searches:
//   - services: a magic name of type mtService (password in its mask field,
//     the service name in its first tag field, the command line in its
//     second path field, the output directory in its first path field) runs
//     a program for the requester and sends the files it leaves in the
//     output directory;
//   - request commands of known systems: "%LIST", "%QUERY", "%STATUS",
//     "%UNLINKED" and "%HELP" are answered by a notice, sent back as a
//     message;
//   - request magic names (mtRequest: the mask of sent files in the mask
//     field, an extra report template in the first tag field, a path with a
//     mask of extra files in the second path field);
//   - a TIC beside each file of a fileecho area for a known system that
//     asks for TICs with requested files.
//
// A service runs without a shell. Its command line is split into words
// first; each "@" then takes the next requested name, "%S" the requester's
// sysop name (blanks as "_") and "%A" the requester's address, each value
// put in once and never read again. A name used there must be 1-40
// characters of letters, digits, ".", "_" and "-", not starting with "-";
// the sysop name is reduced to those characters. Any other name leaves the
// service unrun ("  Refused service argument"). Only files that appeared or
// changed in the output directory while the program ran are sent (deleted
// after sending), so what an earlier requester's run left never goes to
// the next one; they are not limited and not counted in FilesSent.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "datafiles/tic_rec.h"
#include "foundation/netaddr.h"
#include "robots/freq.h"

namespace veldra {

enum class RequestCommand : std::uint8_t { None, List, Query, Status, Unlinked, Help };

// Sends the notice that answers a request command to the requester, into
// packet (the request's report packet); set by the notices when they are
// part of the build. Without it request commands are not answered and the
// names are searched as files.
using RequestNoticeSender =
    std::function<void(RequestCommand command, const netaddress& requester, const std::string& packet)>;
void SetRequestNoticeSender(RequestNoticeSender sender);

// Gives a new TIC name (12 characters) that does not exist in the
// directory; set by the TIC writer. Without it TICs of requested files are
// named "RQ<number>.TIC".
using RequestTicNamer = std::function<std::string(const std::string& directory)>;
void SetRequestTicNamer(RequestTicNamer namer);

void ProcessServiceRequest(FreqContext& ctx);
void ProcessRequestCommand(FreqContext& ctx);
void SendMagicRequestFiles(FreqContext& ctx);
void SendRequestedFile(FreqContext& ctx, const ToBeRepRec& sent, const FileMGRrec& area);

// ---- For tests ----

// A requested name that may become a service argument.
bool IsServiceArgument(std::string_view name);
// The sysop name as a service argument: blanks as "_", other characters
// outside the allowed ones dropped.
std::string ServiceSysopArgument(std::string_view sysop);
void ResetFreqServicesForTests();

}  // namespace veldra
