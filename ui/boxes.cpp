/*
 * Draws text-mode dialogs and runs their key loops: message boxes with buttons, and framed windows
 * whose items are chosen with a moving highlight. A message box is filled after Init, and its Run
 * saves and restores the screen itself. A window splits this up: Show saves the screen, Run may
 * then be called, and Done restores it, so Show and Done must be paired and nested. The ready-made
 * dialogs are built on these two. Colours, the current help topic and the terminal output mode are
 * shared globals, and the rest sets up the interface's starting state and handles temporary work
 * files.
 */
#include "ui/boxes.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/messages.h"

namespace veldra {

netaddress DefaultAddress{};
// CreateWorkFile puts its file here, so this has to be set before that call.
std::string TempDirectory;
// Held without the dot and at most three characters long when set through SetRecordFileExtensions.
std::string DataFileExtension = "DAT";
std::string IndexFileExtension = "IDX";

namespace {


// Clamps instead of wrapping: a length of 300 becomes 255, where a plain cast would give 44.
std::uint8_t ByteLen(std::size_t n) { return static_cast<std::uint8_t>(n > 255 ? 255 : n); }

// Empty pieces are kept, so "ERROR!//text" gives three lines with a blank one in the middle. The
// result has at least one line, even for an empty text.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// The geometry of a running message box.
struct BoxLayout {
  // The corners are inclusive: the frame is drawn on them.
  int x1, y1, x2, y2;
  int bw, gap;
  // i counts from 1. Left of button i lie the frame column, i - 1 buttons and i gaps.
  int ButtonX(int i) const { return x1 + 1 + bw * (i - 1) + gap * i; }
};

void DrawButton(const MSGboxOBJ& box, const BoxLayout& l, int i, bool selected) {
  const std::string& text = box.Buttons[static_cast<std::size_t>(i - 1)];
  // Centres the label, with an odd column going to the right: "No" in a width of 7 gets 2 blanks
  // before and 3 after. The padding to the full width lets a redraw replace the old colour
  // everywhere.
  int before = (l.bw - static_cast<int>(text.size())) / 2;
  if (before < 0) before = 0;
  std::string field = std::string(static_cast<std::size_t>(before), ' ') + text;
  if (static_cast<int>(field.size()) < l.bw) field.append(static_cast<std::size_t>(l.bw) - field.size(), ' ');
  auto x = static_cast<std::uint8_t>(l.ButtonX(i));
  auto y = static_cast<std::uint8_t>(l.y2 - 2);
  if (selected && TerminalOutputMode)
    WriteColoredViaTerminal(x, y, box.SelectedButtonCol, field);
  else
    WriteColoredAt(x, y, selected ? box.SelectedButtonCol : box.ButtonCol, field);
}

}  // namespace

// ---- message boxes ----

void MSGboxOBJ::Init(const CharSet& keys) {
  Justify = TextJustifyType::CenterJustify;
  BoxCol = BoxColour;
  SelectedButtonCol = SelectedButtonColour;
  ButtonCol = ButtonColour;
  TextCol = BoxTextColour;
  Lines.clear();
  LineCount = 0;
  WidestLine = 0;
  WidestButton = 0;
  for (auto& b : Buttons) b.clear();
  ButtonCount = 0;
  // These keys end Run in addition to Enter. AddButton adds to the set, so a later Init would
  // discard the buttons' keys.
  Keys = keys;
}

void MSGboxOBJ::AddLine(std::string_view text) {
  // Further lines are dropped without notice, so a text with more than 14 slashes loses its end.
  if (LineCount >= 15) return;
  Lines.push_back(Cut(text, 70));
  ++LineCount;
  // The width follows what is shown: a longer text would push the box off
  // the screen while only its first 70 characters appear.
  WidestLine = std::max(WidestLine, ByteLen(Lines.back().size()));
}

void MSGboxOBJ::AddButton(std::string_view text) {
  if (ButtonCount >= 5) return;
  Buttons[ButtonCount] = Cut(text, 25);
  WidestButton = std::max(WidestButton, ByteLen(Buttons[ButtonCount].size()));
  ++ButtonCount;
  // Run upper-cases a typed character before it looks it up, so a label must begin with a capital
  // for its letter to work.
  if (!text.empty()) Keys.add(static_cast<std::uint8_t>(text[0]));
}

// Returns the key that ended the box, or the first character of the selected button if that key
// was Enter. The saved screen is back in place before it returns.
char MSGboxOBJ::Run() {
  SetScreenCentring(false, true);
  PushScreen();
  // Six rows beyond the text: two for the frame, one blank above and one below the text, the
  // buttons and their shadow. Without buttons the last two fall away.
  const int extra = ButtonCount ? 6 : 4;
  BoxLayout l{};
  l.x1 = (80 - (WidestLine + 10)) / 2;
  l.x2 = l.x1 + WidestLine + 10;
  l.y1 = (ScreenRows - (LineCount + extra)) / 2;
  l.y2 = l.y1 + LineCount + extra - 1;
  l.bw = WidestButton + 4;
  // Spreads the free columns evenly around the buttons. With a widest line of 30 and the buttons
  // Yes and No, x1 is 20, bw is 7 and gap is (40 - 14) / 3 = 8, which puts the buttons at columns
  // 29 and 44.
  l.gap = ((WidestLine + 10) - l.bw * ButtonCount) / (ButtonCount + 1);

  auto X = [](int v) { return static_cast<std::uint8_t>(v); };
  for (int y = l.y1; y <= l.y2; ++y) WriteColoredAt(X(l.x1), X(y), BoxCol, "", X(l.x2 - l.x1 + 1));
  DrawShadowedFrame(X(l.x1), X(l.y1), X(l.x2), X(l.y2), BoxCol);
  for (int i = 1; i <= LineCount; ++i) {
    const std::string& line = Lines[static_cast<std::size_t>(i - 1)];
    int len = static_cast<int>(line.size());
    int x = l.x1 + 5;
    if (Justify == TextJustifyType::CenterJustify) x += (WidestLine - len) / 2;
    if (Justify == TextJustifyType::RightJustify) x += WidestLine - len;
    if (TerminalOutputMode)
      WriteColoredViaTerminal(X(x), X(l.y1 + i + 1), TextCol, line);
    else
      WriteColoredAt(X(x), X(l.y1 + i + 1), TextCol, line);
  }
  // Keeps the background half of the attribute and makes the foreground black: 0x1F becomes 0x10.
  // The characters below are half blocks of code page 437, one at the button's right and a row
  // beneath it.
  const std::uint8_t shadow = BoxCol & 0xF0;
  for (int i = 1; i <= ButtonCount; ++i) {
    int bx = l.ButtonX(i);
    WriteColoredAt(X(bx + l.bw), X(l.y2 - 2), shadow, "\xDC");
    WriteColoredAt(X(bx + 1), X(l.y2 - 1), shadow, std::string(static_cast<std::size_t>(l.bw), '\xDF'));
  }
  // Goes backwards so that the selected first button is the last one written.
  for (int i = ButtonCount; i >= 1; --i) DrawButton(*this, l, i, i == 1);

  int selection = 1;
  char key;
  for (;;) {
    key = UpCase(platform::ReadKey());
    const int before = selection;
    // A zero announces an extended key, and the scan code follows as a second read. Leaving it
    // unread would make it look like a typed character in the next round.
    if (key == 0) {
      key = platform::ReadKey();
      switch (static_cast<std::uint8_t>(key)) {
        case scan::ShiftTab:
        case scan::Left: --selection; break;
        case scan::Right: ++selection; break;
        case scan::F1: RequestHelp(CurrentHelpTopic); break;
      }
    } else if (key == key::Tab) {
      ++selection;
    }
    const auto k = static_cast<std::uint8_t>(key);
    if (Keys.has(k) || k == key::Tab || k == scan::ShiftTab || k == scan::Left || k == scan::Right) {
      // Wraps round at both ends: with two buttons, Left from 1 gives 0 and then 2, and Right from
      // 2 gives 3 and then 1.
      if (selection < 1) selection = ButtonCount;
      if (selection > ButtonCount) selection = 1;
      // Without buttons the selection can still drop to 0, so the count is tested before
      // DrawButton indexes the table.
      if (selection != before && ButtonCount > 0) {
        if (before >= 1 && before <= ButtonCount) DrawButton(*this, l, before, false);
        DrawButton(*this, l, selection, true);
      }
    }
    if (key == key::Enter || Keys.has(k)) break;
  }
  char result = key;
  // With no button, or one with an empty label, Enter is returned as itself.
  if (key == key::Enter && selection >= 1 && selection <= ButtonCount && !Buttons[selection - 1].empty())
    result = Buttons[selection - 1][0];
  PopScreen();
  SetScreenCentring(true, true);
  return result;
}

void MSGboxOBJ::Done() {
  Lines.clear();
  LineCount = 0;
}

void ShowInfoBox(std::string_view text) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  // A leading slash turns the splitting off, so a text may contain slashes: "/a/b" is shown as the
  // single line "a/b".
  if (!text.empty() && text[0] == '/') {
    box.AddLine(text.substr(1));
  } else {
    for (const auto& line : SplitLines(text)) box.AddLine(line);
  }
  box.AddButton(MsgOk);
  box.Run();
  box.Done();
}

