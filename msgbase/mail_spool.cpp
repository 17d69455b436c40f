/*
 * Stores the parts of files and messages that arrive by e-mail in a data file and an index, and
 * turns complete sets back into inbound files or netmail. AddToSpool appends a part; ScanSpool
 * later groups the index records, rebuilds the complete groups and marks their records done;
 * PurgeSpool copies what is still wanted into a new pair. These three go through OpenSpool first,
 * which settles an interrupted purge before the files are touched. The order of writes carries the
 * crash safety: data before index, finished file before done marks. The rest posts single files by
 * e-mail and answers file requests, exchanging VIRF.$$$ with the processor held in g_virfHook.
 */
#include "msgbase/mail_spool.h"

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
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/busy_flag.h"
#include "msgbase/mail_folders.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// The index has no header, so record n starts at byte n * kRecordSize: record 2 at 2680 with
// records of 1340 bytes.
constexpr std::size_t kRecordSize = sizeof(InternetFileRecord);
// Records read at a time by the scan and the purge.
constexpr std::size_t kRecordBlock = 256;
// A rebuilt file is written in blocks of at least this size.
constexpr std::size_t kWriteBlock = 256 * 1024;

// Number of the write that is to fail, counted by g_writes since the last
// SetSpoolWriteFaultForTests.
unsigned g_faultAt = 0;  // 0: off
unsigned g_writes = 0;
// Runs the file-request processor; while it is empty, AnswerMailFileRequest answers no request.
std::function<bool()> g_virfHook;

// ---- Files ----

struct SpoolNames {
  // NamesIn fills these by position, so their order has to match its return statement.
  std::string data, index, marker;
};

// Takes dir by value because the separator is added to it; the file names are then simply
// appended.
SpoolNames NamesIn(std::string dir) {
  AddTrailingSeparator(dir, '/');
  return {ResolveFileName(dir + std::string(kSpoolDataName)), ResolveFileName(dir + std::string(kSpoolIndexName)),
          dir + std::string(kSpoolMarkerName)};
}

// Whether the injected fault of the tests hits this write.
bool InjectedFault() { return g_faultAt != 0 && ++g_writes == g_faultAt; }

// The spool's positioned writes go through here so that a test can make a chosen one fail. An
// injected fault leaves the file untouched and returns the same kind of error code as a real one.
int SpoolWriteAt(p::File& f, std::uint64_t pos, const void* buf, std::size_t n) {
  return InjectedFault() ? p::kDosDiskWrite : f.WriteAt(pos, buf, n);
}

// Sequential counterpart of SpoolWriteAt, sharing its write counter; it serves rebuilt files, the
// purge's new pair and VIRF.$$$.
int SpoolWrite(p::File& f, const void* buf, std::size_t n) {
  return InjectedFault() ? p::kDosDiskWrite : f.Write(buf, n);
}

void LogFileError(std::string_view what, const std::string& path, int r) {
  LogLine(0, LogSet::Main, '!', std::string(what) + " " + path + ": " + p::DosErrorText(r));
}

// Opens before it tries to create, so an existing file keeps its contents. Sharing denies nothing,
// so other processes may have the spool open at the same time.
int OpenOne(p::File& f, const std::string& path, bool create) {
  const p::OpenMode mode{p::Access::ReadWrite, p::Share::DenyNone};
  int r = f.Open(path, mode);
  if (r == p::kDosFileNotFound && create) {
    r = f.CreateNew(path, 0600);
    // CreateNew fails when the file appeared after the first Open; a regular file there is then
    // opened as if it had existed all along. Otherwise the error of CreateNew is returned.
    if (r != p::kDosOk && p::IsRegularFile(path)) r = f.Open(path, mode);  // made by another meanwhile
  }
  return r;
}

// Reads n whole records from record number first into out. A short read counts as failure, so the
// caller never works on a partly filled block.
bool ReadRecords(p::File& index, std::uint64_t first, std::size_t n, std::vector<InternetFileRecord>& out) {
  out.resize(n);
  std::size_t got = 0;
  return index.ReadAt(first * kRecordSize, out.data(), n * kRecordSize, &got) == p::kDosOk && got == n * kRecordSize;
}

// Whole records only: a cut-off tail is ignored, so 3000 bytes count as 2 records. An unreadable
// size counts as an empty index. The cap keeps record numbers within the 32 bits that SpoolPart
// and Group hold.
std::uint64_t RecordCount(const p::File& index) {
  std::uint64_t size = 0;
  if (index.Size(size) != p::kDosOk) return 0;
  return std::min<std::uint64_t>(size / kRecordSize, UINT32_MAX);
}

// The part's bytes lie within the data file and fit a part buffer.
bool PartInData(std::int64_t offset, std::int64_t length, std::uint64_t dataSize) {
  return offset >= 0 && length >= 0 && length <= static_cast<std::int64_t>(kPartBufferSize) &&
         static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) <= dataSize;
}

