// Adding, replacing and removing entries of a BBS file list: the steps every
// kind shares, the crash-safe replacement of whole files, and the text lists
// (a plain FILES.BBS, the packages' lists, ProBoard's list with its index).
//
// A text list is rewritten line by line into a new file that then replaces
// it. Entry lines, their continuation lines and every other line (headers,
// comments, blank lines) are copied byte for byte, line ends included; a
// removed entry goes with its continuation lines; the new entry is placed by
// name among the entries that match the place mask, in the place of a
// removed entry, or at the end.
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/bare_name.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/wildcard.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "reports/filesbbs_writers.h"

namespace veldra {

std::uint8_t DescLineWidth = 45;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kParsedLine = 255;
constexpr int kReplaceRetries = 9;
constexpr unsigned kRenameWaitMs = 5000;

BbsFileReplacer& Replacer() {
  static BbsFileReplacer replacer;
  return replacer;
}

int Replace(const std::string& path, const std::function<int(platform::File&)>& write) {
  if (Replacer()) return Replacer()(path, write);
  return platform::ReplaceFileAtomically(path, write);
}

// ---- The steps every kind shares ----

// LF and Ctrl-Z become blanks (a NUL already ends the text): from a TIC they
// would otherwise start a line of their own in a list, or end the text early
// for the BBS. Every other byte is kept, ESC among them, so that ANSI
// descriptions reach a BBS that shows them.
void BlankControlBytes(char* text) {
  for (; *text; ++text)
    if (*text == '\n' || *text == 26) *text = ' ';
}

std::string CurrentEchoTag() { return CurFileEcho ? CurFileEcho->Tag.str() : std::string(); }

void PlaceAreaTag(char* text) {
  const std::string tag = "(AREA:" + CurrentEchoTag() + ")";
  switch (Setup.AreaTagInDesc) {
    case 1: InsertIntoText(text, tag + " ", 0, kStringRecordLimit); break;
    case 2: AppendToText(text, " " + tag, kStringRecordLimit); break;
    case 3: InsertIntoText(text, tag + "\r", 0, kStringRecordLimit); break;
    case 4: AppendToText(text, "\r" + tag, kStringRecordLimit); break;
    default: break;
  }
}

void PrepareNewEntry(filerecord& e) {
  BlankControlBytes(e.Description.text());
  PlaceAreaTag(e.Description.data);
}

// ---- Text lists ----

// One physical line and the bytes that ended it (empty at the end of a list
// without a final line end).
struct ListLine {
  std::string text;
  std::string end;
};

// Reads a list from its start through the open handle, without moving it.
class ListReader {
 public:
  explicit ListReader(platform::File& file) : file_(file) {}

  bool Next(ListLine& line) {
    line.text.clear();
    line.end.clear();
    if (!Fill()) return false;
    for (;;) {
      const char* b = buffer_.data() + at_;
      const std::size_t n = buffer_.size() - at_;
      std::size_t i = 0;
      while (i < n && b[i] != '\r' && b[i] != '\n' && b[i] != '\0') ++i;
      line.text.append(b, i);
      at_ += i;
      if (i < n) break;
      if (!Fill()) return true;  // the last line, without a line end
    }
    const char c = buffer_[at_++];
    line.end.assign(1, c);
    if (c != '\0' && Fill()) {
      const char next = buffer_[at_];
      if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) {
        line.end += next;
        ++at_;
      }
    }
    return true;
  }

 private:
  // True when a byte is there to read.
  bool Fill() {
    if (at_ < buffer_.size()) return true;
    buffer_.resize(kBlockBytes);
    std::size_t got = 0;
    CheckResult(file_.ReadAt(offset_, buffer_.data(), buffer_.size(), &got), "Read " + file_.path());
    buffer_.resize(got);
    offset_ += got;
    at_ = 0;
    return got > 0;
  }

  platform::File& file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
};