// The double slash makes a blank line under the heading. As the text no longer starts with a
// slash, it is always split.
void ShowWarningBox(std::string_view text) { ShowInfoBox("WARNING!//" + std::string(text)); }
void ShowErrorBox(std::string_view text) { ShowInfoBox("ERROR!//" + std::string(text)); }

bool AskYesNo(std::string_view text) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bNY"));
  for (const auto& line : SplitLines(text)) box.AddLine(line);
  box.AddButton("Yes");
  box.AddButton("No");
  char answer = box.Run();
  box.Done();
  // Esc and N both count as no. Yes is the first button and so selected at the start, which means
  // that Enter alone answers yes.
  return answer == 'Y';
}

// ---- boxes ----

void BoxOBJ::Init(std::uint8_t ax1, std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2,
                  std::string_view title) {
  x1 = ax1;
  y1 = ay1;
  x2 = ax2;
  y2 = ay2;
  Title = Cut(title, 30);
  SubTitle.clear();
  Footer.clear();
  HelpTopic = 0;
  // The global colours are copied here. A later change of them does not reach this box; SetColours
  // has to be called on it.
  SetColours(FrameColour, InactiveFrameColour, TitleColour, HighlightColour, LabelColour, ValueColour,
             StatusColour, StatusHighlightColour);
  Items.clear();
  ItemCount = 0;
  WidestLabel = 0;
}

