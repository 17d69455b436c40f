#include "msgbase/mail_incoming.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/busy_flag.h"
#include "msgbase/mail_folders.h"
#include "msgbase/mail_spool.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"

namespace veldra {

namespace p = platform;

namespace {

// Where the scan of the incoming mailbox stands between two messages.
struct IncomingMailScan {
  std::int32_t nextMsgPos = -1;   // the read position saved from the last message
  std::int32_t nextIndexPos = 0;  // Outlook: the index position saved
  platform::DirSearch search;     // the styles of one file per message, UUCP jobs
  std::string mailFile;           // the mailbox file of the styles that have one
};

// Makes mail the object for the first message (first) or the next one of the
// incoming mailbox of the setup's client style: MAIL.DLU (NetTamer), IN.MBX
// (Eudora), the e-mail area file of the SOUP AREAS list, the Outlook folder
// of the configured path (records from 84, index entries from 80), the data
// file of each UUCP rmail job ("NAME.X" with "NAME.D"), or each file with the
// incoming extension. False when the mailbox holds no further message.
bool NextIncomingMail(IncomingMailScan& scan, bool first, vdSMTPobj& mail);

// True when the received part may be taken: it was read whole (not
// PartCorrupt) and the CRC-32 of its PartLength bytes is PartCrc. A mail that
// carries no part at all has nothing to check and is refused too.
bool PartCrcValid(const vdSMTPobj& mail);
// The duplicate key of the mail (mail_incoming.h); never 0, which FILEDUPE.VDR
// counts as always stored.
std::int32_t MailDupeKey(const vdSMTPobj& mail);
// Writes the acknowledgement ("Acknowledgement", "VELDRA_ACK: " + id) or the
// error reply ("Error", "VELDRA_ERR: " + id) of a received mail into the
// outgoing mailbox, to its FromAddr, with a new id of its own; logged
// "  Send: Acknowledgement reply". Replies are not counted as sent, not
// copied and not logged in INTLOG.VDR. False when it was not written.
bool SendReply(const vdSMTPobj& received, InternetMessageType kind);

// The log lines of a mail (mark "#"): an empty line, "Processing incoming
// SMTP message " (UUCP for that style) + MailFile, "  From: ", "  Type: ".
void LogIncomingMail(const vdSMTPobj& mail);

// Reads the log from its first record until one has the stamp and the
// serial; true with that record and its number (from 0).
bool FindIntLogEntry(platform::File& log, InternetLogRecord& rec, std::uint32_t& recordNo, std::uint32_t stamp,
                     std::uint32_t serial);
// Sets Result and ChangeTime (now) of the entry with the mail's id; an id the
// log does not hold changes nothing. During a scan the entries are found
// through a table of the ids built once. False ("!") only when the log could
// not be read or written.
bool SetIntLogResult(const vdSMTPobj& mail, InternetResultCode result);
// Reads the kept copy of a logged mail back and writes it into the outgoing
// mailbox again with its stored headers and body (the same id), recorded in
// the client's folder files. False when it was not written; a copy that is
// missing, or no longer the mail of the entry, is logged ("!" "Copy of logged
// mail missing: " + name).
bool ResendLogged(const InternetLogRecord& rec);

constexpr std::size_t kLogRecordSize = sizeof(InternetLogRecord);
// Records read, and kept records written, at a time.
constexpr std::size_t kLogBlock = 512;
// An execute file is a few lines; what lies beyond this is not looked at.
constexpr std::size_t kJobFileLimit = 1 << 20;
// Differences of more days than any waiting setting are not counted out.
constexpr std::int64_t kDaysCounted = 400;

std::function<void()> g_stepHook;

void Step() {
  if (g_stepHook) g_stepHook();
}

pop_style ClientStyle() { return static_cast<pop_style>(Setup.Mail.ClientStyle); }

void LogFileError(std::string_view what, const std::string& path, int r) {
  LogLine(0, LogSet::Main, '!', std::string(what) + " " + path + ": " + p::DosErrorText(r));
}

// The received name without any directory part, as the spool keeps it.
std::string_view WithoutDirectory(std::string_view name) {
  const std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// ---- The incoming mailbox ----

// The incoming Outlook path is the folder file without its extension.
void SplitFolderPath(const std::string& path, std::string& dir, std::string& folder) {
  const std::size_t sep = path.find_last_of("/\\");
  dir = sep == std::string::npos ? "" : path.substr(0, sep + 1);
  folder = path.substr(sep == std::string::npos ? 0 : sep + 1);
}

bool ManyMessages(pop_style s) { return s == pop_nettamer || s == pop_eudora || s == pop_soup || s == pop_outlook; }

// The next entry of the directory search that gives a message: for UUCP the
// data file of an rmail job, otherwise a file with the incoming extension.
bool NextSearchedMail(IncomingMailScan& scan, bool first, vdSMTPobj& mail) {
  const std::string dir = WithSeparator(Setup.Mail.InboxPath.str());
  const bool uucp = ClientStyle() == pop_uucp;
  const std::string mask = dir + (uucp ? std::string("*.X") : "*." + Setup.Mail.InExtension.str());
  p::DirEntry e;
  for (int r = first ? scan.search.First(mask, p::faArchive, e) : scan.search.Next(e); r == p::kDosOk;
       r = scan.search.Next(e)) {
    std::string file = e.name;
    if (uucp) {
      const std::size_t dot = file.rfind('.');
      file = file.substr(0, dot + 1) + "D";
      if (!IsRmailJob(dir + e.name) || !p::IsRegularFile(MailFilePath(dir, file))) continue;
    }
    mail = vdSMTPobj(dir, file, "", Setup.Mail.InExtension.str());
    mail.SetStyle(ClientStyle());
    return true;
  }
  scan.search.Close();
  return false;
}

// Whether the next message of a mailbox that holds many lies further on than
// the one just dealt with. Removals wait for the end of the scan, so the
// mailbox keeps its positions while it is read.
bool MovedOn(const vdSMTPobj& mail, std::int32_t readPos, std::int32_t readIndexPos) {
  const std::int32_t next = mail.GetNextMsgPos();
  if (next == -1 || !ManyMessages(mail.Style)) return true;
  if (mail.Style == pop_outlook) return mail.GetNextIndexPos() > readIndexPos || next > readPos;
  return next > readPos;
}

// ---- Taking a mail ----

bool SameMailAddress(std::string_view a, std::string_view b) { return UpperStr(a) == UpperStr(b); }

bool SenderIsLinked(const vdSMTPobj& mail) {
  if (!IsPlainMailAddress(mail.FromAddr)) return false;
  FindNodeByEmail(mail.FromAddr);
  return NodeFound && CurNode;
}

bool IsOwnSystem(const netaddress& node) {
  for (const netaddress& aka : Setup.Akas)
    if (aka.zone.get() != 0 && CompareNetAddress(MakeNetAddress(aka.zone, aka.net, aka.node), node)) return true;
  return false;
}

// Whether the origin that the tags of a message part give may come from the
// sender: the sending node itself or one of its points, or a system that is
// neither this one nor another linked node (netmail the sender routes on).
// The format carries no password: the sender is known by its From address.
bool OriginFitsSender(const vdSMTPobj& mail) {
  const netaddress& o = mail.OrigAddress;
  const netaddress boss = MakeNetAddress(o.zone, o.net, o.node);
  for (const netaddress& a : {o, boss}) {
    FindNode(a);
    if (NodeFound) return SameMailAddress(TrimCopy(CurNode->InetAddress.view()), mail.FromAddr);
  }
  return !IsOwnSystem(boss);
}

// A file or message part; false when the mail stays for the next scan.
bool TakeDataPart(const vdSMTPobj& mail) {
  const bool file = mail.MailType == imt_File;
  if (!PartCrcValid(mail)) {
    CountMail(MailCounter::CorruptPart);
    LogLine(0, LogSet::Main, '!', file ? "  Err : File part corrupt" : "  Err : message part corrupt");
    SendReply(mail, imt_Err);
    return true;
  }
  if (file && !IsBareFileName(WithoutDirectory(mail.FileName))) {
    LogLine(0, LogSet::Main, '!', "  Err : Invalid file name");
    SendReply(mail, imt_Err);
    return true;
  }
  // A resend would carry the same origin: the mail goes unanswered.
  if (!file && !OriginFitsSender(mail)) {
    LogLine(0, LogSet::Main, '!',
            "  Err : Origin " + NetAddressToStr(mail.OrigAddress) + " is not the sending system; not posted");
    return true;
  }
  if (IsDupeMail(mail, false)) {
    // Answered again, so that the sender stops resending; kept once only.
    CountMail(MailCounter::Duplicate);
    LogLine(0, LogSet::Main, '!', "  Err : Duplicate message");
    SendReply(mail, imt_Ack);
    return true;
  }
  if (!AddToSpool(mail, mail.MailType, SetupDir)) {
    LogLine(0, LogSet::Main, '!', "  Mail " + mail.MailFile + " kept in the mailbox for the next scan");
    return false;
  }
  IsDupeMail(mail, true);
  SendReply(mail, imt_Ack);
  return true;
}

void TakeTransportMail(vdSMTPobj& mail) {
  LogIncomingMail(mail);
  if (!SenderIsLinked(mail)) {
    LogLine(0, LogSet::Main, '?', "  Refused: sender is no linked system: " + CleanMailValue(mail.FromAddr));
    return;
  }
  CountMail(MailCounter::Received);
  bool remove = true;
  switch (mail.MailType) {
    case imt_Ack:
      CountMail(MailCounter::Acknowledgement);
      remove = SetIntLogResult(mail, irc_Acknowledged);
      break;
    case imt_Err:
      CountMail(MailCounter::ErrorReply);
      remove = SetIntLogResult(mail, irc_Error);
      break;
    case imt_File:
    case imt_Normal: remove = TakeDataPart(mail); break;
    case imt_None: break;
  }
  if (remove) mail.RemoveMessage();
}

void TakeFileRequestMail(vdSMTPobj& mail) {
  if (!IsPlainMailAddress(mail.FromAddr)) {
    LogLine(0, LogSet::Main, '?', "  Refused: file request from no plain e-mail address: " + CleanMailValue(mail.FromAddr));
    return;
  }
  CountMail(MailCounter::FileRequest);
  AnswerMailFileRequest(mail);
  mail.RemoveMessage();
}

void TakeIncomingMail(vdSMTPobj& mail) {
  if (!mail.Receive()) return;
  if (mail.IdStamp != 0 && mail.IdSerial != 0)
    TakeTransportMail(mail);
  else if (UpperStr(mail.Subject) == "FREQ")
    TakeFileRequestMail(mail);
}

// ---- The internet log ----

std::uint64_t IdKey(std::uint32_t stamp, std::uint32_t serial) { return std::uint64_t{stamp} << 32 | serial; }

std::uint64_t LogRecordCount(const p::File& log) {
  std::uint64_t size = 0;
  if (log.Size(size) != p::kDosOk) return 0;
  return std::min<std::uint64_t>(size / kLogRecordSize, UINT32_MAX);
}

// Reads n records from record first on; false when they are not all there.
bool ReadLogRecords(p::File& log, std::uint64_t first, std::size_t n, std::vector<InternetLogRecord>& out) {
  out.resize(n);
  std::size_t got = 0;
  return log.ReadAt(first * kLogRecordSize, out.data(), n * kLogRecordSize, &got) == p::kDosOk &&
         got == n * kLogRecordSize;
}

bool ReadLogRecord(p::File& log, std::uint32_t recordNo, InternetLogRecord& rec) {
  std::size_t got = 0;
  return log.ReadAt(std::uint64_t{recordNo} * kLogRecordSize, &rec, kLogRecordSize, &got) == p::kDosOk &&
         got == kLogRecordSize;
}

// The ids of the log's entries, built while a scan runs: the answers of one
// scan are found without reading the log from its start for each.
struct IntLogTable {
  bool active = false;
  std::uint64_t records = 0;  // entries taken into the table so far
  std::unordered_map<std::uint64_t, std::uint32_t> entries;

  // Takes in the entries the log holds beyond those already taken (another
  // run may have appended some). False when the log could not be read.
  bool Extend(p::File& log) {
    const std::uint64_t count = LogRecordCount(log);
    std::vector<InternetLogRecord> block;
    while (records < count) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlock, count - records));
      if (!ReadLogRecords(log, records, n, block)) return false;
      for (std::size_t i = 0; i < n; ++i)
        entries.emplace(IdKey(block[i].IdStamp.get(), block[i].IdSerial.get()), static_cast<std::uint32_t>(records + i));
      records += n;
    }
    return true;
  }
};
IntLogTable g_table;

