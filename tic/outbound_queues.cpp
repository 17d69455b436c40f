/*
 * Hands files to mailers in two ways: by placing them in a per-address directory (the filebox), or
 * by appending a record to a shared binary queue file; it also appends upload lines to a text log.
 * The queue functions share one state object, g_queue, so a single queue is open at a time. An add
 * does its whole cycle itself: lock, open or create, repair the tail, append, close, unlock. A
 * reader calls OpenFileQueue, then ReadFileQueueRecord until it returns false, may mark the record
 * just read as deleted, and ends with CloseFileQueue.
 */
#include "tic/outbound_queues.h"

#include <cstring>

#include "foundation/delay.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/unixtime.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "platform/fs.h"
#include "tic/ext_programs.h"
#include "tic/tic_context.h"
#include "tic/outbound_bso.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr char kQueueName[] = "FILQUEUE.FD";
constexpr char kLockName[] = "FILQUEUE.LCK";
constexpr char kSignature[] = "FrontDoor File Queue";
constexpr std::uint16_t kQueueVersion = 256;
constexpr int kLockTries = 30;

// The file and the lock are independent: closing the file keeps the lock, and releasing the lock
// leaves the file open. The device, inode and size outlive a close, which lets a later add
// recognise its own file.
struct FileQueueState {
  p::File file;
  p::FlagFile lock;
  bool ended = false;  // the reader met the end or a record it cannot trust
  // The queue as this run's last add left it, ending on a whole record.
  std::uint64_t device = 0, inode = 0, size = 0;
};
FileQueueState g_queue;

// Seconds since 1970 in UTC from the local clock and the setup's hour offset.
std::uint32_t QueueTime(std::int16_t hourOffset) {
  const p::LocalTime t = p::NowLocal();
  const VDDateTime dt = MakeDateTime(static_cast<std::uint16_t>(t.year), static_cast<std::uint16_t>(t.month),
                                     static_cast<std::uint16_t>(t.day), static_cast<std::uint16_t>(t.hour),
                                     static_cast<std::uint16_t>(t.minute), static_cast<std::uint16_t>(t.second));
  // Clamped before the narrowing, because an offset of 200 would otherwise wrap to -56 instead of
  // stopping at 127.
  const std::int8_t offset = static_cast<std::int8_t>(hourOffset < -128 ? -128 : hourOffset > 127 ? 127 : hourOffset);
  return static_cast<std::uint32_t>(CalendarToUnixTime(dt, offset));
}

// A new queue file appears with its whole header, or not at all.
int CreateQueueFile(const std::string& path, std::int16_t hourOffset) {
  stq_header h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.signature, kSignature, sizeof kSignature - 1);
  // The signature text has 20 characters at indexes 0-19, so this byte follows it directly.
  h.signature[20] = 26;
  h.version = kQueueVersion;
  h.created = QueueTime(hourOffset);
  p::File work;
  std::string workPath;
  // The temporary file is made in the queue's own directory so that the rename below stays within
  // one file system.
  int r = p::CreateUniqueFile(p::DirPart(path), ".filqueue", ".new", work, workPath, 0644);
  if (r != p::kDosOk) return r;
  r = work.Write(&h, sizeof h);
  if (r == p::kDosOk) r = work.Sync();
  work.Close();
  // Refusing to replace matters here: a queue made by another program since the check may already
  // hold records, and overwriting it would lose them.
  if (r == p::kDosOk) r = p::RenameNoReplace(workPath, path);
  if (r != p::kDosOk) p::RemoveFile(workPath);
  return r == p::kDosAccessDenied && p::IsRegularFile(path) ? p::kDosOk : r;  // another made it meanwhile
}

// A record's length (of what follows its length field) that its header and
// the record in memory can hold.
bool LengthFits(std::size_t length) { return length >= sizeof(stq_record_hdr) && length <= kStqMaxLength; }

