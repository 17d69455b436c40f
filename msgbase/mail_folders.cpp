/*
 * Keeps the small files beside a client's mail files in step with the mail: drops lines or
 * entries, shifts stored offsets, and appends Outlook Express records and index entries. The
 * removers collect what stays in memory and go through RewriteMailFile only when something really
 * changes, while additions are written in place at the end of the file. Outlook index entries are
 * parsed by ParseOutlookIndexEntry and built by OutlookIndexEntryBytes, which share one test for
 * the optional block. The SOUP functions only read. The test counters are plain globals changed by
 * rewrites, so rewrites on several threads at once would race on them.
 */
#include "msgbase/mail_folders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bare_name.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Number of the write that is to fail, counted across all rewrites since
// SetMailRewriteFaultForTests, not per file.
unsigned g_rewriteFaultAt = 0;  // 0: off
unsigned g_rewriteWrites = 0;
unsigned g_rewrites = 0;  // RewriteMailFile calls, for tests

std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }


// The lines of a text, each with its LF (the last one may lack it).
std::vector<std::string_view> SplitKeepingLf(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb" gives "a\n" and "b";
  // an empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// Rewrites a list file without the lines that drop() picks; nothing happens
// when it picks none.
void DropListLines(const std::string& path, const std::function<bool(std::string_view)>& drop) {
  // A list that can't be read, a missing one included, counts as having nothing to drop. The
  // buffer has to stay unchanged during the loop because the line views point into it.
  std::string old;
  if (p::ReadWholeFile(path, old) != p::kDosOk) return;
  std::string kept;
  bool dropped = false;
  for (std::string_view line : SplitKeepingLf(old)) {
    // Only this copy loses its CR and LF for the test; the line itself is kept with its own
    // ending, so lines that stay are unchanged byte for byte.
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (drop(text)) {
      dropped = true;
      continue;
    }
    kept.append(line);
  }
  if (dropped) RewriteMailFile(path, [&](const MailWrite& write) { return write(kept); });
}

// The first matching line decides: "0000001<TAB>Email" becomes "0000001 Email", matches " EMAIL"
// and gives "0000001.MSG". If that line's name is unusable, the result is empty and later lines
// are not tried.
std::string SoupListMailFile(const char* listName, bool replies) {
  std::string dir = Setup.Mail.InboxPath.str();
  AddTrailingSeparator(dir, '/');
  TextFile list;
  list.Assign(MailFilePath(dir, listName));
  if (OpenTextRetry(list, false) != p::kDosOk) return {};
  std::string line, result;
  while (!TextEof(list)) {
    TextReadLine(list, line);
    ReplaceChars(line, MakeCharSet("\t"), ' ');
    const std::string upper = UpperStr(line);
    // The replies search starts at index 1, so a blank at the very start of the line can't begin
    // the match. An AREAS match at index 0 is possible, but then the first word is empty and is
    // refused below.
    const bool hit = replies ? upper.find(" MAIL", 1) != std::string::npos : upper.find(" EMAIL") != std::string::npos;
    if (!hit) continue;
    std::string name = line.substr(0, line.find(' '));
    // The name comes from the packet's list, so it is accepted only as a bare file name, without a
    // path.
    if (name.empty() || !IsBareFileName(name + ".MSG")) {
      LogLine(0, LogSet::Main, '!', std::string("SOUP ") + listName + " names no usable message file: \"" + name + "\"");
      break;
    }
    result = name + ".MSG";
    break;
  }
  list.Close();
  return result;
}

// Block sizes of an index entry on disk.
constexpr std::size_t kBlockAB = 28 + 166, kBlockC = 184, kBlockD = 18, kBlockCAt = 194, kBlockDAt = 378;

// Declared early because the parser below needs it; the definition stands with the other Outlook
// code.
bool OutlookEntryHasBlockC(const ol_indexrecord& entry);

// Reads one entry piece by piece through read(dest, n), which must deliver exactly n bytes or
// return false. After a false result the entry may be partly filled.
template <class Read>
bool ParseOutlookIndexEntry(Read&& read, ol_indexrecord& entry) {
  // Zeroing first leaves block C as zeros when the entry on disk has none.
  ZeroRecord(entry);
  auto* raw = reinterpret_cast<std::uint8_t*>(&entry);
  // Blocks A and B must come first: the two fields that tell whether block C follows lie in them.
  if (!read(raw, kBlockAB)) return false;
  std::size_t total = kBlockAB;
  if (OutlookEntryHasBlockC(entry)) {
    if (!read(raw + kBlockCAt, kBlockC)) return false;
    total += kBlockC;
  }
  if (!read(raw + kBlockDAt, kBlockD)) return false;
  total += kBlockD;
  char text[256];
  for (PStr<255>& s : entry.Strings) {
    U32le length;
    if (!read(&length, 4)) return false;
    const std::uint32_t l = length.get();
    // The stored length counts the closing zero byte, so 256 is the most that fits text and a
    // 255-character string. Both 0 and 1 give an empty string.
    if (l > 256 || !read(text, l)) return false;
    s.assign(std::string_view(text, l ? l - 1 : 0));
    total += 4 + l;
  }
  // The stored entry length serves as a check on the parse. Without block C and with nine empty
  // strings of length 1, total is 194 + 18 + 9 * 5 = 257; a stored 260 leaves 3 padding bytes.
  // Anything outside 0-3 means the entry is not understood.
  const std::int64_t padding = static_cast<std::int64_t>(entry.EntryLength.get()) - static_cast<std::int64_t>(total);
  if (padding < 0 || padding > 3) return false;
  std::uint8_t zeros[3];
  return read(zeros, static_cast<std::size_t>(padding));
}

}  // namespace

