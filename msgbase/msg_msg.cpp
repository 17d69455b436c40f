/*
 * Reads, writes, numbers and packs messages kept one per file, each a fixed NetMail header
 * followed by its text and a closing NUL. A new message is first written to a locked work file in
 * the target directory, synced, and then renamed to its numbered name without replacing anything,
 * so readers meet only whole messages. TMsgFile handles one message this way or rewrites an
 * existing one, while TMsgWorkFile carries finished bytes until a free number is found. TMsgDir
 * holds the highest known number, which a scan sets and new messages raise; the scan also clears
 * away work files whose writers are gone.
 */
#include "msgbase/msg_msg.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "msgbase/msg_dates.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Creation and the stale-file check share this ending, and the check compares it exactly, in lower
// case. ReplaceFileAtomically ends its work names the same way, so a change here alone would leave
// those unrecognised.
constexpr char kWorkExt[] = ".new";

// Only s is upper-cased, so tail has to be given in upper case.
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && UpperStr(s.substr(s.size() - tail.size())) == tail;
}

// The number of a message file name: the decimal part before the first ".";
// -1 when that is no number or above 65535.
int MsgNumberOf(std::string_view name) {
  // Without a dot, find gives npos and the whole name is taken as the number.
  const std::size_t dot = name.find('.');
  const std::string_view digits = name.substr(0, dot);
  if (digits.empty()) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n never grows past 655359 and a long run of digits cannot
    // overflow. Leading zeros pass: "007.msg" is number 7.
    if (n > kMaxMsgNumber) return -1;
  }
  return n;
}

bool IsMsgName(const std::string& name) { return p::DosMaskMatch("*.MSG", name) && MsgNumberOf(name) >= 0; }

// ".<name>.MSG.<k>.new" or ".<name>.VD.<k>.new", in any case: the work
// names of new messages and of whole rewrites (ReplaceFileAtomically names
// its work file of "12.MSG" ".12.MSG.<k>.new").
bool IsMsgWorkName(std::string_view name) {
  // sizeof counts the terminating NUL as well; 4 is left.
  const std::size_t ext = sizeof kWorkExt - 1;
  if (name.size() < 2 + ext || name[0] != '.' || name.substr(name.size() - ext) != kWorkExt) return false;
  // The length test above keeps these subtractions from wrapping. Traced with ".12.MSG.7.new":
  // rest is "12.MSG.7", the part after its last dot is the counter "7", and "12.MSG" remains for
  // the final test.
  std::string_view rest = name.substr(1, name.size() - 1 - ext);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == rest.size()) return false;
  for (char c : rest.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  rest = rest.substr(0, dot);
  return EndsWithNoCase(rest, ".MSG") || EndsWithNoCase(rest, ".VD");
}

// A work file whose writer is gone holds no lock: it is removed. One that
// is being written is locked by its writer and stays.
void RemoveIfStale(const std::string& path) {
  // The exclusive open is itself the test: a living writer makes it fail, and then the file is
  // left alone, as it is after any other error. The file is still open here when its name is
  // removed, so no writer can lock it in between.
  p::File f;
  if (f.Open(path, p::OpenMode{p::Access::Read, p::Share::DenyAll}, true) != p::kDosOk) return;
  p::RemoveFile(path);
}

int CreateMsgWorkFile(const std::string& targetName, p::File& file, std::string& path) {
  // The work file lies in the target's own directory, so publishing is a plain rename within one
  // file system. For "12.msg" the name is ".12.msg.<k>.new", the form IsMsgWorkName recognises.
  const int r = p::CreateUniqueFile(p::DirPart(targetName), "." + p::NamePart(targetName) + ".", kWorkExt, file,
                                    path, 0644);
  if (r != p::kDosOk) return r;
  // Nobody else has the name yet, so the lock cannot be refused unless a
  // scan took the file for a stale one in this very moment; then the
  // publishing rename fails and the write is reported.
  file.TryLock(p::Share::DenyAll);
  return p::kDosOk;
}

// The directory is synced after the rename so that the new name survives a power loss. The
// contents must be on the disk before this is called; both callers sync the file first.
int PublishMsgWorkFile(const std::string& workPath, const std::string& name) {
  const int r = RenameMsgNoReplace(workPath, name);
  return r == p::kDosOk ? p::SyncDirectoryOf(name) : r;
}

