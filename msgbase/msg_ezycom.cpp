/*
 * Reads, appends to and packs one EzyCom message board, kept as a file of fixed-size headers and a
 * text file into which each header points by start and length. Create names the board, an Open
 * call must follow, and changes need a read-write open. Each change takes the board's write lock
 * first and reads the file sizes only then, as another process may have changed the files. Pack
 * writes new files and swaps them in at the end. The Update methods keep the count, export and
 * fast index files that all boards share, each update under a lock of that file alone.
 */
#include "msgbase/msg_ezycom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msg_dates.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Headers are found by position alone: index i starts at i x kHdrSize and belongs to message
// number i + 1.
constexpr std::int64_t kHdrSize = sizeof(EzyMsgHdrRecord);
// Message numbers, the count file and the fast index hold 16 bits.
constexpr std::int64_t kMaxMessages = 65535;
constexpr char kHeaderBackup[] = "MSGH.BAK";
constexpr char kTextBackup[] = "MSGT.BAK";
constexpr char kCountFile[] = "MSGCOUNT.BBS";
constexpr char kExportFile[] = "MSGEXPRT.BBS";
constexpr char kFastFile[] = "MSGFAST.BBS";
// The shared files are held for one short update at a time; another
// process's update is waited for this long.
constexpr int kSharedFileTries = 50;
constexpr unsigned kSharedFileRetryMs = 20;

// Set once the missing file-area list has been logged, so that the warning comes once and not with
// every board.
bool g_versionWarned = false;


std::string Digits(unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, value);
  return buf;
}

// dir + name as a directory exists in any case of the name, else as given.
std::string LocateDir(const std::string& dir, const std::string& name) {
  // The exact name is tried first, which saves the directory scan in the usual case. When nothing
  // matches, the name comes back as given, and a read-write Open creates that directory.
  if (p::IsDirectory(dir + name)) return dir + name;
  std::vector<std::string> entries;
  if (p::ListDirectory(dir.empty() ? "." : dir, entries) == p::kDosOk) {
    const std::string upper = longtext::UpperStr(name);
    for (const std::string& e : entries)
      if (longtext::UpperStr(e) == upper && p::IsDirectory(dir + e)) return dir + e;
  }
  return dir + name;
}

// Opens a shared file for one update under an exclusive lock (its update
// is a read of the size and a write that depends on it), creating it when
// it is missing; another process's update is waited for.
int OpenSharedFile(p::File& f, const std::string& path) {
  int r = p::kDosAccessDenied;
  for (int attempt = 0; attempt < kSharedFileTries; ++attempt) {
    r = f.OpenRegular(path, p::OpenMode{p::Access::ReadWrite, p::Share::DenyAll}, true);
    // Another process may create the file between the failed open and this call; the "exists"
    // result then goes round the loop, and the next attempt opens that file.
    if (r == p::kDosFileNotFound) r = f.CreateNew(path, 0644, true);
    if (r != p::kDosAccessDenied && r != p::kDosFileExists) return r;
    // Fifty attempts with 20 ms after each wait about one second in all; then the last result goes
    // to the caller.
    p::SleepMs(kSharedFileRetryMs);
  }
  return r;
}

EzyNetAddress MakeAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  EzyNetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  return a;
}

// The bytes of a header's text that the text file holds.
struct TextSpan {
  std::int64_t start = 0, length = 0;
};
TextSpan SpanInFile(std::int64_t start, std::int64_t length, std::int64_t fileSize) {
  // A header with a negative start, no length or a start at or past the end of the file gets an
  // empty span, so damaged headers cannot cause a read outside the file.
  if (start < 0 || length < 1 || start >= fileSize) return {};
  // A text that runs over the end is cut: start 900 and length 200 in a file of 1000 bytes leave
  // 100.
  return {start, std::min(length, fileSize - start)};
}

}  // namespace

// ---- Class operations ----

// Not inverted at the end: the mail check of the programs that read
// "MSGFAST.BBS" compares that value.
std::uint32_t TEzyComBase::NameCrc(std::string_view name) { return ~StrCrc32(longtext::UpperStr(name)); }

std::int32_t TEzyComBase::DateTimeToDosTime(TDateTime t) {
  // The namespace is needed: the unqualified name would find this method itself. Years from 2044
  // on set the top bit and give a negative number; DosTimeToDateTime casts back and loses nothing.
  return static_cast<std::int32_t>(veldra::DateTimeToDosTime(t).get());
}

TDateTime TEzyComBase::DosTimeToDateTime(std::int32_t dos) {
  return veldra::DosTimeToDateTime(DosDateTime::Of(static_cast<std::uint32_t>(dos)));
}

