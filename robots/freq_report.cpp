#include "robots/freq_report.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/netmail_options.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "reports/template_feed.h"

namespace veldra {

namespace {

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }

// How a block of the report ended: the template goes on, it is used up, or
// it cannot be rendered.
enum class Fed { More, End, Refused };

void CopyText(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void ReadItem(FreqContext& ctx, std::uint32_t n) {
  if (!ctx.ReadWorkListRecord(n, TemplateState.Item)) ZeroRecord(TemplateState.Item);
}

std::string TwoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

void SetReportMacros(const FreqContext& ctx) {
  const FreqInfoRec& i = ctx.Info;
  SetTemplateVar("RPFLIMIT", std::to_string(ctx.CountLimit));
  SetTemplateVar("RPSLIMIT", std::to_string(ctx.SizeLimit));
  SetTemplateVar("RPTLIMIT", TwoDecimals(ctx.TimeLimit));
  SetTemplateVar("REMOTEMAILER", i.Mailer);
  SetTemplateVar("REMOTESERIAL", i.SerialNumber);
  SetTemplateVar("REMOTEVERSION", i.MailerVersion);
  SetTemplateVar("SESSIONTYPE", i.SessionType);
  SetTemplateVar("CONNECTSPEED", i.BaudText);
  SetTemplateVar("FREQFROMAKA", NetAddressToStr(i.Address));
  SetTemplateVar("FREQFROM", i.Sysop);
}

// A block without items is passed over with nothing counted.
Fed SkipBlock(TextFile& work, int level) {
  const bool more = TextFeeder(work, WriteMsgLine).SkipBlock(level);
  LockTemplateBlocks(false);
  return more ? Fed::More : Fed::End;
}

// The block of a level repeated for each item that fill sets (1..count).
template <typename Fill>
Fed RepeatBlock(TextFile& work, int level, std::uint32_t count, Fill fill) {
  if (count == 0) return SkipBlock(work, level);
  for (std::uint32_t n = 1; n <= count; ++n) {
    fill(n);
    LockTemplateBlocks(true);
    if (!TextFeeder(work, WriteMsgLine).FeedUntilEnded(level)) return Fed::End;
  }
  LockTemplateBlocks(false);
  TemplateBlockAt(level).Active = false;
  return Fed::More;
}

// Records first..last of the work list through the FILE block of a level.
Fed FeedFileBlock(FreqContext& ctx, TextFile& work, int level, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t count = last >= first ? last - first + 1 : 0;
  return RepeatBlock(work, level, count, [&](std::uint32_t n) { ReadItem(ctx, first + n - 1); });
}

// One repetition of the AREA block for each run of records of one area tag,
// its FILE block over the run. Files found outside any area (protected
// paths, services) have no tag: their run shows the FILE block alone, with
// no area lines about an area that is not there. An AREA block without a
// FILE block would never get past its first area: such a template is
// refused.
Fed FeedAreaBlock(FreqContext& ctx, TextFile& work) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::string lastTag;
  ToBeRepRec rec;
  for (std::uint32_t n = 1; ctx.ReadWorkListRecord(n, rec); ++n) {
    const std::string tag = rec.Area.str();
    if (runs.empty() || tag != lastTag)
      runs.emplace_back(n, n);
    else
      runs.back().second = n;
    lastTag = tag;
  }
  if (runs.empty()) return SkipBlock(work, 1);
  BlockRecord& outer = TemplateBlockAt(1);
  for (const auto& [first, last] : runs) {
    ReadItem(ctx, first);
    const bool inArea = !TemplateState.Item.Area.empty();
    LockTemplateBlocks(false);
    bool filesShown = false;
    std::string piece;
    do {
      const bool more = NextTemplateLine(piece);
      if (inArea) WriteMsgLine(work, piece);
      if (!more) return Fed::End;
      if (TemplateState.BlockDepth > 1 && TemplateBlockAt(2).Active) {
        const bool fileBlock = TemplateBlockAt(2).Kind == tbFile;
        filesShown = filesShown || fileBlock;
        if ((fileBlock ? FeedFileBlock(ctx, work, 2, first, last) : SkipBlock(work, 2)) == Fed::End) return Fed::End;
        LockTemplateBlocks(false);
      }
    } while (!outer.Ended);
    if (!filesShown) return Fed::Refused;
  }
  outer.Active = false;
  return Fed::More;
}

// The entries that found nothing, each with its reason.
Fed FeedRequestBlock(FreqContext& ctx, TextFile& work) {
  std::vector<const FreqEntryRec*> failed;
  for (const FreqEntryRec* e : ctx.Entries)
    if (!e->Found) failed.push_back(e);
  return RepeatBlock(work, 1, static_cast<std::uint32_t>(failed.size()), [&](std::uint32_t n) {
    ToBeRepRec& item = TemplateState.Item;
    ZeroRecord(item);
    item.FileName.assign(failed[n - 1]->Name);
    CopyText(item.Description, sizeof item.Description, RequestFailureText(*failed[n - 1]));
  });
}

// The CC never goes into the packet that the requester's mailer sends: a
// report that was not written leaves that name free, and the CC's packet
// name would be the same one.
std::string PacketNameBeside(const std::string& taken) {
  const std::string dir = platform::DirPart(taken);
  const std::string stem = platform::NamePart(taken).substr(0, 8);
  std::uint32_t value = 0;
  for (char c : stem) value = value * 16 + HexDigitValue(c);
  for (;;) {
    const std::string name = dir + HexLong(++value) + ".pkt";
    platform::FileInfo info;
    if (platform::LinkStatPath(name, info) != 0) return name;
  }
}

std::string ReportLogText(bool toRequester, bool magic, const PacketRecord& rec) {
  std::string text = magic ? "  [Magic] " : "  ";
  text += "Writing";
  if (!toRequester) text += " CC of";
  if (magic) text += " extra";
  return text + " file request report for " + rec.ToName.str();
}

}  // namespace

