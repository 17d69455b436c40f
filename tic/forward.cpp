#include "tic/forward.h"

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/aka_choice.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "tic/archives.h"
#include "tic/command_line.h"
#include "tic/ext_programs.h"
#include "tic/forward_list.h"
#include "tic/import.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"
#include "tic/outbound_queues.h"
#include "tic/run_stats.h"
#include "tic/tic_context.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"
#include "tic/tic_packages.h"
#include "tic/tic_writer.h"

namespace veldra {

// Expands the announcement template for the current file into the work file
// (a template that cannot be loaded is logged and gives no text).
void WriteAnnouncementText(TextFile& work, const PacketRecord& rec, std::uint8_t akaIndex,
                           const std::string& templateName);

// Packs the TIC (moved out of the outbound) and a copy of the data file into
// the TIC's name with ".ZIC" beside it, with the node's archiver
// (compression 0: archiver 5). The archive's path, or "" when it was not
// made; the TIC is then back where it was.
std::string MakeTicFileArchive(const std::string& ticPath, const std::string& dataPath, std::uint8_t compression);

namespace p = platform;

namespace {

std::function<void(std::uint8_t)> CreditNotice;
// The owners of the links' lines in the run's flow batch.
std::uint64_t FlowOwners = 0;
std::function<void()> ChargeStep;

// The longest subject a file-attach netmail holds.
constexpr std::size_t kMaxAttachSubject = 71;
// Two names longer than this together go into two netmails.
constexpr std::size_t kTwoMessageLimit = 70;

std::string TicOutbound() { return WithSeparator(TrimCopy(Setup.TicOutPath.view())); }
std::string MailerDir() { return TrimCopy(Setup.MailerOutboundPath.view()); }
std::string AddrText(const netaddress& a) { return NetAddressToStr(a); }

void Log(std::uint32_t level, char mark, const std::string& text) { LogLine(level, LogSet::Main, mark, text); }

void LogNoTic(const netaddress& to) {
  Log(2, '!', "Msg  No TIC file for " + AddrText(to) + ", the file goes without one");
}

std::string_view LongDescOf(const TICrec& tic) { return {tic.LDesc, strnlen(tic.LDesc, sizeof tic.LDesc)}; }

void FillAnnouncementItem() {
  ToBeRepRec& item = TemplateState.Item;
  FillTicItem(item, FoundName, FoundSize, FoundTime);
  if (CurFileEcho->Options.get() & kFoTakeMagic) item.MagicName.assign(CurTic->MagicName.view());
  item.Cost.set(CurTic->Cost.get());
  item.UnitCost.set(CurFileEcho->FileCost.get());
  item.UnitSize = CurFileEcho->CostUnit;
  item.PassThru = (CurFileEcho->Options.get() & kFoPassThrough) != 0;
}

// Posts one netmail; paths are the files it carries (none for an
// announcement).
bool PostAttach(const std::vector<std::string>& paths, const std::string& templateName, std::uint8_t akaIndex,
                bool deferred, bool viaInternet, FlavourTypeSet flavour) {
  std::string subject;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (!subject.empty()) subject += ' ';
    subject += path;
  }
  if (akaIndex >= std::size(Setup.Akas)) akaIndex = 0;
  const NodeMGRrec& node = *CurNode;
  PacketRecord rec;
  const bool attach = !subject.empty();
  InitPacketRecord(rec, Setup.Akas[akaIndex], node.Address, attach ? subject : "New file", node.SysopName.view(),
                   std::string(ProductName) + ProductSuffix);
  rec.HoldAsWorkFile = deferred;
  if (viaInternet) {
    rec.EmailAddr.assign(node.InetAddress.view());
    if (node.InetGateway == kGatewayLocal || node.InetGateway == kGatewayBoth) rec.TaggedMail = true;
    if (attach)
      for (const std::string& path : paths)
        if (!path.empty()) rec.AttachPaths.push_back(path);
  }
  FlavourTypeSet flags = flavour;
  flags.Add(FlavourType::Lcl).Add(FlavourType::KillSent);
  if (attach) flags.Add(FlavourType::Attach);
  rec.Flavours = flags;
  const bool byEmail = viaInternet && !rec.EmailAddr.empty();
  TextFile work;
  OpenMsgWorkFile(work, byEmail);
  if (!templateName.empty()) WriteAnnouncementText(work, rec, akaIndex, templateName);
  return PostMessage(rec, work, false, byEmail ? MsgBaseType::Internet : MsgBaseType::Netmail, true, -1, true,
                     Setup.TearLine);
}

// One destination of the current file.
class LinkSender {
 public:
  LinkSender(const ExportArray_type2& list, int entryIndex, bool seenByFromList, const std::string& fileDir,
             const std::string& fileName, std::uint8_t akaIndex, const std::string& templateName,
             std::string ticName, bool resumed)
      : list_(list),
        entry_(list.at(entryIndex)),
        seenByFromList_(seenByFromList),
        fileDir_(WithSeparator(fileDir)),
        fileName_(fileName),
        aka_(akaIndex),
        template_(templateName),
        address_(entry_.address),
        ticName_(std::move(ticName)),
        resumed_(resumed) {}