// The name that an entry line begins with (kind 17: after the path), as it
// stands; empty for a line beginning with a blank, which is no entry.
std::string_view LineName(std::uint8_t kind, std::string_view head) {
  if (head.empty() || head.front() == ' ') return {};
  if (kind == bkTBBS) {
    const std::size_t pathEnd = std::min(head.find(' '), head.size());
    const std::size_t next = head.find_first_not_of(' ', pathEnd);
    if (next == std::string_view::npos) return {};
    head.remove_prefix(next);
  }
  return head.substr(0, std::min(head.find(' '), head.size()));
}

// A word of up to 12 characters in 8.3 form that holds a dot or a character
// that only masks and paths hold: in practice a name with an extension.
bool LooksLikeFileName(std::string_view w) {
  if (w.empty() || w.size() > 12) return false;
  const std::size_t dot = w.find('.');
  if (dot == std::string_view::npos ? w.size() > 8 : (dot > 8 || w.size() - dot - 1 > 3)) return false;
  return w.find_first_of(".*+,/:;<=>?[\\]|") != std::string_view::npos;
}

// The lines of the new entry, without their line ends. Whatever the setup
// holds (a NUL as the continuation character, a line end in the prefix), no
// byte that ends a line (CR, LF, NUL, and ^Z for DOS readers) may stand in
// them: the description's text would start a line of its own. ESC and the
// other control bytes stay.
std::vector<std::string> NewEntryLines(const FilesBBSobj& o) {
  const filerecord& e = o.NewEntry;
  const std::uint8_t kind = o.Kind;
  std::string line = TextEntryLead(kind, e.Name, e.Size, e.Date, kind == bkTBBS ? FileAreaRec.AreaPath.str() : "");
  const std::string prefix = Setup.DescPrefix.str();
  if (!prefix.empty()) line += prefix + " ";
  int width = Setup.DescLineWidth;
  if (width == 0) width = kind == bkTriBBS ? 41 : DescLineWidth;
  StringRecord text;
  std::memcpy(text.data, e.Description.data, sizeof text.data);
  text.text();
  std::vector<std::string> lines;
  std::string piece;
  while (text.data[0] != '\0') {
    CutTextLine(piece, text.data, width);
    lines.push_back(piece);
  }
  std::vector<std::string> out;
  if (Setup.SingleLineDesc || kind == bkType30) {
    const std::string_view gap = kind == bkType30 ? "@n" : " ";
    for (std::size_t i = 0; i < lines.size(); ++i) line += (i ? std::string(gap) : std::string()) + lines[i];
    out.push_back(line);
  } else {
    if (!lines.empty()) line += lines[0];
    out.push_back(line);
    std::string lead(Setup.DescIndent, ' ');
    lead += Setup.DescContinuationChar;
    if (kind == bkTBBS) lead += '>';
    lead.append(Setup.DescContinuationGap, ' ');
    for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(lead + lines[i]);
  }
  for (std::string& l : out)
    for (char& c : l)
      if (c == '\r' || c == '\n' || c == '\0' || c == 26) c = ' ';
  return out;
}

class TextListUpdate {
 public:
  TextListUpdate(FilesBBSobj& o, bool append) : o_(o), append_(append) {
    for (const std::string& name : o.DropList) drops_.push_back(UpperStr(name));
    newName_ = UpperStr(o.NewEntry.Name);
  }

