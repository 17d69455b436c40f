/*
 * Gathers area requests in the shared list PendingRequests and turns them into netmail to the
 * uplinks' robots, one message for an uplink each time the list is sent. Connect requests also
 * leave a database record, from which later runs repeat them. After the Queue functions,
 * SendPendingRequests must follow to post the list; the re-request and re-link runs fill and send
 * it themselves. Both clear it at their start, so queued items must be sent before either runs.
 */
#include "robots/uplink_requests.h"

#include <unordered_set>

#include "datafiles/data_access.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msgunit.h"
#include "msgbase/netmail_options.h"
#include "tic/run_stats.h"

namespace veldra {

std::vector<UplinkRequestItem> PendingRequests;

namespace {

constexpr int kUplinks = 20;
constexpr int kMaxFileEchosForRequests = 32000;

void Log(const std::string& text) { LogLine(16, LogSet::AreaMgr, '#', text); }

// n counts from 1, so uplink 1 is Setup.Uplinks[0]; callers must keep it within 1 to 20.
const UplinkRec& Uplink(std::uint8_t n) { return Setup.Uplinks[n - 1]; }

bool ServesConferences(const UplinkRec& u) { return (u.Options.get() & kUplinkServesConferences) != 0; }

UplinkDbaseRec MakeRecord(const std::string& tag, const std::string& description, std::uint8_t n,
                          const netaddress& requester) {
  UplinkDbaseRec rec{};
  rec.AreaTag.assign(tag);
  rec.Uplink = Uplink(n).Address;
  rec.Requester = requester;
  rec.RequestTime.set(MsgIdStamp());
  rec.Description.assign(description);
  rec.ResendCount.set(0);
  rec.UplinkFlag = ServesConferences(Uplink(n)) ? 1 : 0;
  return rec;
}

void AppendRecord(const UplinkDbaseRec& rec) {
  if (!AppendDbRecord(RecTypes::Uplink, sizeof rec, &rec)) Log("Unable to write " + DbaseFileName());
}

void WriteUplinkRequest(std::uint8_t n);

// Sends the list with one log line per uplink that has items.
void SendWithLog(const std::string& text) {
  for (int n = 1; n <= kUplinks; ++n) {
    bool has = false;
    for (const UplinkRequestItem& item : PendingRequests) has = has || item.Uplink == n;
    if (!has) continue;
    ++RunCounters.RobotRequests;
    Log(text + NetAddressToStr(Uplink(static_cast<std::uint8_t>(n)).Address));
    WriteUplinkRequest(static_cast<std::uint8_t>(n));
  }
  PendingRequests.clear();
}

void AddOrSend(UplinkRequestItem item, const std::string& text) {
  // A full list (255 items) is sent and emptied before the new item goes in, so an uplink may get
  // several messages in a long run.
  if (PendingRequests.size() >= kMaxPendingRequests) SendWithLog(text);
  PendingRequests.push_back(std::move(item));
}

// Rounds down below zero too: -1 gives (-1 - 86399) / 86400 = -1, where plain division would give
// 0 and merge the days on both sides of the epoch.
std::int64_t DayOf(std::int64_t localSeconds) {
  return localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400;
}

}  // namespace

std::uint8_t QueueConnectRequest(const std::string& tag, const std::string& description, std::uint8_t n,
                                 const netaddress& requester) {
  UplinkDbaseRec rec{};
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbRecord(RecTypes::Uplink, rec, length); ok; ok = FindNextDbRecord(rec, length)) {
    // The tag is compared before the list's limit, so a tag that already waits is accepted even
    // when the list is full, and no second message is queued.
    if (rec.AreaTag.view() == tag) {
      AppendRecord(MakeRecord(tag, description, n, requester));
      return 0;
    }
  }
  if (PendingRequests.size() >= kMaxPendingRequests) return 255;
  PendingRequests.push_back({tag, n, description, true});
  return 0;
}

bool QueueDisconnectRequest(const std::string& tag, const netaddress& address, bool conferences) {
  if (PendingRequests.size() >= kMaxPendingRequests) return false;
  for (int n = 1; n <= kUplinks; ++n) {
    const UplinkRec& u = Setup.Uplinks[n - 1];
    // Address alone is not enough: one system may be set up twice, for conferences and for
    // fileechos.
    if (CompareNetAddress(u.Address, address) && ServesConferences(u) == conferences) {
      PendingRequests.push_back({tag, static_cast<std::uint8_t>(n), "", false});
      return true;
    }
  }
  return false;
}

void SendPendingRequests(const netaddress& requester) {
  if (PendingRequests.empty()) return;
  for (int n = 1; n <= kUplinks; ++n) {
    bool has = false;
    for (const UplinkRequestItem& item : PendingRequests) has = has || item.Uplink == n;
    if (has) WriteUplinkRequest(static_cast<std::uint8_t>(n));
  }
  // Records are built from the same items, so this must come before the clear. Disconnect items
  // get none, as nothing is awaited for them.
  for (const UplinkRequestItem& item : PendingRequests)
    if (item.Connect) AppendRecord(MakeRecord(item.Tag, item.Description, item.Uplink, requester));
  PendingRequests.clear();
}

