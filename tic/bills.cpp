#include "tic/bills.h"

#include <cstring>
#include <memory>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/address_file_code.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "tic/tic_context.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"
#include "tic/newfile_queue.h"
#include "tic/tic_run_journal.h"

namespace veldra {

namespace p = platform;

std::string BillFileName(const netaddress& address) {
  const std::uint32_t code = AddressFileCode(address);
  bool shared = false;
  for (const NodeItemOBJ& item : NodeIndex)
    if (!CompareNetAddress(item.Address, address) && AddressFileCode(item.Address) == code) {
      shared = true;
      break;
    }
  const std::string dir = Setup.BillPath.str();
  if (!shared) return dir + HexLong(code) + ".BIL";
  return dir + std::to_string(address.zone.get()) + "-" + std::to_string(address.net.get()) + "-" +
         std::to_string(address.node.get()) + "-" + std::to_string(address.point.get()) + ".BIL";
}

void FillBillOrReportEntry(ToBeRepRec& rec) {
  FillTicItem(rec, ImportedName, ImportedSize, ImportedTime);
  const FileMGRrec& echo = *CurFileEcho;
  const TICrec& tic = *CurTic;
  if (echo.Options.get() & kFoTakeMagic) rec.MagicName.assign(tic.MagicName.view());
  rec.Cost.set(tic.Cost.get());
  rec.UnitCost.set(echo.FileCost.get());
  rec.UnitSize = echo.CostUnit;
  rec.DescLength.set(0);
  rec.PassThru = (echo.Options.get() & kFoPassThrough) != 0;
}

namespace {

void AppendBillEntry(const ToBeRepRec& rec) {
  const std::string name = BillFileName(CurNode->Address);
  p::File file;
  if (OpenFileRetry(file, name, true) != 0) {
    LogLine(2, LogSet::Main, '!',
            "Unable to write bill entry for " + NetAddressToStr(CurNode->Address) + " (" + name + ")");
    return;
  }
  std::uint64_t size = 0;
  CheckResult(file.Size(size), "Size " + name);
  // A record cut short by a run that was killed is no charge: the next one
  // takes its place.
  const std::uint64_t whole = size - size % sizeof(ToBeRepRec);
  CheckResult(file.WriteAt(whole, &rec, sizeof rec), "Write " + name);
  if (whole != size) CheckResult(file.TruncateTo(whole + sizeof rec), "Write " + name);
  CheckResult(file.Close(), "Close " + name);
}

// The bill file already charges this very file (name, area, size, date and
// CRC): a run killed after billing it and before it could take the credit
// leaves the entry, and the recovery charges the credit alone.
bool BillFileHolds(const ToBeRepRec& rec) {
  for (const ToBeRepRec& had : ReadBillFile(BillFileName(CurNode->Address)))
    if (had.FileName.view() == rec.FileName.view() && had.Area.view() == rec.Area.view() &&
        had.Size.get() == rec.Size.get() && had.FileDate.get() == rec.FileDate.get() &&
        had.Crc.get() == rec.Crc.get())
      return true;
  return false;
}

}  // namespace

void AddBillOrReportEntry(bool report) {
  if (!CurTic || !CurFileEcho) return;
  if (!report && CurTic->Cost.get() <= 0) return;
  auto rec = std::make_unique<ToBeRepRec>();
  FillBillOrReportEntry(*rec);
  if (report) {
    AddToBeRep(*rec);
    return;
  }
  if (!CurNode) return;
  if (TicRecoveryRunning() && BillFileHolds(*rec)) return;
  AppendBillEntry(*rec);
}

namespace {

// The whole records of a bill file's bytes (a partial record at the end is
// not one).
std::vector<ToBeRepRec> ParseBillEntries(const std::string& bytes) {
  std::vector<ToBeRepRec> out(bytes.size() / sizeof(ToBeRepRec));
  for (std::size_t i = 0; i < out.size(); ++i)
    std::memcpy(static_cast<void*>(&out[i]), bytes.data() + i * sizeof(ToBeRepRec), sizeof(ToBeRepRec));
  for (ToBeRepRec& rec : out) rec.Description[sizeof rec.Description - 1] = 0;
  return out;
}

}  // namespace

std::vector<ToBeRepRec> ReadBillFile(const std::string& path) {
  std::string bytes;
  if (p::ReadWholeFile(path, bytes) != 0) return {};
  return ParseBillEntries(bytes);
}

void InstallBills() { TicHooks.AddBillOrReportEntry = AddBillOrReportEntry; }

}  // namespace veldra