IntLogTable ActiveTable() {
  IntLogTable t;
  t.active = true;
  return t;
}

// The table for the length of one scan.
struct IntLogTableScope {
  IntLogTableScope() { g_table = ActiveTable(); }
  ~IntLogTableScope() { g_table = IntLogTable{}; }
};

// The entry with the id, through the table when a scan runs.
bool LookUpEntry(p::File& log, InternetLogRecord& rec, std::uint32_t& recordNo, std::uint32_t stamp,
                 std::uint32_t serial, bool& readError) {
  readError = false;
  if (!g_table.active) return FindIntLogEntry(log, rec, recordNo, stamp, serial);
  if (!g_table.Extend(log)) {
    readError = true;
    return false;
  }
  const auto it = g_table.entries.find(IdKey(stamp, serial));
  if (it == g_table.entries.end()) return false;
  recordNo = it->second;
  if (ReadLogRecord(log, recordNo, rec) && rec.IdStamp.get() == stamp && rec.IdSerial.get() == serial) return true;
  // The log is not what the table was built from: read it afresh.
  g_table = ActiveTable();
  return FindIntLogEntry(log, rec, recordNo, stamp, serial);
}

std::string CopyDir() { return WithSeparator(Setup.Mail.MailLogPath.str()); }

// The copy of an entry; empty when its name is no bare name (a damaged log).
std::string CopyPath(const InternetLogRecord& rec) {
  const std::string name = rec.CopyName.str();
  if (Setup.Mail.MailLogPath.empty() || !IsBareFileName(name)) return {};
  return MailFilePath(CopyDir(), name);
}