// ---- Shared helpers ----

std::string CleanMailValue(std::string_view value, char also) {
  std::string out(value);
  for (char& c : out) {
    // Compared as unsigned, since with a signed char the bytes from 128 up would be negative, fall
    // below 32 and turn into blanks.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || (also != '\0' && c == also)) c = ' ';
  }
  return out;
}

// Nothing is put between the two parts, so dir must already end in its separator.
std::string MailFilePath(const std::string& dir, const std::string& name) { return ResolveFileName(dir + name); }

// The result of fill becomes the result of the content callback, so fill must stop at the first
// failing write and return its code.
int RewriteMailFile(const std::string& path, const std::function<int(const MailWrite&)>& fill) {
  ++g_rewrites;
  int r = p::ReplaceFileAtomically(path, [&](p::File& out) {
    MailWrite write = [&](std::string_view data) {
      // Returns before anything of this piece is written. The counter advances only while a fault
      // is set.
      if (g_rewriteFaultAt != 0 && ++g_rewriteWrites == g_rewriteFaultAt) return static_cast<int>(p::kDosDiskWrite);
      return out.Write(data.data(), data.size());
    };
    return fill(write);
  });
  if (r != p::kDosOk) LogLine(0, LogSet::Main, '!', "Cannot rewrite " + path + ": " + p::DosErrorText(r));
  return r;
}

bool AppendToMailFile(const std::string& path, std::string_view data) {
  p::File f;
  int r = f.OpenAppend(path, true);
  // A missing directory is created and the open tried once more; other open errors are not
  // retried.
  if (r == p::kDosPathNotFound && MakeDirPath(p::DirPart(path))) r = f.OpenAppend(path, true);
  if (r != p::kDosOk) {
    LogLine(0, LogSet::Main, '!', "Cannot open " + path + ": " + p::DosErrorText(r));
    return false;
  }
  // Remembered so that a partly written piece can be cut off again.
  const std::uint64_t before = f.Position();
  r = f.Write(data.data(), data.size());
  if (r != p::kDosOk) f.TruncateTo(before);
  const int c = f.Close();
  // The file is closed before an error is raised, and a write error takes precedence over the
  // result of closing.
  CheckResult(r != p::kDosOk ? r : c, "Write " + path);
  return true;
}

