#include "ui/fields.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/dos_calls.h"
#include "foundation/paths.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {
namespace {

constexpr std::size_t kMaxPath = 60;

const char kNotApplicable[] = "n/a";

bool KeepsValue(char lastKey) { return lastKey == key::Esc || lastKey == kPictureF9; }

std::uint8_t ClampWidth(std::size_t n) { return static_cast<std::uint8_t>(std::min<std::size_t>(n, 255)); }

void ShowValue(const EditObj& field, std::string_view text, std::uint8_t width) {
  WriteColoredAt(field.x, field.y, FieldColour, field.Disabled ? std::string_view(kNotApplicable) : text,
                 width);
}

// What an address field reads back from its text. A part that is typed but
// is no number of 0 to 65535 ("2:/1", what is left of "2:abc/1") refuses the
// whole text: the old value stays.
template <class Value>
struct Parsed {
  Value value{};
  bool refused = false;
};

// A typed address: parts left out come from def, except a net left out
// after a zone (then 0) and a node left out before a point.
Parsed<netaddress> ParseAddressText(std::string_view text, const netaddress& def) {
  Parsed<netaddress> result;
  netaddress& a = result.value;
  a = MakeNetAddress(0, 0, 0, 0);
  if (text.empty()) return result;
  auto take = [&](std::string_view s) -> std::uint16_t {
    const AddressPart part = ReadAddressPart(s);
    if (!part.valid) result.refused = true;
    return part.value;
  };
  const AddressText t = SplitAddressText(text);
  if (t.zone) {
    a.zone = take(*t.zone);
    a.net = t.net ? take(*t.net) : 0;
  } else {
    a.zone = def.zone.get();
    a.net = t.net ? take(*t.net) : def.net.get();
  }
  if (t.point) {
    a.node = t.node.empty() ? def.node.get() : take(t.node);
    a.point = take(*t.point);
  } else {
    a.node = take(t.node);
    a.point = 0;
  }
  return result;
}

// zone:net, or the zone alone with a net of 0.
Parsed<zonenet> ParseZoneNetText(std::string_view text) {
  Parsed<zonenet> result;
  if (text.empty()) return result;
  const std::size_t colon = text.find(':');
  const AddressPart zone = ReadAddressPart(text.substr(0, colon));
  result.refused = !zone.valid;
  result.value.zone = zone.value;
  if (colon != std::string_view::npos) {
    const AddressPart net = ReadAddressPart(text.substr(colon + 1));
    result.refused = result.refused || !net.valid;
    result.value.net = net.value;
  }
  return result;
}

std::string ZoneNetText(const zonenet& v) {
  if (v.zone.get() == 0) return {};
  return NumToStr(v.zone.get()) + ":" + NumToStr(v.net.get());
}

void ShowFieldMessage(std::string_view text);

// The edit of the address fields: the value as text under a picture of one
// character, read back unless the edit was left with Esc or F9; a text that
// is refused is shown as such and the old value stays.
template <class Value, class ToText, class Parse>
void EditAsText(EditObj& field, Value& value, std::uint8_t width, char picture, ToText toText, Parse parse,
                std::string_view invalid) {
  if (field.Disabled) return;
  std::string text = toText(value);
  EditPictureField(text, width, width, field.x, field.y, field.Terminators, field.LastKey,
                   std::string(width, picture));
  if (!KeepsValue(field.LastKey)) {
    const auto parsed = parse(text);
    if (parsed.refused)
      ShowFieldMessage(invalid);
    else
      value = parsed.value;
  }
  WriteColoredAt(field.x, field.y, FieldColour, toText(value), width);
}

// The path and the system's reason under the message.
void ShowCreateDirectoryError(const std::string& path, int code) {
  MSGboxOBJ box;
  CharSet keys{};
  keys.add(key::Enter);
  keys.add(key::Esc);
  box.Init(keys);
  box.AddLine(MsgErrorCreatingDirectory);
  box.AddLine(path);
  box.AddLine(platform::DosErrorText(code));
  box.AddButton(MsgOk);
  box.Run();
  box.Done();
}

// Asks whether a missing directory should be made; Esc does not close it.
// False when it was to be made and could not be (the error has been shown).
bool OfferToCreateDirectory(const std::string& path) {
  MSGboxOBJ box;
  CharSet keys{};
  keys.add('Y');
  keys.add('N');
  box.Init(keys);
  box.AddLine(MsgCreateDirectory);
  box.AddButton(MsgYes);
  box.AddButton(MsgNo);
  const char answer = box.Run();
  box.Done();
  if (answer != 'Y') return true;
  // Something of that name that is no directory is in the way.
  platform::FileInfo info;
  const bool taken = platform::StatPath(path, info) == platform::kDosOk && info.exists;
  int r = taken ? platform::kDosFileExists : platform::MakeDirPath(path);
  if (r == platform::kDosOk && !platform::IsDirectory(path)) r = platform::kDosPathNotFound;
  if (r == platform::kDosOk) return true;
  ShowCreateDirectoryError(path, r);
  return false;
}

// False when the directory could not be created.
bool NormalisePath(std::string& value) {
  if (value.empty()) return true;
  std::replace(value.begin(), value.end(), '\\', '/');
  value = WithoutSeparator(value);
  if (!platform::IsDirectory(value) && !OfferToCreateDirectory(value)) return false;
  if (value.size() < kMaxPath) AddTrailingSeparator(value, '/');
  return true;
}

void SortLetters(std::string& value) {
  bool present[256] = {};
  for (char c : value) present[static_cast<unsigned char>(c)] = true;
  value.clear();
  for (int c = 0; c < 256; ++c) {
    if (present[c]) value.push_back(static_cast<char>(c));
  }
}

// A message box with the text as one line and an "Ok" button.
void ShowFieldMessage(std::string_view text) {
  MSGboxOBJ box;
  CharSet keys{};
  keys.add(key::Enter);
  keys.add(key::Esc);
  box.Init(keys);
  box.AddLine(text);
  box.AddButton(MsgOk);
  box.Run();
  box.Done();
}

}  // namespace