std::int64_t DaysSince(std::int64_t now, std::int64_t then) {
  if (std::llabs(now - then) > kDaysCounted * 86400) return kDaysCounted;
  return DaysBetweenFileTimes(now, then);
}

void Resent(InternetLogRecord& rec, InternetResultCode result, std::int64_t now) {
  CountMail(MailCounter::Resent);
  rec.Result = result;
  rec.ChangeTime = static_cast<std::int32_t>(now);
  rec.ResendCount = static_cast<std::uint16_t>(std::min<unsigned>(rec.ResendCount.get() + 1u, 0xFFFF));
}

// One entry of the log processing; false when it is dropped.
bool ProcessLogEntry(InternetLogRecord& rec, std::int64_t now) {
  const std::string copy = CopyPath(rec);
  if (rec.Result == irc_Acknowledged) {
    // Erased before the entry goes: a run that stops in between finds the
    // entry again, and a copy that is gone already.
    if (!copy.empty()) EraseFile(copy);
    return false;
  }
  const unsigned maxResends = Setup.Mail.MaxResends;
  if (rec.Result == irc_Error && rec.ResendCount.get() < maxResends) {
    LogLine(0, LogSet::Main, '#', "Resending incorrectly received message");
    if (ResendLogged(rec)) Resent(rec, irc_Resent, now);
    return true;
  }
  const unsigned waitDays = Setup.Mail.ResendDays;
  if (waitDays != 0 && DaysSince(now, rec.ChangeTime.get()) > waitDays && rec.ResendCount.get() < maxResends &&
      !copy.empty() && p::IsRegularFile(copy)) {
    LogLine(0, LogSet::Main, '#', "Resending un-acknowledged message");
    if (ResendLogged(rec)) Resent(rec, irc_TimeOut, now);
  }
  return true;
}

