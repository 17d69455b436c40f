/*
 * Turns the queued new files into messages, a page at a time, for the message base and the export
 * systems of the reports. AnnounceNewFiles takes the journal, loads and sorts ToBeRepIndex and
 * lets AnnounceRun go through the report list. For an output with entries left, PostNewFileReport
 * loads a page, feeds it through the template into a work file, journals it, posts it and marks
 * its entries. The helpers read the report from the global CurReport and the template works on the
 * global TemplateState, so ReadReportRecord must come before them and one output must be finished
 * before the next begins.
 */
#include "tic/newfile_report.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/address_file_code.h"
#include "foundation/aka_choice.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/keylist.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/work_files.h"
#include "msgbase/msgunit.h"
#include "msgbase/post_recovery.h"
#include "reports/template_engine.h"
#include "reports/template_feed.h"
#include "tic/announce_journal.h"
#include "tic/newfile_scan.h"
#include "tic/processor_entries.h"
#include "tic/run_stats.h"
#include "tic/tic_hooks.h"

namespace veldra {

// Writes the output of CurReport to its base (toBase, entry 0) or as netmail to export entry entry, the files that output has not
// taken yet; the files of each page posted are marked in output. True when
// every page was posted (also when nothing was left to post).
bool PostNewFileReport(bool toBase, std::uint8_t entry, ToBeRepOutputRec& output);

namespace {

// Bits in the flags of an export entry. They are tested one by one, so an entry can carry several.
constexpr std::uint8_t kExportNone = 0x10;
constexpr std::uint8_t kExportHold = 0x20;
constexpr std::uint8_t kExportCrash = 0x40;

bool IsBoardKind(MsgBaseKind k) {
  return k == MsgBaseKind::Hudson || k == MsgBaseKind::EzyCom || k == MsgBaseKind::GoldBase ||
         k == MsgBaseKind::WildCat;
}

bool IsPathKind(MsgBaseKind k) {
  return k == MsgBaseKind::Msg || k == MsgBaseKind::Squish || k == MsgBaseKind::Jam || k == MsgBaseKind::PCBoard;
}

// An index past the end of Setup.Akas gives entry 0 instead of a read outside the array.
netaddress Aka(std::uint8_t index) { return Setup.Akas[index < std::size(Setup.Akas) ? index : 0]; }

// One output of the current report: its message base (entry 0) or the
// system of an export entry.
struct ReportOutput {
  // The defaults describe the message base. For an export system toBase is false and entry is its
  // number in CurReport->Links, counted from 1; PrepareReportPacket fills in the rest.
  bool toBase = true;
  std::uint8_t entry = 0;
  netaddress address{};
  std::uint8_t akaIndex = 0;
  PacketRecord rec;
};

// The flags of the export entry go before the status of the node, and hold goes before crash.
// Direct is decided apart from them: kExportHold with kStatusCrashDirect gives Hold and Direct,
// without Crash. With kExportNone alone the status adds nothing.
void AddNodeFlavours(PacketRecord& rec, std::uint8_t flags, bool found, std::uint8_t status) {
  if (flags & kExportHold) {
    rec.Flavours.Add(FlavourType::Hold);
  } else if (flags & kExportCrash) {
    rec.Flavours.Add(FlavourType::Crash);
  } else if (!(flags & kExportNone) && found) {
    if (status == kStatusHold || status == kStatusHoldDirect) rec.Flavours.Add(FlavourType::Hold);
    if (status == kStatusCrash || status == kStatusCrashDirect) rec.Flavours.Add(FlavourType::Crash);
  }
  if (!(flags & kExportNone) &&
      (status == kStatusDirect || status == kStatusHoldDirect || status == kStatusCrashDirect))
    rec.Flavours.Add(FlavourType::Direct);
}

// Builds the packet record from CurReport. PostNewFileReport calls it once to have the names for
// LoadTemplate and again for each page, so a message does not start from the record of the page
// before it.
void PrepareReportPacket(ReportOutput& out) {
  const GroupMgrRec& report = *CurReport;
  PacketRecord& rec = out.rec;
  if (out.toBase) {
    out.akaIndex = report.AkaIndex;
    out.address = Aka(out.akaIndex);
    // A message for the base is local: the chosen AKA is both its sender and its destination.
    InitPacketRecord(rec, out.address, out.address, report.MsgSubject.view(), report.MsgTo.view(),
                     report.MsgFrom.view());
    const auto kind = static_cast<MsgBaseKind>(report.BaseKind);
    if (IsBoardKind(kind)) {
      rec.Board = report.Board.get();
    } else if (kind == MsgBaseKind::Pkt) {
      // A packet base takes no path from the report. Its file lies in the outbound directory and
      // is named by the hex code of PointNetAddress.
      std::string outbound = Setup.OutboundPath.str();
      AddTrailingSeparator(outbound, '/');
      rec.AreaPath.assign(outbound + HexLong(AddressFileCode(Setup.PointNetAddress)) + ".QQQ");
      rec.AreaTag.assign(report.EchoTag.view());
    } else if (IsPathKind(kind)) {
      rec.AreaPath.assign(report.MsgPath.view());
      rec.AreaTag.assign(report.EchoTag.view());
    } else if (kind == MsgBaseKind::Internet) {
      // For this kind MsgPath holds the mail address of the receiver, not a path.
      rec.EmailAddr.assign(report.MsgPath.view());
    }
    rec.Flavours = MakeFlavours({FlavourType::Lcl});
    return;
  }
  const ExportEntry& link = report.Links.at(out.entry);
  out.address = link.address;
  // FindNode answers through the globals NodeFound and CurNode. For an unknown system the AKA
  // choice gets kNoAkaChoice, the receiver is named SysOp and the Internet settings are left
  // alone.
  FindNode(out.address);
  const bool found = NodeFound;
  out.akaIndex = ChooseAka(out.address, found ? static_cast<std::uint8_t>(CurNode->UseAka) : kNoAkaChoice);
  InitPacketRecord(rec, Aka(out.akaIndex), out.address, report.MsgSubject.view(),
                   found ? CurNode->SysopName.view() : std::string_view("SysOp"), report.MsgFrom.view());
  if (found) {
    const std::uint8_t send = CurNode->InetSend;
    // A filled EmailAddr also changes how PostNewFileReport opens the work file, so it must be set
    // before the text is written.
    if (send == kInetMail || send == kInetMailAndFiles || send == kInetEverythingOnHold)
      rec.EmailAddr.assign(CurNode->InetAddress.view());
    if (CurNode->InetGateway == kGatewayLocal || CurNode->InetGateway == kGatewayBoth) rec.TaggedMail = true;
  }
  rec.Flavours = MakeFlavours({FlavourType::Pvt, FlavourType::Lcl});
  AddNodeFlavours(rec, link.flags, found, CurNode->MailStatus);
}

// ---- Pages ----

struct ReportPage {
  // These are the records to list, at most kReportPageEntries. The two vectors below run in
  // parallel and can be longer, since unreadable entries and repeated names are examined without
  // being listed.
  std::vector<ToBeRepRec> files;
  std::vector<std::uint32_t> examined;  // queue entries this page settles for the output
  std::vector<std::uint32_t> keys;      // each one's ReportEntryKey (0: unreadable)
};

bool InReport(const ToBeRepItem& item) { return CurReport->Groups.has(item.Group); }

bool AnythingLeftFor(const ToBeRepOutputRec& output) {
  return std::any_of(ToBeRepIndex.begin(), ToBeRepIndex.end(), [&](const ToBeRepItem& item) {
    return InReport(item) && !OutputTookEntry(output, item.Number);
  });
}

// The next page from index position first (0-based); next is the first
// position not examined. False when the queue cannot be opened.
bool LoadReportPage(std::size_t first, std::size_t& next, const ToBeRepOutputRec& output, LListObj& listed,
                    ReportPage& page) {
  // The page object is reused for the whole output, so what the page before left in it goes first.
  page.files.clear();
  page.examined.clear();
  page.keys.clear();
  // When the queue cannot be opened, the caller gets an empty page and a position at the end,
  // which stops its loop; the false result then makes the output count as failed.
  next = ToBeRepIndex.size();
  if (!OpenToBeRep()) return false;
  std::size_t i = first;
  // The limit counts listed files, not examined entries. With 1000 readable files and 3 unreadable
  // entries among them, the page ends with 1000 files and 1003 numbers in examined.
  for (; i < ToBeRepIndex.size() && page.files.size() < kReportPageEntries; ++i) {
    const ToBeRepItem& item = ToBeRepIndex[i];
    if (!InReport(item) || OutputTookEntry(output, item.Number)) continue;
    // The number is noted before the entry is read, so that posting the page also settles an entry
    // that is unreadable or whose name was listed already. Otherwise such an entry would count as
    // left over in later runs.
    page.examined.push_back(item.Number);
    ToBeRepRec rec;
    std::size_t size = 0;
    const bool read = ReadToBeRepEntry(item.Position, rec, size);
    page.keys.push_back(read ? ReportEntryKey(rec) : 0);
    if (!read) continue;
    // The list of names outlives the page: it belongs to the whole output, so a name is also
    // caught when it was listed on an earlier page.
    if (listed.FindStr(rec.FileName.view())) continue;
    page.files.push_back(rec);
  }
  next = i;
  CloseToBeRep();
  return true;
}

// FeedAreaBlock takes the files of a tag as one unbroken stretch, so without this order the same
// area would get several AREA blocks. Pages are sorted one by one: 1500 files give a page of 1000
// and one of 500, and a tag can appear on both.
void SortReportPage(std::vector<ToBeRepRec>& files) {
  std::stable_sort(files.begin(), files.end(), [](const ToBeRepRec& a, const ToBeRepRec& b) {
    const int tag = a.Area.view().compare(b.Area.view());
    return tag != 0 ? tag < 0 : a.FileName.view() < b.FileName.view();
  });
}

// The assignment replaces the whole record, so DownTime and reserved_722 are saved before it and
// put back: they keep what TemplateState.Item held, whatever the queue entry has there.
void CopyToTemplateItem(const ToBeRepRec& rec) {
  ToBeRepRec& item = TemplateState.Item;
  const F64le downTime = item.DownTime;
  std::uint8_t reserved[sizeof item.reserved_722];
  std::memcpy(reserved, item.reserved_722, sizeof reserved);
  item = rec;
  item.DownTime = downTime;
  std::memcpy(item.reserved_722, reserved, sizeof reserved);
}

// ---- The text ----

// Feeds the template into the work file for the files of one page.
class ReportText : public TemplateFeeder {
 public:
  // The files are held by reference, so the page must not be reloaded before Write has returned.
  ReportText(TextFile& work, const std::vector<ToBeRepRec>& files, const std::string& templateName)
      : work_(work), files_(files), name_(templateName) {}