void EditObj::Init() {
  Disabled = false;
  Terminators.clear();
  Terminators.add(key::Enter);
  Terminators.add(key::Esc);
}

void EditObj::InitAt(std::uint8_t ax, std::uint8_t ay) {
  Init();
  x = ax;
  y = ay;
}

// ---- POBJ ----

void POBJ::Init(std::string_view value, std::uint8_t ax, std::uint8_t ay) {
  InitAt(ax, ay);
  Value = std::string(value.substr(0, kMaxPath));
  DisplayWidth = kMaxPath;
}

void POBJ::Edit() {
  if (Disabled) return;
  StrOBJ path;
  path.Init(Value, x, y, kMaxPath, "");
  path.DisplayWidth = DisplayWidth;
  path.PathMode = true;
  path.Edit();
  Value = path.Value.substr(0, kMaxPath);
}

void POBJ::Show() { ShowValue(*this, Value, DisplayWidth); }

// ---- StrOBJ ----

void StrOBJ::Init(std::string_view value, std::uint8_t ax, std::uint8_t ay, std::uint8_t maxLength,
                  std::string_view picture) {
  InitAt(ax, ay);
  Value = ShortString(value);
  MaxLength = maxLength;
  DisplayWidth = ClampWidth(std::size_t{maxLength} + 1);
  Picture = ShortString(picture);
  SortedLetters = false;
  MustExist = false;
  PathMode = false;
}

void StrOBJ::Edit() {
  if (Disabled) return;
  const std::string before = Value;
  std::string text = Value;
  // Paths keep the case of what is typed and take "/" as well as "\".
  std::string picture = Picture;
  if (picture.empty()) picture = std::string(MaxLength, PathMode ? 'P' : 'X');
  EditPictureField(text, MaxLength, DisplayWidth, x, y, Terminators, LastKey, picture);
  if (!KeepsValue(LastKey)) Value = text;
  if (PathMode) {
    // A directory that cannot be made is no value to keep.
    if (!NormalisePath(Value)) Value = before;
  } else if (SortedLetters) {
    SortLetters(Value);
  }
  if (MustExist && !Value.empty() && !FileExists(Value)) ShowWarningBox("Unable to find file!");
  WriteColoredAt(x, y, FieldColour, Value, DisplayWidth);
}

void StrOBJ::Show() { ShowValue(*this, Value, DisplayWidth); }

// ---- ItOBJ ----

void ItOBJ::Init(std::int32_t value, std::uint8_t ax, std::uint8_t ay, std::int32_t minimum,
                 std::int32_t maximum) {
  InitAt(ax, ay);
  Val = value;
  Minimum = minimum;
  Maximum = maximum;
  const std::int64_t absMin = std::llabs(static_cast<long long>(minimum));
  const std::size_t minWidth = std::to_string(absMin).size() + 1;
  DisplayWidth = ClampWidth(std::max({NumToStr(maximum).size(), minWidth, std::size_t{3}}));
}

void ItOBJ::Edit() {
  if (Disabled) return;
  std::int32_t edited = Val;
  EditLongIntField(edited, Minimum, Maximum, x, y, Terminators, LastKey);
  if (!KeepsValue(LastKey)) Val = edited;
  Show();
}

void ItOBJ::Show() { ShowValue(*this, NumToStr(Val), DisplayWidth); }

// ---- RelOBJ ----

void RelOBJ::Init(double value, std::uint8_t ax, std::uint8_t ay, double minimum, double maximum) {
  InitAt(ax, ay);
  Val = value;
  Minimum = minimum;
  Maximum = maximum;
  DisplayWidth = ClampWidth(std::max(RealToStr(maximum).size(), RealToStr(minimum).size() + 1));
}