// The header of a message file without reading its text; a read that
// fails is no short header.
int ReadMsgHeaderOf(const std::string& path, NetMail& header, bool& whole) {
  p::File f;
  const int r = f.Open(path, p::OpenMode{p::Access::Read, p::Share::DenyNone}, true);
  if (r != p::kDosOk) return r;
  // Cleared first, so after a short read the missing fields are zero. The caller learns of a short
  // file from whole and of a read error from the result, and OutOfDate treats the two differently.
  std::memset(&header, 0, sizeof header);
  std::size_t got = 0;
  const int rr = f.ReadAt(0, &header, sizeof header, &got);
  whole = got == sizeof header;
  return rr;
}

// A view into h, not a copy: h has to outlive it. The header goes to the disk exactly as it lies
// in memory.
std::string_view HeaderBytes(const NetMail& h) { return {reinterpret_cast<const char*>(&h), sizeof h}; }

// Whether the name is taken in the other case: the mailer and the BBS take
// "3.MSG" for the same message as "3.msg".
bool TakenInOtherCase(const std::string& path) {
  // Only the all-lower and all-upper spellings are looked up. The path itself is skipped, because
  // the rename or the caller checks that one.
  const std::string dir = p::DirPart(path), name = p::NamePart(path);
  for (const std::string& other : {dir + LowerStr(name), dir + UpperStr(name)})
    if (other != path && p::NameInUse(other)) return true;
  return false;
}

}  // namespace

// Takes 32 bits so that the number after 65535 can still be named in an error text instead of
// wrapping to 0.
std::string MsgNameOf(std::uint32_t number) { return std::to_string(number) + ".msg"; }

int RenameMsgNoReplace(const std::string& from, const std::string& to) {
  if (TakenInOtherCase(to)) return p::kDosFileExists;
  const int r = p::RenameNoReplace(from, to);
  // A refusal while the name exists is reported as "file exists", because the numbering loops move
  // on to the next number only for that result and give up on any other.
  return r == p::kDosAccessDenied && p::NameInUse(to) ? int(p::kDosFileExists) : r;
}

// ---- TMsgFile ----

TMsgFile::TMsgFile() : reader_(file_) {}

TMsgFile::~TMsgFile() {
  // Closed before the removal. workName_ is set only while a new message is unpublished, so an
  // abandoned one disappears and a published one stays.
  file_.Close();
  if (!workName_.empty()) p::RemoveFile(workName_);
}

std::unique_ptr<TMsgFile> TMsgFile::Open(const std::string& fileName, bool readOnly, int& result,
                                         std::string& errorText) {
  std::unique_ptr<TMsgFile> f(new TMsgFile);
  // A reader shuts nobody out; a writer lets others read but keeps other writers away as long as
  // the file is open.
  const p::OpenMode mode = readOnly ? p::OpenMode{p::Access::Read, p::Share::DenyNone}
                                    : p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite};
  result = f->file_.Open(fileName, mode, true);
  if (result != p::kDosOk) {
    errorText = MsgFileErrorText("open", fileName, result);
    return nullptr;
  }
  errorText.clear();
  f->name_ = fileName;
  f->readOnly_ = readOnly;
  // A message that cannot be read does not fail the open: the file is returned with an OK result
  // and loaded_ tells the difference.
  f->loaded_ = f->ReadMessage(f->msg_);
  return f;
}

std::unique_ptr<TMsgFile> TMsgFile::OpenReadOnly(const std::string& fileName, int& result, std::string& errorText) {
  return Open(fileName, true, result, errorText);
}

std::unique_ptr<TMsgFile> TMsgFile::OpenReadWrite(const std::string& fileName, int& result,
                                                  std::string& errorText) {
  return Open(fileName, false, result, errorText);
}

std::unique_ptr<TMsgFile> TMsgFile::CreateNew(const std::string& fileName, int& result, std::string& errorText) {
  std::unique_ptr<TMsgFile> f(new TMsgFile);
  // This check only saves work early. The name is not claimed until Publish, and if another writer
  // takes it meanwhile, the rename there fails with "file exists".
  result = p::NameInUse(fileName) || TakenInOtherCase(fileName) ? int(p::kDosFileExists)
                                                             : CreateMsgWorkFile(fileName, f->file_, f->workName_);
  if (result != p::kDosOk) {
    errorText = MsgFileErrorText("create", fileName, result);
    return nullptr;
  }
  errorText.clear();
  f->name_ = fileName;
  return f;
}