  // False when the template cannot be written for these files.
  bool Write() {
    // Each turn handles one block at level 1. A block feeder returning false means that feeding
    // stopped, which can simply be the end of the template; ok_ tells that apart from a refused
    // template.
    for (;;) {
      TemplateState.BlocksEnabled = true;
      if (!FeedUntilActive(1)) return true;
      const std::uint8_t kind = TemplateBlockAt(1).Kind;
      if (kind == tbArea) {
        if (!FeedAreaBlock()) return ok_;
      } else if (kind == tbFile) {
        if (!FeedFileBlock(1, [](const ToBeRepRec&) { return true; })) return ok_;
      } else {
        return true;
      }
    }
  }

 private:
  void WritePiece(std::string& piece) override { WriteMsgLine(work_, piece); }

  // The FILE block of the level, repeated for the files from pos_ on that
  // belong (all of them, or those of one tag inside an AREA block).
  template <class Belongs>
  bool FeedFileBlock(int level, Belongs belongs) {
    // No file left, or the next one has another tag: the block is skipped instead of being written
    // once with the data of an earlier file.
    if (pos_ >= files_.size() || !belongs(files_[pos_])) return SkipBlock(level);
    while (pos_ < files_.size() && belongs(files_[pos_])) {
      // The position moves on before the block is fed, so a repetition uses up exactly one file
      // even when the block does not print it.
      CopyToTemplateItem(files_[pos_++]);
      LockTemplateBlocks(true);
      if (!FeedUntilEnded(level)) return false;
    }
    // After the last file the block is unlocked and closed here, so that Write or FeedAreaBlock
    // goes on with the text behind it.
    LockTemplateBlocks(false);
    TemplateBlockAt(level).Active = false;
    return true;
  }