// The part must have passed PartInData, since its length sizes the buffer directly. On success buf
// holds exactly the part's bytes; an empty part succeeds without a read.
bool ReadPart(p::File& data, const SpoolPart& part, std::vector<std::uint8_t>& buf) {
  buf.resize(static_cast<std::size_t>(part.length));
  std::size_t got = 0;
  return part.length == 0 ||
         (data.ReadAt(static_cast<std::uint64_t>(part.offset), buf.data(), buf.size(), &got) == p::kDosOk &&
          got == buf.size());
}

// The received name without any directory part.
std::string_view WithoutDirectory(std::string_view name) {
  // Both separators count, whatever the platform, because the name comes from another system:
  // "C:\out/a.zip" gives "a.zip", and a name ending in a separator gives an empty one.
  const std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// ---- Groups ----

struct GroupKey {
  // What makes records parts of the same file or message. The part count belongs to it, so all
  // records of one group agree on the size of its part list. IdSerial is left out.
  std::uint32_t stamp = 0;
  std::uint32_t sender = 0;
  std::uint64_t orig = 0;
  std::uint8_t type = 0;
  std::uint16_t count = 0;
  std::string name;
  bool operator==(const GroupKey&) const = default;
};

// Mixes in the same fields that operator== compares, so equal keys get equal hashes. Narrow fields
// are packed into 64-bit values first: type 1 with count 3 becomes 65539.
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const {
    std::size_t h = std::hash<std::string>()(k.name);
    for (std::uint64_t v : {std::uint64_t{k.stamp} << 32 | k.sender, k.orig, std::uint64_t{k.type} << 16 | k.count})
      h ^= std::hash<std::uint64_t>()(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
  }
};

// What the scan gathers for one key. first and firstRecord are valid only once hasFirst is set,
// and describe the latest copy of part 1.
struct Group {
  bool hasFirst = false;
  std::uint32_t firstRecord = 0;
  InternetFileRecord first{};
  std::vector<SpoolPart> parts;       // by part number, 0 unused
  std::vector<std::uint32_t> records;  // every record gathered, also those replaced
};

// A record the scan can use as a part of its group; false for a done one
// and for one that no group can be rebuilt from.
bool UsablePart(const InternetFileRecord& r, std::uint64_t dataSize, bool& damaged) {
  // damaged tells the two false results apart: a done record is normal and stays uncounted, while
  // one with an unknown type, an impossible part number or data outside the file is reported by
  // the scan.
  damaged = false;
  if (r.Done) return false;
  const std::uint16_t count = r.PartCount.get(), number = r.PartNumber.get();
  damaged = (r.MailType != imt_File && r.MailType != imt_Normal) || count == 0 || count > kMaxMailParts ||
            number == 0 || number > count || !PartInData(r.DataOffset.get(), r.DataLength.get(), dataSize);
  return !damaged;
}

// ---- Rebuilding ----

bool MarkSpoolDone(platform::File& index, std::uint32_t record);

// The call stands before "&& ok" so that a failed mark does not stop the later ones from being
// tried. The table entries 1 to count must be present.
bool MarkAllDone(p::File& index, const SpoolPartTable& table, std::uint16_t count) {
  bool ok = true;
  for (std::uint16_t n = 1; n <= count; ++n) ok = MarkSpoolDone(index, table[n].record) && ok;
  return ok;
}

void KeepParts(std::string_view why, std::string_view name) {
  LogLine(0, LogSet::Main, '!', "  " + std::string(why) + ", parts kept: " + std::string(name));
}

// Relies on CreateFromSpool having checked the table. The file grows under a work name and gets
// its real name as the last step, so a reader of the inbound does not meet a half-written file
// under that name.
bool RebuildFile(p::File& data, p::File& index, const InternetFileRecord& first, const SpoolPartTable& table,
                 std::string inbound) {
  const std::string name(WithoutDirectory(first.FileName.view()));
  LogLine(0, LogSet::Main, '#', "  Creating file " + CleanMailValue(name));
  // The name is checked again although AddToSpool did so, because here it comes from the index on
  // disk and is about to become part of a path.
  if (!IsBareFileName(name)) {
    LogLine(0, LogSet::Main, '?', "  No bare file name, parts kept: " + CleanMailValue(first.FileName.view()));
    return false;
  }
  AddTrailingSeparator(inbound, '/');
  const std::string target = inbound + name;
  p::FileInfo there;
  // An early check that saves the work of rebuilding. The name can still be taken afterwards, so
  // RenameNoReplace below has the final say.
  if (p::LinkStatPath(target, there) == p::kDosOk) {
    KeepParts("File exists in inbound", name);
    return false;
  }
  p::File out;
  std::string work;
  // A short hidden work name: the received name may be as long as names go.
  int r = p::CreateUniqueFile(inbound, ".VDRSPOOL", ".tmp", out, work, 0600);
  if (r != p::kDosOk) {
    LogFileError("  Cannot create a file in", inbound, r);
    return false;
  }
  const std::uint16_t count = first.PartCount.get();
  std::vector<std::uint8_t> buf, pending;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  // Writes what has gathered and empties the buffer. After an earlier error it writes nothing, so
  // the first error stays in r and is logged once.
  const auto flush = [&] {
    if (r == p::kDosOk && !pending.empty() && (r = SpoolWrite(out, pending.data(), pending.size())) != p::kDosOk)
      LogFileError("  Cannot write", work, r);
    pending.clear();
  };
  for (std::uint16_t n = 1; n <= count && r == p::kDosOk; ++n) {
    if (!ReadPart(data, table[n], buf)) {
      r = p::kDosDiskRead;
      LogFileError("  Cannot read", data.path(), r);
      break;
    }
    pending.insert(pending.end(), buf.begin(), buf.end());
    // Small parts are joined to save writes: with parts of 64 KiB the fourth reaches 256 KiB and
    // triggers one. The remainder goes out with the flush after the loop.
    if (pending.size() >= kWriteBlock) flush();
    size += buf.size();
    crc = Crc32Update(crc, buf.data(), buf.size());
  }
  flush();
  // The size is signed on disk, so a negative one is refused before the cast, which would turn it
  // into a huge number. A mismatch only sets r, so the common clean-up below still closes and
  // removes the work file.
  if (r == p::kDosOk && (first.FileSize.get() < 0 || size != static_cast<std::uint64_t>(first.FileSize.get()))) {
    KeepParts("File does not have its size of " + std::to_string(first.FileSize.get()) + " bytes", name);
    r = p::kDosInvalidParameter;
  } else if (r == p::kDosOk && first.FileCrc.get() != 0 && crc != first.FileCrc.get()) {
    KeepParts("File does not have its CRC " + HexLong(first.FileCrc.get()), name);
    r = p::kDosInvalidParameter;
  }
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk. The work file was created with mode 0600, hence the change of mode.
  if (r == p::kDosOk) {
    r = out.Sync();
    // A BBS or mailer running under another account reads the file.
    if (r == p::kDosOk) r = p::SetOpenFileMode(out, p::NewFileMode());
    if (r != p::kDosOk) LogFileError("  Cannot write", work, r);
  }
  // Closed whatever happened before, but its error counts only when there was none yet: a failed
  // close can mean that written data was lost.
  const int c = out.Close();
  if (r == p::kDosOk && c != p::kDosOk) {
    r = c;
    LogFileError("  Cannot write", work, r);
  }
  // Set after the close, as writing would change the time again. A date that cannot be converted
  // leaves the time of writing, and a failure to set it does not stop the rebuild.
  std::int64_t time = 0;
  if (r == p::kDosOk && DosDateTimeToFileTime(first.FileTime, time)) p::SetModTime(work, time);
  // On failure the target is looked up again only to choose the message: a name taken meanwhile is
  // reported like one found at the start.
  if (r == p::kDosOk && (r = p::RenameNoReplace(work, target)) != p::kDosOk) {
    if (p::LinkStatPath(target, there) == p::kDosOk)
      KeepParts("File exists in inbound", name);
    else
      LogFileError("  Cannot rename to", target, r);
  }
  if (r != p::kDosOk) {
    p::RemoveFile(work);
    return false;
  }
  // The new name is synced to the directory before the parts are marked done. A crash between the
  // two leaves the parts waiting beside the finished file, rather than done parts without a file.
  p::SyncDirectoryOf(target);
  return MarkAllDone(index, table, count);
}

// Turns the parts into one message text in a work file and posts it. Nothing is marked done until
// PostMessage has succeeded, so a failure leaves the group for the next scan.
bool RebuildMessage(p::File& data, p::File& index, const InternetFileRecord& first, const SpoolPartTable& table) {
  const std::string from = first.FromName.str();
  LogLine(0, LogSet::Main, '#', "  Creating message from " + CleanMailValue(from));
  PacketRecord rec;
  InitPacketRecord(rec, first.OrigAddress, first.DestAddress, first.Subject.view(), first.ToName.view(),
                   first.FromName.view());
  // The subject of a sender's attach names paths on the sender's system: as
  // an attach here it would make this system send its own files of that name.
  rec.Flavours = AttrToFlavours(first.Flags.get());
  rec.Flavours.Remove(FlavourType::Attach);
  TextFile work;
  OpenMsgWorkFile(work);
  const std::uint16_t count = first.PartCount.get();
  std::vector<std::uint8_t> buf;
  // The parts are one text: a line may go on in the next part.
  std::string line;
  for (std::uint16_t n = 1; n <= count; ++n) {
    if (!ReadPart(data, table[n], buf)) {
      LogFileError("  Cannot read", data.path(), p::kDosDiskRead);
      if (!work.name.empty()) EraseMsgWorkFile(work);
      return false;
    }
    std::string_view text(reinterpret_cast<const char*>(buf.data()), buf.size());
    // The text of a part ends at its first NUL; without one the whole part is used.
    text = text.substr(0, text.find('\0'));
    // A line is complete at its CR, which stays with it; what follows the last CR waits for the
    // next part. Part 1 "Hel" and part 2 "lo\r" thus give the one line "Hello\r".
    for (std::size_t cr; (cr = text.find('\r')) != std::string_view::npos; text.remove_prefix(cr + 1)) {
      line.append(text.substr(0, cr + 1));
      WriteMsgLine(work, line);
    }
    line.append(text);
  }
  // Text after the last CR of the final part would be lost otherwise; it gets the CR that it
  // lacks.
  if (!line.empty()) {
    line += '\r';
    WriteMsgLine(work, line);
  }
  if (!PostMessage(rec, work, false, MsgBaseType::Netmail, false, -1, true, Setup.TearLine)) {
    LogLine(0, LogSet::Main, '!', "  Message from " + CleanMailValue(from) + " not posted, parts kept");
    return false;
  }
  return MarkAllDone(index, table, count);
}

// ---- Purge ----

bool TooOld(std::int64_t now, std::int64_t received, std::uint8_t keepDays) {
  // 0 keep days means no age limit, so this must come before the age tests, where every record
  // would count as too old.
  if (keepDays == 0) return false;
  // Far beyond any keep days (or nonsense): no calendar arithmetic needed.
  if (std::llabs(now - received) > 400LL * 86400) return true;
  // keepDays is at most 255, so the 400-day shortcut above cannot drop a record that this line
  // would keep. With 7 keep days a difference of 6 days stays and one of 7 goes.
  return DaysBetweenFileTimes(now, received) >= keepDays;
}

// Copies the records to keep, with their data, into the new pair; counts
// them in kept. False ("!" logged) when the new pair could not be written.
bool CopyKeptRecords(p::File& data, p::File& index, p::File& newData, p::File& newIndex, TBaseRewrite& rewrite,
                     std::uint64_t& kept) {
  // Taken once before copying: records whose data lies outside this size are dropped by the purge,
  // unlike in the scan, which only skips them.
  std::uint64_t dataSize = 0;
  if (data.Size(dataSize) != p::kDosOk) return false;
  const std::uint64_t count = RecordCount(index);
  const std::int64_t now = GetCurrentFileTime();
  const std::uint8_t keepDays = Setup.Mail.SpoolKeepDays;
  std::vector<InternetFileRecord> block;
  std::vector<std::uint8_t> buf;
  std::uint64_t newDataSize = 0;
  int r = p::kDosOk;
  for (std::uint64_t at = 0; at < count && r == p::kDosOk; at += kRecordBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRecordBlock, count - at));
    if (!ReadRecords(index, at, n, block)) {
      r = p::kDosDiskRead;
      LogFileError("Cannot read", index.path(), r);
      break;
    }
    for (InternetFileRecord& rec : block) {
      if ((r = rewrite.Checkpoint()) != p::kDosOk) break;
      // The last condition keeps the new offsets within the signed 32 bits of DataOffset.
      if (rec.Done || TooOld(now, rec.ReceivedTime.get(), keepDays) ||
          !PartInData(rec.DataOffset.get(), rec.DataLength.get(), dataSize) ||
          newDataSize + static_cast<std::uint64_t>(rec.DataLength.get()) > INT32_MAX)
        continue;
      // ReadPart looks only at offset and length, so the record number can stay 0.
      const SpoolPart part{true, 0, rec.DataOffset.get(), rec.DataLength.get()};
      if (!ReadPart(data, part, buf)) {
        r = p::kDosDiskRead;
        LogFileError("Cannot read", data.path(), r);
        break;
      }
      // The data closes up over dropped records, so offsets are given anew: with parts of 100, 50
      // and 30 bytes and the second dropped, the third moves from 150 to 100. Only the copy in
      // memory changes; the old index stays valid until the commit.
      rec.DataOffset = static_cast<std::int32_t>(newDataSize);
      if ((r = SpoolWrite(newData, buf.data(), buf.size())) != p::kDosOk ||
          (r = SpoolWrite(newIndex, &rec, kRecordSize)) != p::kDosOk) {
        LogFileError("Cannot write the new Internet spool in", p::DirPart(index.path()), r);
        break;
      }
      newDataSize += buf.size();
      ++kept;
    }
  }
  return r == p::kDosOk;
}