int TMsgFile::WriteAt(std::uint64_t pos, std::string_view bytes) {
  if (readOnly_) return p::kDosAccessDenied;
  const int r = WriteMsgBytes(file_, pos, bytes);
  // The reading position follows the write because StoreRaw starts from it.
  reader_.Seek(pos + bytes.size());
  return r;
}

int TMsgFile::Publish() {
  // Contents first, name second: the other order could leave a numbered message with missing
  // contents after a crash.
  int r = file_.Sync();
  if (r == p::kDosOk) r = PublishMsgWorkFile(workName_, name_);
  // From here the destructor no longer removes the file, and WriteMessage treats it as an existing
  // message. After an error the work name stays set, so the file is still cleaned up.
  if (r == p::kDosOk) workName_.clear();
  return r;
}

int TMsgFile::Reopen() {
  // After a replacement file_ still refers to the old file, which no longer has the name; later
  // header writes would be lost without this.
  return file_.Open(name_, p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite}, true);
}

int TMsgFile::WriteHeader() {
  // Only the header bytes are overwritten; the text behind them stays as it is in the file.
  NetMail h;
  ToNetMail(h, msg_);
  return WriteAt(0, HeaderBytes(h));
}

int TMsgFile::WriteRawHeader(const NetMail& header) { return WriteAt(0, HeaderBytes(header)); }

int TMsgFile::WriteMessage() {
  // Tested here as well as in WriteAt, since the replacement below goes by name and would not
  // notice that file_ is read-only.
  if (readOnly_) return p::kDosAccessDenied;
  NetMail h;
  ToNetMail(h, msg_);
  const std::string bytes = MsgFileBytes(h, msg_.Text);
  // A message not yet published is written in its work file and then given its name.
  if (!workName_.empty()) {
    int r = WriteAt(0, bytes);
    // Cuts off what a longer earlier attempt in the same work file may have left after the closing
    // NUL.
    if (r == p::kDosOk) r = file_.TruncateTo(bytes.size());
    return r == p::kDosOk ? Publish() : r;
  }
  // An existing message is replaced whole, so a reader sees the old or the new one, never a
  // mixture, even when the new text is shorter.
  int r = p::ReplaceFileAtomically(name_, [&bytes](p::File& out) {
    // Locked, so that a scan of the directory does not take it for the
    // work file of a killed rewrite.
    out.TryLock(p::Share::DenyAll);
    return WriteMsgBytes(out, 0, bytes);
  });
  if (r == p::kDosOk) r = Reopen();
  reader_.Seek(bytes.size());
  return r;
}

int TMsgFile::StoreRaw(const NetMail& header, std::string_view text) {
  const int r = WriteAt(reader_.Position(), MsgFileBytes(header, text));
  if (r != p::kDosOk) return r;
  // What is in the file is the message from now on, so a later header
  // rewrite keeps it.
  FromNetMail(msg_, header);
  // Set after FromNetMail, which empties the text.
  msg_.Text = text;
  // A new message appears under its name only now; one opened by name is already there.
  return workName_.empty() ? r : Publish();
}

int TMsgFile::StoreMessage(const TMsgMessage& message) {
  // The header cuts long fields, and StoreRaw refills msg_ from it: a 40-character sender name is
  // afterwards held with its first 35 characters.
  NetMail h;
  ToNetMail(h, message);
  return StoreRaw(h, message.Text);
}

bool TMsgFile::ReadHeader(NetMail& header) {
  // Cleared first, so a short file gives zeros in the missing fields along with the false result.
  std::memset(&header, 0, sizeof header);
  return reader_.Read(&header, sizeof header) == sizeof header;
}

bool TMsgFile::ReadText(std::string& text) {
  // Only an overlong text is refused. A text that runs to the end of the file without a NUL is
  // accepted.
  if (reader_.ReadToNul(text, kMaxMsgText, kMaxMsgText) != MsgRunEnd::TooLong) return true;
  text.clear();
  LogLine(0, LogSet::Main, '?', "Message text of " + name_ + " is longer than " + std::to_string(kMaxMsgText) +
                                    " characters; not read");
  return false;
}