  bool Send(std::uint8_t ticMode, std::uint8_t packMode, std::uint8_t compression, bool unlisted);
  // The mailer's own file for the link was refused (a link under its name).
  bool Refused() const { return refused_; }

 private:
  bool HandOver(std::uint8_t ticMode, std::uint8_t packMode);
  bool SendPackaged(std::uint8_t packMode);
  bool CopyToHoldingDir();
  bool UpdateOutbound(std::string fileName, std::string secondName, bool logIt, bool deferred);
  bool MailerForms(std::string& fileName, std::string& secondName, bool logIt, bool deferred);
  bool AttachNetmail(const std::string& fileName, const std::string& secondName, bool logIt, bool deferred,
                     bool internet);
  FlavourTypeSet ChooseFlavour() const;
  bool GoesByInternet(bool anyName) const;
  std::string Addr() const { return AddrText(address_); }

  const ExportArray_type2& list_;
  const ExportEntry_type2& entry_;
  bool seenByFromList_;
  std::string fileDir_;
  std::string fileName_;
  std::uint8_t aka_;
  std::string template_;
  netaddress address_;
  std::string dataPath_;
  std::string ticPath_;
  std::string note_;
  std::uint8_t compression_ = 0;
  FlavourTypeSet flavour_{};
  std::string ticName_;
  bool resumed_;
  bool refused_ = false;
  bool ticWrittenLater_ = false;  // handed to the thread that writes TICs
  netaddress ticTo_{};             // whom it is for (address_ may be a route)
};

// The ".ZIC" that MakeTicFileArchive makes of a TIC.
std::string TicArchiveNameOf(const std::string& ticPath) {
  const std::string ticName = p::NamePart(ticPath);
  return p::DirPart(ticPath) + ticName.substr(0, ticName.rfind('.')) + ".ZIC";
}

bool ListHoldsLine(const std::string& listPath, const std::string& line) {
  std::string text;
  if (p::ReadWholeFile(listPath, text) != p::kDosOk) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, end - at, line) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool LinkSender::Send(std::uint8_t ticMode, std::uint8_t packMode, std::uint8_t compression, bool unlisted) {
  note_ = unlisted ? " (unlisted system)" : "";
  compression_ = compression;
  dataPath_ = fileName_.empty() ? std::string() : fileDir_ + fileName_;
  ticTo_ = address_;
  MadeTic tic;
  if (ticMode != kTicNone) {
    TicWriteInput in;
    in.akaIndex = aka_;
    in.list = &list_;
    in.seenByFromList = seenByFromList_;
    in.fileName = fileName_;
    in.fileSize = FoundSize;
    in.name = ticName_;
    tic = MakeTic(in);
  }
  if (CurNode->RouteVia.zone.get() != 0 && CurNode->TicMode == kTicAdvanced) {
    const netaddress via = CurNode->RouteVia;
    note_ = " (routed for " + Addr() + ")";
    FindNode(via);
    packMode = CurNode->PackMode;
    compression_ = CurNode->Compression;
    address_ = via;
  }
  const bool toHoldingDir = !CurNode->HoldDir.empty() && (CurFileEcho->Options2.get() & kFo2NeverHold) == 0;
  if (ticMode != kTicNone) {
    // A TIC whose line waits in the run's flow batch is written meanwhile
    // by a thread of its own; one packed, moved or sent by netmail, now.
    const bool plain = packMode != kPackTic && packMode != kPackAll && packMode != kPackTicAndFile;
    ticWrittenLater_ = !resumed_ && !toHoldingDir && plain && FlowBatchTakesLines() &&
                       UsesFlowFiles(CurrentMailerMode()) && !GoesByInternet(true);
    ticPath_ = ticWrittenLater_ ? WriteMadeTicLater(std::move(tic), ticTo_) : WriteMadeTic(tic);
    if (ticPath_.empty()) LogNoTic(ticTo_);
  }
  if (toHoldingDir && CopyToHoldingDir()) return true;
  return HandOver(ticMode, packMode);
}

bool LinkSender::HandOver(std::uint8_t ticMode, std::uint8_t packMode) {
  switch (packMode) {
    case kPackTic:
      if (ticMode == kTicNone || ticPath_.empty()) break;
      return SendPackaged(packMode);
    case kPackAll:
      return SendPackaged(packMode);
    case kPackTicAndFile: {
      if (ticMode == kTicNone || ticPath_.empty() || dataPath_.empty()) break;
      // Made by the run before: it holds the TIC already.
      if (const std::string made = TicArchiveNameOf(ticPath_); resumed_ && p::NameInUse(made)) {
        p::RemoveFile(ticPath_);
        ticPath_.clear();
        return UpdateOutbound({}, made, true, false);
      }
      const std::string zic = MakeTicFileArchive(ticPath_, dataPath_, compression_);
      if (!zic.empty()) {
        Log(2, '#', "Msg  Created TIC+File archive for " + Addr());
        ticPath_.clear();
        return UpdateOutbound({}, zic, true, false);
      }
      Log(2, '?', "Msg  Error creating TIC+File archive for " + Addr());
      break;
    }
    default:
      break;
  }
  return UpdateOutbound(dataPath_, ticPath_, true, false);
}

bool LinkSender::SendPackaged(std::uint8_t packMode) {
  flavour_ = ChooseFlavour();
  const PackageChoice choice =
      ChoosePackageNames(address_, compression_, packMode, flavour_, FoundSize, CurTic->Size.get());
  if (choice.listName.empty() || !choice.record) return UpdateOutbound(dataPath_, ticPath_, true, false);
  const std::string outbound = TicOutbound();
  const std::string listPath = outbound + choice.listName;
  const std::string second = packMode == kPackAll ? dataPath_ : std::string();
  // Listed by the run before: its list began then.
  if (resumed_ && ListHoldsLine(listPath, AbsolutePath(ticPath_))) {
    Log(2, '#', "Msg  Updating list file for " + Addr());
    if (packMode == kPackTic && !dataPath_.empty()) return UpdateOutbound(dataPath_, {}, true, false);
    return true;
  }
  // A package of a new archive is handed over once, when its list begins.
  const bool listBegins = !p::NameInUse(listPath);
  if (!AppendToPackageList(listPath, ticPath_, second)) {
    Log(2, '?', "Msg  Error adding files to package list");
    // Only a list this file began is dropped: the lines of earlier files
    // are still to be packed.
    if (listBegins) p::RemoveFile(listPath);
    return UpdateOutbound(dataPath_, ticPath_, true, false);
  }
  bool ok = true;
  if (choice.isNew && listBegins) {
    Log(2, '#', "Msg  Creating list file for " + Addr());
    ok = UpdateOutbound({}, outbound + choice.archiveName, false, true);
    const MailerModeType mode = CurrentMailerMode();
    const bool netmailMode = mode == MailerModeType::FrontDoorMode || mode == MailerModeType::TMailMode ||
                             mode == MailerModeType::MainDoorMode ||
                             (mode == MailerModeType::DBridgeMode && MailerDir().empty());
    if (netmailMode) choice.record->NetmailNumber.set(LastNetmailNo);
    if (mode == MailerModeType::FrontDoorSTQ) choice.record->Flavour.set(flavour_.bits.get());
    SaveTicArchiveRec(*choice.record);
  } else {
    Log(2, '#', "Msg  Updating list file for " + Addr());
  }
  if (packMode == kPackTic && !dataPath_.empty()) ok = UpdateOutbound(dataPath_, {}, true, false) && ok;
  return ok;
}

bool LinkSender::CopyToHoldingDir() {
  const std::string hold = WithoutSlash(TrimCopy(CurNode->HoldDir.view()));
  const std::string holdDir = WithSeparator(hold);
  if (!p::IsDirectory(hold) && p::MakeDirPath(hold) == 0)
    Log(2, '#', "Msg  Created new holding directory for " + Addr());
  bool ok = true;
  std::string ticName;
  if (!ticPath_.empty()) {
    ticName = p::NamePart(ticPath_);
    // Moved there by the run before.
    if (resumed_ && p::NameInUse(holdDir + ticName))
      p::RemoveFile(ticPath_);
    else
      ok = MoveFileChecked(p::DirPart(ticPath_), holdDir, ticName) == SuccesMove;
  }
  if (ok && !dataPath_.empty()) {
    ok = PlaceFile(fileDir_, holdDir, fileName_, true) == 0;
    // The TIC goes back, so the packing mode can still send it.
    if (!ok && !ticName.empty()) {
      const MoveErrorType error = LastMoveError;
      MoveFileChecked(holdDir, p::DirPart(ticPath_), ticName);
      LastMoveError = error;
    }
  }
  if (ok) {
    Log(2, '#', "Msg  Copying files to holding dir for " + Addr() + " (" + hold + ")" + note_);
    return true;
  }
  Log(2, '?', "Msg  Error copying files to holding dir for " + Addr() + "(" + hold + ") : " + MoveErrorText());
  return false;
}

FlavourTypeSet LinkSender::ChooseFlavour() const {
  const std::uint8_t flags = entry_.flags;
  FlavourType f = FlavourType::Normal;
  if (flags & efStatusNone) f = FlavourType::Normal;
  else if (flags & efStatusHold) f = FlavourType::Hold;
  else if (flags & efStatusCrash) f = FlavourType::Crash;
  else if (NodeFound) switch (CurNode->FileStatus) {
      case kStatusHold:
      case kStatusHoldDirect: f = FlavourType::Hold; break;
      case kStatusCrash:
      case kStatusCrashDirect: f = FlavourType::Crash; break;
      default: break;
    }
  return MakeFlavours({f});
}

bool LinkSender::GoesByInternet(bool anyName) const {
  if (CurNode->InetAddress.empty()) return false;
  switch (CurNode->InetSend) {
    case kInetMail: return !anyName;
    case kInetFiles: return anyName;
    case kInetMailAndFiles:
    case kInetEverythingOnHold: return true;
    default: return false;
  }
}

bool LinkSender::UpdateOutbound(std::string fileName, std::string secondName, bool logIt, bool deferred) {
  if (!CurNode->IncludeTemplate) template_.clear();
  flavour_ = ChooseFlavour();
  const bool hadFile = !fileName.empty();
  const bool internet = GoesByInternet(!fileName.empty() || !secondName.empty());
  bool done = !internet && MailerForms(fileName, secondName, logIt, deferred);
  // The TIC goes another way than the flow batch: it must be there first.
  // One that could not be written leaves what it would without it.
  if (!done && ticWrittenLater_ && !secondName.empty() && secondName == ticPath_) {
    ticWrittenLater_ = false;
    if (!WaitForTicWrite(ticPath_)) {
      LogNoTic(ticTo_);
      secondName.clear();
      ticPath_.clear();
      done = fileName.empty();
    }
  }
  // A link planted under the mailer's file is no reason to send another
  // way: the file waits for that file to be sound again.
  if (!done && refused_) return false;
  if (!done && !AttachNetmail(fileName, secondName, logIt, deferred, internet)) return false;
  if (done && !template_.empty() && hadFile) {
    if (!PostAttach({}, template_, aka_, false, internet, flavour_)) return false;
    Log(2, '$', "Msg  Sending netmail announcement to " + Addr());
  }
  return true;
}

// The mailer's own forms. What was handed over is cleared from the two
// names; true when nothing is left for a netmail.
bool LinkSender::MailerForms(std::string& fileName, std::string& secondName, bool logIt, bool deferred) {
  const MailerModeType mode = CurrentMailerMode();
  const std::string ticShort = p::NamePart(secondName);
  const std::string mailerDir = MailerDir();
  // The package archive does not exist yet: the packer hands it over.
  const bool packerQueues = UsesFlowFiles(mode) || mode == MailerModeType::FrontDoorSTQ ||
                            (mode == MailerModeType::DBridgeMode && !mailerDir.empty());
  if (deferred && packerQueues) return true;
  if (UsesFlowFiles(mode) || (mode == MailerModeType::DBridgeMode && !mailerDir.empty())) {
    const bool flow = UsesFlowFiles(mode);
    const auto add = [&](const std::string& path, bool isTic) {
      FlavourTypeSet f = flavour_;
      f.Add(isTic ? FlavourType::Zapp : FlavourType::Standard);
      // A link taken up again: a line a killed run added is not added twice.
      if (resumed_ && (flow ? FlowFileHolds(address_, path, f) : QueueFileHolds(address_, path, flavour_, isTic)))
        return true;
      const std::uint64_t refusedBefore = p::LinkRefusals();
      const bool added = flow ? AddToFlowFile(address_, path, f) : AddToQueueFile(address_, path, flavour_, isTic);
      if (!added && p::LinkRefusals() != refusedBefore) refused_ = true;
      return added;
    };
    bool added = false;
    if (!fileName.empty()) {
      if (!add(fileName, false)) return false;
      fileName.clear();
      added = true;
    }
    if (!secondName.empty() && add(secondName, true)) {
      secondName.clear();
      added = true;
    }
    if (added && logIt)
      Log(2, '$', std::string(flow ? "Msg  Updating flo file for " : "Msg  Updating queue file for ") + Addr() +
                      " (" + ticShort + ")" + note_);
    return secondName.empty();
  }
  if (mode == MailerModeType::TMailMode && !mailerDir.empty()) {
    if (fileName.empty()) return false;
    if (!AddToFilebox(address_, flavour_.Has(FlavourType::Hold), mailerDir, fileName, false)) {
      Log(2, '!', "Msg  Unable to add file to filebox for " + Addr());
      return false;
    }
    fileName.clear();
    if (logIt) Log(2, '$', "Msg  Updating filebox for " + Addr() + " (" + ticShort + ")" + note_);
    if (!secondName.empty() &&
        AddToFilebox(address_, flavour_.Has(FlavourType::Hold), mailerDir, secondName, true))
      secondName.clear();
    return secondName.empty();
  }
  if (mode == MailerModeType::FrontDoorSTQ) {
    if (fileName.empty()) return false;
    const std::int16_t offset = Setup.TimeZoneOffset.get();
    if (!AddToFileQueue(address_, flavour_, mailerDir, fileName, false, offset)) {
      Log(2, '!', "Msg  Unable to add file to STQ for " + Addr());
      return false;
    }
    fileName.clear();
    if (logIt)
      Log(2, '$', "Msg  Updating STQ for " + Addr() + (secondName.empty() ? " " + note_ : " (" + ticShort + ")" + note_));
    if (!secondName.empty() && AddToFileQueue(address_, flavour_, mailerDir, secondName, true, offset))
      secondName.clear();
    return secondName.empty();
  }
  return false;
}

bool LinkSender::AttachNetmail(const std::string& fileName, const std::string& secondName, bool logIt,
                               bool deferred, bool internet) {
  const std::string ticShort = p::NamePart(secondName);
  if (resumed_)
    Log(2, '?', "Msg  Sending " + Addr() + " the file-attach again: a run that was cut short may have sent it");
  const auto tooLong = [&](const std::string& name) {
    if (internet || name.size() <= kMaxAttachSubject) return false;
    Log(2, '!', "Msg  Unable to attach " + name + " for " + Addr() + ", the name is too long");
    return true;
  };
  if (!fileName.empty() && !secondName.empty() && fileName.size() + secondName.size() > kTwoMessageLimit) {
    bool ok = !tooLong(fileName) && PostAttach({fileName}, template_, aka_, deferred, internet, flavour_);
    if (ok && logIt) Log(2, '$', "Msg  Echoing to " + Addr() + " (" + LastMsgName + ") [1]" + note_);
    const bool second = !tooLong(secondName) && PostAttach({secondName}, {}, aka_, deferred, internet, flavour_);
    if (second && logIt)
      Log(2, '$', "Msg  Echoing to " + Addr() + " (" + LastMsgName + ", " + ticShort + ") [2]");
    return ok && second;
  }
  const std::string single = fileName.empty() ? secondName : fileName;
  if (tooLong(single)) return false;
  if (!PostAttach({fileName, secondName}, template_, aka_, deferred, internet, flavour_)) {
    Log(2, '!', "Msg  Unable to send a file-attach netmail to " + Addr());
    return false;
  }
  if (logIt)
    Log(2, '$', "Msg  Echoing to " + Addr() + " (" + LastMsgName + ", " +
                    (secondName.empty() ? std::string("<no TIC file>") : ticShort) + ")" + note_);
  return true;
}

// The charge of one file to the current node, with the credit notices.
void ChargeCurrentNode() {
  if (TicHooks.AddBillOrReportEntry) TicHooks.AddBillOrReportEntry(false);
  if (ChargeStep) ChargeStep();
  NodeMGRrec& node = *CurNode;
  const double before = node.Credit.get();
  const double after = before - CurTic->Cost.get();
  node.Credit.set(after);
  UpdateNode();
  std::uint8_t notice = 0;
  if (after <= node.StopLevel.get()) notice = kCreditStopNotice;
  else if (before > node.WarnLevel.get() && after <= node.WarnLevel.get()) notice = kCreditWarningNotice;
  if (notice == 0 || !CreditNotice) return;
  const netaddress address = node.Address;
  NotifyAddress = MakeNetAddressSpec(static_cast<std::int16_t>(address.zone.get()),
                                     static_cast<std::int16_t>(address.net.get()),
                                     static_cast<std::int16_t>(address.node.get()),
                                     static_cast<std::int16_t>(address.point.get()));
  CreditNotice(notice);
  FindNode(address);  // the notice may have looked up other nodes
}

void FillShortDescription() {
  TICrec& tic = *CurTic;
  const std::string_view ldesc = LongDescOf(tic);
  if (!tic.Desc.empty() || ldesc.empty()) return;
  tic.Desc.assign(ldesc.substr(0, std::min<std::size_t>(ldesc.find('\r'), 255)));
}

// A link the current file goes to.
struct ChosenLink {
  int entry;
  bool resumed;  // begun by a run that was cut short
  bool charged;
  std::uint8_t ticMode;
  std::string ticName;
  double creditBefore;
  bool begun;  // recorded as begun already (by this run or the one cut short)
};

// The links the current file goes to, in list order: those begun already
// as they stand, and those chosen now, whose TIC names are taken here
// (names are reserved as they are taken, tic_writer.h: no other link gets
// one before its TIC is written). The skips are logged only with logSkips.
std::vector<ChosenLink> ChooseLinks(ExportArray_type2& list, bool withoutTic, int mode, ForwardRecord* journal,
                                    bool logSkips) {
  const TICrec& tic = *CurTic;
  std::vector<ChosenLink> chosen;
  for (int i = 1; i <= kMaxExports; ++i) {
    const ExportEntry_type2& entry = list.at(i);
    if (entry.address.zone.get() == 0) continue;
    if (journal && journal->Served(i)) continue;
    std::string ticName;
    double creditBefore = 0;
    const bool begun = journal && journal->Begun(i, ticName, creditBefore);
    // Begun already: by this run just before the move (served as a fresh
    // link), or by a run that was cut short (taken up as it stands).
    const bool resumed = begun && !journal->BegunByThisRun(i);
    const std::string address = AddrText(entry.address);
    if (!begun && entry.inactive) {
      if (logSkips) Log(1, '#', "Msg  Skipping " + address + ", inactive system");
      continue;
    }
    if (!begun && entry.inSeenBy) {
      if (logSkips) Log(1, '#', "Msg  Skipping " + address + ", already in seenby list");
      continue;
    }
    FindNode(entry.address);
    const NodeMGRrec& node = *CurNode;
    const bool billed = NodeFound && node.Billing != kBillingNo && node.BillGroups.has(CurFileEcho->Group) &&
                        tic.Cost.get() > 0;
    if (!begun && billed && !(node.Credit.get() > node.StopLevel.get())) {
      if (logSkips) Log(1, '#', "Msg  Skipping " + address + ", credit low");
      continue;
    }
    const bool preRelease = (entry.flags & efPreRelease) != 0;
    if ((mode == 1 && preRelease) || (mode == 2 && !preRelease)) continue;
    const std::uint8_t ticMode = withoutTic ? std::uint8_t{kTicNone} : CurNode->TicMode;
    if (!begun) {
      creditBefore = node.Credit.get();
      if (journal && ticMode != kTicNone) ticName = MakeUniqueTicName(TicOutbound());
    }
    chosen.push_back({i, resumed, billed && node.Billing == kBillingYes, ticMode, ticName, creditBefore, begun});
  }
  return chosen;
}

// The links not begun yet recorded as begun, with one sync for all of them;
// true when there was one.
bool BeginChosenLinks(const std::vector<ChosenLink>& chosen, ForwardRecord& journal) {
  std::size_t last = chosen.size();
  for (std::size_t k = 0; k < chosen.size(); ++k)
    if (!chosen[k].begun) last = k;
  for (std::size_t k = 0; k < chosen.size(); ++k)
    if (!chosen[k].begun) journal.Begin(chosen[k].entry, chosen[k].ticName, chosen[k].creditBefore, k == last);
  return last != chosen.size();
}

}  // namespace

