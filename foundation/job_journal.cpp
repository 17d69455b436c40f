#include "foundation/job_journal.h"

#include <cstring>

#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr std::uint8_t kRewriteNote = 0;
constexpr std::size_t kFrameHead = 8;
// No record of ours comes near this; a larger length is damage.
constexpr std::uint32_t kMaxRecord = 64u << 20;
constexpr const char* kRewriteSuffix = ".NEW";

bool g_enabled = true;
std::function<void()> g_stepHook;
// The journals this process holds, by name: another job's run in this
// process counts as running.
std::multiset<std::string> g_held;

void StepHook() {
  if (g_stepHook) g_stepHook();
}

void PutLe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xFF));
}

std::uint64_t GetLe(const char* b, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
  return v;
}

std::string Frame(std::string_view payload) {
  std::string out;
  PutLe(out, payload.size(), 4);
  PutLe(out, StrCrc32(payload), 4);
  out.append(payload);
  return out;
}

// The whole records of bytes, in order; used: the bytes they take.
std::vector<std::string> Unframe(const std::string& bytes, std::size_t& used) {
  std::vector<std::string> out;
  used = 0;
  while (bytes.size() - used >= kFrameHead) {
    const auto length = static_cast<std::uint32_t>(GetLe(bytes.data() + used, 4));
    const auto crc = static_cast<std::uint32_t>(GetLe(bytes.data() + used + 4, 4));
    if (length == 0 || length > kMaxRecord || bytes.size() - used - kFrameHead < length) break;
    std::string payload = bytes.substr(used + kFrameHead, length);
    if (StrCrc32(payload) != crc) break;
    out.push_back(std::move(payload));
    used += kFrameHead + length;
  }
  return out;
}

std::string WorkDirectory() {
  std::string dir = TrimCopy(Setup.WorkPath.view());
  if (dir.empty()) dir = SetupDir;
  return WithSlash(dir);
}

// "<digits>.TMP" in any case: the names of MakeTempFileName.
bool IsWorkTempName(const std::string& name) {
  const std::size_t dot = name.size() > 4 ? name.size() - 4 : 0;
  if (dot == 0 || dot > 8 || UpperStr(name.substr(dot)) != ".TMP") return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Removes a directory tree without following a link; false when something
// stays (a file a writer holds among them).
bool RemoveTree(const std::string& dir) {
  std::vector<std::string> names;
  if (p::ListDirectory(dir, names) != p::kDosOk) return false;
  bool all = true;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != p::kDosOk) continue;
    if (info.isDir && !info.isLink)
      all = RemoveTree(path) && all;
    else
      all = p::RemoveFile(path) == p::kDosOk && all;
  }
  return all && p::RemoveDir(dir) == p::kDosOk;
}

bool HeldByWriter(const std::string& path) {
  p::File f;
  if (f.OpenRegular(path, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk) return false;
  return f.TryLock(p::Share::DenyAll) != p::kDosOk;
}

}  // namespace

JobJournal::JobJournal(std::string_view name, std::string_view job) : name_(name), job_(job) {}

JobJournal::~JobJournal() { Close(); }

void JobJournal::Failed(const std::string& what, int code) {
  if (failed_) return;
  failed_ = true;
  LogLine(0, LogSet::Main, '!', "Unable to " + what + " journal " + path_ + ", IO error " + std::to_string(code));
}

bool JobJournal::Open() {
  path_ = ResolveFileName(SetupDir + name_);
  int r = p::kDosAccessDenied;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = file_.OpenNoFollow(path_, false);
    if (r != p::kDosFileNotFound) break;
    r = file_.CreateNew(path_, 0600, false);
    if (r != p::kDosAccessDenied) break;  // made now, or refused for good
  }
  if (r == p::kDosOk) return true;
  LogLine(0, LogSet::Main, '!',
          "Unable to open journal " + path_ + ", IO error " + std::to_string(r) + ": the " + job_ +
              " runs without one");
  return false;
}

JournalStart JobJournal::Start() {
  Close();
  failed_ = false;
  left_.clear();
  noted_.clear();
  if (!g_enabled) {
    held_ = true;
    return JournalStart::Held;
  }
  if (!Open()) return JournalStart::Unavailable;
  if (file_.TryLock(p::Share::DenyAll) != p::kDosOk) {
    file_.Close();
    LogLine(0, LogSet::Main, '#', "Another " + job_ + " is active, this one leaves the work to it");
    return JournalStart::Busy;
  }
  held_ = true;
  g_held.insert(name_);
  TakeSavedRewrite();
  Load();
  observing_ = true;
  p::SetRewriteObserver([this](const std::string& path) { NoteRewrite(path); });
  return JournalStart::Held;
}

