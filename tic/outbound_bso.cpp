#include "tic/outbound_bso.h"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/zone_domains.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "platform/fs.h"
#include "tic/ext_programs.h"
#include "tic/tic_context.h"
#include "tic/mailer_mode.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr char kBase36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::uint32_t kBase36Limit = 36 * 36 * 36;
// How long an add waits for another run's single write to an attach list.
constexpr unsigned kAttachLockWaitMs = 5000;

// The lines a flow batch keeps: per node (its name without extension), per
// flavour letter, the text of the lines in the order they were added and
// the owners they were added for.
struct WaitingLines {
  std::string text;
  std::vector<std::uint64_t> owners;  // in the order added, each once in a row
};
struct FlowBatch {
  bool open = false;
  std::uint64_t owner = 0;
  std::map<std::string, std::map<char, WaitingLines>> nodes;
  std::set<std::uint64_t> owners;  // of every line waiting
  // The node bases of the batch's addresses: the setup stays as it is
  // while a batch is open.
  std::unordered_map<std::uint64_t, std::string> bases;
};
FlowBatch Batch;

std::string LowerHex(std::uint16_t v) { return LowerStr(HexWord(v)); }

// The last three hex digits of the zone: "001" for zone 1.
std::string ZoneDigits(std::uint16_t zone) { return LowerHex(zone).substr(1); }

std::string OutboundBase() { return WithoutSlash(TrimCopy(Setup.MailerOutboundPath.view())); }

// The extension of the last part of a path, with its dot; "" for none.
std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool ReadHexWord(std::string_view text, std::uint16_t& value) {
  if (text.size() != 4 || !IsHexText(text)) return false;
  value = HexToWord(text);
  return true;
}

// A path that the mailer would read back as the same file: no line end, no
// NUL, and no blank at its end (the mailers strip trailing white space).
bool FitsFlowLine(std::string_view path) {
  if (path.empty()) return false;
  for (const char c : path)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return path.back() != ' ' && path.back() != '\t';
}

std::string StripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return std::string(line);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = StripLineEnd(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Takes the flock of an open file, waiting for the single write of another
// run to end. An attach list is only ever locked for one write or one merge.
bool LockWaiting(p::File& file) {
  const std::uint64_t deadline = p::MonotonicMs() + kAttachLockWaitMs;
  for (;;) {
    if (file.TryLock(p::Share::DenyAll) == p::kDosOk) return true;
    if (p::MonotonicMs() >= deadline) return false;
    p::SleepMs(1);
  }
}

// The open file is still the one its name names (a merge may have erased
// the name between our open and our lock).
bool StillNamed(const p::File& file, const std::string& path) {
  p::FileInfo open, named;
  return p::StatOpenFile(file, open) == 0 && p::LinkStatPath(path, named) == 0 && p::SameFile(open, named);
}

// Flow, attach-list and queue files are rewritten by the mailer, which may
// run as another user of the same group: a new one is made 0660, whatever
// the umask.
constexpr mode_t kOutboundListMode = 0660;
int OpenOutboundAppend(p::File& f, const std::string& path) {
  const int r = f.OpenAppendReadable(path, true, kOutboundListMode);
  std::uint64_t size = 0;
  if (r == p::kDosOk && f.Size(size) == p::kDosOk && size == 0) p::SetOpenFileMode(f, kOutboundListMode);
  return r;
}

// Appends the text in one write at the end of the file (created 0660 when
// missing), holding its flock while writing.
bool AppendLocked(const std::string& path, const std::string& text) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    p::File f;
    if (OpenOutboundAppend(f, path) != p::kDosOk) return false;
    if (!LockWaiting(f)) return false;
    if (!StillNamed(f, path)) continue;
    const std::string bytes = AfterLastLine(f, text);
    const bool ok = f.Write(bytes.data(), bytes.size()) == p::kDosOk;
    return f.Close() == p::kDosOk && ok;
  }
  return false;
}

// The attach list of the flow file, locked: its lines that the flow file
// does not hold yet. A merge that was killed after writing the flow file
// and before erasing the list leaves its lines in both; they are not added
// twice.
class AttachList {
 public:
  explicit AttachList(std::string path) : path_(std::move(path)) {}

