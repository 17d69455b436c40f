/*
 * Turns the coded bytes of a node record into display words, checks a node form before it is
 * stored and keeps the billing day in step with the billing period. NodeCompressionName goes
 * through NodeArchiverNumber, so both treat an out-of-range code as archiver 5. The check leaves
 * the record as it is, whereas setting the period may move BillDay.
 */
#include "datafiles/node_rec.h"

namespace veldra {

std::string_view NodeStatusText(std::uint8_t status) {
  static constexpr std::string_view kWords[] = {"None", "Hold", "Crash", "Direct", "Hold Direct", "Crash Direct"};
  return status < 6 ? kWords[status] : std::string_view();
}

NodeFormCheck CheckNodeForm(const NodeMGRrec& node) {
  NodeFormCheck r;
  if (node.Address.zone.get() == 0) {
    r.ok = false;
    r.line1 = "A system address must be specified";
  } else if (node.SysopName.empty()) {
    r.ok = false;
    r.line1 = "A sysop name must be specified";
  } else if (node.Billing == kBillingYes && node.BillDay == 0 &&
             (node.BillPeriod == kBillMonthly || node.BillPeriod == kBillWeekly)) {
    r.ok = false;
    r.line1 = "You must define the day that bills should";
    r.line2 = node.BillPeriod == kBillMonthly ? "be sent. Accepted values are 1-28" : "be sent. Accepted values are 1-7";
  }
  return r;
}

void SetNodeBillPeriod(NodeMGRrec& node, std::uint8_t period) {
  node.BillPeriod = period;
  // Direct leaves the day untouched, even 0. For the others 0 is raised before the caps apply: day
  // 20 becomes 7 for weekly and 12 for yearly.
  if (period == kBillDirect) return;
  if (node.BillDay == 0) node.BillDay = 1;
  if (period == kBillWeekly && node.BillDay > 7) node.BillDay = 7;
  if (period == kBillYearly && node.BillDay > 12) node.BillDay = 12;
}

int NodeArchiverNumber(std::uint8_t compression) {
  // A value outside the setup's ten archivers would index past its table.
  return compression >= 1 && compression <= 10 ? compression : 5;
}

std::string NodeCompressionName(std::uint8_t compression, std::string_view archiverName) {
  switch (NodeArchiverNumber(compression)) {
    case 1: return "ARC";
    case 2: return "ARJ";
    case 3: return "LZH";
    case 4: return "PAK";
    case 5: return "ZIP";
    case 6: return "SQZ";
    // Reached for 7 to 10; substr keeps a shorter name whole, and an empty name gives an empty
    // result.
    default: return std::string(archiverName.substr(0, 3));
  }
}

}  // namespace veldra
