#include "tic/tic_reader.h"

#include <optional>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textfile.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tic/crc_ahead.h"

namespace veldra {

namespace {

const netaddress& MainAddress() { return Setup.Akas[0]; }

std::string_view BeforeAt(std::string_view text) { return text.substr(0, text.find('@')); }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

netaddress ReadAddress(std::string_view value) { return ParseNodeAddress(TrimBlanks(BeforeAt(value)), MainAddress()); }

// The address of a PATH line: the word that holds the first "/".
void AddPathAddress(std::string_view value) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return;
  const std::size_t blank = value.rfind(' ', slash);
  const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  std::string_view word = value.substr(start);
  word = word.substr(0, word.find(' '));
  AddSeenByAddress(word, MainAddress());
}

// Each item relative to the address of the item before it.
void AddSeenByList(std::string_view value) {
  TICrec& tic = CurrentTic();
  const int count = tic.SeenByCount.get();
  netaddress previous = count > 0 ? tic.SeenBy[std::min(count, kTicMaxSeenBy) - 1] : MainAddress();
  while (!value.empty()) {
    const std::size_t blank = value.find(' ');
    const std::string_view item = value.substr(0, blank);
    value = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
    if (item.empty()) continue;
    previous = ParseNodeAddress(BeforeAt(item), previous);
    AddTicSeenBy(tic, previous);
  }
}

}  // namespace

bool AddSeenByAddress(std::string_view text, const netaddress& def) {
  return AddTicSeenBy(CurrentTic(), ParseNodeAddress(BeforeAt(text), def));
}

namespace {

// One line of a TIC applied to CurTic (as ReadTicFile does for each line).
void ApplyTicFileLine(TicRunContext& ctx, std::string_view line) {
  // A blank in front leaves the keyword empty, and a tab is no separator: a
  // keyword with a tab in it is no keyword this reader knows.
  if (line.empty() || line.front() == ' ') return;
  if (line.substr(0, line.find(' ')).find('\t') != std::string_view::npos) return;
  TicLine item;
  if (!SplitTicLine(line, item)) return;
  TICrec& tic = CurrentTic();
  if (ApplyTicLine(tic, item)) return;
  const std::string& k = item.keyword;
  const std::string& v = item.value;
  if (k == "ORIGIN") {
    tic.Origin = ReadAddress(v);
  } else if (k == "FROM") {
    tic.From = ReadAddress(v);
    ctx.SenderAka = tic.From;
  } else if (k == "TO") {
    if (TicToValueTaken(v)) tic.ToAddr = ReadAddress(v);
  } else if (k == "PATH") {
    AddTicPath(tic, v);  // beyond 35 lines only the address is kept
    AddPathAddress(v);
  } else if (k == "SEENBY") {
    AddSeenByList(v);
  }
}

}  // namespace

bool ReadTicFile(TicRunContext& ctx, const std::string& path) {
  TICrec& tic = CurrentTic();
  ZeroRecord(tic);
  // The thread summing ahead has read most TICs already: its text is taken
  // when the name still names that very file, unchanged.
  std::optional<std::string> readAhead;
  platform::FileInfo named;
  if (ctx.SummedAhead && platform::DirPart(path) == ctx.CurDir && platform::StatPath(path, named) == platform::kDosOk &&
      named.isRegular)
    readAhead = ctx.SummedAhead->TakeTicText(platform::NamePart(path), named);
  if (readAhead) {
    for (const std::string& line : TextLinesOf(*readAhead)) ApplyTicFileLine(ctx, line);
  } else {
    TextFile tf(4096);
    tf.Assign(path);
    // Reset takes a regular file only: a FIFO or a device would hold the run.
    if (tf.Reset() != 0) return false;
    std::string line;
    while (!TextEof(tf)) {
      TextReadLine(tf, line);
      ApplyTicFileLine(ctx, line);
    }
    CheckResult(tf.Close(), "Close " + path);
  }
  ReceivedName = tic.FileName.str();
  ReceivedArea = tic.Area.str();
  ReceivedCrc = tic.Crc.str();
  return true;
}

}  // namespace veldra