  bool Open() {
    if (file_.Open(path_, p::OpenMode{p::Access::Read, p::Share::DenyAll}) != p::kDosOk) return false;
    if (!LockWaiting(file_) || !StillNamed(file_, path_)) {
      file_.Close();
      return false;
    }
    std::uint64_t size = 0;
    if (file_.Size(size) != p::kDosOk) return false;
    content_.assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (file_.ReadAt(0, content_.data(), content_.size(), &got) != p::kDosOk) return false;
    content_.resize(got);
    return true;
  }

  std::string LinesMissingFrom(const std::string& flowContent) const {
    const std::vector<std::string> have = SplitLines(flowContent);
    std::set<std::string> seen(have.begin(), have.end());
    std::string text;
    for (const std::string& line : SplitLines(content_))
      if (seen.insert(line).second) text += line + "\r\n";
    return text;
  }

  // Erased while still locked, so that a run waiting to append to it sees
  // the name gone and makes a new list.
  void Erase() {
    if (file_.IsOpen()) p::RemoveFile(path_);
    file_.Close();
  }

 private:
  std::string path_;
  p::File file_;
  std::string content_;
};

void (*g_mergeStep)(int) = nullptr;
void MergeStep(int step) {
  if (g_mergeStep) g_mergeStep(step);
}

// Writes the line into the flow file, with the lines that waited in the
// attach list before it, while this run holds the node's busy flag. The
// list goes only after the flow file holding its lines is synced.
bool WriteFlowFile(const std::string& flow, const std::string& attach, const std::string& line) {
  p::File f;
  if (OpenOutboundAppend(f, flow) != p::kDosOk) return false;
  p::FileInfo before;
  if (p::StatOpenFile(f, before) != p::kDosOk) return false;

  AttachList waiting(attach);
  std::string text;
  const bool merging = p::IsRegularFile(attach) && waiting.Open();
  if (merging) {
    std::string current;
    p::ReadWholeFile(flow, current);
    text = waiting.LinesMissingFrom(current);
    MergeStep(1);
  }
  text = AfterLastLine(f, text + line);
  bool ok = f.Write(text.data(), text.size()) == p::kDosOk;
  if (merging) {
    MergeStep(2);
    ok = ok && f.Sync() == p::kDosOk;
    MergeStep(3);
  }
  ok = f.Close() == p::kDosOk && ok;
  if (ok && merging) {
    waiting.Erase();
    MergeStep(4);
  }
  p::SetModTime(flow, before.mtime);
  return ok;
}

bool IsFlowPrefix(char c) { return c == '#' || c == '^' || c == '-' || c == '@' || c == '!'; }

}  // namespace

std::string Base36Digits(std::uint16_t value) {
  if (value >= kBase36Limit) return {};
  return {kBase36[value / 1296], kBase36[(value % 1296) / 36], kBase36[value % 36]};
}

bool EnsureDirectory(const std::string& path) {
  if (p::IsDirectory(path)) return true;
  p::MakeDir(path);
  return p::IsDirectory(path);  // another run may have made it meanwhile
}

std::uint8_t ZoneOutboundIndex(std::uint16_t zone) {
  const MailerModeType mode = CurrentMailerMode();
  if (zone == 0 || mode == MailerModeType::PortalOfPower || mode == MailerModeType::McMailMode) return 41;
  const std::uint8_t index = FindZoneDomain(zone);
  if (index == 0 || TrimCopy(GetZoneDomain(zone)).empty()) return 41;
  return index;
}

std::string ZoneOutboundDir(std::uint16_t zone) {
  const std::string base = OutboundBase();
  if (base.empty()) return {};
  if (zone == Setup.Akas[0].zone.get()) return base;
  // Three hex digits name zones up to 4095; zone 4097 would land in the
  // directory of zone 1.
  if (zone > 0xFFF) return {};
  if (ZoneOutboundIndex(zone) <= 40) {
    std::string domain = TrimCopy(GetZoneDomain(zone));
    CutAtChar(domain, '.');
    return p::DirPart(base) + UpperStr(domain) + "." + ZoneDigits(zone);
  }
  return base + "." + ZoneDigits(zone);
}

