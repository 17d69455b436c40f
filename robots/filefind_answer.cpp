/*
 * Answers collected FileFind requests by matching their search terms against the BBS file bases
 * and posting a reply with the hits. RunFileFindCommand loads the areas and lets the scanners
 * collect requests; AnswerFileFindRequests then parses the terms, scans the file areas and writes
 * the replies, in that order. The scan is driven by file area, so one pass over an area serves the
 * whole request list, and hits go to a result file owned by the request. The reply step feeds them
 * through template blocks into a work file for PostMessage. FileAreaRec, TemplateState and CurNode
 * are shared globals that hold whatever the latest lookup or load left.
 */
#include "robots/filefind_answer.h"

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/address_file_code.h"
#include "foundation/bare_name.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/wildcard.h"
#include "msgbase/msg_kludges.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "reports/template_feed.h"
#include "robots/fdb_registry.h"
#include "robots/filefind_scan.h"
#include "tic/outbound_bso.h"
#include "tic/run_stats.h"

namespace veldra {

namespace {

namespace p = platform;

constexpr std::string_view kSpinner = "|/-\\|/-\\";
// The last of the two trailing blanks is the column that the first spinner character overwrites
// after its backspace.
constexpr std::string_view kScanning = "Scanning FILE BASE  ";

// Counts entries across the areas of one run, so small areas still move the spinner: three areas
// of 10 entries give one step, at the 20th entry.
std::uint32_t g_entriesRead = 0;
std::uint8_t g_spinner = 0;

// Kinds whose target is a board number; SetReplyTarget fills in Board and nothing else for them.
bool IsBoardKind(MsgBaseKind k) {
  return k == MsgBaseKind::Hudson || k == MsgBaseKind::EzyCom || k == MsgBaseKind::GoldBase ||
         k == MsgBaseKind::WildCat;
}

// Kinds whose target is a message base path; SetReplyTarget fills in both the path and the tag.
bool IsDirectoryKind(MsgBaseKind k) {
  return k == MsgBaseKind::Msg || k == MsgBaseKind::Squish || k == MsgBaseKind::Jam || k == MsgBaseKind::PCBoard;
}

// The file of an entry without size or date, as the area's directory has
// it; false when it is not there or empty.
bool FileFromDirectory(const std::string& name, filerecord& found) {
  // The name is joined to the area path below, so one that IsBareFileName refuses ends the lookup
  // before a path is built.
  if (!IsBareFileName(name)) return false;
  std::string dir = FileAreaRec.AreaPath.str();
  AddTrailingSeparator(dir, '/');
  p::DirSearch search;
  p::DirEntry e;
  const bool there = search.First(dir + name, p::faArchive, e) == 0 && e.size > 0;
  search.Close();
  if (!there) return false;
  found.Name = e.name;
  // Size is a signed 32-bit value in the result, so a file of 3000000000 bytes is given as
  // 2147483647 instead of turning negative.
  found.Size = static_cast<std::int32_t>(std::min<std::uint64_t>(e.size, 0x7FFFFFFF));
  found.Date = e.time;
  return true;
}

// ANDs the terms: the first miss ends the test. Description terms are found by plain substring
// search, so the description must come in upper case like the parsed terms. Without the check for
// an empty group, the loop would run over no terms and report a match.
bool GroupMatches(const std::vector<FindTermRec>& group, const filerecord& entry, const std::string& upperDesc) {
  if (group.empty()) return false;
  for (const FindTermRec& t : group) {
    const bool hit = t.Kind == ftMask ? WildcardMatch(t.Text, entry.Name) : upperDesc.find(t.Text) != std::string::npos;
    if (!hit) return false;
  }
  return true;
}

// The reply's target by the kind posted with; from the reply fields or, when
// the reply kind lacks what it needs, from the request area's own base.
MsgBaseKind SetReplyTarget(PacketRecord& rec, const AreaMGRRec& area) {
  // This one choice governs kind, board, tag and path together, so a target is never mixed from
  // reply fields and the area's own fields.
  const bool useReply = FileFindUsesReplyArea(area);
  const MsgBaseKind kind = static_cast<MsgBaseKind>(useReply ? area.ReplyKind : area.BaseKind);
  const std::uint16_t board = useReply ? area.ReplyBoard.get() : area.Board.get();
  const std::string tag = useReply ? area.ReplyTag.str() : area.EchoTag.str();
  const std::string path = useReply ? area.ReplyPath.str() : area.MsgPath.str();
  if (IsBoardKind(kind)) {
    rec.Board = board;
  } else if (kind == MsgBaseKind::Pkt) {
    rec.AreaTag.assign(tag);
    if (!useReply) {
      // The open packet of local mail in the outbound.
      std::string out = Setup.OutboundPath.str();
      AddTrailingSeparator(out, '/');
      // The file name is the address code in hex plus the extension. With the reply fields in use
      // this branch is skipped and AreaPath stays as InitPacketRecord left it.
      rec.AreaPath.assign(out + HexLong(AddressFileCode(Setup.PointNetAddress)) + ".QQQ");
    }
  } else if (IsDirectoryKind(kind)) {
    rec.AreaPath.assign(path);
    rec.AreaTag.assign(tag);
  } else if (kind == MsgBaseKind::Internet) {
    // For this kind the path field holds the e-mail address, not a directory.
    rec.EmailAddr.assign(path);
  }
  return kind;
}

std::string TargetTitle(MsgBaseKind kind, const PacketRecord& rec) {
  const std::string board = std::to_string(rec.Board.get());
  switch (kind) {
    case MsgBaseKind::Hudson: return " HMB board  : " + board;
    case MsgBaseKind::Pkt: return " EchoTag : " + rec.AreaTag.str();
    case MsgBaseKind::Msg: return " *.MSG path : " + rec.AreaPath.str();
    case MsgBaseKind::EzyCom: return " EzyCom board : " + board;
    case MsgBaseKind::Squish: return " Squish base : " + rec.AreaPath.str() + ".SQD";
    case MsgBaseKind::Jam: return " JAM base : " + rec.AreaPath.str();
    case MsgBaseKind::PCBoard: return " PCBoard base : " + rec.AreaPath.str();
    case MsgBaseKind::GoldBase: return " GoldBase board : " + board;
    case MsgBaseKind::Internet: return " Internet : " + rec.EmailAddr.str();
    case MsgBaseKind::Null: return " <no message output>";
    case MsgBaseKind::Netmail: return " Netmail folder";
    default: return {};
  }
}

// Declared early because the block feeders below call it, while its body stands in the later
// unnamed namespace, which is the same namespace within this source file.
void SetReplyItem(FindRequestOBJ& request, std::size_t n);

// The FILE block of a level repeated for results first..last (1-based).
bool FeedFileBlock(FindRequestOBJ& request, TextFile& work, int level, std::size_t first, std::size_t last) {
  if (first > last) return TextFeeder(work, WriteMsgLine).SkipBlock(level);
  for (std::size_t n = first; n <= last; ++n) {
    SetReplyItem(request, n);
    LockTemplateBlocks(true);
    if (!TextFeeder(work, WriteMsgLine).FeedUntilEnded(level)) return false;
  }
  LockTemplateBlocks(false);
  TemplateBlockAt(level).Active = false;
  return true;
}

// The AREA block: one repetition per run of results from one BBS area,
// each with its FILE block over the run's results.
bool FeedAreaBlock(FindRequestOBJ& request, TextFile& work) {
  // Results are read in order of area number, so those of one area lie next to each other.
  // Descriptions A, A, B give the runs 1-2 and 3-3. Neighbouring areas with equal descriptions
  // fall into one run, and an unreadable result counts as having an empty description.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::string last;
  for (std::size_t n = 1; n <= request.ResultCount; ++n) {
    FindResultRec r;
    const std::string desc = request.ReadResult(r, n) ? r.AreaDescription.str() : std::string();
    if (runs.empty() || desc != last)
      runs.push_back({n, n});
    else
      runs.back().second = n;
    last = desc;
  }
  if (runs.empty()) return TextFeeder(work, WriteMsgLine).SkipBlock(1);
  BlockRecord& outer = TemplateBlockAt(1);
  for (const auto& [first, lastN] : runs) {
    // The first result of the run fills the item, so lines of the AREA block outside its FILE
    // block can show the area's values.
    SetReplyItem(request, first);
    LockTemplateBlocks(false);
    std::string piece;
    do {
      const bool more = NextTemplateLine(piece);
      // The piece is written before the end test, so the last text of the template is not lost
      // when NextTemplateLine reports that nothing follows.
      WriteMsgLine(work, piece);
      if (!more) return false;
      if (TemplateState.BlockDepth > 1 && TemplateBlockAt(2).Active) {
        if (!FeedFileBlock(request, work, 2, first, lastN)) return false;
        LockTemplateBlocks(false);
      }
    } while (!outer.Ended);
  }
  outer.Active = false;
  return true;
}

// Asked before a file area is looked up or opened, so areas outside the requests' sets cost no
// file-base access.
bool AnyRequestSearchesArea(std::uint16_t areaNumber) {
  for (const auto& r : FindRequests)
    if (const AreaMGRRec* area = FindArea(r->AreaIndex))
      if (FileAreaInSet(areaNumber, area->FileAreas)) return true;
  return false;
}

// The console cursor one column back and the next of "|/-\|/-\".
char NextSpinnerChar() {
  WriteConsole("\b");
  const char c = kSpinner[g_spinner];
  g_spinner = static_cast<std::uint8_t>((g_spinner + 1) % kSpinner.size());
  return c;
}

// The match of the current entry (in the current FileAreaRec); upperDesc is
// its description upper-cased.
void MatchFileForRequest(FindRequestOBJ& request, const filerecord& entry, const std::string& upperDesc) {
  // MaxAge serves here as the limit on results per request. With a limit of 15, the sixteenth
  // matching entry is turned away before its terms are tested.
  const AreaMGRRec* area = FindArea(request.AreaIndex);
  if (!area || request.FoundCount >= area->MaxAge || !FileAreaInSet(FileAreaRec.AreaNumber, area->FileAreas)) return;
  bool matched = false;
  for (std::size_t g = 0; g < request.GroupCount && !matched; ++g)
    matched = GroupMatches(request.TermGroups[g], entry, upperDesc);
  if (!matched || entry.Name.empty()) return;
  filerecord file;
  file.Name = entry.Name;
  file.Size = entry.Size;
  file.Date = entry.Date;
  // The directory is consulted after the terms have matched, so disk searches are limited to
  // entries that could become results.
  if ((entry.Size == 0 || entry.Date == 0) && !FileFromDirectory(entry.Name, file)) return;
  // Counted before the result is stored, and whether or not storing works. A request whose result
  // file could not be created therefore still reaches WriteReplyText, which logs the creation
  // error.
  ++request.FoundCount;
  FindResultRec result;
  // The record goes to disk as a whole, so zeroing it first gives the bytes after short strings a
  // fixed value.
  ZeroRecord(result);
  result.FileName.assign(file.Name);
  result.Size = file.Size;
  result.FileTime = static_cast<std::int32_t>(file.Date);
  result.AreaNumber = FileAreaRec.AreaNumber.get();
  result.AreaDescription.assign(FileAreaRec.AreaDescription.view());
  // The length is that of the destination, so the entry's description buffer must be at least as
  // large.
  std::memcpy(result.Description.data, entry.Description.data, sizeof result.Description.data);
  CleanFdbDescription(result.Description);
  request.AddResult(result);
}

}  // namespace

void ScanFileBaseForRequests() {
  const std::uint16_t highest = FileAreaHdr.HighestArea.get();
  // The counter is wider than an area number on purpose of the end test: with highest at 65535, a
  // 16-bit counter would wrap to 0 and the loop would not end.
  for (std::uint32_t n = 1; n <= highest; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    // FindFileAreaByNumber also makes the area current in FileAreaRec, which the handler creation,
    // the matching and the log text below read.
    if (!AnyRequestSearchesArea(number) || !FindFileAreaByNumber(number)) continue;
    std::unique_ptr<TFDBHandler> fdb = CreateFdbHandler(FileAreaHdr.BBSType, FileAreaRec.AreaPath.str(), 1, 1, 0);
    if (!fdb || !fdb->Open()) {
      // Blanks the spinner column before the error is logged; the scanning text is then written
      // again so that the next backspace lands on its trailing blank.
      WriteConsole("\b \b");
      LogLine(512, LogSet::Main, '?', "Unable to open FDB : " + FileAreaRec.AreaDescription.str());
      WriteConsole(std::string(kScanning));
      continue;
    }
    filerecord entry;
    for (fdb->FindFirst("*.*", entry); fdb->Status == kFdbFound; fdb->FindNext(entry)) {
      if (++g_entriesRead % 20 == 0) WriteConsole(std::string(1, NextSpinnerChar()));
      // Upper-cased once per entry and shared by the requests, rather than once for each request.
      const std::string upperDesc = longtext::UpperStr(entry.Description.view());
      for (const auto& r : FindRequests) MatchFileForRequest(*r, entry, upperDesc);
    }
    fdb->Close();
  }
}

namespace {

// Result n (1-based, reading order) into the template item.
void SetReplyItem(FindRequestOBJ& request, std::size_t n) {
  if (n < 1 || n > request.ResultCount) return;
  // The sort key of a result is its file-area number, so the index supplies AREANR without reading
  // the record.
  SetTemplateVar("AREANR", std::to_string(request.ResultIndex[n - 1].SortKey));
  FindResultRec r;
  if (!request.ReadResult(r, n)) return;
  ToBeRepRec& item = TemplateState.Item;
  ZeroRecord(item);
  item.FileName.assign(r.FileName.view());
  item.Size = r.Size.get();
  item.FileDate = r.FileTime.get();
  const std::string_view desc = r.Description.view();
  // The copy stops one byte short of the field, and the item was zeroed before, so a longer
  // description is cut and still ends in a zero byte.
  std::memcpy(item.Description, desc.data(), std::min(desc.size(), sizeof item.Description - 1));
  // Area takes the description of the BBS file area, AreaDesc the name of the FileFind message
  // area that the request came from.
  item.Area.assign(r.AreaDescription.view());
  if (const AreaMGRRec* area = FindArea(request.AreaIndex)) item.AreaDesc.assign(area->Name.view());
}

// The reply text from the template into a new work file; false (nothing to
// post, the work file gone) when the results or the template fail.
bool WriteReplyText(FindRequestOBJ& request, const PacketRecord& rec, const netaddress& destination, TextFile& work) {
  const AreaMGRRec* area = FindArea(request.AreaIndex);
  if (!area) return false;
  const std::string name(FileFindReplyTemplate(*area));
  // The results are checked before the template is loaded, so a failure here leaves no template to
  // free.
  const int opened = request.OpenResults();
  if (opened != 0) {
    LogLine(512, LogSet::Main, '?',
            "Unable to open temporary file for " + request.FromName + " error:" + std::to_string(opened));
    return false;
  }
  const std::uint8_t loaded =
      LoadTemplate(name, area->AkaIndex, destination, rec.ToName.view(), rec.FromName.view(), rec.Subject.view());
  if (loaded != 0) {
    LogLine(512, LogSet::Main, '!', TemplateErrorText(loaded) + ": " + name);
    request.EraseResults();
    return false;
  }
  OpenMsgWorkFile(work);
  // Text outside the blocks is copied until a level 1 block becomes active; the block is then
  // repeated for its results and the search resumes behind it. The loop ends when no further block
  // turns up, a feeder reports an early end, or the block is neither AREA nor FILE.
  for (;;) {
    TemplateState.BlocksEnabled = true;
    if (!TextFeeder(work, WriteMsgLine).FeedUntilActive(1)) break;
    const std::uint8_t kind = TemplateBlockAt(1).Kind;
    if (kind == tbArea) {
      if (!FeedAreaBlock(request, work)) break;
    } else if (kind == tbFile) {
      if (!FeedFileBlock(request, work, 1, 1, request.ResultCount)) break;
    } else {
      break;
    }
  }
  FreeTemplate();
  request.EraseResults();
  return true;
}

// Prepares, writes and posts the reply of one request.
void WriteFileFindReply(FindRequestOBJ& request) {
  const AreaMGRRec* area = FindArea(request.AreaIndex);
  if (!area) return;
  const netaddress aka = FindAreaAka(*area);
  const bool toPktArea = static_cast<MsgBaseKind>(area->ReplyKind) == MsgBaseKind::Pkt && !area->ReplyPath.empty();
  // A reply into a packet area is addressed to the area's own AKA; other replies go back to the
  // requester's origin.
  const netaddress destination = toPktArea ? aka : request.Origin;
  const std::string fromName = std::string(ProductName) + ProductSuffix + " " + NetAddressToStr(aka);
  PacketRecord rec;
  InitPacketRecord(rec, aka, destination, request.SearchText, request.FromName, fromName);
  MsgBaseKind kind = SetReplyTarget(rec, *area);
  rec.Flavours = MakeFlavours({FlavourType::Pvt, FlavourType::Lcl});
  rec.ReplyId.assign(request.MsgId);
  if (kind == MsgBaseKind::Netmail) {
    // FindNode must run first, because the mail settings below are read from CurNode, the node it
    // makes current.
    FindNode(destination);
    const std::uint8_t send = CurNode->InetSend;
    if (send == kInetMail || send == kInetMailAndFiles || send == kInetEverythingOnHold)
      rec.EmailAddr.assign(CurNode->InetAddress.view());
    if (CurNode->InetGateway == kGatewayLocal || CurNode->InetGateway == kGatewayBoth) rec.TaggedMail = true;
  }
  TextFile work;
  if (!WriteReplyText(request, rec, destination, work)) return;
  // The template can suppress the message, which is known once it has been processed. The flag is
  // read after FreeTemplate has run, so that function must leave it alone. The title is built
  // afterwards and so names the changed kind.
  if (TemplateState.NoMsgOutput) kind = MsgBaseKind::Null;
  const std::string title = "FileFind reply for " + rec.ToName.str() + TargetTitle(kind, rec);
  // Post options above 20 are lowered to 20, for example 35 to 20.
  const std::int8_t origin = static_cast<std::int8_t>(std::min<std::uint8_t>(area->PostOption, 20));
  if (PostMessage(rec, work, kind != MsgBaseKind::Netmail, kind, true, origin, true, Setup.TearLine)) {
    ++RunCounters.FileFindReplies;
    LogLine(512, LogSet::Main, '$', title);
  } else {
    LogLine(512, LogSet::Main, '?', "Unable to create " + title);
  }
}

}  // namespace

void AnswerFileFindRequests() {
  auto& list = FindRequests;
  for (auto it = list.begin(); it != list.end();) {
    const AreaMGRRec* area = FindArea((*it)->AreaIndex);
    // Netmail replies need an address to go to, and zone 0 marks an origin that was not found. The
    // request is logged before erase, which destroys it and yields the next position.
    if (area && static_cast<MsgBaseKind>(area->ReplyKind) == MsgBaseKind::Netmail && (*it)->Origin.zone.get() == 0) {
      LogLine(512, LogSet::Main, '!',
              "Ignoring FileFind request from " + (*it)->FromName + "; unknown origin address");
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (!list.empty()) {
    g_entriesRead = 0;
    g_spinner = 0;
    WriteConsole(std::string(kScanning));
    // Terms must be parsed before the scan, since the matching reads TermGroups and a request
    // without groups matches nothing.
    for (const auto& r : list) ParseSearchTerms(*r);
    ScanFileBaseForRequests();
    WriteConsole("\b \n");
    for (const auto& r : list)
      if (r->FoundCount > 0) WriteFileFindReply(*r);
  }
  FreeFindRequests();
}

void RunFileFindCommand() {
  bool opened = false;
  // The list is closed at the end if this call opened it; one that was already open stays open for
  // its user.
  if (!FileAreaListOpen) {
    const FileErrorType r = OpenFileAreaFile(true);
    opened = r == FileErrorType::Ok || r == FileErrorType::Recompiled;
  }
  // Areas come first and are freed last: requests hold an area index, which FindArea can resolve
  // while the areas are loaded.
  LoadFindAreas();
  ScanMessageBasesForFileFind();
  if (ScanMailForFileFind) ReadFlowFiles(ScanBundleForFileFind);
  AnswerFileFindRequests();
  FreeFindAreas();
  if (opened) CloseFileAreaFile();
}

// Resets the progress display alone; requests and areas are cleared by ResetFileFindForTests.
void ResetFileFindAnswerForTests() {
  g_entriesRead = 0;
  g_spinner = 0;
}

}  // namespace veldra
