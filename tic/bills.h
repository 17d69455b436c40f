#pragma once
// The entry that describes the current imported file (CurTic, CurFileEcho,
// ImportedName/Size/Time): queued for the new-file reports, or appended to
// the bill file of the system that is charged for it (CurNode).
//
// A bill file is a sequence of whole 2749-byte ToBeRepRec records with no
// header, one per charged file, in the setup's bill directory. The BILL run
// (notices.h) reads it and erases it once the bill is posted.
#include <string>
#include <vector>

#include "datafiles/tic_rec.h"
#include "foundation/netaddr.h"

namespace veldra {

// The bill file of a node: bill directory + AddressFileCode in upper-case
// hex + ".BIL". While another node of the node list has the same code, the
// two would share that file and see each other's charges, so then each uses
// "Z-N-N-P.BIL" built from its full address.
std::string BillFileName(const netaddress& address);

// report: queued with AddToBeRep. Otherwise appended to CurNode's bill file,
// nothing when the TIC's cost is not above 0. A bill file that can be neither
// opened nor created is logged ("!"); a failed write after the open throws
// RunTimeError.
void AddBillOrReportEntry(bool report);

// The whole records of a bill file (a partial record at the end is not
// one); none when it cannot be read.
std::vector<ToBeRepRec> ReadBillFile(const std::string& path);

// Fills TicHooks.AddBillOrReportEntry.
void InstallBills();

// ---- For tests ----

// The entry of the current file.
void FillBillOrReportEntry(ToBeRepRec& rec);

}  // namespace veldra
