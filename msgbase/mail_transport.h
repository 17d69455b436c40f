#pragma once
// Netmail and files carried between two systems by e-mail. A netmail to an
// e-mail address goes out as one mail per part into the mailbox of the
// configured client (mail_boxes.h), as an ordinary mail (plain) or as a mail
// whose body is made of "VELDRA_" tag lines (tagged); attached files follow as
// ordinary attachments or as tagged mails of their own, one per file part.
//
// A tagged body, one line each, lines separated by CR:
//   VELDRA_MSG_ID: SSSSSSSS-NNNNNNNN     transport id: date stamp and serial
//   VELDRA_MSG_ORIG_ADDRS: 2:280/5.0     origin, the point always written
//   VELDRA_MSG_DEST_ADDRS: 2:280/6.0
//   VELDRA_MSG_FROM: / _TO: / _SUBJ:     FidoNet names and subject
//   VELDRA_MSG_DATE: 05 Mar 24  14:07:09 FTS-0001 date text
//   VELDRA_MSG_FLAGS: 257                FTS-0001 attribute word, decimal
// then for a message part
//   VELDRA_MSG_PART_CRC: XXXXXXXX        CRC-32 of the part text
//   VELDRA_MSG_PART_BEGIN: 1/2
//   <encoded lines>
//   VELDRA_MSG_PART_END
// or for a file part
//   VELDRA_FILE_NAME: / _SIZE: / _TIME:  bare name, whole size, DOS date-time
//   VELDRA_FILE_PART_CRC: XXXXXXXX       CRC-32 of this part's bytes
//   VELDRA_FILE_PART_BEGIN: 3/7
//   <encoded lines>
//   VELDRA_FILE_PART_END
// Acknowledgements and error replies hold "VELDRA_ACK: " or "VELDRA_ERR: "
// and the id of the mail they answer; "VELDRA_FILE_CRC: " (CRC-32 of the
// whole file) is read but never written. Encoded lines hold 60 bytes each
// (uucode.h: 81 characters for a full line). Every mail of one posted message
// carries the message's date stamp; every mail takes a new serial.
//
// The internet log INTLOG.VDR of the setup directory lists the tagged mails
// sent, one 544-byte InternetLogRecord each, with a copy of every such mail
// kept in the setup's copy directory until it is acknowledged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/textfile.h"
#include "msgbase/mail_boxes.h"
#include "platform/file.h"

namespace veldra {

struct PacketRecord;

enum InternetMessageType : std::uint8_t {
  imt_None = 0,
  imt_File = 1,
  imt_Normal = 2,
  imt_Ack = 3,
  imt_Err = 4,
};
// "None", "File attach", "Normal msg", "Acknowledgement", "Error"; "None" for
// any other value.
std::string InternetMessageTypeText(std::uint8_t type);

// The decoded data of one received part.
inline constexpr std::size_t kPartBufferSize = 32768;
using blob_array = std::array<std::uint8_t, kPartBufferSize>;

// Receivers refuse parts numbered beyond this, so no file is cut into more.
inline constexpr std::uint16_t kMaxMailParts = 999;

// One transport mail: a mailbox message with what its tags say.
struct vdSMTPobj : SMTPobj {
  InternetMessageType MailType = imt_Normal;
  std::unique_ptr<blob_array> PartBuffer;  // none until a part begins
  std::uint32_t PartCrc = 0;               // announced for the part
  std::uint16_t PartLength = 0;            // bytes in PartBuffer
  std::string FileName;                    // up to 255
  std::int32_t FileSize = 0;               // of the whole file
  std::int32_t FileTime = 0;               // DOS packed date and time
  std::uint32_t FileCrc = 0;               // of the whole file, when announced
  std::uint16_t PartNumber = 0;            // from 1
  std::uint16_t PartCount = 0;
  netaddress OrigAddress{};
  netaddress DestAddress{};
  std::string MsgSubject;   // up to 35
  std::string MsgTo;        // up to 35
  std::string MsgFrom;      // up to 35
  std::string MsgDateText;  // up to 35
  std::uint16_t MsgFlags = 0;
  std::uint32_t IdStamp = 0;
  std::uint32_t IdSerial = 0;
  // The received part cannot be taken whatever its CRC says: its data would
  // pass PartBuffer, or its number is 0 or above its count, or its count is
  // above kMaxMailParts. The receiver treats it as a part with a wrong CRC.
  bool PartCorrupt = false;

