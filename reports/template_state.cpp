/*
 * Holds the one shared state of a template run and the operations that change it: nesting of tests
 * and blocks, the output buffer, the include file, the cookie text and line repeats. Each begin is
 * recorded in one of three places (a running block, a test entry or a passive begin), so that the
 * matching END can tell what it closes. Output text gathers in a buffer that is written in large
 * pieces, so an output must be closed for its last piece to reach the file.
 */
#include "reports/template_state.h"

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

TemplateStateRec TemplateState;

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
// The output file is written in pieces of about this size.
constexpr std::size_t kOutputChunk = 64 * 1024;
// A line that keeps refilling the overflow text it shows would repeat for
// ever; no template needs more repeats of one line than the overflow limit.
constexpr std::uint16_t kMaxLineRepeats = 255;

TemplateStateRec& S = TemplateState;

// A draw of 1..n from the clock: the same clock value gives the same draw.
std::int32_t DrawFromClock(std::int32_t n) {
  // Milliseconds are part of the seed, so draws within the same second can differ. n must be above
  // 0; the remainder 0..n-1 is shifted to 1..n.
  std::uint64_t x = static_cast<std::uint64_t>(platform::NowSeconds()) * 1000u +
                    static_cast<std::uint64_t>(platform::NowLocal().millisecond);
  x += 0x9E3779B97F4A7C15ull;  // splitmix64: neighbouring seeds give unrelated draws
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<std::int32_t>(x % static_cast<std::uint64_t>(n)) + 1;
}

// Reads four bytes, lowest first: 2, 1, 0, 0 gives 258. The shifts are done unsigned so that a
// high top byte does not shift into a sign bit.
std::int32_t Int32At(const std::uint8_t* b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) |
                                   (static_cast<std::uint32_t>(b[3]) << 24));
}

}  // namespace

// The first entry with exactly this name wins, case included. An unset variable and an empty one
// look the same to the caller.
std::string GetTemplateVar(std::string_view name) {
  for (const TemplateVar& v : S.CallerVars)
    if (v.Name == name) return v.Value;
  return {};
}

// Only the innermost test is looked at, so a test opened inside a suppressed one must itself be
// pushed as suppressed.
bool TemplateOutputSuppressed() {
  if (S.TestDepth == 0) return false;
  const TemplateTestEntry& t = S.Tests[S.TestDepth - 1];
  return t.Open && t.Suppress;
}

bool PushTemplateTest(bool suppress) {
  if (S.TestDepth >= kTemplateMaxTests) return false;
  S.Tests[S.TestDepth++] = TemplateTestEntry{true, suppress, true};
  return true;
}

void BeginTemplateBlock(TemplateBlockKind kind) {
  if (S.BlocksLocked) {
    ++S.LockedNesting;
    S.PassiveBegins.push_back(PassiveBegin{S.TestDepth, true});
    return;
  }
  // While lines are passed over (or a TEST condition is read) nobody would
  // drive a block opened now, and it would repeat for ever.
  if (S.CountingOff) {
    S.PassiveBegins.push_back(PassiveBegin{S.TestDepth, false});
    return;
  }
  if (TemplateOutputSuppressed()) {
    // Nothing inside shows; the pushed entry is what the block's END pops.
    if (!PushTemplateTest(true)) S.PassiveBegins.push_back(PassiveBegin{S.TestDepth, false});
    return;
  }
  if (!S.BlocksEnabled || S.BlockDepth >= kTemplateMaxBlocks) {
    S.PassiveBegins.push_back(PassiveBegin{S.TestDepth, false});
    return;
  }
  BlockRecord& b = S.Blocks[S.BlockDepth++];
  // The slot may have served an earlier block; its old Ended mark must not carry over.
  b = BlockRecord{};
  b.Active = true;
  b.FirstLine = S.Cursor;
  b.Kind = kind;
  if (kind == tbFile || kind == tbBill || kind == tbRequest) {
    S.FileCounted = S.CostCounted = false;
    S.BlockTotalsOn = true;
    S.BlockFiles = 0;
    TurboIntFromInt(S.BlockBytes, 0);
    TurboIntFromInt(S.BlockKB, 0);
  }
  if (kind == tbBill) {
    S.BillTotal = 0;
    S.BillTotalsOn = true;
  }
  // A block begun right inside a test takes over the next END, which would otherwise pop the test.
  // ReopensTest keeps the test's 1-based position: at TestDepth 2 it is 2, meaning Tests[1].
  if (S.TestDepth > 0 && S.Tests[S.TestDepth - 1].ClosesAtEnd) {
    S.Tests[S.TestDepth - 1].ClosesAtEnd = false;
    b.ReopensTest = S.TestDepth;
  }
}

