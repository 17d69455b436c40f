/*
 * Creates a fileecho when a TIC arrives for one that is not defined. AutoAddFileEcho fills a local
 * record from a group template, links the sender and waiting requesters, and stores it with
 * AddFileEcho only when no check has refused it; announcements and the BBS entry follow. Node and
 * fileecho lookups work through shared cursors: FindNode sets NodeFound and CurNode, and the new
 * fileecho is read back through CurFileEcho. Results needed later are therefore copied before the
 * next lookup, and the cursors are set again at the end. Callers reach the function through
 * TicHooks once InstallAutoAdd has run.
 */
#include "tic/autoadd.h"

#include <memory>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "datafiles/node_rec.h"
#include "foundation/aka_choice.h"
#include "foundation/exports.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "msgbase/netmail_options.h"
#include "reports/bbsreg.h"
#include "tic/run_stats.h"
#include "tic/tic_hooks.h"

namespace veldra {

namespace {

// This bit and the next belong to the Options of an uplink in the setup.
constexpr std::uint16_t kUplinkListStyle = 8;
constexpr std::uint16_t kUplinkNoAutoAdd = 16;
// A bit of FileMGRrec.Options2, not of Options.
constexpr std::uint16_t kAddToBbs = 0x0010;

void Log(char mark, const std::string& text) { LogLine(1, LogSet::Main, mark, text); }

// The bytes are read as unsigned, so characters from 128 pass instead of turning negative and
// counting as below 32.
bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c == 127) return true;
  return false;
}

// Writes one netmail about echo to address. It moves the node cursor, which AnnounceAutoAdd puts
// back when all are sent.
void AnnounceAutoAddedEcho(const FileMGRrec& echo, const netaddress& address, bool withSystems) {
  FindNode(address);
  // Only a known node can decline; an address without a node record goes on to the message.
  if (NodeFound && !CurNode->NotifyNewEchos) return;
  Log('#', "Msg  Sending announcement to : " + NetAddressToStr(address));
  // The system's own main address gets the mail in the sysop's name and is the only one told the
  // directory.
  const bool main = CompareNetAddress(address, Setup.Akas[0]);
  const NodeMGRrec node = *CurNode;
  std::uint8_t aka = ChooseAka(address, static_cast<std::uint8_t>(node.UseAka));
  // Keeps the index within Setup.Akas for the sender address below.
  if (aka >= std::size(Setup.Akas)) aka = 0;
  const std::string to = main ? Setup.SysopName.str() : node.SysopName.str();
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[aka], address, "New file echo auto-added", to,
                   std::string(ProductName) + ProductSuffix.substr(0, 15));
  rec.EmailAddr.assign(node.InetAddress.view());
  if (node.InetGateway == kGatewayLocal || node.InetGateway == kGatewayBoth) rec.TaggedMail = true;
  rec.Flavours = NetmailFlavours;
  rec.Flavours.Add(FlavourType::Pvt).Add(FlavourType::Lcl);
  const std::uint8_t status = node.MailStatus;
  if (status == kStatusHold || status == kStatusHoldDirect) rec.Flavours.Add(FlavourType::Hold);
  if (status == kStatusCrash || status == kStatusCrashDirect) rec.Flavours.Add(FlavourType::Crash);
  // Relies on the numeric order of the statuses: whatever lies above kStatusCrash counts as
  // direct, in addition to a Hold or Crash set before.
  if (status > kStatusCrash) rec.Flavours.Add(FlavourType::Direct);
  TextFile work;
  OpenMsgWorkFile(work, !rec.EmailAddr.empty());
  auto line = [&](const std::string& text) { WriteMsgText(work, text + "\r"); };
  line("The following file echo has been automatically added:");
  line("");
  line("Name    " + echo.Tag.str());
  line("Comment " + echo.Comment.str());
  if (main) line("Dest    " + echo.DestDir.str());
  line("Group   " + GroupName(echo.Group));
  if (withSystems) {
    line("Systems:");
    // A setting of 0 means no limit of its own. A setting above kMaxExports is still held by the
    // second test in the loop, which comes before the entry is read. The first entry with zone 0
    // ends the list.
    const int most = Setup.MaxLinksPerArea == 0 ? kMaxExports : Setup.MaxLinksPerArea;
    for (int i = 0; i < most && i < kMaxExports && echo.Links.entries[i].address.zone.get() != 0; ++i)
      line(NetAddressToStr(echo.Links.entries[i].address));
  }
  PostMessage(rec, work, false, MsgBaseKind::Netmail, false, -1, true, Setup.TearLine.get());
}