void BoxOBJ::AddItem(std::uint8_t x, std::uint8_t y, std::string_view label, std::string_view helpText,
                     std::uint8_t helpTopic) {
  if (ItemCount >= 100) return;
  auto item = std::make_unique<ItemRecord>();
  // The position is given relative to the box's corner but stored as a screen position: 3 in a box
  // at column 25 becomes 28. Init must therefore have set the corner first.
  item->x = static_cast<std::uint8_t>(x1 + x);
  item->y = static_cast<std::uint8_t>(y1 + y);
  item->HelpTopic = helpTopic;
  item->label = Cut(label, 75);
  item->HelpText = Cut(helpText, 100);
  WidestLabel = std::max(WidestLabel, ByteLen(item->label.size()));
  Items.push_back(std::move(item));
  ++ItemCount;
}

void BoxOBJ::SetColours(std::uint8_t frame, std::uint8_t inactiveFrame, std::uint8_t title,
                        std::uint8_t highlight, std::uint8_t label, std::uint8_t value, std::uint8_t status,
                        std::uint8_t statusHighlight) {
  FrameCol = frame;
  InactiveFrameCol = inactiveFrame;
  TitleCol = title;
  HighlightCol = highlight;
  LabelCol = label;
  ValueCol = value;
  StatusCol = status;
  StatusHighlightCol = statusHighlight;
}