  vdSMTPobj() { ClearTransportFields(); }
  vdSMTPobj(const std::string& dir, const std::string& file, const std::string& index, const std::string& ext)
      : SMTPobj(dir, file, index, ext) {
    ClearTransportFields();
  }
  virtual ~vdSMTPobj() = default;
  vdSMTPobj(vdSMTPobj&&) = default;
  vdSMTPobj& operator=(vdSMTPobj&&) = default;

  // SMTPobj::Init with the same arguments; every added field cleared,
  // MailType imt_Normal, XMailer "VELDRA " + VersionText().
  void Init(const std::string& dir, const std::string& file, const std::string& index, const std::string& ext);
  void Done();

  // Reads the message (SMTPobj::ReadMessage) and its tags; false when the
  // mailbox cannot be read.
  virtual bool Receive();
  // Writes the message (SMTPobj::WriteMessage).
  virtual bool Send();

  // Appends text to Body (made empty first when absent) when the body then
  // holds at most 32000 characters; false, the body unchanged, otherwise.
  bool AppendBody(std::string_view text);

  // Reads the tag lines of Body into the fields. Tags are matched without
  // regard to case up to their colon; values keep their case, trimmed of
  // blanks; names, subject and date are cut to 35 characters and the file
  // name to 255. False when there is no body.
  bool ParseTags();
  // Decodes the lines of rest into PartBuffer, up to and through the line
  // that equals endTag exactly, or to the end of rest.
  void DecodePart(std::string_view& rest, std::string_view endTag);

