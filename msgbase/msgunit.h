#pragma once
// The one way to post a message into any message base. A caller fills a
// PacketRecord (InitPacketRecord), writes the text line by line into a
// message work file (OpenMsgWorkFile, WriteMsgLine) and hands both to
// PostMessage with the target's MsgBaseType. PostMessage splits the text into
// parts at the part breaks, builds the kludge, tear and origin lines of each
// part and hands each part to the writer of the target: echomail to the
// writer of its base type, netmail to WriteNetmailMsg (*.MSG) unless the type
// is Pkt or Internet.
//
// The work file: the text as written, lines ending in CR. On reading, every
// line end (CR, LF or CR LF) becomes one CR. A part break is a line of its
// own holding exactly MsgBreakLine, followed by LF; it is recognised only as
// a whole line, both when the parts are counted and when they are read. The
// line end after a break stays with the next part, so every part after a
// break begins with an empty line. Work files are created new and exclusive
// (mode 0600) as "<number>.TMP" in WorkFilesDir() (the setup's work
// directory, or SetupDir when none is set).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "foundation/msg_breaks.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/textfile.h"
#include "msgbase/msg_fields.h"
#include "msgbase/msg_kludges.h"

namespace veldra {

// One message being posted. The caller owns it; every part's writer gets a
// fresh copy, so what one part changes (subject suffix, flavours) does not
// carry over. The first 34 bytes are the FTS-0001 packed-message header
// (PktRecord) that the packet writer fills and writes as they stand. The
// packed fields end at 452; only AttachPaths, which never goes into a file,
// follows them.
struct PacketRecord {
  U16le PktMsgType;    // 2 in packets
  U16le PktOrigNode;   // 0: OrigNode (routed mail presets these four)
  U16le PktDestNode;   // 0: DestNode
  U16le PktOrigNet;    // 0: OrigNet
  U16le PktDestNet;    // 0: DestNet
  U16le PktAttr;       // FlavoursToAttr of Flavours
  U16le PktCost;
  ZStr<20> PktDateTime;  // FtsDateText and a NUL
  PStr<35> ToName;
  PStr<35> FromName;
  PStr<71> Subject;  // a file attach: the file names
  U16le DestZone;
  U16le OrigZone;
  U16le DestPoint;
  U16le OrigPoint;
  U16le OrigNode;
  U16le DestNode;
  U16le OrigNet;
  U16le DestNet;
  U16le Board;  // Hudson, GoldBase and EzyCom board number
  FlavourTypeSet Flavours;
  PStr<50> ReplyId;   // MSGID of the message replied to
  PStr<79> AreaPath;  // *.MSG directory, base path without extension or packet name
  PStr<40> AreaTag;
  PStr<8> PktPassword;
  PBool NoSeenBy;        // packets: no origin, SEEN-BY and PATH lines
  PBool HoldAsWorkFile;  // netmail: written as ".VD" until RenameMsgWorkFile
  PBool LocalOrigin;     // originates on this system
  I32le MsgDate;         // file time of the message; 0 = the moment of writing
  PStr<60> EmailAddr;    // a netmail with an address here goes by e-mail
  I32le IdStamp;         // set by PostMessage: the e-mail transport's date stamp
  PBool TaggedMail;      // e-mail: tagged parts rather than plain mail
  // E-mail: the attached files as whole paths (blanks allowed, never cut).
  // When set, the e-mail transport sends these and Subject holds the bare
  // name; when empty, the paths are the blank-separated words of Subject.
  std::vector<std::string> AttachPaths;
};
static_assert(std::is_standard_layout_v<PacketRecord>);
VELDRA_OFFSET(PacketRecord, TaggedMail, 451);
VELDRA_OFFSET(PacketRecord, PktMsgType, 0);
VELDRA_OFFSET(PacketRecord, PktOrigNode, 2);
VELDRA_OFFSET(PacketRecord, PktDestNode, 4);
VELDRA_OFFSET(PacketRecord, PktOrigNet, 6);
VELDRA_OFFSET(PacketRecord, PktDestNet, 8);
VELDRA_OFFSET(PacketRecord, PktAttr, 10);
VELDRA_OFFSET(PacketRecord, PktCost, 12);
VELDRA_OFFSET(PacketRecord, PktDateTime, 14);
VELDRA_OFFSET(PacketRecord, ToName, 34);
inline constexpr std::size_t kPktRecordSize = 34;

netaddress RecordOrigAddress(const PacketRecord& rec);
netaddress RecordDestAddress(const PacketRecord& rec);

// Clears the record; sets the addresses, Subject (cut to 71), ToName and
// FromName (cut to 35), LocalOrigin, and AreaPath to a UniquePktName of the
// outbound directory (the inbound directory when that is empty).
void InitPacketRecord(PacketRecord& rec, const netaddress& orig, const netaddress& dest, std::string_view subject,
                      std::string_view toName, std::string_view fromName);
// The same with AreaPath given (no packet name is looked for), for a caller
// that names the target itself.
void InitPacketRecordFor(PacketRecord& rec, std::string_view areaPath, const netaddress& orig, const netaddress& dest,
                         std::string_view subject, std::string_view toName, std::string_view fromName);

// ---- The work file ----
inline constexpr std::string_view MsgBreakLine = "\x01\x02\x01\x02\x01";

// Text characters written into the current work file since it was opened or
// since the last part break.
extern std::int32_t MsgWorkSize;

// The largest part of a message that goes by e-mail: its tagged encoding
// still fits into one mail body.
inline constexpr std::int32_t kEmailBreakSize = 21504;

// Creates the work file and opens it for writing; clears MsgWorkSize. A file
// that cannot be created is logged ("Unable to create message work file");
// lines written to it are then dropped and PostMessage posts nothing.
// byEmail: the message goes to a destination reached by e-mail, so its
// parts are kept to kEmailBreakSize (see WriteMsgLine).
void OpenMsgWorkFile(TextFile& work, bool byEmail = false);
// Appends the line (its Ctrl-Z removed; no line end is added) and, where the
// break size asks for one, a part break: after a line ending in CR once the
// part has grown past S - 600 characters (past S - 800 with AllowBreak), or
// after any line with ForceBreak. S is the setup's maximum message size
// (L x 1024, 0 = no breaks); for a work file opened byEmail it is the
// smaller of that and kEmailBreakSize (kEmailBreakSize when L is 0). A break
// after a line without CR ends that line first. A break clears both flags.
// The caller's line is empty afterwards. A line that cannot be written is
// logged (once for a work file) and PostMessage then posts nothing of that
// file; a break that cannot be written throws RunTimeError.
void WriteMsgLine(TextFile& work, std::string& line);
void WriteMsgText(TextFile& work, std::string_view line);
// Closes the work file when open and opens it for reading from its start.
void ResetMsgWorkFile(TextFile& work);
// The parts PostMessage will post of the work file (its part breaks + 1;
// 0 for a work file that was never made); it is left open for reading at
// its start.
std::uint32_t MsgWorkFileParts(TextFile& work);
// Closes (checked) and erases the work file; the result of the erase.
int EraseMsgWorkFile(TextFile& work);

// The text of the part that starts at the reading position, each line end
// turned into one CR; more tells whether a part break ended it.
void ReadPartText(std::string& text, TextFile& work, bool& more);

// Splits a part text into its body and its control lines: lines that begin
// with byte 1, or that are 8 or more characters long and begin with
// "SEEN-BY:". Control lines are joined without their CR.
void SplitControlLines(std::string_view text, std::string& body, std::string& control);

// ---- Posting ----
// The current file time: the date stamp that PostMessage gives a message.
std::int32_t MsgIdStamp();

// Posts the whole text of the work file. originNumber -2: no kludge lines,
// no tear or origin line; -1: kludge lines and (when asked) the tear line,
// no origin line; 0-20: GetOriginLine of that number. writerOption is handed
// to the BBS-base writers unchanged (none uses it). True when every part was
// posted; a writer that fails ends the posting. The work file is erased
// afterwards when asked, whatever happened.
bool PostMessage(PacketRecord& rec, TextFile& work, bool echomail, MsgBaseType baseType, bool tearLine,
                 std::int8_t originNumber, bool eraseWorkFile, bool writerOption);
// Posts a text as PostMessage posts a work file that holds it, with no
// kludge, tear or origin line (origin number -2): a text of one part into
// a JAM, Squish or Hudson base goes to its writer as it stands, without a
// work file; any other (and a text with a part break) through a work file
// in WorkFilesDir(), erased afterwards.
bool PostTextMessage(PacketRecord& rec, std::string_view text, bool echomail, MsgBaseType baseType, bool writerOption);

// True when a message-area setting names what posting to that base needs:
// Hudson, EzyCom, GoldBase a board; Pkt an echo tag; Msg, Squish, Jam,
// PCBoard, Internet a path (the e-mail address for Internet); WildCat and
// Null always; Netmail and unknown types never.
bool MsgBaseConfigured(MsgBaseType baseType, std::string_view echoTag, std::string_view path, std::uint16_t board);

// ---- Writers ----
// Each gets the part's copy of the record, the work file positioned at the
// part, and the texts built for the part: the kludge lines, the tear and
// origin lines, the continued-from text (empty for the first part) and the
// continued-on text (to be stored only when ReadPartText reports more). A
// writer that fails logs why and gives false.
bool PostToMsg(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn);
bool WriteNetmailMsg(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                     const std::string& continuedFrom, const std::string& continuedOn);
bool PostToPkt(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn);
bool PostToHudson(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
bool PostToGoldBase(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                    const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
bool PostToEzyCom(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
bool PostToSquish(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
bool PostToJam(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
               const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
// The writers of these three given the part as ReadPartText reads it
// (more: a part break ended it); the writers above read it and call them.
bool PostPartToSquish(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                      const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn);
bool PostPartToJam(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                   const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn);
bool PostPartToHudson(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                      const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn);
bool PostToPCBoard(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                   const std::string& continuedFrom, const std::string& continuedOn, bool writerOption);
// partText is "<part number>/<part count>" (parts are numbered 1..N, also
// for a file attach, whose subject gets no part suffix); the other three
// texts are empty. One mail per part, then after the last part the attached
// files (mail_transport.h). False when the part or an attached file was not
// sent whole.
bool PostInternetMessage(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                         const std::string& partText, const std::string& continuation);

// ---- Module state ----
// The netmail numbering of the outgoing netmail directory.
extern bool NetmailScanned;
extern std::uint16_t LastNetmailNo;
// The short name of the last message or mail file written (for log lines).
extern std::string LastMsgName;

// The processor's run counters register this at start-up; the netmail
// writer calls CountNetmailCreated for every netmail it writes.
void SetNetmailCounterHook(std::function<void()> hook);
void CountNetmailCreated();

// ---- For tests ----
// The arguments a writer was called with. writerOption is false for the
// writers that take none.
struct MsgWriterCall {
  std::string kludges, origin, continuedFrom, continuedOn;
  bool writerOption = false;
};
using MsgWriterFn = std::function<bool(PacketRecord& rec, TextFile& work, const MsgWriterCall& call)>;
// BuildKludges of a record's addresses, flavours and reply identifier.
std::string PacketKludges(const PacketRecord& rec, bool echomail);
// The size of the work file; it is left open for reading at its start.
std::int32_t MsgWorkFileSize(TextFile& work);
// Skips the rest of the work file; writes nothing; true.
bool PostToNull(PacketRecord& rec, TextFile& work);
// Forgets the netmail numbering, restarts the MSGID serial, empties the last
// message name and the text CRC table.
void ResetMsgUnit();
// Replaces the writer that PostMessage calls for a base type (an empty fn
// restores it). Netmail stands for WriteNetmailMsg, Null for PostToNull.
void SetMsgWriterForTests(MsgBaseType baseType, MsgWriterFn fn);
// Everything back to the start of a process (writers, hook, state, breaks).
void ResetMsgUnitForTests();

}  // namespace veldra
