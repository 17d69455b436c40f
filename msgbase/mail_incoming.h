#pragma once
// The receiving half of the e-mail transport (mail_transport.h) and its
// reliability layer: the scan of the incoming mailbox of the configured
// client, the acknowledgement or error reply that answers every data mail,
// the answers that come back for mails this system sent, and the internet
// log INTLOG.VDR that resends what was refused or never acknowledged.
//
// A mail whose "VELDRA_MSG_ID: " (or "VELDRA_ACK: ", "VELDRA_ERR: ") gives a
// stamp and a serial that are both not 0 is a transport mail. It is taken
// only from a linked system: its From address must be plain and be the
// e-mail address of a node (without regard to case); any other stays in the
// mailbox untouched. The format has no password, so the From address is all
// that tells the sender: an acknowledgement or error reply counts only from
// the address the answered mail went to, and a message part only with an
// origin that is the sending node, one of its points, or a system that is
// neither this one nor another node (netmail routed on); another origin is
// logged and the mail removed unanswered. Of a data mail (a file or message
// part) the part CRC is checked, then the file name of a file part or the
// origin of a message part, then the duplicate key; a good new part goes
// into the Internet spool of the setup directory, and only when it is kept
// there is its key stored, the acknowledgement written and the mail
// removed. A mail that is no transport mail and whose subject is "FREQ"
// (any case) is a file request; every other mail stays.
//
// The duplicate key of a transport mail, one 32-bit key of FILEDUPE.VDR in
// the setup directory (the TIC import's file keys live there too):
// StrCrc32(FromAddr + " " + MsgIdText(stamp, serial)); the stamp and the
// serial alone are a time and a small counter that different senders share.
//
// INTLOG.VDR (InternetLogRecord, mail_transport.h) holds every tagged mail
// this system sent, with its copy in the setup's copy directory, in the
// states of InternetResultCode:
//   irc_None          sent, no answer yet
//   irc_Acknowledged  the next log processing erases the copy and the entry
//   irc_Error         resent (irc_Resent) while ResendCount is below the
//                     setup's maximum; an entry at the maximum stays
//   irc_TimeOut, irc_Resent, irc_None: resent (irc_TimeOut) when more than
//                     the setup's waiting days (0: never) lie since
//                     ChangeTime, below the maximum, and the copy is there
// A resent mail keeps its id, so a later answer applies to the same entry.
// The log is rewritten whole and crash-safely: it holds the old or the new
// entries, and is erased when none is left.
#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/mail_boxes.h"
#include "msgbase/mail_transport.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

// ---- The incoming mailbox ----

// The log lines of a mail sent (mark "#"): an empty line, "Sending SMTP
// message " (UUCP for that style) + MailFile, "  To:   ", "  Type: ". The
// mail transport of this system writes none yet; the lines stay for one that
// does.
void LogOutgoingMail(const vdSMTPobj& mail);

// ---- The internet log ----

// Opens INTLOG.VDR (created when missing) under its lock; true when open.
bool OpenIntLog(platform::File& log);

// ---- The MAIL command ----

inline constexpr const char* kMailBusyFlag = "VDMAIL.BSY";
// Everything the processor's MAIL command does: the busy flag SetupDir +
// "VDMAIL.BSY" (when it is there, "Mail processing busy: VDMAIL.BSY exists"
// and nothing else), the e-mail scan, the spool scan into the inbound, the
// log processing and the spool purge. The exit handler erases the flag.
void ProcessInternetMail();

// ---- For tests ----

// True when the UUCP execute file holds a line that begins with "C" and
// names "RMAIL" in any case; false also when it cannot be read.
bool IsRmailJob(const std::string& path);

// True when the mail's key is in FILEDUPE.VDR; with add, the key is stored
// too. False when the database cannot be opened.
bool IsDupeMail(const vdSMTPobj& mail, bool add);
// The entry with that id resent as the log processing resends it; false
// when the log holds none.
bool ResendById(std::uint32_t stamp, std::uint32_t serial);
// Called at every step of a log rewrite (after each entry, before and after
// the new log takes the name).
void SetIntLogStepHookForTests(std::function<void()> hook);
void ResetMailIncomingForTests();
// "Scanning incoming emails" (console), then every message of the incoming
// mailbox as described above. The scan ends when a mailbox that holds many
// messages would not be read further on ("!"). The mails taken out of a
// NetTamer, Eudora or SOUP mailbox go in one rewrite when the scan ends.
void ScanIncomingMail();
// "Processing internet log file" (console), then every entry as described
// above: acknowledged entries go with their copies, refused and overdue ones
// are resent ("Resending incorrectly received message", "Resending
// un-acknowledged message").
void ProcessIntLog();

}  // namespace veldra
