/*
 * Shows small windows over the loaded Setup in which one value is picked or a set is edited. Each
 * function builds a WindowBox, draws the values beside its items and passes a callback to
 * RunUntilAccepted, which keeps the window running until Esc or until the callback takes an item.
 * Pickers return the chosen value or the one they were given; the editing windows have a callback
 * that refuses each item, change their target at once and stay open until they are left. Item
 * numbers start at 1, so most of the arithmetic converts between items, stored values and array
 * indexes.
 */
#include "setup/setup_pickers.h"

#include <optional>
#include <string>

#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "tic/processor_setup.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/screen.h"

namespace veldra {

namespace {

// What a run leaves in the item number when one of these keys ends it, in place of an item.
constexpr std::uint8_t kEsc = 0, kF9 = 254, kF10 = 255;
// Fits between the two columns of the address window: a label at column 3 has its address in 10 to
// 31, column 32 takes the mark of the right half, and the next label starts at 33.
constexpr std::uint8_t kAddressWidth = 22;

bool Left(std::uint8_t item) { return item == kEsc || item == kF9 || item == kF10; }

// A picker window: Enter and Esc end a run (and F9, F10 where allowed),
// nothing else does.
void InitPicker(WindowBox& w, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                std::string_view title, std::uint8_t helpTopic) {
  w.Init(x1, y1, x2, y2, title);
  w.ExitKeys.clear();
  w.SetHelpTopic(helpTopic);
}

// Runs the window from start until Esc (nullopt) or until Enter on an item
// that accept takes.
template <class Accept>
std::optional<std::uint8_t> RunUntilAccepted(WindowBox& w, std::uint8_t start, Accept accept) {
  // Not reset in the loop, so after a refused or edited item the cursor is still on it. Closing
  // the window is left to the caller.
  std::uint8_t item = start;
  for (;;) {
    w.Run(item);
    if (Left(item)) return std::nullopt;
    if (accept(item)) return item;
  }
}

// The window of the 41 addresses, with an optional first item: "Main" and
// "Aka 1".."Aka 20" in the left column, "Aka 21".."Aka 40" beside
// "Aka 1".."Aka 20" in the right one, each followed by its address.
class AkaWindow {
 public:
  AkaWindow(std::string_view title, std::string_view extraLabel, std::uint8_t helpTopic)
      : extra_(extraLabel.empty() ? 0 : 1) {
    // The left column holds 21 addresses, or 22 lines with the extra item; the window starts one
    // line higher to make room for it.
    const std::uint8_t y1 = extra_ ? 1 : 2;
    InitPicker(window, 8, y1, 71, 24, title, helpTopic);
    if (extra_) window.AddItem(3, 1, extraLabel, "", 0);
    for (int aka = 0; aka < kAkaCount; ++aka) {
      const bool right = aka > 20;
      const int row = (right ? aka - 20 : aka) + 1 + extra_;
      window.AddItem(right ? 33 : 3, static_cast<std::uint8_t>(row), aka == 0 ? "Main" : "Aka " + NumToStr(aka), "",
                     0);
    }
  }

  void Show() {
    // The window must be on the screen before the addresses are written over it.
    window.Show();
    for (int aka = 0; aka < kAkaCount; ++aka) ShowAddress(aka);
  }
  // Relies on the items being added in AKA order: the main address is item 1, or item 2 below an
  // extra item. AkaOf is the inverse.
  std::uint8_t ItemOf(int aka) const { return static_cast<std::uint8_t>(aka + 1 + extra_); }
  // -1 for the extra first item.
  int AkaOf(std::uint8_t item) const { return item - 1 - extra_; }
  ItemRecord& ItemOfAka(int aka) { return window.Item(ItemOf(aka)); }
  // The longest label, "Aka 40", has six characters, so the address starts seven columns to the
  // right.
  std::uint8_t AddressX(int aka) { return static_cast<std::uint8_t>(ItemOfAka(aka).x + 7); }
  // Reads Setup, so a caller stores a new address first and then calls this.
  void ShowAddress(int aka) {
    WriteColoredAt(AddressX(aka), ItemOfAka(aka).y, window.ValueCol, NetAddressToStr(Setup.Akas[aka]),
                   kAddressWidth);
  }