bool BeginForwardLinks(ExportArray_type2& list, int mode, ForwardRecord* journal) {
  if (!journal) return false;
  SavedCurrentNode keep;
  return BeginChosenLinks(ChooseLinks(list, false, mode, journal, false), *journal);
}

void ForwardFileToLinks(ExportArray_type2& list, bool withoutTic, const std::string& templateName, int mode,
                        bool seenByFromList, const std::string& fileDir, const std::string& fileName) {
  FillShortDescription();
  SavedCurrentNode keep;
  TICrec& tic = *CurTic;
  ForwardRecord* const journal = ForwardRecordInUse();
  // Every link is chosen and recorded as begun first (unless the import
  // began them before the move), with one sync for all of them; then each
  // is charged and handed its TIC and flow lines.
  const std::vector<ChosenLink> chosen = ChooseLinks(list, withoutTic, mode, journal, true);
  if (journal) BeginChosenLinks(chosen, *journal);
  for (const ChosenLink& c : chosen) {
    const ExportEntry_type2& entry = list.at(c.entry);
    FindNode(entry.address);
    if (c.charged && (!c.resumed || CurNode->Credit.get() == c.creditBefore)) ChargeCurrentNode();
    ++RunCounters.FilesExported;
    const std::int8_t requested = withoutTic || CurNode->UseAka != -1 ? CurNode->UseAka : CurFileEcho->UseAka;
    const std::uint8_t aka = ChooseAka(entry.address, static_cast<std::uint8_t>(requested));
    if (tic.Hatch || tic.Origin.zone.get() == 0) tic.Origin = Setup.Akas[aka < std::size(Setup.Akas) ? aka : 0];
    LinkSender sender(list, c.entry, seenByFromList, fileDir, fileName, aka, templateName, c.ticName, c.resumed);
    // A journaled link's flow-file lines may wait in the run's flow batch:
    // the journal can add them again.
    const std::uint64_t owner = journal ? ++FlowOwners : 0;
    SetFlowBatchOwner(owner);
    const bool sent = sender.Send(c.ticMode, CurNode->PackMode, CurNode->Compression, !NodeFound);
    SetFlowBatchOwner(0);
    if (sent && journal) {
      if (FlowBatchHolds(owner))
        journal->ServeOnceWritten(c.entry, owner);
      else
        journal->Serve(c.entry);
    }
    if (!sent && c.charged)
      Log(2, '!', "Msg  Charged " + AddrText(entry.address) + " for " + fileName + ", hand-over failed");
    if (!sent && sender.Refused()) ForwardIncomplete = true;
  }
}