// ---- Requests ----

std::vector<std::string_view> TextLines(std::string_view text) {
  // The lines are views into text, which has to outlive them. CR and LF each end a line, so
  // "a\r\nb" gives "a", an empty line and "b"; the callers skip empty ones. Empty text gives no
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The request of one body line, or empty.
std::string RequestOfLine(std::string_view line) {
  const std::string trimmed = TrimCopy(line);
  // At least one character must follow "FREQ", so rest is not empty when its front is read below.
  if (trimmed.size() <= 4 || UpperStr(trimmed.substr(0, 4)) != "FREQ") return {};
  std::string_view rest = std::string_view(trimmed).substr(4);
  // Demands a separator right after the word, so "FREQUENT" is no request. "freq: = FILES" gives
  // "FILES", and "FREQ:" alone gives an empty request.
  if (rest.front() != ' ' && rest.front() != ':' && rest.front() != '=') return {};
  const std::size_t start = rest.find_first_not_of(" :=");
  return start == std::string_view::npos ? std::string() : std::string(rest.substr(start));
}

// The common end of both send functions, which set the addresses and the tagged flag beforehand.
// The sender name and subject they left empty are filled here, the subject with the file's name
// without its directory.
bool PostFileMail(PacketRecord& rec, const std::string& path) {
  rec.Flavours.Add(FlavourType::Attach);
  rec.FromName = Setup.SysopName.view();
  rec.Subject = p::NamePart(path);
  rec.AttachPaths = {path};
  TextFile work;
  OpenMsgWorkFile(work, true);
  return PostMessage(rec, work, false, MsgBaseType::Internet, false, -1, true, Setup.TearLine);
}

}  // namespace