  WindowBox window;

 private:
  int extra_;
};

// AKA 10, for example, is bit 2 of byte 1.
bool SeenByBit(const SeenByList& set, int aka) { return (set[aka / 8] >> (aka % 8)) & 1; }

void ShowSeenByMark(AkaWindow& w, const SeenByList& set, int aka) {
  const ItemRecord& item = w.ItemOfAka(aka);
  // A bit that belongs to an unset AKA stays in the set but is not shown.
  const bool marked = AkaIsSet(aka) && SeenByBit(set, aka);
  WriteColoredAt(static_cast<std::uint8_t>(item.x - 1), item.y, MarkedColour, marked ? std::string(1, FrameChars[6]) : " ");
}

// The archivers of the loaded setup.
const ExternalProgramRec& Archivers() { return ArchiverTable ? *ArchiverTable : Setup.Programs; }

// Takes the archiver's number from 1 to 10; one without an extension is listed by that number.
std::string ArchiverLabel(int i) {
  const std::string ext = Archivers().Archivers[i - 1].Extension.str();
  return ext.empty() ? NumToStr(i) : ext;
}

bool UplinkIsSet(int i) { return Setup.Uplinks[i - 1].Address.zone.get() != 0; }

std::string TwoColumns(int n) { return PadLeftSpaces(NumToStr(n), 2); }

// In bit order, with "All" at index 7 for bit 7; the letters below use the same order for bits 0
// to 6.
constexpr const char* kDayItems[8] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "All"};
constexpr char kDayLetters[] = "SMTWTFS";
constexpr char kDayMark = '\xFE';

}  // namespace

// The range is tested before the array is read, so callers may pass -1 or a stored index that is
// out of range.
bool AkaIsSet(int index) { return index >= 0 && index < kAkaCount && Setup.Akas[index].zone.get() != 0; }

std::int8_t PickAka(std::int8_t current, std::uint8_t mode, std::uint8_t helpTopic) {
  AkaWindow w("Addresses", mode == 1 ? "Match" : (mode == 2 ? "Setup" : ""), helpTopic);
  w.Show();
  // A current value of -1 or an unset AKA starts on item 1, which is the extra item where there is
  // one and else the main address.
  const std::uint8_t start = AkaIsSet(current) ? w.ItemOf(current) : 1;
  const auto picked = RunUntilAccepted(w.window, start, [&](std::uint8_t item) {
    const int aka = w.AkaOf(item);
    return aka < 0 || AkaIsSet(aka);
  });
  w.window.Done();
  if (!picked) return current;
  return static_cast<std::int8_t>(w.AkaOf(*picked) < 0 ? -1 : w.AkaOf(*picked));
}

void PickSeenByAkas(SeenByList& set, std::uint8_t helpTopic) {
  AkaWindow w("Seen-By", "", helpTopic);
  w.Show();
  for (int aka = 0; aka < kAkaCount; ++aka) ShowSeenByMark(w, set, aka);
  RunUntilAccepted(w.window, 1, [&](std::uint8_t item) {
    const int aka = w.AkaOf(item);
    if (AkaIsSet(aka)) {
      // The bit is flipped in the caller's set at once, so Esc closes the window but does not undo
      // it.
      set[aka / 8] ^= static_cast<std::uint8_t>(1u << (aka % 8));
      ShowSeenByMark(w, set, aka);
    }
    return false;
  });
  w.window.Done();
}