  // One repetition of the AREA block for each tag, with its FILE block over
  // the files of that tag. A repetition that holds no FILE block would never
  // move on to the next file: such a template is refused.
  bool FeedAreaBlock() {
    // The position does not go back within a page, so a second AREA or FILE block behind one that
    // used up the files is skipped.
    if (pos_ >= files_.size()) return SkipBlock(1);
    BlockRecord& outer = TemplateBlockAt(1);
    // Files tagged A, A, B give two repetitions: the first moves the position from 0 to 2, the
    // second from 2 to 3, which ends the loop.
    while (pos_ < files_.size()) {
      const std::string tag = files_[pos_].Area.str();
      // Puts the first file of the tag in place already, so that text ahead of the FILE block can
      // show the area.
      CopyToTemplateItem(files_[pos_]);
      LockTemplateBlocks(false);
      const std::size_t before = pos_;
      do {
        if (!Piece()) return false;
        if (TemplateState.BlockDepth > 1 && TemplateBlockAt(2).Active) {
          const bool more = TemplateBlockAt(2).Kind == tbFile
                                ? FeedFileBlock(2, [&](const ToBeRepRec& r) { return r.Area.view() == tag; })
                                : SkipBlock(2);
          if (!more) return false;
          // FeedFileBlock and the skip may leave the lock changed; the rest of the AREA block is
          // fed unlocked, as its start was.
          LockTemplateBlocks(false);
        }
      } while (!outer.Ended);
      if (pos_ == before) {
        LogLine(4096, LogSet::Main, '?', "Syntax error: no @FILEBEGIN block inside @AREABEGIN in template: " + name_);
        ok_ = false;
        return false;
      }
    }
    outer.Active = false;
    return true;
  }