std::string BsoNodeBase(const netaddress& a) {
  const std::string zoneDir = ZoneOutboundDir(a.zone.get());
  if (zoneDir.empty()) return {};
  const std::string node = LowerHex(a.net.get()) + LowerHex(a.node.get());
  if (a.point.get() == 0) return zoneDir + "/" + node;
  return zoneDir + "/" + node + ".pnt/0000" + LowerHex(a.point.get());
}

namespace {

// Makes the zone directory and, for a point, the point directory.
bool EnsureBsoDirectories(const netaddress& a) {
  const std::string base = BsoNodeBase(a);
  if (base.empty()) return false;
  const std::string zoneDir = ZoneOutboundDir(a.zone.get());
  if (!EnsureDirectory(zoneDir)) return false;
  return a.point.get() == 0 || EnsureDirectory(WithoutSlash(p::DirPart(base)));
}

}  // namespace

char FlowFlavourLetter(FlavourTypeSet flags) {
  if (flags.Has(FlavourType::Crash)) return 'c';
  if (flags.Has(FlavourType::Hold)) return 'h';
  if (flags.Has(FlavourType::Direct)) return 'd';
  if (flags.Has(FlavourType::Normal)) return 'f';
  if (flags.Has(FlavourType::Immediate)) return 'i';
  return 'f';
}

namespace {

std::string FlowLine(const std::string& path, FlavourTypeSet flags) {
  const std::string prefix = flags.Has(FlavourType::Truncate) ? "#" : flags.Has(FlavourType::Zapp) ? "^" : "";
  return prefix + AbsolutePath(path);
}

bool FileHoldsLine(const std::string& path, const std::string& line) {
  std::string text;
  if (p::ReadWholeFile(path, text) != p::kDosOk) return false;
  for (const std::string& l : SplitLines(text))
    if (l == line) return true;
  return false;
}

// "Q-zzznnn.ooo" or "Q-POINT.ppp" in the mailer directory; "" when the
// address does not fit three base-36 digits a part.
std::string QueueFileName(const netaddress& address) {
  const std::string dir = TrimCopy(Setup.MailerOutboundPath.view());
  if (dir.empty()) return {};
  if (address.point.get() != 0) {
    const std::string point = Base36Digits(address.point.get());
    return point.empty() ? std::string() : WithSeparator(dir) + "Q-POINT." + point;
  }
  const std::string zone = Base36Digits(address.zone.get()), net = Base36Digits(address.net.get()),
                    node = Base36Digits(address.node.get());
  if (zone.empty() || net.empty() || node.empty()) return {};
  return WithSeparator(dir) + "Q-" + zone + net + "." + node;
}

std::string QueueLine(const std::string& full, FlavourTypeSet flavour, bool isTic) {
  const char* letter = flavour.Has(FlavourType::Crash) ? "C T " : flavour.Has(FlavourType::Hold) ? "H T " : "N T ";
  return letter + full + " " + p::NamePart(full) + (isTic ? " K" : "");
}

}  // namespace

bool FlowFileHolds(const netaddress& address, const std::string& path, FlavourTypeSet flags) {
  const std::string base = BsoNodeBase(address);
  if (base.empty()) return false;
  const char letter = FlowFlavourLetter(flags);
  const std::string line = FlowLine(path, flags);
  if (const auto node = Batch.nodes.find(base); node != Batch.nodes.end())
    if (const auto waiting = node->second.find(letter); waiting != node->second.end())
      for (const std::string& l : SplitLines(waiting->second.text))
        if (l == line) return true;
  return FileHoldsLine(base + "." + letter + "lo", line) || FileHoldsLine(base + "." + letter + "vd", line);
}

bool QueueFileHolds(const netaddress& address, const std::string& path, FlavourTypeSet flavour, bool isTic) {
  const std::string name = QueueFileName(address);
  return !name.empty() && FileHoldsLine(name, QueueLine(AbsolutePath(path), flavour, isTic));
}