void BoxOBJ::ClearArea() {
  for (int y = y1; y <= y2; ++y)
    WriteColoredAt(x1, static_cast<std::uint8_t>(y), FrameCol, "", static_cast<std::uint8_t>(x2 - x1 + 1));
}

// Replaces the size given to Init by one that fits the items, so it belongs after the last AddItem
// and before the box is shown. Three items with a widest label of 20 give columns 28 to 51 and
// rows 10 to 16.
void BoxOBJ::Centre() {
  int nx1 = (80 - WidestLabel - 4) / 2;
  int ny1 = (15 - ItemCount) / 2 + 4;
  // The shift has to be worked out before the corners are overwritten, since the items hold screen
  // positions and must move along.
  int dx = nx1 - x1, dy = ny1 - y1;
  x1 = static_cast<std::uint8_t>(nx1);
  x2 = static_cast<std::uint8_t>(nx1 + WidestLabel + 3);
  y1 = static_cast<std::uint8_t>(ny1);
  y2 = static_cast<std::uint8_t>(ny1 + ItemCount + 3);
  for (auto& item : Items) {
    item->x = static_cast<std::uint8_t>(item->x + dx);
    item->y = static_cast<std::uint8_t>(item->y + dy);
  }
}

namespace {
// The columns an item's prefix and label take: its width (the box's widest
// label when 0), kept inside the right border.
int ItemWidth(const BoxOBJ& box, const ItemRecord& item) {
  int width = item.width ? item.width : box.WidestLabel;
  // An item at column 50 with a width of 10 in a box that ends at 55 is cut to 5, which leaves the
  // border alone. An item on or beyond the border gives zero or less, and callers then draw
  // nothing.
  if (item.x + width > box.x2) width = box.x2 - item.x;
  return width;
}
}  // namespace

// An inactive box gets its frame in the other colour and no title, subtitle or footer. The items
// are drawn either way.
void BoxOBJ::Draw(bool active) {
  DrawShadowedFrame(x1, y1, x2, y2, active ? FrameCol : InactiveFrameCol);
  if (active) {
    if (!Title.empty())
      WriteColoredAt(static_cast<std::uint8_t>(x2 - Title.size() - 2), y1, TitleCol, " " + Title + " ");
    DrawTitle();
    if (!Footer.empty()) DrawFooter();
  }
  bool first = true;
  for (auto& item : Items) {
    int width = ItemWidth(*this, *item);
    if (width > 0) {
      std::string text = item->Prefix + item->label;
      auto w = static_cast<std::uint8_t>(width);
      if (first && TerminalOutputMode)
        WriteColoredViaTerminal(item->x, item->y, LabelCol, text, w);
      else
        WriteColoredAt(item->x, item->y, LabelCol, text, w);
    }
    first = false;
  }
}

void BoxOBJ::DrawTitle() {
  if (SubTitle.empty()) return;
  WriteColoredAt(static_cast<std::uint8_t>(x1 + 1), y1, TitleCol, " " + SubTitle + " ");
  // Fills the edge between the subtitle and the title, which wipes out the rest of a longer
  // earlier subtitle. With x1 = 10, x2 = 50, a title of 8 and a subtitle of 5, it covers 22
  // columns from 18 to 39, and the title's blank follows at 40.
  int rule = x2 - static_cast<int>(Title.size()) - x1 - static_cast<int>(SubTitle.size()) - 5;
  if (rule > 0)
    WriteColoredAt(static_cast<std::uint8_t>(x1 + 3 + SubTitle.size()), y1, FrameCol,
                   std::string(static_cast<std::size_t>(rule), FrameChars[4]));
}

