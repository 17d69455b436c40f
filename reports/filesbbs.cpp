/*
 * Finds file entries and their descriptions in BBS databases and text lists behind one search
 * interface. Open looks up the area by its path and opens its database or list, or else FILES.BBS
 * in the area directory, and sets Kind. FindFirst and FindNext go through FindEntry, which lets
 * Kind choose the reader. The readers continue from the position kept in the open file, so a
 * search resumes behind the entry found last. BbsRecordFile gives the database readers records
 * through a cached block, and GetFileDescription runs the whole cycle for one name.
 */
#include "reports/filesbbs.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/wildcard.h"

namespace veldra {

namespace {

// Lines within a description are separated by this single character, whatever line ends the source
// file uses.
constexpr char kCR = '\r';
// One less than the buffer, which leaves room for the closing NUL.
constexpr std::size_t kDescMax = kStringRecordLimit - 1;
// About 64 KB of records per read, however small the records.
constexpr std::size_t kBlockBytes = 64 * 1024;
// A physical line of a text list is kept up to this many characters; the
// description it can feed holds no more.
constexpr std::size_t kLineKeep = 255 + kDescMax;
// Name, size and date are looked for in this many leading characters of a line; ReadTextEntry adds
// the rest to the description unparsed.
constexpr std::size_t kParsedLine = 255;

void SetDescription(filerecord& e, std::string_view text) {
  const std::size_t n = std::min(text.size(), kDescMax);
  std::memcpy(e.Description.data, text.data(), n);
  e.Description.data[n] = '\0';
}

void CopyEntry(filerecord& to, const filerecord& from) {
  to.Name = from.Name;
  to.Size = from.Size;
  to.Date = from.Date;
  to.CRC = from.CRC;
  // Copies the text and its NUL alone, so bytes behind them in the target keep their old values.
  std::memcpy(to.Description.data, from.Description.data, from.Description.length() + 1);
  to.ShortDescription = from.ShortDescription;
}

// Appends up to the description's capacity.
void AppendCapped(std::string& desc, std::string_view piece) {
  // Separators are added elsewhere without this cap, so desc may already be longer than kDescMax,
  // and the unsigned subtraction below would then wrap to a huge count.
  if (desc.size() >= kDescMax) return;
  desc.append(piece.substr(0, kDescMax - desc.size()));
}

void DropTrailingCRs(std::string& s) {
  while (!s.empty() && s.back() == kCR) s.pop_back();
}

bool Matches(std::string_view mask, const std::string& name) {
  // A record with an empty name is no entry, even for a mask that matches everything.
  return !name.empty() && WildcardMatch(mask, name);
}

// Up to most bytes of a description file from a byte offset, ended at the
// first NUL; empty for an offset outside the file.
std::string ReadText(BbsRecordFile& f, std::int64_t offset, std::size_t most) {
  if (offset < 0) return {};
  std::string buf(most, '\0');
  buf.resize(f.ReadBytes(static_cast<std::uint64_t>(offset), buf.data(), most));
  const std::size_t nul = buf.find('\0');
  if (nul != std::string::npos) buf.resize(nul);
  return buf;
}

// Extended lines behind a first line (kinds 7, 10, 14, 33): the first one
// joined by a blank or begun on a new line, each further one on a new line,
// empty ones left out.
void AppendExtendedLines(std::string& desc, const std::vector<std::string>& lines, bool joinWithBlank) {
  // For "Game" and the lines "", "v1" and "v2", joining with a blank gives "Game v1", CR, "v2";
  // without it a CR stands in place of the blank.
  bool first = true;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (first) {
      if (!desc.empty() && desc.back() != kCR) desc += joinWithBlank ? ' ' : kCR;
      first = false;
    } else {
      desc += kCR;
    }
    AppendCapped(desc, line);
  }
  // Once the text is full, a separator can be added without the line that should follow it; one
  // such CR is taken off.
  if (!desc.empty() && desc.back() == kCR) desc.pop_back();
}

std::vector<std::string> ReadLines(BbsRecordFile& f, std::int64_t first, std::int64_t count) {
  std::vector<std::string> lines;
  if (first < 0) return lines;
  ExtendedLineRec rec;
  for (std::int64_t i = 0; i < count; ++i) {
    // A count that runs past the end of the file yields the lines read so far, not an error.
    if (!f.ReadAt(static_cast<std::uint64_t>(first + i), &rec)) break;
    lines.push_back(rec.Line.str());
  }
  return lines;
}

// ---- The database kinds ----

// Reads records from the file until take accepts one.
template <class Rec, class Take>
bool Scan(BbsRecordFile& f, Take take) {
  // When take returns false the record is skipped and reading goes on. The file keeps its
  // position, so the next call starts behind the accepted record.
  Rec r;
  while (f.ReadNext(&r))
    if (take(r)) return true;
  return false;
}

// The entry's name, when it matches the mask.
bool Claim(filerecord& e, std::string_view mask, std::string name) {
  // The name is stored on a match alone. Callers put this test last among their conditions, so a
  // record they turn down leaves no name in the entry.
  if (!Matches(mask, name)) return false;
  e.Name = std::move(name);
  return true;
}

// The description, cleaned where the kind asks for it; the entry is taken.
bool Describe(filerecord& e, std::string_view text, bool strip) {
  SetDescription(e, text);
  if (strip) StripDescriptionCodes(e.Description.data);
  return true;
}

std::string Unpadded(const PStr<12>& name) { return UnpadFileName83(name.view(), true); }

bool ReadEzycom(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<EzyFileRec>(o.Files[0], [&](const EzyFileRec& r) {
    // The update marks a replaced entry deleted and leaves it in place.
    if (r.Flags & kEzyDeleted) return false;
    const std::string_view d = r.Description.view();
    // An entry whose description begins with "/" is passed over.
    if ((!d.empty() && d.front() == '/') || !Claim(e, mask, r.Name.str())) return false;
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    return Describe(e, d, false);
  });
}

bool ReadRemoteAccess(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<RaHeaderRec>(o.Files[0], [&](const RaHeaderRec& r) {
    if ((r.Flags & kRaSkipFlags) || !Claim(e, mask, r.Name.str())) return false;
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    std::string d = ReadText(o.Files[2], r.DescOffset.get(), kDescMax);
    // With the LF gone, a CR LF pair becomes the single CR that separates description lines.
    longtext::RemoveChar(d, '\n');
    return Describe(e, d, false);
  });
}

bool ReadRenegade(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<RenegadeRec>(o.Files[0], [&](const RenegadeRec& r) {
    if (!Claim(e, mask, Unpadded(r.Name))) return false;
    // For 1000 bytes, which are 7 * 128 + 104, Renegade stores 7 blocks and 104, Telegard 2.7
    // stores 8 and 104. The blocks > 0 test keeps a Telegard entry of 0 blocks from going
    // negative.
    const std::int32_t blocks = r.Blocks.get();
    // Renegade keeps size div 128 blocks and the remainder (entries this
    // system wrote before as blocks + 1, remainder 0, read up to 127 bytes
    // high); Telegard 2.7 keeps size div 128 + 1 blocks and the remainder.
    e.Size = o.Kind == bkTelegard27 ? (blocks > 0 ? blocks - 1 : 0) * 128 + r.SizeMod : blocks * 128 + r.SizeMod;
    if (!DateTextToFileTime(r.UploadDateText.view(), e.Date)) e.Date = 0;
    std::string d = r.Description.str();
    const std::int64_t block = r.ExtBlock.get();
    // The value counts blocks of per lines, so block * per is the record number of the first line.
    // A negative value means there are no extended lines.
    if (block >= 0) {
      const std::int64_t per = o.Kind == bkRenegadeNew ? kRenegadeNewBlockLines : kRenegadeBlockLines;
      AppendExtendedLines(d, ReadLines(o.Files[1], block * per, per), o.Kind != bkRenegadeNew);
    }
    return Describe(e, d, true);
  });
}

bool ReadEzyCom110(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<EzyHeaderRec>(o.Files[0], [&](const EzyHeaderRec& r) {
    // Uses Matches, not Claim, because an entry with an empty text is still turned down below, and
    // its name must not stay in e.
    if ((r.Flags & kEzy110SkipFlags) || !Matches(mask, r.Name.str())) return false;
    std::string d = ReadText(o.Files[4], r.DescOffset.get(), kDescMax);
    if (d.empty()) return false;
    DropTrailingCRs(d);  // the terminator of the FLT file, not a line of the text
    e.Name = r.Name.str();
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    return Describe(e, d, false);
  });
}

bool ReadTag(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<TagRec>(o.Files[0], [&](const TagRec& r) {
    // An upload the sysop has not validated is not there for anyone yet.
    if ((r.Flags & kTagNotValidated) || !Claim(e, mask, Unpadded(r.Name))) return false;
    // Name and text are all that is filled here; size and date stay at the 0 that FindEntry's
    // Clear gave them.
    return Describe(e, r.Description.view(), false);
  });
}

bool ReadTelegard30(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<Tg3FileRec>(o.Files[0], [&](const Tg3FileRec& r) {
    if (!Claim(e, mask, Unpadded(r.Name))) return false;
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    std::string d = r.Description.str();
    // The chain comes from outside: it ends at a record seen before.
    std::unordered_set<std::int64_t> seen;
    Tg3ExtRec x;
    for (std::int64_t next = r.ExtFirst.get(); next >= 0 && d.size() < kDescMax && seen.insert(next).second;
         next = x.Next.get()) {
      // The read replaces x, so the loop step follows the link of the record just read. A link
      // past the end of the file ends the chain and keeps the text gathered so far.
      if (!o.Files[1].ReadAt(static_cast<std::uint64_t>(next), &x)) break;
      for (const PStr<45>& line : x.Lines) {
        if (!d.empty()) d += kCR;
        AppendCapped(d, line.view());
      }
    }
    // Empty lines of a record add their separator too, and those at the end of the text are
    // removed here.
    DropTrailingCRs(d);
    return Describe(e, d, true);
  });
}

bool ReadSynchroNet(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  // The search walks the index, not the data file, so the order of the index decides which match
  // comes first.
  return Scan<SyncIndexRec>(o.Files[1], [&](const SyncIndexRec& x) {
    const std::string name = UnpadFileName83(x.Name.view(), true);
    if (!Matches(mask, name)) return false;
    // The index holds a byte offset into the data file. Divided by the record size it becomes a
    // record number, which also selects the block of extended text.
    const std::uint64_t record = x.DataOffset.get() / sizeof(SyncDataRec);
    SyncDataRec data;
    if (!o.Files[0].ReadAt(record, &data)) return false;  // an index entry without its record
    e.Name = name;
    e.Date = x.FileDate.fileTime();
    std::string_view first = data.Description.view();
    // The first line ends at character 3 or at a NUL. The explicit length of 2 keeps that NUL in
    // the search set; when neither is found, substr takes the whole text.
    first = first.substr(0, first.find_first_of(std::string_view("\x03\0", 2)));
    std::string d(first);
    d += kCR;
    SyncExtBlock block;
    if (o.Files[2].ReadAt(record, &block)) AppendCapped(d, std::string_view(block.Text, strnlen(block.Text, sizeof block.Text)));
    longtext::RemoveChar(d, '\n');
    DropTrailingCRs(d);  // the first line's end when no block follows
    return Describe(e, d, false);
  });
}

bool ReadConcord(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<ConcordRec>(o.Files[0], [&](const ConcordRec& r) {
    // The update marks a replaced entry deleted and leaves it in place.
    if ((r.Flags.get() & 1) || !Claim(e, mask, UnpadFileName83(TrimCopy(r.Name.view()), false))) return false;
    return Describe(e, ReadText(o.Files[1], r.DescOffset.get(), kConcordMaxDesc + 1), false);
  });
}

bool ReadShotGun(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<ShotgunFileRec>(o.Files[2], [&](const ShotgunFileRec& r) {
    if (!Claim(e, mask, r.Name.str())) return false;
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    std::string d;
    const std::int64_t first = r.FirstLine.get();
    const int count = std::min(r.LineCount, kShotgunMaxLines);
    ShotgunLineRec line;
    // FirstLine counts from 1, so 5 with a count of 3 reads records 4, 5 and 6. A value below 1
    // gives an empty description.
    for (int i = 0; first >= 1 && i < count; ++i) {
      if (!o.Files[3].ReadAt(static_cast<std::uint64_t>(first - 1 + i), &line)) break;
      if (i) d += kCR;
      d += line.Line.view();
    }
    DropTrailingCRs(d);
    return Describe(e, d, false);
  });
}

bool ReadType32(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<Type32Rec>(o.Files[0], [&](const Type32Rec& r) {
    if (!Claim(e, mask, Unpadded(r.Name))) return false;
    e.Size = r.Size.get();
    e.Date = r.FileDate.fileTime();
    std::string d;
    const std::int64_t at = r.TextOffset.get();
    PStr<12> stored;
    // The text is preceded by a copy of the entry's name. Unless that copy is read whole and
    // agrees, the offset is taken to belong to something else and the description stays empty.
    if (at >= 0 && o.Files[1].ReadBytes(static_cast<std::uint64_t>(at), &stored, sizeof stored) == sizeof stored &&
        stored.view() == r.Name.view()) {
      // The first resize limits the text to its recorded length, the second to the bytes the file
      // really had.
      d.resize(std::min<std::size_t>(r.DescLength.get(), kDescMax));
      d.resize(o.Files[1].ReadBytes(static_cast<std::uint64_t>(at) + sizeof stored, d.data(), d.size()));
    }
    return Describe(e, d, true);
  });
}

bool ReadType33(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  return Scan<Type33Rec>(o.Files[0], [&](const Type33Rec& r) {
    if (!Claim(e, mask, Unpadded(r.Name))) return false;
    e.Size = r.Size.get();
    e.Date = r.UploadDate.fileTime();
    std::string d = r.Description.str();
    const std::int64_t first = r.ExtFirst.get();
    // A negative ExtFirst means that the entry has its first line alone.
    if (first >= 0)
      AppendExtendedLines(d, ReadLines(o.Files[1], first, std::min(r.ExtCount.get(), kType33MaxLines)), false);
    return Describe(e, d, true);
  });
}

// ---- Text lists ----

// One physical line, whole up to kLineKeep characters; CR, LF and NUL end
// it, CR LF and LF CR count as one end. False at the end of the list.
bool ReadListLine(TextFile& tf, std::string& line) {
  line.clear();
  if (TextEof(tf)) return false;
  while (!TextEof(tf)) {
    const char* b = tf.buffer.data() + tf.bufPos;
    const std::size_t n = tf.bufEnd - tf.bufPos;
    std::size_t i = 0;
    while (i < n && b[i] != '\r' && b[i] != '\n' && b[i] != '\0') ++i;
    // Characters beyond the limit are dropped but still consumed, so the next call begins at the
    // next physical line.
    if (line.size() < kLineKeep) line.append(b, std::min(i, kLineKeep - line.size()));
    tf.bufPos += i;
    if (i < n) {
      const char c = b[i];
      ++tf.bufPos;
      // TextEof has refilled the buffer by this point if it was used up, so a CR LF pair split
      // between two buffers still counts as one end. Two CRs in a row are two ends, and a NUL
      // takes no partner.
      if (c != '\0' && !TextEof(tf)) {
        const char next = tf.buffer[tf.bufPos];
        if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) ++tf.bufPos;
      }
      return true;
    }
  }
  // The last line counts even when no line end closes it.
  return true;
}

