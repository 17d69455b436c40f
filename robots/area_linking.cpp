/*
 * Links the node in CurNode to fileechos or conferences, or unlinks it, as an AreaMgr request
 * asks, and writes the outcome to the reply and the log. ConnectAreas handles the all-areas mode
 * first and the single area lines after it, so a line can still reverse what the mode did. Both
 * work on the global current area record, which a Seek or Find must have set before links are read
 * or changed. Areas not found here go to the uplinks, and the requests queued on the way are sent
 * at the end.
 */
#include "robots/area_linking.h"

#include <vector>

#include "datafiles/data_access.h"
#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/unixtime.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msgunit.h"
#include "robots/uplink_requests.h"

namespace veldra {

namespace {

// One area of the robot's kind: the current fileecho or conference.
struct AreaAccess {
  // Chooses the global record the methods work on: CurFileEcho when true, CurEchoArea when false.
  // The object holds no area itself, so a Seek or Find changes what the other methods return from
  // then on.
  bool file;
  bool Seek(int mode) const {
    if (file) return SeekFileEcho(mode, -1);
    // The conference record is created on first use, because the accessors below dereference
    // CurEchoArea without a test.
    if (!CurEchoArea) CurEchoArea = std::make_unique<EchoMGRrec>();
    return SeekEchoArea(mode, -1);
  }
  bool Find(const std::string& tag) const {
    if (file) return FindFileEcho(tag);
    if (!CurEchoArea) CurEchoArea = std::make_unique<EchoMGRrec>();
    return FindEchoArea(tag);
  }
  // A reference into the current record: changes to the links stay in memory until Update is
  // called.
  ExportArray& Links() const { return file ? CurFileEcho->Links : CurEchoArea->Links; }
  std::string Tag() const { return file ? CurFileEcho->Tag.str() : CurEchoArea->Tag.str(); }
  std::string Description() const { return file ? CurFileEcho->Comment.str() : CurEchoArea->Comment.str(); }
  std::uint8_t Group() const { return file ? CurFileEcho->Group : CurEchoArea->Group; }
  bool PassThrough() const {
    return ((file ? CurFileEcho->Options.get() : CurEchoArea->Options.get()) & 8) != 0;
  }
  void Update() const {
    if (file) UpdateFileEcho();
    else UpdateEchoArea();
  }
  void Delete() const {
    if (file) DeleteFileEcho();
    else DeleteEchoArea();
  }
};

struct Counts {
  int added = 0, removed = 0;
};

// One matching group set is enough: the node's own AuthGroups or the PublicGroups open to
// everyone.
bool MayUse(const AreaAccess& a) {
  return ByteSetContains(CurNode->AuthGroups, a.Group()) || ByteSetContains(Setup.PublicGroups, a.Group());
}

// The 1-based slot of CurNode in the area's links, skipping slots with zone 0 as empty. 256 means
// not linked, so callers compare the result with kMaxExports before using it as an index.
int ExportIndex(const AreaAccess& a) {
  const ExportArray& links = a.Links();
  for (int i = 1; i <= kMaxExports; ++i)
    if (links.at(i).address.zone != 0 && CompareNetAddress(links.at(i).address, CurNode->Address)) return i;
  return 256;
}

void Reply(AreaMgrRequest& r, const std::string& text) { WriteReplyLine(r, text); }

void ConnectArea(AreaMgrRequest& r, const AreaAccess& a, Counts& c) {
  // Conferences get both flag bits. For a fileecho RaidFlag2 == 1 gives bit value 2 and RaidFlag3
  // == 0 gives 1: values 1 and 0 make 3, while 0 and 0 make 1.
  std::uint8_t flags = 3;
  if (a.file) flags = static_cast<std::uint8_t>((CurFileEcho->RaidFlag2 == 1 ? 2 : 0) + (CurFileEcho->RaidFlag3 == 0 ? 1 : 0));
  const std::string tag = a.Tag();
  // When the entry can't be added the area is neither written back nor counted; the node only gets
  // the reason.
  if (!AddExportEntry(a.Links(), CurNode->Address, flags)) {
    const std::string text = "Unable to add: " + tag + " (too many connected systems)";
    MgrLog(text);
    Reply(r, text);
    return;
  }
  MgrLog("Adding: " + tag);
  Reply(r, "Added  : " + tag + ", " + a.Description());
  a.Update();
  ++c.added;
}

void DisconnectArea(AreaMgrRequest& r, const AreaAccess& a, Counts& c) {
  // Copied now, since the tag is still needed for the log and the removal record after the area
  // has been deleted.
  const std::string tag = a.Tag();
  const int i = ExportIndex(a);
  // The range test must come first, because index 256 (not linked) is no valid slot.
  if (i <= kMaxExports && (a.Links().at(i).flags & efMandatory)) {
    Reply(r, PadRight(tag, 40, ' ') + " not removed (mandatory area)");
    return;
  }
  RemoveExportEntry(a.Links(), CurNode->Address);
  MgrLog("Removing: " + tag);
  Reply(r, "Removed: " + tag + ", " + a.Description());
  const std::string kind = a.file ? "fileecho" : "conference";
  // Counted after the node's own entry is gone: a pass-through area without a remaining efSend
  // link has nobody left to feed.
  if (a.PassThrough() && CountExportEntries(a.Links(), efSend) == 0 && Setup.AutoRemovePassThru) {
    MgrLog("No systems receiving files for passthru fileecho: " + tag);
    // The first remaining link is taken as the uplink to disconnect from. Node number 0 there
    // means no request is queued.
    const netaddress first = a.Links().at(1).address;
    if (first.node == 0) {
      MgrLog("Removing " + kind);
    } else if (QueueDisconnectRequest(tag, first, !a.file)) {
      MgrLog("Removing " + kind + " by uplink");
    } else {
      MgrLog("Unable to remove " + kind + " by uplink, system not defined in uplink menu");
    }
    // The area goes even when no disconnect request could be queued; that case only changes the
    // log line.
    a.Delete();
    // Keeps a record of the removed area's tag and removal time in the database.
    RemovedEchoDbaseRec rec{};
    rec.AreaTag.assign(tag);
    UnixTimeToCalendar(MsgIdStamp(), rec.Removed, 0);
    AppendDbRecord(RecTypes::RemovedEcho, sizeof rec, &rec);
  } else {
    a.Update();
  }
  ++c.removed;
}

// True as soon as one of the 256 possible group numbers is in both sets; two empty sets share
// nothing.
bool SharesGroup(const GroupArray& a, const GroupArray& b) {
  for (int g = 0; g < 256; ++g)
    if (ByteSetContains(a, static_cast<std::uint8_t>(g)) && ByteSetContains(b, static_cast<std::uint8_t>(g)))
      return true;
  return false;
}

// The uplink's offer of tag and its description from the area list.
bool UplinkOffers(const UplinkRec& u, const std::string& tag, std::string& description) {
  // Cleared first, so an uplink accepted without a list hit doesn't pass on an older description.
  description.clear();
  const bool any = (u.Options.get() & uoCarriesAll) != 0;
  if (!any && u.AreaListFile.empty()) return false;
  // The list is searched even for an uplink that carries everything, since a hit also supplies the
  // description.
  if (!u.AreaListFile.empty()) {
    std::string dir = Setup.UplinkListPath.str();
    if (FindAreaInList(dir + u.AreaListFile.str(), tag, (u.Options.get() & uoKeywordList) ? 1 : 0, description))
      return true;
  }
  return any;
}

// Tries the uplinks in setup order and stops at the first that serves this kind of area, shares a
// group with the node and offers the tag. Without ForwardRequests, or without such an uplink, the
// area is reported as unknown.
void RequestFromUplink(AreaMgrRequest& r, const std::string& tag) {
  if (CurNode->ForwardRequests) {
    for (int n = 1; n <= 20; ++n) {
      const UplinkRec& u = Setup.Uplinks[n - 1];
      if (u.Address.zone == 0) continue;
      // Skips uplinks of the other kind: with FileRobot true those that serve conferences, with it
      // false those that don't.
      if (((u.Options.get() & kUplinkServesConferences) != 0) == r.FileRobot) continue;
      if (!SharesGroup(u.Groups, CurNode->AuthGroups)) continue;
      std::string description;
      if (!UplinkOffers(u, tag, description)) continue;
      // A nonzero result ends the search without a reply line, and later uplinks aren't tried.
      if (QueueConnectRequest(tag, description, static_cast<std::uint8_t>(n), CurNode->Address) != 0) return;
      Reply(r, "Not available: " + tag + " requested from uplink");
      MgrLog("Not available: " + tag + " requested from " + NetAddressToStr(u.Address));
      return;
    }
  }
  Reply(r, "Unknown: " + tag);
  MgrLog("Unknown: " + tag);
}

}  // namespace

void ConnectAreas(AreaMgrRequest& r) {
  const AreaAccess a{r.FileRobot};
  Counts c;
  // Only %+ALL depends on command bit 0; %-ALL is carried out whatever that bit says.
  if (r.AllMode == 2 || (r.AllMode == 1 && (Setup.AreaMgrCommands.get() & 1))) {
    MgrLog(r.AllMode == 1 ? "%+ALL" : "%-ALL");
    // Removing a pass-through area changes the list under the walk: the
    // areas to leave are gathered first.
    std::vector<std::string> leave;
    for (bool ok = a.Seek(0); ok && r.Areas.size() < kMaxAreaLines; ok = a.Seek(1)) {
      const bool connected = ExportIndex(a) <= kMaxExports;
      if (r.AllMode == 1 && !connected && MayUse(a)) ConnectArea(r, a, c);
      if (r.AllMode == 2 && connected) leave.push_back(a.Tag());
    }
    // Find makes the area current again, as DisconnectArea works on the current record and the
    // walk has moved past it.
    for (const std::string& tag : leave)
      if (a.Find(tag)) DisconnectArea(r, a, c);
  } else if (r.AllMode == 1) {
    DisabledCommand(r, "%+ALL");
  }
  for (const AreaMgrAreaLine& line : r.Areas) {
    if (!a.Find(line.Tag)) {
      // A disconnect line for an area that doesn't exist here is passed over without a reply.
      if (line.Connect) RequestFromUplink(r, line.Tag);
      continue;
    }
    const bool connected = ExportIndex(a) <= kMaxExports;
    if (!line.Connect) {
      if (!connected) {
        Reply(r, "Already disconnected: " + line.Tag);
        MgrLog("Already disconnected: " + line.Tag);
      } else {
        DisconnectArea(r, a, c);
      }
    } else if (connected) {
      Reply(r, "Already connected: " + line.Tag);
      MgrLog("Already connected: " + line.Tag);
    } else if (MayUse(a)) {
      ConnectArea(r, a, c);
    } else {
      Reply(r, "Unauthorized area: " + line.Tag);
    }
  }
  const std::string kind = r.FileRobot ? " fileecho(s) " : " conference(s) ";
  Reply(r, "");
  Reply(r, std::to_string(c.added) + kind + "added");
  Reply(r, std::to_string(c.removed) + kind + "removed");
  Reply(r, "");
  Reply(r, "");
  // Sends what RequestFromUplink and DisconnectArea have queued, so it has to follow both loops.
  SendPendingRequests(CurNode->Address);
  // Processing tests this flag after ConnectAreas returns, so the node also gets a query notice
  // showing its links.
  r.Query = true;
}

}  // namespace veldra
