#pragma once
// What a job that posts needs so that a kill neither loses nor doubles a
// message: the base's files synced before the job records the post as
// done, and, on the rerun of a post that was under way, a look into the
// base for the message's MSGID before it is posted again.
//
// The base is the one PostMessage posts to for the record and base type:
// the area's JAM, Squish, PCBoard base or *.MSG directory, the Hudson,
// GoldBase or EzyCom base of the setup's message-base directory, the
// netmail directory for netmail.
#include <string>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "msgbase/msgunit.h"

namespace veldra {

// The MSGID of a message text, stored text or control information: the
// value of its first ^AMSGID: line (blanks after the key skipped) up to the
// line end, the next ^A or a NUL; "" when it has none.
std::string MsgIdOfText(std::string_view text);

// Flushes the written files of the base to the disk. *.MSG and netmail
// files are synced by their writer already. Result code.
int SyncPostedBase(MsgBaseType type, const PacketRecord& rec);

// Whether the base holds a message with the MSGID, looked for from the
// newest message; false for an empty MSGID, a base that does not open and
// the types that keep no messages to look at (packets, e-mail).
bool BaseHoldsMsgId(MsgBaseType type, const PacketRecord& rec, std::string_view msgId);

}  // namespace veldra