  TextFile& work_;
  const std::vector<ToBeRepRec>& files_;
  std::string name_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::string OutputText(const ReportOutput& out, MsgBaseKind kind) {
  if (kind == MsgBaseKind::Null) return "<no message output>";
  // LastMsgName is a global about the latest message, so this text belongs right after the post.
  // OutputName leaves it out, as it is also used when nothing was written.
  if (!out.toBase) return "Netmail folder to " + NetAddressToStr(out.address) + " (" + LastMsgName + ")";
  const GroupMgrRec& report = *CurReport;
  std::string text(ReportDestinationLabel(report.BaseKind));
  if (text.empty()) return text;
  switch (kind) {
    case MsgBaseKind::Hudson:
    case MsgBaseKind::EzyCom:
    case MsgBaseKind::GoldBase: return text + std::to_string(report.Board.get());
    case MsgBaseKind::Pkt: return text + report.EchoTag.str();
    case MsgBaseKind::Squish: return text + report.MsgPath.str() + ".SQD";
    default: return text + report.MsgPath.str();
  }
}

// The name of an output in the line that gives it up.
std::string OutputName(const ReportOutput& out) {
  const std::string report = "report " + CurReport->Template.str();
  if (!out.toBase) return report + " to " + NetAddressToStr(out.address);
  const std::string where = OutputText(out, static_cast<MsgBaseKind>(CurReport->BaseKind));
  return report + (where.empty() ? std::string() : ", " + where);
}

// Finds the record by report key and address, or appends a zeroed one with no file taken. The
// reference points into the vector and is good until the next append, so RunOutput asks for one
// record and finishes with it. Two export entries of a report with the same address share a
// record; once the first has posted everything, the second finds nothing left.
ToBeRepOutputRec& OutputRecord(std::vector<ToBeRepOutputRec>& outputs, std::int32_t key, const netaddress& address) {
  for (ToBeRepOutputRec& o : outputs)
    if (o.Report.get() == key && std::memcmp(&o.Address, &address, sizeof address) == 0) return o;
  ToBeRepOutputRec fresh;
  ZeroRecord(fresh);
  fresh.Report = key;
  fresh.Address = address;
  outputs.push_back(fresh);
  return outputs.back();
}

// The outputs of the reports and what they took, for one run.
class AnnounceRun {
 public:
  void Run() {
    outputs_ = LoadToBeRepOutputs();
    // What a killed run posted is taken before any report is built.
    RecoverAnnounce(outputs_);
    for (int i = 1; i <= ReportCount; ++i) {
      // This test uses the groups in the list, which counts from 0, and spares reading the full
      // record, which is numbered from 1.
      if (!AnyQueuedInGroups(ReportList[static_cast<std::size_t>(i - 1)].Groups)) continue;
      ReadReportRecord(i);
      if (CurReport->Template.empty()) continue;
      if (ReportDestinationComplete(*CurReport)) RunOutput(true, 0);
      // Zone 0 marks an unused export entry. Skipping it also keeps the zero address free to stand
      // for the message base.
      for (int j = 1; j <= kMaxExports; ++j)
        if (CurReport->Links.at(j).address.zone.get() != 0) RunOutput(false, static_cast<std::uint8_t>(j));
    }
  }