void AnnounceAutoAdd(const FileMGRrec& echo, const netaddress& sender) {
  AnnounceAutoAddedEcho(echo, Setup.Akas[0], true);
  const int most = Setup.MaxLinksPerArea == 0 ? kMaxExports : Setup.MaxLinksPerArea;
  for (int i = 0; i < most && i < kMaxExports; ++i) {
    const netaddress a = echo.Links.entries[i].address;
    if (a.zone.get() == 0) break;
    // Our own addresses are covered by the mail above, and the sender already knows the fileecho.
    if (NetAddressInList(a, Setup.Akas, static_cast<int>(std::size(Setup.Akas))) || CompareNetAddress(a, sender))
      continue;
    AnnounceAutoAddedEcho(echo, a, false);
  }
  // The announcements left the cursor on the last address; this sets it back to the sender.
  FindNode(sender);
}

// Removes only records with UplinkFlag 0, the same ones that AutoAddFileEcho reads as requests.
// Records with another flag stay.
void DeleteUplinkRequests(const std::string& tag) {
  UplinkDbaseRec rec{};
  std::uint16_t length = 0;
  for (bool found = FindFirstDbRecord(RecTypes::Uplink, rec, length); found; found = FindNextDbRecord(rec, length))
    if (SameTextNoCase(rec.AreaTag.view(), tag) && rec.UplinkFlag == 0) DeleteDbRecord();
}

// The index 1-20 of the first setup uplink with the address that may be used
// for auto-add; 0 when none.
std::uint8_t FindUplinkIndex(const netaddress& address) {
  // An entry barred from auto-add is passed over, and a later one with the same address can still
  // match. A hit in Uplinks[0] returns 1, which leaves 0 free for "none".
  for (int i = 0; i < 20; ++i)
    if (CompareNetAddress(Setup.Uplinks[i].Address, address) && !(Setup.Uplinks[i].Options.get() & kUplinkNoAutoAdd))
      return static_cast<std::uint8_t>(i + 1);
  return 0;
}

// True when a __RemovedEcho record carries the tag; such records are deleted.
bool WasAutoRemoved(const std::string& tag) {
  RemovedEchoDbaseRec rec{};
  std::uint16_t length = 0;
  bool removed = false;
  // Runs on after a hit, so that no second record of the tag is left to block a later attempt.
  for (bool found = FindFirstDbRecord(RecTypes::RemovedEcho, rec, length); found;
       found = FindNextDbRecord(rec, length))
    if (SameTextNoCase(rec.AreaTag.view(), tag)) {
      removed = true;
      DeleteDbRecord();
    }
  return removed;
}

}  // namespace