// The kept copy of a logged mail read back; false when it is missing or no
// longer the mail of the entry (anything else read back would go out, or
// be answered, under the entry's name).
bool ReadLoggedCopy(const InternetLogRecord& rec, vdSMTPobj& mail) {
  const std::string copy = CopyPath(rec);
  mail = vdSMTPobj(CopyDir(), rec.CopyName.str(), "", Setup.Mail.OutExtension.str());
  mail.SetStyle(pop_normal);
  return !copy.empty() && p::IsRegularFile(copy) && mail.Receive() && mail.IdStamp == rec.IdStamp.get() &&
         mail.IdSerial == rec.IdSerial.get();
}

// An answer counts only from the address the answered mail went to: any
// linked system could send one with a guessed id.
bool AnsweredByRecipient(const InternetLogRecord& rec, const vdSMTPobj& answer) {
  vdSMTPobj sent;
  if (ReadLoggedCopy(rec, sent) && SameMailAddress(sent.ToAddr, answer.FromAddr)) return true;
  LogLine(0, LogSet::Main, '?',
          "  Refused: " + InternetMessageTypeText(answer.MailType) + " from " + CleanMailValue(answer.FromAddr) +
              " for a mail that did not go there");
  return false;
}

// A Message-ID as read keeps its angle brackets; written, they are added.
std::string WithoutBrackets(std::string id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsRmailJob(const std::string& path) {
  p::File f;
  if (f.OpenRegular(path, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk) return false;
  std::string text(kJobFileLimit, '\0');
  std::size_t got = 0;
  if (f.Read(text.data(), text.size(), &got) != p::kDosOk) return false;
  text.resize(got);
  for (std::string_view rest(text); !rest.empty();) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.front() == 'C' && UpperStr(line).find("RMAIL") != std::string::npos) return true;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return false;
}

namespace {

bool NextIncomingMail(IncomingMailScan& scan, bool first, vdSMTPobj& mail) {
  const pop_style style = ClientStyle();
  const std::string inbox = Setup.Mail.InboxPath.str();
  switch (style) {
    case pop_nettamer:
    case pop_eudora:
    case pop_soup: {
      if (first) {
        scan.mailFile = style == pop_nettamer ? "MAIL.DLU" : style == pop_eudora ? "IN.MBX" : SoupAreasMailFile();
        if (scan.mailFile.empty()) return false;
      } else if (scan.nextMsgPos == -1) {
        return false;
      }
      mail = vdSMTPobj(inbox, scan.mailFile, "", Setup.Mail.InExtension.str());
      mail.SetStyle(style);
      mail.SetMsgPos(first ? 0 : scan.nextMsgPos);
      return true;
    }
    case pop_outlook: {
      if (!first && scan.nextMsgPos == -1) return false;
      std::string dir, folder;
      SplitFolderPath(inbox, dir, folder);
      mail = vdSMTPobj(dir, folder + ".MBX", folder + ".IDX", "");
      mail.SetStyle(style);
      // Just after the headers of the folder file and of its index.
      mail.SetMsgPos(first ? 84 : scan.nextMsgPos);
      mail.SetIndexPos(first ? 80 : scan.nextIndexPos);
      return true;
    }
    default: return NextSearchedMail(scan, first, mail);
  }
}

}  // namespace

void ScanIncomingMail() {
  IncomingMailScan scan;
  vdSMTPobj mail;
  if (!NextIncomingMail(scan, true, mail)) return;
  WriteConsole("Scanning incoming emails\n");
  IntLogTableScope table;
  // Outlook marks its index entries; the other mailboxes of many messages
  // lose every mail dealt with in one rewrite at the end.
  MailboxRemovals removals{mail.MailDir, mail.MailFile, mail.Style, {}};
  const bool collect = ManyMessages(mail.Style) && mail.Style != pop_outlook;
  do {
    if (collect) mail.Removals = &removals;
    TakeIncomingMail(mail);
    scan.nextMsgPos = mail.GetNextMsgPos();
    scan.nextIndexPos = mail.GetNextIndexPos();
    if (!MovedOn(mail, mail.MsgPos, mail.IndexPos)) {
      LogLine(0, LogSet::Main, '!',
              "Mailbox " + MailFilePath(mail.MailDir, mail.MailFile) + " is read no further: its next message at offset " +
                  std::to_string(scan.nextMsgPos) + " would not lie further on");
      break;
    }
  } while (NextIncomingMail(scan, false, mail));
  scan.search.Close();
  RemoveCollectedMessages(removals);
}

namespace {

bool PartCrcValid(const vdSMTPobj& mail) {
  if (mail.PartCorrupt || !mail.PartBuffer || mail.PartLength > kPartBufferSize) return false;
  return Crc32Update(0, mail.PartBuffer->data(), mail.PartLength) == mail.PartCrc;
}

std::int32_t MailDupeKey(const vdSMTPobj& mail) {
  const std::uint32_t key = StrCrc32(mail.FromAddr + " " + MsgIdText(mail.IdStamp, mail.IdSerial));
  return static_cast<std::int32_t>(key == 0 ? 1 : key);
}

}  // namespace

bool IsDupeMail(const vdSMTPobj& mail, bool add) {
  vdDataBase dupes;
  if (!dupes.Open(SetupDir + "FILEDUPE.VDR")) return false;
  const std::int32_t key = MailDupeKey(mail);
  const bool found = dupes.Find(key);
  if (add && !found) dupes.Add(key);
  dupes.Close();
  return found;
}

namespace {

bool SendReply(const vdSMTPobj& received, InternetMessageType kind) {
  vdSMTPobj reply = NewOutgoingMail();
  SetMailClientStyle(reply);
  const std::string own = Setup.Mail.OwnAddress.str();
  reply.IdStamp = static_cast<std::uint32_t>(MsgIdStamp());
  reply.IdSerial = NextMailSerial();
  reply.ToAddr = received.FromAddr;
  reply.FromAddr = own;
  reply.DateText = MailDateText(Setup.TimeZoneOffset.get(), ClientStyle());
  reply.Organization = Setup.SystemName.str();
  reply.MessageId = MailMessageId(own, reply.IdSerial);
  reply.MailType = kind;
  const bool ack = kind == imt_Ack;
  reply.Subject = ack ? "Acknowledgement" : "Error";
  reply.SetBodyEncoded(true);
  reply.AppendBody((ack ? "VELDRA_ACK: " : "VELDRA_ERR: ") + MsgIdText(received.IdStamp, received.IdSerial) + "\r");
  LogLine(0, LogSet::Main, '#', "  Send: " + reply.Subject + " reply");
  if (!reply.Send()) return false;
  RecordOutgoingMail(reply);
  return true;
}

void LogIncomingMail(const vdSMTPobj& mail) {
  const bool uucp = mail.Style == pop_uucp;
  LogLine(0, LogSet::Main, '#', "");
  LogLine(0, LogSet::Main, '#',
          std::string(uucp ? "Processing incoming UUCP message " : "Processing incoming SMTP message ") + mail.MailFile);
  LogLine(0, LogSet::Main, '#', "  From: " + CleanMailValue(mail.FromAddr));
  LogLine(0, LogSet::Main, '#', "  Type: " + InternetMessageTypeText(mail.MailType));
}


// ---------------------------------------------------------------------------


bool FindIntLogEntry(p::File& log, InternetLogRecord& rec, std::uint32_t& recordNo, std::uint32_t stamp,
                     std::uint32_t serial) {
  const std::uint64_t count = LogRecordCount(log);
  std::vector<InternetLogRecord> block;
  for (std::uint64_t at = 0; at < count; at += kLogBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlock, count - at));
    if (!ReadLogRecords(log, at, n, block)) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (block[i].IdStamp.get() == stamp && block[i].IdSerial.get() == serial) {
        rec = block[i];
        recordNo = static_cast<std::uint32_t>(at + i);
        return true;
      }
  }
  return false;
}