namespace {

// Writes the lines of one flavour of the node while its busy flag is held
// (or, while the mailer holds it, to the attach list).
bool WriteWaitingLines(const std::string& base, char letter, const std::string& text, int taken) {
  const std::string flow = base + "." + letter + "lo";
  const std::string attach = base + "." + letter + "vd";
  if (taken == p::kDosFileExists) return AppendLocked(attach, text);  // the mailer works on the node
  if (taken != p::kDosOk) return false;
  return WriteFlowFile(flow, attach, text);
}

}  // namespace

bool AddToFlowFile(const netaddress& address, const std::string& path, FlavourTypeSet flags) {
  const bool batched = FlowBatchTakesLines();
  const std::uint64_t key = AddressKey(address);
  const auto known = batched ? Batch.bases.find(key) : Batch.bases.end();
  const std::string base = known != Batch.bases.end() ? known->second : BsoNodeBase(address);
  if (batched && known == Batch.bases.end()) Batch.bases.emplace(key, base);
  // A node already in the batch has its directories.
  if (!(batched && Batch.nodes.count(base) != 0) && !EnsureBsoDirectories(address)) {
    LogLine(0, LogSet::Main, '#', "Unable to create holding directory for " + NetAddressToStr(address));
    return false;
  }
  const std::string full = AbsolutePath(path);
  if (!FitsFlowLine(full)) return false;
  const std::string line = FlowLine(full, flags) + "\r\n";
  const char letter = FlowFlavourLetter(flags);
  if (batched) {
    WaitingLines& waiting = Batch.nodes[base][letter];
    waiting.text += line;
    // A file and its TIC, and every link of one file, have one owner: most
    // lines repeat the last one.
    if (waiting.owners.empty() || waiting.owners.back() != Batch.owner) waiting.owners.push_back(Batch.owner);
    if (Batch.owners.empty() || *Batch.owners.rbegin() != Batch.owner)
      Batch.owners.insert(Batch.owners.end(), Batch.owner);
    return true;
  }
  p::FlagFile busy;
  return WriteWaitingLines(base, letter, line, busy.Take(base + ".bsy", kOutboundFlagTag));
}

void BeginFlowBatch() {
  Batch = FlowBatch{};
  Batch.open = true;
}

void SetFlowBatchOwner(std::uint64_t owner) { Batch.owner = owner; }

bool FlowBatchHolds(std::uint64_t owner) { return Batch.owners.count(owner) != 0; }

bool FlowBatchTakesLines() { return Batch.open && Batch.owner != 0; }

namespace {

// The lines of text but those naming a path left out.
std::string WithoutLinesOf(const std::string& text, const std::set<std::string>& leftOut) {
  std::string kept;
  for (const std::string& line : SplitLines(text)) {
    const std::string_view named =
        !line.empty() && IsFlowPrefix(line[0]) ? std::string_view(line).substr(1) : std::string_view(line);
    if (leftOut.count(std::string(named)) == 0) kept += line + "\r\n";
  }
  return kept;
}

}  // namespace

std::set<std::uint64_t> EndFlowBatch(const std::set<std::string>& leftOut) {
  FlowBatch batch = std::move(Batch);
  Batch = FlowBatch{};
  std::set<std::string> leftOutFull;
  for (const std::string& path : leftOut) leftOutFull.insert(AbsolutePath(path));
  std::set<std::uint64_t> failed;
  for (auto& [base, flavours] : batch.nodes) {
    p::FlagFile busy;
    const int taken = busy.Take(base + ".bsy", kOutboundFlagTag);
    for (auto& [letter, waiting] : flavours) {
      if (!leftOutFull.empty()) waiting.text = WithoutLinesOf(waiting.text, leftOutFull);
      if (waiting.text.empty() || WriteWaitingLines(base, letter, waiting.text, taken)) continue;
      LogLine(0, LogSet::Main, '!', "Unable to write the flow file " + base + "." + letter + "lo");
      failed.insert(waiting.owners.begin(), waiting.owners.end());
    }
  }
  return failed;
}

bool MergeAttachList(const std::string& flow, const std::string& attach) {
  return WriteFlowFile(flow, attach, "") && !p::IsRegularFile(attach);
}

void SetAttachMergeStepForTests(void (*step)(int)) { g_mergeStep = step; }