// ---------------------------------------------------------------------------

bool OpenSpool(p::File& data, p::File& index, const std::string& dir, bool create) {
  const SpoolNames names = NamesIn(dir);
  // Has to come before the opens: finishing a purge can replace or remove the very files that are
  // opened next.
  int r = FinishBaseRewrite(names.marker, {names.data, names.index}, true);
  if (r != p::kDosOk) {
    LogFileError("Cannot finish the purge of the Internet spool in", dir, r);
    return false;
  }
  // Follows the file being opened, so that the log names the one that failed.
  const std::string* failed = &names.data;
  r = OpenOne(data, names.data, create);
  if (r == p::kDosOk) {
    failed = &names.index;
    r = OpenOne(index, names.index, create);
  }
  if (r == p::kDosOk) return true;
  // Without create, an absent file just means that nothing is spooled, so it is not logged.
  if (create || r != p::kDosFileNotFound) LogFileError("Cannot open", *failed, r);
  CloseSpool(data, index);
  return false;
}

// Can be called with either file closed, as happens when OpenSpool got only the first one open.
void CloseSpool(p::File& data, p::File& index) {
  if (data.IsOpen()) data.Close();
  if (index.IsOpen()) index.Close();
}

namespace {

// The SenderCrc of a mail from that address.
std::uint32_t SpoolSenderCrc(std::string_view fromAddr) { return StrCrc32(UpperStr(fromAddr)); }

}  // namespace

