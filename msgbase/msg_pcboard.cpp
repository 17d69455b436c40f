/*
 * Reads, appends to, re-indexes and packs a message base made of a file of 128-byte blocks and a
 * separate index. A read goes from an index entry to a header offset, then to the header and the
 * text blocks behind it. The index format follows from the name of the index that was opened, so
 * opening comes before any entry is counted or read. Each change takes the write lock and checks
 * the stored lock sign before it computes positions or writes. Adding writes in place and rolls
 * back on an error, while re-index and pack fill work files and swap them in under one marker
 * name.
 */
#include "msgbase/msg_pcboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Signed and 64 bits wide, so that products with block counts and differences of offsets neither
// wrap nor turn unsigned.
constexpr std::int64_t kBlock = 128;
constexpr std::size_t kNameWidth = 25;
constexpr std::size_t kExtSubjectWidth = 60;
constexpr std::size_t kMaxExtSubject = 72;
constexpr std::size_t kMaxExtName = 65;
constexpr std::size_t kMaxField = 255;
constexpr char kLockedSign[] = "LOCKED";
// An index entry holds its offset as a signed 32-bit number, so no message may end beyond
// 2147483647.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();


// The path without the extension of its file name.
std::string WithoutExtension(const std::string& path) {
  // A dot counts only behind the last slash: "a.b/MSGS" stays whole, while "a.b/MSGS.DAT" becomes
  // "a.b/MSGS".
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Only the name is turned to upper case here, so ext must be passed in upper case.
bool HasExtensionNoCase(const std::string& path, std::string_view ext) {
  const std::string name = p::NamePart(path);
  return name.size() >= ext.size() && longtext::UpperStr(name.substr(name.size() - ext.size())) == ext;
}

// A two-character piece of a date or time field read as a number: blanks in
// front allowed, then digits only.
bool ReadPiece(const char* field, std::size_t width, std::size_t at, int& value) {
  // " 7" gives 7 and "07" gives 7, but "7 " and two blanks fail. At the end of a narrow field a
  // piece may be one character.
  if (at >= width) return false;
  const std::size_t end = std::min(at + 2, width);
  std::size_t i = at;
  while (i < end && field[i] == ' ') ++i;
  if (i == end) return false;
  value = 0;
  for (; i < end; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + (field[i] - '0');
  }
  return true;
}

// The 72-byte extended header of a long subject.
std::string ExtendedSubject(std::string_view subject) {
  PCBExtHdrRec e;
  e.Ident[0] = 0xFF;
  e.Ident[1] = '@';
  std::memcpy(e.Function, "SUBJECT", sizeof e.Function);
  e.Colon = ':';
  // Cutting at 60 keeps the status letter at byte 70 and the line end at byte 71, whatever the
  // length of the subject.
  TPCBoardBase::PadField(subject.substr(0, kExtSubjectWidth), e.Descript, sizeof e.Descript);
  e.Status = 'N';
  e.Separator = static_cast<std::uint8_t>(kPcbLineEnd);
  return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

// The sign of the offset is the caller's choice: negative marks a removed message. Zeroing first
// gives the reserved bytes a fixed value, and the names are copied with their blanks because both
// records hold them 25 wide.
PCBIdxRec MakeIndexEntry(std::int64_t offset, std::int32_t number, const PCBMsgRec& h, TDateTime date) {
  PCBIdxRec e;
  ZeroRecord(e);
  e.Offset = ClampToInt32(offset);
  e.Num = number;
  std::memcpy(e.To, h.ToField, sizeof e.To);
  std::memcpy(e.From, h.FromField, sizeof e.From);
  e.Status = h.Status;
  e.Date = TPCBoardBase::DateTimeToPcbIndexDate(date);
  return e;
}

TDateTime HeaderDate(const PCBMsgRec& h) {
  return TPCBoardBase::PcbDateTimeToDateTime(h.Date, sizeof h.Date, h.Time, sizeof h.Time);
}

// A block that the re-index takes for a header: live or removed, names that
// begin with a printable character, and blocks for a text; a header without
// text only where the previous header's blocks end.
bool LooksLikeHeader(const PCBMsgRec& h, bool stepped) {
  // The casts let names that begin with a byte above 127 pass, which a signed char would turn
  // negative. A header of one block has little to tell it from text, so it counts only when the
  // walk arrived by a full step.
  const bool flag = h.ActiveFlag == kPcbActive || h.ActiveFlag == kPcbRemoved;
  const bool names = static_cast<std::uint8_t>(h.ToField[0]) >= 32 && static_cast<std::uint8_t>(h.FromField[0]) >= 32;
  return flag && names && (h.NumBlocks >= 2 || (h.NumBlocks == 1 && stepped));
}

// A block count of 0 still moves one block on, or the walks of ReIndex and Pack would stay in
// place for good. A count of 3 gives 384.
std::int64_t StepOf(const PCBMsgRec& h) { return h.NumBlocks == 0 ? kBlock : h.NumBlocks * kBlock; }

}  // namespace

// ---- Class operations ----

std::int32_t TPCBoardBase::MbfToLong(const Mbf32& m) { return veldra::MbfToLong(m); }

Mbf32 TPCBoardBase::LongToMbf(std::int32_t value) { return veldra::LongToMbf(value); }

std::string TPCBoardBase::TrimField(const char* field, std::size_t width) {
  // The end is found before the cut to 255, and a field of nothing but blanks gives an empty
  // string.
  std::size_t n = width;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return std::string(field, std::min(n, kMaxField));
}

void TPCBoardBase::PadField(std::string_view text, char* field, std::size_t width) {
  // The blanks go in first, so a short text needs no separate fill. No zero byte is added: the
  // field is full at width characters.
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

TDateTime TPCBoardBase::PcbDateTimeToDateTime(const char* date, std::size_t dateWidth, const char* time,
                                              std::size_t timeWidth) {
  // The year starts at position 6 and the minute at 3, so 7 and 4 characters are the least that
  // give each piece one digit.
  if (dateWidth < 7 || timeWidth < 4) return {};
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  // The characters between the pieces are not looked at, so "03/07/24" reads the same as
  // "03-07-24".
  if (!ReadPiece(date, dateWidth, 0, month) || !ReadPiece(date, dateWidth, 3, day) ||
      !ReadPiece(date, dateWidth, 6, year) || !ReadPiece(time, timeWidth, 0, hour) ||
      !ReadPiece(time, timeWidth, 3, minute))
    return {};
  return EncodeDateTime(year < 80 ? 2000 + year : 1900 + year, month, day, hour, minute);
}

void TPCBoardBase::DateTimeToPcbDateTime(TDateTime t, char (&date)[8], char (&time)[5]) {
  const CalendarParts c = DecodeDateTime(t);
  char buf[16];
  // The remainders hold each part to two digits, and the extra + 100 keeps a negative year from
  // printing a sign. The copy below takes just the 8 characters, without the closing zero byte.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", c.month % 100, c.day % 100, (c.year % 100 + 100) % 100);
  std::memcpy(date, buf, sizeof date);
  std::snprintf(buf, sizeof buf, "%02d:%02d", c.hour % 100, c.minute % 100);
  std::memcpy(time, buf, sizeof time);
}

std::uint16_t TPCBoardBase::DateTimeToPcbIndexDate(TDateTime t) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const CalendarParts c = DecodeDateTime(t);
  if (c.month < 1 || c.month > 12) return 0;
  // Years are counted in hundredths of a day, 36525 each, and 69397500 is 1900 x 36525. In a year
  // divisible by 4 the product ends in 00, and taking 1 off in January and February holds the leap
  // day back until March. 29 February 1904 gives 29 + 146099 / 100 + 31 = 1520, and 1 March gives
  // 1 + 1461 + 59 = 1521.
  std::int64_t y = static_cast<std::int64_t>(c.year) * 36525;
  if (y % 100 == 0 && c.month <= 2) --y;
  return static_cast<std::uint16_t>(c.day + (y - 69397500) / 100 + kDaysBefore[c.month - 1]);
}

std::string TPCBoardBase::LocateFile(const std::string& path) {
  return LocateBaseFile(p::DirPart(path), p::NamePart(path));
}

std::string TPCBoardBase::IndexFileName(const std::string& msgFileName) {
  const std::string stem = WithoutExtension(msgFileName);
  const std::string idx = LocateFile(stem + ".IDX");
  if (p::IsRegularFile(idx)) return idx;
  const std::string ndx = LocateFile(stem + ".NDX");
  if (p::IsRegularFile(ndx)) return ndx;
  return stem + ".IDX";
}

// ---- Opening and closing ----

TPCBoardBase::TPCBoardBase(std::string_view baseName) { Create(baseName); }

TPCBoardBase::~TPCBoardBase() { Close(); }

void TPCBoardBase::Create(std::string_view baseName) {
  Close();
  MsgFileName = std::string(baseName);
  IdxFileName = IndexFileName(MsgFileName);
  // Holds only until Open, which sets the format from the index it really opened.
  IdxFormat = TPCBIndexFormat::pcbIdxNew;
  ReadOnly = true;
}

// Open, ReIndex and Pack must all arrive at this same name, or an opening would not find the
// marker of a rewrite that was cut off. It is built from the name as given, not from the case
// found on disk.
std::string TPCBoardBase::MarkerPath() const { return WithoutExtension(MsgFileName) + ".VRW"; }

TPCBIndexFormat TPCBoardBase::IndexFormat() const {
  // The name alone decides; the contents of the index are not examined. IdxFileName must therefore
  // be up to date before this is called.
  return HasExtensionNoCase(IdxFileName, ".NDX") ? TPCBIndexFormat::pcbIdxOld : TPCBIndexFormat::pcbIdxNew;
}

// The ".IDX" that a re-index or pack writes: the index as found, or the
// ".NDX" it replaces with the I in the case of its N.
std::string TPCBoardBase::NewIndexName() const {
  // The path of the open stream has the case in which the file was found, so a rewrite replaces
  // that file rather than making a second one.
  std::string name = IdxStream.IsOpen() ? IdxStream.path() : IdxFileName;
  if (!HasExtensionNoCase(name, ".NDX")) return name;
  // The third character from the end is the N of ".NDX": "msgs.ndx" becomes "msgs.idx".
  char& n = name[name.size() - 3];
  n = n == 'n' ? 'i' : 'I';
  return name;
}

bool TPCBoardBase::OpenReadOnly() { return Open(true); }
bool TPCBoardBase::OpenReadWrite() { return Open(false); }

bool TPCBoardBase::Open(bool readOnly) {
  Close();
  ReadOnly = readOnly;
  const std::string stem = WithoutExtension(MsgFileName);
  // The index as found once a cut-off rewrite is complete (another program
  // may have turned it into an ".IDX" since Create), then both names a
  // rewrite may leave work files for.
  auto names = [&] {
    // The message file and the index come first, in the order of the two streams passed below.
    return std::vector<std::string>{LocateFile(MsgFileName), IndexFileName(MsgFileName),
                                    LocateFile(stem + ".IDX"), LocateFile(stem + ".NDX")};
  };
  const bool opened = OpenBaseStreams(MarkerPath(), names, {&MsgStream, &IdxStream}, readOnly);
  // The name must be settled before the format is derived from it, since the format fixes whether
  // entries are read as 64 or 4 bytes.
  IdxFileName = opened ? IdxStream.path() : IndexFileName(MsgFileName);
  IdxFormat = IndexFormat();
  Opened = opened;
  return opened;
}

// The file names stay, so a closed base can be opened again without Create. Open and Create both
// start here, which makes repeated calls harmless.
void TPCBoardBase::Close() {
  MsgStream.Close();
  IdxStream.Close();
  Opened = false;
}

bool TPCBoardBase::Writable() const { return Opened && !ReadOnly && MsgStream.IsOpen() && IdxStream.IsOpen(); }

// With reopen, the helper gets a callback that opens the base again for writing. That suits
// callers that work out all positions after the lock is held. WriteHeaderAt and WriteBaseHeader
// pass false, because what they write belongs to the base as it was before.
bool TPCBoardBase::LockForChange(BaseWriteLock& lock, bool reopen) {
  return veldra::LockForChange(lock, {&MsgStream, &IdxStream},
                               reopen ? std::function<bool()>([this] { return Open(false); }) : nullptr);
}

bool TPCBoardBase::LockedByPCBoard() {
  PCBBaseRec rec;
  // The sign is compared over its six bytes without a closing zero. A record that can't be read
  // counts as not locked, which lets AddMessage start a base in an empty file.
  if (!ReadBaseHeader(rec) || std::memcmp(rec.Locked, kLockedSign, sizeof rec.Locked) != 0) return false;
  LogLine(0, LogSet::Main, '!', "PCBoard message base is locked: " + MsgStream.path());
  return true;
}

// ---- The base record ----

bool TPCBoardBase::ReadBaseHeader(PCBBaseRec& rec) {
  // The caller's record is zeroed first and filled only after a full read, so a failure leaves
  // zeros and never half a record.
  ZeroRecord(rec);
  if (!MsgStream.IsOpen() || SizeOf(MsgStream) < kBlock) return false;
  PCBBaseRec r;
  if (ReadChecked(MsgStream, 0, &r, sizeof r) < sizeof r) return false;
  rec = r;
  return true;
}

bool TPCBoardBase::WriteBaseHeader(const PCBBaseRec& rec) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  if (!LockForChange(lock, false) || LockedByPCBoard()) return false;
  WriteChecked(MsgStream, 0, &rec, sizeof rec);
  return true;
}