// Back to a position read before: within the buffer when it still holds it.
void SeekBackTo(TextFile& tf, std::int32_t pos) {
  // The raw position lies behind the buffered bytes, so subtracting their number gives the file
  // offset of the buffer's first byte. With a raw position of 4096 and 1096 bytes buffered it is
  // 3000, and position 3500 becomes index 500.
  const std::int64_t bufferStart = static_cast<std::int64_t>(TextRawFilePos(tf)) - static_cast<std::int64_t>(tf.bufEnd);
  if (pos >= bufferStart && pos <= bufferStart + static_cast<std::int64_t>(tf.bufEnd))
    tf.bufPos = static_cast<std::size_t>(pos - bufferStart);
  else
    TextSeek(tf, pos);
}

std::string_view NextWord(std::string_view& s) {
  const std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(start);
  // find returns npos for the last word of the text, which min turns into the remaining length.
  // From "  AB 12" the word is "AB", and " 12" stays in s.
  const std::size_t end = std::min(s.find(' '), s.size());
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

std::string_view TrimLeft(std::string_view s) {
  const std::size_t start = s.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

// A size column: digits with "," between groups, within 32 bits.
bool ParseSizeWord(std::string_view word, std::int32_t& size) {
  std::int64_t v = 0;
  bool digit = false;
  for (char c : word) {
    if (c == ',') continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v cannot overflow its 64 bits however long the word is. "1,234"
    // gives 1234, while "," alone has no digit and is refused.
    if (v > 0x7FFFFFFF) return false;
    digit = true;
  }
  if (!digit) return false;
  size = static_cast<std::int32_t>(v);
  return true;
}

// Checks the shape alone: "12-31-99" and "12/31/99" pass, "12-31/99" does not. Whether the numbers
// form a date is left to DateTextToFileTime.
bool IsDateWord(std::string_view w) {
  if (w.size() != 8 || (w[2] != '-' && w[2] != '/') || w[5] != w[2]) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7})
    if (w[i] < '0' || w[i] > '9') return false;
  return true;
}