// Prints the fields as they are, without a validity test, so month 0 or day 0 can appear in the
// text.
std::string TEzyComBase::DosTimeToText(std::int32_t dos) {
  const DosDateTime d = DosDateTime::Of(static_cast<std::uint32_t>(dos));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d.Year(), d.Month(), d.Day(), d.Hour(),
                d.Minute(), d.Second());
  return buf;
}

std::string TEzyComBase::AreaDirName(std::uint16_t board) {
  // A directory holds 100 boards: 1 to 100 lie in AREA1, 101 to 200 in AREA2. Board 250 is file 50
  // of AREA3.
  return "AREA" + std::to_string((static_cast<int>(board) - 1) / 100 + 1);
}

std::uint16_t TEzyComBase::BoardFileNumber(std::uint16_t board) {
  return static_cast<std::uint16_t>((static_cast<int>(board) - 1) % 100 + 1);
}

std::string TEzyComBase::HeaderFileName(std::uint8_t version, std::uint16_t board) {
  const unsigned k = BoardFileNumber(board);
  // Board 250 gives MSGH050.BBS in version 4 and MH00050.BBS in any other version. TextFileName
  // must choose in the same way, or headers and texts would come from different layouts.
  return version == kEzyComVersion4 ? "MSGH" + Digits(k, 3) + ".BBS" : "MH" + Digits(k, 5) + ".BBS";
}

std::string TEzyComBase::TextFileName(std::uint8_t version, std::uint16_t board) {
  const unsigned k = BoardFileNumber(board);
  return version == kEzyComVersion4 ? "MSGT" + Digits(k, 3) + ".BBS" : "MT" + Digits(k, 5) + ".BBS";
}

std::string TEzyComBase::LocateFile(const std::string& dir, const std::string& name) {
  return LocateBaseFile(dir, name);
}

// ---- Opening and closing ----

TEzyComBase::TEzyComBase(std::string_view baseDir, std::uint16_t board, std::uint8_t version) {
  Create(baseDir, board, version);
}

TEzyComBase::~TEzyComBase() { Close(); }

void TEzyComBase::Create(std::string_view baseDir, std::uint16_t board, std::uint8_t version) {
  // Streams still open belong to the board named before and must go before the names change.
  Close();
  BaseDir = std::string(baseDir);
  BaseDir = WithSlash(BaseDir);
  Board = board;
  Version = version;
  ReadOnly = true;
}

std::string TEzyComBase::BoardDir() const { return LocateDir(BaseDir, AreaDirName(Board)) + "/"; }

std::string TEzyComBase::HeaderPath() const { return LocateFile(BoardDir(), HeaderFileName(Version, Board)); }

std::string TEzyComBase::TextPath() const { return LocateFile(BoardDir(), TextFileName(Version, Board)); }

std::string TEzyComBase::MarkerPath() const {
  const std::string name = HeaderFileName(Version, Board);
  // Replaces the four characters ".BBS", so MSGH050.BBS has the marker MSGH050.VRW. Open and Pack
  // must use the same name, since the marker ties a rewrite to the next opening of the board.
  return BoardDir() + name.substr(0, name.size() - 4) + ".VRW";
}

bool TEzyComBase::OpenReadOnly() { return Open(true); }
bool TEzyComBase::OpenReadWrite() { return Open(false); }

bool TEzyComBase::Open(bool readOnly) {
  Close();
  ReadOnly = readOnly;
  // Board 0 has no files: its names would be "...000" and its slots in the
  // shared files lie before their start.
  if (Board == 0) return false;
  const std::string dir = BoardDir();
  // Only a read-write open creates the directory; reading a board that does not exist leaves the
  // disk without one.
  if (!readOnly && !p::IsDirectory(dir) && p::MakeDirPath(WithoutSlash(dir)) != p::kDosOk) return false;
  // A missing header or text file is made new, under its upper-case name.
  if (!OpenBaseStreams(MarkerPath(), [this] { return std::vector<std::string>{HeaderPath(), TextPath()}; },
                       {&HdrStream, &TxtStream}, readOnly, true))
    return false;
  // Set only when both streams are open; after a failed open the board counts as closed and
  // Writable stays false.
  Opened = true;
  return true;
}

void TEzyComBase::Close() {
  HdrStream.Close();
  TxtStream.Close();
  Opened = false;
}

bool TEzyComBase::Writable() const { return Opened && !ReadOnly && HdrStream.IsOpen() && TxtStream.IsOpen(); }