void BoxOBJ::DrawFooter() {
  const int inner = x2 - x1 - 1;
  if (inner <= 0) return;
  // The bottom edge is redrawn first, so a shorter footer leaves nothing of a longer one.
  WriteColoredAt(static_cast<std::uint8_t>(x1 + 1), y2, FrameCol, std::string(static_cast<std::size_t>(inner), FrameChars[4]));
  const std::string text = " " + Cut(Footer, 60) + " ";
  // A footer that does not fit is left out, not shortened further: 10 characters need 14 columns
  // inside the frame.
  if (static_cast<int>(text.size()) + 2 > inner) return;
  WriteColoredAt(static_cast<std::uint8_t>(x2 - text.size() - 1), y2, TitleCol, text);
}

void BoxOBJ::FreeItems() {
  Items.clear();
  ItemCount = 0;
}

// ---- hot keys ----

void KeyObj::AddKey(char character, char scanCode, std::uint8_t x, std::uint8_t y, std::uint8_t attribute,
                    ProcType handler, std::uint8_t mode) {
  if (HotKeys.size() >= 20) return;
  HotKeyRec k;
  k.character = character;
  k.scanCode = scanCode;
  k.x = x;
  k.y = y;
  k.attribute = attribute;
  k.handler = std::move(handler);
  k.mode = mode;
  HotKeys.push_back(std::move(k));
}

// Both codes must match. The search goes on after a match, so several entries for one key all run,
// in the order they were added. The box is shown inactive while a handler works.
void KeyObj::HandleKey(char character, char scanCode, void* entry) {
  for (std::size_t i = 0; i < HotKeys.size(); ++i) {
    HotKeyRec k = HotKeys[i];  // a handler may change the table
    if (k.character != character || k.scanCode != scanCode) continue;
    Draw(false);
    if (k.handler) k.handler(entry, k.x, k.y, k.attribute);
    Draw(true);
  }
}

// ---- windows ----

void WindowBox::Init(std::uint8_t ax1, std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2,
                     std::string_view title) {
  BoxOBJ::Init(ax1, ay1, ax2, ay2, title);
  HotKeys.clear();
  PrevItem = 0;
  AllowF9F10 = false;
  HotKeysOn = false;
  CurEntry = nullptr;
  LastResult = 0;
  HotKeyRan = false;
  LastKey = 0;
  ExitKeys.clear();
  // F3 ends Run by default. Init clears the set, so callers add their own keys after it.
  ExitKeys.add(scan::F3);
}

void WindowBox::Show() {
  // Must come before the drawing, as Done puts back what is saved here.
  PushScreen();
  ClearArea();
  Draw(true);
}

void WindowBox::Done() {
  FreeItems();
  PopScreen();
}

void WindowBox::Highlight(std::uint8_t n, bool on) {
  // Lets Run pass a number that names no item, as happens in an empty window.
  if (n < 1 || n > ItemCount) return;
  const ItemRecord& item = Item(n);
  // The prefix keeps the label colour; only the columns after it are highlighted.
  int width = ItemWidth(*this, item) - static_cast<int>(item.Prefix.size());
  if (width > 0) {
    auto x = static_cast<std::uint8_t>(item.x + item.Prefix.size());
    auto w = static_cast<std::uint8_t>(width);
    if (on && TerminalOutputMode)
      WriteColoredViaTerminal(x, item.y, HighlightCol, item.label, w);
    else
      WriteColoredAt(x, item.y, on ? HighlightCol : LabelCol, item.label, w);
  }
  if (on && !item.HelpText.empty()) ShowStatusLine(item.HelpText, StatusCol, StatusHighlightCol);
}