  bool AllPosted() const { return allPosted_; }
  const std::vector<ToBeRepOutputRec>& Outputs() const { return outputs_; }

 private:
  // Failures are counted per run, not per page: an output that posted some pages and failed on
  // another counts as failed, but keeps the marks of the pages that went out.
  void RunOutput(bool toBase, std::uint8_t entry) {
    const netaddress address = toBase ? netaddress{} : CurReport->Links.at(entry).address;
    ToBeRepOutputRec& output = OutputRecord(outputs_, OutputReportKey(*CurReport), address);
    if (!AnythingLeftFor(output)) return;
    if (PostNewFileReport(toBase, entry, output)) {
      output.Failures = 0;
      return;
    }
    // With a limit of 3, the first and second failures keep the queue for another run. The third
    // goes on below, where allPosted_ is left alone, so an output that is given up no longer holds
    // back the erasing of the queue.
    if (++output.Failures < kReportOutputMaxFailures) {
      allPosted_ = false;
      return;
    }
    ReportOutput named;
    named.toBase = toBase;
    named.address = address;
    LogLine(4096, LogSet::Main, '!',
            "New file " + OutputName(named) + " failed " + std::to_string(kReportOutputMaxFailures) +
                " runs in a row, its files are dropped");
    for (const ToBeRepItem& item : ToBeRepIndex)
      if (InReport(item)) MarkOutputEntry(output, item.Number);
  }