bool HasSizeDateColumns(std::uint8_t kind) {
  return kind == bkPCBoard || kind == bkSpitFire || kind == bkTriBBS || kind == bkTriBBS10 || kind == bkType28;
}

// The text after an entry's name: size and date columns where the kind has
// them (a line without both is no entry), else where they stand; the rest is
// the first description line.
bool ParseEntryColumns(std::uint8_t kind, std::string_view text, filerecord& e, std::string_view& desc) {
  std::string_view rest = text;
  const std::string_view sizeWord = NextWord(rest);
  const std::string_view dateWord = NextWord(rest);
  std::int32_t size = 0;
  std::int64_t date = 0;
  // In "1,234 01-02-99 Text" both words parse and "Text" remains. In "2 Disks of games" the size
  // parses but the date does not, so a kind with fixed columns refuses the line and the others
  // keep it whole as the description.
  const bool columns = ParseSizeWord(sizeWord, size) && DateTextToFileTime(dateWord, date);
  if (HasSizeDateColumns(kind)) {
    if (!columns) return false;
  } else if (!columns || !IsDateWord(dateWord)) {
    e.Size = 0;
    e.Date = 0;
    desc = TrimLeft(text);
    return true;
  }
  e.Size = size;
  e.Date = date;
  desc = TrimLeft(rest);
  return true;
}

