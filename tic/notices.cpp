/*
 * Turns report templates into netmail or e-mail notices for selected nodes: notify lists, bills,
 * robot replies and credit messages. SendNotifications loads the template once and hands the
 * chosen nodes, one at a time through CurNode, to GenerateNotification, which tests whether a
 * notice is wanted, has WriteNotice build and post it, and then does the bookkeeping for bills.
 * The text comes from NoticeBody, which feeds the template's blocks with areas, bill entries or
 * pending requests. The steps share g_run, CurNode, NotifyAddress and the loaded template, so a
 * call made from inside another must put these back. The area lists are cached until the outermost
 * call ends.
 */
#include "tic/notices.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/aka_choice.h"
#include "foundation/dates.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"
#include "reports/template_engine.h"
#include "reports/template_feed.h"
#include "tic/bills.h"
#include "tic/command_line.h"
#include "tic/forward.h"
#include "tic/processor_entries.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"

namespace veldra {

namespace {

namespace p = platform;

// An area with this bit is listed to a node even when the node has no link to it.
constexpr std::uint16_t kOptionAlwaysListed = 0x0040;
constexpr std::uint16_t kOptionPassThrough = 0x0008;

struct KindInfo {
  const char* templateName;
  const char* logText;  // "" for the texts built with the address
};

// Indexed by the numeric value of NoticeKind, so the rows must stay in the order of that enum. The
// kinds with an empty logText have a case of their own in LogNotice.
const KindInfo kKinds[12] = {
    {"NOTIFY", ""},       {"QUERY", "%QUERY"},   {"UNLINKED", "%UNLINKED"}, {"LIST", "%LIST"},
    {"STATUS", "%STATUS"}, {"FILEMGR", "%HELP"},  {"WARNING", ""},           {"STOP", ""},
    {"BILL", ""},          {"PAUSE", "%PAUSE"},   {"RESUME", "%RESUME"},     {"AREAMGR", "%HELP"},
};

// The remainder keeps a number outside the enum within the table: 12 would give the row of NOTIFY.
const KindInfo& Info(NoticeKind kind) { return kKinds[static_cast<std::size_t>(kind) % 12]; }

// The zone alone decides: an address with zone 0 stands for "no system", whatever its other parts
// hold.
bool IsZero(const netaddress& a) { return a.zone.get() == 0; }

// The parts go from signed to unsigned, so a wildcard of -1 comes out as the plain number 65535
// and no longer acts as a wildcard.
netaddress ToAddress(const netaddressspec& s) {
  return MakeNetAddress(static_cast<std::uint16_t>(s.zone.get()), static_cast<std::uint16_t>(s.net.get()),
                        static_cast<std::uint16_t>(s.node.get()), static_cast<std::uint16_t>(s.point.get()));
}

bool AllWildcards(const netaddressspec& s) {
  return s.zone.get() == -1 && s.net.get() == -1 && s.node.get() == -1 && s.point.get() == -1;
}

bool AnyWildcard(const netaddressspec& s) {
  return s.zone.get() == -1 || s.net.get() == -1 || s.node.get() == -1 || s.point.get() == -1;
}

struct Today {
  std::uint16_t year = 0, month = 0, day = 0, dayOfYear = 0, weekday = 0;
};

Today Now() {
  VDDateTime dt{};
  GetNowCalendar(dt);
  Today t;
  t.year = dt.Year.get();
  t.month = dt.Month.get();
  t.day = dt.Day.get();
  t.dayOfYear = DayOfYear(GetCurrentFileTime());
  t.weekday = GetWeekday();
  return t;
}

// The monthly average of a total, with the first and the current month both counted. A total of
// 100 begun in March 24 and shown in February 2025 gives 1 * 12 + (2 - 3) + 1 = 12 months and the
// text for 9. Without a start year or month the total itself is shown.
std::string AverageText(std::uint32_t count, std::uint8_t startYear, std::uint8_t startMonth, const Today& t) {
  if (startYear == 0 || startMonth == 0) return NumToStrSep(static_cast<std::int32_t>(count)).substr(0, 10);
  // Only two digits of the year are compared, so a century may lie between them: from 99 to 2001
  // is 1 - 99 = -98, and adding 100 gives 2 years.
  int years = static_cast<int>(t.year % 100) - startYear;
  if (years < 0) years += 100;
  // Signed: from March of last year to February is twelve months, not fourteen.
  int months = years * 12 + (static_cast<int>(t.month) - startMonth) + 1;
  // A start month later than today's would give zero or less and must not reach the division.
  if (months < 1) months = 1;
  // Rounded up, so that an area with few files does not show 0: 100 / 12 is 8 with a remainder,
  // hence 9.
  const std::uint32_t avg = count / static_cast<std::uint32_t>(months) + (count % months != 0 ? 1 : 0);
  return NumToStrSep(static_cast<std::int32_t>(avg)).substr(0, 10);
}

// The state of one SendNotifications call.
struct NoticeRun {
  NoticeKind kind;
  netaddress about;
  std::string replyId;
  bool allNodes;
  MsgBaseType base;
  std::string templateName;
  // Index into Setup.Akas, chosen anew for each recipient by GenerateNotification before the
  // message is built.
  std::uint8_t aka = 0;
  std::string packet;
};

// The innermost call in progress, null outside SendNotifications. It points to a local variable of
// that call, which therefore has to restore the outer pointer on every return.
NoticeRun* g_run = nullptr;

// The area records, read once for all the notices of a run of
// SendNotifications: a notify list for every node over every area would
// otherwise read each record once per node.
std::vector<FileMGRrec> g_fileEchoes;
std::vector<EchoMGRrec> g_echoAreas;
// Flags apart from the vectors, so that a list that turned out empty is not read again for the
// next node.
bool g_fileEchoesRead = false;
bool g_echoAreasRead = false;

// Reading goes through the shared CurFileEcho, so record and index are put back afterwards. The
// item functions keep references into the returned vector; it must not change until the outermost
// SendNotifications is done. If the list is not open, the result stays empty for the rest of that
// call.
const std::vector<FileMGRrec>& CachedFileEchoes() {
  if (!g_fileEchoesRead) {
    g_fileEchoesRead = true;
    if (FileEchoListOpen) {
      if (!CurFileEcho) CurFileEcho = std::make_unique<FileMGRrec>();
      const FileMGRrec keep = *CurFileEcho;
      const int keepIndex = CurFileEchoIndex;
      for (int i = 0; i < FileEchoCount && ReadFileEcho(i); ++i) g_fileEchoes.push_back(*CurFileEcho);
      *CurFileEcho = keep;
      CurFileEchoIndex = keepIndex;
    }
  }
  return g_fileEchoes;
}

const std::vector<EchoMGRrec>& CachedEchoAreas() {
  if (!g_echoAreasRead) {
    g_echoAreasRead = true;
    if (!CurEchoArea) CurEchoArea = std::make_unique<EchoMGRrec>();
    const EchoMGRrec keep = *CurEchoArea;
    const int keepIndex = CurEchoAreaIndex;
    // While the list is not opened its count cannot be used, so record 0 is tried regardless; from
    // record 1 on the count decides. The first failing read ends the list.
    for (int i = 0; (i < EchoAreaCount || (!EchoAreaListOpened && i == 0)) && ReadEchoArea(i); ++i)
      g_echoAreas.push_back(*CurEchoArea);
    *CurEchoArea = keep;
    CurEchoAreaIndex = keepIndex;
  }
  return g_echoAreas;
}

// The outermost SendNotifications keeps the caller's current area records
// (forwarding sends its credit notices in the middle of a file) and forgets
// the cached lists at its end.
class AreaRecordsKept {
 public:
  // Does nothing for a nested call: the outer one still needs the cached lists and does the
  // restoring itself.
  explicit AreaRecordsKept(bool outermost) : outermost_(outermost) {
    if (!outermost_) return;
    if (CurFileEcho) echo_ = std::make_unique<FileMGRrec>(*CurFileEcho);
    if (CurEchoArea) area_ = std::make_unique<EchoMGRrec>(*CurEchoArea);
  }
  ~AreaRecordsKept() {
    if (!outermost_) return;
    if (echo_ && CurFileEcho) *CurFileEcho = *echo_;
    if (area_ && CurEchoArea) *CurEchoArea = *area_;
    g_fileEchoes.clear();
    g_echoAreas.clear();
    g_fileEchoesRead = g_echoAreasRead = false;
  }
  AreaRecordsKept(const AreaRecordsKept&) = delete;
  AreaRecordsKept& operator=(const AreaRecordsKept&) = delete;