bool TMsgFile::ReadMessage(TMsgMessage& message) {
  NetMail h;
  std::string text;
  // Both parts are read before message is touched, so a failed read leaves it unchanged.
  if (!ReadHeader(h) || !ReadText(text)) return false;
  FromNetMail(message, h);
  message.Text = std::move(text);
  return true;
}

void TMsgFile::RewindText() { reader_.Seek(kNetMailSize); }

// Works from the reading position, normally set by RewindText. An empty line returns true with
// line empty; false means the end of the text. "A\r\nB" and a NUL give "A", "B", then false.
bool TMsgFile::ReadTextLine(std::string& line) {
  line.clear();
  const std::uint64_t end = kNetMailSize + kMaxMsgText;
  const std::uint64_t pos = reader_.Position();
  char c = 0;
  if (pos >= end || !reader_.Peek(c) || c == 0) return false;
  // The limit counts from the start of the text, so each line gets only what the earlier ones left
  // of kMaxMsgText.
  const std::size_t room = static_cast<std::size_t>(end - pos);
  // The length 3 is given explicitly because the set contains a NUL, at which a plain literal
  // would end.
  if (!reader_.ReadUntilAny(line, std::string_view("\r\n\0", 3), room)) {
    if (line.size() < room) return true;  // the last line, at the end of the file
    line.clear();                         // beyond the longest text accepted
    return false;
  }
  // The terminator has not been consumed yet. CR, LF and CR LF each end one line; a NUL is left in
  // place so that the next call finds the end.
  reader_.Peek(c);
  if (c == '\r') {
    reader_.Skip(1);
    if (reader_.Peek(c) && c == '\n') reader_.Skip(1);
  } else if (c == '\n') {
    reader_.Skip(1);
  }
  return true;
}

std::string TMsgFile::ZStrToStr(const char* buffer, std::size_t length) {
  // A field filled to its last byte has no NUL and is then taken at its full length.
  const void* nul = std::memchr(buffer, 0, length);
  return std::string(buffer, nul ? static_cast<const char*>(nul) - buffer : length);
}

// Pads the rest with zeros. A text as long as the buffer or longer leaves no NUL, so callers cut
// it beforehand.
void TMsgFile::StrToZBuf(std::string_view text, char* buffer, std::size_t length) {
  std::memset(buffer, 0, length);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(buffer, text.data(), std::min(length, text.size()));
}

void TMsgFile::FromNetMail(TMsgMessage& m, const NetMail& h) {
  // The same limits as in ToNetMail, so a message that is read and written back keeps its fields.
  m.FromName = ZStrToStr(h.FromUserName.data, sizeof h.FromUserName).substr(0, 35);
  m.ToName = ZStrToStr(h.ToUserName.data, sizeof h.ToUserName).substr(0, 35);
  m.Subject = ZStrToStr(h.Subject.data, sizeof h.Subject).substr(0, 71);
  m.DateTime = ZStrToStr(h.DateTime.data, sizeof h.DateTime).substr(0, 19);
  m.TimesRead = h.TimesRead;
  m.DestNode = h.DestNode;
  m.OrigNode = h.OrigNode;
  m.Cost = h.Cost;
  m.OrigNet = h.OrigNet;
  m.DestNet = h.DestNet;
  m.DestZone = h.DestZone;
  m.OrigZone = h.OrigZone;
  m.DestPoint = h.DestPoint;
  m.OrigPoint = h.OrigPoint;
  m.ReplyTo = h.ReplyTo;
  m.Attribute = h.Attribute;
  m.NextReply = h.NextReply;
  // The header carries no text; one left from an earlier message must not appear to belong to this
  // header.
  m.Text.clear();
}

