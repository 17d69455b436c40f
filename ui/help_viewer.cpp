/*
 * Pages through an open text file in a framed window and runs the help topics through the same
 * pager. A view keeps one block of lines in memory: Load fills it from the current file position,
 * the key handlers in Run move top_ freely, KeepInside then shifts the block or top_ until the
 * page fits, and ShowPage draws it. Load leaves the file at the end of the block, and the end test
 * and several backward moves count on that. Help adds a stored header with topic offsets and a
 * text file that stays open between calls. Run alters global settings and the file position and
 * restores them before it returns.
 */
#include "ui/help_viewer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {

bool HelpOpen = false;
std::uint8_t ViewerFrameColour = 30;
std::uint8_t ViewerTitleColour = 30;
std::uint8_t ViewerTextColour = 31;
std::uint8_t ViewerFoundColour = 113;
std::uint8_t ViewerPageHeight = 22;
std::uint8_t ViewerBlockLines = 110;

namespace {

constexpr char kFormFeed = 12;  // a line holding it is shown as a rule
constexpr char kShade = '\xB2';  // 178: help lines drawn with it keep their indent
// More than the 78 columns between the frame sides; the rest of a kept line is in memory but not
// drawn.
constexpr std::size_t kViewerLineLength = 80;
constexpr std::uint8_t kTextWidth = 78;
constexpr std::size_t kReadBuffer = 4096;

HelpHeader& Header() {
  static HelpHeader header{};
  return header;
}

std::function<void()>& KeyProbe() {
  static std::function<void()> probe;
  return probe;
}

// Built on first use and shared by the opening, showing and closing of help, so the file outlives
// each single view.
TextFile& HelpText() {
  static TextFile text(kReadBuffer);
  return text;
}

// Decides which character counts as the line end for moving back over lines:
// LF unless the start of the file shows CR-only line ends.
bool FileUsesLF(TextFile& f) {
  char probe[kReadBuffer];
  std::size_t got = 0;
  if (f.handle.ReadAt(0, probe, sizeof probe, &got) != 0) return true;
  const bool lf = std::memchr(probe, '\n', got) != nullptr;
  const bool cr = std::memchr(probe, '\r', got) != nullptr;
  // Only a probe with CR and no LF gives false. A read error, an empty file or a first line longer
  // than the probe counts as LF.
  return lf || !cr;
}

class Viewer {
 public:
  Viewer(TextFile& f, std::int32_t offset, std::string_view title, bool helpMode)
      : f_(f), offset_(offset), title_(title), help_(helpMode) {}
  void Run();

 private:
  void Load();
  void ShowPage();
  void DrawLine(int line, std::uint8_t colour);
  void KeepInside();
  // Callers compute with moved, the distance really covered, and not with count, because the two
  // can differ near the start of the file.
  void BackLines(int count, std::int32_t& moved) { TextSeekBackLines(f_, static_cast<std::uint16_t>(count), moved); }
  void Find(bool again);
  void Print();
  void ReloadBackwards();
  bool AtEnd() { return TextEof(f_); }
  int N() const { return static_cast<int>(lines_.size()); }
  std::uint8_t Row(int line) const { return static_cast<std::uint8_t>(y1_ + 1 + (line - top_)); }

  TextFile& f_;
  std::int32_t offset_;
  std::string title_;
  bool help_;