// Left and Right look for an item in the same row and stay put if there is none. Up and Down
// prefer the same column, then fall back to the neighbour in the order of adding and wrap at the
// ends. With items at columns 3, 3 and 30, Down goes from 2 to 3 and then to 1.
std::uint8_t WindowBox::NextItem(std::uint8_t current, std::uint8_t key) const {
  if (current < 1 || current > ItemCount) return current;
  const ItemRecord& cur = *Items[current - 1];
  auto at = [&](int i) -> const ItemRecord& { return *Items[static_cast<std::size_t>(i - 1)]; };
  switch (key) {
    case scan::Left:
      for (int i = current - 1; i >= 1; --i)
        if (at(i).y == cur.y) return static_cast<std::uint8_t>(i);
      return current;
    case scan::Right:
      for (int i = current + 1; i <= ItemCount; ++i)
        if (at(i).y == cur.y) return static_cast<std::uint8_t>(i);
      return current;
    case scan::Up:
      for (int i = current - 1; i >= 1; --i)
        if (at(i).x == cur.x) return static_cast<std::uint8_t>(i);
      return current > 1 ? static_cast<std::uint8_t>(current - 1) : ItemCount;
    default:  // down
      for (int i = current + 1; i <= ItemCount; ++i)
        if (at(i).x == cur.x) return static_cast<std::uint8_t>(i);
      return current < ItemCount ? static_cast<std::uint8_t>(current + 1) : 1;
  }
}

// current is the item to start on and returns the result: the chosen item, 0 for Esc, 254 for F9
// or 255 for F10. The window must already be shown.
void WindowBox::Run(std::uint8_t& current) {
  auto bound = [&] {
    // Too large a number goes to the first item and 0 to the last.
    if (current > ItemCount) current = 1;
    if (current < 1) current = ItemCount;
  };
  auto takeHelpTopic = [&] {
    // An item without a topic of its own leaves the previous one in force.
    if (current >= 1 && current <= ItemCount && Item(current).HelpTopic > 0)
      CurrentHelpTopic = Item(current).HelpTopic;
  };
  bound();
  takeHelpTopic();
  Highlight(current, true);
  char key;
  for (;;) {
    key = platform::ReadKey();
    bool functionKeyEnds = false;
    if (key == 0 || key == key::Tab) {
      if (key == 0) key = platform::ReadKey();
      PrevItem = current;
      const auto k = static_cast<std::uint8_t>(key);
      switch (k) {
        case key::Tab:
        case scan::Down: current = NextItem(current, scan::Down); break;
        case scan::ShiftTab:
        case scan::Up: current = NextItem(current, scan::Up); break;
        case scan::Left: current = NextItem(current, scan::Left); break;
        case scan::Right: current = NextItem(current, scan::Right); break;
        case scan::Home:
        case scan::PgUp: current = 1; break;
        case scan::End:
        case scan::PgDn: current = ItemCount; break;
        case scan::F1: {
          std::uint8_t topic = HelpTopic;
          if (current >= 1 && current <= ItemCount && Item(current).HelpTopic > 0) topic = Item(current).HelpTopic;
          RequestHelp(topic);
          break;
        }
        case scan::F9:
        case scan::F10: functionKeyEnds = AllowF9F10; break;
        case scan::AltZ: break;
        default:
          if (HotKeysOn) {
            for (std::size_t i = 0; i < HotKeys.size(); ++i) {
              // Entries with another mode are not served here. Unlike HandleKey, this loop stops
              // after the first match.
              if (static_cast<std::uint8_t>(HotKeys[i].scanCode) != k || HotKeys[i].mode != 0) continue;
              // Works on a copy, since the handler may change the table while it runs.
              HotKeyRec hot = HotKeys[i];
              Draw(false);
              if (hot.handler) hot.handler(CurEntry, hot.x, hot.y, ValueCol);
              Draw(true);
              HotKeyRan = true;
              break;
            }
          }
      }
      bound();
      // The old item is switched off before the new one is lit. If the key did not move the
      // highlight both are the same item, and the other order would leave it dark.
      Highlight(PrevItem, false);
      Highlight(current, true);
      takeHelpTopic();
    } else {
      // With 61 and 194 both in ExitKeys, the typed character 61 is turned into 0 and ignored,
      // while the scan code 61 still ends the run.
      const auto k = static_cast<std::uint8_t>(key);
      // A member 255 - n makes n end the run only as a scan code.
      if (ExitKeys.has(k) && ExitKeys.has(static_cast<std::uint8_t>(255 - k))) key = 0;
    }
    const auto k = static_cast<std::uint8_t>(key);
    if (key == key::Enter || key == key::Esc || (functionKeyEnds && (k == scan::F9 || k == scan::F10)) ||
        (key != 0 && ExitKeys.has(k)))
      break;
  }
  // Keeps the item that was highlighted, because current may be replaced by a result code below.
  PrevItem = current;
  LastKey = key;
  Highlight(current, false);
  const auto k = static_cast<std::uint8_t>(key);
  if (key == key::Esc)
    current = 0;
  else if (k == scan::F9)
    current = 254;
  else if (k == scan::F10)
    current = 255;
  LastResult = current;
}