 private:
  bool outermost_;
  std::unique_ptr<FileMGRrec> echo_;
  std::unique_ptr<EchoMGRrec> area_;
};

// Posted is the one result after which GenerateNotification logs the notice and changes billing
// data. NoOutput means that the template asked for no message.
enum class NoticeResult : std::uint8_t { Posted, NoOutput, Failed };

// ---- The body ----
class NoticeBody : public TemplateFeeder {
 public:
  NoticeBody(TextFile& work, p::File* copy, const NodeMGRrec& node) : work_(work), copy_(copy), node_(node) {}

  // Each round feeds the template up to its next active block at level 1 and repeats that block
  // for the matching items. The variables and flags are set back first, because the items of the
  // round before may have changed them. The body ends when no block becomes active, when feeding
  // stops inside one, or at a block kind not handled here.
  void Write() {
    for (;;) {
      SetTemplateVar("PFILEECHO", "null");
      TemplateState.BlocksEnabled = true;
      TemplateState.AreaKnown = true;
      TemplateState.NodeKnown = true;
      if (!FeedUntilActive(1)) return;
      const std::uint8_t kind = TemplateBlockAt(1).Kind;
      bool more = true;
      switch (kind) {
        case tbGroup: more = FeedGroups(); break;
        // Group -1 asks for the areas of all groups that GroupFilter lets through.
        case tbArea: more = FeedItems(1, FileEchoItems(-1)); break;
        case tbConf: more = FeedItems(1, EchoAreaItems(-1)); break;
        case tbBill: more = FeedItems(1, BillItems()); break;
        case tbPending: more = FeedItems(1, PendingItems()); break;
        default: return;
      }
      if (!more) return;
    }
  }