void EditAkaAddresses(std::uint8_t helpTopic) {
  AkaWindow w("Addresses", "", helpTopic);
  w.Show();
  // Unset addresses can be entered here too, since this is where they are filled in. Each edit
  // goes straight into Setup and remains after Esc.
  RunUntilAccepted(w.window, 1, [&](std::uint8_t item) {
    const int aka = w.AkaOf(item);
    AOBJ field;
    field.Init(Setup.Akas[aka], w.AddressX(aka), w.ItemOfAka(aka).y);
    field.Edit();
    Setup.Akas[aka] = field.Val;
    w.ShowAddress(aka);
    return false;
  });
  w.window.Done();
}

namespace {

// An archiver needs a pack program and EAC needs the converter's program. NONE gives false here;
// PickArchiver accepts it by itself.
bool ArchiverIsDefined(std::uint8_t value) {
  if (value >= 1 && value <= 10) return !Archivers().Archivers[value - 1].PackProgram.empty();
  if (value == kArchiverEac) return !Archivers().Converter.Program.empty();
  return false;
}

}  // namespace

std::uint8_t PickArchiver(std::uint8_t current, std::uint8_t mode, std::uint8_t helpTopic) {
  const int none = mode >= 1 ? 1 : 0;  // items before archiver 1
  const int count = 10 + none + (mode == 2 ? 1 : 0);
  const int y1 = (25 - (count + 2)) / 2;
  WindowBox w;
  InitPicker(w, 36, static_cast<std::uint8_t>(y1), 43, static_cast<std::uint8_t>(y1 + count + 1), "", helpTopic);
  int row = 1;
  if (none) w.AddItem(2, static_cast<std::uint8_t>(row++), "NONE", "", 0);
  for (int i = 1; i <= 10; ++i) w.AddItem(2, static_cast<std::uint8_t>(row++), ArchiverLabel(i), "", 0);
  if (mode == 2) w.AddItem(2, static_cast<std::uint8_t>(row++), "EAC", "", 0);
  // The item of each value, from 0 (NONE) to 11 (EAC).
  auto valueOf = [&](std::uint8_t item) { return static_cast<std::uint8_t>(item - none); };
  // Stays 1 for value 0 and for values this mode does not list, such as EAC outside mode 2.
  std::uint8_t start = 1;
  if (current >= 1 && current <= 10) start = static_cast<std::uint8_t>(current + none);
  if (current == kArchiverEac && mode == 2) start = static_cast<std::uint8_t>(count);
  w.Show();
  const auto picked = RunUntilAccepted(w, start, [&](std::uint8_t item) {
    const std::uint8_t value = valueOf(item);
    return value == 0 || ArchiverIsDefined(value);
  });
  w.Done();
  return picked ? valueOf(*picked) : current;
}

void ShowArchiverName(std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::uint8_t value) {
  if (value == 0)
    WriteColoredAt(x, y, colour, "NONE");
  else if (value <= 10)
    WriteColoredAt(x, y, colour, PadRight(Archivers().Archivers[value - 1].Extension.view(), 4, ' '));
  else if (value == kArchiverEac)
    WriteColoredAt(x, y, colour, "EAC ");
}

std::uint8_t PickAreaMgrUplink(std::uint8_t current) {
  WindowBox w;
  InitPicker(w, 11, 6, 68, 19, "AreaMgr uplinks", 27);
  w.AddItem(3, 1, " -", "Anyone", 0);
  for (int i = 1; i <= 20; ++i) {
    const bool right = i > 10;
    w.AddItem(right ? 31 : 3, static_cast<std::uint8_t>((right ? i - 10 : i) + 2), TwoColumns(i),
              i == 1 || i == 20 ? "Uplinks" : "", 0);
  }
  w.Show();
  WriteColoredAt(static_cast<std::uint8_t>(w.Item(1).x + 3), w.Item(1).y, w.ValueCol, "Anyone");
  for (int i = 1; i <= 20; ++i) {
    const ItemRecord& item = w.Item(static_cast<std::uint8_t>(i + 1));
    WriteColoredAt(static_cast<std::uint8_t>(item.x + 3), item.y, w.ValueCol,
                   NetAddressToStr(Setup.Uplinks[i - 1].Address), kAddressWidth);
  }
  const std::uint8_t start = current <= 20 ? static_cast<std::uint8_t>(current + 1) : 1;
  // Item 1 is "Anyone" and is accepted without a check; uplink n is item n + 1.
  const auto picked = RunUntilAccepted(w, start, [](std::uint8_t item) { return item == 1 || UplinkIsSet(item - 1); });
  w.Done();
  return picked ? static_cast<std::uint8_t>(*picked - 1) : current;
}

