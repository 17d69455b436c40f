#include "tic/tic_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/dates.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/zone_domains.h"
#include "msgbase/msg_kludges.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/threads.h"
#include "tic/tic_context.h"
#include "tic/tic_helpers.h"

namespace veldra {

// The plain TicDescLinesWriter (tic_writer.h): each line of desc on a line
// of its own.
void PlainTicDescLines(std::string& text, std::string_view keyword, std::string_view desc);

namespace p = platform;

namespace {

std::int32_t TicCounter = 0;
bool TicCounterSeeded = false;
// Where MakeUniqueTicName stands, for NextTicPaths.
struct NamingState {
  std::mutex mutex;
  bool known = false;
  std::string dir, day;
  std::uint32_t counter = 0;
};
NamingState Naming;
std::unordered_set<std::string> ReservedNames;
TicDescLinesWriter DescWriter;
std::function<int()> WriteFault;

// Every name costs a counter step; a directory that holds this many TICs of
// one day is not one to keep trying in.
constexpr int kMaxNameTries = 1 << 20;

// TICs hold the link's password: the mailer's group may read them to send
// them, nobody else.
constexpr mode_t kTicFileMode = 0640;

// Whether a TIC created in the directory comes out with kTicFileMode as
// asked; otherwise (a umask, a default ACL) its mode is set after the
// create. Asked once a run and directory: nothing of the run changes it.
struct ModeCheck {
  bool known = false;
  std::string dir;
  bool asked = false;
};
ModeCheck ModeAsked;

bool CreatedAsAsked(const std::string& dir) {
  if (!ModeAsked.known || ModeAsked.dir != dir)
    ModeAsked = ModeCheck{true, dir, p::CreatesWithModeAsked(dir, kTicFileMode)};
  return ModeAsked.asked;
}

std::string_view LongDesc(const TICrec& tic) { return {tic.LDesc, strnlen(tic.LDesc, sizeof tic.LDesc)}; }

void Line(std::string& text, std::string_view keyword, std::string_view value) {
  text.append(keyword);
  text += ' ';
  text.append(value);
  text += "\r\n";
}

std::string AddressText(const netaddress& a) { return NetAddressToStr(a); }

std::string OwnPathLine(const netaddress& aka) {
  std::string text = AddressText(aka);
  const std::string domain = GetZoneDomain(aka.zone.get());
  if (!domain.empty()) text += "@" + domain;
  return text + " " + MakePathTimeStamp(static_cast<std::int8_t>(Setup.TimeZoneOffset.get()));
}

void SeenByLines(std::string& text, const TicWriteInput& in, const netaddress& aka) {
  const TICrec& tic = *CurTic;
  const bool fromList = in.seenByFromList;
  if (fromList || !IsInTicSeenBy(aka, false, false)) Line(text, "Seenby", AddressText(aka));
  if ((fromList || !IsInTicSeenBy(tic.From, false, false)) && !CompareNetAddress(tic.From, aka))
    Line(text, "Seenby", AddressText(tic.From));
  if (!fromList) {
    const int count = std::min<int>(tic.SeenByCount.get(), kTicMaxSeenBy);
    for (int i = 0; i < count; ++i) Line(text, "Seenby", AddressText(tic.SeenBy[i]));
    return;
  }
  if (!in.list) return;
  int n = Setup.MaxLinksPerArea;
  if (n == 0) n = kMaxExports;
  for (int i = 1; i <= n; ++i) {
    const ExportEntry_type2& e = in.list->at(i);
    if (e.address.zone.get() == 0 || e.inactive || e.inSeenBy) continue;
    Line(text, "Seenby", AddressText(e.address));
  }
}

std::string TicText(const TicWriteInput& in) {
  const TICrec& tic = *CurTic;
  const NodeMGRrec& node = *CurNode;
  const bool advanced = node.TicMode == kTicAdvanced;
  const bool knownAdvanced = advanced && NodeFound;
  const std::uint8_t akaIndex = in.akaIndex < std::size(Setup.Akas) ? in.akaIndex : 0;
  const netaddress aka = Setup.Akas[akaIndex];
  std::string text;
  text.reserve(1024);
  Line(text, "Area", CurFileEcho->Tag.view());
  if (advanced) Line(text, "Areadesc", tic.AreaDesc.empty() ? CurFileEcho->Comment.view() : tic.AreaDesc.view());
  if (tic.Release.get() != 0) Line(text, "Release", std::to_string(tic.Release.get()));
  Line(text, "Origin", AddressText(tic.Origin));
  Line(text, "From", AddressText(aka));
  if (knownAdvanced && node.RouteVia.zone.get() != 0) Line(text, "To", AddressText(node.Address));
  if (knownAdvanced) Line(text, "Destination", AddressText(node.Address) + ", " + node.SysopName.str());
  if (!tic.ReplacesName.empty()) Line(text, "Replaces", tic.ReplacesName.view());
  if (!tic.MagicName.empty()) Line(text, "Magic", tic.MagicName.view());
  Line(text, "File", in.fileName);
  Line(text, "Size", std::to_string(in.fileSize));
  if (knownAdvanced && tic.Cost.get() != 0) Line(text, "Cost", RealToStr(tic.Cost.get() * 100));
  const TicDescLinesWriter& descLines = DescWriter ? DescWriter : TicDescLinesWriter(PlainTicDescLines);
  if (!LongDesc(tic).empty() && (!NodeFound || node.TicMode == kTicNormal))
    descLines(text, "Desc", LongDesc(tic));
  else
    Line(text, "Desc", tic.Desc.view());
  if (knownAdvanced && !LongDesc(tic).empty()) descLines(text, "Ldesc", LongDesc(tic));
  Line(text, "Crc", tic.Crc.view());
  for (int i = 0; i < std::min<int>(tic.ExtraCount, kTicMaxExtra); ++i) {
    text.append(tic.ExtraLines[i].view());
    text += "\r\n";
  }
  Line(text, "Created", "by " + std::string(ProductName) + ProductSuffix + ", " + VersionText());
  for (int i = 0; i < std::min<int>(tic.PathCount, kTicMaxPath); ++i) Line(text, "Path", tic.Path[i].view());
  Line(text, "Path", OwnPathLine(aka));
  SeenByLines(text, in, aka);
  Line(text, "Pw", NodeFound ? node.EchoPassword.view() : std::string_view());
  return text;
}

}  // namespace

std::int32_t NextTicCounter(std::int32_t counter) {
  if (TicCounterSeeded) return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1);
  const p::LocalTime t = p::NowLocal();
  TicCounterSeeded = true;
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(t.hour) << 25) +
                                   (static_cast<std::uint32_t>(t.minute) << 19) +
                                   (static_cast<std::uint32_t>(t.second) << 13) +
                                   (static_cast<std::uint32_t>(t.millisecond / 10) << 8));
}