bool SetIntLogResult(const vdSMTPobj& mail, InternetResultCode result) {
  p::File log;
  int r = OpenIntLogFile(log, false);
  if (r == p::kDosFileNotFound) return true;  // nothing sent that could be answered
  if (r != p::kDosOk) {
    LogFileError("Cannot open", SetupDir + std::string(kIntLogName), r);
    return false;
  }
  InternetLogRecord rec;
  std::uint32_t recordNo = 0;
  bool readError = false;
  if (LookUpEntry(log, rec, recordNo, mail.IdStamp, mail.IdSerial, readError)) {
    if (!AnsweredByRecipient(rec, mail)) {
      log.Close();
      return true;
    }
    rec.Result = result;
    rec.ChangeTime = static_cast<std::int32_t>(GetCurrentFileTime());
    r = log.WriteAt(std::uint64_t{recordNo} * kLogRecordSize, &rec, kLogRecordSize);
  } else if (readError) {
    r = p::kDosDiskRead;
  }
  const int c = log.Close();
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) LogFileError("Cannot record the answer in", log.path(), r);
  return r == p::kDosOk;
}

bool ResendLogged(const InternetLogRecord& rec) {
  vdSMTPobj mail;
  if (!ReadLoggedCopy(rec, mail)) {
    LogLine(0, LogSet::Main, '!', "Copy of logged mail missing: " + CleanMailValue(rec.CopyName.str()));
    return false;
  }
  const vdSMTPobj box = NewOutgoingMail();
  mail.MailDir = box.MailDir;
  mail.MailFile = box.MailFile;
  mail.IndexFile = box.IndexFile;
  mail.MailExt = box.MailExt;
  SetMailClientStyle(mail);
  mail.MessageId = WithoutBrackets(mail.MessageId);
  mail.SetBodyEncoded(true);
  if (!mail.Send()) return false;
  RecordOutgoingMail(mail);
  return true;
}

}  // namespace