 private:
  using Item = std::function<void()>;

  // The invoice copy is a plain text file, so a line feed is added after each carriage return for
  // it. When writing the copy fails it is closed, and the following pieces go into the message
  // alone.
  void WritePiece(std::string& piece) override {
    if (copy_ && copy_->IsOpen()) {
      std::string text;
      for (char c : piece) {
        text += c;
        if (c == '\r') text += '\n';
      }
      if (copy_->Write(text.data(), text.size()) != 0) copy_->Close();
    }
    WriteMsgLine(work_, piece);
  }
  // Runs one template block once per item: fill sets the values its macros show, then the block is
  // fed to its end. An empty list skips the block. A false result means that feeding stopped
  // early, and the callers then end the body; the lock is released on that way out too.
  bool FeedItems(int level, const std::vector<Item>& items) {
    if (items.empty()) return SkipBlock(level);
    for (const Item& fill : items) {
      fill();
      LockTemplateBlocks(true);
      if (!FeedUntilEnded(level)) {
        LockTemplateBlocks(false);
        return false;
      }
    }
    LockTemplateBlocks(false);
    TemplateBlockAt(level).Active = false;
    return true;
  }

  // Feeds the outer block once per group, in ascending order, and the area blocks nested in it
  // with the areas of that group alone.
  bool FeedGroups() {
    // Only the groups that list something for the node: a heading for each
    // of 256 empty groups helps nobody.
    ByteSet listed;
    // The two lists name a group once per area; the set reduces that. Areas in groups 5, 5 and 2
    // give the headings 2 and 5.
    for (const auto& list : {FileEchoGroups(), EchoAreaGroups()})
      for (std::uint8_t g : list) listed.add(g);
    std::vector<std::uint8_t> groups;
    for (int g = 0; g < 256; ++g)
      if (GroupFilter.has(static_cast<std::uint8_t>(g)) && listed.has(static_cast<std::uint8_t>(g)))
        groups.push_back(static_cast<std::uint8_t>(g));
    BlockRecord& outer = TemplateBlockAt(1);
    // An empty item list makes FeedItems skip the whole block.
    if (groups.empty()) return FeedItems(1, {});
    for (std::uint8_t g : groups) {
      TemplateState.Item.Group = g;
      LockTemplateBlocks(false);
      do {
        if (!Piece()) return false;
        // A block has opened inside the group block. It is repeated here for its own items before
        // the outer block goes on; a kind other than tbArea gets the echomail areas.
        if (TemplateState.BlockDepth > 1 && TemplateBlockAt(2).Active) {
          const bool more = TemplateBlockAt(2).Kind == tbArea ? FeedItems(2, FileEchoItems(g))
                                                              : FeedItems(2, EchoAreaItems(g));
          if (!more) return false;
          LockTemplateBlocks(false);
        }
      } while (!outer.Ended);
    }
    LockTemplateBlocks(false);
    outer.Active = false;
    return true;
  }