namespace {
// The name counter gives a TIC on day (its Base32 text).
std::string TicNameOf(const std::string& day, std::uint32_t counter) { return "A" + day + Base32Text(counter) + ".TIC"; }
}  // namespace

std::string MakeUniqueTicName(const std::string& directory) {
  const std::string dir = WithSeparator(directory);
  const std::string day = Base32Text(static_cast<std::uint32_t>(p::NowLocal().day)).substr(5);
  for (int tries = 0; tries < kMaxNameTries; ++tries) {
    TicCounter = NextTicCounter(TicCounter);
    const std::string name = TicNameOf(day, static_cast<std::uint32_t>(TicCounter));
    if (ReservedNames.count(name) != 0) continue;
    if (!p::NameInUse(dir + name)) {
      ReservedNames.insert(name);
      std::lock_guard<std::mutex> lock(Naming.mutex);
      Naming.known = true;
      Naming.dir = dir;
      Naming.day = day;
      Naming.counter = static_cast<std::uint32_t>(TicCounter);
      return name;
    }
  }
  return {};
}

UpcomingTicNames NextTicPaths(std::size_t n) {
  std::lock_guard<std::mutex> lock(Naming.mutex);
  UpcomingTicNames next;
  if (!Naming.known) return next;
  next.after = Naming.counter;
  for (std::uint32_t k = 1; k <= n; ++k)
    next.paths.push_back(Naming.dir + TicNameOf(Naming.day, Naming.counter + k));
  return next;
}

