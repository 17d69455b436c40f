#include "robots/netmail_copy.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "datafiles/data_access.h"
#include "foundation/address_file_code.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "tic/tic_context.h"
#include "foundation/setup_file.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"

namespace veldra {
namespace {

std::string HeaderText(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

std::string WithSep(const std::string& dir) { return dir.empty() ? std::string() : DirWithSlash(dir); }

// The body, line by line, into the work file: an empty line becomes a
// single CR, NUL bytes are dropped.
void CopyBody(const std::string& body, TextFile& work) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\r', pos);
    if (end == std::string::npos) end = body.size();
    std::string line;
    for (std::size_t i = pos; i < end; ++i)
      if (body[i] != '\0' && body[i] != '\n') line += body[i];
    if (line.empty()) line.assign(1, '\r');
    WriteMsgText(work, line);
    pos = end + 1;
  }
}

}  // namespace

bool ReachedByEmail(const NodeMGRrec& node, bool crash, bool hold) {
  if (TrimCopy(node.InetAddress.view()).empty() || node.InetSend != kInetEverythingOnHold) return false;
  if (crash && !(node.InetReroute & 1)) return false;
  if (hold && !(node.InetReroute & 2)) return false;
  return true;
}

bool CopyNetmailMessage(const NetmailMessage& m, const netaddress& origin, const netaddress& target,
                        NetmailCopyMode mode, MsgBaseType type) {
  (void)origin;
  (void)type;
  if (mode != NetmailCopyMode::PackVia) return false;
  const netaddress via = target;
  FindNode(via);
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[0], via, m.Subject, HeaderText(&m.Header[offsetof(NetMail, ToUserName)], 36),
                   HeaderText(&m.Header[offsetof(NetMail, FromUserName)], 36));
  rec.PktOrigNet = m.Orig.net.get();
  rec.PktOrigNode = m.Orig.node.get();
  rec.PktDestNet = m.Dest.net.get();
  rec.PktDestNode = m.Dest.node.get();
  char code[9];
  std::snprintf(code, sizeof code, "%08X", AddressFileCode(via));
  rec.AreaPath = WithSep(Setup.OutboundPath.str()) + code + ".QQQ";
  TextFile work;
  OpenMsgWorkFile(work);
  CopyBody(m.Body, work);
  const bool ok = ForwardToPkt(rec, work, "\x01TID: VELDRA\r");
  EraseMsgWorkFile(work);
  return ok;
}

}  // namespace veldra