// Reads one counted string (a length byte, then that many characters) at offset at of the record's
// data. Returns the bytes used including the length byte, so an empty string gives 1 and 0 can
// only mean that it does not fit; text is then left unchanged. The record's length must have
// passed LengthFits, since the subtraction is unsigned.
std::size_t TextAt(const stq_record& record, std::size_t at, std::string& text) {
  const std::size_t have = record.hdr.length.get() - (sizeof(stq_record_hdr) - 2);
  if (at >= have) return 0;
  const std::size_t n = record.data[at];
  if (at + 1 + n > have) return 0;
  text.assign(reinterpret_cast<const char*>(record.data + at + 1), n);
  return 1 + n;
}

// Where the queue's last whole record ends. A write killed between two of
// its pages leaves the start of a record at the end: that start is cut off
// (under the lock), or the records added after it could never be read. A
// record that is malformed elsewhere is left as it is. The walk is skipped
// while the file is the one this run's last add left.
bool WholeEnd(p::File& f, std::uint64_t size, std::uint64_t& end) {
  end = size;
  p::File::Opened opened;
  // The zeros g_queue starts with never match, because OpenFileQueue refuses a file shorter than
  // its header.
  if (f.OpenedAs(opened) && opened.device == g_queue.device && opened.inode == g_queue.inode &&
      size == g_queue.size)
    return true;
  std::string data(static_cast<std::size_t>(size - sizeof(stq_header)), '\0');
  std::size_t got = 0;
  if (f.ReadAt(sizeof(stq_header), data.data(), data.size(), &got) != p::kDosOk || got != data.size()) return false;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 2) break;
    // The length is stored low byte first and does not count its own two bytes, hence the 2 added
    // when stepping on.
    const std::size_t length = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
    if (!LengthFits(length)) return true;
    if (data.size() - at - 2 < length) break;
    at += 2 + length;
  }
  if (at == data.size()) return true;
  // Example: a record of length 100 takes 102 bytes; if 10 more bytes follow and claim length 100,
  // only 8 are left after the length field, so the walk stops at 102 and the file is cut to the
  // header plus 102.
  end = sizeof(stq_header) + at;
  return f.TruncateTo(end) == p::kDosOk;
}

}  // namespace

// ---- T-Mail fileboxes ----

std::string FileboxDigits(std::uint16_t value) { return Base32Text(value).substr(3); }

// Zone, net and node digits run together, then a dot and the point. Zone and point drop their
// leading digit, and a hold box differs from the ordinary one only by the final "H".
std::string FileboxName(const netaddress& a, bool hold) {
  return FileboxDigits(a.zone.get()).substr(1) + FileboxDigits(a.net.get()) + FileboxDigits(a.node.get()) + "." +
         FileboxDigits(a.point.get()).substr(1) + (hold ? "H" : "");
}

// EnsureDirectory makes one level only, so the base directory must already exist. A ticket is
// moved and its source is gone on success; any other file is copied and the original stays.
bool AddToFilebox(const netaddress& address, bool hold, const std::string& baseDir, const std::string& path,
                  bool isTic) {
  const std::string base = TrimCopy(baseDir);
  if (base.empty()) return false;
  const std::string box = WithSeparator(base) + FileboxName(address, hold);
  if (!EnsureDirectory(box)) return false;
  const std::string full = AbsolutePath(path);
  const std::string name = p::NamePart(full);
  if (isTic) return MoveFileChecked(p::DirPart(full), box, name) == SuccesMove;
  return p::CopyFileData(full, box + "/" + name, false) == p::kDosOk;
}

// ---- The FrontDoor file queue ----

std::string StqAddressText(const stq_record& record) {
  std::string text;
  TextAt(record, 0, text);
  return text;
}

// The path has no fixed offset: it starts where the address string ends, so the address must be
// readable first.
std::string StqFilePath(const stq_record& record) {
  std::string address, path;
  if (const std::size_t used = TextAt(record, 0, address)) TextAt(record, used, path);
  return path;
}

