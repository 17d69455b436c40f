#pragma once
// The Binkley-style outbound (BSO) that binkd, BinkleyTerm, Portal of Power
// and McMail read, and the queue files of D'Bridge.
//
// Layout, for zone:net/node.point, below the mailer directory of the setup
// (the outbound base, written without a trailing "/"):
//   zone directory  the base itself for the main zone (the zone of the first
//                   address); base + ".zzz" for another zone (zzz: the zone
//                   in three hex digits, "out.001"); for a zone with an entry
//                   in the zone/domain table (outside Portal of Power and
//                   McMail), DOMAIN + ".zzz" beside the base instead, DOMAIN
//                   the domain up to its first "." in upper case
//   point directory zone directory + "/nnnnNNNN.pnt" (net and node in hex)
//   node name       "nnnnNNNN" for a node, "0000pppp" for a point (inside
//                   the point directory)
// Hex digits are written in lower case, as binkd on this system looks for
// them; reading takes either case. Per node name:
//   .bsy                        the busy flag: while it exists the node
//                               belongs to whoever made it
//   .clo .hlo .dlo .flo .ilo    flow files, by flavour (Crash, Hold, Direct,
//                               Normal, Immediate; the first of these, in
//                               this order, that the flags hold)
//   .cvd .hvd .dvd .fvd .ivd    attach lists: lines for a node that was busy,
//                               moved into the flow file of the same flavour
//                               by the next add for that node and flavour
// A line is "#" (Truncate: emptied after sending), "^" (Zapp: erased after
// sending) or nothing, then the file's full path exactly as given, and CR LF.
//
// Every line is written with one write at the end of its file, so a run
// that is killed leaves each line whole or absent. The flow file is changed
// only while this run holds the busy flag (platform/flag_file.h: a flag left
// by a killed run is removed by the next); a busy node's lines go to the
// attach list instead, under an flock so that two runs adding at once lose
// none.
//
// D'Bridge queue files, in the mailer directory: "Q-" + zone, net + "." +
// node in three base-36 digits each for a node ("Q-00207S.001" for 2:280/1),
// "Q-POINT." + the point for a point. A line is "C T ", "H T " or "N T " (by
// flavour), the full path, a blank, the file's name, " K" for a file that is
// erased once sent, CR LF.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "foundation/netaddr.h"
#include "msgbase/msg_kludges.h"

namespace veldra {

// The content tag of the busy flags this system makes.
inline constexpr const char* kOutboundFlagTag = "VELDRA";

// True when the directory exists or could be made (one level).
bool EnsureDirectory(const std::string& path);

// The node name of an address with its directories, without the extension
// (".../out/01180001", ".../out/01180001.pnt/00000005"); "" when the zone
// has no zone directory.
std::string BsoNodeBase(const netaddress& address);

// Adds the file to the flow file of its flavour (or, while the node is busy,
// to the attach list). False when nothing was written: the directories could
// not be made ("Unable to create holding directory for " + address logged),
// the path cannot be a flow-file line (a line end in it, or blanks at its
// end, which the mailers strip), or a file could not be opened or written.
// The flow file keeps its modification time. A last line without its line
// end (a write killed midway leaves one) stays a line of its own.
bool AddToFlowFile(const netaddress& address, const std::string& path, FlavourTypeSet flags);

// A flow batch, for a run that adds many lines: while one is open, the
// lines AddToFlowFile adds for an owner (set beforehand; 0 adds at once as
// above) wait in memory, and EndFlowBatch writes the lines of each flow
// file in one append, taking each node's busy flag once and only while
// writing, so that the mailer never finds a node busy for the whole run.
// The owner's caller keeps what it needs to add them again should the
// batch never be written (a killed run).
void BeginFlowBatch();
void SetFlowBatchOwner(std::uint64_t owner);
// Lines of the owner wait in the open batch.
bool FlowBatchHolds(std::uint64_t owner);
// Whether AddToFlowFile adds to the batch now (one open, an owner set).
bool FlowBatchTakesLines();
// Writes and closes the batch, without the lines that name a path left out:
// the owners some of whose lines could not be written (logged).
std::set<std::uint64_t> EndFlowBatch(const std::set<std::string>& leftOut = {});

// Whether the flow file of the flavour, or its attach list, holds the line
// that AddToFlowFile would add for path: a run killed after adding it and
// before it could record so leaves it there.
bool FlowFileHolds(const netaddress& address, const std::string& path, FlavourTypeSet flags);

// Merges the attach list into the flow file: the lines the flow file does
// not hold yet are appended in one write and synced, then the list is
// erased; a merge killed half-way leaves both files with every line they
// had, and the next merge adds none twice. Only while this run holds the
// node's busy flag. True when the list is gone afterwards.
bool MergeAttachList(const std::string& flow, const std::string& attach);

// Adds a line for the file to the D'Bridge queue file of the address. A
// flavour without Crash or Hold is queued Normal. False when nothing was
// written: no mailer directory, an address part that three base-36 digits
// cannot hold, a path with a blank or a line end (D'Bridge reads the line
// in blank-separated words), or an I/O error. A last line without its line
// end stays a line of its own.
bool AddToQueueFile(const netaddress& address, const std::string& path, FlavourTypeSet flavour, bool isTic);
// Whether the queue file holds the line that AddToQueueFile would add.
bool QueueFileHolds(const netaddress& address, const std::string& path, FlavourTypeSet flavour, bool isTic);

// The address of a flow file from its directory and name (either case):
// inside a point directory, net and node from the directory's name and the
// point from characters 5-8 of the name, the zone from the directory above;
// otherwise net and node from the name, the zone from its directory (an
// extension of a dot and three hex digits, or the main zone for none). True
// when every part was readable and the zone is not 0.
bool FlowFileNameToAddress(const std::string& directory, const std::string& name, netaddress& address);

// For each of the system's addresses, reads its own flow files ("Reading
// .?LO file: " + path on the console): every listed file in the outbound
// mail directory or the address's zone directory (a name without a
// directory counts as the latter) goes to scanBundle, other lines are passed
// over; the flow file is erased afterwards. The node's busy flag is taken
// first; a node that is busy is left for a later run.
void ReadFlowFiles(const std::function<void(const std::string& bundle)>& scanBundle);

// ---- For tests ----

// Three base-36 digits ("0"-"9", "A"-"Z"), most significant first; "" for a
// value of 46656 or more, which three digits cannot hold.
std::string Base36Digits(std::uint16_t value);
// 1-40: the zone's entry in the zone/domain table, when it has one with a
// domain and the mailer is neither Portal of Power nor McMail; else 41.
std::uint8_t ZoneOutboundIndex(std::uint16_t zone);
// The zone directory of a zone, without a trailing "/"; "" when the setup
// names no mailer directory, and for a zone above 4095 (other than the main
// zone), which three hex digits cannot name.
std::string ZoneOutboundDir(std::uint16_t zone);
// The flavour letter of flags: c, h, d, f or i.
char FlowFlavourLetter(FlavourTypeSet flags);
// Tests: called at each step of a merge: 1 list read, 2 lines appended, 3
// flow file synced, 4 list erased.
void SetAttachMergeStepForTests(void (*step)(int));

}  // namespace veldra