std::int32_t TPCBoardBase::HighMessageNumber() {
  PCBBaseRec rec;
  // 0 stands both for a record that can't be read and for a base without messages.
  return ReadBaseHeader(rec) ? MbfToLong(rec.HighMsgNum) : 0;
}

std::int32_t TPCBoardBase::LowMessageNumber() {
  PCBBaseRec rec;
  return ReadBaseHeader(rec) ? MbfToLong(rec.LowMsgNum) : 0;
}

// ---- Reading ----

std::int32_t TPCBoardBase::MessageCount() const {
  if (!IdxStream.IsOpen()) return 0;
  const std::int64_t entry = IdxFormat == TPCBIndexFormat::pcbIdxOld ? sizeof(PCBOldIdxRec) : sizeof(PCBIdxRec);
  // The division leaves out a torn entry at the end: 130 bytes of 64-byte entries count as 2.
  return ClampToInt32(SizeOf(IdxStream) / entry);
}

std::int64_t TPCBoardBase::ReadIndexOffset(std::int32_t index) {
  if (!IdxStream.IsOpen() || index < 0) return 0;
  const std::int64_t size = SizeOf(IdxStream);
  if (IdxFormat == TPCBIndexFormat::pcbIdxOld) {
    PCBOldIdxRec e;
    const std::int64_t at = static_cast<std::int64_t>(index) * static_cast<std::int64_t>(sizeof e);
    if (size - static_cast<std::int64_t>(sizeof e) < at || ReadChecked(IdxStream, at, &e, sizeof e) < sizeof e) return 0;
    // Record numbers start at 1 for block 0, so r = 3 and r = -3 both lead to (3 - 1) x 128 = 256.
    // The 64-bit type lets abs work on the lowest 32-bit value too.
    const std::int64_t r = MbfToLong(e.RecordNumber);
    return r == 0 ? 0 : (std::abs(r) - 1) * kBlock;
  }
  PCBIdxRec e;
  const std::int64_t at = static_cast<std::int64_t>(index) * static_cast<std::int64_t>(sizeof e);
  if (size - static_cast<std::int64_t>(sizeof e) < at || ReadChecked(IdxStream, at, &e, sizeof e) < sizeof e) return 0;
  // The sign is dropped, so callers learn from the header's ActiveFlag, not from here, whether the
  // message was removed.
  return std::abs(static_cast<std::int64_t>(e.Offset.get()));
}