  // The new list, line by line from the old one.
  void Write(bbsupdate::FileSink& out) {
    out_ = &out;
    written_ = o_.NewEntry.Name.empty();
    pending_ = false;
    skipping_ = false;
    openLine_ = false;
    lineEnd_.clear();
    entryWritten_ = false;
    const char contChar = Setup.DescContinuationChar;
    const std::uint8_t indent = Setup.DescIndent;
    ListReader in(o_.List.handle);
    ListLine line;
    while (in.Next(line)) {
      if (lineEnd_.empty() && !line.end.empty() && line.end != std::string(1, '\0')) lineEnd_ = line.end;
      const std::string_view head = std::string_view(line.text).substr(0, kParsedLine);
      if (!line.text.empty() && IsContinuationLine(head, contChar, indent)) {
        if (!skipping_) Copy(line);
        continue;
      }
      // Whatever is not a continuation line ends a removed entry.
      skipping_ = false;
      const std::string name = UpperStr(LineName(o_.Kind, head));
      if (!name.empty() && IsDropped(name)) {
        skipping_ = true;
        if (!written_ && !append_) pending_ = true;
        continue;
      }
      if (name.empty() || !LooksLikeFileName(name) || append_ || written_) {
        if (pending_) WriteEntry();
      } else {
        const bool inGroup = WildcardMatch(o_.PlaceMask, name);
        if (FileNameGreater(name, newName_) && (pending_ || inGroup))
          WriteEntry();
        else if (inGroup)
          pending_ = true;
      }
      Copy(line);
    }
    if (!written_) WriteEntry();
  }

  bool entryWritten() const { return entryWritten_; }

 private:
  // A name of the drop list is a file name whatever its form (README).
  bool IsDropped(const std::string& name) const {
    for (const std::string& d : drops_)
      if (d == name) return true;
    return false;
  }

  const std::string& LineEnd() {
    if (lineEnd_.empty()) lineEnd_ = "\r\n";
    return lineEnd_;
  }

  void EndOpenLine() {
    if (openLine_) out_->Put(LineEnd());
    openLine_ = false;
  }

  void Copy(const ListLine& line) {
    EndOpenLine();
    out_->Put(line.text);
    out_->Put(line.end);
    openLine_ = line.end.empty();
  }

  void PutLine(const std::string& text) {
    EndOpenLine();
    out_->Put(text);
    out_->Put(LineEnd());
  }

  void WriteEntry() {
    written_ = true;
    pending_ = false;
    skipping_ = false;
    for (const std::string& line : NewEntryLines(o_)) PutLine(line);
    entryWritten_ = true;
  }

  FilesBBSobj& o_;
  const bool append_;
  std::vector<std::string> drops_;
  std::string newName_;
  bbsupdate::FileSink* out_ = nullptr;
  bool written_ = false, pending_ = false, skipping_ = false;
  bool openLine_ = false;     // the last line copied had no line end
  std::string lineEnd_;       // the list's own, from its first line
  bool entryWritten_ = false;
};

// ---- Text lists held in memory for a run ----
//
// A run that adds many entries (the TIC run) keeps each text list it changes
// in memory and writes it once: every update does to the lines what the
// rewrite above does to the file, so that the list written at the end is
// byte for byte the one the updates one by one would have left. Removed
// entries are found by name through an index; the placement walks the lines
// only up to the place of the new entry, with each line's name, kind and the
// place mask's verdict worked out once.

struct HeldLine {
  std::string text, end;
  std::string name;             // upper case; "" for a continuation line or a line without one
  bool continuation = false;
  bool fileLike = false;
  bool dropped = false;
  std::uint32_t maskId = 0;     // the place mask inGroup answers for (0: none yet)
  bool inGroup = false;
};

class HeldList {
 public:
  HeldList(std::string path, std::uint8_t kind) : path_(std::move(path)), kind_(kind) {}

  const std::string& path() const { return path_; }
  std::uint8_t kind() const { return kind_; }

  void Load(platform::File& file) {
    ListReader in(file);
    ListLine line;
    while (in.Next(line)) Insert(lines_.end(), std::move(line));
  }

  void Update(const FilesBBSobj& o, bool append) {
    std::vector<Line> heads;
    for (const std::string& name : o.DropList) MarkDropped(UpperStr(name), heads);
    MarkDropped(UpperStr(o.NewEntry.Name), heads);
    std::string lineEnd;
    const Line at = Place(o, append, lineEnd);
    if (lineEnd.empty()) lineEnd = "\r\n";
    if (at == lines_.end()) EndLastLine(lineEnd);
    std::vector<Line> joints{at};
    bool first = true;
    for (std::string& text : NewEntryLines(o)) {
      const Line added = Insert(at, ListLine{std::move(text), lineEnd});
      if (first) joints.push_back(added);
      first = false;
    }
    for (Line head : heads) {
      Line next = head;
      do next = Erase(next);
      while (next != lines_.end() && next->dropped && next->continuation);
      // A removed entry right after another leaves its own joint.
      if (next == lines_.end() || !next->dropped) joints.push_back(next);
    }
    // A line taken into the one before stays until every joint is settled.
    std::vector<Line> gone;
    for (Line j : joints) Settle(j, gone);
    for (Line g : gone) Erase(g);
  }

