#pragma once
// Copies of a netmail: as e-mail, into a packet for the mail packer, or into
// the sent-mail and received-mail bases.
#include <cstdint>

#include "foundation/vdtypes.h"
#include "datafiles/fileecho_rec.h"
#include "datafiles/node_rec.h"
#include "robots/netmail_message.h"

namespace veldra {

// The copy modes of the netmail pass.
enum class NetmailCopyMode : int {
  Gateway = 0,   // e-mail gateway and holding directory: the to-name is the e-mail address
  EmailNode = 1, // a system reached by e-mail: its e-mail address
  PackVia = 2,   // transit mail packed for the pack-via system target
  SentBase = 3,  // the sent-mail base
  RcvdBase = 4,  // the received-mail base
  Local = 5,     // local netmail packed for the current node, attaches added to its flow file
};

// Copies m from origin to target by mode: into a packet for the mail packer
// (type Pkt: "<outbound mail>/<address code of the node>.QQQ", the node
// being the current one, or target for PackVia), as e-mail (Internet), or
// into the sent-mail or received-mail base of the setup (those two modes
// take the base type of the setup's descriptor, not type). Names, subject,
// date, flavours and body come from the stored header and text. Local then
// adds the attached files to the node's flow file. The current node is the
// same afterwards. True when the packet write or the post succeeded; a
// packet name that does not fit writes nothing.
bool CopyNetmailMessage(const NetmailMessage& m, const netaddress& origin, const netaddress& target,
                        NetmailCopyMode mode, MsgBaseType type);

// The packet copies as the netmail pass's journal keeps them
// (netmail_journal.h): told the packet before a message goes in (the
// journal takes its length then) and once it went in; asked first whether
// a run that was cut short put the message there already. Then the append
// is not made again: only what follows it, the flow-file lines of the
// attaches only where they are missing.
class PacketCopyRecord {
 public:
  virtual ~PacketCopyRecord() = default;
  virtual bool AlreadyIn(const std::string& packet) = 0;
  virtual void Appending(const std::string& packet) = 0;
  virtual void AppendDone() = 0;
};
// The record of the packet copies that follow (none: not journaled).
void SetPacketCopyRecord(PacketCopyRecord* record);

// Whether mail for node goes by e-mail: the node has an e-mail address and
// is reached by e-mail (transport kind 4); crash mail only when its option
// bit 0 allows it, hold mail only when bit 1 does.
bool ReachedByEmail(const NodeMGRrec& node, bool crash, bool hold);

}  // namespace veldra