  std::vector<std::string> lines_;  // lines_[i - 1] is line i of the block
  std::int32_t blockOffset_ = 0;
  // Line number within the block, counted from 1. Handlers may push it to 0, below or past the
  // end; KeepInside must run before the next draw.
  int top_ = 1;
  int prevTop_ = 0;  // 0: the next draw is a full one
  // Block line of the last match, 0 for none. It has to shift with top_ whenever the block is
  // reloaded from another place.
  int hit_ = 0;
  int prevHit_ = 0;
  std::string search_;
  int x1_ = 1, y1_ = 1, x2_ = 80, y2_ = 24;
  int page_ = 22;
  int block_ = 110;
};

// Reads up to block_ lines from wherever the file stands, so callers seek first. Line numbers
// start again at 1, which is why prevTop_ is cleared: a scroll based on the old numbering would
// show wrong lines. Callers adjust top_ and hit_ themselves.
void Viewer::Load() {
  prevTop_ = 0;
  blockOffset_ = TextFilePos(f_);
  lines_.clear();
  std::string line;
  while (N() < block_ && !TextEof(f_)) {
    TextReadLine(f_, line);
    // The cut comes before the form feed test, so a form feed past the 80th character does not
    // make a rule.
    if (line.size() > kViewerLineLength) line.resize(kViewerLineLength);
    if (line.find(kFormFeed) != std::string::npos) {
      line.assign(kTextWidth, '=');
    } else if (help_ && line.compare(0, 4, "    ") == 0 && line.find(kShade) == std::string::npos) {
      line.erase(0, 4);
    }
    lines_.push_back(line);
  }
}

void Viewer::DrawLine(int line, std::uint8_t colour) {
  if (line < top_ || line > top_ + page_ - 1) return;
  // A page row past the last line is drawn as empty text over the full width, which wipes what
  // stood there. The reference keeps the temporary string alive until the end of the function.
  const std::string& text = line >= 1 && line <= N() ? lines_[static_cast<std::size_t>(line - 1)] : std::string();
  WriteColoredAt(static_cast<std::uint8_t>(x1_ + 1), Row(line), colour, text, kTextWidth);
}

// A move by exactly one line scrolls the region and draws just the row that came free; any other
// move, or prevTop_ at 0, draws the whole page. A scroll is right only if the screen still shows
// the page that began at prevTop_.
void Viewer::ShowPage() {
  auto colourOf = [&](int line) { return line == hit_ ? ViewerFoundColour : ViewerTextColour; };
  const auto left = static_cast<std::uint8_t>(x1_ + 1), right = static_cast<std::uint8_t>(x2_ - 1);
  const auto upper = static_cast<std::uint8_t>(y1_ + 1), lower = static_cast<std::uint8_t>(y2_ - 1);
  if (prevTop_ != 0 && top_ == prevTop_ + 1 && page_ > 1) {
    ScrollScreenRegion(left, upper, right, lower, shifttype::Up);
    DrawLine(top_ + page_ - 1, colourOf(top_ + page_ - 1));
  } else if (prevTop_ != 0 && top_ == prevTop_ - 1 && page_ > 1) {
    ScrollScreenRegion(left, upper, right, lower, shifttype::Down);
    DrawLine(top_, colourOf(top_));
  } else {
    for (int line = top_; line <= top_ + page_ - 1; ++line) DrawLine(line, colourOf(line));
  }
}

void Viewer::ReloadBackwards() {
  TextSeek(f_, blockOffset_);
  std::int32_t moved = 0;
  BackLines(3 * page_, moved);
  // The old top line is now line top + moved; one page above it.
  top_ = std::max(1, top_ + static_cast<int>(moved) - page_);
  Load();
}

// Keeps the window inside the loaded lines, moving the block where needed.
void Viewer::KeepInside() {
  // One correction can call for another, for instance a freshly loaded block that is shorter than
  // the page, so the tests repeat until none applies. The round limit ends the loop in any case.
  for (int round = 0; round < 4; ++round) {
    if (top_ <= 0) {
      if (blockOffset_ > 0) {
        TextSeek(f_, blockOffset_);
        std::int32_t moved = 0;
        BackLines(2 * page_, moved);
        Load();
        top_ = std::max(1, static_cast<int>(moved) + top_);
        prevTop_ = top_ + 1;  // the next draw scrolls
        if (hit_) hit_ += moved;
      } else {
        top_ = 1;
      }
    } else if (top_ > N()) {
      if (!AtEnd()) {
        // Old line N() + 1 is the first line of the next block. The subtraction must come before
        // Load, which changes N().
        top_ -= N();
        Load();
      } else if (N() + 1 > page_) {
        top_ = N() + 1 - page_;
      } else {
        // The last block holds less than a page, so a fuller one is read that ends at the end of
        // the file.
        TextSeekEnd(f_);
        std::int32_t moved = 0;
        BackLines(block_, moved);
        Load();
        top_ = page_ < N() ? N() - page_ + 1 : 1;
      }
    } else if (top_ + page_ - 1 > N()) {
      if (AtEnd()) {
        top_ = page_ <= N() ? N() - page_ + 1 : 1;
      } else {
        // One page back from where the block ended: the old line n - moved + 1
        // becomes line 1, and top and the hit move with it.
        std::int32_t moved = 0;
        BackLines(page_, moved);
        const int shift = N() - static_cast<int>(moved);
        Load();
        top_ = std::max(1, top_ - shift);
        if (hit_) hit_ = hit_ - shift >= 1 ? hit_ - shift : 0;
        prevTop_ = 0;
      }
    } else {
      break;
    }
  }
  // A hit that has left the page is forgotten, so find-again then starts from the top line
  // instead.
  if (hit_ && (hit_ < top_ || hit_ > top_ + page_ - 1)) hit_ = 0;
}

// Looks through the rest of the block, then loads block after block until a match, the end of the
// file or Esc. The comparison ignores case and sees lines as Load kept them, so text past the 80th
// character is not found. On failure the old block is loaded again and top_ still fits it.
void Viewer::Find(bool again) {
  prevHit_ = hit_;
  auto legend = [] { ShowStatusLine(MsgViewerLegend, StatusColour, StatusHighlightColour); };
  if (!again) {
    ShowStatusLine(MsgSearchFor, StatusColour, StatusHighlightColour);
    StrOBJ field;
    field.Init(search_, static_cast<std::uint8_t>(MsgSearchFor.size() + 1), ScreenRows, 30, "");
    field.DisplayWidth = 30;
    field.Edit();
    if (field.LastKey == key::Esc) {
      legend();
      return;
    }
    search_ = UpperStr(field.Value);
  }
  if (search_.empty()) {
    legend();
    return;
  }
  ShowStatusLine(MsgSearching, StatusColour, StatusHighlightColour);
  const std::int32_t remembered = blockOffset_;
  auto holds = [&](int i) { return UpperStr(lines_[static_cast<std::size_t>(i - 1)]).find(search_) != std::string::npos; };
  int found = 0;
  // Starting after the current hit lets find-again advance; without a hit the top line itself is
  // included.
  for (int i = hit_ ? hit_ + 1 : top_; i <= N() && !found; ++i)
    if (holds(i)) found = i;
  bool stopped = false;
  long scanned = 0;
  while (!found && !stopped && !AtEnd()) {
    Load();
    for (int i = 1; i <= N() && !found && !stopped; ++i) {
      if (holds(i)) {
        found = i;
        break;
      }
      // The keyboard is polled once in ten lines of the later blocks. A zero byte announces an
      // extended key, whose second byte is read here so that it is not taken for a command later.
      if (++scanned % 10 == 0 && platform::KeyPressed()) {
        char key = platform::ReadKey();
        if (key == 0) {
          platform::ReadKey();
        } else if (key == key::Esc) {
          stopped = true;
        }
      }
    }
  }
  if (found) {
    const int half = page_ / 2;
    if (found + page_ - 1 > N() && N() < page_) {
      std::int32_t moved = 0;
      BackLines(half + N() - found, moved);
      const int shift = N() - static_cast<int>(moved);
      Load();
      top_ = 1;
      hit_ = found - shift;
    } else if (found >= top_ && found < top_ + page_ - 1) {
      hit_ = found;
    } else {
      top_ = std::max(1, found - half);
      hit_ = found;
    }
    prevTop_ = 0;
  } else {
    hit_ = 0;
    TextSeek(f_, remembered);
    Load();
    if (!stopped) {
      MSGboxOBJ box;
      box.Init(MakeCharSet("\r\x1b"));
      box.AddLine(MsgTextNotFound);
      box.AddButton(MsgContinue);
      box.Run();
      box.Done();
    }
  }
  legend();
}

// Writes the file from its very start, not from the offset the view began at. The early returns
// come before the file is moved; afterwards the block is read again from its old place, so top_
// and hit_ stay valid.
void Viewer::Print() {
  if (!PrinterError(0).empty()) return;
  TextFile out;
  out.Assign(kPrintFileName);
  // Never emptied: a file of that name that is already there is added to.
  if (out.Append(true) != 0) return;
  TextSeek(f_, 0);
  std::string line, part;
  while (!TextEof(f_)) {
    // The whole line, however long: the reader hands out 255 characters at a time.
    line.clear();
    for (;;) {
      TextReadToLineEnd(f_, part);
      line += part;
      // A piece shorter than the limit means the line end was reached. A line of 300 characters
      // comes as 255 and 45, one of exactly 255 as 255 and an empty piece.
      if (part.size() < kMaxShortString) break;
    }
    TextReadLine(f_, part);
    CheckResult(out.WriteLn(line), std::string("Write ") + kPrintFileName);
  }
  CheckResult(out.Close(), std::string("Close ") + kPrintFileName);
  TextSeek(f_, blockOffset_);
  Load();
}

void ShowNothingToDisplay();

void Viewer::Run() {
  const bool savedVertical = VerticalCentring;
  VerticalCentring = false;
  const bool savedLineEnd = LineEndIsLF;
  LineEndIsLF = FileUsesLF(f_);
  const std::size_t savedCapacity = f_.capacity();
  const std::int32_t savedPos = TextFilePos(f_);
  // Both ways out call this, the early one for an empty view included.
  auto restore = [&] {
    lines_.clear();
    f_.SetCapacity(savedCapacity);
    TextSeek(f_, savedPos);
    LineEndIsLF = savedLineEnd;
    VerticalCentring = savedVertical;
  };

  const int rows = ScreenRows;
  x1_ = 1;
  x2_ = 80;
  y1_ = 1;
  y2_ = rows - 1;
  // The frame takes two rows and the status line one: 25 rows give a page of 22 and a block of
  // 110.
  page_ = y2_ - y1_ - 1;
  block_ = 5 * page_;
  f_.SetCapacity(kReadBuffer);
  TextSeek(f_, offset_);
  Load();
  if (N() == 0) {
    ShowNothingToDisplay();
    restore();
    return;
  }
  // A text shorter than the page gets a window of its own height. N() is at least 1 here, so
  // neither the page nor the block can become 0.
  if (N() < page_) {
    const int n = N();
    y1_ = ((rows - 1) - n - 2) / 2;
    y2_ = y1_ + n + 1;
    page_ = n;
    block_ = 5 * n;
    TextSeek(f_, offset_);
    Load();
  }
  ViewerPageHeight = static_cast<std::uint8_t>(page_);
  ViewerBlockLines = static_cast<std::uint8_t>(std::min(block_, 255));

  PushScreen();
  BoxOBJ box;
  box.Init(static_cast<std::uint8_t>(x1_), static_cast<std::uint8_t>(y1_), static_cast<std::uint8_t>(x2_),
           static_cast<std::uint8_t>(y2_), title_);
  box.SetColours(ViewerFrameColour, ViewerFrameColour, ViewerTitleColour, HighlightColour, LabelColour,
                 ValueColour, StatusColour, StatusHighlightColour);
  box.ClearArea();
  box.Draw(true);
  ShowStatusLine(MsgViewerLegend, StatusColour, StatusHighlightColour);
  top_ = 1;
  ShowPage();
  prevTop_ = top_;

  for (;;) {
    if (KeyProbe()) KeyProbe()();
    char key = platform::ReadKey();
    const bool extended = key == 0;
    // Extended keys arrive as a zero byte followed by a scan code, so the two kinds need separate
    // switches.
    if (extended) key = platform::ReadKey();
    const auto code = static_cast<std::uint8_t>(key);
    if (!extended && key == key::Esc) break;
    bool handled = true;
    if (!extended) {
      switch (key) {
        case key::Enter:
        case ' ': top_ += page_; break;
        case 'F':
        case 'f': Find(false); break;
        case 'P':
        case 'p': Print(); break;
        default: handled = false;
      }
    } else {
      switch (code) {
        case scan::PgDn:
          hit_ = 0;
          top_ += page_;
          break;
        case scan::Down: ++top_; break;
        case scan::Up: --top_; break;
        case scan::PgUp:
          hit_ = 0;
          if (top_ > page_) {
            top_ -= page_;
          } else if (blockOffset_ == 0) {
            top_ = 1;
          } else {
            ReloadBackwards();
          }
          break;
        case scan::Home:
          hit_ = 0;
          TextSeek(f_, 0);
          Load();
          top_ = 1;
          break;
        case scan::End: {
          hit_ = 0;
          TextSeekEnd(f_);
          std::int32_t moved = 0;
          BackLines(block_ - 1, moved);
          Load();
          top_ = page_ <= N() ? N() - page_ + 1 : 1;
          break;
        }
        case scan::F3: Find(true); break;
        case scan::AltZ:
          ShellToCommandProcessor();
          // The shell has written over the screen, so the page must be drawn in full rather than
          // scrolled.
          prevTop_ = 0;
          break;
        default: handled = false;
      }
    }
    if (!handled) continue;
    KeepInside();
    ShowPage();
    if (hit_) {
      // The former match returns to plain colour before the new one is drawn; DrawLine skips
      // either if it is off the page.
      if (prevHit_ && prevHit_ != hit_) DrawLine(prevHit_, ViewerTextColour);
      DrawLine(hit_, ViewerFoundColour);
    }
    prevTop_ = top_;
  }

  box.FreeItems();
  PopScreen();
  restore();
}

}  // namespace