void ReserveTicName(const std::string& name) {
  if (!name.empty()) ReservedNames.insert(name);
}

void ClearReservedTicNames() {
  ReservedNames.clear();
  ModeAsked = ModeCheck{};
}

void PlainTicDescLines(std::string& text, std::string_view keyword, std::string_view desc) {
  while (!desc.empty()) {
    const std::size_t cr = desc.find('\r');
    Line(text, keyword, desc.substr(0, cr));
    if (cr == std::string_view::npos) break;
    desc.remove_prefix(cr + 1);
  }
}

// Empty: the plain one.
void SetTicDescLinesWriter(TicDescLinesWriter writer) { DescWriter = std::move(writer); }

MadeTic MakeTic(const TicWriteInput& input) {
  MadeTic made;
  const std::string dir = WithSeparator(TrimCopy(Setup.TicOutPath.view()));
  const std::string name = input.name.empty() ? MakeUniqueTicName(dir) : input.name;
  made.text = TicText(input);
  if (name.empty()) return made;
  made.path = dir + name;
  made.named = !input.name.empty();
  made.setMode = !CreatedAsAsked(dir);
  return made;
}

namespace {

// Writes the TIC's file: a DOS code.
int WriteTicBytes(const MadeTic& tic) {
  if (tic.path.empty()) return p::kDosAccessDenied;
  p::File file;
  int rc = file.CreateNew(tic.path, kTicFileMode);
  p::FileInfo taken;
  // A name a killed run wrote its TIC under (EEXIST reads as 5).
  if (rc == p::kDosAccessDenied && tic.named && p::LinkStatPath(tic.path, taken) == p::kDosOk && taken.isRegular)
    return p::ReplaceFileContents(tic.path, tic.text, kTicFileMode);
  if (rc != p::kDosOk) return rc;
  if (tic.setMode) rc = p::SetOpenFileMode(file, kTicFileMode);
  if (rc == p::kDosOk && WriteFault) rc = WriteFault();
  if (rc == p::kDosOk) rc = file.Write(tic.text.data(), tic.text.size());
  const int closed = file.Close();
  if (rc == p::kDosOk) rc = closed;
  if (rc != p::kDosOk) p::RemoveFile(tic.path);
  return rc;
}

void LogUnwritten(int rc) {
  LogLine(4, LogSet::Main, '!', "Msg  Unable to create TIC file. IO error " + std::to_string(rc));
}

// The TICs handed over to be written on a thread of their own: each create
// and write costs the run's thread more than the making of the TIC, in a
// run that forwards to many links most of its time. The thread lasts from
// the first TIC handed over to the end of the flow batch, so that no
// thread outlives the run (a process forked later has none).
class TicWriteThread {
 public:
  ~TicWriteThread() { Stop(); }