void LogOutgoingMail(const vdSMTPobj& mail) {
  const bool uucp = mail.Style == pop_uucp;
  LogLine(0, LogSet::Main, '#', "");
  LogLine(0, LogSet::Main, '#', std::string(uucp ? "Sending UUCP message " : "Sending SMTP message ") + mail.MailFile);
  LogLine(0, LogSet::Main, '#', "  To:   " + CleanMailValue(mail.ToAddr));
  LogLine(0, LogSet::Main, '#', "  Type: " + InternetMessageTypeText(mail.MailType));
}

bool OpenIntLog(p::File& log) { return OpenIntLogFile(log, true) == p::kDosOk; }

bool ResendById(std::uint32_t stamp, std::uint32_t serial) {
  p::File log;
  if (OpenIntLogFile(log, false) != p::kDosOk) return false;
  InternetLogRecord rec;
  std::uint32_t recordNo = 0;
  const bool found = FindIntLogEntry(log, rec, recordNo, stamp, serial);
  log.Close();
  return found && ResendLogged(rec);
}

void ProcessIntLog() {
  WriteConsole("Processing internet log file\n");
  p::File log;
  int r = OpenIntLogFile(log, false);
  if (r == p::kDosFileNotFound) return;
  const std::string path = log.path().empty() ? SetupDir + std::string(kIntLogName) : log.path();
  if (r != p::kDosOk) {
    LogFileError("Cannot open", path, r);
    return;
  }
  // Under the lock: no live rewrite can own them.
  p::RemoveStaleReplaceFiles(path);
  const std::int64_t now = GetCurrentFileTime();
  const std::uint64_t count = LogRecordCount(log);
  std::uint64_t kept = 0;
  bool readFailed = false;
  r = p::ReplaceFileAtomically(
      path,
      [&](p::File& out) {
        std::vector<InternetLogRecord> block, keep;
        for (std::uint64_t at = 0; at < count; at += kLogBlock) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlock, count - at));
          if (!ReadLogRecords(log, at, n, block)) {
            readFailed = true;
            return static_cast<int>(p::kDosDiskRead);
          }
          keep.clear();
          for (InternetLogRecord& rec : block) {
            if (ProcessLogEntry(rec, now)) keep.push_back(rec);
            Step();
          }
          if (!keep.empty())
            if (const int w = out.Write(keep.data(), keep.size() * kLogRecordSize); w != p::kDosOk) return w;
          kept += keep.size();
        }
        Step();
        // Nothing left: the log goes instead of being replaced.
        return kept == 0 ? static_cast<int>(p::kDosNoMoreFiles) : static_cast<int>(p::kDosOk);
      },
      0644);
  if (r == p::kDosNoMoreFiles && kept == 0 && !readFailed) r = p::RemoveFile(path);
  Step();
  const int c = log.Close();
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) LogFileError(readFailed ? "Cannot read" : "Cannot rewrite", path, r);
}

// ---------------------------------------------------------------------------

void ProcessInternetMail() {
  if (CreateBusyFlag(SetupDir + kMailBusyFlag)) {
    LogLine(0, LogSet::Main, '?', std::string("Mail processing busy: ") + kMailBusyFlag + " exists");
    return;
  }
  ScanIncomingMail();
  ScanSpool(SetupDir, Setup.InboundPath.str());
  ProcessIntLog();
  PurgeSpool(SetupDir);
}

void SetIntLogStepHookForTests(std::function<void()> hook) { g_stepHook = std::move(hook); }

void ResetMailIncomingForTests() {
  g_stepHook = nullptr;
  g_table = IntLogTable{};
}

}  // namespace veldra