// ---- help index ----

HelpIndexResult ParseHelpIndex(const void* data, std::size_t size, HelpHeader& header) {
  ZeroRecord(header);
  if (data == nullptr || size < sizeof(HelpHeader)) return HelpIndexResult::Corrupt;
  std::memcpy(&header, data, sizeof(HelpHeader));
  if (header.version.get() != HelpFileVersion) return HelpIndexResult::WrongVersion;
  return HelpIndexResult::Ok;
}

std::int32_t HelpTopicOffset(const HelpHeader& header, std::uint8_t topic) {
  if (topic < 1 || topic > kHelpTopics) return 0;
  const std::int32_t offset = header.offsets[topic - 1].get();
  return offset < 0 ? 0 : offset;
}

namespace {

// A box with the one line and the button "Continue".
void ShowHelpFileError(std::string_view text) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine(text);
  box.AddButton(MsgContinue);
  box.Run();
  box.Done();
}

}  // namespace

void OpenHelpFile(std::string_view indexName, std::string_view textName) {
  CloseHelpFile();
  HelpOpen = false;
  // Installed before anything can fail; with no help open, ShowHelp simply returns.
  ShowHelpHook = &ShowHelp;
  const std::string index(indexName);
  std::string dir = platform::DirPart(index);
  const std::string name = platform::NamePart(index);

  // Read only: help files installed as links elsewhere are read through them.
  const platform::OpenMode read{platform::Access::Read, platform::Share::DenyNone};
  platform::File file;
  if (file.Open(index, read) != 0) {
    std::string own = GetProgramDirectory();
    AddTrailingSeparator(own, '/');
    if (file.Open(own + name, read) != 0) {
      ShowHelpFileError(name + " file not found");
      return;
    }
    // The text file is then taken from the directory where the index was found, which keeps the
    // pair together.
    dir = own;
  }
  HelpHeader bytes[1];
  std::size_t got = 0;
  const int readResult = file.Read(bytes, sizeof bytes, &got);
  file.Close();
  HelpHeader header;
  // A failed read is passed on as zero bytes and so reported as corrupt. The shared header is
  // replaced only after the check succeeds.
  switch (ParseHelpIndex(bytes, readResult == 0 ? got : 0, header)) {
    case HelpIndexResult::Corrupt: ShowHelpFileError(name + " is corrupt"); return;
    case HelpIndexResult::WrongVersion: ShowHelpFileError(name + " has incorrect version number"); return;
    case HelpIndexResult::Ok: break;
  }
  Header() = header;

  TextFile& text = HelpText();
  text.SetCapacity(kReadBuffer);
  text.Assign(dir + std::string(textName));
  // The default open mode is global, so it is set to read-only just for this Reset and put back
  // whatever the result.
  const platform::OpenMode saved = platform::DefaultOpenMode();
  platform::SetDefaultOpenMode(platform::OpenMode{platform::Access::Read, platform::Share::DenyNone});
  const int r = text.Reset();
  platform::SetDefaultOpenMode(saved);
  HelpOpen = r == 0;
}

