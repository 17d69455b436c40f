#pragma once
// FidoNet *.MSG messages (the stored-message format of FTS-0001) and the
// directories that hold them.
//
// A *.MSG directory holds one message per file, named by its number in
// decimal and ".msg" ("12.msg"). The tossers of this platform scan only the
// lower-case names and keep 1.msg as their high-water mark, so new messages
// are written in lower case from number 2 on; scans match the extension in
// any case, and names of either case are read. A
// file is the 190-byte header NetMail, then the text, then one NUL. A reader
// takes the text up to the first NUL or the end of the file; text lines end
// in CR.
//
//   offset size field
//     0    36  FromUserName  NUL-padded, at most 35 characters written
//    36    36  ToUserName    likewise
//    72    72  Subject       at most 71 characters written
//   144    20  DateTime      FTS-0001 date text (19 characters) and a NUL
//   164     2  TimesRead     written 0
//   166     2  DestNode
//   168     2  OrigNode
//   170     2  Cost          written 0
//   172     2  OrigNet
//   174     2  DestNet
//   176     2  DestZone      header style 1: date word of the time written
//   178     2  OrigZone      header style 1: time word of the time written
//   180     2  DestPoint     style 1, once sent: date word of the arrival time
//   182     2  OrigPoint     style 1, once sent: time word of the arrival time
//   184     2  ReplyTo       written 0
//   186     2  Attribute     1 Private, 2 Crash, 4 Received, 8 Sent,
//                            16 FileAttach, 128 KillSent, 256 Local, 512 Hold
//   188     2  NextReply     written 0
//
// The header style is the setup's NetmailDateMode: 0 zones at 176/178, 1 the
// time written as a packed DOS date-time (date word at 176, time word at
// 178), any other value 0 there. Points are always written at 180/182; the
// netmail router later stores the arrival time there in the same DOS
// encoding (date word at 180, time word at 182), which Pack's arrival test
// reads back.
//
// The mailer and the BBS read these directories while we write them, so a
// new message is never seen half-written: it is written whole under a work
// name in the same directory (".<N>.MSG.<k>.new", matched by no "*.MSG"
// mask) while an exclusive lock is held on it, synced, and then renamed to
// its number without replacing anything; a taken number moves on to the
// next. A whole rewrite of an existing message replaces it in one rename
// (ReplaceFileAtomically); header rewrites stay in place on the open file.
// The work file of a killed write has no live lock: the next scan of its
// directory removes it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "msgbase/msg_fields.h"
#include "msgbase/msg_io.h"
#include "platform/file.h"