bool TPCBoardBase::ReadHeader(std::int32_t index, PCBMsgRec& hdr) {
  ZeroRecord(hdr);
  if (!MsgStream.IsOpen() || !IdxStream.IsOpen()) return false;
  const std::int64_t offset = ReadIndexOffset(index);
  return offset != 0 && ReadHeaderAt(offset, hdr);
}

bool TPCBoardBase::ReadHeaderAt(std::int64_t offset, PCBMsgRec& hdr) {
  ZeroRecord(hdr);
  if (!MsgStream.IsOpen() || offset < 0 || SizeOf(MsgStream) - kBlock < offset) return false;
  PCBMsgRec h;
  if (ReadChecked(MsgStream, offset, &h, sizeof h) < sizeof h) return false;
  hdr = h;
  return true;
}

std::string TPCBoardBase::ReadText(const PCBMsgRec& hdr, std::int64_t offset) {
  if (!MsgStream.IsOpen() || hdr.NumBlocks < 2 || offset < 0) return {};
  const std::int64_t start = offset + kBlock;
  // A header at 256 with 3 blocks has its text at 384, up to 256 bytes long. The file's end may
  // shorten that, even to below 1 when no text is there.
  const std::int64_t length = std::min<std::int64_t>((hdr.NumBlocks - 1) * kBlock, SizeOf(MsgStream) - start);
  if (length < 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  text.resize(ReadChecked(MsgStream, start, text.data(), text.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::replace(text.begin(), text.end(), kPcbLineEnd, '\r');
  return text;
}

// Fills the message from the fixed header, then goes through the text for extended lines that
// override the subject and names. The message is reset first, so a failed read doesn't leave the
// previous one's values.
bool TPCBoardBase::ReadMessage(std::int32_t index, TPCBoardMessage& msg) {
  msg = TPCBoardMessage{};
  if (!MsgStream.IsOpen() || !IdxStream.IsOpen()) return false;
  const std::int64_t offset = ReadIndexOffset(index);
  PCBMsgRec h;
  if (offset == 0 || !ReadHeaderAt(offset, h)) return false;
  msg.Number = MbfToLong(h.MsgNumber);
  msg.RefNumber = MbfToLong(h.RefNumber);
  msg.ExtraNumber = MbfToLong(h.ExtraNumber);
  msg.FromName = TrimField(h.FromField, sizeof h.FromField);
  msg.ToName = TrimField(h.ToField, sizeof h.ToField);
  msg.Subject = TrimField(h.SubjField, sizeof h.SubjField);
  msg.ExtraText = TrimField(reinterpret_cast<const char*>(h.ExtraText), sizeof h.ExtraText);
  msg.DateTime = HeaderDate(h);
  msg.Status = static_cast<std::uint8_t>(h.Status);
  msg.ActiveFlag = h.ActiveFlag;
  msg.EchoFlag = static_cast<std::uint8_t>(h.EchoFlag);
  msg.MiscFlags = h.MiscFlags;
  msg.ExtFlags = h.ExtFlags;
  msg.Text = ReadText(h, offset);

  // Extended header lines: FF "@" and a function name, up to the line end.
  std::string& t = msg.Text;
  // An FF as the last byte can't begin a line, hence the test of i + 1. After a line is erased i
  // stays, since the next line has moved to that place.
  for (std::size_t i = 0; i + 1 < t.size();) {
    if (t[i] != '\xFF') {
      ++i;
      continue;
    }
    const std::string_view rest = std::string_view(t).substr(i + 1);
    std::string* field = nullptr;
    std::size_t keyLen = 0, most = kMaxExtName;
    // The 72-byte form pads the function name to seven characters and its
    // text to 60, then a status letter; the short form ends at the line end.
    bool padded = false;
    if (rest.starts_with("@SUBJECT:")) {
      field = &msg.Subject;
      keyLen = 9;
      // The limit is above 60 so that the status letter behind the padded subject is still in the
      // value and can be taken off below.
      most = kMaxExtSubject;
    } else if (rest.starts_with("@TO:") || rest.starts_with("@TO     :")) {
      field = &msg.ToName;
      padded = rest[3] == ' ';
    } else if (rest.starts_with("@FROM:") || rest.starts_with("@FROM   :")) {
      field = &msg.FromName;
      padded = rest[5] == ' ';
    } else {
      ++i;
      continue;
    }
    if (field != &msg.Subject) {
      // The padded key is "@", seven characters and ":", so 9. In the short form the colon ends
      // it: 4 for "@TO:" and 6 for "@FROM:".
      keyLen = padded ? 9 : rest.find(':') + 1;
      // Stopping at 60 leaves the status letter of the padded form out of the name.
      if (padded) most = sizeof PCBExtHdrRec::Descript;
    }
    // The extra 1 is the FF. With a key of 9 the value starts 10 bytes in, where PCBExtHdrRec has
    // Descript.
    const std::size_t valueAt = i + 1 + keyLen;
    const std::size_t cr = t.find('\r', valueAt);
    const std::size_t end = cr == std::string::npos ? t.size() : cr;
    std::string value = t.substr(valueAt, std::min(end - valueAt, most));
    if (field == &msg.Subject) {
      // The writer ends the padded subject with its status letter.
      if (!value.empty() && value.back() == 'N') value.pop_back();
    }
    // Short-form names have no padding, so their trailing blanks are kept as part of the value.
    if (field == &msg.Subject || padded)
      while (!value.empty() && value.back() == ' ') value.pop_back();
    *field = std::move(value);
    t.erase(i, (cr == std::string::npos ? t.size() : cr + 1) - i);
  }
  return true;
}

// ---- Writing ----

bool TPCBoardBase::WriteHeaderAt(std::int64_t offset, const PCBMsgRec& hdr) {
  if (!Writable() || offset < 0) return false;
  BaseWriteLock lock;
  // Offsets of a base that a pack replaced lead elsewhere now.
  if (!LockForChange(lock, false) || LockedByPCBoard()) return false;
  // Only the message file changes. The index keeps its copy of the names, status, date and removed
  // sign until ReIndex or Pack builds a new one.
  WriteChecked(MsgStream, offset, &hdr, sizeof hdr);
  return true;
}

// Checks the limits and builds the base record, header, text and index entry in memory before the
// first write. A refusal therefore leaves both files untouched.
bool TPCBoardBase::AddMessage(TPCBoardMessage& msg) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  if (!LockForChange(lock, true) || LockedByPCBoard()) return false;

  // A subject of 25 characters fits the header alone. From 26 on it also goes into the extended
  // header, while the header keeps the first 25.
  const bool extSubject = msg.Subject.size() > kNameWidth;
  std::string body = extSubject ? ExtendedSubject(msg.Subject) : std::string();
  body += msg.Text;
  // The replacement starts behind the extended header, which already ends in the line-end byte.
  std::replace(body.begin() + (extSubject ? sizeof(PCBExtHdrRec) : 0), body.end(), '\r', kPcbLineEnd);
  // A longer text does not fit a one-byte block count: refused, not cut.
  if (body.size() > kPcbMaxTextBlocks * kBlock) {
    LogLine(0, LogSet::Main, '!',
            "Message of " + std::to_string(body.size()) + " bytes too long for PCBoard message base " + MsgStream.path());
    return false;
  }
  // The outer remainder makes the fill 0 for whole blocks. 200 bytes get 56 blanks and make 2
  // blocks, so 3 with the header; an empty text gives 1.
  body.append((kBlock - body.size() % kBlock) % kBlock, ' ');
  const std::uint8_t blocks = static_cast<std::uint8_t>(body.size() / kBlock + 1);

  // Both sizes are taken before any write, because the rollback cuts the files back to them.
  const std::int64_t msgSize = SizeOf(MsgStream), idxSize = SizeOf(IdxStream);
  // A torn block at the end is padded, so every header starts a block.
  const std::int64_t hdrOffset = (std::max(msgSize, kBlock) + kBlock - 1) / kBlock * kBlock;
  if (hdrOffset + blocks * kBlock > kMaxOffset) {
    LogLine(0, LogSet::Main, '!', "PCBoard message base is full: " + MsgStream.path());
    return false;
  }
  // These are the old bytes of the base record, or as many as a shorter file has, kept for the
  // rollback.
  std::string head(static_cast<std::size_t>(std::min(msgSize, kBlock)), '\0');
  head.resize(ReadChecked(MsgStream, 0, head.data(), head.size()));
  PCBBaseRec base;
  // A highest number of 0 means an empty base, as Pack leaves it when nothing is kept, and
  // numbering starts at 1. Only a file shorter than a block gets a fresh record; otherwise the
  // lock field and the reserved bytes are carried over.
  if (!ReadBaseHeader(base) || MbfToLong(base.HighMsgNum) == 0) {
    if (msgSize < kBlock) {
      ZeroRecord(base);
      std::memset(base.Locked, ' ', sizeof base.Locked);  // not "LOCKED"
    }
    base.HighMsgNum = LongToMbf(1);
    base.LowMsgNum = LongToMbf(1);
    base.NumActiveMsgs = LongToMbf(1);
  } else {
    // The sum is made in 64 bits, so adding 1 to the largest 32-bit number doesn't overflow before
    // the clamp.
    base.HighMsgNum = LongToMbf(ClampToInt32(std::int64_t{MbfToLong(base.HighMsgNum)} + 1));
    base.NumActiveMsgs = LongToMbf(ClampToInt32(std::int64_t{MbfToLong(base.NumActiveMsgs)} + 1));
  }
  // Read back from the stored form, so the header, the index and the caller get the number exactly
  // as the base record holds it.
  const std::int32_t number = MbfToLong(base.HighMsgNum);

  PCBMsgRec h;
  std::memset(&h, ' ', sizeof h);
  std::memset(h.reserved_122, 0, sizeof h.reserved_122);
  h.Status = msg.Status != 0 ? static_cast<char>(msg.Status) : ' ';
  h.MsgNumber = LongToMbf(number);
  h.RefNumber = LongToMbf(msg.RefNumber);
  h.NumBlocks = blocks;
  // One moment serves both the header and the index entry, so their dates can't differ around
  // midnight.
  const TDateTime when = msg.DateTime.IsSet() ? msg.DateTime : CurrentDateTime();
  DateTimeToPcbDateTime(when, h.Date, h.Time);
  PadField(longtext::UpperStr(std::string_view(msg.ToName).substr(0, kNameWidth)), h.ToField, sizeof h.ToField);
  PadField(longtext::UpperStr(std::string_view(msg.FromName).substr(0, kNameWidth)), h.FromField, sizeof h.FromField);
  PadField(std::string_view(msg.Subject).substr(0, kNameWidth), h.SubjField, sizeof h.SubjField);
  h.ExtraNumber = LongToMbf(msg.ExtraNumber);
  PadField(msg.ExtraText, reinterpret_cast<char*>(h.ExtraText), sizeof h.ExtraText);
  h.ActiveFlag = kPcbActive;
  h.EchoFlag = msg.EchoFlag != 0 ? static_cast<char>(msg.EchoFlag) : 'E';
  h.ExtFlags = extSubject ? 4 : 0;
  h.MiscFlags = msg.MiscFlags;

  // With a file of 1000 bytes the header belongs at 1024, so 24 blanks go first. An empty file
  // needs none: the base record fills block 0 and the data starts at 128.
  std::string data(static_cast<std::size_t>(std::max<std::int64_t>(hdrOffset - std::max(msgSize, kBlock), 0)), ' ');
  data.append(reinterpret_cast<const char*>(&h), sizeof h);
  data += body;
  try {
    // The number is taken first: a write cut short by a crash leaves a gap
    // in the numbers, never two messages of one number.
    WriteChecked(MsgStream, 0, &base, sizeof base);
    WriteChecked(MsgStream, std::max(msgSize, kBlock), data.data(), data.size());
    if (IdxFormat == TPCBIndexFormat::pcbIdxOld) {
      PCBOldIdxRec e;
      // The reverse of ReadIndexOffset: a header at 1024 is stored as 9, and (9 - 1) x 128 is 1024
      // again.
      e.RecordNumber = LongToMbf(ClampToInt32(hdrOffset / kBlock + 1));
      WriteChecked(IdxStream, idxSize / 4 * 4, &e, sizeof e);
    } else {
      const PCBIdxRec e = MakeIndexEntry(hdrOffset, number, h, when);
      // Rounding down overwrites a torn entry: at a size of 130 the new one goes to 128. Appending
      // behind it would shift every later read.
      WriteChecked(IdxStream, idxSize / 64 * 64, &e, sizeof e);
    }
  } catch (...) {
    // Nothing of a failed add stays behind for a reader to find.
    MsgStream.TruncateTo(static_cast<std::uint64_t>(msgSize));
    // Cutting the file removes the appended blocks, but the base record was overwritten and needs
    // its old bytes back. If the file was shorter than a block, head is just as short and doesn't
    // make it grow again.
    MsgStream.WriteAt(0, head.data(), head.size());
    IdxStream.TruncateTo(static_cast<std::uint64_t>(idxSize));
    throw;
  }
  msg.Number = number;
  return true;
}

// Walks the message file by block counts and makes an entry for each block that passes as a
// header. Numbers, names and dates come from the headers, and nothing is taken from the old index.
bool TPCBoardBase::ReIndex() {
  if (!Writable()) return false;
  BaseWriteLock lock;
  if (!LockForChange(lock, true) || LockedByPCBoard()) return false;
  const std::int64_t size = std::min(SizeOf(MsgStream), kMaxOffset);
  WindowReader in(MsgStream, size);
  std::string entries;
  bool stepped = true;  // the first header follows the base record
  PCBMsgRec h;
  for (std::int64_t at = kBlock; at <= size - kBlock;) {
    if (in.Read(at, &h, sizeof h) < sizeof h) break;
    if (!LooksLikeHeader(h, stepped)) {
      // One block at a time until a header turns up again. Clearing stepped makes the test
      // stricter meanwhile, because this block may lie inside a text.
      at += kBlock;
      stepped = false;
      continue;
    }
    // The walk starts at 128, so the offset is never 0 and its sign can always tell a removed
    // message.
    const PCBIdxRec e = MakeIndexEntry(h.ActiveFlag == kPcbRemoved ? -at : at, MbfToLong(h.MsgNumber), h, HeaderDate(h));
    entries.append(reinterpret_cast<const char*>(&e), sizeof e);
    at += StepOf(h);
    stepped = true;
  }
  // Both names are taken while the old index is still open, since the commit replaces the streams.
  const std::string oldName = IdxStream.path(), newName = NewIndexName();
  TBaseRewrite rewrite(MarkerPath(), MsgStream.path());
  p::File* out = nullptr;
  CheckResult(rewrite.AddFile(newName, "", out), "Create work file of " + newName);
  WriteChecked(*out, 0, entries.data(), entries.size());
  // With an unchanged name the new index takes the old one's place. With a new name the ".NDX" is
  // dropped in the same rewrite.
  if (newName != oldName) rewrite.DropFile(oldName, "");
  CommitBaseRewrite(*this, rewrite, lock, false, {}, "Write " + newName);
  return Writable();
}

TPCBoardPackStats TPCBoardBase::Pack(std::uint16_t maxAge, std::uint16_t keep, bool keepBackups,
                                     std::int32_t firstNumber) {
  TPCBoardPackStats stats;
  if (!Writable()) return stats;
  BaseWriteLock lock;
  if (!LockForChange(lock, true) || LockedByPCBoard()) return stats;
  const std::int64_t size = SizeOf(MsgStream);
  // Without a base record there is no base to pack; it stays as it is.
  if (size < kBlock) return stats;
  const std::string msgName = MsgStream.path(), oldIdx = IdxStream.path(), newIdx = NewIndexName();
  const std::string backups[2] = {WithoutExtension(msgName) + ".BMG", WithoutExtension(oldIdx) + ".BIX"};
  // Counted from the old index before the swap, but put into the statistics only at the end, so
  // the early returns give zeros.
  const std::int32_t total = MessageCount();

  TBaseRewrite rewrite(MarkerPath(), MsgStream.path());
  p::File* out[2] = {};
  CheckResult(rewrite.AddFile(msgName, backups[0], out[0]), "Create work file of " + msgName);
  CheckResult(rewrite.AddFile(newIdx, backups[1], out[1]), "Create work file of " + newIdx);
  if (newIdx != oldIdx) rewrite.DropFile(oldIdx, backups[1]);

  WindowReader in(MsgStream, size);
  PCBMsgRec h;
  // The count rule keeps the newest live messages; removed ones do not count.
  std::int64_t live = 0;
  // This walk must step exactly like the copying walk below, or live would not match the messages
  // met there.
  for (std::int64_t at = kBlock; at <= size - kBlock && in.Read(at, &h, sizeof h) == sizeof h; at += StepOf(h))
    if (h.ActiveFlag != kPcbRemoved) ++live;

  PCBBaseRec base;
  // Copying the old record first keeps its lock field and reserved bytes. The three counters are
  // set after the walk, when they are known.
  in.Read(0, &base, sizeof base);
  BlockWriter msgOut(*out[0], 0);
  msgOut.Put(&base, sizeof base);
  std::string index;
  const TDateTime now = CurrentDateTime();
  std::int64_t next = firstNumber;
  std::int32_t low = 0, high = 0;
  for (std::int64_t at = kBlock, step = 0; at <= size - kBlock; at += step) {
    if (in.Read(at, &h, sizeof h) < sizeof h) break;
    // Set before a purge can skip the rest of the body, because the loop's own step uses it.
    step = StepOf(h);
    bool purge = h.ActiveFlag == kPcbRemoved;
    if (!purge) {
      const TDateTime date = HeaderDate(h);
      // live counts this message and the live ones after it. With keep = 2 and 5 live, those met
      // at 5, 4 and 3 go and the last two stay. A message exactly maxAge days old stays, and one
      // without a valid date is not subject to the age rule.
      purge = (maxAge != 0 && date.IsSet() && WholeDaysBetween(now, date) > maxAge) || (keep != 0 && keep < live);
      --live;
    }
    if (purge) {
      ++stats.Purged;
      continue;
    }
    std::int32_t number = MbfToLong(h.MsgNumber);
    if (firstNumber > 0) {
      number = ClampToInt32(next++);
      h.MsgNumber = LongToMbf(number);
      // References name old numbers, which would point to the wrong messages after renumbering.
      h.RefNumber = LongToMbf(0);
      ++stats.Renumbered;
    }
    // The copy claims only the blocks it holds: a message cut by the end of
    // the old file gets the block count of what is there, padded.
    const std::int64_t textBytes = std::min(step, size - at) - kBlock;
    // A header claiming 5 blocks with 328 bytes left has 200 bytes of text, so it gets 1 + 327 /
    // 128 = 3 blocks. A stored count of 0 becomes 1.
    h.NumBlocks = static_cast<std::uint8_t>(1 + (textBytes + kBlock - 1) / kBlock);
    // The size of the output so far is where the header will start, so the entry must be made
    // before the header is put.
    const PCBIdxRec e = MakeIndexEntry(msgOut.Size(), number, h, HeaderDate(h));
    index.append(reinterpret_cast<const char*>(&e), sizeof e);
    msgOut.Put(&h, sizeof h);
    const std::int64_t copied = CopyRange(in, at + kBlock, textBytes, msgOut);
    // Fills up to the blocks just claimed, also when fewer bytes were copied than asked for, so
    // the next header starts on a block.
    msgOut.PutFill(' ', static_cast<std::size_t>((h.NumBlocks - 1) * kBlock - copied));
    // The first survivor sets both bounds. Later ones are compared, since numbers in the file need
    // not rise.
    if (stats.Kept++ == 0) low = high = number;
    low = std::min(low, number);
    high = std::max(high, number);
    CheckResult(rewrite.Checkpoint(), "Pack " + msgName);
  }
  // The buffered blocks must be out before block 0 of the same file is written again below, or the
  // old counters could land on top of the new ones.
  msgOut.Flush();
  base.NumActiveMsgs = LongToMbf(stats.Kept);
  base.HighMsgNum = LongToMbf(stats.Kept ? high : 0);
  base.LowMsgNum = LongToMbf(stats.Kept ? low : 0);
  WriteChecked(*out[0], 0, &base, sizeof base);
  WriteChecked(*out[1], 0, index.data(), index.size());
  stats.Total = total;

  CommitBaseRewrite(*this, rewrite, lock, keepBackups, {backups[0], backups[1]}, "Pack " + msgName);
  return stats;
}

}  // namespace veldra