unsigned MailRewritesForTests() { return g_rewrites; }

// Starts all counting afresh. With 2, RemoveEudoraInToc writes its header and then fails on the
// entries; call it with 0 to switch the fault off.
void SetMailRewriteFaultForTests(unsigned failAtWrite) {
  g_rewriteFaultAt = failAtWrite;
  g_rewriteWrites = 0;
  g_rewrites = 0;
}

// ---- SOUP ----

std::string SoupAreasMailFile() { return SoupListMailFile("AREAS", false); }
std::string SoupRepliesMailFile() { return SoupListMailFile("REPLIES", true); }

bool ReadSoupLength(p::File& file, std::int64_t pos, std::uint32_t& length) {
  std::uint8_t b[4];
  std::size_t got = 0;
  // A negative position is refused before the cast, which would turn it into a huge offset. On
  // failure length keeps its old value.
  if (pos < 0 || file.ReadAt(static_cast<std::uint64_t>(pos), b, 4, &got) != p::kDosOk || got < 4) return false;
  // The first byte is the highest: 00 00 01 2C gives 300.
  length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  return true;
}

// ---- Eudora ----

EudoraTocHeader NewEudoraOutTocHeader() {
  EudoraTocHeader h;
  // Leaves Count and every byte not set below at zero. The offsets in the table all lie before
  // Count at 102.
  ZeroRecord(h);
  auto* b = reinterpret_cast<std::uint8_t*>(&h);
  std::memcpy(b + 8, "Out", 3);
  static constexpr std::pair<int, std::uint8_t> kBytes[] = {{0, 48},  {2, 8},   {40, 1},  {46, 65}, {48, 70},
                                                            {50, 38}, {51, 2},  {52, 149}, {53, 1}, {70, 2},
                                                            {72, 2},  {84, 140}};
  for (const auto& [at, value] : kBytes) b[at] = value;
  return h;
}

std::string EudoraTocDateText(const VDDateTime& now, std::string_view dateText) {
  const int hour = now.Hour.get() % 24;
  // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM is chosen from the 24-hour value.
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  std::string s = FormatTimeMacros(static_cast<std::uint16_t>(twelve), now.Min.get(), 0, "%hh%:%mm%");
  s += hour >= 12 ? " PM " : " AM ";
  s += FormatDateMacros(now.Year.get(), now.Month.get(), now.Day.get(), "%dd%-%mm%-%yy%");
  // The blank is taken along: "14:05:00 +0200" adds " +0200". Without a blank no zone is added.
  const std::size_t blank = dateText.rfind(' ');
  if (blank != std::string_view::npos) s += dateText.substr(blank);
  return s;
}

void RemoveEudoraInToc(const std::string& dir, std::int32_t msgPos, std::int32_t removedLength) {
  RemoveEudoraInToc(dir, {{msgPos, removedLength}});
}

// Each entry is tested against the cuts by its old offset. With cuts (100, 50) and (300, 20), the
// entry at 200 moves to 150, the one at 300 is dropped and the one at 400 moves to 330.
void RemoveEudoraInToc(const std::string& dir, const std::vector<std::pair<std::int32_t, std::int32_t>>& cuts) {
  if (cuts.empty()) return;
  const std::string path = MailFilePath(dir, "IN.TOC");
  std::string old;
  if (p::ReadWholeFile(path, old) != p::kDosOk || old.size() < sizeof(EudoraTocHeader)) return;
  EudoraTocHeader header;
  std::memcpy(&header, old.data(), sizeof header);
  std::string entries;
  std::uint16_t count = 0;
  bool dropped = false, moved = false;
  std::size_t at = sizeof header;
  for (; at + sizeof(EudoraTocEntry) <= old.size(); at += sizeof(EudoraTocEntry)) {
    EudoraTocEntry e;
    std::memcpy(&e, old.data() + at, sizeof e);
    const std::int32_t offset = e.Offset.get();
    std::int64_t before = 0;  // bytes removed in front of the message
    bool cut = false;
    for (const auto& [pos, length] : cuts) {
      // Stops at the first cut behind the message, which is why the cuts must be in ascending
      // order.
      if (pos > offset) break;
      if (pos == offset) cut = true;
      else before += length;
    }
    if (cut) {
      dropped = true;
      continue;
    }
    if (before != 0) {
      e.Offset.set(static_cast<std::int32_t>(offset - before));
      moved = true;
    }
    entries += Bytes(&e, sizeof e);
    ++count;
  }
  // The loop ends at the first byte not covered by a whole entry, at most the end of the file, so
  // this may append nothing.
  entries.append(old, at, std::string::npos);  // a torn last entry stays as it was
  if (!dropped && !moved) return;
  // The count is taken from the entries kept, not from the old header; a torn last entry is not
  // counted.
  header.Count.set(count);
  RewriteMailFile(path, [&](const MailWrite& write) {
    int r = write(Bytes(&header, sizeof header));
    return r != p::kDosOk ? r : write(entries);
  });
}

