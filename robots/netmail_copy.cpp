#include "robots/netmail_copy.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "datafiles/data_access.h"
#include "foundation/address_file_code.h"
#include "foundation/aka_choice.h"
#include "foundation/bare_name.h"
#include "foundation/dos_calls.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tic/outbound_bso.h"
#include "tic/tic_context.h"

namespace veldra {
namespace {

// Received, Sent, the two bits after FileAttached, KillSent, Local and Hold
// describe this copy of the message, not the one made from it.
constexpr std::uint16_t kNotCopied = (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9);

PacketCopyRecord* Journal = nullptr;


// The current node as the caller had it, back on every way out (a copy may
// make another node current, and a write may throw).
class KeepCurrentNode {
 public:
  KeepCurrentNode() : found_(NodeFound), index_(CurNodeIndex) {
    if (CurNode) record_ = *CurNode;
  }
  ~KeepCurrentNode() {
    if (CurNode) *CurNode = record_;
    NodeFound = found_;
    CurNodeIndex = index_;
  }
  KeepCurrentNode(const KeepCurrentNode&) = delete;
  KeepCurrentNode& operator=(const KeepCurrentNode&) = delete;
  const netaddress& address() const { return record_.Address; }

 private:
  NodeMGRrec record_{};
  bool found_;
  int index_;
};

// The work file is gone when the copy ends, whatever happened.
class WorkFileGuard {
 public:
  explicit WorkFileGuard(TextFile& work) : work_(work) {}
  ~WorkFileGuard() {
    try {
      EraseMsgWorkFile(work_);
    } catch (...) {
    }
  }
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;

 private:
  TextFile& work_;
};

// The body, line by line, into the work file: every line ends in CR (an
// empty one is a single CR); NUL, LF and Ctrl-Z bytes are dropped. whole:
// written without part breaks, for a packet, which takes the message as one
// part. False when a line could not be written. tfs: a FLAGS line holds
// "TFS".
bool CopyBody(std::string_view body, TextFile& work, bool whole, bool& tfs) {
  tfs = false;
  bool written = true;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\r', pos);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = body.size();
    std::string line;
    for (std::size_t i = pos; i < end; ++i)
      if (body[i] != '\0' && body[i] != '\n' && body[i] != '\x1a') line += body[i];
    pos = end + 1;
    if (!ended && line.empty()) break;  // what follows the last line end
    if (line.rfind("\x01" "FLAGS", 0) == 0 && line.find("TFS", 6) != std::string::npos) tfs = true;
    line += '\r';
    if (!whole) {
      WriteMsgText(work, line);
    } else if (written && work.Write(line) != 0) {
      LogLine(0, LogSet::Main, '!', "Unable to write message work file " + work.name);
      written = false;
    }
  }
  return written;
}

// Whether a FLAGS line of the body holds "TFS", as CopyBody finds it.
bool TfsFlagged(std::string_view body) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\r', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string line;
    for (std::size_t i = pos; i < end; ++i)
      if (body[i] != '\0' && body[i] != '\n' && body[i] != '\x1a') line += body[i];
    pos = end + 1;
    if (line.rfind("\x01" "FLAGS", 0) == 0 && line.find("TFS", 6) != std::string::npos) return true;
  }
  return false;
}

// A subject word as a path of this system: "\" is a separator, a drive
// letter is dropped. Empty when it is neither a whole path (from the root,
// no "." or ".." part) nor a bare name; a bare name is the file of that name
// in the first inbound that has one, and empty when neither has it (a bare
// name in a flow file would be taken from wherever the mailer runs).
std::string FlowPath(std::string word) {
  for (char& c : word)
    if (c == '\\') c = '/';
  if (word.size() >= 2 && word[1] == ':') word.erase(0, 2);
  if (IsBareFileName(word)) {
    for (const std::string& dir : {Setup.InboundPath.str(), Setup.SecondInboundPath.str()})
      if (!dir.empty() && FileExists(WithSeparator(dir) + word)) return WithSeparator(dir) + word;
    return {};
  }
  if (word.empty() || word[0] != '/' || word.ends_with('/')) return {};
  for (std::size_t at = 1; at <= word.size();) {
    std::size_t slash = word.find('/', at);
    if (slash == std::string::npos) slash = word.size();
    const std::string_view part = std::string_view(word).substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return {};
    at = slash + 1;
  }
  return word;
}

// The attached files of a local netmail into the flow file of the node.
// Only files the processor made itself are erased or emptied after sending.
void AddAttachesToFlowFile(const NetmailMessage& m, const netaddress& node, const std::string& subject, bool tfs,
                           bool resumed) {
  FlavourTypeSet plain{};
  if (m.Attr & msgattr::Crash)
    plain.Add(FlavourType::Crash);
  else if (m.Attr & msgattr::Hold)
    plain.Add(FlavourType::Hold);
  else
    plain.Add(FlavourType::Normal);
  const std::string destination = NetAddressToStr(node);
  for (const std::string& word : SubjectWords(subject)) {
    const std::string path = FlowPath(word);
    if (path.empty()) {
      LogLine(0, LogSet::Main, '!', "Attach refused: " + word + " (outside the allowed directories)");
      continue;
    }
    FlavourTypeSet flags = plain;
    if (MadeByProcessor(path)) {
      if (m.Attr & msgattr::KillSent) flags.Add(FlavourType::Zapp);
      if (tfs) flags.Add(FlavourType::Truncate);
    }
    if (!(resumed && FlowFileHolds(node, path, flags))) AddToFlowFile(node, path, flags);
    LogLine(2, LogSet::Main, '$', "Attachment for " + destination + " (" + word.substr(word.find_last_of("\\/") + 1) + ")");
  }
}

}  // namespace

