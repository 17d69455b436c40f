#pragma once
// The TIC reader: fills the one parsed TIC of the run, CurTic, from a TIC
// file. A TIC is text, one "keyword value" item a line (FSC-0087): the
// keyword is compared without regard to case, with one trailing ":" dropped,
// and the value is the rest of the line after the first blank, trimmed
// except for LDESC, whose indentation is kept. Lines that begin with a blank,
// keywords with a tab in them and unknown keywords are ignored; lines are read
// up to 255 characters. The values and their encodings are those of TICrec
// (datafiles/tic_rec.h); the address lines are read here:
//   ORIGIN, FROM, TO  an address, the text from "@" on dropped, missing parts
//                     from the main address; FROM is also the run's sender;
//                     a TO with a "," in it is ignored;
//   SEENBY            blank-separated addresses, each relative to the one
//                     before (the first to the last seen-by address, or the
//                     main address);
//   PATH              the line is kept (35 at most) and the address in it,
//                     the word holding the first "/", joins the seen-by list,
//                     also when the line itself no longer fits.
// Nothing read is ever refused here: malformed numbers are 0, addresses take
// their missing parts from the default; validation judges the result.
#include <string>
#include <string_view>

#include "datafiles/tic_rec.h"
#include "foundation/netaddr.h"
#include "tic/tic_context.h"

namespace veldra {

// Clears CurTic and fills it from the file, then sets ReceivedName,
// ReceivedArea and ReceivedCrc. False (CurTic left empty) when the file is
// not a plain file that can be opened. A read error after the open is a
// run-time error.
bool ReadTicFile(TicRunContext& ctx, const std::string& path);

// ---- For tests ----

// Parses text (from "@" on dropped) against def and appends the address to
// CurTic's seen-by list unless it is there already or the list holds 512;
// true when it was appended.
bool AddSeenByAddress(std::string_view text, const netaddress& def);

}  // namespace veldra