void TMsgFile::ToNetMail(NetMail& h, const TMsgMessage& m) {
  // One byte of each text field stays NUL, as FTS-0001 has it.
  StrToZBuf(std::string_view(m.FromName).substr(0, 35), h.FromUserName.data, sizeof h.FromUserName);
  StrToZBuf(std::string_view(m.ToName).substr(0, 35), h.ToUserName.data, sizeof h.ToUserName);
  StrToZBuf(std::string_view(m.Subject).substr(0, 71), h.Subject.data, sizeof h.Subject);
  StrToZBuf(std::string_view(m.DateTime).substr(0, 19), h.DateTime.data, sizeof h.DateTime);
  h.TimesRead = m.TimesRead;
  h.DestNode = m.DestNode;
  h.OrigNode = m.OrigNode;
  h.Cost = m.Cost;
  h.OrigNet = m.OrigNet;
  h.DestNet = m.DestNet;
  h.DestZone = m.DestZone;
  h.OrigZone = m.OrigZone;
  h.DestPoint = m.DestPoint;
  h.OrigPoint = m.OrigPoint;
  h.ReplyTo = m.ReplyTo;
  h.Attribute = m.Attribute;
  h.NextReply = m.NextReply;
}

std::string MsgFileBytes(const NetMail& header, std::string_view text) {
  std::string out;
  out.reserve(sizeof header + text.size() + 1);
  out.append(HeaderBytes(header));
  // ReadText stops at the first NUL, so one inside the text would hide everything after it.
  AppendWithoutNul(out, text);
  out.push_back('\0');
  return out;
}

// ---- TMsgWorkFile ----

TMsgWorkFile::~TMsgWorkFile() {
  file_.Close();
  // After publishing, path_ names the message itself; published_ keeps it from being deleted here.
  if (!published_ && !path_.empty()) p::RemoveFile(path_);
}

int TMsgWorkFile::Create(const std::string& targetName) { return CreateMsgWorkFile(targetName, file_, path_); }

int TMsgWorkFile::Write(std::string_view bytes) {
  const int r = WriteMsgBytes(file_, 0, bytes);
  // Synced here because Publish only renames and syncs the directory.
  return r == p::kDosOk ? file_.Sync() : r;
}

int TMsgWorkFile::Publish(const std::string& name) {
  const int r = PublishMsgWorkFile(path_, name);
  // A failed attempt changes nothing here, so PublishNumbered can offer the same work file under
  // the next name.
  if (r == p::kDosOk) {
    published_ = true;
    path_ = name;
  }
  return r;
}

// number comes in as the highest one known and goes out as the last one tried, which on success is
// the number of the message.
int TMsgWorkFile::PublishNumbered(std::uint16_t& number, const std::function<std::string(std::uint16_t)>& name,
                                  const std::function<std::uint16_t()>& rescan) {
  bool rescanned = false;
  // The loop adds 1 before each try, so starting one below the first number keeps the reserved
  // ones out.
  number = std::max<std::uint16_t>(number, kFirstMsgNumber - 1);
  for (int taken = 0;;) {
    // Tested before the increment, which would wrap 65535 to 0.
    if (number == kMaxMsgNumber) return p::kDosAccessDenied;
    ++number;
    const int r = Publish(name(number));
    if (r != p::kDosFileExists) return r;
    if (++taken >= kMaxTakenMsgNames) return p::kDosAccessDenied;
    // Others write here too: once a number is taken, look where they are.
    if (!rescanned) {
      rescanned = true;
      // With number at 8 and the scan finding 20, the next try is 21. A lower scan result never
      // moves number back. The scan runs once; later collisions just count up by one.
      number = std::max(number, rescan());
    }
  }
}

// ---- Directories ----

std::uint16_t ScanMsgNumbers(const std::string& dir) {
  // dir must end with a separator, since names are appended to it directly.
  std::vector<std::string> names;
  p::ListDirectory(dir, names);
  int highest = 0;
  for (const std::string& name : names) {
    // Cleaning up is part of every scan. Work names start with a dot and are sorted out before the
    // message test.
    if (IsMsgWorkName(name))
      RemoveIfStale(dir + name);
    else if (IsMsgName(name))
      highest = std::max(highest, MsgNumberOf(name));
  }
  // Fits, because MsgNumberOf rejects anything larger. A directory without messages gives 0.
  return static_cast<std::uint16_t>(highest);
}

void TMsgDir::Create(const std::string& directory) {
  Directory = directory;
  // An empty directory stands for the root. The closing separator is needed wherever a file name
  // is appended.
  if (Directory.empty())
    Directory = "/";
  else
    AddTrailingSeparator(Directory, '/');
  HighestNumber = 0;
  // The directory is not read here; the first NewMessage or AddMessage does that.
  Scanned = false;
}