// Decides the outcome in r: once a step fails the later writes are skipped, and the sizes taken at
// the start serve to undo what was written.
bool AddToSpool(const vdSMTPobj& mail, InternetMessageType type, const std::string& dir) {
  if ((type != imt_File && type != imt_Normal) || (mail.PartLength != 0 && !mail.PartBuffer) ||
      mail.PartLength > kPartBufferSize) {
    LogLine(0, LogSet::Main, '?', "  Err : Not a file or message part; not spooled");
    return false;
  }
  // Only a file's name is cut and checked, since only that becomes a path later; a message's name
  // is kept as it came and just helps to tell groups apart.
  const std::string name(type == imt_File ? WithoutDirectory(mail.FileName) : std::string_view(mail.FileName));
  if (type == imt_File && !IsBareFileName(name)) {
    LogLine(0, LogSet::Main, '?', "  Err : No bare file name: " + CleanMailValue(mail.FileName) + "; not spooled");
    return false;
  }
  p::File data, index;
  if (!OpenSpool(data, index, dir)) return false;
  std::uint64_t dataSize = 0, indexSize = 0;
  int r = data.Size(dataSize);
  if (r == p::kDosOk) r = index.Size(indexSize);
  // A data file of 2147483000 bytes cannot take 1000 more, as the sum passes 2147483647. Reported
  // as a full disk, and nothing is written.
  if (r == p::kDosOk && dataSize + mail.PartLength > INT32_MAX) r = p::kDosDiskFull;  // offsets are 32-bit

  InternetFileRecord rec;
  // Done is not set below: the zeroing makes it false, so the part starts out as waiting.
  ZeroRecord(rec);
  rec.ReceivedTime = static_cast<std::int32_t>(GetCurrentFileTime());
  rec.FileName = name;
  rec.FileSize = mail.FileSize;
  rec.FileTime = DosDateTime::Of(static_cast<std::uint32_t>(mail.FileTime));
  rec.FileCrc = mail.FileCrc;
  rec.OrigAddress = mail.OrigAddress;
  rec.DestAddress = mail.DestAddress;
  rec.Subject = mail.MsgSubject;
  rec.ToName = mail.MsgTo;
  rec.FromName = mail.MsgFrom;
  rec.MsgDateText = mail.MsgDateText;
  rec.Flags = mail.MsgFlags;
  rec.PartNumber = mail.PartNumber;
  rec.PartCount = mail.PartCount;
  rec.MailType = type;
  rec.IdStamp = mail.IdStamp;
  rec.IdSerial = mail.IdSerial;
  // Taken over the address in upper case, so a sender whose address changes only in case stays in
  // the same group.
  rec.SenderCrc = SpoolSenderCrc(mail.FromAddr);
  rec.DataOffset = static_cast<std::int32_t>(dataSize);
  rec.DataLength = mail.PartLength;

  // The data first: an index record never points at bytes that are not there.
  // A cut-off record left by a killed run is written over.
  if (r == p::kDosOk && mail.PartLength != 0) r = SpoolWriteAt(data, dataSize, mail.PartBuffer->data(), mail.PartLength);
  // Forces the data to disk before the index record is written; without it a crash could leave the
  // record but not its bytes.
  if (r == p::kDosOk) r = data.Sync();
  // Rounds down to a whole record: with an index of 3000 bytes the new record starts at 2680, over
  // the 320 bytes of a cut-off one.
  if (r == p::kDosOk) r = SpoolWriteAt(index, indexSize / kRecordSize * kRecordSize, &rec, kRecordSize);
  if (r == p::kDosOk) r = index.Sync();
  if (r != p::kDosOk) {
    LogFileError("Cannot write the Internet spool in", dir, r);
    // The index is cut back first, so that no record refers to data already removed.
    index.TruncateTo(indexSize);
    data.TruncateTo(dataSize);
  }
  // Both are closed before either result is looked at, so an error of the first does not leave the
  // second open. A failed close makes the part count as not spooled.
  const int cd = data.Close(), ci = index.Close();
  if (r == p::kDosOk && (cd != p::kDosOk || ci != p::kDosOk)) {
    LogFileError("Cannot write the Internet spool in", dir, r = cd != p::kDosOk ? cd : ci);
  }
  return r == p::kDosOk;
}