// A rewrite cut short after its new content was saved whole: the saved
// content stands.
void JobJournal::TakeSavedRewrite() {
  const std::string saved = path_ + kRewriteSuffix;
  std::string bytes;
  if (p::ReadWholeFile(saved, bytes) != p::kDosOk) return;
  std::size_t used = 0;
  Unframe(bytes, used);
  bytes.resize(used);
  if (WriteAll(bytes)) p::RemoveFile(saved);
}

void JobJournal::Load() {
  std::string bytes;
  std::uint64_t size = 0;
  if (file_.Size(size) == p::kDosOk && size > 0) {
    bytes.resize(size);
    std::size_t got = 0;
    if (file_.ReadAt(0, bytes.data(), bytes.size(), &got) != p::kDosOk) got = 0;
    bytes.resize(got);
  }
  std::size_t used = 0;
  std::vector<std::string> records = Unframe(bytes, used);
  end_ = used;
  zeroedTo_ = used;
  // What a cut write left after the last whole record goes.
  if (used < size) file_.TruncateTo(used);
  std::set<std::string> rewrites;
  for (std::string& r : records) {
    if (static_cast<std::uint8_t>(r[0]) == kRewriteNote)
      rewrites.insert(r.substr(1));
    else
      left_.push_back(std::move(r));
  }
  for (const std::string& path : rewrites) p::RemoveStaleReplaceFiles(path);
}

bool JobJournal::WriteAll(const std::string& bytes) {
  int r = file_.TruncateTo(0);
  if (r == p::kDosOk && !bytes.empty()) r = file_.WriteAt(0, bytes.data(), bytes.size());
  if (r == p::kDosOk) r = file_.Sync();
  if (r != p::kDosOk) {
    Failed("rewrite", r);
    return false;
  }
  end_ = bytes.size();
  zeroedTo_ = end_;
  return true;
}

// The file is kept written with zeros some way past its last record: a sync
// of a record then writes its block alone, while a sync of a file that grows
// also allocates and writes its size (on ext4 half as much again). A reader
// stops at the zeros (a record is never of length 0); Load and Close cut
// them off.
void JobJournal::ZeroAhead(std::uint64_t needed) {
  constexpr std::uint64_t kAhead = 256 * 1024;
  if (needed <= zeroedTo_) return;
  const std::uint64_t to = (needed + kAhead) / kAhead * kAhead;
  const std::string zeros(static_cast<std::size_t>(to - zeroedTo_), '\0');
  // Without the room the records are written as the file grows.
  if (file_.WriteAt(zeroedTo_, zeros.data(), zeros.size()) == p::kDosOk) zeroedTo_ = to;
}

bool JobJournal::Append(const std::string& payload, bool sync) { return AppendFrames(Frame(payload), sync); }

bool JobJournal::AppendFrames(const std::string& frames, bool sync) {
  ZeroAhead(end_ + frames.size());
  int r = file_.WriteAt(end_, frames.data(), frames.size());
  if (r == p::kDosOk && sync) r = file_.SyncData();
  if (r != p::kDosOk) {
    Failed("write", r);
    return false;
  }
  end_ += frames.size();
  return true;
}

bool JobJournal::Sync() {
  if (!file_.IsOpen()) return held_;
  const int r = file_.SyncData();
  if (r != p::kDosOk) {
    Failed("write", r);
    return false;
  }
  return true;
}

void JobJournal::NoteRewrite(const std::string& path) {
  if (!file_.IsOpen() || !noted_.insert(path).second) return;
  // Only the next run reads it, to sweep: no sync needed before the work
  // file is made.
  Append(std::string(1, static_cast<char>(kRewriteNote)) + path, false);
}

bool JobJournal::Record(std::string_view payload, bool sync) {
  if (!file_.IsOpen()) return held_;
  StepHook();
  const bool ok = Append(std::string(payload), sync);
  StepHook();
  return ok;
}

bool JobJournal::RecordAll(const std::vector<std::string>& payloads, bool sync) {
  if (!file_.IsOpen()) return held_;
  if (payloads.empty()) return !sync || Sync();
  StepHook();
  std::string frames;
  for (const std::string& payload : payloads) frames += Frame(payload);
  const bool ok = AppendFrames(frames, sync);
  StepHook();
  return ok;
}