void TMsgDir::Scan() {
  HighestNumber = ScanMsgNumbers(Directory);
  Scanned = true;
}

std::string TMsgDir::MsgFileName(std::uint16_t number) const { return Directory + MsgNameOf(number); }

std::unique_ptr<TMsgFile> TMsgDir::NewMessage(int& result, std::string& errorText) {
  if (!Scanned) Scan();
  HighestNumber = std::max<std::uint16_t>(HighestNumber, kFirstMsgNumber - 1);
  for (int taken = 0;; ++taken) {
    // Tested before the increment, so the number cannot wrap; the second condition bounds the
    // tries among names others have taken.
    if (HighestNumber == kMaxMsgNumber || taken == kMaxTakenMsgNames) {
      result = p::kDosAccessDenied;
      errorText = MsgFileErrorText("create", Directory + MsgNameOf(HighestNumber + 1u), result);
      return nullptr;
    }
    // Counted before the message is published, so two files opened one after the other get
    // different numbers even while neither has its final name.
    ++HighestNumber;
    auto f = TMsgFile::CreateNew(MsgFileName(HighestNumber), result, errorText);
    // Only a taken name leads to another try; any other error is handed back with a null pointer.
    if (f || result != p::kDosFileExists) return f;
  }
}

std::uint16_t TMsgDir::AddMessage(const TMsgMessage& message) {
  if (!Scanned) Scan();
  TMsgWorkFile work;
  NetMail h;
  TMsgFile::ToNetMail(h, message);
  // The message is written out completely before it claims a number. The number in the work name
  // is only a guess: ".8.msg.<k>.new" may end up as "21.msg".
  if (work.Create(Directory + MsgNameOf(std::max<std::uint32_t>(HighestNumber + 1u, kFirstMsgNumber))) != p::kDosOk ||
      work.Write(MsgFileBytes(h, message.Text)) != p::kDosOk)
    return 0;
  const int r = work.PublishNumbered(
      HighestNumber, [this](std::uint16_t n) { return MsgFileName(n); },
      [this] { return ScanMsgNumbers(Directory); });
  // 0 can mean failure because it lies below the first number given to a message. The work file is
  // then removed by its destructor.
  return r == p::kDosOk ? HighestNumber : 0;
}

std::unique_ptr<TMsgFile> TMsgDir::OpenMessage(std::uint16_t number, bool readOnly, int& result,
                                               std::string& errorText) {
  const std::string name = ResolveFileName(MsgFileName(number));
  // A directory or other special entry with a message's name is reported as not found.
  if (!p::IsRegularFile(name)) {
    result = p::kDosFileNotFound;
    errorText = MsgFileErrorText("open", name, result);
    return nullptr;
  }
  return readOnly ? TMsgFile::OpenReadOnly(name, result, errorText)
                  : TMsgFile::OpenReadWrite(name, result, errorText);
}

namespace {

// name keeps the spelling found in the directory, which the removal and the rename need; purged is
// set only once the file is really gone.
struct PackEntry {
  int number;
  std::string name;
  std::int64_t size;
  bool purged = false;
};

// Whether a message is older than the limits allow (a file that cannot be
// opened is never judged old; one whose header is short is broken).
bool OutOfDate(const std::string& path, TDateTime ref, std::uint16_t maxAge, std::uint16_t maxArrivalAge,
               bool useArrivalTimes) {
  NetMail h;
  bool whole = false;
  if (ReadMsgHeaderOf(path, h, whole) != p::kDosOk) return false;
  if (!whole) return true;
  if (maxAge != 0) {
    const TDateTime written = FtscDateToDateTime(h.DateTime.view());
    // A date that gives no positive day count is not judged. With maxAge 30, a message 30 whole
    // days old stays and one of 31 goes.
    if (written.days > 0 && WholeDaysBetween(ref, written) > maxAge) return true;
  }
  if (maxArrivalAge != 0 && useArrivalTimes && (h.Attribute.get() & kMsgReceived) != 0) {
    // The two point fields together hold the arrival as a packed DOS date-time, date in the high
    // half: 5865 and 70E4 (hex) make 586570E4, 5 March 2024 14:07:08. Zero means no arrival is
    // recorded.
    const std::uint32_t arrival = (static_cast<std::uint32_t>(h.DestPoint.get()) << 16) | h.OrigPoint.get();
    const TDateTime arrived = arrival > 0 ? DosDateToDateTime(DosDateTime::Of(arrival)) : TDateTime{};
    if (arrived.days > 0 && WholeDaysBetween(ref, arrived) > maxArrivalAge) return true;
  }
  return false;
}

// 0.msg, and 1.msg that the peers keep as their high-water mark: neither a
// message to purge nor a number to give to one.
bool Reserved(const PackEntry& e) { return e.number < kFirstMsgNumber; }

// The statistics have 16 bits; 70000 is reported as 65535 rather than wrapping to 4464.
std::uint16_t Saturated16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535)); }

}  // namespace