bool TEzyComBase::LockForChange(BaseWriteLock& lock, bool reopen) {
  // With reopen, the lock function gets a way to open the board again when its files were
  // replaced. Callers must take sizes and positions after this call, because the streams may then
  // belong to new files. The namespace keeps the call from finding this method.
  return veldra::LockForChange(lock, {&HdrStream, &TxtStream},
                               reopen ? std::function<bool()>([this] { return Open(false); }) : nullptr);
}

// ---- Reading ----

std::int32_t TEzyComBase::MessageCount() const {
  if (!HdrStream.IsOpen()) return 0;
  // The division leaves out an incomplete record at the end of the file.
  return ClampToInt32(SizeOf(HdrStream) / kHdrSize);
}

bool TEzyComBase::ReadHeader(std::int32_t index, EzyMsgHdrRecord& hdr) {
  // The caller's record is cleared first and filled only after a whole read, so a false result
  // leaves zeros and never half a header.
  ZeroRecord(hdr);
  if (!HdrStream.IsOpen() || index < 0) return false;
  const std::int64_t at = static_cast<std::int64_t>(index) * kHdrSize;
  if (SizeOf(HdrStream) - kHdrSize < at) return false;
  EzyMsgHdrRecord h;
  if (ReadChecked(HdrStream, at, &h, sizeof h) < sizeof h) return false;
  hdr = h;
  return true;
}

std::string TEzyComBase::ReadText(std::int32_t start, std::int32_t length) {
  if (!TxtStream.IsOpen()) return {};
  const TextSpan span = SpanInFile(start, length, SizeOf(TxtStream));
  std::string text(static_cast<std::size_t>(span.length), '\0');
  text.resize(ReadChecked(TxtStream, span.start, text.data(), text.size()));
  // Takes off the one zero byte that AddMessage stores behind a text; a text stored without it
  // stays whole.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool TEzyComBase::ReadMessage(std::int32_t index, TEzyComMessage& msg) {
  // Clears the fields of an earlier message, so nothing of it remains when the header cannot be
  // read.
  msg = TEzyComMessage{};
  EzyMsgHdrRecord h;
  if (!ReadHeader(index, h)) return false;
  msg.Number = static_cast<std::uint16_t>(index + 1);
  msg.Board = Board;
  msg.FromName = h.FromName.str();
  msg.ToName = h.ToName.str();
  msg.Subject = h.Subject.str();
  msg.PostDate = static_cast<std::int32_t>(h.PostDate.get());
  msg.SecondDate = static_cast<std::int32_t>(h.SecondDate.get());
  msg.Attr = h.Attr;
  msg.Attr2 = h.Attr2;
  msg.Attr3 = h.Attr3;
  msg.Word1 = h.Word1;
  msg.Word2 = h.Word2;
  msg.Word3 = h.Word3;
  msg.OrigZone = h.Orig.Zone;
  msg.OrigNet = h.Orig.Net;
  msg.OrigNode = h.Orig.Node;
  msg.OrigPoint = h.Orig.Point;
  msg.DestZone = h.Dest.Zone;
  msg.DestNet = h.Dest.Net;
  msg.DestNode = h.Dest.Node;
  msg.DestPoint = h.Dest.Point;
  // A text that is missing or cut does not fail the read: the message comes back with what the
  // file holds.
  msg.Text = ReadText(h.TextStart, h.TextLength);
  return true;
}

// ---- Writing ----

bool TEzyComBase::WriteHeader(std::int32_t index, const EzyMsgHdrRecord& hdr) {
  if (!Writable() || index < 0) return false;
  BaseWriteLock lock;
  // Indexes of a board that a pack replaced name other messages now.
  if (!LockForChange(lock, false)) return false;
  const std::int64_t at = static_cast<std::int64_t>(index) * kHdrSize;
  // Only an existing header can be replaced; an index at or past the end is refused and never
  // lengthens the file.
  if (SizeOf(HdrStream) - kHdrSize < at) return false;
  WriteChecked(HdrStream, at, &hdr, sizeof hdr);
  return true;
}