void EndTemplateBlock() {
  // A passive begin matches only at the test depth it was recorded at. Recorded at depth 1 with a
  // test then pushed to depth 2, the first END pops the test and the second one removes the
  // passive begin.
  if (!S.PassiveBegins.empty() && S.PassiveBegins.back().testDepth == S.TestDepth) {
    if (S.PassiveBegins.back().locked && S.LockedNesting > 0) --S.LockedNesting;
    S.PassiveBegins.pop_back();
    return;
  }
  if (S.TestDepth > 0 && S.Tests[S.TestDepth - 1].Open && S.Tests[S.TestDepth - 1].ClosesAtEnd) {
    S.Tests[--S.TestDepth] = TemplateTestEntry{};
    S.FileCounted = S.CostCounted = false;
    return;
  }
  if (S.BlockDepth > 0) {
    // The block is only marked here and BlockDepth stays, so its record is still there for whoever
    // decides on another pass.
    S.Blocks[S.BlockDepth - 1].Ended = true;
    S.FileCounted = S.CostCounted = false;
  }
}

bool ElseTemplateTest() {
  if (S.TestDepth == 0) return false;
  TemplateTestEntry& t = S.Tests[S.TestDepth - 1];
  if (!t.Open) return true;
  // Inside a suppressed outer test the inner one stays suppressed; flipping it would show text, as
  // only the top entry decides output.
  for (int i = 0; i + 1 < S.TestDepth; ++i)
    if (S.Tests[static_cast<std::size_t>(i)].Suppress) return true;
  t.Suppress = !t.Suppress;
  return true;
}

// ---- Side channels ----

void FlushTemplateOutput() {
  if (S.OutputBuffer.empty()) return;
  // The buffer is emptied before the write, so a piece whose write fails is not written again by a
  // later flush.
  const std::string data = std::move(S.OutputBuffer);
  S.OutputBuffer.clear();
  CheckResult(S.Output.Write(data), "Write " + S.Output.name);
}

// The piece must not be empty, since its last character is read. Only a CR at its very end gets an
// LF added.
void WriteTemplateOutput(const std::string& piece) {
  S.OutputBuffer += piece;
  if (piece.back() == kCR) S.OutputBuffer += kLF;
  if (S.OutputBuffer.size() >= kOutputChunk) FlushTemplateOutput();
}

void CloseTemplateInclude() {
  if (S.Include.IsOpen()) S.Include.Close();
  S.IncludeActive = false;
}

void DropTemplateCookie() {
  S.CookieActive = false;
  S.Cookie.clear();
  S.Cookie.shrink_to_fit();
  S.CookieLength = S.CookiePos = 0;
}

bool ReadCookie() {
  const std::string path = ResolveFileName(SetupDir + "COOKIE.DAT");
  if (!platform::IsRegularFile(path)) return false;
  platform::File f;
  if (f.Open(path, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}) != 0) return false;
  const std::string step = "Read " + path;
  std::uint8_t word[4];
  std::size_t got = 0;
  CheckResult(f.Read(word, 4, &got), step);
  if (got < 4) return false;
  const std::int32_t n = Int32At(word);
  if (n <= 0) return false;
  const std::int32_t i = DrawFromClock(n);
  // The count fills bytes 0-3 and the offsets follow, which is why draws start at 1: draw 3 reads
  // bytes 12-15.
  CheckResult(f.ReadAt(4ull * static_cast<std::uint64_t>(i), word, 4, &got), step);
  if (got < 4) return false;
  const std::int32_t offset = Int32At(word);
  std::uint64_t size = 0;
  CheckResult(f.Size(size), step);
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= size) return false;
  std::vector<std::uint8_t> buffer(kCookieBufferSize);
  CheckResult(f.ReadAt(static_cast<std::uint64_t>(offset), buffer.data(), buffer.size(), &got), step);
  f.Close();
  // The previous cookie is dropped only now, so any earlier failure leaves it usable.
  DropTemplateCookie();
  S.Cookie = std::move(buffer);
  S.CookieLength = got;
  S.CookiePos = 0;
  return true;
}

bool OpenTemplateInclude(const std::string& path) {
  CloseTemplateInclude();
  if (!platform::IsRegularFile(path)) return false;
  S.Include.Assign(path);
  return S.Include.Reset() == 0;
}

// Clears the buffer without writing it, so an output still open has to be closed first.
bool OpenTemplateOutput(const std::string& path, bool append) {
  S.Output.Assign(path);
  const int r = append ? AppendTextRetry(S.Output) : RewriteTextRetry(S.Output);
  S.OutputOpen = r == 0;
  S.OutputBuffer.clear();
  return S.OutputOpen;
}

void CloseTemplateOutput() {
  if (!S.OutputOpen) return;
  // Cleared before the flush, so a second close after a failed write does nothing.
  S.OutputOpen = false;
  try {
    FlushTemplateOutput();
  } catch (...) {
    S.Output.Close();
    throw;
  }
  S.Output.Close();  // an error on closing is not reported
}

// Sets reading back to the current line. Once LineRepeats has reached the limit the call changes
// nothing, and reading goes on with the next line.
void RepeatTemplateLine() {
  if (S.LineRepeats >= kMaxLineRepeats) return;
  S.Cursor = S.CurrentLine;
  S.RepeatAsked = true;
}

std::string TemplateDirFile(std::string_view name) {
  std::string dir = Setup.TemplatePath.str();
  AddTrailingSeparator(dir, '/');
  return ResolveFileName(dir + std::string(name));
}

}  // namespace veldra