namespace {

// True when parts 1 to count are present; false for a count of 0 or above
// kMaxMailParts.
bool AllPartsPresent(const SpoolPartTable& table, std::uint16_t count) {
  // The bounds come first because count is used as an index into the table, which ends at
  // kMaxMailParts.
  if (count == 0 || count > kMaxMailParts) return false;
  for (std::uint16_t n = 1; n <= count; ++n)
    if (!table[n].present) return false;
  return true;
}

// Sets Done of the index record in place.
bool MarkSpoolDone(p::File& index, std::uint32_t record) {
  InternetFileRecord rec;
  std::size_t got = 0;
  const std::uint64_t at = std::uint64_t{record} * kRecordSize;
  // The whole record is read first to make sure that it exists; a write past the end would
  // otherwise lengthen the index.
  int r = index.ReadAt(at, &rec, kRecordSize, &got);
  if (r == p::kDosOk && got != kRecordSize) r = p::kDosDiskRead;
  rec.Done = true;
  // Only the Done field is written, not the record just read. It lies at offset 0, so its position
  // is that of the record.
  if (r == p::kDosOk) r = SpoolWriteAt(index, at, &rec.Done, sizeof rec.Done);
  if (r != p::kDosOk) LogFileError("Cannot mark a part done in", index.path(), r);
  return r == p::kDosOk;
}

// Rebuilds the group whose first part is first from the parts of the table;
// true when it was rebuilt and its parts marked done. A file ("  Creating
// file " + name) is written under a work name in the inbound, checked
// against FileSize (and FileCrc when given), given the sender's file time
// and the mode of a plain new file, and renamed to its name without
// replacing anything: a taken name or a mismatch keeps the parts waiting
// ("!"). A message ("  Creating message from " + name) is posted as netmail;
// its parts stay waiting when that fails.
bool CreateFromSpool(p::File& data, p::File& index, const InternetFileRecord& first, const SpoolPartTable& table,
                     const std::string& inboundDir) {
  std::uint64_t dataSize = 0;
  const std::uint16_t count = first.PartCount.get();
  // Tests the group against the data file as it is now, before a work file is created or a message
  // begun.
  if (!AllPartsPresent(table, count) || data.Size(dataSize) != p::kDosOk) return false;
  for (std::uint16_t n = 1; n <= count; ++n)
    if (!PartInData(table[n].offset, table[n].length, dataSize)) return false;
  if (first.MailType == imt_File) return RebuildFile(data, index, first, table, inboundDir);
  return RebuildMessage(data, index, first, table);
}

}  // namespace