std::set<std::string> FinishForwardTicWrites() {
  std::set<std::string> unwritten;
  for (UnwrittenTic& tic : FinishTicWrites()) {
    LogNoTic(tic.to);
    unwritten.insert(std::move(tic.path));
  }
  return unwritten;
}

bool SendFileAttachMessage(const std::string& subject, const std::string& templateName, std::uint8_t akaIndex,
                           bool deferred, bool viaInternet, FlavourTypeSet flavour) {
  std::string_view text = subject;
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::vector<std::string> paths;
  if (!text.empty()) paths.emplace_back(text);
  return PostAttach(paths, templateName, akaIndex, deferred, viaInternet, flavour);
}

void WriteAnnouncementText(TextFile& work, const PacketRecord& rec, std::uint8_t akaIndex,
                           const std::string& templateName) {
  if (akaIndex >= std::size(Setup.Akas)) akaIndex = 0;
  const std::uint8_t code = LoadTemplate(templateName, akaIndex, Setup.Akas[0], rec.ToName.view(),
                                         rec.FromName.view(), rec.Subject.view());
  if (code != 0) {
    Log(1, '!', TemplateErrorText(code) + ":" + templateName);
    return;
  }
  FillAnnouncementItem();
  std::string piece;
  while (NextTemplateLine(piece)) WriteMsgLine(work, piece);
  FreeTemplate();
}

