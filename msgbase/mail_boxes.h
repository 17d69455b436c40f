#pragma once
// The mailboxes of e-mail client programs: reading the next message of an
// incoming mailbox, writing one outgoing mail the way the client collects it,
// and removing a message that has been dealt with, in eleven client styles.
//
// Styles and their files (line end of the line writer in brackets):
//   0 plain      one file per mail, HHHHHHHH.EXT             [CR LF]
//   1 PostRoad   likewise, header lines led by 5 1, 5 11, 5 "1", 5 15
//   2 NetTamer   outgoing MAIL.$HHHH; incoming "MAIL.DLU", messages each led
//                by two lines, the second "+OK "; a last line of byte 127 ends it
//   3 PMMail     as plain, plus a line in FOLDER.BAG
//   4 UUCP       TMHHHH.DAT with job files TMHHHH.CMD and .XQT (rmail)  [LF]
//   5 SOUP       4-byte length (most significant first) + text, appended to
//                the reply file of REPLIES (MAIL.MSG); incoming from AREAS [LF]
//   6 Eudora     appended to OUT.MBX (entry in OUT.TOC); incoming IN.MBX,
//                messages begin with a line "From ???@???"; a text line that
//                begins with ">"s and "From " is written with one ">" more
//                and read with one less; the line after the separator is
//                read as a header when it has the form of one
//   7 KA9Q       as plain, with a work file NAME.WRK
//   8 MR/2 ICE   as plain, plus a line in MR2I.OUT
//   9 Pegasus    as plain, own header, last line byte 21; recipient to WINPMFUA.PM
//  10 Outlook    records appended to the folder NAME.MBX, entries in NAME.IDX
// CR LF, as Internet mail ends its lines, is byte 13 then byte 10; reading
// takes CR LF, LF CR, CR and LF alike, so files stored by older releases (LF
// CR) read as before. Lines written around the line writer end in LF. See
// mail_folders.h for the lists and indexes beside the mailboxes.
//
// Mailboxes are shared with the client programs and opened without locks; a
// removal from a mailbox that holds many messages takes out exactly the bytes
// of the message and replaces the file in one rename. A scan collects its
// removals (MailboxRemovals) and makes them all in one such rewrite at its
// end, rather than copying the rest of the mailbox once for every mail.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/textbuf.h"

namespace veldra {

enum pop_style : std::uint8_t {
  pop_normal = 0,
  pop_postroad = 1,
  pop_nettamer = 2,
  pop_pmmail = 3,
  pop_uucp = 4,
  pop_soup = 5,
  pop_eudora = 6,
  pop_ka9q = 7,
  pop_mr2ice = 8,
  pop_pegasus = 9,
  pop_outlook = 10,
};

// Limits of what a read message keeps.
inline constexpr std::size_t kMailBodyLimit = 32000;    // characters of Body
inline constexpr std::size_t kMailHeaderTextLimit = 2000;  // of ReceivedText, OtherHeaders

// The messages of one mailbox that a scan has dealt with, each as the bytes
// [begin, end) it had when it was read; removed together by
// RemoveCollectedMessages.
struct MailboxRemovals {
  std::string MailDir, MailFile;
  pop_style Style = pop_normal;
  std::vector<std::pair<std::int64_t, std::int64_t>> Extents;
};

// One mailbox message. Reading fills the fields whose headers it meets and
// appends to the texts; writing writes the fields as one outgoing mail. An
// object serves one message: Init, use, Done.
struct SMTPobj {
  std::string MailExt;    // extension of numbered outgoing files (3)
  std::string MailDir;    // prefix of every file name, ends with "/" (or empty)
  std::string MailFile;   // mailbox (reading) or message file (writing); chosen when empty
  std::string IndexFile;  // the folder index of Outlook
  std::int32_t IndexPos = 0;      // Outlook: where the search for an entry starts, then the entry found
  std::int32_t NextIndexPos = 0;  // Outlook: after the entry found
  std::int32_t MsgPos = 0;        // where the message begins (after writing: the written one)
  std::int32_t NextMsgPos = 0;    // where the next begins after reading; -1 when none follows
  std::int32_t HeaderBytes = 0;   // after writing: header lines and the blank line, as counted
  std::int32_t BytesWritten = 0;  // after writing: bytes through the line writer
  std::int32_t FolderRecordLength = 0;  // after writing Outlook: 16 + text + padding
  std::int32_t FolderMsgNumber = 0;     // after writing Outlook: the folder's number
  pop_style Style = pop_normal;
  std::unique_ptr<lStringRecord> Body;         // CR between lines; none until a body line comes
  std::unique_ptr<StringRecord> ReceivedText;  // "Received:" lines, CR between them
  std::string UucpNode;   // UUCP: this system's node name
  std::string UucpName2;  // UUCP: the second name of the setup, not used here
  std::string Attachment;  // a file to send uuencoded after the body
  std::string XMailer;
  std::string FromAddr;
  std::string FromName;
  std::string DateText;
  std::string Subject;
  std::string MessageId;  // as read: with its angle brackets; for writing: without
  std::string Organization;
  std::string ToAddr;
  std::string ToName;
  std::string XUidl;
  std::unique_ptr<StringRecord> OtherHeaders;  // every other header line, CR between them
  // When set, RemoveMessage in a mailbox of many messages only notes the
  // message there (the next message then stays where it is).
  MailboxRemovals* Removals = nullptr;