namespace {

// The request message of uplink n (1-20) with its items.
void WriteUplinkRequest(std::uint8_t n) {
  const UplinkRec& u = Uplink(n);
  std::uint8_t aka = u.AkaIndex;
  if (aka >= std::size(Setup.Akas)) aka = 0;
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[aka], u.Address, u.Password.view(), u.RobotName.view(), Setup.SysopName.view());
  FlavourTypeSet flavours = NetmailFlavours;
  flavours.Add(FlavourType::Pvt).Add(FlavourType::Lcl).Add(FlavourType::KillSent);
  if (u.Options.get() & uoDirect) flavours.Add(FlavourType::Direct);
  rec.Flavours = flavours;
  TextFile work;
  OpenMsgWorkFile(work);
  if (FileEchoCount < kMaxFileEchosForRequests) {
    for (const UplinkRequestItem& item : PendingRequests) {
      if (item.Uplink != n) continue;
      // For area TEST a connect gives "+TEST" or, without uoPlusPrefix, "TEST"; a disconnect gives
      // "-TEST".
      std::string line = item.Connect ? ((u.Options.get() & uoPlusPrefix) ? "+" : "") + item.Tag : "-" + item.Tag;
      line += '\r';
      WriteMsgLine(work, line);
    }
  }
  PostMessage(rec, work, false, MsgBaseType::Netmail, true, -1, true, Setup.TearLine);
}

}  // namespace

void ReRequestUplinks(bool all) {
  PendingRequests.clear();
  const std::int64_t now = MsgIdStamp();
  const std::int64_t today = DayOf(now);
  std::unordered_set<std::string> pending;
  UplinkDbaseRec rec{};
  std::uint16_t length = 0;
  for (bool ok = FindFirstDbRecord(RecTypes::Uplink, rec, length); ok; ok = FindNextDbRecord(rec, length)) {
    // Days are compared, not hours: with ReRequestDays 1, a request made at 23:59 is due again at
    // 00:00.
    const bool due = all || today - DayOf(rec.RequestTime.get()) >= Setup.ReRequestDays;
    if (!due) continue;
    // A limit of 0 repeats without end.
    if (Setup.ReRequestCount != 0 && rec.ResendCount.get() > Setup.ReRequestCount) {
      DeleteDbRecord();
      continue;
    }
    int uplink = 0;
    for (int n = 1; n <= kUplinks && uplink == 0; ++n) {
      const UplinkRec& u = Setup.Uplinks[n - 1];
      // The record has no uplink number, so the uplink is found by address and kind in the present
      // setup, the lowest number winning. With no match the record stays as it is.
      if (CompareNetAddress(u.Address, rec.Uplink) && ServesConferences(u) == (rec.UplinkFlag == 1)) uplink = n;
    }
    const std::string tag = rec.AreaTag.str();
    // Several requesters may wait for one tag; one item asks for them all, and the further records
    // keep their time and count.
    if (uplink == 0 || pending.count(tag)) continue;
    pending.insert(tag);
    AddOrSend({tag, static_cast<std::uint8_t>(uplink), rec.Description.str(), true}, "Re-sending uplink request to ");
    rec.RequestTime.set(static_cast<std::int32_t>(now));
    rec.ResendCount.set(static_cast<std::uint16_t>(rec.ResendCount.get() + 1));
    RewriteDbRecord(rec);
  }
  RemovedEchoDbaseRec removed{};
  for (bool ok = FindFirstDbRecord(RecTypes::RemovedEcho, removed, length); ok;
       ok = FindNextDbRecord(removed, length)) {
    VDDateTime day = removed.Removed;
    day.Hour.set(0);
    day.Min.set(0);
    day.Sec.set(0);
    // The day of removal counts from its midnight: an echo removed on day 100 with
    // AutoAddBlockDays 30 loses its record from day 130 on, whatever the hour.
    if (today - DayOf(CalendarToUnixTime(day, 0)) >= Setup.AutoAddBlockDays) DeleteDbRecord();
  }
  SendWithLog("Re-sending uplink request to ");
}

void ReLinkUplinks() {
  PendingRequests.clear();
  const std::string text = "Re-linking fileechos with ";
  auto visit = [&](const ExportArray& links, const std::string& tag, bool conferences) {
    for (int i = 1; i <= kMaxExports && links.at(i).address.zone != 0; ++i) {
      if (!(links.at(i).flags & efReceive)) continue;
      for (int n = 1; n <= kUplinks; ++n) {
        const UplinkRec& u = Setup.Uplinks[n - 1];
        if (ServesConferences(u) == conferences && CompareNetAddress(u.Address, links.at(i).address)) {
          AddOrSend({tag, static_cast<std::uint8_t>(n), "", true}, text);
          // One request per link: a second uplink with the same address and kind is not asked too.
          break;
        }
      }
    }
  };
  for (bool ok = SeekFileEcho(0, -1); ok; ok = SeekFileEcho(1, -1))
    visit(CurFileEcho->Links, CurFileEcho->Tag.str(), false);
  if (!CurEchoArea) CurEchoArea = std::make_unique<EchoMGRrec>();
  for (bool ok = SeekEchoArea(0, -1); ok; ok = SeekEchoArea(1, -1))
    visit(CurEchoArea->Links, CurEchoArea->Tag.str(), true);
  SendWithLog(text);
}

}  // namespace veldra