// ---- ready-made dialogs ----

std::unique_ptr<WindowBox> ShowPleaseWait(std::string_view text) {
  auto window = std::make_unique<WindowBox>();
  // The zero corners are only placeholders: Centre works out the real ones once the lines are in.
  window->Init(0, 0, 0, 0, "");
  for (const auto& line : SplitLines(text))
    window->AddItem(2, static_cast<std::uint8_t>(window->ItemCount + 2), line, "", 0);
  window->Centre();
  window->Show();
  return window;
}

void ClosePleaseWait(std::unique_ptr<WindowBox>& window) {
  // A window that is already closed, or was never opened, is accepted, so the screen is restored
  // only once.
  if (!window) return;
  window->Done();
  window.reset();
}

// ---- work file ----

bool CreateWorkFile(WorkFile& work) {
  const std::string dir = WithSeparator(TempDirectory);
  // An existing name is skipped, never reused, and the file is ours alone.
  int r = platform::CreateUniqueFile(dir, "", ".TMP", work.file, work.name, 0600);
  if (r != 0) {
    ShowWarningBox("Unable to create temporary file//" + work.name + "//Some functions may not be available.");
    return false;
  }
  return true;
}

void CloseWorkFile(WorkFile& work) {
  // Does nothing after a failed creation or an earlier close.
  if (!work.file.IsOpen()) return;
  // The file is erased only after it was closed without error; otherwise it stays on disk.
  if (work.file.Close() != 0) return;
  CheckResult(platform::RemoveFile(work.name), "Erase " + work.name);
}

// ---- start-up ----

void InitUserInterface() {
  // Sets the default before any data file is opened here: read and write access, with other
  // programs free to share the file.
  platform::SetDefaultOpenMode(platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyNone});
  // The display is read first: the monochrome colours depend on it.
  InitScreenUtils();
  SetMonoColours();
  SetEditColours(15, 31);
  while (ScreenStackDepth() > 0) DropScreen();
  DefaultAddress = netaddress{};
  TerminalOutputMode = false;
}

void SetRecordFileExtensions(std::string_view dataExtension, std::string_view indexExtension) {
  DataFileExtension = Cut(dataExtension, 3);
  IndexFileExtension = Cut(indexExtension, 3);
}

// The values must match the initial ones at the top of the file, so that each test starts as a new
// program would.
void ResetBoxesForTests() {
  DefaultAddress = netaddress{};
  TempDirectory.clear();
  DataFileExtension = "DAT";
  IndexFileExtension = "IDX";
}

}  // namespace veldra