// A limit of 0 switches its rule off; with all three at 0 nothing is purged.
void TMsgDir::Pack(TMsgPackStats& stats, std::int64_t now, std::uint16_t maxAgeDays,
                   std::uint16_t maxArrivalAgeDays, std::uint16_t maxCount, bool renumber, bool useArrivalTimes) {
  stats = TMsgPackStats{};
  const bool purging = maxAgeDays != 0 || maxArrivalAgeDays != 0 || maxCount != 0;
  const TDateTime ref = SecondsToDateTime(now);

  std::vector<std::string> names;
  p::ListDirectory(Directory, names);
  std::vector<PackEntry> list;
  list.reserve(64);
  for (const std::string& name : names) {
    if (!IsMsgName(name)) continue;
    p::FileInfo info;
    if (p::StatPath(Directory + name, info) != p::kDosOk || !info.isRegular) continue;
    list.push_back(PackEntry{MsgNumberOf(name), name, static_cast<std::int64_t>(info.size)});
  }
  if (list.empty()) return;
  // Both later passes depend on ascending numbers: the count rule drops the lowest first, and
  // renumbering moves messages down into places already passed.
  std::stable_sort(list.begin(), list.end(),
                   [](const PackEntry& a, const PackEntry& b) { return a.number < b.number; });

  stats.Scanned = Saturated16(list.size());
  // 0.msg and 1.msg are never purged, so they do not count against the
  // maximum.
  std::size_t remaining = 0;
  for (const PackEntry& e : list) {
    stats.BytesBefore += e.size;
    if (!Reserved(e)) ++remaining;
  }

  if (purging) {
    for (PackEntry& e : list) {
      if (Reserved(e)) continue;
      const std::string path = Directory + e.name;
      // remaining falls with each removal. For messages 2 to 6 and a maximum of 3, numbers 2 and 3
      // go (5 and 4 are above 3) and the rest pass this rule. It comes before the age test, so
      // such files need not be opened.
      const bool purge = (maxCount != 0 && remaining > maxCount) ||
                         ((maxAgeDays != 0 || maxArrivalAgeDays != 0) &&
                          OutOfDate(path, ref, maxAgeDays, maxArrivalAgeDays, useArrivalTimes));
      // A file that could not be erased is still there: it is kept.
      if (!purge || p::RemoveFile(path) != p::kDosOk) continue;
      e.purged = true;
      ++stats.Purged;
      --remaining;
    }
  }
  std::size_t kept = 0;
  for (const PackEntry& e : list) {
    if (Reserved(e) || e.purged) continue;
    ++kept;
    stats.BytesAfter += e.size;
  }
  stats.Kept = Saturated16(kept);

  if (renumber) {
    int counter = kFirstMsgNumber;
    for (const PackEntry& e : list) {
      if (Reserved(e) || e.purged) continue;
      // 2, 5 and 9 become 2, 3 and 4: 2 stays, 5 moves to 3, 9 to 4. The rename never replaces a
      // file, so a refused one leaves the message under its old name.
      if (e.number != counter)
        RenameMsgNoReplace(Directory + e.name, MsgFileName(static_cast<std::uint16_t>(counter)));
      ++counter;
    }
  }
  // Purging and renumbering may have lowered the highest number; new messages then follow directly
  // after the last one kept.
  Scan();
}

}  // namespace veldra