std::string MakeTicFileArchive(const std::string& ticPath, const std::string& dataPath, std::uint8_t compression) {
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return {};
  const std::string tmpDir = WithSeparator(tmp);
  const std::string ticDir = p::DirPart(ticPath), ticName = p::NamePart(ticPath);
  if (MoveFileChecked(ticDir, tmpDir, ticName) != SuccesMove) {
    Log(2, '?', "Msg  Error moving TIC file to temporary directory");
    RemoveDirTree(tmp);
    return {};
  }
  bool ok = PlaceFile(p::DirPart(dataPath), tmpDir, p::NamePart(dataPath), true) == 0;
  if (!ok) Log(2, '?', "Msg  Error moving file to temporary directory");
  const std::size_t dot = ticName.rfind('.');
  const std::string zic = ticDir + ticName.substr(0, dot) + ".ZIC";
  ok = ok && PackArchive(zic, tmp, static_cast<std::uint16_t>(NodeArchiverNumber(compression)), false);
  if (ok) {
    // It holds the TIC and with it the link's password.
    p::File packed;
    if (packed.Open(zic, p::OpenMode{p::Access::Read, p::Share::DenyNone}) == p::kDosOk)
      p::SetOpenFileMode(packed, 0640);
  } else {
    MoveFileChecked(tmpDir, ticDir, ticName);
  }
  RemoveDirTree(tmp);
  return ok ? zic : std::string();
}

void SetCreditNoticeHook(std::function<void(std::uint8_t kind)> hook) { CreditNotice = std::move(hook); }

void InstallForwarding() {
  TicHooks.ComputeOutgoingCost = ComputeOutgoingCost;
  TicHooks.ForwardFileToLinks = ForwardFileToLinks;
  TicHooks.BeginForwardLinks = BeginForwardLinks;
  TicHooks.AddTicStatistics = AddTicStatistics;
}

void SetChargeStepHookForTests(std::function<void()> hook) { ChargeStep = std::move(hook); }

void ResetForwardingForTests() {
  CreditNotice = nullptr;
  ChargeStep = nullptr;
  SetForwardRecord(nullptr);
  ResetTicWriterForTests();
}

}  // namespace veldra