// ---- PMMail and MR/2 ICE ----

void RemovePmmailFolderBag(const std::string& dir, const std::string& fileName) {
  DropListLines(MailFilePath(dir, "FOLDER.BAG"), [&](std::string_view line) {
    // Skips ten fields with their separators. A line with fewer than eleven closed fields never
    // matches and is therefore kept.
    for (int field = 1; field < 11; ++field) {
      const std::size_t sep = line.find(kBagSeparator);
      if (sep == std::string_view::npos) return false;
      line.remove_prefix(sep + 1);
    }
    const std::size_t sep = line.find(kBagSeparator);
    return sep != std::string_view::npos && SameTextNoCase(line.substr(0, sep), fileName);
  });
}

// "NAME EXT" of MR2I.OUT's first field.
std::string Mr2iName(const std::string& fileName) {
  // Splits at the first dot and keeps at most three characters after it: "12.MSG" gives "12 MSG".
  // Without a dot the name just gets a blank.
  const std::size_t dot = fileName.find('.');
  if (dot == std::string::npos) return fileName + " ";
  return fileName.substr(0, dot) + " " + fileName.substr(dot + 1, 3);
}

void RemoveMr2iOut(const std::string& dir, const std::string& fileName) {
  const std::string key = TrimCopy(Mr2iName(fileName));
  // A key longer than the 39-column field needs a wider slice, or it could never match. Trimming
  // both sides removes the alignment blanks before they are compared.
  const std::size_t width = std::max<std::size_t>(39, key.size());
  DropListLines(MailFilePath(dir, "MR2I.OUT"), [&](std::string_view line) {
    return SameTextNoCase(TrimCopy(line.substr(0, width)), key);
  });
}

// ---- Outlook Express ----

namespace {

// The reader and the writer both ask this, so they agree on the layout. A zeroed record has 0 in
// Byte34 and so counts as having block C; the byte must be set before writing an entry without it.
bool OutlookEntryHasBlockC(const ol_indexrecord& entry) {
  return entry.Kind.get() == 2 || (entry.Byte34 != '(' && entry.Byte34 != ' ');
}

}  // namespace

std::string OutlookIndexName(const std::string& folderFile) { return UpToLastChar(folderFile, '.', 1) + "IDX"; }

bool ReadOutlookIndexHeader(p::File& index, ol_indexheader& header) {
  std::size_t got = 0;
  return index.ReadAt(0, &header, sizeof header, &got) == p::kDosOk && got == sizeof header;
}

bool WriteOutlookIndexHeader(p::File& index, ol_indexheader& header) {
  std::uint64_t size = 0;
  // The size is taken from the file as it is now, so entries must be written before the header.
  // Count is left as the caller set it.
  if (index.Size(size) != p::kDosOk) return false;
  std::memcpy(header.Signature, "JMF9", 4);
  header.Version.set(0x00010004);
  // An index that is still empty is recorded with the size of the header about to be written, 80.
  header.FileSize.set(static_cast<std::int32_t>(std::max<std::uint64_t>(size, sizeof header)));
  header.Field16.set(1);
  header.Field20.set(0x00010010);
  return index.WriteAt(0, &header, sizeof header) == p::kDosOk;
}