  void Write(bbsupdate::FileSink& out) const {
    for (const HeldLine& l : lines_) {
      out.Put(l.text);
      out.Put(l.end);
    }
  }

 private:
  using Line = std::list<HeldLine>::iterator;

  Line Insert(Line before, ListLine line) {
    HeldLine l;
    const std::string_view head = std::string_view(line.text).substr(0, kParsedLine);
    l.continuation = !line.text.empty() && IsContinuationLine(head, Setup.DescContinuationChar, Setup.DescIndent);
    if (!l.continuation) {
      l.name = UpperStr(LineName(kind_, head));
      l.fileLike = LooksLikeFileName(l.name);
    }
    l.text = std::move(line.text);
    l.end = std::move(line.end);
    const Line it = lines_.insert(before, std::move(l));
    if (!it->name.empty()) byName_.emplace(it->name, it);
    Count(*it, true);
    return it;
  }

  // What the placement needs to know of the lines as a whole, kept as lines
  // come and go; the names are viewed in place (list nodes stay put).
  void Count(const HeldLine& l, bool added) {
    if (l.continuation) return;
    if (!l.fileLike) {
      nonFileLines_ = added ? nonFileLines_ + 1 : nonFileLines_ - 1;
      return;
    }
    const std::string_view name = l.name;
    const std::size_t dot = name.find('.');
    auto count = [added](std::multiset<std::string_view>& set, std::string_view key) {
      if (added)
        set.insert(key);
      else
        set.erase(set.find(key));
    };
    if (dot == std::string_view::npos) {
      count(undotted_, name);
    } else {
      count(dotted_, name);
      count(dottedBases_, name.substr(0, dot));
    }
  }

  // No file-like line's name is FileNameGreater than name.
  bool NoNameGreater(std::string_view name) const {
    auto above = [](const std::multiset<std::string_view>& set, std::string_view key, bool orEqual) {
      return !set.empty() && (orEqual ? *set.rbegin() >= key : *set.rbegin() > key);
    };
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return !above(undotted_, name, false) && !above(dottedBases_, name, true);
    return !above(dotted_, name, false) && !above(undotted_, name.substr(0, dot), false);
  }

  Line Erase(Line it) {
    if (!it->name.empty()) {
      auto [from, to] = byName_.equal_range(it->name);
      for (; from != to; ++from)
        if (from->second == it) {
          byName_.erase(from);
          break;
        }
    }
    Count(*it, false);
    return lines_.erase(it);
  }

  // The entries of the name and their continuation lines go.
  void MarkDropped(const std::string& name, std::vector<Line>& heads) {
    auto [from, to] = byName_.equal_range(name);
    for (; from != to; ++from) {
      const Line head = from->second;
      if (head->dropped) continue;
      heads.push_back(head);
      head->dropped = true;
      for (Line c = std::next(head); c != lines_.end() && c->continuation; ++c) c->dropped = true;
    }
  }

  bool InGroup(HeldLine& l, const std::string& mask) {
    const auto [it, added] = maskIds_.emplace(mask, static_cast<std::uint32_t>(maskIds_.size() + 1));
    if (l.maskId != it->second) {
      l.maskId = it->second;
      l.inGroup = WildcardMatch(mask, l.name);
    }
    return l.inGroup;
  }