bool ReadTextEntry(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  const char contChar = Setup.DescContinuationChar;
  const std::uint8_t indent = Setup.DescIndent;
  // Counts the characters cut from a continuation line: the indent, one more, and another for
  // PCBoard and TBBS. An indent of 30 cuts 31 characters, or 32 for those two.
  const std::size_t lead = indent + 1u + ((o.Kind == bkPCBoard || o.Kind == bkTBBS) ? 1u : 0u);
  bool collecting = false;
  std::string desc, line;
  for (;;) {
    // Remembered before the line is read, because the end of an entry shows only once the line
    // behind it has been read.
    const std::int32_t start = TextFilePos(o.List);
    if (!ReadListLine(o.List, line)) break;
    const std::string_view whole = line;
    const std::string_view head = whole.substr(0, kParsedLine);
    if (IsContinuationLine(head, contChar, indent)) {
      if (collecting) {
        if (!desc.empty()) AppendCapped(desc, "\r");
        // The min keeps substr from throwing on a continuation line shorter than the part to be
        // cut.
        AppendCapped(desc, whole.substr(std::min(lead, whole.size())));
      }
      // Continuation lines of entries that did not match end up here too and are passed over.
      continue;
    }
    if (collecting) {
      // This line may begin the next entry, so it is given back for the next search to read.
      SeekBackTo(o.List, start);
      break;
    }
    if (head.empty() || head.front() == ' ') continue;
    std::string_view rest = head;
    if (o.Kind == bkTBBS) NextWord(rest);  // the path in front of the name
    const std::string_view word = NextWord(rest);
    // Names from a text list are turned to upper case before they are compared and stored.
    std::string name = UpperStr(word);
    if (!Matches(mask, name)) continue;
    std::string_view first;
    // On refusal nothing has been written to e, so the search goes on with a clean entry.
    if (!ParseEntryColumns(o.Kind, rest, e, first)) continue;
    e.Name = std::move(name);
    desc.assign(first);
    // What lies beyond the parsed part belongs to the first line as it stands.
    AppendCapped(desc, whole.substr(head.size()));
    collecting = true;
  }
  // Reaching the end of the list while collecting is still a find: the last entry has no following
  // line to end it.
  if (!collecting) return false;
  SetDescription(e, desc);
  StripDescriptionCodes(e.Description.data);
  return true;
}