const netaddress& RequestAka(const FreqContext& ctx) {
  return ctx.AkaIndex < std::size(Setup.Akas) ? Setup.Akas[ctx.AkaIndex] : Setup.Akas[0];
}

std::string RequestFailureText(const FreqEntryRec& e) {
  if (e.SizeExceeded) return "File exceeds size limit";
  if (e.PasswordError) return "Password error";
  if (e.CountExceeded) return "File exceeds number of files limit";
  if (e.TimeExceeded) return "Download time exceeds time limit";
  return "File not found";
}

namespace {

// The message of a report and the base kind it goes to.
MsgBaseType PrepareReportMessage(const FreqContext& ctx, bool toRequester, PacketRecord& rec) {
  const FreqInfoRec& info = ctx.Info;
  MsgBaseType kind = MsgBaseKind::Pkt;
  const std::string sysop(Setup.SysopName.view());
  if (toRequester) {
    InitPacketRecord(rec, RequestAka(ctx), info.Address, "File request report", info.Sysop, sysop);
    rec.AreaPath.assign(ctx.ReportPacketName);
    rec.EmailAddr.assign(info.Email);
    if (!info.Email.empty()) kind = MsgBaseKind::Internet;
  } else {
    InitPacketRecord(rec, Setup.Akas[0], Setup.Akas[0],
                     "CC of file request report to " + info.Sysop + ", " + NetAddressToStr(info.Address), sysop,
                     ProductName);
    if (rec.AreaPath.view() == ctx.ReportPacketName) rec.AreaPath.assign(PacketNameBeside(ctx.ReportPacketName));
  }
  rec.Flavours = NetmailFlavours;
  rec.Flavours.Add(FlavourType::Pvt).Add(FlavourType::Lcl);
  if (ctx.KnownSystem && CurNode) rec.PktPassword.assign(CurNode->PktPassword.view());
  return kind;
}

// The report text from the template into a new work file; false (nothing to
// post, the failure logged) when the template cannot be used.
bool RenderRequestReport(FreqContext& ctx, const std::string& reportTemplate, const PacketRecord& rec,
                         bool byEmail, TextFile& work) {
  const std::uint8_t loaded = LoadTemplate(reportTemplate, ctx.AkaIndex, ctx.Info.Address, rec.ToName.view(),
                                           rec.FromName.view(), rec.Subject.view());
  if (loaded != 0) {
    Log('!', TemplateErrorText(loaded) + ": " + reportTemplate);
    return false;
  }
  SetReportMacros(ctx);
  OpenMsgWorkFile(work, byEmail);
  Fed fed = Fed::More;
  while (fed == Fed::More) {
    TemplateState.BlocksEnabled = true;
    ReadItem(ctx, 1);
    if (!TextFeeder(work, WriteMsgLine).FeedUntilActive(1)) break;
    switch (TemplateBlockAt(1).Kind) {
      case tbArea: fed = FeedAreaBlock(ctx, work); break;
      case tbFile: fed = FeedFileBlock(ctx, work, 1, 1, ctx.WorkListRecords); break;
      case tbRequest: fed = FeedRequestBlock(ctx, work); break;
      default: fed = Fed::End; break;
    }
  }
  FreeTemplate();
  if (fed == Fed::Refused) {
    EraseMsgWorkFile(work);
    Log('!', "Syntax error: no @FILEBEGIN block inside @AREABEGIN in template: " + reportTemplate);
    return false;
  }
  return true;
}

}  // namespace

void WriteRequestReport(FreqContext& ctx, const std::string& reportTemplate, bool toRequester, bool magic) {
  PacketRecord rec;
  MsgBaseType kind = PrepareReportMessage(ctx, toRequester, rec);
  // The one switch for every report, whichever template it uses.
  if (Setup.FileRequests.ReportTemplate.empty()) return;
  if (toRequester && ctx.Info.ViaEmail && ctx.Info.Email.empty()) {
    Log('?', "  File request report not written: no address for report");
    return;
  }
  TextFile work;
  if (!RenderRequestReport(ctx, reportTemplate, rec, kind == MsgBaseKind::Internet, work)) return;
  const std::string text = ReportLogText(toRequester, magic, rec);
  if (TemplateState.NoMsgOutput) kind = MsgBaseKind::Null;
  // Posting takes any kind but Pkt and Internet for the netmail folder
  // unless it is posted as echomail: the Null base keeps nothing only so.
  const bool toNull = kind == MsgBaseKind::Null;
  if (PostMessage(rec, work, toNull, kind, false, 1, true, Setup.TearLine))
    Log('$', text);
  else
    Log('?', "Unable to create file request report");
}

void WriteTicDescLines(TextFile& tic, const StringRecord& description, bool longLines) {
  if (description.view().empty()) return;
  StringRecord copy = description;
  const int width = DescLineWidth > 0 ? DescLineWidth : 255;
  const std::string keyword = longLines ? "Ldesc " : "Desc ";
  std::string line;
  for (std::size_t left = copy.length(); left > 0;) {
    CutTextLine(line, copy.text(), width);
    CheckResult(tic.WriteLn(keyword + line), "Write " + tic.name);
    const std::size_t now = copy.length();
    if (now >= left) break;  // a cut that takes nothing would never end
    left = now;
  }
}

}  // namespace veldra