std::uint8_t PickOriginLine(std::uint8_t current, std::uint8_t helpTopic) {
  WindowBox w;
  InitPicker(w, 6, 1, 73, 23, "Origin lines", helpTopic);
  w.AddItem(2, 1, " -", "", 0);
  for (int i = 1; i <= 20; ++i) w.AddItem(2, static_cast<std::uint8_t>(i + 1), TwoColumns(i), "", 0);
  w.Show();
  // Line n is item n + 1 but index n - 1 in Setup, hence the item - 2 in the check below.
  for (int i = 0; i <= 20; ++i) {
    const ItemRecord& item = w.Item(static_cast<std::uint8_t>(i + 1));
    const std::string text = i == 0 ? std::string("Random origin lines") : Setup.OriginLines[i - 1].str();
    WriteColoredAt(static_cast<std::uint8_t>(item.x + 3), item.y, w.ValueCol, text, 60);
  }
  const std::uint8_t start = current <= 20 ? static_cast<std::uint8_t>(current + 1) : 1;
  const auto picked = RunUntilAccepted(
      w, start, [](std::uint8_t item) { return item == 1 || !Setup.OriginLines[item - 2].empty(); });
  w.Done();
  return picked ? static_cast<std::uint8_t>(*picked - 1) : current;
}

void PickDaysOfWeek(std::uint8_t& days, std::uint8_t helpTopic) {
  WindowBox w;
  InitPicker(w, 33, 8, 47, 17, "Days", helpTopic);
  // F9 and F10 leave this window as well; the days chosen so far stay in the caller's byte
  // whichever key ends it.
  w.AllowF9F10 = true;
  for (int i = 0; i < 8; ++i) w.AddItem(3, static_cast<std::uint8_t>(i + 1), kDayItems[i], "", 0);
  auto showMarks = [&] {
    for (int i = 0; i < 8; ++i) {
      const ItemRecord& item = w.Item(static_cast<std::uint8_t>(i + 1));
      const bool set = (days >> i) & 1;
      WriteColoredAt(static_cast<std::uint8_t>(item.x - 1), item.y, MarkedColour, set ? std::string(1, kDayMark) : " ");
    }
  };
  w.Show();
  showMarks();
  RunUntilAccepted(w, 1, [&](std::uint8_t item) {
    const int i = item - 1;
    if (i < 7) {
      days ^= static_cast<std::uint8_t>(1u << i);
      // A single day and All exclude each other: Enter on Monday with 0x80 set gives 0x82, and
      // clearing bit 7 leaves 0x02.
      days &= static_cast<std::uint8_t>(~kAllDays);
    } else {
      // Switching All on drops the single days, and switching it off leaves no day set.
      days = (days & kAllDays) ? static_cast<std::uint8_t>(days & ~kAllDays) : kAllDays;
    }
    // One key press can change several marks, so the eight are drawn together.
    showMarks();
    return false;
  });
  w.Done();
}

// Monday and Friday (0x22) give "-M---F-". The text has seven characters in each case, so a new
// one covers the old one in a form.
std::string DaysOfWeekString(std::uint8_t days) {
  if (days & kAllDays) return kDayLetters;
  std::string text;
  for (int i = 0; i < 7; ++i) text += ((days >> i) & 1) ? kDayLetters[i] : '-';
  return text;
}

void DaysOfWeekText(std::uint8_t days, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  WriteColoredAt(x, y, colour, DaysOfWeekString(days));
}

}  // namespace veldra