// Leaves the file positioned on the first record and clears the end mark, so calling it again
// restarts a reading pass. It takes no lock.
bool OpenFileQueue(const std::string& directory, std::int16_t hourOffset) {
  CloseFileQueue();
  const std::string dir = WithSeparator(TrimCopy(directory));
  std::string path = ResolveFileName(dir + kQueueName);
  if (!p::IsRegularFile(path)) {
    path = dir + kQueueName;
    if (CreateQueueFile(path, hourOffset) != p::kDosOk) return false;
  }
  std::uint64_t size = 0;
  if (g_queue.file.Open(path, p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone}) != p::kDosOk ||
      g_queue.file.Size(size) != p::kDosOk || size < sizeof(stq_header) ||
      g_queue.file.Seek(sizeof(stq_header)) != p::kDosOk) {
    g_queue.file.Close();
    return false;
  }
  g_queue.ended = false;
  return true;
}

// Waits a second after each failed try, so a lock that stays taken costs about 30 seconds before
// false is returned.
bool LockFileQueue(const std::string& directory) {
  const std::string dir = WithSeparator(TrimCopy(directory));
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    const int r = g_queue.lock.Take(dir + kLockName, kOutboundFlagTag);
    if (r == p::kDosOk) return true;
    if (r == p::kDosPathNotFound || r == p::kDosFileNotFound) return false;  // no directory to wait for
    DelaySeconds(1);
  }
  return false;
}

// The directory is not needed, as the flag object knows which file it took. Returns false when no
// lock is held.
bool UnlockFileQueue(const std::string& /*directory*/) {
  if (!g_queue.lock.held()) return false;
  return g_queue.lock.Release();
}

bool CloseFileQueue() {
  g_queue.file.Close();
  return true;
}

// The lock is taken before the open so that creating the queue, measuring its end and appending
// form one step for other programs that honour it. The shared file is reopened and closed here, so
// an add in the middle of a reading pass ends that pass.
bool AddToFileQueue(const netaddress& address, FlavourTypeSet flavour, const std::string& directory,
                    const std::string& path, bool isTic, std::int16_t hourOffset) {
  const std::string addressText = NetAddressToStr(address);
  const std::string full = AbsolutePath(path);
  // Each string is stored behind a one-byte count, which cannot express more than 255.
  if (addressText.empty() || full.size() > 255) return false;
  if (!LockFileQueue(directory)) return false;
  bool ok = OpenFileQueue(directory, hourOffset);
  if (ok) {
    // Hold, Crash and Immediate may be combined; a flavour with none of them adds no bit of its
    // own.
    std::uint32_t flags = kStqAlways;
    if (flavour.Has(FlavourType::Hold)) flags |= kStqHold;
    if (flavour.Has(FlavourType::Crash)) flags |= kStqCrash;
    if (flavour.Has(FlavourType::Immediate)) flags |= kStqImmediate;
    if (isTic) flags |= kStqKillSent;
    stq_record_hdr h;
    std::memset(&h, 0, sizeof h);
    // Minus 2 for the length field itself, plus 2 for the two count bytes. For "2:280/1" (7
    // characters) and a 30-character path the data is 1 + 7 + 1 + 30 = 39 bytes.
    h.length = static_cast<std::uint16_t>(sizeof h - 2 + 2 + addressText.size() + full.size());
    h.time = QueueTime(hourOffset);
    h.flags = flags;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes += static_cast<char>(addressText.size());
    bytes += addressText;
    bytes += static_cast<char>(full.size());
    bytes += full;
    std::uint64_t size = 0, end = 0;
    ok = g_queue.file.Size(size) == p::kDosOk && WholeEnd(g_queue.file, size, end) &&
         g_queue.file.WriteAt(end, bytes.data(), bytes.size()) == p::kDosOk;
    p::File::Opened opened;
    if (ok && g_queue.file.OpenedAs(opened)) {
      g_queue.device = opened.device;
      g_queue.inode = opened.inode;
      // Counted from end, not from the earlier size, since WholeEnd may have cut the file. It is
      // recorded only after a successful write; a partial one leaves a different size, so the next
      // add walks the file again.
      g_queue.size = end + bytes.size();
    }
  }
  CloseFileQueue();
  UnlockFileQueue(directory);
  return ok;
}