bool ReadEntry(FilesBBSobj& o, std::string_view mask, filerecord& e) {
  switch (o.Kind) {
    case bkEzycom: return ReadEzycom(o, mask, e);
    case bkRemoteAccess: return ReadRemoteAccess(o, mask, e);
    case bkRenegade:
    case bkRenegadeNew:
    case bkTelegard27: return ReadRenegade(o, mask, e);
    case bkEzyCom110: return ReadEzyCom110(o, mask, e);
    case bkTag: return ReadTag(o, mask, e);
    case bkTelegard30: return ReadTelegard30(o, mask, e);
    case bkSynchroNet: return ReadSynchroNet(o, mask, e);
    case bkConcord: return ReadConcord(o, mask, e);
    case bkShotGun: return ReadShotGun(o, mask, e);
    case bkType32: return ReadType32(o, mask, e);
    case bkType33: return ReadType33(o, mask, e);
    default: return ReadTextEntry(o, mask, e);
  }
}

// Kinds whose record 0 is a header, not an entry.
bool HasHeaderRecord(std::uint8_t kind) {
  // FindFirst starts these kinds at record 1, so the header is not taken for a file.
  return kind == bkRenegade || kind == bkRenegadeNew || kind == bkTelegard27 || kind == bkType33 || kind == bkTag;
}

// The file that a search walks.
std::size_t MainFile(std::uint8_t kind) {
  if (kind == bkSynchroNet) return 1;
  if (kind == bkShotGun) return 2;
  return 0;
}

bool IsReadable(FilesBBSobj& o) {
  if (IsDatabaseKind(o.Kind)) return o.Files[MainFile(o.Kind)].IsOpen();
  // A held list has no open file to search, so the held lists are written out and this one is
  // opened first.
  if (o.ListHeld) o.OpenHeldListFile();
  return o.List.IsOpen();
}

void AfterSearch(FilesBBSobj& o, filerecord& e) {
  // Characters 1 to 9 are squeezed out in place. This is safe within one buffer because out cannot
  // get ahead of d. The test uses the header's BBS type, so it also covers a fallback list whose
  // Kind is plain.
  if (FileAreaHdr.BBSType == bkProBoard) {
    char* d = e.Description.data;
    char* out = d;
    for (; *d; ++d)
      if (static_cast<unsigned char>(*d) > 9) *out++ = *d;
    *out = '\0';
  }
  if (o.Kind == bkSpitFire) ReplaceCharInText(e.Description.data, 2, kCR);
}


}  // namespace

// ---------------------------------------------------------------------------

void filerecord::Clear() {
  Name.clear();
  Size = 0;
  Date = 0;
  CRC = 0;
  // One byte is enough to make the text empty; the rest of the buffer is left as it was.
  Description.data[0] = '\0';
  ShortDescription.clear();
}

int BbsRecordFile::Open(const std::string& name, std::uint32_t recordSize, bool create) {
  Close();
  name_ = ResolveFileName(name);
  // A size of 0 becomes 1, since the record arithmetic divides by it.
  recordSize_ = recordSize ? recordSize : 1;
  return OpenFileRetry(file_, name_, create);
}

void BbsRecordFile::Close() {
  if (file_.IsOpen()) file_.Close();
  position_ = 0;
  Forget();
}

void BbsRecordFile::Forget() {
  // With a count of 0, no record falls within the block, so the next ReadAt has to load from the
  // file.
  blockFirst_ = 0;
  blockCount_ = 0;
}

std::uint64_t BbsRecordFile::ByteSize() {
  std::uint64_t size = 0;
  CheckResult(file_.Size(size), "Size " + name_);
  return size;
}

std::uint64_t BbsRecordFile::RecordCount() { return ByteSize() / recordSize_; }