bool JobJournal::Rewrite(const std::vector<std::string>& keep) {
  noted_.clear();
  if (!file_.IsOpen()) return held_;
  std::string bytes;
  for (const std::string& r : keep) bytes += Frame(r);
  if (bytes.empty()) return WriteAll(bytes);
  const std::string saved = path_ + kRewriteSuffix;
  p::RemoveFile(saved);
  p::File f;
  int r = f.CreateNew(saved, 0600);
  if (r == p::kDosOk) r = f.Write(bytes.data(), bytes.size());
  if (r == p::kDosOk) r = f.Sync();
  const int c = f.Close();
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) {
    p::RemoveFile(saved);
    Failed("rewrite", r);
    return false;
  }
  if (!WriteAll(bytes)) return false;
  p::RemoveFile(saved);
  return true;
}

void JobJournal::Close() {
  if (observing_) p::SetRewriteObserver(nullptr);
  observing_ = false;
  if (file_.IsOpen()) {
    if (zeroedTo_ > end_ && file_.TruncateTo(end_) == p::kDosOk) zeroedTo_ = end_;
    // The job's own work directory goes with its run once empty.
    p::RemoveDir(WorkDirectory() + LowerStr(name_.substr(0, name_.find('.'))) + ".wrk");
    file_.Close();
    const auto it = g_held.find(name_);
    if (it != g_held.end()) g_held.erase(it);
  }
  held_ = false;
}

std::string JobJournal::OwnWorkDir() const {
  if (!file_.IsOpen()) return {};
  const std::string dir = WorkDirectory() + LowerStr(name_.substr(0, name_.find('.'))) + ".wrk";
  p::FileInfo info;
  if (p::LinkStatPath(dir, info) != p::kDosOk) p::MakeDir(dir, 0700);
  if (p::LinkStatPath(dir, info) != p::kDosOk || !info.isDir || info.isLink) return {};
  return dir + "/";
}

void JobJournal::EmptyOwnWorkDir() const {
  const std::string dir = OwnWorkDir();
  std::vector<std::string> names;
  if (dir.empty() || p::ListDirectory(dir, names) != p::kDosOk) return;
  for (const std::string& name : names) {
    const std::string path = dir + name;
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != p::kDosOk) continue;
    if (info.isDir && !info.isLink)
      RemoveTree(path);
    else if (!HeldByWriter(path))
      p::RemoveFile(path);
  }
}