  // False when no thread takes it.
  bool Add(MadeTic& tic, const netaddress& to) {
    if (!Started()) return false;
    bool wake;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return queue_.size() < kMaxWaiting; });
      queue_.push_back({std::move(tic), to});
      ++added_;
      // Woken for a few at a time: each wake-up costs the run a system call.
      wake = idle_ && queue_.size() >= kWakeFor;
    }
    if (wake) work_.notify_one();
    return true;
  }

  // What a write left to be told on the run's thread.
  struct Outcome {
    UnwrittenTic tic;
    int rc;
    std::vector<std::string> refusedLinks;
  };
  // Waits for every write handed over: those that failed or met a link,
  // not taken before. With stop the thread ends after them.
  std::vector<Outcome> WaitAll(bool stop) {
    if (stop) Stop();
    std::unique_lock<std::mutex> lock(mutex_);
    if (written_ < added_) {
      work_.notify_one();
      done_.wait(lock, [&] { return written_ >= added_; });
    }
    std::vector<Outcome> told;
    told.swap(told_);
    return told;
  }

 private:
  static constexpr std::size_t kMaxWaiting = 256;
  static constexpr std::size_t kWakeFor = 4;
  struct Job {
    MadeTic tic;
    netaddress to;
  };

  bool Started() {
    if (thread_.joinable()) return true;
    if (!p::SeveralCpus()) return false;
    stop_ = false;
    try {
      thread_ = p::StartHelperThread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;  // the run writes them itself
    }
    return true;
  }

  // The thread ends once it has written every TIC handed over.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();
  }

  void Run() {
    p::HeldLinkRefusals refusals;  // logged by the run's thread
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      idle_ = true;
      work_.wait(lock, [&] { return !queue_.empty() || stop_; });
      idle_ = false;
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const int rc = WriteTicBytes(job.tic);
      std::vector<std::string> refused = refusals.Take();
      lock.lock();
      if (rc != p::kDosOk || !refused.empty())
        told_.push_back({UnwrittenTic{std::move(job.tic.path), job.to}, rc, std::move(refused)});
      ++written_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  // work_ wakes the thread; done_ the run, for room or for the last write.
  std::condition_variable work_, done_;
  std::deque<Job> queue_;
  std::vector<Outcome> told_;
  std::uint64_t added_ = 0, written_ = 0;
  bool idle_ = false, stop_ = false;
  std::thread thread_;
};

TicWriteThread LaterWrites;

std::vector<UnwrittenTic> Unwritten;  // taken from the thread, not yet asked for

void TakeFailedWrites(bool stop) {
  for (auto& told : LaterWrites.WaitAll(stop)) {
    for (const std::string& link : told.refusedLinks) p::ReportHeldLinkRefusal(link);
    if (told.rc == p::kDosOk) continue;
    LogUnwritten(told.rc);
    Unwritten.push_back(std::move(told.tic));
  }
}

}  // namespace

std::string WriteMadeTic(const MadeTic& tic) {
  const int rc = WriteTicBytes(tic);
  if (rc == p::kDosOk) return tic.path;
  LogUnwritten(rc);
  return {};
}

std::string WriteTicFile(const TicWriteInput& input) { return WriteMadeTic(MakeTic(input)); }

std::string WriteMadeTicLater(MadeTic tic, const netaddress& to) {
  const std::string path = tic.path;
  if (path.empty() || !LaterWrites.Add(tic, to)) return WriteMadeTic(tic);
  return path;
}

bool WaitForTicWrite(const std::string& path) {
  TakeFailedWrites(false);
  const auto failed = std::find_if(Unwritten.begin(), Unwritten.end(), [&](const UnwrittenTic& t) { return t.path == path; });
  if (failed == Unwritten.end()) return true;
  Unwritten.erase(failed);
  return false;
}

std::vector<UnwrittenTic> FinishTicWrites() {
  TakeFailedWrites(true);
  std::vector<UnwrittenTic> unwritten;
  unwritten.swap(Unwritten);
  return unwritten;
}

void ResetTicWriterForTests() {
  LaterWrites.WaitAll(true);
  Unwritten.clear();
  ModeAsked = ModeCheck{};
  TicCounter = 0;
  TicCounterSeeded = false;
  {
    std::lock_guard<std::mutex> lock(Naming.mutex);
    Naming.known = false;
  }
  ReservedNames.clear();
  DescWriter = nullptr;
  WriteFault = nullptr;
}

void SetTicWriteFaultForTests(std::function<int()> fault) { WriteFault = std::move(fault); }

}  // namespace veldra