bool ReadOutlookIndexEntry(p::File& index, ol_indexrecord& entry) {
  return ParseOutlookIndexEntry(
      [&](void* dest, std::size_t n) {
        std::size_t got = 0;
        // Empty strings and absent padding ask for 0 bytes, which succeeds without a read; a short
        // read counts as failure.
        return n == 0 || (index.Read(dest, n, &got) == p::kDosOk && got == n);
      },
      entry);
}

// Nine empty strings without block C give strings = 9 and unpadded = 194 + 18 + 36 + 9 = 257. The
// entry is then stored with 3 padding bytes as 260, with StringPartLength 67 and Field28 226 if
// that was 0.
std::string OutlookIndexEntryBytes(ol_indexrecord& entry) {
  std::uint32_t strings = 0;
  for (const PStr<255>& s : entry.Strings) strings += static_cast<std::uint32_t>(s.size()) + 1;
  const bool blockC = OutlookEntryHasBlockC(entry);
  const std::uint32_t unpadded =
      static_cast<std::uint32_t>(kBlockAB + kBlockD + (blockC ? kBlockC : 0)) + 9 * 4 + strings;
  const std::uint32_t padding = unpadded % 4 ? 4 - unpadded % 4 : 0;
  entry.EntryLength.set(static_cast<std::int32_t>(unpadded + padding));
  entry.StringPartLength.set(static_cast<std::int32_t>(strings + 58));
  // A value already present is kept, so entries read from an index and written again don't lose
  // theirs.
  if (entry.Field28.get() == 0) entry.Field28.set(unpadded - 31);
  const auto* raw = reinterpret_cast<const char*>(&entry);
  // The raw bytes are copied only after the length fields above are set, since those fields lie in
  // these blocks.
  std::string out(raw, kBlockAB);
  if (blockC) out.append(raw + kBlockCAt, kBlockC);
  out.append(raw + kBlockDAt, kBlockD);
  for (const PStr<255>& s : entry.Strings) {
    U32le l;
    l.set(static_cast<std::uint32_t>(s.size()) + 1);
    out += Bytes(&l, 4);
    out += s.view();
    out += '\0';
  }
  out.append(padding, '\0');
  return out;
}

// The index must already have its header, because the entry goes to the current end of the file.
// EntryPos is not filled in here, so the caller sets it beforehand.
bool AppendOutlookIndexEntry(p::File& index, ol_indexrecord& entry) {
  const std::string bytes = OutlookIndexEntryBytes(entry);
  std::uint64_t size = 0;
  if (index.Size(size) != p::kDosOk || index.WriteAt(size, bytes.data(), bytes.size()) != p::kDosOk) return false;
  ol_indexheader header;
  if (!ReadOutlookIndexHeader(index, header)) return false;
  // Counted only after the entry's bytes are written, so a failed write leaves the count as it
  // was.
  header.Count.set(header.Count.get() + 1);
  if (!WriteOutlookIndexHeader(index, header)) return false;
  return index.Seek(size + bytes.size()) == p::kDosOk;
}