 private:
  void ClearTransportFields();
};
using Ptr2VdSmtpObj = vdSMTPobj*;

// ---- Transport ids, dates and serials ----

// "5A3C0F10-0000002B".
std::string MsgIdText(std::uint32_t stamp, std::uint32_t serial);
// The Date header for now: "Sat, 07 Mar 2026 14:05:09 +0100", for Eudora
// "Sat Mar 07 14:05:09 2026 +0100"; an offset of 0 gives "-0000".
std::string MailDateText(std::int16_t hourOffset, pop_style style);
// "yyyymmddhhmm." + the serial in eight hex digits + the own address from
// its "@" on (the whole address when it has none).
std::string MailMessageId(std::string_view ownAddress, std::uint32_t serial);
// The setup's mail serial counter, then counted on and saved through the
// setup-save hook. Never 0: a counter of 0 or below gives 1, and after
// 2147483647 it goes on at 1. A failed save is logged ("!").
std::uint32_t NextMailSerial();

// ---- Sending ----

// A mail object on the outgoing mailbox of the setup (for Outlook Express
// the configured path is the folder file without extension).
vdSMTPobj NewOutgoingMail();
// A mail for a message (its stamp, a new serial, the header texts); the
// tagged one with the eight "VELDRA_MSG_" lines already in its body. Both
// set LastMsgName to "UUCP" or "SMTP".
vdSMTPobj NewPlainMail(const PacketRecord& rec);
vdSMTPobj NewTaggedMail(const PacketRecord& rec);

enum class MailBody : std::uint8_t {
  Empty,     // the part holds no text: no mail
  Ready,     // the body is filled
  TooLarge,  // the part does not fit into one mail body ("!" logged)
};
// The text of the part at the work file's position, without its kludge
// lines, as the body of a plain mail, or encoded with its CRC and part text
// ("2/3") as the body of a tagged one.
MailBody CopyBodyPlain(vdSMTPobj& mail, TextFile& work);
MailBody CopyBodyTagged(vdSMTPobj& mail, TextFile& work, std::string_view partText);

// The client style of the setup on the object, with the UUCP texts.
void SetMailClientStyle(SMTPobj& mail);
// Lets the client's folder files record a mail just written (PMMail,
// Eudora, Outlook Express).
void RecordOutgoingMail(const SMTPobj& mail);
// Writes the mail into the outgoing mailbox and counts it sent; with
// keepCopy, also as a numbered file into the copy directory, logged in
// INTLOG.VDR for acknowledgement. False when the mail was not written (then
// no copy is made).
bool SendMail(vdSMTPobj& mail, bool keepCopy);

// Sends the files attached to a message: rec.AttachPaths, or when that is
// empty the blank-separated paths of rec.Subject. Tagged mail sends each
// file in parts of MailPartSize, plain mail as one attachment. A path that
// names no regular file is skipped ("?"). After a whole send, KillSent erases
// and Truncate empties a file only when it lies in the outbound mail, TIC
// outbound or temporary directory, and that is neither the mailer's directory
// nor the queue path. False when a file was not sent whole.
// Every mail carries rec.IdStamp, which PostMessage sets for the message.
bool SendFileParts(const PacketRecord& rec);

// A file that the processor itself made in one of its outbounds or its
// temporary directory (a regular file, not a link): only such a file may be
// erased or emptied after it was sent. Files of BBS areas, holding
// directories and queues (the mailer's queue or filebox directory, the queue
// path), are never touched, whatever the message's flavours, also where such
// a directory is one of the processor's own as well.
bool MadeByProcessor(const std::string& path);

// ---- The internet log ----

enum InternetResultCode : std::uint8_t {
  irc_None = 0,          // sent, no answer yet
  irc_Acknowledged = 1,
  irc_Error = 2,         // the receiver found the CRC wrong
  irc_TimeOut = 3,       // resent after waiting too long
  irc_Resent = 4,        // resent after an error reply
};

inline constexpr std::string_view kIntLogName = "INTLOG.VDR";

struct InternetLogRecord {
  PStr<12> CopyName;  // the kept copy in the copy directory
  I32le SentTime;     // file time
  U16le ResendCount;
  U32le IdStamp;
  U32le IdSerial;
  std::uint8_t Result;  // InternetResultCode
  I32le ChangeTime;     // of the last change of Result
  std::uint8_t Reserved[512];
};
VELDRA_RECORD(InternetLogRecord, 544);
VELDRA_OFFSET(InternetLogRecord, SentTime, 13);
VELDRA_OFFSET(InternetLogRecord, ResendCount, 17);
VELDRA_OFFSET(InternetLogRecord, IdStamp, 19);
VELDRA_OFFSET(InternetLogRecord, IdSerial, 23);
VELDRA_OFFSET(InternetLogRecord, Result, 27);
VELDRA_OFFSET(InternetLogRecord, ChangeTime, 28);
VELDRA_OFFSET(InternetLogRecord, Reserved, 32);

// Opens INTLOG.VDR of the setup directory for reading and writing under its
// exclusive lock, waiting up to kIntLogLockWait seconds for another run that
// holds it (a rewrite must not lose a record appended meanwhile); with
// create, a missing log is created. Result code (2 when it is missing).
inline constexpr int kIntLogLockWait = 30;
int OpenIntLogFile(platform::File& log, bool create);

// ---- Hooks of the processor ----

// Saves the loaded setup record to "setup.vdr" (the processor registers
// SaveProcessorSetup); true when saved. Without a hook nothing is saved.
void SetSetupSaveHook(std::function<bool()> hook);

// The e-mail counters of the processor's run.
enum class MailCounter : std::uint8_t {
  Sent,
  Received,
  Acknowledgement,
  ErrorReply,
  CorruptPart,
  Resent,
  FileRequest,
  Duplicate,
};
void SetMailCounterHook(std::function<void(MailCounter)> hook);
void CountMail(MailCounter counter);

// ---- For tests ----

// Data bytes of one tagged file part for the setup's part-size setting:
// (setting - 2) x 768; settings 0 to 2 give 10752, settings above 30 count
// as 30 (21504), so every part fits into one mail body.
std::uint32_t MailPartSize(std::uint8_t setting);
// Appends one record to INTLOG.VDR of the setup directory, created when
// missing; false ("!" logged) when it cannot be opened or written.
bool AppendIntLogRecord(const InternetLogRecord& rec);
// Both hooks gone.
void ResetMailTransportForTests();

}  // namespace veldra