  SMTPobj() { Init({}, {}, {}, {}); }
  SMTPobj(const std::string& dir, const std::string& file, const std::string& index, const std::string& ext) {
    Init(dir, file, index, ext);
  }

  void Init(const std::string& dir, const std::string& file, const std::string& index, const std::string& ext);
  void Done();

  void SetStyle(pop_style style) { Style = style; }
  void SetMsgPos(std::int32_t pos) { MsgPos = pos; }
  std::int32_t GetNextMsgPos() const { return NextMsgPos; }
  void SetIndexPos(std::int32_t pos) { IndexPos = pos; }
  std::int32_t GetNextIndexPos() const { return NextIndexPos; }

  // A body marked as encoded (tagged transport, acknowledgements, errors,
  // resent copies) is written line by line as it stands; a plain body is
  // wrapped at 78 columns.
  void SetBodyEncoded(bool encoded) { bodyEncoded_ = encoded; }
  bool BodyEncoded() const { return bodyEncoded_; }

  // Reads the message at MsgPos (Outlook: of the first unmarked index entry
  // from IndexPos on). False only when the mailbox cannot be opened.
  bool ReadMessage();
  // Writes the fields as one outgoing mail; false (nothing written, "!"
  // logged) when an address is not plain or the file cannot be made.
  bool WriteMessage();
  // Removes the message the last ReadMessage read. In the styles whose
  // mailbox holds many messages, the next one then begins at MsgPos (unless
  // the removal is only noted in Removals).
  void RemoveMessage();

 private:
  bool bodyEncoded_ = false;
};
using Ptr2SmtpObj = SMTPobj*;

// The entry of the mail just written in its client's list (mail_folders.h
// describes the files): counted into OUT.TOC (Eudora), a line of
// FOLDER.BAG (PMMail) or of MR2I.OUT (MR/2 ICE), an entry of the folder's
// index (Outlook; false when the index cannot be opened or created, or is
// not an index).
void AddEudoraOutToc(const SMTPobj& mail);
void AddPmmailFolderBag(const SMTPobj& mail);
bool AddOutlookIndexEntry(const SMTPobj& mail);

// Takes every noted message out of its mailbox in one rewrite (and, for
// Eudora, out of IN.TOC in one more). A message whose bytes are no longer
// the message noted (the client changed the mailbox meanwhile) stays; the
// list is empty afterwards.
void RemoveCollectedMessages(MailboxRemovals& removals);

// ---- For tests ----

// The NetTamer numbering (scanned at the first NetTamer write of the run).
void ResetSmtpStateForTests();

}  // namespace veldra