void RelOBJ::Edit() {
  if (Disabled) return;
  int digits = DisplayWidth - 3;
  if (Minimum < 0) --digits;
  double edited = Val;
  EditNumberField(edited, static_cast<std::uint16_t>(std::max(digits, 0)), 2, x, y, Terminators,
                  Minimum, Maximum, LastKey);
  if (!KeepsValue(LastKey)) Val = edited;
  Show();
}

void RelOBJ::Show() { ShowValue(*this, RealToStr(Val), DisplayWidth); }

// ---- IcOBJ ----

void IcOBJ::Init(std::uint8_t current, std::uint8_t ax, std::uint8_t ay) {
  InitAt(ax, ay);
  Choices.clear();
  Count = 0;
  Current = current;
  Widest = 0;
}

void IcOBJ::AddChoice(std::string_view text) {
  if (Choices.size() >= kMaxChoices) return;
  Choices.emplace_back(text.substr(0, 50));
  Count = static_cast<std::uint8_t>(Choices.size());
  Widest = std::max(Widest, ClampWidth(text.size()));
}

void IcOBJ::Edit() {
  if (Disabled || Count == 0) return;
  const int x1 = (80 - (Widest + 4)) / 2;
  const int x2 = x1 + Widest + 3;
  // 22 or 23 choices are taller than 25 rows; the window then starts on row 1.
  const int y1 = std::max((25 - (Count + 4)) / 2, 1);
  const int y2 = y1 + Count + 3;
  WindowBox window;
  window.Init(static_cast<std::uint8_t>(std::max(x1, 1)), static_cast<std::uint8_t>(y1),
              static_cast<std::uint8_t>(x2), static_cast<std::uint8_t>(y2), "Select");
  for (std::uint8_t i = 1; i <= Count; ++i) {
    window.AddItem(2, static_cast<std::uint8_t>(i + 1), Choices[i - 1], "", 0);
  }
  window.Show();
  std::uint8_t picked = Current;
  window.Run(picked);
  if (picked >= 1 && picked <= Count) Current = picked;
  window.Done();
  if (Current < 1 || Current > Count) Current = 1;
  WriteColoredAt(x, y, FieldColour, Choices[Current - 1], Widest);
}

void IcOBJ::Show() {
  if (Current < 1 || Current > Count) Current = 1;
  const std::string text = Count > 0 ? Choices[Current - 1] : std::string();
  ShowValue(*this, text, ClampWidth(std::size_t{Widest} + 1));
}

void IcOBJ::Done() {
  Choices.clear();
  Count = 0;
}

// ---- BolOBJ ----

void BolOBJ::Init(bool value, std::uint8_t ax, std::uint8_t ay) {
  InitAt(ax, ay);
  Val = value;
}

void BolOBJ::Edit() {
  if (Disabled) return;
  Val = !Val;
  WriteColoredAt(x, y, FieldColour, Val ? MsgYes : MsgNo);
}

void BolOBJ::Show() { ShowValue(*this, Val ? MsgYes : MsgNo, 3); }

// ---- AOBJ ----

void AOBJ::Init(const netaddress& value, std::uint8_t ax, std::uint8_t ay) {
  InitAt(ax, ay);
  Val = value;
}

void AOBJ::Edit() {
  EditAsText(*this, Val, 22, 'M', NetAddressToStr,
             [](std::string_view text) { return ParseAddressText(text, DefaultAddress); }, MsgInvalidAddress);
}

void AOBJ::Show() { ShowValue(*this, NetAddressToStr(Val), 22); }

// ---- AmOBJ ----

void AmOBJ::Init(const zonenet& value, std::uint8_t ax, std::uint8_t ay) {
  InitAt(ax, ay);
  Val = value;
}

void AmOBJ::Edit() { EditAsText(*this, Val, 10, 'N', ZoneNetText, ParseZoneNetText, MsgInvalidZoneNet); }

void AmOBJ::Show() { ShowValue(*this, ZoneNetText(Val), 10); }

bool InputBox(std::string_view title, std::string& value, std::uint8_t width, std::string_view picture) {
  PushScreen();
  WindowBox window;
  StrOBJ field;
  if (width > 60) {
    window.Init(8, 11, 72, 15, title);
    field.Init(value, 10, 13, width, picture);
    field.DisplayWidth = 60;
  } else {
    int x1 = (80 - (width + 4)) / 2;
    window.Init(static_cast<std::uint8_t>(x1), 11, static_cast<std::uint8_t>(x1 + width + 4), 15, title);
    field.Init(value, static_cast<std::uint8_t>(x1 + 2), 13, width, picture);
    field.DisplayWidth = static_cast<std::uint8_t>(width + 1);
  }
  window.ClearArea();
  window.Draw(true);
  field.Edit();
  bool ok = field.LastKey != key::Esc;
  if (ok) value = field.Value;
  window.Done();
  return ok;
}

}  // namespace veldra