  // The status of the node in an area's links; the first entry with its
  // address counts.
  std::uint8_t LinkStatus(const ExportArray& links) const {
    // The low two bits of the flags are the link status; 0 is also the answer for a node without
    // an entry.
    for (const ExportEntry& e : links.entries)
      if (CompareNetAddress(e.address, node_.Address)) return e.flags & 3;
    return 0;
  }
  // Without a link the mark tells whether the node could have one: a blank when the group is
  // public or among the node's authorized groups, '-' otherwise.
  char EchoStatChar(std::uint8_t status, std::uint8_t group) const {
    switch (status) {
      case 3: return '&';
      case 1: return '+';
      case 2: return '*';
      default: return node_.AuthGroups.has(group) || Setup.PublicGroups.has(group) ? ' ' : '-';
    }
  }
  void FillAreaItem(std::uint8_t group, std::string_view tag, std::string_view desc, std::uint16_t options,
                    std::uint8_t status) {
    ToBeRepRec& item = TemplateState.Item;
    // Clears what the item before left behind, such as its costs. Callers therefore set their
    // additional fields after this call, not before.
    ZeroRecord(item);
    item.Group = group;
    item.Area.assign(tag);
    item.AreaDesc.assign(desc.substr(0, 50));
    item.PassThru = (options & kOptionPassThrough) != 0;
    TemplateState.EchoStat.Status = EchoStatChar(status, group);
  }

  template <class Rec>
  bool Listed(const Rec& r) const {
    // The same test as in FileEchoItems and EchoAreaItems. They have to agree, or a group would
    // get a heading without areas, or areas would lack their group.
    return LinkStatus(r.Links) != 0 || (r.Options.get() & kOptionAlwaysListed);
  }
  std::vector<std::uint8_t> FileEchoGroups() {
    std::vector<std::uint8_t> groups;
    for (const FileMGRrec& r : CachedFileEchoes())
      if (Listed(r)) groups.push_back(r.Group);
    return groups;
  }
  std::vector<std::uint8_t> EchoAreaGroups() {
    std::vector<std::uint8_t> groups;
    for (const EchoMGRrec& r : CachedEchoAreas())
      if (Listed(r)) groups.push_back(r.Group);
    return groups;
  }

  // Selects the areas now but fills the template's values later, when FeedItems reaches the item,
  // since all items share one TemplateState. A group of 0 or more is matched exactly, without
  // GroupFilter, which FeedGroups has applied already.
  std::vector<Item> FileEchoItems(int group) {
    std::vector<Item> items;
    const Today t = Now();
    const std::vector<FileMGRrec>& all = CachedFileEchoes();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const FileMGRrec& e = all[i];
      if (group >= 0 ? e.Group != group : !GroupFilter.has(e.Group)) continue;
      const std::uint8_t status = LinkStatus(e.Links);
      if (status == 0 && !(e.Options.get() & kOptionAlwaysListed)) continue;
      items.push_back([this, &e, status, t] {
        // The fileecho macros show CurFileEcho; SendNotifications puts the
        // caller's record back.
        if (CurFileEcho) *CurFileEcho = e;
        FillAreaItem(e.Group, e.Tag.view(), e.Comment.view(), e.Options.get(), status);
        TemplateState.Item.UnitSize = e.CostUnit;
        TemplateState.Item.UnitCost = e.FileCost;
        TemplateState.EchoStat.AvgFiles.assign(AverageText(e.FilesIn.get(), e.StatYear, e.StatMonth, t));
        TemplateState.EchoStat.AvgKB.assign(AverageText(e.KBytesIn.get(), e.StatYear, e.StatMonth, t));
      });
    }
    return items;
  }

  std::vector<Item> EchoAreaItems(int group) {
    std::vector<Item> items;
    const std::vector<EchoMGRrec>& all = CachedEchoAreas();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const EchoMGRrec& e = all[i];
      if (group >= 0 ? e.Group != group : !GroupFilter.has(e.Group)) continue;
      const std::uint8_t status = LinkStatus(e.Links);
      if (status == 0 && !(e.Options.get() & kOptionAlwaysListed)) continue;
      items.push_back([this, &e, status] {
        if (CurEchoArea) *CurEchoArea = e;
        FillAreaItem(e.Group, e.Tag.view(), e.Comment.view(), e.Options.get(), status);
        // The averages lie outside the record that FillAreaItem clears, so those of a fileecho
        // shown earlier would remain without this.
        TemplateState.EchoStat.AvgFiles.assign("");
        TemplateState.EchoStat.AvgKB.assign("");
      });
    }
    return items;
  }

  // The functions run after this method has returned; the shared pointer they hold keeps the
  // entries alive until then.
  std::vector<Item> BillItems() {
    auto entries = std::make_shared<std::vector<ToBeRepRec>>(ReadBillFile(BillFileName(node_.Address)));
    std::vector<Item> items;
    for (std::size_t i = 0; i < entries->size(); ++i)
      items.push_back([entries, i] { TemplateState.Item = (*entries)[i]; });
    return items;
  }