void ScanSpool(const std::string& spoolDir, const std::string& inboundDir) {
  LogLine(0, LogSet::Main, '#', "Scanning Internet spool file");
  p::File data, index;
  if (!OpenSpool(data, index, spoolDir, false)) return;
  std::uint64_t dataSize = 0;
  if (data.Size(dataSize) != p::kDosOk) return;

  // One pass over the index gathers every group.
  std::unordered_map<GroupKey, Group, GroupKeyHash> groups;
  const std::uint64_t count = RecordCount(index);
  std::vector<InternetFileRecord> block;
  std::uint64_t damaged = 0;
  for (std::uint64_t at = 0; at < count; at += kRecordBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRecordBlock, count - at));
    if (!ReadRecords(index, at, n, block)) {
      LogFileError("Cannot read", index.path(), p::kDosDiskRead);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const InternetFileRecord& r = block[i];
      bool bad = false;
      if (!UsablePart(r, dataSize, bad)) {
        // Adds 1 for a damaged record and 0 for a done one.
        damaged += bad;
        continue;
      }
      const std::uint32_t recordNo = static_cast<std::uint32_t>(at + i);
      GroupKey key{r.IdStamp.get(), r.SenderCrc.get(), AddressKey(r.OrigAddress), r.MailType, r.PartCount.get(),
                   r.FileName.str()};
      Group& g = groups[std::move(key)];
      // One entry more than there are parts, so that part n sits at index n. Each record of the
      // group has the same count through the key, and UsablePart has checked the part number
      // against it.
      if (g.parts.empty()) g.parts.resize(std::size_t{r.PartCount.get()} + 1);
      // Records are read in order of arrival, so a later copy simply overwrites an earlier one;
      // both numbers stay in records for the marking at the end.
      g.parts[r.PartNumber.get()] = SpoolPart{true, recordNo, r.DataOffset.get(), r.DataLength.get()};
      g.records.push_back(recordNo);
      if (r.PartNumber.get() == 1) {
        g.hasFirst = true;
        g.firstRecord = recordNo;
        g.first = r;
      }
    }
  }
  if (damaged != 0)
    LogLine(0, LogSet::Main, '?', "  " + std::to_string(damaged) + " damaged records of " + index.path() + " skipped");

  // Pointers into the map are enough, as nothing is added to it from here on.
  std::vector<Group*> complete;
  for (auto& [key, g] : groups)
    if (g.hasFirst && std::all_of(g.parts.begin() + 1, g.parts.end(), [](const SpoolPart& s) { return s.present; }))
      complete.push_back(&g);
  // The map has no useful order of its own; sorting by the record of part 1 makes the order of
  // rebuilding repeatable.
  std::sort(complete.begin(), complete.end(), [](const Group* a, const Group* b) { return a->firstRecord < b->firstRecord; });
  SpoolPartTable table;
  for (Group* g : complete) {
    // Cleared for each group, or entries of a longer group before it would remain behind a shorter
    // one.
    table.fill(SpoolPart{});
    std::copy(g->parts.begin(), g->parts.end(), table.begin());
    // A group that fails keeps its parts waiting and does not stop the others.
    if (!CreateFromSpool(data, index, g->first, table, inboundDir)) continue;
    // Records that a later copy of the same part replaced go with the group.
    const auto used = [&](std::uint32_t rec) {
      // Starts at entry 1 because the unused entry 0 carries record number 0, which would make the
      // real record 0 look used.
      return std::any_of(table.begin() + 1, table.begin() + static_cast<std::ptrdiff_t>(g->parts.size()),
                         [rec](const SpoolPart& s) { return s.record == rec; });
    };
    // If records 4 and 9 both hold part 2, the table has 9, which the rebuild marked; 4 is marked
    // here. Left alone, it would wait as a stray part of a finished group.
    for (std::uint32_t rec : g->records)
      if (!used(rec)) MarkSpoolDone(index, rec);
  }
}

void PurgeSpool(const std::string& spoolDir) {
  p::File data, index;
  if (!OpenSpool(data, index, spoolDir, false)) return;
  const SpoolNames names = NamesIn(spoolDir);
  // Both new files belong to one rewrite under one marker, so data and index change together; new
  // offsets with old data would point at the wrong bytes.
  TBaseRewrite rewrite(names.marker);
  p::File* newData = nullptr;
  p::File* newIndex = nullptr;
  int r = rewrite.AddFile(data.path(), "", newData);
  if (r == p::kDosOk) r = rewrite.AddFile(index.path(), "", newIndex);
  if (r != p::kDosOk) {
    LogFileError("Cannot create the new Internet spool in", spoolDir, r);
    return;
  }
  LogLine(0, LogSet::Main, '#', "Purging Internet spool file");
  std::uint64_t kept = 0;
  // Returns without a commit, so the old pair remains the valid one.
  if (!CopyKeptRecords(data, index, *newData, *newIndex, rewrite, kept)) return;
  // The names are copied while the old pair is still open; both files are closed before the commit
  // replaces or drops them.
  const std::string dataName = data.path(), indexName = index.path();
  CloseSpool(data, index);
  if (kept == 0) {
    // Nothing left: no spool files at all.
    rewrite.Abort();
    // A second rewrite on the same marker removes both files as one step, instead of putting two
    // empty ones in place.
    TBaseRewrite remove(names.marker);
    remove.DropFile(dataName, "");
    remove.DropFile(indexName, "");
    r = remove.Commit(false);
  } else {
    r = rewrite.Commit(false);
  }
  if (r != p::kDosOk) LogFileError("Cannot put the purged Internet spool in place in", spoolDir, r);
}

// ---------------------------------------------------------------------------

bool SendFileToNode(const std::string& path, bool tagged, const NodeMGRrec& node) {
  // The netmail addresses are the first own address and the node's; the mail itself goes to
  // EmailAddr.
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[0], node.Address, "", node.SysopName.view(), "");
  rec.EmailAddr = node.InetAddress.view();
  rec.TaggedMail = tagged;
  return PostFileMail(rec, path);
}

