// The packet writer: one part of a message into the packet named by the
// record, and the forwarding of a message held in a work file.
#include <string>

#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

bool IsControlLine(std::string_view line) {
  return (!line.empty() && line[0] == 1) || line.substr(0, 5) == "AREA:";
}

// The packed text: the AREA line of echomail, the part's lines each ended
// by CR with the kludge and continued-from texts before the first line of
// the body (an empty first line, which every part after a break has, stays
// before them), and the continued-on text when more parts follow.
std::string PacketText(const PacketRecord& rec, TextFile& work, const std::string& head,
                       const std::string& continuedOn) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  std::string text;
  if (!rec.AreaTag.empty()) text = "AREA:" + rec.AreaTag.str() + "\r";
  text.reserve(text.size() + head.size() + part.size() + continuedOn.size() + 160);
  bool inserted = false;
  for (std::size_t start = 0; start < part.size();) {
    std::size_t cr = part.find('\r', start);
    if (cr == std::string::npos) cr = part.size();
    const std::string_view line = std::string_view(part).substr(start, cr - start);
    if (!inserted && !IsControlLine(line) && !(line.empty() && start == 0)) {
      text += head;
      inserted = true;
    }
    text.append(line);
    text.push_back('\r');
    start = cr + 1;
  }
  if (!inserted) text += head;
  if (more) text += continuedOn;
  return text;
}

}  // namespace

// The packet of the record, opened for appending; a missing one is created
// with a type 2+ header from the record's addresses. A packet that another
// program creates at the same moment, or that exists empty, is appended to,
// and an empty one gets its header while our lock is held.
std::unique_ptr<TPktFile> OpenPacketForAppend(const PacketRecord& rec, int& result, std::string& errorText) {
  const std::string name = rec.AreaPath.str();
  const TPktHeaderInfo info =
      TPktFile::MakeHeaderInfo2Plus(rec.OrigZone, rec.OrigNet, rec.OrigNode, rec.OrigPoint, rec.DestZone, rec.DestNet,
                                    rec.DestNode, rec.DestPoint, rec.PktPassword.view());
  p::FileInfo stat;
  p::StatPath(name, stat);
  if (!stat.exists) {
    auto pkt = TPktFile::CreateNew(name, info, result, errorText);
    if (pkt || result != p::kDosFileExists) return pkt;
  }
  auto pkt = TPktFile::OpenAppend(name, result, errorText);
  if (pkt && pkt->FileSize() == 0 && (result = pkt->WriteHeader(info)) != p::kDosOk) {
    errorText = MsgFileErrorText("write", name, result);
    return nullptr;
  }
  return pkt;
}

bool PostToPkt(PacketRecord& caller, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn) {
  // The caller's record stays as it is: the packer posts one record to
  // every link in turn.
  PacketRecord rec = caller;
  const bool echomail = !rec.AreaTag.empty();
  if (rec.LocalOrigin && echomail) rec.OrigPoint = Setup.PointNet;
  if (rec.PktOrigNet == 0) rec.PktOrigNet = rec.OrigNet;
  if (rec.PktOrigNode == 0) rec.PktOrigNode = rec.OrigNode;
  if (rec.PktDestNet == 0) rec.PktDestNet = rec.DestNet;
  if (rec.PktDestNode == 0) rec.PktDestNode = rec.DestNode;
  rec.PktMsgType = 2;
  rec.PktDateTime.assign(FtsDateText(rec.MsgDate != 0 ? rec.MsgDate.get() : GetCurrentFileTime()));
  rec.PktAttr = FlavoursToAttr(rec.Flavours);

  int result = 0;
  std::string error;
  auto pkt = OpenPacketForAppend(rec, result, error);
  if (!pkt) {
    LogLine(0, LogSet::Main, '!', "Unable to open .PKT file: " + error);
    return false;
  }
  std::string text = PacketText(rec, work, kludges + continuedFrom, continuedOn);
  if (echomail && !rec.NoSeenBy) {
    const std::string netNode = std::to_string(rec.OrigNet.get()) + "/" + std::to_string(rec.OrigNode.get());
    text += origin;
    text += "SEEN-BY: " + netNode + "\r";
    text += "\x01PATH: " + netNode + "\r";
  }
  CheckResult(pkt->AppendMessage(PktMessageOf(rec, text)), "Write " + pkt->FileName());
  return true;
}

bool ForwardToPkt(PacketRecord& rec, TextFile& work, const std::string& kludges) {
  ResetMsgWorkFile(work);
  return PostToPkt(rec, work, kludges, "", "", "");
}

}  // namespace veldra