namespace veldra {

struct NetMail {
  ZStr<36> FromUserName;
  ZStr<36> ToUserName;
  ZStr<72> Subject;
  ZStr<20> DateTime;
  U16le TimesRead;
  U16le DestNode;
  U16le OrigNode;
  U16le Cost;
  U16le OrigNet;
  U16le DestNet;
  U16le DestZone;
  U16le OrigZone;
  U16le DestPoint;
  U16le OrigPoint;
  U16le ReplyTo;
  U16le Attribute;
  U16le NextReply;
};
VELDRA_RECORD(NetMail, 190);
VELDRA_OFFSET(NetMail, FromUserName, 0);
VELDRA_OFFSET(NetMail, ToUserName, 36);
VELDRA_OFFSET(NetMail, Subject, 72);
VELDRA_OFFSET(NetMail, DateTime, 144);
VELDRA_OFFSET(NetMail, TimesRead, 164);
VELDRA_OFFSET(NetMail, DestNode, 166);
VELDRA_OFFSET(NetMail, OrigNode, 168);
VELDRA_OFFSET(NetMail, Cost, 170);
VELDRA_OFFSET(NetMail, OrigNet, 172);
VELDRA_OFFSET(NetMail, DestNet, 174);
VELDRA_OFFSET(NetMail, DestZone, 176);
VELDRA_OFFSET(NetMail, OrigZone, 178);
VELDRA_OFFSET(NetMail, DestPoint, 180);
VELDRA_OFFSET(NetMail, OrigPoint, 182);
VELDRA_OFFSET(NetMail, ReplyTo, 184);
VELDRA_OFFSET(NetMail, Attribute, 186);
VELDRA_OFFSET(NetMail, NextReply, 188);

inline constexpr std::size_t kNetMailSize = sizeof(NetMail);

// Message numbers are 16-bit; a writer gives up after this many numbers in
// a row that others took.
inline constexpr std::uint16_t kMaxMsgNumber = 65535;
inline constexpr int kMaxTakenMsgNames = 100;
// The lowest number written: 1 is the peers' high-water mark.
inline constexpr std::uint16_t kFirstMsgNumber = 2;

// The file name of message number n as written: "12.msg".
std::string MsgNameOf(std::uint32_t number);

// Attribute bits of the header.
inline constexpr std::uint16_t kMsgPrivate = 1;
inline constexpr std::uint16_t kMsgCrash = 2;
inline constexpr std::uint16_t kMsgReceived = 4;
inline constexpr std::uint16_t kMsgSent = 8;
inline constexpr std::uint16_t kMsgFileAttach = 16;
inline constexpr std::uint16_t kMsgKillSent = 128;
inline constexpr std::uint16_t kMsgLocal = 256;
inline constexpr std::uint16_t kMsgHold = 512;

// A message apart from the file layout. The texts hold at most 35, 35, 71
// and 19 characters when they come from a file or a TMsgFile setter.
struct TMsgMessage {
  std::string FromName, ToName, Subject, DateTime;
  std::uint16_t TimesRead = 0, DestNode = 0, OrigNode = 0, Cost = 0, OrigNet = 0, DestNet = 0, DestZone = 0,
                OrigZone = 0, DestPoint = 0, OrigPoint = 0, ReplyTo = 0, Attribute = 0, NextReply = 0;
  std::string Text;  // without its terminating NUL
};

// One open *.MSG file. The factories give the object, or none with a result
// code and a text saying what failed.
class TMsgFile {
 public:
  // Shared lock; the message is loaded. Loaded() tells whether the header
  // was read whole and the text within kMaxMsgText.
  static std::unique_ptr<TMsgFile> OpenReadOnly(const std::string& fileName, int& result, std::string& errorText);
  // For reading and writing, still with a shared lock (deny-write, as the
  // mailer and the BBS expect); the message is loaded.
  static std::unique_ptr<TMsgFile> OpenReadWrite(const std::string& fileName, int& result, std::string& errorText);
  // A new message of that name, cleared, Loaded() false. Fails with 80 when
  // the name exists. The file appears under its name only once it is stored
  // whole (StoreMessage, StoreRaw, WriteMessage), and then fails with 80 when
  // another program took the name meanwhile; until then it is a locked work
  // file that is removed when the object goes without being stored.
  static std::unique_ptr<TMsgFile> CreateNew(const std::string& fileName, int& result, std::string& errorText);
  ~TMsgFile();
  TMsgFile(const TMsgFile&) = delete;
  TMsgFile& operator=(const TMsgFile&) = delete;

  const std::string& FileName() const { return name_; }
  bool ReadOnly() const { return readOnly_; }
  bool Loaded() const { return loaded_; }
  const TMsgMessage& Message() const { return msg_; }

  // The loaded message's fields; setters change only the loaded message and
  // cut texts to their field's capacity.
  const std::string& FromName() const { return msg_.FromName; }
  const std::string& ToName() const { return msg_.ToName; }
  const std::string& Subject() const { return msg_.Subject; }
  const std::string& DateTime() const { return msg_.DateTime; }
  const std::string& Text() const { return msg_.Text; }
  void SetFromName(std::string_view s) { msg_.FromName = s.substr(0, 35); }
  void SetToName(std::string_view s) { msg_.ToName = s.substr(0, 35); }
  void SetSubject(std::string_view s) { msg_.Subject = s.substr(0, 71); }
  void SetDateTime(std::string_view s) { msg_.DateTime = s.substr(0, 19); }
  void SetText(std::string_view s) { msg_.Text = s; }
  std::uint16_t TimesRead() const { return msg_.TimesRead; }
  std::uint16_t DestNode() const { return msg_.DestNode; }
  std::uint16_t OrigNode() const { return msg_.OrigNode; }
  std::uint16_t Cost() const { return msg_.Cost; }
  std::uint16_t OrigNet() const { return msg_.OrigNet; }
  std::uint16_t DestNet() const { return msg_.DestNet; }
  std::uint16_t DestZone() const { return msg_.DestZone; }
  std::uint16_t OrigZone() const { return msg_.OrigZone; }
  std::uint16_t DestPoint() const { return msg_.DestPoint; }
  std::uint16_t OrigPoint() const { return msg_.OrigPoint; }
  std::uint16_t ReplyTo() const { return msg_.ReplyTo; }
  std::uint16_t Attribute() const { return msg_.Attribute; }
  std::uint16_t NextReply() const { return msg_.NextReply; }
  void SetTimesRead(std::uint16_t v) { msg_.TimesRead = v; }
  void SetDestNode(std::uint16_t v) { msg_.DestNode = v; }
  void SetOrigNode(std::uint16_t v) { msg_.OrigNode = v; }
  void SetCost(std::uint16_t v) { msg_.Cost = v; }
  void SetOrigNet(std::uint16_t v) { msg_.OrigNet = v; }
  void SetDestNet(std::uint16_t v) { msg_.DestNet = v; }
  void SetDestZone(std::uint16_t v) { msg_.DestZone = v; }
  void SetOrigZone(std::uint16_t v) { msg_.OrigZone = v; }
  void SetDestPoint(std::uint16_t v) { msg_.DestPoint = v; }
  void SetOrigPoint(std::uint16_t v) { msg_.OrigPoint = v; }
  void SetReplyTo(std::uint16_t v) { msg_.ReplyTo = v; }
  void SetAttribute(std::uint16_t v) { msg_.Attribute = v; }
  void SetNextReply(std::uint16_t v) { msg_.NextReply = v; }

