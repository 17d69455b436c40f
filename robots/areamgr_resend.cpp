// %RESEND: files of a fileecho sent again to the acted-for system alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/byteset.h"
#include "foundation/crc32.h"
#include "foundation/exports.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "robots/areamgr.h"
#include "tic/forward.h"
#include "tic/tic_context.h"

namespace veldra {

namespace {

constexpr std::uint16_t kDescFromDatabase = 0x4000;

// A mask from a request names files of one directory: "*" and "?" are
// allowed, nothing that leaves the directory is.
bool IsBareMask(const std::string& mask) {
  // Wildcards are swapped for a plain letter so that the ordinary file name check can judge the
  // rest: "*.ZIP" is tested as "x.ZIP", while a path separator in the mask remains and is judged
  // as such.
  std::string probe = mask;
  std::replace(probe.begin(), probe.end(), '*', 'x');
  std::replace(probe.begin(), probe.end(), '?', 'x');
  return IsBareFileName(probe);
}

// Reads CurFileEcho, so the fileecho must be found first. One of three grounds is enough: the
// node's own groups, the public groups or an existing link. A pass-through fileecho is refused
// whatever the grounds.
bool Qualifies(const NodeMGRrec& node) {
  const FileMGRrec& e = *CurFileEcho;
  std::uint8_t flags = 0;
  const bool allowed = ByteSetContains(node.AuthGroups, e.Group) || ByteSetContains(Setup.PublicGroups, e.Group) ||
                       FindExportEntry(e.Links, node.Address, flags);
  return allowed && (e.Options.get() & kFoPassThrough) == 0;
}

// Counts the receivers among whom the file's cost is divided, following the fileecho's CostShare.
// The links are a list from 1 that ends at the first zone 0. With any other CostShare the count is
// 0, which ResendCost takes as no division.
int PayingReceivers() {
  const FileMGRrec e = *CurFileEcho;
  const NodeMGRrec saved = *CurNode;
  int count = 0;
  for (int i = 1; i <= kMaxExports && e.Links.at(i).address.zone != 0; ++i) {
    if (!(e.Links.at(i).flags & efSend)) continue;
    if (e.CostShare == kShareAll) {
      ++count;
    } else if (e.CostShare == kShareBilled) {
      FindNode(e.Links.at(i).address);
      if (NodeFound && CurNode->Billing == kBillingYes) ++count;
    }
  }
  // FindNode in the loop moves CurNode, which the caller still needs as the receiving node. It is
  // looked up again, then its fields are put back exactly as they were.
  FindNode(saved.Address);
  *CurNode = saved;
  return count;
}

double ResendCost(const NodeMGRrec& node, std::int32_t size, int payers) {
  const FileMGRrec& e = *CurFileEcho;
  if (node.Billing != kBillingYes || !ByteSetContains(node.BillGroups, e.Group)) return 0;
  const double price = e.FileCost.get();
  // Unit 0 charges per 100 kilobytes, unit 1 per megabyte, others a flat price. For 204800 bytes
  // at price 5, unit 0 gives 200 / 100 * 5 = 10.00, and four payers make it 2.50.
  double cost = e.CostUnit == 0 ? size / 1024.0 / 100.0 * price
              : e.CostUnit == 1 ? size / 1048576.0 * price
                                : price;
  if (payers != 0) cost /= payers;
  // Raised before rounding, since a share such as 0.004 would otherwise round to nothing.
  if (cost != 0 && cost < 0.01) cost = 0.01;
  return std::round(cost * 100.0) / 100.0;
}

void ResendEntry(AreaMgrRequest& r, AreaMgrResend& entry) {
  // The order matters: FindFileEcho loads the CurFileEcho that Qualifies reads. Each early return
  // leaves Done false, so a refused request is answered just like a missing file.
  if (!IsBareMask(entry.Mask) || !FindFileEcho(entry.Tag) || !Qualifies(*CurNode)) return;
  const std::string dir = WithSeparator(CurFileEcho->DestDir.str());
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) return;
  std::sort(names.begin(), names.end());
  std::vector<std::string> matching;
  for (const std::string& n : names) {
    platform::FileInfo info;
    if (IsBareFileName(n) && platform::DosMaskMatch(entry.Mask, n) && platform::LinkStatPath(dir + n, info) == 0 &&
        info.isRegular)
      matching.push_back(n);
  }
  if (matching.empty()) return;
  // Counted once before the loop, as the links are the same for every file and counting moves
  // CurNode for a while.
  const int payers = PayingReceivers();
  for (const std::string& name : matching) {
    platform::FileInfo info;
    if (platform::LinkStatPath(dir + name, info) != 0) continue;
    TICrec& tic = CurrentTic();
    // The TIC record is shared, so it is cleared to keep fields of the previous file out of this
    // one.
    std::memset(&tic, 0, sizeof tic);
    StringRecord description{};
    if (!GetFileDescription(description, dir, name, false, (CurFileEcho->Options.get() & kDescFromDatabase) != 0))
      continue;
    std::string desc(description.view());
    // A file without a description is not sent. Done is set after this point, so an entry whose
    // files all lack one is reported as not found.
    if (desc.empty()) continue;
    entry.Done = true;
    tic.Area.assign(CurFileEcho->Tag.view());
    tic.FileName.assign(name);
    tic.Size.set(static_cast<std::int32_t>(info.size));
    tic.FileDate.set(static_cast<std::int32_t>(info.mtime));
    tic.Crc.assign(HexLong(FileCrc32(dir + name)));
    tic.Origin = tic.From = tic.SeenBy[0] = Setup.Akas[0];
    // The resent file is the current file of forwarding (its TIC's Size, its
    // packages and announcement) and of billing alike.
    FoundDir = ImportedDir = dir;
    FoundName = ImportedName = name;
    FoundSize = ImportedSize = static_cast<std::int32_t>(info.size);
    FoundTime = ImportedTime = static_cast<std::int32_t>(info.mtime);
    const std::string first = desc.substr(0, desc.find('\r'));
    tic.Desc.assign(first);
    // LDesc gets the whole text, first line included, and just when there is more than one line.
    if (desc.size() > first.size()) StrToBuffer(desc, tic.LDesc, sizeof tic.LDesc);
    tic.Cost.set(ResendCost(*CurNode, static_cast<std::int32_t>(info.size), payers));
    // A list of one receiver; the zeroed second entry ends it, so the fileecho's other links get
    // nothing.
    ExportArray_type2 list{};
    list.at(1).address = CurNode->Address;
    list.at(1).flags = efSend;
    ForwardFileToLinks(list, false, "", 0, false, dir, name);
    WriteReplyLine(r, "Resent    : " + entry.Tag + ":" + name);
    MgrLog("%RESEND " + entry.Tag + ":" + name);
  }
}

}  // namespace

void ResendFiles(AreaMgrRequest& r) {
  for (AreaMgrResend& entry : r.Resends) ResendEntry(r, entry);
  // A second pass puts the failures after the lines of all files sent.
  for (const AreaMgrResend& entry : r.Resends) {
    if (entry.Done) continue;
    const std::string text = entry.Mask + " not found in fileecho " + entry.Tag;
    WriteReplyLine(r, text);
    MgrLog("%RESEND " + text);
  }
}

}  // namespace veldra