bool BbsRecordFile::Load(std::uint64_t record) {
  // Emptied first, so a read that throws leaves no block that claims to be valid.
  blockCount_ = 0;
  // The size is asked for at each load, so records appended since the last one can be read.
  const std::uint64_t size = ByteSize();
  if (record >= size / recordSize_) return false;
  // Records of 256 bytes load 256 at a time, and a record larger than the block size is still
  // loaded singly.
  const std::size_t per = std::max<std::size_t>(1, kBlockBytes / recordSize_);
  block_.resize(per * recordSize_);
  std::size_t got = 0;
  CheckResult(file_.ReadAt(record * recordSize_, block_.data(), block_.size(), &got), "Read " + name_);
  blockFirst_ = record;
  // An incomplete record at the end of the file is not counted.
  blockCount_ = got / recordSize_;
  return blockCount_ > 0;
}

bool BbsRecordFile::ReadAt(std::uint64_t record, void* rec) {
  // The comparison with blockFirst_ must come before the subtraction, which would wrap for an
  // earlier record.
  if (!(record >= blockFirst_ && record - blockFirst_ < blockCount_) && !Load(record)) return false;
  std::memcpy(rec, block_.data() + (record - blockFirst_) * recordSize_, recordSize_);
  return true;
}

bool BbsRecordFile::ReadNext(void* rec) {
  // The position moves on success alone, so a call at the end of the file can be repeated and
  // finds a record appended later.
  if (!ReadAt(position_, rec)) return false;
  ++position_;
  return true;
}

void BbsRecordFile::WriteAt(std::uint64_t record, const void* rec) {
  CheckResult(file_.WriteAt(record * recordSize_, rec, recordSize_), "Write " + name_);
  // The cached copy is updated along with the file; otherwise a later ReadAt would return the old
  // record.
  if (record >= blockFirst_ && record - blockFirst_ < blockCount_)
    std::memcpy(block_.data() + (record - blockFirst_) * recordSize_, rec, recordSize_);
}

void BbsRecordFile::Append(const void* rec) { WriteAt(RecordCount(), rec); }

std::size_t BbsRecordFile::ReadBytes(std::uint64_t offset, void* buf, std::size_t n) {
  // Goes past the record cache straight to the file. Near the end fewer than n bytes may arrive,
  // so callers must use the returned count.
  if (n == 0 || offset >= ByteSize()) return 0;
  std::size_t got = 0;
  CheckResult(file_.ReadAt(offset, buf, n, &got), "Read " + name_);
  return got;
}

void BbsRecordFile::WriteBytes(std::uint64_t offset, const void* buf, std::size_t n) {
  CheckResult(file_.WriteAt(offset, buf, n), "Write " + name_);
  // These bytes may touch any cached record, so the whole block is dropped.
  Forget();
}

// ---------------------------------------------------------------------------

FilesBBSobj::~FilesBBSobj() { CloseFiles(); }

// Prepares the object for a new area and may be called again on a used one, as GetFileDescription
// does for its second try. It opens no file; Open does that with the settings stored here.
void FilesBBSobj::Init(std::string areaPath, bool useDatabase, bool useListName, bool createMissing) {
  CloseFiles();
  FreeDescLines();
  AreaPath = std::move(areaPath);
  UseDatabase = useDatabase;
  UseListName = useListName;
  CreateMissing = createMissing;
  PlaceMask.clear();
  ProBoardIndexOpen = false;
  std::memset(NewEntry.Description.data, 0, sizeof NewEntry.Description.data);
  NewEntry.Clear();
  SearchMask.clear();
  Status = 255;
}

namespace {
bool FindFileAreaByPath(std::string_view areaPath);
}  // namespace

bool FilesBBSobj::Open() {
  CloseFiles();
  // Lists still held by a run are written first, so an object outside the run reads their current
  // content from disk.
  if (!Batched && BbsListsHeld()) WriteHeldBbsLists();
  AreaFound = false;
  Kind = bkPlainList;
  const std::uint8_t bbsType = FileAreaHdr.BBSType;
  bool opened = false;
  // An area with flag 2 set is treated as not found and goes to the fallback list.
  if ((UseDatabase || UseListName) && FindFileAreaByPath(AreaPath) && (FileAreaRec.AreaFlags & 2) == 0) {
    AreaFound = true;
    // A database kind without UseDatabase, or one whose files fail to open, ends at the fallback
    // list too; AreaFound then stays true.
    opened = IsDatabaseKind(bbsType) ? UseDatabase && OpenDatabase(bbsType) : OpenTextKindList(bbsType);
  }
  if (!opened) opened = OpenFallbackList(bbsType);
  return opened;
}

void FilesBBSobj::CloseFiles() {
  for (BbsRecordFile& f : Files) f.Close();
  if (List.IsOpen()) List.Close();
  ListHeld = false;
}

void FilesBBSobj::Close() {
  FreeDescLines();
  CloseFiles();
}