  // The uplink requests made by this node. The texts are copied out for each item because the next
  // read overwrites rec.
  std::vector<Item> PendingItems() {
    std::vector<Item> items;
    UplinkDbaseRec rec{};
    std::uint16_t length = 0;
    for (bool found = FindFirstDbRecord(RecTypes::Uplink, rec, length); found;
         found = FindNextDbRecord(rec, length)) {
      if (!CompareNetAddress(rec.Requester, node_.Address)) continue;
      const std::string tag = rec.AreaTag.str();
      const std::string desc = rec.Description.empty() ? std::string("<Not yet known>") : rec.Description.str();
      const std::string date =
          FileDateText(static_cast<DateType>(Setup.DateFormat), static_cast<std::int64_t>(rec.RequestTime.get()));
      items.push_back([tag, desc, date] {
        SetTemplateVar("PFILEECHO", tag);
        SetTemplateVar("PDESC", desc);
        SetTemplateVar("PDATE", date);
      });
    }
    return items;
  }

  TextFile& work_;
  p::File* copy_;
  // The recipient, as a copy held by FillNoticeBody. CurNode will not do here, since it may be the
  // system the notice is about while the body is written.
  const NodeMGRrec& node_;
};

MsgBaseType FillNoticeBody(TextFile& work, p::File* copy, const PacketRecord& rec) {
  OpenMsgWorkFile(work, !rec.EmailAddr.empty());
  // Copied because FindNode below replaces the contents of CurNode.
  const NodeMGRrec node = *CurNode;
  if (!RestartTemplate(g_run->aka, Setup.Akas[g_run->aka], rec.ToName.view(), rec.FromName.view(),
                       rec.Subject.view()))
    return g_run->base;
  // For remote maintenance the node macros show the system concerned, while the links and rights
  // in the area lists remain those of the recipient.
  if (!IsZero(g_run->about) && !CompareNetAddress(g_run->about, node.Address)) FindNode(g_run->about);
  NoticeBody(work, copy, node).Write();
  // The callers go on to log and update CurNode, so it must be the recipient again.
  if (!CompareNetAddress(CurNode->Address, node.Address)) FindNode(node.Address);
  return TemplateState.NoMsgOutput ? MsgBaseKind::Null : g_run->base;
}

// The notice for CurNode.
NoticeResult WriteNotice() {
  const NoticeKind kind = g_run->kind;
  const NodeMGRrec node = *CurNode;
  p::File copy;
  // Bills can also be kept as numbered text files: the base INV with number 42 gives INV42.TXT. If
  // the file cannot be made, the bill is sent without the copy.
  if (kind == NoticeKind::nkBill && !Setup.InvoiceFileBase.empty()) {
    const std::string name = Setup.InvoiceFileBase.str() + std::to_string(Setup.InvoiceNumber.get()) + ".TXT";
    if (RewriteFileRetry(copy, name) != 0) copy.Close();
  }
  std::string from, subject;
  if (kind == NoticeKind::nkNotify) {
    from = Setup.SysopName.str();
    subject = "Notify list";
  } else if (kind == NoticeKind::nkBill) {
    from = Setup.SysopName.str();
    subject = "Fileecho Bill";
  } else {
    from = std::string(ProductName) + ProductSuffix.substr(0, 15);
    subject = "AreaMgr receipt";
    if (!IsZero(g_run->about) && !CompareNetAddress(g_run->about, node.Address))
      subject += " (Remote Maintenance for " + NetAddressToStr(g_run->about) + ")";
  }
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[g_run->aka], node.Address, subject, node.SysopName.view(), from);
  if (node.InetSend == kInetMail || node.InetSend == kInetMailAndFiles || node.InetSend == kInetEverythingOnHold)
    rec.EmailAddr.assign(node.InetAddress.view());
  if (node.InetGateway == kGatewayLocal || node.InetGateway == kGatewayBoth) rec.TaggedMail = true;
  rec.Flavours.Add(FlavourType::Pvt).Add(FlavourType::Lcl);
  const std::uint8_t status = node.MailStatus;
  // A combined status sets two flavours: hold-direct gives Hold and Direct, crash-direct gives
  // Crash and Direct.
  if (status == kStatusHold || status == kStatusHoldDirect) rec.Flavours.Add(FlavourType::Hold);
  if (status == kStatusCrash || status == kStatusCrashDirect) rec.Flavours.Add(FlavourType::Crash);
  if (status == kStatusDirect || status == kStatusHoldDirect || status == kStatusCrashDirect)
    rec.Flavours.Add(FlavourType::Direct);
  rec.ReplyId.assign(g_run->replyId);
  if (!g_run->packet.empty()) {
    rec.AreaPath.assign(g_run->packet);
    rec.PktPassword.assign(node.PktPassword.view());
  }

  TextFile work;
  const MsgBaseType base = FillNoticeBody(work, copy.IsOpen() ? &copy : nullptr, rec);
  bool posted = false;
  // For a notice without output the work file already exists and has to be removed here, as
  // PostMessage is not called.
  if (base == MsgBaseKind::Null) EraseMsgWorkFile(work);
  else posted = PostMessage(rec, work, false, base, false, -1, true, Setup.TearLine.get());
  if (copy.IsOpen()) copy.Close();
  // The number advances after every attempt, posted or not, because a copy may already have been
  // written under it. It is saved at once so that the next run continues from it.
  if (kind == NoticeKind::nkBill) {
    std::int32_t next = Setup.InvoiceNumber.get() + 1;
    // Keeps the number to eight digits: 99999999 is followed by 0.
    if (next >= 100000000) next = 0;
    Setup.InvoiceNumber.set(next);
    SaveProcessorSetup();
  }
  if (base == MsgBaseKind::Null) return NoticeResult::NoOutput;
  if (posted) return NoticeResult::Posted;
  // Nothing of the node changes: a bill stays to be sent by the next run.
  LogLine(32, LogSet::Main, '!', "Unable to post the notice to " + NetAddressToStr(node.Address));
  return NoticeResult::Failed;
}