  bool HasAttr(std::uint16_t mask) const { return (msg_.Attribute & mask) != 0; }
  void SetAttr(std::uint16_t mask) { msg_.Attribute = static_cast<std::uint16_t>(msg_.Attribute | mask); }
  void ClearAttr(std::uint16_t mask) { msg_.Attribute = static_cast<std::uint16_t>(msg_.Attribute & ~mask); }

  // Writing; each gives a result code (5 on a read-only file).
  // The loaded message's header at offset 0, in place; the text stays.
  int WriteHeader();
  // The stored header bytes at offset 0, in place.
  int WriteRawHeader(const NetMail& header);
  // Header, text and NUL from offset 0, nothing after them: a new file is
  // stored whole; an existing one is replaced whole in one rename and opened
  // again.
  int WriteMessage();
  // Header, text and NUL at the current position (new files); the message
  // stored becomes the loaded one.
  int StoreMessage(const TMsgMessage& message);
  int StoreRaw(const NetMail& header, std::string_view text);

  // Reading at the current position.
  // The header cleared, then 190 bytes; true when all 190 were there.
  bool ReadHeader(NetMail& header);
  // The text up to its NUL or the end of the file; false (text empty, logged)
  // when it is longer than kMaxMsgText.
  bool ReadText(std::string& text);
  // ReadHeader, FromNetMail, ReadText; false (message unchanged) when the
  // header is short or the text too long.
  bool ReadMessage(TMsgMessage& message);
  // To offset 190, the start of the text.
  void RewindText();
  // One line: the bytes up to CR, LF or CR LF (consumed); a NUL or the end
  // of the file ends the last line. False only when no line is left (the
  // position is at a NUL or the end, or past kMaxMsgText of text). Lines are
  // given whole.
  bool ReadTextLine(std::string& line);

  // Conversions of the stored fields.
  static std::string ZStrToStr(const char* buffer, std::size_t length);
  static void StrToZBuf(std::string_view text, char* buffer, std::size_t length);
  static void FromNetMail(TMsgMessage& message, const NetMail& header);
  static void ToNetMail(NetMail& header, const TMsgMessage& message);

 private:
  TMsgFile();
  static std::unique_ptr<TMsgFile> Open(const std::string& fileName, bool readOnly, int& result,
                                        std::string& errorText);
  int WriteAt(std::uint64_t pos, std::string_view bytes);
  int Publish();
  int Reopen();

  platform::File file_;
  MsgFileReader reader_;
  std::string name_;
  std::string workName_;  // a new file not yet under its name
  bool readOnly_ = false;
  bool loaded_ = false;
  TMsgMessage msg_;
};

// The bytes of a whole message file: header, text (without NUL bytes, which
// would end it early) and the terminating NUL.
std::string MsgFileBytes(const NetMail& header, std::string_view text);

// A new message being written under a locked work name in its directory; see
// the top of this file. Removed when dropped before it is published.
class TMsgWorkFile {
 public:
  TMsgWorkFile() = default;
  ~TMsgWorkFile();
  TMsgWorkFile(const TMsgWorkFile&) = delete;
  TMsgWorkFile& operator=(const TMsgWorkFile&) = delete;