bool FilesBBSobj::OpenDatabase(std::uint8_t kind) {
  // Names formed from an empty list name would land beside the program.
  if (DatabaseNeedsListName(kind) && FileAreaRec.ListName.empty()) return false;
  const BbsFileSet set = BbsDatabaseFiles(kind, FileAreaHdr, FileAreaRec);
  for (std::size_t i = 0; i < set.size(); ++i) {
    // An empty name leaves its slot closed. The slots are not moved up, because the readers
    // address each file by a fixed index.
    if (set[i].name.empty()) continue;
    if (Files[i].Open(set[i].name, set[i].recordSize, CreateMissing) != 0) {
      // Files opened before the failure are closed, so the fallback does not start with half a
      // database open.
      CloseFiles();
      return false;
    }
  }
  Kind = kind;
  BbsRecordFile& main = Files[0];
  if (kind == bkRenegade || kind == bkRenegadeNew || kind == bkTelegard27 || kind == bkType33) {
    if (main.ByteSize() == 0) {
      std::vector<char> header(main.recordSize(), '\0');
      main.WriteAt(0, header.data());
    }
    // GetFileDescription searches without FindFirst, so the position must already be behind the
    // header.
    main.Seek(1);
  } else if (kind == bkTag && main.ByteSize() == 0) {
    TagRec header;
    ZeroRecord(header);
    header.Count.set(1);
    main.WriteAt(0, &header);
    main.Seek(0);
  }
  return true;
}

int FilesBBSobj::OpenHeldListFile() {
  WriteHeldBbsLists();
  // Cleared so that IsReadable does not write and open the list again on the next search.
  ListHeld = false;
  return OpenTextRetry(List, false);
}

int FilesBBSobj::OpenListText(const std::string& name, bool create) {
  // The run holds it: it was found under this very name when it was taken.
  if (Batched && BbsListHeldAt(name)) {
    List.Assign(name);
    ListHeld = true;
    return 0;
  }
  List.Assign(ResolveFileName(name));
  int r = OpenTextRetry(List, create);
  // The first try made the missing directories only.
  if (r == 3 && create) r = OpenTextRetry(List, create);
  return r;
}

bool FilesBBSobj::OpenTextKindList(std::uint8_t bbsType) {
  const std::string listName = FileAreaRec.ListName.str();
  if (listName.empty()) return false;
  if (!IsTextListKind(bbsType)) {
    if (!UseListName || OpenListText(listName, CreateMissing) != 0) return false;
    Kind = bbsType;
    return true;
  }
  const int r = OpenListText(listName, CreateMissing);
  // A held list is not open as a file, so it must return before its size is asked for below.
  if (r == 0 && ListHeld) {
    Kind = bbsType;
    return true;
  }
  if (r != 0 || TextFileSize(List) == 0) {
    // A missing or empty list is started, with its header where the kind has
    // one. A list that exists but cannot be read is left alone.
    if (r != 0 && r != 2 && r != 3) return false;
    if (RewriteTextRetry(List) != 0) return false;
    if (bbsType == bkPCBoard)
      for (std::string_view l : kPCBoardListHeader) CheckResult(List.WriteLn(l), "Write " + List.name);
    if (bbsType == bkType28)
      for (std::string_view l : kType28ListFrame) CheckResult(List.WriteLn(l), "Write " + List.name);
    // Closed and reset because the list was opened for writing, and the searches need it open for
    // reading.
    List.Close();
    if (List.Reset() != 0) return false;
  }
  Kind = bbsType;
  return true;
}

bool FilesBBSobj::OpenFallbackList(std::uint8_t bbsType) {
  std::string name = AreaPath;
  longtext::AddTrailingSeparator(name, '/');
  name += "FILES.BBS";
  if (OpenListText(name, CreateMissing) != 0) return false;
  const bool keepsColumns = bbsType == bkPCBoard || bbsType == bkSpitFire || bbsType == bkTBBS || bbsType == bkType28;
  // Kinds that keep their columns are read with their own rules; the rest are read as a plain
  // list, even when the area belongs to a database kind.
  Kind = keepsColumns ? bbsType : static_cast<std::uint8_t>(bkPlainList);
  if (bbsType == bkProBoard && FindFileAreaByPath(AreaPath))
    ProBoardIndexOpen = Files[0].Open(ProBoardIndexName(FileAreaHdr), 1, true) == 0;
  return true;
}

void FilesBBSobj::FindFirst(std::string_view mask, filerecord& entry) {
  SearchMask = ShortString(mask);
  // Checked before the seek, since this call is what opens a held list.
  if (IsReadable(*this)) {
    if (IsDatabaseKind(Kind)) {
      Files[MainFile(Kind)].Seek(HasHeaderRecord(Kind) ? 1 : 0);
    } else {
      TextSeek(List, 0);
    }
  }
  Status = FindEntry(SearchMask, {}, entry) ? 0 : 255;
}

void FilesBBSobj::FindNext(filerecord& entry) {
  // An empty mask means that no FindFirst has set one, and the search reports 255 without reading.
  Status = !SearchMask.empty() && FindEntry(SearchMask, {}, entry) ? 0 : 255;
}

bool FilesBBSobj::FindEntry(std::string_view mask, std::string_view dropMarker, filerecord& entry) {
  entry.Clear();
  if (!IsReadable(*this) || !ReadEntry(*this, mask, entry)) {
    // Current must not go on showing the entry of an earlier search.
    Current.Clear();
    return false;
  }
  AfterSearch(*this, entry);
  CopyEntry(Current, entry);
  if (entry.Name.empty()) return false;
  if (!dropMarker.empty()) {
    PlaceMask = ShortString(dropMarker);
    // The entry found goes, whatever the mask that found it.
    AddDescLine(entry.Name);
    UpdateFileList(false);
  }
  return true;
}

