// Adding, replacing and removing entries of the BBS file databases.
//
// Two ways, by kind:
// - in place (Ezycom, RemoteAccess, EzyCom 1.10, Concord): the new entry's
//   description goes to the end of its text file first, then its record and
//   index record; a failing append cuts every file of the update back to its
//   old size. Only then are the old entries marked deleted (so a crash in
//   between leaves an entry too many, never one too few) and the counters
//   raised;
// - through a work file (Renegade, Telegard, TAG, SynchroNet, ShotGun, types
//   32 and 33): the new entry's extended text is appended first, then the
//   main file is rewritten whole without the dropped entries and with the new
//   one and put in place crash-safely; a rewrite that cannot be put in place
//   cuts the extended text back. Shared indexes are changed after that.
// A shared index (FFIDX.EZY, FFIDX.BBS, FILES.IDX, QFILES.IDX) changes only
// the records of this area.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "datafiles/filearea_list.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "reports/filesbbs_writers.h"

namespace veldra::bbsupdate {

namespace {

constexpr char kCR = '\r';
// Line limit for CutDescription where the target format sets none of its own. Telegard 3.0 needs
// this, because its extended records are chained and can hold a text of any number of lines.
constexpr std::size_t kAnyLines = 10000;

std::string_view NewDescription(const FilesBBSobj& o) { return o.NewEntry.Description.view(); }
bool HasNewEntry(const FilesBBSobj& o) { return !o.NewEntry.Name.empty(); }

// The first 255 characters, with each CR replaced (or removed when with is 0).
std::string FirstLineText(std::string_view text, char with) {
  // The cut comes before the CRs are treated, so they count towards the 255. With 0, a text of 300
  // characters holding 5 CRs in its first 255 gives 250 characters, not 255.
  std::string s(text.substr(0, 255));
  if (with) {
    std::replace(s.begin(), s.end(), kCR, with);
  } else {
    s.erase(std::remove(s.begin(), s.end(), kCR), s.end());
  }
  return s;
}

// Brings a name stored padded to 8.3 back to its plain form, which is the form Dropped() is asked
// about.
std::string Unpadded(const PStr<12>& name) { return UnpadFileName83(name.view(), true); }
std::string Dotted(std::string_view name) { return PadFileName83(name, PadForm::Dotted); }

// Counters and block counts stop at the ends of a Word instead of wrapping: 70000 gives 65535 (a
// plain cast would give 4464), and -1 gives 0 (a plain cast would give 65535).
std::uint16_t SaturatedWord(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

std::uint16_t AreaNumber() { return FileAreaRec.AreaNumber.get(); }

// The number the next record appended to f gets (a partial record at the end
// is completed first).
std::uint64_t NextRecord(BbsRecordFile& f) { return (f.ByteSize() + f.recordSize() - 1) / f.recordSize(); }

// The file as written by a whole-file rewrite, open again under its name.
void Reopen(BbsRecordFile& f) {
  // Copied before the call, since Open works on the very object the name is taken from.
  const std::string name = f.name();
  CheckResult(f.Open(name, f.recordSize(), false), "Open " + name);
}

// The work-file names that the messages of a failed rewrite give.
std::string WorkNameOf(const std::string& path, std::string_view ext) {
  std::string n = platform::NamePart(path);
  // Takes the three extension letters off and leaves the dot, so "FILES.DIR" with "TMP" gives
  // "FILES.TMP". The extension is therefore passed without a dot here, but with one to
  // ListWorkName. A name of fewer than three characters leaves the extension alone.
  n.resize(n.size() >= 3 ? n.size() - 3 : 0);
  return n + std::string(ext);
}
std::string ListWorkName(std::string_view ext) { return platform::NamePart(FileAreaRec.ListName.str()) + std::string(ext); }

// Every record of f from `from` on, in order.
template <class Rec, class Each>
void ForEachRecord(BbsRecordFile& f, std::uint64_t from, std::uint64_t end, Each each) {
  Rec r;
  // The first failed read ends the loop, which is why UINT64_MAX can stand for "up to the end".
  // The callback gets the one shared buffer by reference: it may change the record and write it
  // back under i, but must not keep a reference to it.
  for (std::uint64_t i = from; i < end && f.ReadAt(i, &r); ++i) each(i, r);
}
template <class Rec, class Each>
void ForEachRecord(BbsRecordFile& f, Each each) {
  ForEachRecord<Rec>(f, 0, UINT64_MAX, each);
}

// Raises (or lowers) a counter Word of record `record` of a file beside the
// database, when that file opens; it is not created.
void AddToCounterFile(const std::string& name, std::uint32_t recordSize, std::uint64_t record, std::size_t offset,
                      int delta) {
  // The caller must pass an offset with offset + 2 <= recordSize, as the Word is copied out of and
  // into the buffer unchecked.
  BbsRecordFile f;
  if (f.Open(name, recordSize, false) != 0) return;
  std::vector<char> rec(recordSize, '\0');
  f.ReadAt(record, rec.data());
  // Goes through memcpy because the Word may stand at any byte offset of the raw buffer.
  U16le word;
  std::memcpy(&word, rec.data() + offset, sizeof word);
  // The sum is made in 64 bits and clamped afterwards, so lowering a counter that already stands
  // at 0 leaves it at 0.
  word.set(SaturatedWord(static_cast<std::int64_t>(word.get()) + delta));
  std::memcpy(rec.data() + offset, &word, sizeof word);
  f.WriteAt(record, rec.data());
  f.Close();
}

// ---- Ezycom (kind 4) ----

bool UpdateEzycom(FilesBBSobj& o) {
  BbsRecordFile &files = o.Files[0], &index = o.Files[1];
  // Both counts are taken before anything is appended and bound the deletion passes below. When an
  // entry is replaced, the new record can bear the same name as the old one and would otherwise be
  // marked deleted right after it was written.
  const std::uint64_t fileCount = files.RecordCount(), indexCount = index.RecordCount();
  const filerecord& e = o.NewEntry;
  if (HasNewEntry(o)) {
    Appends appends;
    WithAppends(appends, [&] {
      EzyFileRec r;
      ZeroRecord(r);
      r.Name.assign(e.Name);
      r.Description.assign(FirstLineText(NewDescription(o), 0));
      r.Size.set(e.Size);
      r.FileDate.setFileTime(e.Date);
      r.Uploader.assign(UploaderName());
      appends.PutRecord(files, r);
      EzyIndexRec x;
      ZeroRecord(x);
      // The index holds the name padded, the file record holds it as given. That is why the index
      // pass below unpads the name before asking Dropped() and the file pass does not.
      x.Name.assign(PadFileName83(e.Name, PadForm::Plain));
      x.Area.set(AreaNumber());
      appends.PutRecord(index, x);
      return true;
    });
  }
  ForEachRecord<EzyFileRec>(files, 0, fileCount, [&](std::uint64_t i, EzyFileRec& r) {
    // Records already marked are passed over, so a write happens only where the flag really
    // changes.
    if ((r.Flags & kEzyDeleted) || !Dropped(o, r.Name.str())) return;
    r.Flags |= kEzyDeleted;
    files.WriteAt(i, &r);
  });
  ForEachRecord<EzyIndexRec>(index, 0, indexCount, [&](std::uint64_t i, EzyIndexRec& x) {
    // The index serves all areas, and the same file name may well occur in another one. The area
    // test has to stand beside the name test, or a removal here would delete the other area's
    // entry.
    if (x.Area.get() != AreaNumber() || x.Deleted == 1 || !Dropped(o, Unpadded(x.Name))) return;
    x.Deleted = 1;
    index.WriteAt(i, &x);
  });
  // Only a new entry changes this count; marking entries deleted does not lower it. It is raised
  // last, when the record it counts is already in place.
  if (HasNewEntry(o)) {
    SysInfoRec info;
    ZeroRecord(info);
    o.Files[2].ReadAt(0, &info);
    info.FileCount.set(SaturatedWord(info.FileCount.get() + 1));
    o.Files[2].WriteAt(0, &info);
  }
  return true;
}

// ---- RemoteAccess 2.xx (kind 6) ----

// Lines end in CR LF, and the description in one NUL.
std::string RaText(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s += text[i];
    // A CR already followed by LF is left alone, so no line end is doubled: "A CR B" becomes "A CR
    // LF B NUL", and "A CR LF B" gives the same. A CR as the last character gets its LF too.
    if (text[i] == kCR && (i + 1 == text.size() || text[i + 1] != '\n')) s += '\n';
  }
  s += '\0';
  return s;
}

// Loads an entry that is about to be marked deleted into o.Current. Each call clears what was
// there, so after a pass that deletes several entries the last one remains.
void TakeRaEntry(FilesBBSobj& o, const RaHeaderRec& r) {
  filerecord& c = o.Current;
  c.Clear();
  c.Name = r.Name.str();
  c.Size = r.Size.get();
  c.Date = r.FileDate.fileTime();
  c.CRC = r.Crc.get();
  const std::int64_t at = r.DescOffset.get();
  std::size_t got = 0;
  // The length of the text is not used: as much as the buffer holds is read, which can run on into
  // the descriptions stored behind it. The NUL that ends each description marks where this one
  // stops. A negative offset means nothing is read and the description stays empty.
  if (at >= 0) got = o.Files[2].ReadBytes(static_cast<std::uint64_t>(at), c.Description.data, sizeof c.Description.data - 1);
  c.Description.data[got] = '\0';
  std::string d(c.Description.data);
  // Undoes the line ends made by RaText, leaving bare CRs. Removing characters can only shorten
  // the text, so it fits back into the same buffer with its NUL.
  d.erase(std::remove(d.begin(), d.end(), '\n'), d.end());
  std::memcpy(c.Description.data, d.c_str(), d.size() + 1);
}

bool UpdateRemoteAccess(FilesBBSobj& o) {
  BbsRecordFile &hdr = o.Files[0], &idx = o.Files[1], &txt = o.Files[2];
  const std::uint64_t count = hdr.RecordCount();
  const filerecord& e = o.NewEntry;
  // Taken once, so that the header and the index record carry the same upload time.
  const std::int64_t now = GetCurrentFileTime();
  // A live record of the same name is renewed where it stands.
  std::uint64_t renewed = UINT64_MAX;
  if (HasNewEntry(o))
    ForEachRecord<RaHeaderRec>(hdr, 0, count, [&](std::uint64_t i, const RaHeaderRec& r) {
      // The first live record with exactly this name wins; UINT64_MAX stands for "none found".
      // Further live records of that name are left to the deletion pass.
      if (renewed == UINT64_MAX && !(r.Flags & kRaDeleted) && r.Name.view() == e.Name) renewed = i;
    });
  if (HasNewEntry(o)) {
    RaHeaderRec r;
    ZeroRecord(r);
    RaIndexRec x;
    ZeroRecord(x);
    const bool renew = renewed != UINT64_MAX;
    // Header and index records belong together by number. If the index has no record at this
    // number, it is not written later either, so a short index is not stretched.
    const bool renewIndex = renew && idx.ReadAt(renewed, &x);
    // Starting from the stored record keeps the fields that are not set below. A renewed entry
    // thus keeps its uploader, while a new one gets it in the branch for appended records.
    if (renew) hdr.ReadAt(renewed, &r);
    r.Size.set(e.Size);
    r.Crc.set(e.CRC);
    r.UploadDate.setFileTime(now);
    r.FileDate.setFileTime(e.Date);
    r.FileDate2.setFileTime(e.Date);
    x.Name.assign(e.Name);
    x.UploadDate.setFileTime(now);
    Appends appends;
    WithAppends(appends, [&] {
      const std::string text = RaText(NewDescription(o));
      // A renewed entry also gets its text at the end of the file. The old text stays where it
      // was, and the entry simply stops pointing at it once its records are written.
      const auto offset = static_cast<std::int32_t>(appends.Put(txt, text.data(), text.size()));
      r.DescOffset.set(offset);
      x.DescOffset.set(offset);
      if (!renew) {
        r.Name.assign(e.Name);
        r.Uploader.assign(UploaderName());
        appends.PutRecord(hdr, r);
        appends.PutRecord(idx, x);
      }
      return true;
    });
    // The text is there: the records that point at it follow.
    if (renew) {
      hdr.WriteAt(renewed, &r);
      if (renewIndex) idx.WriteAt(renewed, &x);
    }
  }
  ForEachRecord<RaHeaderRec>(hdr, 0, count, [&](std::uint64_t i, RaHeaderRec& r) {
    // The renewed record must be left out: when the update replaces a file by one of the same
    // name, Dropped() can answer yes for it, and the entry just written would be deleted.
    if (i == renewed || (r.Flags & kRaDeleted) || !Dropped(o, r.Name.str())) return;
    TakeRaEntry(o, r);
    r.Flags |= kRaDeleted;
    hdr.WriteAt(i, &r);
  });
  return true;
}

// ---- EzyCom 1.10 (kind 12) ----

bool UpdateEzyCom110(FilesBBSobj& o) {
  BbsRecordFile &flh = o.Files[0], &index = o.Files[1], &flt = o.Files[4];
  const std::uint64_t headers = flh.RecordCount(), indexCount = index.RecordCount();
  const filerecord& e = o.NewEntry;
  // Header index records are matched by this base number, while the counter file further down is
  // addressed by the area number. The two must not be mixed up.
  const std::uint16_t board = FileAreaRec.BaseNumber.get();
  if (HasNewEntry(o)) {
    Appends appends;
    WithAppends(appends, [&] {
      std::string text(NewDescription(o));
      if (text.empty() || text.back() != kCR) text += kCR;
      // The stored length counts both the closing CR and the NUL: "ABC" is written as ABC, CR, NUL
      // and gets length 5. It is worked out before the NUL is added, hence the + 1.
      const auto length = static_cast<std::uint16_t>(text.size() + 1);
      text += '\0';
      const auto offset = static_cast<std::int32_t>(appends.Put(flt, text.data(), text.size()));
      EzyHeaderRec r;
      ZeroRecord(r);
      r.DescOffset.set(offset);
      r.DescLength.set(length);
      r.Name.assign(e.Name);
      r.Board.set(board);
      r.Size.set(e.Size);
      r.FileDate.setFileTime(e.Date);
      r.UploadDate.setFileTime(GetCurrentFileTime());
      r.Uploader.assign(UploaderName());
      appends.PutRecord(flh, r);
      EzyBoardIndexRec x;
      ZeroRecord(x);
      x.Name.assign(PadFileName83(e.Name, PadForm::Plain));
      x.Board.set(board);
      x.Size.set(e.Size);
      appends.PutRecord(index, x);
      return true;
    });
  }
  // Counts headers only. The index pass marks the same entries a second time and must not add to
  // it.
  int deleted = 0;
  ForEachRecord<EzyHeaderRec>(flh, 0, headers, [&](std::uint64_t i, EzyHeaderRec& r) {
    if ((r.Flags & kEzy110Deleted) || !Dropped(o, r.Name.str())) return;
    r.Flags |= kEzy110Deleted;
    flh.WriteAt(i, &r);
    ++deleted;
  });
  ForEachRecord<EzyBoardIndexRec>(index, 0, indexCount, [&](std::uint64_t i, EzyBoardIndexRec& x) {
    if (x.Board.get() != board || (x.Flags & 1) || !Dropped(o, Unpadded(x.Name))) return;
    x.Flags |= 1;
    index.WriteAt(i, &x);
  });
  const int added = HasNewEntry(o) ? 1 : 0;
  // The total in the system file rises by one for a new entry and is not lowered for deleted ones,
  // unlike the count of the area below.
  if (added) AddToCounterFile(EzyCom110SysInfoName(FileAreaHdr), sizeof(SysInfoRec), 0, 46, 1);
  // Takes the net change: replacing one entry gives 1 - 1 = 0, adding one while two are dropped
  // gives -1. Area 1 uses record 0, so area 0 has no record, and 0 - 1 in unsigned arithmetic
  // would address a huge one.
  if ((added || deleted) && AreaNumber() > 0)
    AddToCounterFile(EzyCom110CountName(FileAreaRec), 2, AreaNumber() - 1u, 0, added - deleted);
  return true;
}

// ---- Concord (kind 23) ----

bool UpdateConcord(FilesBBSobj& o) {
  BbsRecordFile &hdr = o.Files[0], &txt = o.Files[1];
  const std::uint64_t count = hdr.RecordCount();
  const filerecord& e = o.NewEntry;
  if (HasNewEntry(o)) {
    Appends appends;
    WithAppends(appends, [&] {
      const std::string_view desc = NewDescription(o).substr(0, kConcordMaxDesc);
      std::string text(desc);
      // The bytes behind this NUL follow the description in the text file but are not part of its
      // length. For "ABC" 11 bytes are appended, while DescLength is 4: three characters and the
      // first NUL.
      text += '\0';
      text += "VELDRA";
      text += '\0';
      const auto offset = static_cast<std::int32_t>(appends.Put(txt, text.data(), text.size()));
      ConcordRec r;
      ZeroRecord(r);
      // Filled up with spaces, not zeros. The deletion pass therefore trims the name before it
      // unpads it.
      r.Name.assign(PadFileName83(e.Name, PadForm::Undotted), ' ');
      r.Size.set(e.Size);
      r.UploadDate.setFileTime(GetCurrentFileTime());
      r.DescOffset.set(offset);
      r.DescLength.set(static_cast<std::uint16_t>(desc.size() + 1));
      r.Marker = 7;
      appends.PutRecord(hdr, r);
      return true;
    });
  }
  ForEachRecord<ConcordRec>(hdr, 0, count, [&](std::uint64_t i, ConcordRec& r) {
    // A name that starts with a space counts as an unused record, and bit 0 of the flags as
    // deleted; both are passed over before any name is compared.
    if (r.Name.data[0] == ' ' || (r.Flags.get() & 1)) return;
    if (!Dropped(o, UnpadFileName83(TrimCopy(r.Name.view()), false))) return;
    r.Flags.set(static_cast<std::uint16_t>(r.Flags.get() | 1));
    hdr.WriteAt(i, &r);
  });
  return true;
}

// ---- Renegade 4.16 and ?.?? (7, 14), Telegard 2.7 (10), type 33 ----

// Appends one extended block of `per` lines (unused ones empty) at a block
// boundary of the file; its block number.
std::int32_t AppendBlock(Appends& appends, BbsRecordFile& ext, const std::vector<std::string>& lines, std::size_t per) {
  // Fills up to the next block boundary, then adds one whole block. With 5 lines per block and 7
  // records in the file, block is (7 + 4) / 5 = 2 and 10 - 7 + 5 = 8 records are written: 3 empty
  // ones (7 to 9) and block 2 (10 to 14). An empty file gives block 0 and no filling.
  const std::uint64_t count = NextRecord(ext);
  const std::uint64_t block = (count + per - 1) / per;
  std::vector<ExtendedLineRec> recs(block * per - count + per);
  for (ExtendedLineRec& r : recs) ZeroRecord(r);
  for (std::size_t i = 1; i < lines.size() && i <= per; ++i) recs[block * per - count + i - 1].Line.assign(lines[i]);
  appends.Put(ext, recs.data(), recs.size() * sizeof(ExtendedLineRec));
  return static_cast<std::int32_t>(block);
}

RenegadeRec NewRenegadeRecord(FilesBBSobj& o, Appends& appends) {
  const filerecord& e = o.NewEntry;
  const bool telegard = o.Kind == bkTelegard27;
  RenegadeRec r;
  ZeroRecord(r);
  r.Name.assign(Dotted(e.Name));
  // Renegade keeps whole 128-byte blocks and the bytes of the last, partial
  // one; Telegard 2.7 counts that block in and keeps the same remainder at 78
  // (a file-type byte in Telegard's public unit, which it does not read as a
  // size). Renegade entries written before as blocks + 1 with remainder 0
  // read back at most 127 bytes high.
  const std::int64_t blocks = static_cast<std::int64_t>(e.Size) / 128 + (telegard ? 1 : 0);
  // A file of 1000 bytes has 7 whole blocks and remainder 104, stored as 7 and 104 for Renegade, 8
  // and 104 for Telegard. The block count stops at 65535.
  r.Blocks.set(SaturatedWord(blocks));
  r.SizeMod = static_cast<std::uint8_t>(e.Size % 128);
  // Telegard entries carry the date of the file, the others the time of the update. The text and
  // the day number below are both made from this one value, so they agree.
  const std::int64_t dated = telegard ? e.Date : GetCurrentFileTime();
  r.UploadDateText.assign(FileTimeToDateText(dated, '/'));
  r.UploadDays.setFileTime(dated);
  r.Uploader.assign(UploaderName());
  if (!telegard) {
    const std::uint16_t divisor = FileAreaHdr.ListDivisor.get();
    // Eight blocks make one kilobyte: 800 blocks are 100 KB, and a divisor of 10 gives 10 points.
    // A divisor of 0 leaves the points at 0 and avoids the division.
    if (divisor) r.Points.set(SaturatedWord(blocks / 8 / divisor));
    r.Marker.set(8);
  }
  const std::string_view desc = NewDescription(o);
  const std::size_t limit = telegard ? 60 : 50;
  const std::size_t per = o.Kind == bkRenegadeNew ? kRenegadeNewBlockLines : kRenegadeBlockLines;
  std::vector<std::string> lines;
  // Telegard's first line holds 60 characters, its extended lines 50 like
  // everyone's.
  if (desc.size() > limit) lines = CutDescription(desc, static_cast<int>(limit), 50, per + 1);
  // The list is empty when the text fits the limit, and was cut to at most per + 1 lines
  // otherwise: one for the main record and per for the block. A block is taken only when there is
  // something to put into it.
  if (lines.size() > 1) {
    r.Description.assign(lines[0]);
    r.ExtBlock.set(AppendBlock(appends, o.Files[1], lines, per));
  } else {
    // A Telegard description keeps its CRs, while in a Renegade one each becomes a space.
    r.Description.assign(telegard ? std::string(desc.substr(0, 255)) : FirstLineText(desc, ' '));
    // Marks an entry without extended text. It cannot be 0, since 0 is the number of the first
    // block.
    r.ExtBlock.set(-1);
  }
  return r;
}

Type33Rec NewType33Record(FilesBBSobj& o, Appends& appends) {
  const filerecord& e = o.NewEntry;
  Type33Rec r;
  ZeroRecord(r);
  r.Name.assign(Dotted(e.Name));
  r.Size.set(e.Size);
  r.Uploader.assign(UploaderName());
  r.UploadDate.setFileTime(GetCurrentFileTime());
  r.Marker.set(8);
  const std::string_view desc = NewDescription(o);
  std::vector<std::string> lines;
  if (desc.size() > 50) lines = CutDescription(desc, 50, 50, kType33MaxLines + 1u);
  if (lines.size() > 1) {
    r.Description.assign(lines[0]);
    BbsRecordFile& ext = o.Files[1];
    // Exactly as many records as there are extended lines, one after the other. Unlike AppendBlock
    // this needs no filling up to a boundary, because the main record stores a start and a count.
    std::vector<ExtendedLineRec> recs(lines.size() - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      ZeroRecord(recs[i - 1]);
      recs[i - 1].Line.assign(lines[i]);
    }
    const std::uint64_t first = appends.Put(ext, recs.data(), recs.size() * sizeof(ExtendedLineRec));
    r.ExtFirst.set(static_cast<std::int32_t>(first));
    // The lines that are there, not an estimate from the length: a reader
    // takes this many records.
    r.ExtCount.set(static_cast<std::uint16_t>(recs.size()));
  } else {
    r.Description.assign(FirstLineText(desc, ' '));
    r.ExtFirst.set(-1);
    r.ExtCount.set(0);
  }
  return r;
}

// Record 0 is a header and is copied without a name test, so the loop starts at 1. The new entry
// goes directly behind the header for Telegard 2.7 and to the end for the other kinds; for
// Telegard the header is written a second time when the copy is done.
template <class Rec>
bool RewriteRenegadeFile(FilesBBSobj& o, const std::optional<Rec>& added) {
  BbsRecordFile& main = o.Files[0];
  const bool telegard = o.Kind == bkTelegard27;
  return ReplaceWholeFile(main.name(), WorkNameOf(main.name(), "TMP"), [&](FileSink& out) {
    Rec header;
    // Zeroed first, so that a main file too short to hold a header does not put stray memory into
    // the new one.
    ZeroRecord(header);
    main.ReadAt(0, &header);
    // The header stays, whatever its name says.
    out.PutRecord(header);
    if (telegard && added) out.PutRecord(*added);
    std::int64_t copied = 0;
    ForEachRecord<Rec>(main, 1, UINT64_MAX, [&](std::uint64_t, const Rec& r) {
      if (Dropped(o, Unpadded(r.Name))) return;
      out.PutRecord(r);
      ++copied;
    });
    if (!telegard && added) out.PutRecord(*added);
    // Type33Rec goes through this template as well; the compile-time test keeps the header change
    // out of its version altogether.
    if constexpr (std::is_same_v<Rec, RenegadeRec>) {
      if (telegard) {
        // The buffered records have to be in the file before its start is overwritten directly.
        // The header could not be completed earlier, since the number of copied records is known
        // only now.
        out.Flush();
        header.Blocks.set(SaturatedWord(1 + copied));
        CheckResult(out.file().WriteAt(0, &header, sizeof header), "Write " + out.file().path());
      }
    }
  });
}

bool UpdateRenegade(FilesBBSobj& o) {
  Appends appends;
  const bool done = WithAppends(appends, [&] {
    if (o.Kind == bkType33) {
      std::optional<Type33Rec> added;
      // Runs before the rewrite, because the main record must already name the place of its
      // extended lines. Both stand inside WithAppends, so a false from the rewrite also takes
      // those lines back.
      if (HasNewEntry(o)) added = NewType33Record(o, appends);
      return RewriteRenegadeFile(o, added);
    }
    std::optional<RenegadeRec> added;
    if (HasNewEntry(o)) added = NewRenegadeRecord(o, appends);
    return RewriteRenegadeFile(o, added);
  });
  // o.Files[0] has to follow the file now standing under this name, or later work through o would
  // still concern the replaced one.
  if (done) Reopen(o.Files[0]);
  return done;
}

// ---- TAG (kind 13) ----

bool UpdateTag(FilesBBSobj& o) {
  BbsRecordFile& main = o.Files[0];
  const filerecord& e = o.NewEntry;
  // TAG keeps the description inside the main record, so there is no second file to append to and
  // nothing to cut back when the rewrite fails.
  const bool done = ReplaceWholeFile(main.name(), ListWorkName(".BAK"), [&](FileSink& out) {
    TagRec header;
    ZeroRecord(header);
    main.ReadAt(0, &header);
    // Written once here to hold the place of record 0, and again at the end with the right count.
    out.PutRecord(header);
    // The header counts itself: with 10 entries, one dropped and one added, the count becomes 1 +
    // 9 + 1 = 11.
    std::uint32_t count = 1;
    ForEachRecord<TagRec>(main, 1, UINT64_MAX, [&](std::uint64_t, const TagRec& r) {
      const std::string name = Unpadded(r.Name);
      if (Dropped(o, name)) {
        // Hands the dropped entry on in o.Current, with only name and description filled in. When
        // several are dropped, the last one remains.
        o.Current.Clear();
        o.Current.Name = name;
        std::memcpy(o.Current.Description.data, r.Description.view().data(), r.Description.view().size());
        o.Current.Description.data[r.Description.view().size()] = '\0';
        return;
      }
      out.PutRecord(r);
      ++count;
    });
    if (HasNewEntry(o)) {
      TagRec r;
      ZeroRecord(r);
      r.Name.assign(Dotted(e.Name));
      r.Description.assign(FirstLineText(NewDescription(o), ' '));
      // Whole 128-byte blocks only, with no field for the rest: 1000 bytes are stored as 7.
      r.Count.set(SaturatedWord(e.Size / 128));
      r.Uploader.assign(UploaderName());
      r.FileDateText.assign(FileTimeToDateText(e.Date, '/'));
      r.FileDays.setFileTime(e.Date);
      out.PutRecord(r);
      ++count;
    }
    out.Flush();
    header.Count.set(SaturatedWord(count));
    CheckResult(out.file().WriteAt(0, &header, sizeof header), "Write " + out.file().path());
  });
  if (done) Reopen(main);
  return done;
}

// ---- Telegard 3.0 (kind 19) and type 32 ----

Tg3FileRec NewTelegard30Record(FilesBBSobj& o, Appends& appends) {
  const filerecord& e = o.NewEntry;
  const std::string padded = Dotted(e.Name);
  Tg3FileRec r;
  ZeroRecord(r);
  r.Name.assign(padded);
  r.Size.set(e.Size);
  r.FileDate.setFileTime(e.Date);
  r.UploadDate.setFileTime(GetCurrentFileTime());
  r.Marker = 44;
  r.Uploader.assign(UploaderName());
  const std::vector<std::string> lines = CutDescription(NewDescription(o), 45, 45, kAnyLines);
  if (!lines.empty()) r.Description.assign(lines[0]);
  r.ExtFirst.set(-1);
  if (lines.size() > 1) {
    BbsRecordFile& fbe = o.Files[1];
    // The links between the records are worked out from this number before anything is written.
    // Nothing else may be appended to the file between here and the Put below, or the chain would
    // point at the wrong records.
    const std::uint64_t first = NextRecord(fbe);
    std::vector<Tg3ExtRec> recs((lines.size() - 1 + 4) / 5);
    for (std::size_t k = 0; k < recs.size(); ++k) {
      ZeroRecord(recs[k]);
      recs[k].Name.assign(padded);
      for (std::size_t j = 0; j < 5; ++j) {
        const std::size_t line = 1 + k * 5 + j;
        if (line < lines.size()) recs[k].Lines[j].assign(lines[line]);
      }
      // Each record names the next one by its number in the file, and -1 ends the chain. Three
      // records starting at 40 carry 41, 42 and -1.
      recs[k].Next.set(k + 1 < recs.size() ? static_cast<std::int32_t>(first + k + 1) : -1);
    }
    appends.Put(fbe, recs.data(), recs.size() * sizeof(Tg3ExtRec));
    r.ExtFirst.set(static_cast<std::int32_t>(first));
  }
  return r;
}

Type32Rec NewType32Record(FilesBBSobj& o, Appends& appends) {
  const filerecord& e = o.NewEntry;
  const std::string_view desc = NewDescription(o);
  Type32Rec r;
  ZeroRecord(r);
  r.Name.assign(Dotted(e.Name));
  PStr<12> stored;
  // The whole object goes into the file as raw bytes, so the part behind a short name must be
  // zeroed first.
  ZeroRecord(stored);
  stored.assign(Dotted(e.Name));
  std::string text(reinterpret_cast<const char*>(&stored), sizeof stored);
  text += desc;
  // The offset points at the stored name in front of the text, while DescLength below counts the
  // description alone. A reader has to skip the name to reach it.
  r.TextOffset.set(static_cast<std::int32_t>(appends.Put(o.Files[1], text.data(), text.size())));
  r.DescLength.set(static_cast<std::uint16_t>(desc.size()));
  r.Size.set(e.Size);
  r.UploadDate.setFileTime(GetCurrentFileTime());
  r.FileDate.setFileTime(e.Date);
  r.Marker.set(44);
  r.Uploader.assign(UploaderName());
  return r;
}

// Rewrites the main file without the dropped entries and with the new one at
// its end; where each kept record went (old number to new, -1 dropped).
template <class Rec>
bool RewriteMainFile(FilesBBSobj& o, const std::optional<Rec>& added, std::vector<std::int64_t>& moved,
                     std::uint64_t& addedAt) {
  BbsRecordFile& main = o.Files[0];
  return ReplaceWholeFile(main.name(), ListWorkName(".TMP"), [&](FileSink& out) {
    // Reset inside the writer, so that each run of it builds the map from nothing.
    moved.clear();
    std::int64_t next = 0;
    ForEachRecord<Rec>(main, [&](std::uint64_t, const Rec& r) {
      if (Dropped(o, Unpadded(r.Name))) {
        moved.push_back(-1);
        return;
      }
      out.PutRecord(r);
      // Of records A, B and C with B dropped, moved becomes 0, -1, 1, and the new entry gets
      // number 2.
      moved.push_back(next++);
    });
    addedAt = static_cast<std::uint64_t>(next);
    if (added) out.PutRecord(*added);
  });
}

// The new entry's text first, then the main file rewritten with its record
// (made by newRecord) and put in place; false, the text cut back, when it
// could not be.
template <class Rec>
bool RewriteWithNewRecord(FilesBBSobj& o, Rec (*newRecord)(FilesBBSobj&, Appends&), std::vector<std::int64_t>& moved,
                          std::uint64_t& addedAt) {
  Appends appends;
  // moved and addedAt are filled in by the rewrite and may be used only when the result is true;
  // otherwise the old numbers still hold.
  const bool done = WithAppends(appends, [&] {
    std::optional<Rec> added;
    if (HasNewEntry(o)) added = newRecord(o, appends);
    return RewriteMainFile(o, added, moved, addedAt);
  });
  if (done) Reopen(o.Files[0]);
  return done;
}

bool UpdateTelegard30(FilesBBSobj& o) {
  std::vector<std::int64_t> moved;
  std::uint64_t addedAt = 0;
  // The index must not be touched before the new main file is in place. After a failed rewrite its
  // record numbers still fit the old file.
  if (!RewriteWithNewRecord(o, NewTelegard30Record, moved, addedAt)) return false;
  // FILES.IDX names the records of this area by number: the records behind a
  // removed one have moved up.
  BbsRecordFile& index = o.Files[2];
  const std::int32_t area = AreaNumber();
  ForEachRecord<Tg3IndexRec>(index, [&](std::uint64_t i, Tg3IndexRec& x) {
    if (x.Area.get() != area) return;
    if (Dropped(o, Unpadded(x.Name))) {
      // An area of -1 frees the index record: it no longer matches this or any other area number.
      x.Area.set(-1);
    } else {
      const std::int64_t at = x.Record.get();
      // Leaves numbers outside the old file alone, as well as those whose record is gone or has
      // not moved. With moved as 0, -1, 1, an index record naming 2 is changed to 1, and one
      // naming 0 is not rewritten.
      if (at < 0 || static_cast<std::uint64_t>(at) >= moved.size() || moved[at] < 0 || moved[at] == at) return;
      x.Record.set(static_cast<std::int32_t>(moved[at]));
    }
    index.WriteAt(i, &x);
  });
  // Appended only after the pass above. Otherwise a new entry with the name of the dropped one
  // would be freed at once, or its number, already a new one, be translated again.
  if (HasNewEntry(o)) {
    Tg3IndexRec x;
    ZeroRecord(x);
    x.Name.assign(Dotted(o.NewEntry.Name));
    x.Area.set(area);
    x.Record.set(static_cast<std::int32_t>(addedAt));
    AppendRecord(index, x);
  }
  return true;
}

bool UpdateType32(FilesBBSobj& o) {
  std::vector<std::int64_t> moved;
  std::uint64_t addedAt = 0;
  // moved and addedAt are passed because the helper asks for them; the index records here are
  // matched and added by area and name, without renumbering.
  if (!RewriteWithNewRecord(o, NewType32Record, moved, addedAt)) return false;
  BbsRecordFile& index = o.Files[2];
  const std::int32_t area = AreaNumber();
  ForEachRecord<Type32IndexRec>(index, [&](std::uint64_t i, Type32IndexRec& x) {
    if (x.Area.get() != area || x.Deleted.get() == 1 || !Dropped(o, Unpadded(x.Name))) return;
    x.Deleted.set(1);
    index.WriteAt(i, &x);
  });
  // Comes after the marking pass, so that a new entry bearing a dropped name is not marked itself.
  if (HasNewEntry(o)) {
    Type32IndexRec x;
    ZeroRecord(x);
    x.Name.assign(Dotted(o.NewEntry.Name));
    x.Area.set(area);
    AppendRecord(index, x);
  }
  return true;
}

// ---- SynchroNet BBS 2.x (kind 21) ----

SyncDataRec NewSyncData(const FilesBBSobj& o, const std::vector<std::string>& lines) {
  SyncDataRec d;
  // The record is made of text, so it starts out as filler, not zeros. Fields not set below keep
  // the filler, and the strings are filled up with it as well.
  std::memset(&d, kSyncFiller, sizeof d);
  d.SizeText.assign(std::to_string(o.NewEntry.Size), kSyncFiller);
  d.Description.assign(lines.empty() ? std::string() : lines[0], kSyncFiller);
  d.Uploader.assign(UploaderName(), kSyncFiller);
  for (char* crlf : {d.crlf_7, d.crlf_67, d.crlf_99, d.crlf_106, d.crlf_111, d.crlf_116}) {
    crlf[0] = '\r';
    crlf[1] = '\n';
  }
  // These are the character '0', not a zero byte.
  d.Zero_101 = '0';
  d.Zero_108 = '0';
  d.Extended = lines.size() > 1 ? '1' : ' ';
  d.Zeros_114[0] = d.Zeros_114[1] = '0';
  return d;
}

bool UpdateSynchroNet(FilesBBSobj& o) {
  BbsRecordFile &dat = o.Files[0], &ixb = o.Files[1], &exb = o.Files[2];
  const filerecord& e = o.NewEntry;
  std::vector<std::uint64_t> droppedData;
  std::optional<SyncIndexRec> added;
  Appends appends;
  const bool done = WithAppends(appends, [&] {
    if (HasNewEntry(o)) {
      // One line for the data record and at most ten for the extended block. The first may be 58
      // characters long, the others 45.
      const std::vector<std::string> lines = CutDescription(NewDescription(o), 58, 45, 11);
      const SyncDataRec d = NewSyncData(o, lines);
      const std::uint64_t record = appends.PutRecord(dat, d);
      // Block i of .EXB belongs to .DAT record i.
      const std::uint64_t blocks = NextRecord(exb);
      SyncExtBlock block;
      std::memset(&block, 0, sizeof block);
      std::string text;
      for (std::size_t i = 1; i < lines.size(); ++i) text += (i > 1 ? "\n\r" : "") + lines[i];
      // Text longer than the block is cut; shorter text leaves the rest of the block zero.
      std::memcpy(block.Text, text.data(), std::min(text.size(), sizeof block.Text));
      // Missing blocks are made up so that the numbers match: with 7 blocks and data record 9,
      // three are appended, empty ones for 7 and 8 and then the one for 9.
      if (blocks <= record) {
        std::vector<SyncExtBlock> recs(record - blocks + 1);
        std::memset(recs.data(), 0, recs.size() * sizeof(SyncExtBlock));
        recs.back() = block;
        appends.Put(exb, recs.data(), recs.size() * sizeof(SyncExtBlock));
      } else {
        // A block already stands at this number. It is overwritten even when there is no extended
        // text, or its old contents would appear under the new file.
        exb.WriteAt(record, &block);
      }
      SyncIndexRec x;
      ZeroRecord(x);
      x.Name.assign(PadFileName83(e.Name, PadForm::Undotted), ' ');
      // The index holds a byte offset into the data file, not a record number; the places below
      // that read it divide by the record size again.
      x.DataOffset.set(static_cast<std::uint32_t>(record * sizeof(SyncDataRec)));
      x.FileDate.setFileTime(e.Date);
      added = x;
    }
    return ReplaceWholeFile(ixb.name(), ListWorkName(".TXB"), [&](FileSink& out) {
      droppedData.clear();
      ForEachRecord<SyncIndexRec>(ixb, [&](std::uint64_t, const SyncIndexRec& x) {
        if (Dropped(o, UnpadFileName83(x.Name.view(), true))) {
          // Only remembered here. The data records are changed after the new index is in place, so
          // a failed rewrite leaves no index entry pointing at a blanked record.
          droppedData.push_back(x.DataOffset.get() / sizeof(SyncDataRec));
          return;
        }
        out.PutRecord(x);
      });
      if (added) out.PutRecord(*added);
    });
  });
  if (!done) return false;
  Reopen(ixb);
  const std::uint64_t newRecord = added ? added->DataOffset.get() / sizeof(SyncDataRec) : UINT64_MAX;
  for (std::uint64_t record : droppedData) {
    // An index entry can point beyond the end of the data file. It is skipped, and so is one whose
    // offset has come to match the record just appended, which would otherwise blank the new
    // entry.
    if (record >= dat.RecordCount() || record == newRecord) continue;
    // One filler byte over the start of the record is all that changes. The record keeps its
    // place, so the offsets in the index and the block numbers stay valid.
    dat.WriteBytes(record * sizeof(SyncDataRec), &kSyncFiller, 1);
  }
  if (added) {
    SyncStampRec stamp;
    stamp.LastUpdate.setFileTime(GetCurrentFileTime());
    o.Files[3].WriteAt(0, &stamp);
  }
  return true;
}

// ---- ShotGun (kind 25) ----

// The new entry goes in front of r by the area's sort order.
bool SortsBefore(std::uint8_t order, const ShotgunFileRec& n, const ShotgunFileRec& r) {
  // Even orders sort upwards, odd ones downwards. The comparisons are strict, so a new entry goes
  // behind those equal to it, and any other order value puts it at the end of the list.
  switch (order) {
    case 2: return n.Name.view() < r.Name.view();
    case 3: return n.Name.view() > r.Name.view();
    case 4: return n.FileDate.fileTime() < r.FileDate.fileTime();
    case 5: return n.FileDate.fileTime() > r.FileDate.fileTime();
    case 6: return n.Size.get() < r.Size.get();
    case 7: return n.Size.get() > r.Size.get();
    default: return false;
  }
}

void CountFiles(ShotgunAreaRec& a, int files, std::int64_t bytes) {
  a.FileCount.set(SaturatedWord(static_cast<std::int64_t>(a.FileCount.get()) + files));
  // Summed in 64 bits before the clamp, so neither a large file nor a removal can push the stored
  // total below 0 or past the largest 32-bit value.
  a.TotalBytes.set(static_cast<std::int32_t>(std::clamp<std::int64_t>(a.TotalBytes.get() + bytes, 0, INT32_MAX)));
}

bool UpdateShotGun(FilesBBSobj& o) {
  BbsRecordFile &areas = o.Files[0], &board = o.Files[1], &fil = o.Files[2], &txt = o.Files[3];
  const filerecord& e = o.NewEntry;
  ShotgunAreaRec first, second;
  const std::int64_t pos1 = FileAreaRec.ListPos1.get(), pos2 = FileAreaRec.ListPos2.get();
  // The sign is tested first, since a negative position means there is no record and would become
  // a huge number in the cast.
  const bool haveFirst = pos1 >= 0 && areas.ReadAt(static_cast<std::uint64_t>(pos1), &first);
  const bool haveSecond = pos2 >= 0 && board.ReadAt(static_cast<std::uint64_t>(pos2), &second);
  // Without an area record the order is 0, which puts the new entry at the end.
  const std::uint8_t order = haveFirst ? first.SortOrder : 0;
  // Net change made by the rewrite, applied to both area records afterwards. Replacing a file of
  // 100 bytes by one of 150 gives 0 files and 50 bytes.
  int files = 0;
  std::int64_t bytes = 0;
  Appends appends;
  const bool done = WithAppends(appends, [&] {
    std::optional<ShotgunFileRec> added;
    if (HasNewEntry(o)) {
      const std::vector<std::string> lines = CutDescription(NewDescription(o), 46, 46, kShotgunMaxLines);
      std::vector<ShotgunLineRec> recs(lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ZeroRecord(recs[i]);
        recs[i].Line.assign(lines[i]);
      }
      // Line numbers count from 1, so in a file of 20 lines the new text starts at 21. This must
      // be taken before the lines are appended.
      const std::uint64_t firstLine = NextRecord(txt) + 1;
      if (!recs.empty()) appends.Put(txt, recs.data(), recs.size() * sizeof(ShotgunLineRec));
      ShotgunFileRec r;
      ZeroRecord(r);
      r.Name.assign(e.Name);
      r.Size.set(e.Size);
      r.FileDate.setFileTime(e.Date);
      r.FirstLine.set(static_cast<std::int32_t>(firstLine));
      // Stored in one byte, so kShotgunMaxLines must not go above 255.
      r.LineCount = static_cast<std::uint8_t>(lines.size());
      r.Uploader.assign(UploaderName());
      r.UploadDate.setFileTime(GetCurrentFileTime());
      added = r;
    }
    return ReplaceWholeFile(fil.name(), ListWorkName(".TMP"), [&](FileSink& out) {
      files = 0;
      bytes = 0;
      // Starts out true when there is nothing to add, which keeps both places that use *added from
      // being reached with it empty.
      bool written = !added;
      ForEachRecord<ShotgunFileRec>(fil, [&](std::uint64_t, const ShotgunFileRec& r) {
        if (Dropped(o, r.Name.str())) {
          --files;
          bytes -= r.Size.get();
          return;
        }
        // Puts the new entry in front of the first kept record that sorts behind it; the others
        // keep their order and are not sorted again. With sizes 10, 30 and 50 in order 6, a new 30
        // goes before the 50.
        if (!written && SortsBefore(order, *added, r)) {
          out.PutRecord(*added);
          written = true;
        }
        out.PutRecord(r);
      });
      if (!written) out.PutRecord(*added);
      if (added) {
        ++files;
        bytes += added->Size.get();
      }
    });
  });
  if (!done) return false;
  Reopen(fil);
  // The counts follow only once the new list is in place, so a failed rewrite leaves them as they
  // were.
  if (haveFirst) {
    CountFiles(first, files, bytes);
    areas.WriteAt(static_cast<std::uint64_t>(pos1), &first);
  }
  if (haveSecond) {
    CountFiles(second, files, bytes);
    board.WriteAt(static_cast<std::uint64_t>(pos2), &second);
  }
  return true;
}

// The file a kind rewrites whole; nullptr for the kinds changed in place.
BbsRecordFile* RewrittenFile(FilesBBSobj& o) {
  // Has to agree with what the update functions rewrite. A kind that rewrites a file but is not
  // listed here would go past the whole-record check in UpdateDatabase.
  switch (o.Kind) {
    case bkRenegade: case bkRenegadeNew: case bkTelegard27: case bkType33: case bkTag: case bkTelegard30:
    case bkType32:
      return &o.Files[0];
    case bkSynchroNet: return &o.Files[1];
    case bkShotGun: return &o.Files[2];
    default: return nullptr;
  }
}

// A rewrite copies whole records only: a file that is not whole records (a
// package version of another record length, or a cut file) would lose its
// tail and have its records read across their borders, so it is refused.
bool RewritableFile(BbsRecordFile& f) {
  // An empty file passes, as 0 leaves no remainder. With records of 128 bytes, a file of 1000
  // bytes leaves 104 and is refused.
  if (f.ByteSize() % f.recordSize() == 0) return true;
  LogLine(0, LogSet::Main, '?',
          "Error: " + f.name() + " is damaged: its size is not whole records of " + std::to_string(f.recordSize()) +
              " bytes");
  return false;
}

}  // namespace

// Picks the update for the kind of database. The caller must have opened the files of that kind;
// only the first is tested here. The record check runs before any update function, so a refused
// file means nothing has been appended or marked yet. False means the kind is not handled, the
// file was refused or a rewrite could not be put in place; the kinds changed in place return true
// whenever they reach their end.
bool UpdateDatabase(FilesBBSobj& o) {
  if (!o.Files[0].IsOpen()) return false;
  if (BbsRecordFile* rewritten = RewrittenFile(o); rewritten && !RewritableFile(*rewritten)) return false;
  switch (o.Kind) {
    case bkEzycom: return UpdateEzycom(o);
    case bkRemoteAccess: return UpdateRemoteAccess(o);
    case bkRenegade:
    case bkRenegadeNew:
    case bkTelegard27:
    case bkType33: return UpdateRenegade(o);
    case bkEzyCom110: return UpdateEzyCom110(o);
    case bkTag: return UpdateTag(o);
    case bkTelegard30: return UpdateTelegard30(o);
    case bkSynchroNet: return UpdateSynchroNet(o);
    case bkConcord: return UpdateConcord(o);
    case bkShotGun: return UpdateShotGun(o);
    case bkType32: return UpdateType32(o);
    default: return false;
  }
}

}  // namespace veldra::bbsupdate
