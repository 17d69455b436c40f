#pragma once
// The mail packer (part of the processor command SCAN). Open packets in the
// outbound ("<address code>.QQQ", kept without the two zero bytes that end
// a packet) are closed, renamed "<hex time>.pkt" and packed with the
// system's archiver into its ArcMail bundle of the day
// ("<address code>.<weekday><seq>", lower case, in the node's holding
// directory when it has one); a new bundle is announced to the mailer the
// way the mailer mode asks, or by a file-attach netmail. Packets for the
// local-packet (point) address go to the inbound instead.
//
// Nothing is lost when the archiver fails or is missing: the ".pkt" gets its
// old name back and only the end mark the packer appended is taken off, so
// the open packet is byte for byte what it was.
//
// Packet names. Every name handed out is above the last one (kept in the
// journal) and free in the outbound, so a bundle never holds a member of
// the name already and no archiver is asked to replace one, however many
// packs a second brings.
//
// Crash safety. One run packs at a time: it holds the lock of "packer.vdj"
// in SetupDir, its journal, for the whole run. Before the ".QQQ" is renamed
// the journal names the packet, its bundle and the steps reached (renamed,
// packed, announced), each synced before its step. The next run finishes
// that packet first: a ".pkt" still there goes into its bundle, unless the
// bundle already holds it with the same bytes (then it is erased), and a
// new bundle not yet in the node's flow file is announced. The packer's own
// work files go into "pack.wrk" in the work directory, which every run
// empties first. An open packet that a toss cut short was writing to
// waits for the next toss (PacketsWithForwardUnderWay).
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/netaddr.h"
#include "msgbase/msg_kludges.h"

namespace veldra {

void PackOutboundMail();

// The file-attach netmail that announces a bundle when the mailer mode does
// not (or its hand-over failed): file, the AKA index to send from, by
// Internet, the flavours; the short name of the netmail written, "" when
// none was. Empty hook: no netmail is written (logged).
using BundleAttachHook =
    std::function<std::string(const std::string& file, int akaIndex, bool byInternet, FlavourTypeSet flavours)>;
void SetBundleAttachHook(BundleAttachHook hook);

// ---- For tests ----

// Tests: called after every step of a pack: with the journal's stage after
// each record (0-3), and with one of these between the other steps.
inline constexpr int kPackStepRenamed = -1;    // the ".QQQ" is the ".pkt"
inline constexpr int kPackStepPacked = -2;     // the archiver added it, the ".pkt" is still there
inline constexpr int kPackStepAnnounced = -3;  // announced (or nothing to announce)
void SetPackStepHookForTests(std::function<void(int step)> hook);
// Packs the packet into the bundle with the node's archiver (CurNode after
// FindNode); its exit code, 255 when the archiver program is not found.
int RunPacker(const std::string& bundle, const std::string& packet);
void ResetPackerForTests();

}  // namespace veldra