  // The line the new entry goes before (the end: after the last), and the
  // list's line end as the rewrite would know it there.
  Line Place(const FilesBBSobj& o, bool append, std::string& lineEnd) {
    const std::string newName = UpperStr(o.NewEntry.Name);
    bool pending = false;
    // Once pending, the walk stops only at a line without a file name or one
    // that sorts after the new name: when none is left after this line (the
    // usual case of names that arrive in order), the place is the end.
    std::size_t nonFileSeen = 0;
    auto nothingStopsAfter = [&] {
      return !lineEnd.empty() && nonFileSeen == nonFileLines_ && NoNameGreater(newName);
    };
    for (Line it = lines_.begin(); it != lines_.end(); ++it) {
      if (lineEnd.empty() && !it->end.empty() && it->end != std::string(1, '\0')) lineEnd = it->end;
      if (append) {
        if (!lineEnd.empty()) break;
        continue;
      }
      if (it->continuation) continue;
      if (!it->fileLike) ++nonFileSeen;
      if (it->dropped) {
        if (!pending && nothingStopsAfter()) return lines_.end();
        pending = true;
        continue;
      }
      if (!it->fileLike) {
        if (pending) return it;
        continue;
      }
      const bool inGroup = InGroup(*it, o.PlaceMask);
      if (FileNameGreater(it->name, newName) && (pending || inGroup)) return it;
      if (inGroup && !pending) {
        if (nothingStopsAfter()) return lines_.end();
        pending = true;
      }
    }
    return lines_.end();
  }

  // The last line kept gets a line end when it had none.
  void EndLastLine(const std::string& lineEnd) {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->dropped) continue;
      if (it->end.empty()) it->end = lineEnd;
      return;
    }
  }

  // Where lines came together, the bytes read as the next update would read
  // them: a lone CR or LF followed by an empty line that ends in the other
  // one is one line end.
  void Settle(Line it, std::vector<Line>& gone) {
    while (it != lines_.begin() && it != lines_.end()) {
      HeldLine& before = *std::prev(it);
      if (before.end.size() != 1 || (before.end[0] != '\r' && before.end[0] != '\n')) return;
      if (!it->text.empty() || it->end.empty()) return;
      const char other = before.end[0] == '\r' ? '\n' : '\r';
      if (it->end[0] != other) return;
      before.end += other;
      it->end.erase(0, 1);
      if (it->end.empty()) {
        gone.push_back(it);  // the line before now ends in two bytes: nothing more joins
        return;
      }
      ++it;
    }
  }

  std::string path_;
  std::uint8_t kind_;
  std::list<HeldLine> lines_;
  std::unordered_multimap<std::string, Line> byName_;
  std::map<std::string, std::uint32_t> maskIds_;
  // Lines that are neither a continuation nor a file name's entry, and the
  // file-like names: dotted ones whole and by their base, undotted ones.
  std::size_t nonFileLines_ = 0;
  std::multiset<std::string_view> dotted_, dottedBases_, undotted_;
};

struct ListBatch {
  bool on = false;
  bool failed = false;
  std::vector<std::unique_ptr<HeldList>> lists;
};

ListBatch& Batch() {
  static ListBatch batch;
  return batch;
}

void WriteHeldList(HeldList& list) {
  bool written = false;
  try {
    written = bbsupdate::ReplaceWholeFile(list.path(), "FILES.$$0", [&](bbsupdate::FileSink& out) { list.Write(out); });
  } catch (const RunTimeError&) {
  }
  if (!written) {
    LogLine(1, LogSet::Main, '?', "Warn Unable to write the file list " + list.path());
    Batch().failed = true;
  }
}

// The list held for the path; loaded from the open list when there is none.
HeldList& HoldList(FilesBBSobj& o) {
  std::vector<std::unique_ptr<HeldList>>& lists = Batch().lists;
  // An object open on a list held no longer reads the file itself.
  bool read = o.ListHeld;
  for (auto it = lists.begin(); it != lists.end(); ++it) {
    if ((*it)->path() != o.List.name) continue;
    if ((*it)->kind() == o.Kind) return **it;
    // Read as another kind now: written as it stands, then read again.
    WriteHeldList(**it);
    lists.erase(it);
    read = true;
    break;
  }
  if (read) {
    const std::string name = o.List.name;
    o.List.Close();
    o.List.Assign(name);
    o.ListHeld = false;
    CheckResult(OpenTextRetry(o.List, false), "Open " + name);
  }
  auto held = std::make_unique<HeldList>(o.List.name, o.Kind);
  held->Load(o.List.handle);
  lists.push_back(std::move(held));
  return *lists.back();
}