void RemoveOutlookIndexEntry(const std::string& dir, const std::string& folderFile, std::int32_t msgNumber) {
  const std::string path = MailFilePath(dir, OutlookIndexName(folderFile));
  p::File index;
  if (index.Open(path, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk) return;
  ol_indexheader header;
  std::uint64_t size = 0;
  if (!ReadOutlookIndexHeader(index, header) || index.Size(size) != p::kDosOk) return;
  // The folder keeps its records, so the entries keep their folder offsets;
  // only their own positions in the index move.
  std::string entries;
  int dropped = 0;
  CheckResult(index.Seek(sizeof header), "Seek " + path);
  std::uint64_t at = sizeof header;
  ol_indexrecord e;
  while (at < size && ReadOutlookIndexEntry(index, e)) {
    // Moves on only after a whole entry was read. When parsing fails, it still marks where the
    // unread tail begins.
    at = index.Position();
    if (e.MsgNumber.get() == msgNumber) {
      ++dropped;
      continue;
    }
    // The header plus the bytes kept so far give the new position. If the first of entries of 260,
    // 300 and 260 bytes is dropped, the second moves from 340 to 80 and the third from 640 to 380.
    e.EntryPos.set(static_cast<std::int32_t>(sizeof header + entries.size()));
    entries += OutlookIndexEntryBytes(e);
  }
  if (dropped == 0) return;
  std::string rest;
  if (at < size) {
    rest.resize(size - at);
    CheckResult(index.ReadAt(at, rest.data(), rest.size()), "Read " + path);  // an unreadable tail stays as it was
  }
  // Closed before the replacement, as some systems refuse to replace a file that is open.
  index.Close();
  // Subtracts the dropped entries instead of counting those kept, so entries counted in an
  // unreadable tail stay counted.
  header.Count.set(header.Count.get() - dropped);
  header.FileSize.set(static_cast<std::int32_t>(sizeof header + entries.size() + rest.size()));
  RewriteMailFile(path, [&](const MailWrite& write) {
    int r = write(Bytes(&header, sizeof header));
    if (r == p::kDosOk) r = write(entries);
    return r != p::kDosOk ? r : write(rest);
  });
}

// With 30 bytes of text, unpadded is 46, 2 zero bytes follow and recordLength becomes 48. Failed
// reads and writes go to CheckResult.
std::int32_t WriteOutlookMsgHeader(p::File& folder, std::int64_t recordPos, std::int32_t textLength,
                                   std::int32_t& recordLength) {
  const std::string name = folder.path();
  const std::int64_t unpadded = 16 + static_cast<std::int64_t>(textLength);
  const std::int64_t padding = unpadded % 4 ? 4 - unpadded % 4 : 0;
  std::uint64_t size = 0;
  CheckResult(folder.Size(size), "Size " + name);
  // The padding goes to the end of the file, so nothing may follow the text yet. The size is
  // raised with it, as the folder header stores the padded size.
  if (padding) {
    const char zeros[3] = {0, 0, 0};
    CheckResult(folder.WriteAt(size, zeros, static_cast<std::size_t>(padding)), "Write " + name);
    size += static_cast<std::uint64_t>(padding);
  }
  recordLength = static_cast<std::int32_t>(unpadded + padding);
  ol_msgfileheader header;
  CheckResult(folder.ReadAt(0, &header, sizeof header), "Read " + name);
  header.Count.set(header.Count.get() + 1);
  // The new record takes the next number after the last one given, independent of Count.
  header.LastNumber.set(header.LastNumber.get() + 1);
  header.FileSize.set(static_cast<std::int32_t>(size));
  CheckResult(folder.WriteAt(0, &header, sizeof header), "Write " + name);
  ol_msgrecheader record;
  record.Marker.set(kOutlookRecordMarker);
  record.Number.set(header.LastNumber.get());
  record.RecordLength.set(recordLength);
  record.TextLength.set(textLength);
  // Written last, over the place holder, so the marker appears only once the padding and the
  // folder header are in place.
  CheckResult(folder.WriteAt(static_cast<std::uint64_t>(recordPos), &record, sizeof record), "Write " + name);
  return header.LastNumber.get();
}

// The last number starts at 0, so the first record gets number 1. The file size stays 0 until
// WriteOutlookMsgHeader stores it.
bool WriteOutlookFolderHeader(p::File& folder) {
  ol_msgfileheader header;
  ZeroRecord(header);
  std::memcpy(header.Signature, "JMF6", 4);
  header.Version.set(0x00010003);
  return folder.WriteAt(0, &header, sizeof header) == p::kDosOk;
}

}  // namespace veldra