bool TEzyComBase::AddMessage(TEzyComMessage& msg) {
  if (!Writable()) return false;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return false;
  // Taken under the lock, as these sizes decide the new message's number and the place of its
  // text.
  const std::int64_t hdrSize = SizeOf(HdrStream), txtSize = SizeOf(TxtStream);
  const std::int64_t count = hdrSize / kHdrSize;
  // The start of a text is a signed 32-bit field, so no text may begin beyond 2147483647. With
  // 65534 messages one more fits and gets number 65535.
  if (count >= kMaxMessages || txtSize > std::numeric_limits<std::int32_t>::max()) {
    LogLine(0, LogSet::Main, '!', "EzyCom message board " + std::to_string(Board) + " is full");
    return false;
  }
  std::string stored = msg.Text;
  // The closing zero byte is part of the stored length: a text of 3 characters has a TextLength of
  // 4.
  stored.push_back('\0');

  EzyMsgHdrRecord h;
  ZeroRecord(h);
  h.Word1 = msg.Word1;
  h.Word2 = msg.Word2;
  h.Word3 = msg.Word3;
  h.Dest = MakeAddress(msg.DestZone, msg.DestNet, msg.DestNode, msg.DestPoint);
  h.Orig = MakeAddress(msg.OrigZone, msg.OrigNet, msg.OrigNode, msg.OrigPoint);
  h.Attr = msg.Attr;
  h.Attr2 = msg.Attr2;
  h.Attr3 = msg.Attr3;
  h.PostDate = DosDateTime::Of(static_cast<std::uint32_t>(msg.PostDate));
  h.SecondDate = DosDateTime::Of(static_cast<std::uint32_t>(msg.SecondDate));
  h.ToName = msg.ToName;
  h.FromName = msg.FromName;
  h.Subject = msg.Subject;
  h.TextStart = static_cast<std::int32_t>(txtSize);
  h.TextLength = ClampToInt32(static_cast<std::int64_t>(stored.size()));
  // The text goes first, so that a header never reaches the file before the text it points to.
  try {
    WriteChecked(TxtStream, txtSize, stored.data(), stored.size());
    // At the end of the whole records: a torn record of an earlier writer is
    // overwritten, never left between two whole ones.
    WriteChecked(HdrStream, count * kHdrSize, &h, sizeof h);
  } catch (...) {
    // Nothing of a failed add stays behind for a reader to find.
    TxtStream.TruncateTo(static_cast<std::uint64_t>(txtSize));
    HdrStream.TruncateTo(static_cast<std::uint64_t>(hdrSize));
    // A failed write reaches the caller as an exception; false is returned only when nothing was
    // written.
    throw;
  }
  // Set after both writes, so a failed add leaves the caller's message unchanged. With 10 whole
  // records in the file the new one gets number 11.
  msg.Number = static_cast<std::uint16_t>(count + 1);
  msg.Board = Board;
  return true;
}

void TEzyComBase::UpdateSharedFile(const std::string& name, std::int64_t pos, const void* data, std::size_t n) {
  const std::string path = LocateFile(BaseDir, name);
  p::File f;
  int r = OpenSharedFile(f, path);
  if (r == p::kDosOk) {
    try {
      const std::int64_t size = SizeOf(f);
      // A position of 0 or more is a fixed slot, a negative one means append. Appending starts
      // behind the last whole record, so an incomplete one is overwritten and later records keep
      // their alignment.
      const std::int64_t at = pos >= 0 ? pos : size / static_cast<std::int64_t>(n) * static_cast<std::int64_t>(n);
      // Slots of lower boards that were never written are filled with zeros: in an empty count
      // file board 5 has position 8, so 8 zero bytes come before its word.
      if (size < at) {
        const std::string zeros(static_cast<std::size_t>(at - size), '\0');
        WriteChecked(f, size, zeros.data(), zeros.size());
      }
      WriteChecked(f, at, data, n);
      // The result of closing counts too, as a write error may show only then.
      r = f.Close();
    } catch (const RunTimeError& e) {
      r = e.code();
    }
  }
  // A failure is only logged, so these files can fall behind the board without the caller
  // noticing.
  if (r != p::kDosOk) LogLine(0, LogSet::Main, '?', "Unable to update " + path + ": " + p::DosErrorText(r));
}

void TEzyComBase::UpdateMsgCount(std::uint16_t value) {
  if (Board == 0) return;
  U16le word;
  word = value;
  UpdateSharedFile(kCountFile, (static_cast<std::int64_t>(Board) - 1) * 2, &word, sizeof word);
}

void TEzyComBase::UpdateMsgExport(bool flag) {
  // Board 0 would give position -1, which UpdateSharedFile takes as an order to append.
  if (Board == 0) return;
  const std::uint8_t mark = flag ? 1 : 0;
  UpdateSharedFile(kExportFile, static_cast<std::int64_t>(Board) - 1, &mark, 1);
}

void TEzyComBase::UpdateMsgFast(std::string_view name, std::uint16_t number) {
  if (Board == 0) return;
  EzyMsgFastRecord r;
  r.NameCrc = NameCrc(name);
  r.Board = Board;
  r.MsgNumber = number;
  // Adds a record each time without looking for an equal one, so calling it twice for a message
  // lists it twice.
  UpdateSharedFile(kFastFile, -1, &r, sizeof r);
}

