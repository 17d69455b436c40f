#pragma once
// The Internet spool: the parts of files and netmail that arrive by tagged
// e-mail (mail_transport.h) wait here until every part of one file or
// message is present. The scan then rebuilds the file in the inbound or posts
// the message as netmail; the purge later drops what is done or too old.
// Beside it: single files sent by e-mail to a linked system or an address,
// and file requests that arrive as e-mail.
//
// Files of the spool directory (all mode 0600):
//   INTSPOOL.VDR  the decoded data of every spooled part, one after the other
//   INTSPOOL.IDX  one 1340-byte InternetFileRecord per part, in the order of
//                 arrival, no header; DataOffset and DataLength point into
//                 INTSPOOL.VDR
//   INTSPOOL.MRK  present only while a purge puts its new pair in place
//                 (the commit marker of base_rewrite.h)
//
// InternetFileRecord, little-endian:
//   offset size field
//      0     1  Done          the part was used to rebuild its file or message
//      1     4  ReceivedTime  file time when it was spooled
//      5   256  FileName      String[255]: the bare name of a file part
//    261     4  FileSize      of the whole file
//    265     4  FileTime      modification time, packed DOS date and time
//    269     4  FileCrc       CRC-32 of the whole file when the sender gave one
//    273     8  OrigAddress   netaddress
//    281     8  DestAddress   netaddress
//    289   256  Subject       String[255] (35 used)
//    545   256  ToName        String[255] (35 used)
//    801   256  FromName      String[255] (35 used)
//   1057   256  MsgDateText   String[255] (35 used): the FTS-0001 date sent
//   1313     2  Flags         FTS-0001 attribute word
//   1315     2  PartNumber    from 1
//   1317     2  PartCount
//   1319     4  SenderCrc     CRC-32 of the sender's e-mail address in upper
//                               case; 0 in records of older releases
//   1323     1  MailType      imt_File or imt_Normal
//   1324     4  IdStamp       date stamp of the part's transport id
//   1328     4  IdSerial      serial of the part's transport id
//   1332     4  DataOffset    in INTSPOOL.VDR
//   1336     4  DataLength
//
// Every mail of one posted message carries the message's date stamp: its
// text parts and the parts of each attached file alike. A group, the parts of
// one file or one text, is therefore (IdStamp, OrigAddress, MailType,
// FileName, PartCount) of one sender (SenderCrc); of two records of a group
// with the same part number the later one counts, so a part replaces an
// earlier one only when the same system sent both. Groups of more than kMaxMailParts parts are never
// rebuilt. Both files come from other systems in the end: every record is
// checked against the data file before its bytes are used.
//
// File requests by e-mail go through VIRF.$$$ in the setup directory: the
// requester's address on the first line, then one requested name per line.
// The file-request processor (SetVirfRequestHook) replaces it with its
// response list, one path per line, optionally led by "+" (send) or by "-"
// or "^" (send, then erase).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "datafiles/node_rec.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msg_fields.h"
#include "platform/file.h"