void FilesBBSobj::AddDescLine(std::string_view name) {
  // Names beyond the limit are ignored without notice.
  if (DropList.size() < kMaxDropNames) DropList.push_back(ShortString(name));
}

void FilesBBSobj::FreeDescLines() { DropList.clear(); }

// ---------------------------------------------------------------------------

namespace {

// Makes current (FileAreaRec) the area of the path: by the CRC of the path as
// given, then with its trailing "/" removed or added.
bool FindFileAreaByPath(std::string_view areaPath) {
  const std::string path = ShortString(areaPath);
  if (path.empty()) return false;
  if (FindFileAreaByPathCrc(static_cast<std::int32_t>(StrCrc32(path)))) return true;
  // A path given as "/files/new/" is tried again as "/files/new", and the reverse, because the two
  // have different CRCs.
  const std::string other = EndsInSeparator(path) ? WithoutSeparator(path) : WithSlash(path);
  return !other.empty() && FindFileAreaByPathCrc(static_cast<std::int32_t>(StrCrc32(other)));
}

}  // namespace

// Returns the cleaned description of one file and, with remove set, takes its entry out of the
// list. When nothing is found, description holds a fixed message and the result is false, so
// callers must look at the result and not at the text.
bool GetFileDescription(StringRecord& description, const std::string& areaPath, std::string_view name, bool remove,
                        bool useDatabase) {
  bool found = false;
  // The entry removed must be the one named: a mask would take the first match.
  if (!(remove && name.find_first_of("*?") != std::string_view::npos)) {
    const std::string mask = ShortString(name);
    const std::string drop = remove ? mask : std::string();
    auto obj = std::make_unique<FilesBBSobj>();
    auto entry = std::make_unique<filerecord>();
    auto search = [&] {
      if (obj->Open() && obj->FindEntry(mask, drop, *entry)) {
        std::memcpy(description.data, entry->Description.data, sizeof description.data);
        StripDescriptionCodes(description.text());
        found = true;
      }
      obj->Close();
    };
    obj->Init(areaPath, useDatabase, true, false);
    search();
    // With both lookups turned off, Open skips the area search and goes to FILES.BBS in the
    // directory itself, which may list a file the database lacks.
    if (!found && useDatabase) {
      obj->Init(areaPath, false, false, false);
      search();
    }
  }
  if (!found) std::strcpy(description.data, "Description not found");
  return found;
}

void StripDescriptionCodes(char* text) {
  TrimText(text);
  // The longer prefixes must come first: "/TBGame" becomes "Game", whereas removing "/T" first
  // would leave "BGame".
  for (std::string_view prefix : {"/TB", "/BT", "/T", "/B"})
    while (StartsNoCase(text, prefix)) DeleteFromText(text, 0, prefix.size());
  DeleteTextMatches(text, "(AREA:*)");
  DeleteTextMatches(text, "\x03?");
  // A leading upload counter "[n] " of up to five characters.
  if (text[0] == '[') {
    for (std::size_t p = 1; p < 20 && text[p]; ++p) {
      if (text[p] == '[') break;
      if (text[p] != ']') continue;
      // For "[12] Text" the bracket closes at 3, and 5 characters go with the blank, leaving
      // "Text". A bracket that closes beyond 6 is kept as part of the text. Reading text[p + 1]
      // stays within the string, as it is at worst the NUL.
      if (p <= 6) DeleteFromText(text, 0, p + 1 + (text[p + 1] == ' ' ? 1 : 0));
      break;
    }
  }
  // Chosen by the header's BBS type rather than an object's Kind, so colour and display codes are
  // also removed from text found in a fallback list.
  switch (FileAreaHdr.BBSType) {
    case bkPCBoard:
      DeleteTextMatches(text, "@X[0..9A..F][0..9A..F]");
      DeleteTextMatches(text, "@[A..Z]*@");
      break;
    case bkType30:
      ReplaceTextMatches(text, "@n", "\r", kStringRecordLimit);
      ReplaceTextMatches(text, "@@", "@", kStringRecordLimit);
      for (std::string_view code : {"@ltruefile", "@adate", "@ssize", "@f"}) DeleteTextMatches(text, code);
      for (std::string_view code : {"@r", "@w", "@p"}) DeleteTextWords(text, code);
      break;
    case bkRenegade:
    case bkRenegadeNew:
    case bkType33:
      DeleteTextMatches(text, "^[0..9]");
      DeleteTextMatches(text, "|[0..9][0..9]");
      break;
    default:
      break;
  }
  // The patterns from the setup run last, on text already freed of the codes above; an empty
  // pattern is skipped.
  for (const PStr<20>* pattern : {&Setup.DescStripPattern1, &Setup.DescStripPattern2, &Setup.DescStripPattern3})
    if (!pattern->empty()) DeleteTextMatches(text, pattern->view());
}

}  // namespace veldra