void SetPacketCopyRecord(PacketCopyRecord* record) { Journal = record; }

bool ReachedByEmail(const NodeMGRrec& node, bool crash, bool hold) {
  if (TrimCopy(node.InetAddress.view()).empty() || node.InetSend != kInetEverythingOnHold) return false;
  if (crash && !(node.InetReroute & 1)) return false;
  if (hold && !(node.InetReroute & 2)) return false;
  return true;
}

bool CopyNetmailMessage(const NetmailMessage& m, const netaddress& origin, const netaddress& target,
                        NetmailCopyMode mode, MsgBaseType type) {
  const KeepCurrentNode saved;
  const NetMail header = m.Record();
  const std::string to = header.ToUserName.str(), from = header.FromUserName.str();
  const std::string subject = header.Subject.str();
  PacketRecord rec;
  switch (mode) {
    case NetmailCopyMode::Gateway:
      InitPacketRecord(rec, origin, target, subject, to, from);
      rec.EmailAddr.assign(TrimCopy(to));
      break;
    case NetmailCopyMode::EmailNode:
      InitPacketRecord(rec, origin, target, subject, to, from);
      rec.EmailAddr.assign(TrimCopy(CurNode->InetAddress.view()));
      rec.TaggedMail = CurNode->InetGateway == kGatewayRerouted || CurNode->InetGateway == kGatewayBoth;
      break;
    case NetmailCopyMode::PackVia:
    case NetmailCopyMode::Local: {
      if (mode == NetmailCopyMode::PackVia) FindNode(target);
      const netaddress node = CurNode->Address;
      const std::uint8_t aka = ChooseAka(node, static_cast<std::uint8_t>(CurNode->UseAka));
      InitPacketRecord(rec, Setup.Akas[aka], node, subject, to, from);
      // The packed message still names the systems it is from and for.
      const netaddress& dest = mode == NetmailCopyMode::PackVia ? saved.address() : node;
      rec.PktOrigNet = origin.net.get();
      rec.PktOrigNode = origin.node.get();
      rec.PktDestNet = dest.net.get();
      rec.PktDestNode = dest.node.get();
      break;
    }
    case NetmailCopyMode::SentBase:
    case NetmailCopyMode::RcvdBase: {
      const MsgAreaRec& area = mode == NetmailCopyMode::SentBase ? Setup.SentMailArea : Setup.RcvdMailArea;
      InitPacketRecord(rec, origin, target, subject, to, from);
      type = static_cast<MsgBaseType>(area.BaseType);
      rec.Board = area.Board.get();
      rec.AreaPath.assign(area.Path.view());
      rec.AreaTag.assign(area.Name.view());
      break;
    }
  }
  rec.Flavours = AttrToFlavours(static_cast<std::uint16_t>(m.Attr & ~kNotCopied));
  if (mode == NetmailCopyMode::RcvdBase) rec.Flavours.Add(FlavourType::Rcvd);
  rec.MsgDate = FtsDateTextToFileTime(header.DateTime.str());

  const std::string_view body(m.Body);
  if (type != MsgBaseType::Pkt) {
    TextFile work;
    OpenMsgWorkFile(work, type == MsgBaseType::Internet);
    bool tfs = false;
    CopyBody(body, work, false, tfs);
    return PostMessage(rec, work, static_cast<int>(mode) > 2, type, false, -2, true, Setup.TearLine);
  }

  // The open packet of the node; a name that does not fit is no packet of it.
  const std::string packet = WithSeparator(Setup.OutboundPath.str()) + HexLong(AddressFileCode(CurNode->Address)) + ".QQQ";
  if (packet.size() > decltype(rec.AreaPath)::capacity) {
    LogLine(0, LogSet::Main, '!', "Unable to open .PKT file: path too long: " + packet);
    return false;
  }
  rec.AreaPath.assign(packet);
  // The node's tosser checks the packet's password, whichever way the
  // packet reaches it (its holding directory included).
  if (NodeFound) rec.PktPassword.assign(CurNode->PktPassword.view());
  bool tfs = false;
  bool ok = false;
  const bool resumed = Journal && Journal->AlreadyIn(packet);
  if (resumed) {
    tfs = TfsFlagged(body);
    ok = true;
  } else {
    TextFile work;
    OpenMsgWorkFile(work);
    const WorkFileGuard erase(work);
    if (!work.IsOpen() || !CopyBody(body, work, true, tfs)) return false;
    if (Journal) Journal->Appending(packet);
    ok = ForwardToPkt(rec, work, "\x01TID: " + ProgramId());
    if (ok && Journal) Journal->AppendDone();
  }
  if (ok && mode == NetmailCopyMode::Local && (m.Attr & msgattr::FileAttached))
    AddAttachesToFlowFile(m, CurNode->Address, subject, tfs, resumed);
  return ok;
}

}  // namespace veldra