bool AutoAddFileEcho(TicRunContext&, TICrec& tic) {
  const std::string tag = tic.Area.str();
  const netaddress from = tic.From;
  const std::string fromText = NetAddressToStr(from);
  Log('!', "Msg  Unknown fileecho: " + tag);
  // A tag goes into BBS configuration files and netmails: no control
  // characters there.
  if (HasControl(tag)) {
    Log('!', "Msg  Can not auto-add new fileecho: invalid tag");
    return false;
  }
  if (FileEchoCount >= kMaxFileEchoes) {
    Log('!', "Msg  Already " + std::to_string(kMaxFileEchoes) + " file echos defined, can not auto-add: " + tag);
    return false;
  }
  if (GroupList.empty()) LoadGroupList(true);
  auto echo = std::make_unique<FileMGRrec>();
  ZeroRecord(*echo);
  if (!ApplyGroupTemplate(tag, *echo, FindUplinkIndex(from))) {
    Log('!', "Msg  Can not auto-add new fileecho");
    Log('!', "     No matching mask/uplink combination found in Group manager");
    return false;
  }
  const bool passThrough = (echo->Options.get() & kFoPassThrough) != 0;
  // A pass-through fileecho stores no files and needs no directory; any other must get one from
  // the template.
  if (!passThrough && echo->DestDir.empty()) {
    Log('!', "Msg  Can not auto-add new fileecho: no default directory defined");
    return false;
  }
  std::string description;
  // The range check guards the index below, since Uplink counts from 1 and 0 stands for none.
  if (echo->Uplink >= 1 && echo->Uplink <= 20) {
    const UplinkRec& up = Setup.Uplinks[echo->Uplink - 1];
    if (!up.AreaListFile.empty())
      FindAreaInList(Setup.UplinkListPath.str() + up.AreaListFile.str(), UpperStr(tag),
                     (up.Options.get() & kUplinkListStyle) ? 1 : 0, description);
  }
  if (description.empty()) description = tic.AreaDesc.str();
  // The uplink's area list goes before the TIC's own text. When both are empty the template's
  // comment stays, and a fixed text is put in further down if that is empty too.
  if (!description.empty()) echo->Comment.assign(description);
  echo->Options2 = static_cast<std::uint16_t>(echo->Options2.get() | kFo2AutoAdded);
  AddExportEntry(echo->Links, from, 2);

  bool requesterLinked = false;
  {
    UplinkDbaseRec rec{};
    std::uint16_t length = 0;
    // The addresses are gathered first, so that no node lookup runs in the middle of the record
    // search.
    std::vector<netaddress> requesters;
    for (bool found = FindFirstDbRecord(RecTypes::Uplink, rec, length); found;
         found = FindNextDbRecord(rec, length))
      if (SameTextNoCase(rec.AreaTag.view(), tag) && rec.UplinkFlag == 0) requesters.push_back(rec.Requester);
    for (const netaddress& r : requesters) {
      FindNode(r);
      // A requester without a node record is not linked and does not help to permit the auto-add.
      if (!NodeFound) continue;
      std::uint8_t flags = echo->RaidFlag2 == 1 ? 2 : 0;
      // RaidFlag2 1 with RaidFlag3 0 gives 3; RaidFlag2 0 with RaidFlag3 set gives 0.
      if (!echo->RaidFlag3) flags |= 1;
      AddExportEntry(echo->Links, r, flags);
      requesterLinked = true;
    }
  }

  // Needed again because the loop above left the cursor on the last requester. The result is kept,
  // as later lookups change NodeFound.
  FindNode(from);
  const bool senderIsNode = NodeFound;
  // Either a known sender with the right to auto-add or one linked requester is enough, so an
  // unknown sender can pass on a requester's behalf.
  if (!(senderIsNode && CurNode->AllowAutoAdd) && !requesterLinked) {
    Log('!', "Msg  Node " + fromText + " not allowed to auto-add fileechos");
    return false;
  }
  // Asked after the permission check because it deletes the records it finds; a sender refused
  // above leaves them in place.
  if (WasAutoRemoved(tag)) {
    Log('!', "Msg  Not auto-adding fileecho because it was");
    Log('!', "     auto-removed less than " + std::to_string(Setup.AutoAddBlockDays) + " days ago");
    return false;
  }
  if (!passThrough) {
    const std::string dir =
        MakeAreaPath(echo->DestDir.view(), tag, (echo->Options2.get() & kFo2OwnDirectory) != 0).substr(0, 60);
    echo->DestDir.assign(dir);
    if (!dir.empty()) MakeDirPath(dir);
    if (dir.empty()) {
      Log('!', "Msg  Unable to create directory: " + dir);
      Log('!', "     for new area: " + tag);
      return false;
    }
  }
  if (echo->Comment.empty()) echo->Comment.assign("Automatically added area");
  // Counted only here, past the last refusal.
  ++RunCounters.AutoAdded;
  Log('!', "Msg  Auto-adding   : " + tag);
  Log('#', "Msg  Using Comment : " + echo->Comment.str());
  Log('#', "Msg  Using Group   : " + std::to_string(echo->Group) + " defaults");
  Log('#', "Msg  Uplink        : " + fromText);
  if (passThrough) {
    Log('#', "Msg  Pass through area");
  } else {
    Log('#', "Msg  Destdir       : " + echo->DestDir.str());
    echo->DestDir.assign(WithSlash(echo->DestDir.str()));
  }
  AddFileEcho(*echo);
  // Follows the storing of the fileecho, since the links were taken from these records. Requests
  // from unknown nodes go as well, though they were not linked.
  DeleteUplinkRequests(tag);

  if (!senderIsNode) {
    // A full node list keeps out only the new system; the fileecho stays.
    if (NodeCount < kMaxAutoAddNodes) {
      Log('!', "Msg  Auto-adding new System: " + fromText);
      NodeMGRrec node;
      InitNodeRecord(node, from);
      AddNode(node);
    } else {
      Log('!', "Msg  Already " + std::to_string(kMaxAutoAddNodes) + " systems defined, can not auto-add: " + fromText);
    }
  }
  tic.AutoAdded = true;
  // A copy, so that the announcements and the BBS entry do not depend on where CurFileEcho points
  // meanwhile.
  const FileMGRrec added = *CurFileEcho;
  AnnounceAutoAdd(added, from);
  if (!passThrough && (added.Options2.get() & kAddToBbs)) {
    if (!FileAreaListOpen) OpenFileAreaFile(false);
    const std::uint8_t bbsType = FileAreaHdr.BBSType;
    // A BBS type without an adder gives a log line only; the fileecho exists already and the
    // result stays true.
    if (std::unique_ptr<TBBSAutoAdder> adder = CreateAutoAdder(bbsType))
      adder->AddArea(added);
    else
      Log('?', "Msg  No BBS auto-adder for BBS type " + std::to_string(bbsType) + ", area not added to BBS");
  }
  // Makes the new fileecho current again for the caller, whatever the steps above looked up.
  FindFileEcho(tag);
  return true;
}

void InstallAutoAdd() { TicHooks.AutoAddFileEcho = AutoAddFileEcho; }

}  // namespace veldra