void AppendProBoardIndex(FilesBBSobj& o) {
  ProBoardIndexRec r;
  r.Name.assign(o.NewEntry.Name, '\0');
  r.Area.set(FileAreaRec.AreaNumber.get());
  bbsupdate::AppendRecord(o.Files[0], r);
}

bool UpdateTextList(FilesBBSobj& o, bool append) {
  const bool open = o.ListHeld || o.List.IsOpen();
  if (Batch().on && o.Batched && !o.ProBoardIndexOpen && !o.NewEntry.Name.empty() && open) {
    HoldList(o).Update(o, append);
    return true;
  }
  // Written whole from here on: the held copy first, then read again.
  if (o.ListHeld && o.OpenHeldListFile() != 0) return false;
  if (!o.List.IsOpen()) return false;
  const std::string name = o.List.name;
  TextListUpdate update(o, append);
  bool entryWritten = false;
  const bool replaced = bbsupdate::ReplaceWholeFile(name, "FILES.$$0", [&](bbsupdate::FileSink& out) {
    update.Write(out);
    entryWritten = update.entryWritten();
  });
  // The old handle holds the old file, whether it was replaced or not.
  o.List.Close();
  o.List.Assign(name);
  OpenTextRetry(o.List, false);
  if (replaced && entryWritten && o.ProBoardIndexOpen) AppendProBoardIndex(o);
  return replaced;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace bbsupdate {

std::string UploaderName() {
  switch (Setup.UploaderName) {
    case 0: return "VELDRA";
    case 1: return Setup.SysopName.str();
    default: return CurrentEchoTag();
  }
}

bool Dropped(const FilesBBSobj& o, std::string_view name) {
  for (const std::string& d : o.DropList)
    if (d == name) return true;
  return false;
}

void FileSink::Put(const void* data, std::size_t n) {
  buffer_.append(static_cast<const char*>(data), n);
  if (buffer_.size() >= kBlockBytes) Flush();
}

void FileSink::Flush() {
  if (buffer_.empty()) return;
  CheckResult(file_.Write(buffer_.data(), buffer_.size()), "Write " + file_.path());
  buffer_.clear();
}

bool ReplaceWholeFile(const std::string& path, std::string_view workName, const std::function<void(FileSink&)>& write) {
  const std::string work(workName);
  int r = 0;
  for (int n = 0;; ++n) {
    bool wrote = false;
    std::exception_ptr error;
    r = Replace(path, [&](platform::File& f) {
      try {
        FileSink sink(f);
        write(sink);
        sink.Flush();
        wrote = true;
        return static_cast<int>(platform::kDosOk);
      } catch (...) {
        error = std::current_exception();
        return static_cast<int>(platform::kDosDiskWrite);
      }
    });
    if (r == platform::kDosOk) return true;
    if (error) std::rethrow_exception(error);
    if (!wrote) {
      LogLine(0, LogSet::Main, '?', "Error: unable to create " + work + " for " + path + " IO=" + std::to_string(r));
      return false;
    }
    if (n == kReplaceRetries) break;
    const std::string warning = "Warning unable to rename " + work + ", waiting 5 seconds; try : " + std::to_string(n);
    WriteConsole(warning);
    platform::SleepMs(kRenameWaitMs);
    WriteConsole("\r" + std::string(warning.size(), ' ') + "\r");
  }
  LogLine(0, LogSet::Main, '?', "Error: unable to rename " + work + " to " + path + " IO=" + std::to_string(r));
  return false;
}

std::uint64_t Appends::Put(BbsRecordFile& f, const void* data, std::size_t n) {
  const std::uint64_t size = f.ByteSize();
  bool known = false;
  for (const auto& [file, before] : sizes_) known = known || file == &f;
  if (!known) sizes_.emplace_back(&f, size);
  const std::uint64_t rs = f.recordSize();
  const std::size_t pad = static_cast<std::size_t>((rs - size % rs) % rs);
  if (pad == 0) {
    f.WriteBytes(size, data, n);
  } else {
    std::string bytes(pad, '\0');
    bytes.append(static_cast<const char*>(data), n);
    f.WriteBytes(size, bytes.data(), bytes.size());
  }
  return (size + pad) / rs;
}

void Appends::CutBack() {
  for (auto it = sizes_.rbegin(); it != sizes_.rend(); ++it) {
    (void)it->first->handle().TruncateTo(it->second);
    it->first->Forget();
  }
  sizes_.clear();
}

bool WithAppends(Appends& appends, const std::function<bool()>& change) {
  bool done = false;
  try {
    done = change();
  } catch (...) {
    appends.CutBack();
    throw;
  }
  if (!done) appends.CutBack();
  return done;
}

std::vector<std::string> CutDescription(std::string_view text, int firstWidth, int width, std::size_t maxLines) {
  StringRecord buf;
  const std::size_t n = std::min(text.size(), sizeof buf.data - 1);
  std::memcpy(buf.data, text.data(), n);
  buf.data[n] = '\0';
  std::vector<std::string> lines;
  std::string line;
  while (buf.data[0] != '\0' && lines.size() < maxLines) {
    CutTextLine(line, buf.data, lines.empty() ? firstWidth : width);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace bbsupdate

// ---------------------------------------------------------------------------

bool FilesBBSobj::AddEntry(std::string_view placeMask, bool append, const filerecord& entry) {
  if (!IsBareFileName(entry.Name) || entry.Name.find(' ') != std::string::npos) {
    LogLine(0, LogSet::Main, '!', "Invalid name for the BBS file list: '" + entry.Name + "'");
    return false;
  }
  PlaceMask = ShortString(placeMask);
  NewEntry.Name = ShortString(entry.Name);
  NewEntry.Size = entry.Size;
  NewEntry.Date = entry.Date;
  NewEntry.CRC = entry.CRC;
  std::memcpy(NewEntry.Description.data, entry.Description.data, sizeof NewEntry.Description.data);
  NewEntry.Description.text();
  NewEntry.ShortDescription = entry.ShortDescription;
  // An older entry of the same name goes, even beside a full drop list.
  DropList.push_back(NewEntry.Name);
  bool done = false;
  try {
    done = UpdateFileList(append);
  } catch (...) {
    DropList.pop_back();
    throw;
  }
  DropList.pop_back();
  return done;
}

bool FilesBBSobj::UpdateFileList(bool append) {
  if (!NewEntry.Name.empty()) PrepareNewEntry(NewEntry);
  if (IsDatabaseKind(Kind)) return bbsupdate::UpdateDatabase(*this);
  return UpdateTextList(*this, append);
}

void BeginBbsListBatch() {
  Batch().on = true;
  Batch().failed = false;
}

bool BbsListsHeld() { return !Batch().lists.empty(); }

bool BbsListHeldAt(const std::string& path) {
  if (!Batch().on) return false;
  for (const auto& list : Batch().lists)
    if (list->path() == path) return true;
  return false;
}

void WriteHeldBbsLists() {
  std::vector<std::unique_ptr<HeldList>> lists = std::move(Batch().lists);
  Batch().lists.clear();
  for (const auto& list : lists) WriteHeldList(*list);
}

bool EndBbsListBatch() {
  WriteHeldBbsLists();
  Batch().on = false;
  return !std::exchange(Batch().failed, false);
}

void SetBbsFileReplacerForTests(BbsFileReplacer replacer) { Replacer() = std::move(replacer); }

}  // namespace veldra