bool AddToQueueFile(const netaddress& address, const std::string& path, FlavourTypeSet flavour, bool isTic) {
  const std::string name = QueueFileName(address);
  if (name.empty()) return false;
  const std::string full = AbsolutePath(path);
  if (!FitsFlowLine(full) || full.find(' ') != std::string::npos) return false;
  const std::string line = QueueLine(full, flavour, isTic) + "\r\n";
  p::File f;
  if (OpenOutboundAppend(f, name) != p::kDosOk) return false;
  const std::string bytes = AfterLastLine(f, line);
  const bool ok = f.Write(bytes.data(), bytes.size()) == p::kDosOk;
  return f.Close() == p::kDosOk && ok;
}

bool FlowFileNameToAddress(const std::string& directory, const std::string& name, netaddress& address) {
  address = MakeNetAddress(0, 0, 0, 0);
  const std::string dir = WithoutSlash(directory);
  const std::string last = p::NamePart(dir);
  std::string zoneDir = dir;
  std::uint16_t net = 0, node = 0, point = 0;
  if (SameTextNoCase(Extension(last), ".pnt")) {
    if (last.size() != 12 || name.size() < 8 || !ReadHexWord(std::string_view(last).substr(0, 4), net) ||
        !ReadHexWord(std::string_view(last).substr(4, 4), node) ||
        !ReadHexWord(std::string_view(name).substr(4, 4), point))
      return false;
    zoneDir = WithoutSlash(p::DirPart(dir));
  } else if (name.size() < 8 || !ReadHexWord(std::string_view(name).substr(0, 4), net) ||
             !ReadHexWord(std::string_view(name).substr(4, 4), node)) {
    return false;
  }
  const std::string zoneName = p::NamePart(zoneDir);
  const std::string_view ext = Extension(zoneName);
  std::uint16_t zone = 0;
  if (ext.empty()) {
    zone = Setup.Akas[0].zone.get();
  } else if (ext.size() == 4 && IsHexText(ext.substr(1))) {
    zone = HexToWord(ext.substr(1));
  }
  if (zone == 0) return false;
  address = MakeNetAddress(zone, net, node, point);
  return true;
}

void ReadFlowFiles(const std::function<void(const std::string& bundle)>& scanBundle) {
  const std::string mailOut = WithSeparator(TrimCopy(Setup.OutboundPath.view()));
  for (int slot = 0; slot < 40; ++slot) {
    const netaddress& aka = Setup.Akas[slot];
    if (aka.zone.get() == 0) continue;
    const std::string zoneDir = ZoneOutboundDir(aka.zone.get());
    if (zoneDir.empty()) return;
    const std::string own = LowerHex(aka.net.get()) + LowerHex(aka.node.get());
    std::string base = zoneDir + "/" + own;
    if (Setup.PointNet.get() != 0) {
      // A point directory that another program made may be upper case.
      std::string points = base + ".pnt";
      if (!p::IsDirectory(points) && p::IsDirectory(base + ".PNT")) points = base + ".PNT";
      base = points + "/0000" + LowerHex(aka.point.get());
    }
    p::DirSearch search;
    p::DirEntry entry;
    if (search.First(base + ".?lo", 0, entry) != 0) continue;
    p::FlagFile busy;
    if (busy.Take(base + ".bsy", kOutboundFlagTag) != p::kDosOk) continue;  // the mailer works on it
    do {
      const std::string flow = search.directory() + entry.name;
      WriteConsole("Reading .?LO file: " + flow + "\n");
      std::string text;
      if (p::ReadWholeFile(flow, text) != p::kDosOk) continue;
      for (std::string line : SplitLines(text)) {
        if (line[0] == '~') continue;  // sent already
        if (IsFlowPrefix(line[0])) line.erase(0, 1);
        const std::string listedDir = p::DirPart(line);
        if (listedDir.empty()) scanBundle(WithSeparator(zoneDir) + line);
        else if ((!mailOut.empty() && SameTextNoCase(listedDir, mailOut)) || SameTextNoCase(listedDir, WithSeparator(zoneDir)))
          scanBundle(line);
      }
      p::RemoveFile(flow);
    } while (search.Next(entry) == 0);
  }
}

}  // namespace veldra