// Membership nodes are judged by the date alone. Nodes billed for files also need a bill file that
// is not empty, and for them OptBill overrides the date. Other nodes get no bill.
bool BillIsDue(const NodeMGRrec& node) {
  if (node.Billing == kBillingMembership) {
  } else if (node.Billing == kBillingYes) {
    if (GetFileSize(BillFileName(node.Address)) <= 0) return false;
    if (OptBill) return true;
  } else {
    return false;
  }
  const Today t = Now();
  // LastBill holds a month for yearly billing and a day of the year otherwise, as
  // GenerateNotification stores it. Comparing it stops a second run in the same period from
  // billing again: after a bill on 15 January it is 15, and another run that day finds no bill
  // due.
  const std::uint16_t last = node.LastBill.get();
  switch (node.BillPeriod) {
    case kBillDirect: break;
    case kBillYearly:
      if (last == t.month) return false;
      break;
    default:
      if (last == t.dayOfYear) return false;
  }
  // BillDay is a day of the month, a day of the week or a month, depending on the period. 0 counts
  // as 1, and values too high for a week or a year are cut: a weekly 9 becomes 7, a yearly 20
  // becomes 12.
  std::uint8_t on = node.BillDay == 0 ? 1 : node.BillDay;
  if (node.BillPeriod == kBillWeekly && on > 7) on = 7;
  if (node.BillPeriod == kBillYearly && on > 12) on = 12;
  switch (node.BillPeriod) {
    case kBillMonthly: return on == t.day;
    case kBillWeekly: return on == t.weekday;
    case kBillYearly: return on == t.month;
    case kBillDirect: return true;
    default: return false;
  }
}

void LogNotice(bool found) {
  const NoticeKind kind = g_run->kind;
  const std::string address = NetAddressToStr(CurNode->Address);
  std::string suffix = found ? "" : " (unlisted system)";
  suffix += " (" + LastMsgName + ")";
  switch (kind) {
    case NoticeKind::nkNotify:
      LogLine(32, LogSet::Main, '#', "Sending notify list (" + g_run->templateName + ") to " + address + suffix);
      return;
    case NoticeKind::nkWarning:
      LogLine(16, LogSet::AreaMgr, '#', "Sending credit low warning to " + address + suffix);
      return;
    case NoticeKind::nkStop:
      LogLine(16, LogSet::AreaMgr, '#', "Sending stop announcement to " + address + suffix);
      return;
    case NoticeKind::nkBill: LogLine(16, LogSet::AreaMgr, '#', "Sending bill to " + address + suffix); return;
    default: LogLine(16, LogSet::AreaMgr, '#', std::string(Info(kind).logText) + suffix); return;
  }
}

// Loaded with neutral values, since no recipient is known yet; FillNoticeBody restarts the same
// template with the names and address of each node.
bool LoadNoticeTemplate() {
  const std::uint8_t r = LoadTemplate(g_run->templateName, 0, Setup.Akas[0], "", "", "");
  if (r == 0) return true;
  LogLine(32, LogSet::Main, '!', TemplateErrorText(r) + ": " + g_run->templateName);
  return false;
}