  std::vector<ToBeRepOutputRec> outputs_;
  bool allPosted_ = true;
};

}  // namespace

// The NULs keep neighbouring texts apart: tag AB with path C would otherwise give the same bytes
// as tag A with path BC. Subject and names are not part of the key, so editing them keeps what was
// taken; changing the groups, template or base starts a new record, to which all queued files are
// open again.
std::int32_t OutputReportKey(const GroupMgrRec& r) {
  std::string bytes(reinterpret_cast<const char*>(&r.Groups), sizeof r.Groups);
  bytes += r.Template.str() + '\0' + static_cast<char>(r.BaseKind) + std::to_string(r.Board.get()) + '\0' +
           r.EchoTag.str() + '\0' + r.MsgPath.str();
  return static_cast<std::int32_t>(StrCrc32(bytes));
}

// The template is loaded once for the output and restarted for each page. The result is false when
// the template cannot be loaded, a page is refused or not posted, or the queue cannot be opened;
// pages already posted stay marked.
bool PostNewFileReport(bool toBase, std::uint8_t entry, ToBeRepOutputRec& output) {
  ReportOutput out;
  out.toBase = toBase;
  out.entry = entry;
  PrepareReportPacket(out);
  const std::string name = CurReport->Template.str();
  const std::uint8_t result = LoadTemplate(name, out.akaIndex, Setup.Akas[0], out.rec.ToName.view(),
                                           out.rec.FromName.view(), out.rec.Subject.view());
  if (result != 0) {
    LogLine(4096, LogSet::Main, '?', TemplateErrorText(result) + ": " + name);
    return false;
  }
  bool allPosted = true;
  LListObj listed(true);
  ReportPage page;
  std::size_t next = 0;
  bool loaded = LoadReportPage(0, next, output, listed, page);
  while (!page.files.empty()) {
    SortReportPage(page.files);
    PrepareReportPacket(out);
    RestartTemplate(out.akaIndex, out.address, out.rec.ToName.view(), out.rec.FromName.view(),
                    out.rec.Subject.view());
    TextFile work;
    OpenMsgWorkFile(work, !out.rec.EmailAddr.empty() ||
                              (toBase && static_cast<MsgBaseKind>(CurReport->BaseKind) == MsgBaseKind::Internet));
    ReportText text(work, page.files, name);
    // The other pages would use the same template, so a refusal ends the output, while a failed
    // post further down lets the next pages have their try.
    if (!text.Write()) {
      EraseMsgWorkFile(work);
      allPosted = false;
      break;
    }
    MsgBaseKind kind = toBase ? static_cast<MsgBaseKind>(CurReport->BaseKind) : MsgBaseKind::Netmail;
    // The template itself can ask for no message. Such a page gets no MSGIDs and no sync, but is
    // still journalled and marked when PostMessage succeeds.
    if (TemplateState.NoMsgOutput) kind = MsgBaseKind::Null;
    // The journal holds the page and its parts' MSGIDs before it goes out.
    const std::vector<std::string> msgIds =
        kind == MsgBaseKind::Null ? std::vector<std::string>{}
                                  : ReserveMsgIds(RecordOrigAddress(out.rec), MsgWorkFileParts(work));
    const std::uint32_t recorded = RecordReportPage(output, kind, out.rec, page.examined, page.keys, msgIds);
    bool posted = false;
    try {
      posted = PostMessage(out.rec, work, toBase, kind, true, CurReport->PostOption, true, Setup.TearLine);
    } catch (...) {
      DropReservedMsgIds();
      throw;
    }
    DropReservedMsgIds();
    if (posted) {
      // On the disk before the journal says so.
      if (kind != MsgBaseKind::Null) SyncPostedBase(kind, out.rec);
      RecordReportPagePosted(recorded);
      ++RunCounters.NewFileReports;
      // Marks the examined entries, not just the listed files. After a failed post they stay
      // unmarked, which is what makes the next run take them up again.
      for (std::uint32_t n : page.examined) MarkOutputEntry(output, n);
    } else {
      allPosted = false;
    }
    LogLine(4096, LogSet::Main, '$',
            std::string(posted ? "New file report, " : "Unable to write new file report, ") + OutputText(out, kind));
    const std::size_t first = next;
    // Goes on behind the page just handled, posted or not, so a failed page is not tried twice in
    // one run.
    loaded = LoadReportPage(first, next, output, listed, page);
  }
  FreeTemplate();
  return allPosted && loaded;
}

void AnnounceNewFiles() {
  // One run at a time; the journal goes once the queue's state holds what
  // its pages tell (the queue erased, or toberep.sta saved).
  if (!StartAnnounceJournal()) return;
  // Ends the journal on every way out of the function, exceptions included. It is declared before
  // the work directory and so is destroyed after it.
  struct JournalScope {
    ~JournalScope() { EndAnnounceJournal(settled); }
    bool settled = false;
  } journal;
  const ScopedWorkFilesDir work(AnnounceWorkDir());
  LoadToBeRepIndex();
  // The index is also empty when the queue could not be opened. The entry count tells the two
  // apart, and the journal is settled only for a queue that really holds nothing.
  if (ToBeRepIndex.empty()) journal.settled = ToBeRepEntryCount() == 0;
  if (!ToBeRepIndex.empty()) {
    SortToBeRepIndex(1, ToBeRepIndex.size());
    LoadReportList();
    // Without the report list nothing is posted or erased: the queue stays and the journal is left
    // unsettled.
    if (ReportListOpen()) {
      AnnounceRun run;
      run.Run();
      CloseReportList();
      // This is also true when no output had anything to post, so queued files whose group no
      // report takes are erased with the rest.
      if (run.AllPosted()) {
        EraseToBeRep();
      } else {
        CheckResult(SaveToBeRepOutputs(run.Outputs()), "Write " + ToBeRepStateName());
        LogLine(4096, LogSet::Main, '!', "Not every new file report was written, the queue is kept for the next run");
      }
      journal.settled = true;
    }
  }
  FreeToBeRepIndex();
}

void InstallNewFileReports() {
  RegisterProcessorEntry(ProcessorEntry::AnnounceNewFiles, AnnounceNewFiles);
  TicHooks.ScanFileAreasForNewFiles = [] {
    // The scan takes a closed area list as one without areas and would find nothing, so the list
    // is opened first.
    if (!FileAreaListOpen) OpenFileAreaFile(false);
    ScanFileAreasForNewFiles();
  };
}

}  // namespace veldra
