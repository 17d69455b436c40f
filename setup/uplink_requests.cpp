/*
 * Shows the requests in a pick list and removes the chosen one from the database.
 * EditUplinkRequests walks the Uplink records once and stores a line and an ordinal for each;
 * KeyAction turns the line under the bar back into its ordinal, and DeleteUplinkRequest walks
 * again to that record. Lines and ordinals have to change together, because a deletion shifts the
 * later ordinals.
 */
#include "setup/uplink_requests.h"

#include "foundation/dates.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/keys.h"

namespace veldra {

namespace {

constexpr char kHandled = static_cast<char>(255);

// The line of one request.
std::string UplinkRequestLine(const UplinkDbaseRec& rec) {
  return PadRight(rec.UplinkFlag != 0 ? "Conf" : "File", 6, ' ') + PadRight(rec.AreaTag.view(), 20, ' ') +
         PadRight(NetAddressToStr(rec.Requester), 20, ' ') + PadRight(NetAddressToStr(rec.Uplink), 20, ' ') +
         FileDateText(static_cast<DateType>(Setup.DateFormat), rec.RequestTime.get());
}

// Marks the k-th __Uplink record of VELDRA.DAT (from 1) deleted.
bool DeleteUplinkRequest(std::uint32_t k) {
  // Ordinals start at 1; the filler at RecordOfLine[0] is 0 and must match no record.
  if (k == 0) return false;
  UplinkDbaseRec rec;
  ZeroRecord(rec);
  std::uint16_t length = 0;
  bool found = FindFirstDbRecord(RecTypes::Uplink, rec, length);
  for (std::uint32_t n = 1; found && n < k; ++n) found = FindNextDbRecord(rec, length);
  // The delete takes no argument and works on the record where the walk stopped, so no other
  // database call may come between.
  return found && DeleteDbRecord();
}

}  // namespace

bool UplinkRequestList::HasLines() {
  LayoutCount = Count;
  return true;
}

void UplinkRequestList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  const bool del = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del;
  const std::int32_t n = top + row - 1;
  if (!del || Count == 0 || n < 1 || n > Count || static_cast<std::size_t>(n) >= RecordOfLine.size()) {
    key = kHandled;
    return;
  }
  const std::uint32_t k = RecordOfLine[static_cast<std::size_t>(n)];
  if (DeleteUplinkRequest(k)) {
    DeleteLine(row, top);
    // With {0, 1, 2, 3} and n = 2 the erase leaves {0, 1, 3}, and the loop lowers the 3 to 2.
    RecordOfLine.erase(RecordOfLine.begin() + n);
    // The requests after it are one place nearer the front now.
    for (std::size_t i = static_cast<std::size_t>(n); i < RecordOfLine.size(); ++i) --RecordOfLine[i];
  }
  key = ' ';
}

void EditUplinkRequests() {
  WorkFile work;
  const bool haveWork = CreateWorkFile(work);
  UplinkRequestList list;
  list.Init(haveWork ? &work : nullptr, "Uplink requests", 14);
  if (!haveWork) list.MaxLines = kMemoryListLines;
  list.NoNumbers = true;
  list.Header = " Type  Fileecho            Requested by        Requested from      Date";
  list.Legend = "~Del~ete";
  list.ActionKeys = MakeCharSet(" \r");
  UplinkDbaseRec rec;
  ZeroRecord(rec);
  std::uint16_t length = 0;
  std::uint32_t k = 0;
  for (bool found = FindFirstDbRecord(RecTypes::Uplink, rec, length); found;
       found = FindNextDbRecord(rec, length)) {
    ++k;
    list.AddLine(UplinkRequestLine(rec));
    list.RecordOfLine.push_back(k);
    // Clears the buffer so that nothing of this request can show up in the next line.
    ZeroRecord(rec);
  }
  std::uint16_t line = 1;
  list.Run(line);
  list.Clear();
  CloseWorkFile(work);
}

}  // namespace veldra