void GenerateNotification() {
  NodeMGRrec& node = *CurNode;
  // A result of -1 means no match. For notices other than bills, 1 and 2 qualify without regard to
  // the node's settings, while 0 also needs SendNotify and a node that is not inactive.
  const int match = MatchNetAddressMask(NotifyAddress, node.Address);
  const NoticeKind kind = g_run->kind;
  bool qualifies;
  if (kind == NoticeKind::nkBill) qualifies = match != -1 && BillIsDue(node);
  else qualifies = match == 1 || match == 2 || (match == 0 && node.SendNotify && !node.Inactive);
  if (!qualifies) return;
  // Taken before the body is written, because the FindNode calls there can change NodeFound.
  const bool found = NodeFound;
  // Counts nodes that qualify, even if posting fails later; SendNotifications uses it to tell
  // whether the mask matched anything.
  ++RunCounters.NoticesSent;
  g_run->aka = ChooseAka(node.Address, static_cast<std::uint8_t>(node.UseAka));
  if (g_run->aka >= std::size(Setup.Akas)) g_run->aka = 0;
  const NoticeResult result = WriteNotice();
  if (result == NoticeResult::NoOutput)
    LogLine(32, LogSet::Main, '#', "Sending notify list (" + g_run->templateName + ") to <No message output>");
  // Leaves before the billing data is touched, so an unposted bill is still due and its file still
  // there.
  if (result != NoticeResult::Posted) return;
  LogNotice(found);
  if (kind != NoticeKind::nkBill) return;
  const Today t = Now();
  // Must use the same unit that BillIsDue compares with. It reaches the node file through the
  // UpdateNode call in whichever branch follows.
  CurNode->LastBill.set(CurNode->BillPeriod == kBillYearly ? t.month : t.dayOfYear);
  // The fee is taken only while the credit is above the stop level. With credit 12, fee 5, stop
  // level 0 and warning level 10, 7 remains and a warning follows; with a fee of 12, 0 remains and
  // the stop notice is sent.
  if (CurNode->Billing == kBillingMembership && CurNode->Credit.get() > CurNode->StopLevel.get()) {
    CurNode->Credit.set(CurNode->Credit.get() - CurNode->MemberFee.get());
    UpdateNode();
    // nkNotify serves as "no further notice" here. The stop level is tested first, so that a node
    // below both levels is told of the stop and not merely warned.
    NoticeKind follow = NoticeKind::nkNotify;
    if (CurNode->Credit.get() <= CurNode->StopLevel.get()) follow = NoticeKind::nkStop;
    else if (CurNode->Credit.get() <= CurNode->WarnLevel.get()) follow = NoticeKind::nkWarning;
    if (follow == NoticeKind::nkNotify) return;
    // The nested call needs its own address mask and template name, which are globals the
    // remaining nodes of this run still depend on.
    const netaddressspec savedAddress = NotifyAddress;
    const std::string savedName = NotifyTemplateName;
    const netaddress address = CurNode->Address;
    NoticeRun* const outer = g_run;
    NotifyAddress = MakeNetAddressSpec(static_cast<std::int16_t>(address.zone.get()),
                                       static_cast<std::int16_t>(address.net.get()),
                                       static_cast<std::int16_t>(address.node.get()),
                                       static_cast<std::int16_t>(address.point.get()));
    // There is one loaded template at a time: the bill's is freed before the nested call loads its
    // own, and loaded again afterwards for the next nodes.
    FreeTemplate();
    SendNotifications(follow, address, outer->replyId, false, outer->base);
    g_run = outer;
    NotifyAddress = savedAddress;
    NotifyTemplateName = savedName;
    LoadNoticeTemplate();
    FindNode(address);
    return;
  }
  if (CurNode->Billing == kBillingMembership) {
    UpdateNode();
    return;
  }
  UpdateNode();
  // The entries have been billed, so the file goes, but only after the message is posted and the
  // node record updated.
  EraseFile(BillFileName(CurNode->Address));
}

}  // namespace