namespace {

// True when a run of another job of the system (in this process or
// another) holds its journal.
bool AnotherJobRunning(std::string_view ownName) {
  for (std::string_view name : {kTicRunJournalName, kNetmailJournalName, kAnnounceJournalName}) {
    if (name == ownName) continue;
    if (g_held.count(std::string(name)) != 0) return true;
    p::File f;
    if (f.OpenRegular(ResolveFileName(SetupDir + std::string(name)), p::OpenMode{p::Access::Read, p::Share::DenyNone}) !=
        p::kDosOk)
      continue;
    if (f.TryLock(p::Share::DenyAll) != p::kDosOk) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> RemoveStaleWorkTemps(std::string_view ownName, const std::set<std::string>& keep) {
  std::vector<std::string> removed;
  if (!g_enabled || AnotherJobRunning(ownName)) return removed;
  const std::string dir = WorkDirectory();
  std::vector<std::string> names;
  if (dir.empty() || p::ListDirectory(dir, names) != p::kDosOk) return removed;
  for (const std::string& name : names) {
    const std::string path = dir + name;
    if (!IsWorkTempName(name) || keep.count(path) != 0) continue;
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != p::kDosOk || info.isLink) continue;
    const bool gone = info.isDir ? RemoveTree(path) : !HeldByWriter(path) && p::RemoveFile(path) == p::kDosOk;
    if (gone) removed.push_back(name);
  }
  return removed;
}

// ---- Fields ----

JournalWriter& JournalWriter::U8(std::uint8_t v) {
  PutLe(data_, v, 1);
  return *this;
}
JournalWriter& JournalWriter::U16(std::uint16_t v) {
  PutLe(data_, v, 2);
  return *this;
}
JournalWriter& JournalWriter::U32(std::uint32_t v) {
  PutLe(data_, v, 4);
  return *this;
}
JournalWriter& JournalWriter::U64(std::uint64_t v) {
  PutLe(data_, v, 8);
  return *this;
}
JournalWriter& JournalWriter::F64(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return U64(bits);
}
JournalWriter& JournalWriter::Str(std::string_view s) {
  U32(static_cast<std::uint32_t>(s.size()));
  data_.append(s);
  return *this;
}

// Runs of literal bytes and runs of zeros, in turn: a 16-bit count of each.
// The records kept (a TIC, a fileecho) are mostly empty space.
JournalWriter& JournalWriter::Block(const void* data, std::size_t size) {
  return PackedBlock(size, PackBlock(data, size));
}

JournalWriter& JournalWriter::PackedBlock(std::size_t size, std::string_view packed) {
  U32(static_cast<std::uint32_t>(size));
  return Str(packed);
}

std::string PackBlock(const void* data, std::size_t size) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::string packed;
  packed.reserve(size / 2 + 16);
  std::size_t i = 0;
  while (i < size) {
    // Two zeros in a row (or a zero at the end) end the literal run; the
    // zeros are looked for with memchr, records being mostly text or empty.
    const std::size_t limit = std::min(size, i + 0xFFFF);
    std::size_t end = i;
    while (end < limit) {
      const void* zero = std::memchr(b + end, 0, limit - end);
      if (zero == nullptr) {
        end = limit;
        break;
      }
      end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - b);
      if (end + 1 == size || b[end + 1] == 0) break;
      ++end;
    }
    const std::size_t literal = end - i;
    PutLe(packed, literal, 2);
    packed.append(reinterpret_cast<const char*>(b + i), literal);
    i += literal;
    std::size_t zeros = 0;
    const std::size_t most = std::min<std::size_t>(size - i, 0xFFFF);
    // Records are mostly long zero runs: 32 bytes a step, then 8, then 1.
    while (zeros + 32 <= most) {
      std::uint64_t words[4];
      std::memcpy(words, b + i + zeros, sizeof words);
      if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
      zeros += 32;
    }
    while (zeros + 8 <= most) {
      std::uint64_t word;
      std::memcpy(&word, b + i + zeros, sizeof word);
      if (word != 0) break;
      zeros += 8;
    }
    while (zeros < most && b[i + zeros] == 0) ++zeros;
    PutLe(packed, zeros, 2);
    i += zeros;
  }
  return packed;
}

bool JournalReader::Take(std::size_t n, std::string_view& out) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    return false;
  }
  out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

std::uint8_t JournalReader::U8() {
  std::string_view b;
  return Take(1, b) ? static_cast<std::uint8_t>(b[0]) : 0;
}
std::uint16_t JournalReader::U16() {
  std::string_view b;
  return Take(2, b) ? static_cast<std::uint16_t>(GetLe(b.data(), 2)) : 0;
}
std::uint32_t JournalReader::U32() {
  std::string_view b;
  return Take(4, b) ? static_cast<std::uint32_t>(GetLe(b.data(), 4)) : 0;
}
std::uint64_t JournalReader::U64() {
  std::string_view b;
  return Take(8, b) ? GetLe(b.data(), 8) : 0;
}
double JournalReader::F64() {
  const std::uint64_t bits = U64();
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
std::string JournalReader::Str() {
  const std::uint32_t n = U32();
  std::string_view b;
  return Take(n, b) ? std::string(b) : std::string();
}

bool JournalReader::Block(void* out, std::size_t size) {
  std::memset(out, 0, size);
  const std::uint32_t stored = U32();
  const std::string packed = Str();
  if (!ok_ || stored != size) return ok_ = false;
  auto* o = static_cast<std::uint8_t*>(out);
  std::size_t at = 0, pos = 0;
  while (pos < packed.size()) {
    if (packed.size() - pos < 2) return ok_ = false;
    const std::size_t literal = GetLe(packed.data() + pos, 2);
    pos += 2;
    if (packed.size() - pos < literal + 2 || size - at < literal) return ok_ = false;
    std::memcpy(o + at, packed.data() + pos, literal);
    at += literal;
    pos += literal;
    const std::size_t zeros = GetLe(packed.data() + pos, 2);
    pos += 2;
    if (size - at < zeros) return ok_ = false;
    at += zeros;
  }
  if (at != size) return ok_ = false;
  return true;
}

// With false, journals take no lock and write nothing (the runs as they
// were before journals), to measure what they cost.
void SetJobJournalsEnabled(bool on) { g_enabled = on; }

void SetJournalStepHookForTests(std::function<void()> hook) { g_stepHook = std::move(hook); }

}  // namespace veldra