namespace veldra {

inline constexpr std::string_view kSpoolDataName = "INTSPOOL.VDR";
inline constexpr std::string_view kSpoolIndexName = "INTSPOOL.IDX";
inline constexpr std::string_view kSpoolMarkerName = "INTSPOOL.MRK";
inline constexpr std::string_view kVirfName = "VIRF.$$$";

struct InternetFileRecord {
  PBool Done;
  I32le ReceivedTime;
  PStr<255> FileName;
  I32le FileSize;
  DosDateTime FileTime;
  U32le FileCrc;
  netaddress OrigAddress;
  netaddress DestAddress;
  PStr<255> Subject;
  PStr<255> ToName;
  PStr<255> FromName;
  PStr<255> MsgDateText;
  U16le Flags;
  U16le PartNumber;
  U16le PartCount;
  U32le SenderCrc;
  std::uint8_t MailType;  // InternetMessageType
  U32le IdStamp;
  U32le IdSerial;
  I32le DataOffset;
  I32le DataLength;
};
VELDRA_RECORD(InternetFileRecord, 1340);
VELDRA_OFFSET(InternetFileRecord, Done, 0);
VELDRA_OFFSET(InternetFileRecord, ReceivedTime, 1);
VELDRA_OFFSET(InternetFileRecord, FileName, 5);
VELDRA_OFFSET(InternetFileRecord, FileSize, 261);
VELDRA_OFFSET(InternetFileRecord, FileTime, 265);
VELDRA_OFFSET(InternetFileRecord, FileCrc, 269);
VELDRA_OFFSET(InternetFileRecord, OrigAddress, 273);
VELDRA_OFFSET(InternetFileRecord, DestAddress, 281);
VELDRA_OFFSET(InternetFileRecord, Subject, 289);
VELDRA_OFFSET(InternetFileRecord, ToName, 545);
VELDRA_OFFSET(InternetFileRecord, FromName, 801);
VELDRA_OFFSET(InternetFileRecord, MsgDateText, 1057);
VELDRA_OFFSET(InternetFileRecord, Flags, 1313);
VELDRA_OFFSET(InternetFileRecord, PartNumber, 1315);
VELDRA_OFFSET(InternetFileRecord, PartCount, 1317);
VELDRA_OFFSET(InternetFileRecord, SenderCrc, 1319);
VELDRA_OFFSET(InternetFileRecord, MailType, 1323);
VELDRA_OFFSET(InternetFileRecord, IdStamp, 1324);
VELDRA_OFFSET(InternetFileRecord, IdSerial, 1328);
VELDRA_OFFSET(InternetFileRecord, DataOffset, 1332);
VELDRA_OFFSET(InternetFileRecord, DataLength, 1336);

// ---- The spool ----

// Appends one received part: its data, synced, then its index record. A
// file part's name loses any directory part and must then be a bare name.
// Only file and message parts are taken. False ("?" or "!" logged) when
// nothing was kept, and then both files are as they were: the caller must
// not acknowledge the mail.
bool AddToSpool(const vdSMTPobj& mail, InternetMessageType type, const std::string& dir);

// The part table of one group: entry n for part n (1..kMaxMailParts).
struct SpoolPart {
  bool present = false;
  std::uint32_t record = 0;  // index record number, from 0
  std::int32_t offset = 0;   // DataOffset
  std::int32_t length = 0;   // DataLength
};
using SpoolPartTable = std::array<SpoolPart, kMaxMailParts + 1>;

// "Scanning Internet spool file": rebuilds every group whose parts are all
// present, in the order of their first parts. Nothing happens without spool
// files.
void ScanSpool(const std::string& spoolDir, const std::string& inboundDir);

// "Purging Internet spool file": keeps the records that are not done and
// were spooled fewer days ago than the setup's keep days (0: no age limit),
// with their data, in a new pair that replaces the old one crash-safely; an
// empty result removes both files.
void PurgeSpool(const std::string& spoolDir);

// ---- Files by e-mail ----

// Posts the file by e-mail to the node's e-mail address, in tagged parts or
// as a plain attachment; true only when the file went out whole.
bool SendFileToNode(const std::string& path, bool tagged, const NodeMGRrec& node);

// ---- File requests by e-mail ----

// SetupDir + "VIRF.$$$".
std::string VirfRequestPath();
// The file-request processor answers VIRF.$$$ and replaces it with its
// response list; true only when it wrote that list.
void SetVirfRequestHook(std::function<bool()> hook);

// Answers a mail whose subject is "FREQ": the sender is looked up among the
// nodes by its address, the request written, the hook run, and only when the
// hook confirms its response list are the files sent. A sender address that
// is no plain address gets no answer ("?").
void AnswerMailFileRequest(const SMTPobj& mail);

// ---- For tests ----

// Opens INTSPOOL.VDR and INTSPOOL.IDX of dir (with its trailing "/"),
// first finishing a purge that was cut off after its commit or clearing the
// work files of one cut off before it. With create, a missing file is
// created empty (the other is never emptied); without, a missing file fails.
// False when the pair is not open (neither is then).
bool OpenSpool(platform::File& data, platform::File& index, const std::string& dir, bool create = true);
void CloseSpool(platform::File& data, platform::File& index);
// Posts the file as a plain attachment to the address; true when it went out.
bool SendFileToAddress(const std::string& path, const std::string& address);
// Writes VIRF.$$$ afresh (exclusive, 0600; one left by a crashed run is
// removed first): the mail's FromAddr, then for every body line that begins,
// in any case, with "FREQ" followed by a blank, ":" or "=", the rest after
// the blanks, colons and equal signs that follow. False when it could not be
// written (then nothing is left).
bool WriteVirfRequest(const SMTPobj& mail);
// The n-th spool write from now fails (0: none fails).
void SetSpoolWriteFaultForTests(unsigned failAtWrite);
// The hook gone, no fault, the busy flag as at start-up.
void ResetIntSpoolForTests();

}  // namespace veldra