void SendNotifications(NoticeKind kind, const netaddress& about, const std::string& replyId, bool allNodes,
                       MsgBaseType base, const std::string& packet) {
  const netaddress& main = Setup.Akas[0];
  // A part of -2 stands for the same part of the main address. It is replaced in NotifyAddress
  // itself, before the mask is used for matching.
  if (NotifyAddress.zone.get() == -2) NotifyAddress.zone.set(static_cast<std::int16_t>(main.zone.get()));
  if (NotifyAddress.net.get() == -2) NotifyAddress.net.set(static_cast<std::int16_t>(main.net.get()));
  if (NotifyAddress.node.get() == -2) NotifyAddress.node.set(static_cast<std::int16_t>(main.node.get()));
  if (OptBill && kind == NoticeKind::nkNotify) kind = NoticeKind::nkBill;

  NoticeRun run{kind, about, replyId, allNodes, base, {}, 0, packet};
  std::unique_ptr<NodeMGRrec> savedNode;
  bool savedFound = NodeFound;
  // Kinds other than nkNotify use the template of their kind. A notify list takes the name already
  // set, or NOTIFY if there is none, and in that case concerns no particular system.
  if (!NotifyTemplateName.empty() || kind != NoticeKind::nkNotify) {
    if (CurNode) savedNode = std::make_unique<NodeMGRrec>(*CurNode);
    if (kind != NoticeKind::nkNotify) NotifyTemplateName = Info(kind).templateName;
  } else {
    NotifyTemplateName = "NOTIFY";
    run.about = netaddress{};
  }
  // An extension is dropped: "LIST.TXT" becomes "LIST".
  run.templateName = NotifyTemplateName.substr(0, NotifyTemplateName.find('.'));
  NoticeRun* const outer = g_run;
  // Has to be made before g_run is set, since a null outer pointer is what marks the outermost
  // call. Its destructor also covers the early return below.
  const AreaRecordsKept kept(outer == nullptr);
  g_run = &run;
  if (!LoadNoticeTemplate()) {
    g_run = outer;
    return;
  }
  // One system is looked up directly and may be undefined, which leaves NodeFound to tell
  // LogNotice so. Otherwise the node records, numbered from 1, are all read and tested against the
  // mask.
  if (!allNodes || !AnyWildcard(NotifyAddress)) {
    FindNode(ToAddress(NotifyAddress));
    GenerateNotification();
  } else {
    for (int n = 1; n <= NodeCount; ++n) {
      ReadNodeRecord(n);
      // A record read by number exists, but NodeFound may still hold the result of an earlier
      // search.
      NodeFound = true;
      GenerateNotification();
    }
  }
  FreeTemplate();
  if (RunCounters.NoticesSent == 0 && kind != NoticeKind::nkBill && !AllWildcards(NotifyAddress))
    LogLine(32, LogSet::Main, '?', "No matching nodes found");
  // Credit notices are sent while forwarding is working with CurNode, so the caller gets its node
  // back.
  if (kind != NoticeKind::nkNotify && savedNode) {
    *CurNode = *savedNode;
    NodeFound = savedFound;
  }
  g_run = outer;
}

bool MatchCreditMask(const netaddress& address) {
  const std::int16_t mask[4] = {CreditMask.zone.get(), CreditMask.net.get(), CreditMask.node.get(),
                                CreditMask.point.get()};
  const std::uint16_t value[4] = {address.zone.get(), address.net.get(), address.node.get(), address.point.get()};
  for (int i = 0; i < 4; ++i) {
    if (mask[i] == -1) continue;
    // A negative part other than -1 is refused before the cast; otherwise -2 would become 65534
    // and could equal a real number.
    if (mask[i] < 0 || static_cast<std::uint16_t>(mask[i]) != value[i]) return false;
  }
  return true;
}

// Each selected node is written back before the next read replaces CurNode. RobotRequests grows by
// one per changed node, not per command.
void UpdateNodeCredit() {
  for (int n = 1; n <= NodeCount; ++n) {
    ReadNodeRecord(n);
    if (!MatchCreditMask(CurNode->Address)) continue;
    ++RunCounters.RobotRequests;
    const double before = CurNode->Credit.get();
    const double after = before + CreditAmount;
    LogLine(16, LogSet::AreaMgr, '#',
            "Updating credit for " + NetAddressToStr(CurNode->Address) + " from " + RealToStr(before) + " to " +
                RealToStr(after));
    CurNode->Credit.set(after);
    UpdateNode();
  }
}

void InstallNotices() {
  RegisterProcessorEntry(ProcessorEntry::SendNotifications, [] {
    SendNotifications(NoticeKind::nkNotify, netaddress{}, "", true, MsgBaseKind::Netmail);
  });
  RegisterProcessorEntry(ProcessorEntry::UpdateNodeCredit, UpdateNodeCredit);
  // Forwarding passes the kind as a bare number, which must be a NoticeKind value. With allNodes
  // false, the notice goes to the one system that NotifyAddress holds at that moment.
  SetCreditNoticeHook([](std::uint8_t kind) {
    SendNotifications(static_cast<NoticeKind>(kind), netaddress{}, "", false, MsgBaseKind::Netmail);
  });
}

}  // namespace veldra