void CloseHelpFile() {
  if (HelpOpen) HelpText().Close();
  HelpOpen = false;
}

void ShowHelp(std::uint8_t topic) {
  if (!HelpOpen) return;
  if (topic == 0) topic = CurrentHelpTopic;
  ViewTextFile(HelpText(), HelpTopicOffset(Header(), topic), "Help", true);
}

// ---- viewer ----

void SetViewerColours(std::uint8_t frame, std::uint8_t title, std::uint8_t text, std::uint8_t found) {
  ViewerFrameColour = frame;
  ViewerTitleColour = title;
  ViewerTextColour = text;
  ViewerFoundColour = found;
}

// The file is borrowed: the viewer keeps a reference for the length of this call and never closes
// it.
void ViewTextFile(TextFile& f, std::int32_t offset, std::string_view title, bool helpMode) {
  if (!f.IsOpen()) {
    ShowNothingToDisplay();
    return;
  }
  Viewer viewer(f, offset, title, helpMode);
  viewer.Run();
}

namespace {

void ShowNothingToDisplay() {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine("There is nothing to display");
  box.AddButton(MsgOk);
  box.Run();
  box.Done();
}

}  // namespace

// ---- keyboard operations ----

void FlushTypeAhead() {}
void SaveTypeAhead() {}
void ReplayTypeAhead() {}

bool ConfirmToggle(std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::string_view text,
                   std::uint8_t width) {
  // The blank width follows the current message text, 17 columns with the initial one, and the
  // width argument is ignored.
  if (text.empty())
    WriteColoredAt(x, y, colour, "", static_cast<std::uint8_t>(MsgPressSpace.size()));
  else
    WriteColoredAt(x, y, colour, text, width);
  return true;
}

void StuffEnter() {}

void SetViewerKeyProbeForTests(std::function<void()> probe) { KeyProbe() = std::move(probe); }

void ResetHelpViewerForTests() {
  KeyProbe() = nullptr;
  CloseHelpFile();
  ZeroRecord(Header());
  // These values repeat the initial ones at the top of the file, and both places have to change
  // together.
  SetViewerColours(30, 30, 31, 113);
  ViewerPageHeight = 22;
  ViewerBlockLines = 110;
}

}  // namespace veldra