// There is no node here, so the system's own first address stands as sender and receiver, and only
// EmailAddr says where the file goes.
bool SendFileToAddress(const std::string& path, const std::string& address) {
  PacketRecord rec;
  InitPacketRecord(rec, Setup.Akas[0], Setup.Akas[0], "", "", "");
  rec.EmailAddr = address;
  rec.TaggedMail = false;
  return PostFileMail(rec, path);
}

// ---------------------------------------------------------------------------

std::string VirfRequestPath() { return SetupDir + std::string(kVirfName); }

void SetVirfRequestHook(std::function<bool()> hook) { g_virfHook = std::move(hook); }

bool WriteVirfRequest(const SMTPobj& mail) {
  const std::string path = VirfRequestPath();
  p::RemoveFile(path);  // the request of a run that stopped early is not this one
  // The address line is written even when the mail has no body or no request in it, so the
  // processor can rely on the first line.
  std::string text = mail.FromAddr + "\n";
  if (mail.Body)
    for (std::string_view line : TextLines(mail.Body->text())) {
      const std::string request = RequestOfLine(line);
      if (!request.empty()) text += request + "\n";
    }
  p::File f;
  int r = f.CreateNew(path, 0600);
  // Remembers whether this call made the file: on an error only then is it removed, not one that
  // somebody else put there.
  const bool created = r == p::kDosOk;
  if (created) r = SpoolWrite(f, text.data(), text.size());
  const int c = created ? f.Close() : p::kDosOk;
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) {
    LogFileError("Cannot write", path, r);
    if (created) p::RemoveFile(path);
  }
  return r == p::kDosOk;
}

namespace {

// Sends the files of the response list in VIRF.$$$: "  Encoding file: " +
// path; tagged to node when it is given and asks for tagged file requests
// (byte 352), otherwise plain to fromAddr; a "-" or "^" line's file is
// erased once it went out whole. VIRF.$$$ is erased at the end.
void SendRequestedFiles(const std::string& fromAddr, const NodeMGRrec* node) {
  // Expects the processor's response list in VIRF.$$$; AnswerMailFileRequest calls it only after
  // the hook has returned true.
  const std::string path = VirfRequestPath();
  std::string list;
  const int r = p::ReadWholeFile(path, list);
  if (r != p::kDosOk) {
    LogFileError("Cannot read", path, r);
    return;
  }
  for (std::string_view line : TextLines(list)) {
    if (line.empty()) continue;
    // "-/out/a.zip" sends /out/a.zip and erases it afterwards; with "+" or no sign in front the
    // file stays. Only one leading sign is taken off.
    const bool erase = line.front() == '-' || line.front() == '^';
    if (erase || line.front() == '+') line.remove_prefix(1);
    if (line.empty()) continue;
    const std::string file(line);
    LogLine(0, LogSet::Main, '#', "  Encoding file: " + file);
    const bool sent = node != nullptr && node->InetEncodeFreq ? SendFileToNode(file, true, *node)
                                                              : SendFileToAddress(file, fromAddr);
    // A file that could not be sent is kept in spite of its sign, and the list goes on with the
    // next line.
    if (erase && sent) EraseFile(file);
  }
  p::RemoveFile(path);
}

}  // namespace

void AnswerMailFileRequest(const SMTPobj& mail) {
  // Tested first because the address goes into VIRF.$$$ as a line of its own and later becomes the
  // destination of the files.
  if (!IsPlainMailAddress(mail.FromAddr)) {
    LogLine(0, LogSet::Main, '?',
            "  File request from " + CleanMailValue(mail.FromAddr) + " not answered: no plain e-mail address");
    return;
  }
  // The request processor looks up nodes of its own: the requester's is kept.
  FindNodeByEmail(mail.FromAddr);
  // The result of the lookup is in shared variables, which is why the record is copied before the
  // hook runs.
  const bool found = NodeFound && CurNode;
  NodeMGRrec node{};
  if (found) node = *CurNode;
  if (!WriteVirfRequest(mail)) return;
  // No hook counts the same as one that reports failure. Sending now would take request lines for
  // paths.
  if (!g_virfHook || !g_virfHook()) {
    // What is left in VIRF.$$$ may still be the requester's own lines.
    p::RemoveFile(VirfRequestPath());
    LogLine(0, LogSet::Main, '?', "  File request from " + mail.FromAddr + " not answered");
    return;
  }
  SendRequestedFiles(mail.FromAddr, found ? &node : nullptr);
}

// ---------------------------------------------------------------------------

void SetSpoolWriteFaultForTests(unsigned failAtWrite) {
  // The count restarts with each call: with 2, the first write passes, the second fails and later
  // ones pass again.
  g_faultAt = failAtWrite;
  g_writes = 0;
}

void ResetIntSpoolForTests() {
  g_virfHook = nullptr;
  SetSpoolWriteFaultForTests(0);
  ResetBusyFlagForTests();
}

}  // namespace veldra