// ---- Packing ----

TEzyComPackStats TEzyComBase::Pack(std::uint16_t maxAge, std::uint16_t keep, bool keepBackups, TDateTime now) {
  TEzyComPackStats stats;
  if (!Writable()) return stats;
  BaseWriteLock lock;
  if (!LockForChange(lock, true)) return stats;
  const std::int64_t hdrSize = SizeOf(HdrStream), txtSize = SizeOf(TxtStream);
  const std::int64_t total = hdrSize / kHdrSize;
  const std::string names[2] = {HdrStream.path(), TxtStream.path()};
  const std::string dir = p::DirPart(names[0]);
  // These names hold no board number, so the boards of one AREA directory share them, and a backup
  // may belong to whichever board was packed last.
  const std::string backups[2] = {dir + kHeaderBackup, dir + kTextBackup};

  TBaseRewrite rewrite(MarkerPath(), HdrStream.path());
  p::File* out[2] = {};
  for (int i = 0; i < 2; ++i) CheckResult(rewrite.AddFile(names[i], backups[i], out[i]), "Create work file of " + names[i]);

  WindowReader hdrIn(HdrStream, total * kHdrSize), txtIn(TxtStream, txtSize);
  // The live messages are counted in a pass of their own, because the keep rule counts from the
  // end while the copy runs from the start.
  std::int64_t live = 0;
  EzyMsgHdrRecord h;
  for (std::int64_t i = 0; i < total; ++i) {
    hdrIn.Read(i * kHdrSize, &h, sizeof h);
    if (!IsDeleted(h.Attr)) ++live;
  }

  BlockWriter hdrOut(*out[0], 0), txtOut(*out[1], 0);
  for (std::int64_t i = 0; i < total; ++i) {
    if (hdrIn.Read(i * kHdrSize, &h, sizeof h) < sizeof h) break;
    if (IsDeleted(h.Attr)) {
      ++stats.Deleted;
      continue;
    }
    const TDateTime posted = DosTimeToDateTime(static_cast<std::int32_t>(h.PostDate.get()));
    // A board keeps its newest messages: one survives the count rule when
    // no more than keep live ones remain from it to the end.
    const bool purge = (maxAge != 0 && posted.IsSet() && WholeDaysBetween(now, posted) > maxAge) ||
                       (keep != 0 && keep < live);
    // Counts down for purged messages too, so live is the number from the next message to the end.
    // With keep 3 and 5 live messages the tests see 5, 4, 3, 2, 1: the first two go. Messages that
    // age removes still take up places of the keep count.
    --live;
    if (purge) {
      ++stats.Purged;
      continue;
    }
    ++stats.Kept;
    // The copy claims only what it holds: a text cut by the end of the old
    // file keeps the next text where the new header says.
    const TextSpan span = SpanInFile(h.TextStart, h.TextLength, txtSize);
    // Taken before the copy, because the text will begin at the present end of the new file.
    const std::int64_t start = txtOut.Size();
    const std::int64_t copied = CopyRange(txtIn, span.start, span.length, txtOut);
    h.TextStart = ClampToInt32(start);
    if (copied != h.TextLength) h.TextLength = ClampToInt32(copied);
    hdrOut.Put(&h, sizeof h);
    CheckResult(rewrite.Checkpoint(), "Pack " + names[0]);
  }
  // Both writers must hand over what they still hold before the commit puts the new files in
  // place.
  hdrOut.Flush();
  txtOut.Flush();
  stats.Total = ClampToInt32(total);
  stats.BytesBefore = hdrSize + txtSize;
  stats.BytesAfter = hdrOut.Size() + txtOut.Size();

  // Up to here the old files were only read. The commit gets the lock as well, so no other writer
  // can add a message between the copy and the exchange that would then be lost.
  CommitBaseRewrite(*this, rewrite, lock, keepBackups, {backups[0], backups[1]}, "Pack " + names[0]);
  return stats;
}

// ---- The posting side ----

std::uint8_t EzyComFormatVersion() {
  const std::uint8_t version = FileAreaHdr.BBSType;
  // Type 0 is taken to mean that no file-area list is loaded. It is returned unchanged, and the
  // flag is set before logging, so later calls stay silent.
  if (version == 0 && !g_versionWarned) {
    g_versionWarned = true;
    LogLine(0, LogSet::Main, '?', "No file-area list loaded: EzyCom boards are taken as EzyCom 1.10 boards");
  }
  return version;
}

void ResetEzyComForTests() { g_versionWarned = false; }

}  // namespace veldra