  // The work file for a message that is to be named targetName (only its
  // directory and name shape the work name). Result code.
  int Create(const std::string& targetName);
  // The whole content at offset 0, then synced.
  int Write(std::string_view bytes);
  // Gives the file its name without replacing anything: 80 when the name is
  // taken, other codes as the rename gives them. After success the work
  // name is gone; the file stays open (and locked).
  int Publish(const std::string& name);
  // Tries name(number + 1), name(number + 2) ... (never a number below 2)
  // and leaves number at the one used. The first taken name calls rescan,
  // whose value (when higher)
  // becomes the number to go on from. A number past 65535 or 100 taken names
  // in a row give 5.
  int PublishNumbered(std::uint16_t& number, const std::function<std::string(std::uint16_t)>& name,
                      const std::function<std::uint16_t()>& rescan);
  platform::File& file() { return file_; }
  const std::string& path() const { return path_; }
  bool published() const { return published_; }

 private:
  platform::File file_;
  std::string path_;
  bool published_ = false;
};

// Renames a message file without replacing anything: 80 when the new name
// is taken, also in the other case ("3.MSG" for "3.msg"), which the mailer
// and the BBS take for the same message.
int RenameMsgNoReplace(const std::string& from, const std::string& to);

// The highest message number among the "*.MSG" names of dir (the number is
// the decimal part before the first "."; other names, and numbers above
// 65535, do not count); 0 when there is none. Work files of killed writes
// (work names with no live lock) are removed on the way.
std::uint16_t ScanMsgNumbers(const std::string& dir);

struct TMsgPackStats {
  std::uint16_t Scanned = 0;  // numbered *.MSG files found
  std::uint16_t Kept = 0;
  std::uint16_t Purged = 0;  // files deleted
  std::int64_t BytesBefore = 0;
  std::int64_t BytesAfter = 0;
};

// A directory of *.MSG files.
class TMsgDir {
 public:
  // The directory with a "/" added when missing ("" becomes "/").
  void Create(const std::string& directory);
  // HighestNumber := the highest number of the directory; Scanned := true.
  void Scan();
  std::string MsgFileName(std::uint16_t number) const;
  // CreateNew of the next number (scanning first when not yet scanned).
  std::unique_ptr<TMsgFile> NewMessage(int& result, std::string& errorText);
  // Stores the message whole as the next number (scanning first when not
  // yet scanned); a number another program took meanwhile moves on to the
  // next. The number used, or 0 when the message could not be stored.
  std::uint16_t AddMessage(const TMsgMessage& message);
  // The message of that number, whatever the case of its name; none (result
  // 2) when there is no such file.
  std::unique_ptr<TMsgFile> OpenMessage(std::uint16_t number, bool readOnly, int& result, std::string& errorText);
  // Purges by count and age and closes the gaps in the numbers from 2 on; a
  // 0 limit is off. A file that cannot be opened is never erased; one with a
  // short header is, when an age limit is set. 0.msg and 1.msg (a peer's
  // high-water mark) are counted but left alone.
  // Ages are whole days before now (a file time): by the header's date text,
  // and, with useArrivalTimes, by the arrival time of a received message.
  void Pack(TMsgPackStats& stats, std::int64_t now, std::uint16_t maxAgeDays, std::uint16_t maxArrivalAgeDays,
            std::uint16_t maxCount, bool renumber, bool useArrivalTimes);

  std::string Directory;
  std::uint16_t HighestNumber = 0;
  bool Scanned = false;
};

// ---- The outgoing netmail directory (the setup's NetmailOutPath) ----
// The writers WriteNetmailMsg and PostToMsg are declared with the other
// writers in msgunit.h; the numbering state (NetmailScanned, LastNetmailNo,
// LastMsgName) is there too.

// The netmail directory with its trailing separator.
std::string NetmailDirectory();
// LastNetmailNo := the highest number of the netmail directory; NetmailScanned
// := true.
void ScanNetmailNumbers();
// Gives the netmail written with HoldAsWorkFile as number N ("N.VD") its
// message name ("N.msg"): N, or the next free number after LastNetmailNo
// when that name is taken (or N is below 2). LastMsgName names the file.
// False (logged) when the file could not be renamed.
bool RenameMsgWorkFile(std::int32_t number);

}  // namespace veldra