bool ReadFileQueueRecord(stq_record& record) {
  p::File& f = g_queue.file;
  if (!f.IsOpen() || g_queue.ended) return false;
  // Set in advance so that every failing return below makes later calls fail too, rather than
  // resume at a misaligned position.
  g_queue.ended = true;  // until a whole live record is found
  for (;;) {
    const std::uint64_t pos = f.Position();
    // The position is kept in a signed 32-bit field, which cannot hold a larger offset.
    if (pos > 0x7FFFFFFF) return false;
    record = stq_record{};
    std::size_t got = 0;
    if (f.Read(&record.hdr.length, 2, &got) != p::kDosOk || got < 2) return false;
    const std::size_t length = record.hdr.length.get();
    // Checked before the data is read, as this length decides how many bytes go into record.data.
    if (!LengthFits(length)) return false;
    const std::size_t rest = sizeof(stq_record_hdr) - 2;
    if (f.Read(reinterpret_cast<std::uint8_t*>(&record.hdr) + 2, rest, &got) != p::kDosOk || got < rest) return false;
    if (f.Read(record.data, length - rest, &got) != p::kDosOk || got < length - rest) return false;
    std::string address, path;
    const std::size_t used = TextAt(record, 0, address);
    if (used == 0 || TextAt(record, used, path) == 0) return false;
    // The reads have already moved past the deleted record, so the loop goes on with the next one.
    if (record.hdr.flags.get() & kStqDeleted) continue;
    record.position = static_cast<std::int32_t>(pos);
    g_queue.ended = false;
    return true;
  }
}

// Marks the record in place and rewrites it at its old length, so no later record moves. The
// record must come from ReadFileQueueRecord, which sets its position, with the same queue still
// open.
bool DeleteFileQueueRecord(stq_record& record) {
  if (!g_queue.file.IsOpen() || record.position < 0) return false;
  const std::size_t length = record.hdr.length.get();
  if (!LengthFits(length)) return false;
  record.hdr.flags = record.hdr.flags.get() | kStqDeleted;
  std::string bytes(reinterpret_cast<const char*>(&record.hdr), sizeof record.hdr);
  bytes.append(reinterpret_cast<const char*>(record.data), length - (sizeof(stq_record_hdr) - 2));
  return g_queue.file.WriteAt(static_cast<std::uint64_t>(record.position), bytes.data(), bytes.size()) ==
         p::kDosOk;
}

// ---- UPLOAD.LOG ----

void LogUpload(const std::string& directory, const std::string& fileName) {
  const p::LocalTime t = p::NowLocal();
  std::string name = fileName;
  // Short names are padded to 13 so that the text after them lines up: "A.ZIP" gets 8 blanks.
  // Longer names are kept whole.
  if (name.size() < 13) name.resize(13, ' ');
  const std::string line = ZeroPad2(static_cast<std::uint16_t>(t.day)) + "-" +
                           ZeroPad2(static_cast<std::uint16_t>(t.month)) + "-" +
                           ZeroPad2(static_cast<std::uint16_t>(t.year % 100)) + " " +
                           ZeroPad2(static_cast<std::uint16_t>(t.hour)) + ":" +
                           ZeroPad2(static_cast<std::uint16_t>(t.minute)) + ":" +
                           ZeroPad2(static_cast<std::uint16_t>(t.second)) + " Upload of " + name + " by VELDRA\r\n";
  const std::string dir = WithSeparator(TrimCopy(directory));
  p::File f;
  if (f.OpenAppend(ResolveFileName(dir + "UPLOAD.LOG"), true, 0644) != p::kDosOk) return;
  f.Write(line.data(), line.size());
  f.Close();
}

void ResetFileQueueForTests() {
  g_queue.file.Close();
  g_queue.ended = false;
  g_queue.lock.Release();
  // Forgetting the last add makes the next one walk the file, even if a new test file happens to
  // reuse the same inode and size.
  g_queue.device = g_queue.inode = g_queue.size = 0;
}

}  // namespace veldra
