/*
 * Lets the user edit one field in place, with a picture character for each position that decides
 * which keys it takes. EditPictureField makes a PictureEditor and runs it: each key is read and
 * translated, tested as an end of the edit, and otherwise applied to text_, after which the window
 * is scrolled and drawn. The caller's text is written when an ending key arrives. EditNumberField
 * wraps this for numbers and repeats it until the value lies within the bounds; EditLongIntField
 * adds rounding, and EditWordField builds on that.
 */
#include "ui/picture_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/screen.h"

namespace veldra {
namespace {

constexpr unsigned char kPlaceholder = 176;  // light shade block

// The editor's commands: its own control keys, which the extended keys are
// translated to as well (besides Backspace, Tab, Enter and Esc of
// platform/keys.h).
enum : int {
  kWordLeft = 1,
  kRight = 4,
  kWordRight = 6,
  kDelete = 7,
  kToStart = 11,
  kToEnd = 12,
  kLeft = 19,
  kDeleteWord = 20,
  kInsertToggle = 22,
  kClear = 25,
  kBackspace127 = 127,
};

// Picture characters that take a key; any other character is a literal, copied into the text by
// itself. In "99/99" the slash is one. The list has to match the cases of Accepts, or a position
// would take no key at all.
bool IsDataPosition(char c) {
  switch (c) {
    case 'X': case 'U': case '8': case '9': case '7': case 'A': case 'K': case 'L':
    case 'M': case 'S': case 'N': case 'F': case 'G': case 'Z': case 'H': case 'P':
      return true;
    default:
      return false;
  }
}

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

bool IsDigit(unsigned char c) { return InRange(c, '0', '9'); }
bool IsUpperLetter(unsigned char c) { return InRange(c, 'A', 'Z'); }

// The file-name characters of the "A" picture, tested on the upper-cased key.
bool IsFileNameChar(unsigned char u) {
  // 48 to 58 takes in the colon after the digits, and 64 to 92 the at sign, the capitals, the
  // opening bracket and the backslash.
  return InRange(u, 33, 41) || u == '-' || u == '.' || InRange(u, 48, 58) || InRange(u, 64, 92) ||
         u == '^' || u == '_' || u == 96 || u == '~';
}

bool Accepts(char pictureChar, unsigned char key, const std::string& text) {
  const unsigned char u = static_cast<unsigned char>(UpCase(static_cast<char>(key)));
  switch (pictureChar) {
    case 'X':
    case 'U':
      return key >= 2;
    case '8':
      return IsDigit(key);
    case '9':
      return IsDigit(key) || key == '(' || key == ')' || key == '+' || key == '-' || key == '.';
    case '7':
      return IsDigit(key) || key == '.';
    case 'A':
      return IsFileNameChar(u);
    case 'P':
      return IsFileNameChar(u) || key == '/';
    case 'K':
      return IsDigit(u) || IsUpperLetter(u);
    case 'L':
      return InRange(u, 32, 95);
    case 'M':
      return IsDigit(key) || key == '.' || key == '/' || key == ':';
    case 'S':
      return IsDigit(key) || key == '*' || key == '.' || key == '/' || key == ':';
    case 'N':
      return IsDigit(key) || key == ':';
    case 'F':
      return u == '+' || u == ',' || IsDigit(u) || IsUpperLetter(u);
    case 'G':
      return IsUpperLetter(u);
    case 'Z':
      return IsUpperLetter(u) && text.find(static_cast<char>(u)) == std::string::npos;
    case 'H':
      return u == ' ' || IsDigit(u) || InRange(u, 'A', 'F');
    default:
      return false;
  }
}

// Gives the stored form of a key that Accepts has let through. 'P' takes the same characters as
// 'A' and the slash, but keeps small letters.
char Convert(char pictureChar, unsigned char key) {
  switch (pictureChar) {
    case 'U': case 'A': case 'K': case 'F': case 'G': case 'Z': case 'H':
      return UpCase(static_cast<char>(key));
    case 'L':
      return key == ' ' ? '_' : UpCase(static_cast<char>(key));
    default:
      return static_cast<char>(key);
  }
}

bool IsWordSeparator(unsigned char c) {
  return c == '/' || c == ' ' || c == ';' || c == ':' || c == '\\' || c == '.';
}
bool IsDeleteSeparator(unsigned char c) {
  return c == '/' || c == ' ' || c == ';' || c == ':' || c == '.' || c == kPlaceholder;
}

// What the extended keys and the translated codes are reported as.
int ReportedKey(int code) {
  // If the set holds 5, TranslateExtended turns Up into 5 so that it ends the edit; here it
  // becomes the scan code again, and the caller sees the same value whichever of the two the set
  // holds.
  switch (code) {
    case 2: return scan::PgUp;
    case 3: return scan::PgDn;
    case 5: return scan::Up;
    case 14: return scan::Home;
    case 15: return scan::CtrlPgDn;
    case 18: return scan::End;
    case 21: return scan::CtrlPgUp;
    case 24: return scan::Down;
    default: return code;
  }
}

struct Key {
  int code = 0;
  bool extended = false;      // never typed into the text
  bool functionKey = false;   // F2 to F8
};

class PictureEditor {
 public:
  PictureEditor(std::string& text, std::uint8_t maxLength, std::uint8_t width, std::uint8_t x,
                std::uint8_t y, CharSet terminators, std::string picture, bool masked)
      : callerText_(text), maxLength_(maxLength), width_(width), x_(x), y_(y),
        terminators_(terminators), picture_(std::move(picture)), masked_(masked) {}

  char Run();

 private:
  void Begin();
  Key ReadEditorKey();
  Key TranslateExtended(unsigned char scanCode);
  bool EndsEdit(const Key& key) const;
  void Handle(const Key& key);
  bool RunCommand(int code);
  void Type(unsigned char key);
  void FillLiterals();
  bool LiteralAt(std::size_t pos) const { return pos < picture_.size() && !IsDataPosition(picture_[pos]); }
  void KeepCursorVisible();
  void Draw();
  void PlaceCursor();
  // What the screen shows of the text's characters.
  std::string Shown(std::string_view text) const {
    return masked_ ? std::string(text.size(), static_cast<char>(kMaskChar)) : std::string(text);
  }

  std::string& callerText_;
  // Equal to the picture's length, which EditPictureField checks, so a p_ below it is a valid
  // index into picture_.
  const std::size_t maxLength_;
  const std::uint8_t width_;
  const std::uint8_t x_;
  const std::uint8_t y_;
  CharSet terminators_;
  const std::string picture_;
  const bool masked_;

  std::string text_;
  std::string mask_;
  std::size_t p_ = 0;  // characters before the cursor
  std::size_t v_ = 0;  // characters hidden left of the window
  bool insert_ = true;
  // With literals in the picture, characters must keep their positions, so inserting and deleting
  // by shifting are switched off.
  bool hasLiterals_ = false;
  // False while the old text is untouched; the first character typed then replaces it.
  bool started_ = false;
  // Makes the first Esc restore the caller's text and a second one leave the field.
  bool changed_ = false;
};

void PictureEditor::Begin() {
  text_ = callerText_.substr(0, maxLength_);
  changed_ = false;
  // A 0 in the set is a request to keep the old text when typing starts. It has to leave the set,
  // because keys without a meaning here get code 0 and would otherwise end the edit.
  started_ = terminators_.has(0);
  terminators_.remove(0);
  mask_ = picture_;
  hasLiterals_ = false;
  for (char& c : mask_) {
    if (IsDataPosition(c)) {
      c = static_cast<char>(kPlaceholder);
    } else {
      hasLiterals_ = true;
    }
  }
  p_ = text_.size();
  v_ = 0;
  FillLiterals();
  KeepCursorVisible();
  Draw();
}

// Writes the literals at the cursor and steps over them. With the picture "99/99", text "12" and
// the cursor at 2, the text becomes "12/" and the cursor 3.
void PictureEditor::FillLiterals() {
  while (p_ < maxLength_ && LiteralAt(p_)) {
    if (p_ < text_.size()) {
      text_[p_] = picture_[p_];
    } else {
      text_.push_back(picture_[p_]);
    }
    ++p_;
  }
}

// The cursor stays inside the window; only after the last position of a full
// text may it rest on the column just past the window.
void PictureEditor::KeepCursorVisible() {
  if (p_ < v_) v_ = p_;
  if (width_ == 0) {
    v_ = p_;
    return;
  }
  // While more can be typed the cursor needs a column inside the window: with width 10, length 30
  // and p_ 12, room is 9 and v_ becomes 3, which puts the cursor in the last column.
  const std::size_t room = p_ < maxLength_ ? width_ - 1u : width_;
  if (p_ - v_ > room) v_ = p_ - room;
}

void PictureEditor::Draw() {
  std::string window = Shown(std::string_view(text_).substr(v_));
  if (text_.size() < mask_.size()) window += mask_.substr(text_.size());
  if (window.size() > width_) window.resize(width_);
  WriteColoredAt(x_, y_, platform::TextAttribute(), window, width_);
  PlaceCursor();
}

void PictureEditor::PlaceCursor() {
  int column = x_ + static_cast<int>(p_ - v_);
  // y_ already includes the vertical offset, added by EditPictureField; the horizontal one has to
  // be added here for the cursor.
  if (HorizontalCentring) column += HorizontalOffset;
  platform::GotoXY(column, y_);
  platform::RefreshScreen(false);
}

// Turns a scan code into an editor command or an ending code. Keys with two roles depend on the
// caller's set: Home is 14 if the set holds 14 and so ends the edit, otherwise it goes to the
// start of the text.
Key PictureEditor::TranslateExtended(unsigned char scanCode) {
  Key key;
  key.extended = true;
  auto ifTerminator = [&](int code, int otherwise) {
    return terminators_.has(static_cast<std::uint8_t>(code)) ? code : otherwise;
  };
  switch (scanCode) {
    case scan::Left: key.code = kLeft; break;
    case scan::Right: key.code = kRight; break;
    case scan::Home: key.code = ifTerminator(14, kToStart); break;
    case scan::End: key.code = ifTerminator(18, kToEnd); break;
    case scan::Up: key.code = ifTerminator(5, scan::Up); break;
    case scan::PgUp: key.code = ifTerminator(2, scan::PgUp); break;
    case scan::Down: key.code = ifTerminator(24, scan::Down); break;
    case scan::PgDn: key.code = ifTerminator(3, scan::PgDn); break;
    case scan::Ins: key.code = kInsertToggle; break;
    case scan::Del: key.code = kDelete; break;
    case scan::CtrlLeft: key.code = kWordLeft; break;
    case scan::CtrlRight: key.code = kWordRight; break;
    case scan::CtrlEnd: key.code = ifTerminator(26, 0); break;
    case scan::CtrlHome: key.code = ifTerminator(23, 0); break;
    case scan::CtrlPgDn: key.code = ifTerminator(15, scan::CtrlPgDn); break;
    case scan::CtrlPgUp: key.code = ifTerminator(21, scan::CtrlPgUp); break;
    case scan::F9: key.code = ifTerminator(kPictureF9, scan::F9); break;
    case scan::F10: key.code = ifTerminator(16, scan::F10); break;
    case scan::ShiftTab: key.code = scan::ShiftTab; break;
    case scan::F1:
      // Help shows the current topic; the cursor is hidden meanwhile.
      if (ShowHelpHook != nullptr) {
        HideCursor();
        RequestHelp(0);
        ShowBlockCursor(true);
        platform::SetTextAttribute(EditColour);
        PlaceCursor();
      }
      key.code = 0;
      break;
    default:
      if (scanCode >= scan::F2 && scanCode <= scan::F8) {
        // Moves F2 to F8 into the range that EndsEdit tests for function keys. Typed characters
        // can have the same codes, and functionKey tells them apart.
        key.code = scanCode + 142;
        key.functionKey = true;
      } else {
        key.code = 0;
      }
      break;
  }
  return key;
}

Key PictureEditor::ReadEditorKey() {
  const unsigned char c = static_cast<unsigned char>(platform::ReadKey());
  if (c == 0) {
    // A 0 with no second key waiting counts as Esc; reading on would wait for another key press.
    if (!platform::KeyPressed()) return Key{key::Esc, false, false};
    // An extended key shows that the old text is to be edited, so the next character no longer
    // replaces it.
    started_ = true;
    return TranslateExtended(static_cast<unsigned char>(platform::ReadKey()));
  }
  if (c == key::Tab) {
    started_ = true;
    return Key{key::Tab, true, false};
  }
  return Key{c, false, false};
}

// Esc ends an unchanged edit even when the set does not hold it; on changed text Run has already
// used it to restore.
bool PictureEditor::EndsEdit(const Key& key) const {
  if (key.code == key::Esc && !key.extended) return !changed_;
  if (!terminators_.has(static_cast<std::uint8_t>(key.code))) return false;
  if (key.code >= 201 && key.code <= 210) return key.functionKey;
  return true;
}

bool PictureEditor::RunCommand(int code) {
  switch (code) {
    case kWordLeft:
      if (p_ > 0) {
        --p_;
        while (p_ > 0 && p_ < text_.size() && IsWordSeparator(text_[p_])) --p_;
        while (p_ > 0 && !IsWordSeparator(text_[p_ - 1])) --p_;
      }
      break;
    case kRight:
      if (p_ < text_.size()) {
        ++p_;
        while (p_ < maxLength_ && p_ < text_.size() && LiteralAt(p_)) ++p_;
      }
      break;
    case kWordRight:
      while (p_ < text_.size() && !IsWordSeparator(text_[p_]) &&
             static_cast<unsigned char>(text_[p_]) != kPlaceholder) {
        ++p_;
      }
      while (p_ < text_.size() && IsWordSeparator(text_[p_])) ++p_;
      break;
    case kDelete:
      if (!hasLiterals_ && p_ < text_.size()) text_.erase(p_, 1);
      break;
    case key::Backspace:
    case kBackspace127:
      if (p_ > 0 && p_ <= text_.size()) {
        if (!hasLiterals_) {
          text_.erase(p_ - 1, 1);
          --p_;
        } else {
          --p_;
          while (p_ > 0 && LiteralAt(p_)) --p_;
          // On the last data position of the text: the text ends here.
          bool dataAfter = false;
          // Decides whether the text gets shorter. With "99/99" and "12/3" the first Backspace
          // leaves "12/"; the next steps over the slash, finds just that literal after the cursor
          // and leaves "1". If data follows, only the cursor moves.
          for (std::size_t i = p_ + 1; i < text_.size(); ++i) {
            if (!LiteralAt(i)) dataAfter = true;
          }
          if (!dataAfter) text_.resize(p_);
          FillLiterals();
        }
      }
      break;
    case kToStart:
      p_ = 0;
      v_ = 0;
      FillLiterals();
      break;
    case kToEnd:
      p_ = text_.size();
      break;
    case kLeft:
      if (p_ > 0) {
        --p_;
        while (p_ > 0 && LiteralAt(p_)) --p_;
      }
      break;
    case kDeleteWord:
      if (!hasLiterals_) {
        std::size_t end = p_;
        while (end < text_.size() && !IsDeleteSeparator(text_[end])) ++end;
        while (end < text_.size() && IsDeleteSeparator(text_[end])) ++end;
        if (end > p_) text_.erase(p_, end - p_);
      }
      break;
    case kInsertToggle:
      if (!hasLiterals_) {
        insert_ = !insert_;
        SetInsertCursor(insert_);
      }
      break;
    case kClear:
      text_.clear();
      p_ = 0;
      v_ = 0;
      FillLiterals();
      break;
    default:
      return false;
  }
  return true;
}

// Lists the same codes as the cases of RunCommand. A command missing here would go to Type, where
// an 'X' picture accepts codes from 2 up.
bool IsCommandCode(int code) {
  switch (code) {
    case kWordLeft: case kRight: case kWordRight: case kDelete: case key::Backspace:
    case kBackspace127: case kToStart: case kToEnd: case kLeft: case kDeleteWord:
    case kInsertToggle: case kClear:
      return true;
    default:
      return false;
  }
}

void PictureEditor::Type(unsigned char key) {
  if (p_ >= maxLength_ || !Accepts(picture_[p_], key, text_)) return;
  changed_ = true;
  started_ = true;
  const char c = Convert(picture_[p_], key);
  ++p_;
  // Inserting pushes the rest to the right and drops what goes past the end: with length 5, an x
  // typed at 2 in "abcde" gives "abxcd". On the last position the character is overwritten.
  if (insert_ && !hasLiterals_ && p_ < maxLength_) {
    text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(p_ - 1), c);
    if (text_.size() > maxLength_) text_.resize(maxLength_);
  } else if (p_ - 1 < text_.size()) {
    text_[p_ - 1] = c;
  } else {
    text_.push_back(c);
  }
  if (hasLiterals_) FillLiterals();
}

void PictureEditor::Handle(const Key& key) {
  if (key.extended) {
    if (key.code != key::Tab) RunCommand(key.code);
    return;
  }
  const int code = key.code;
  if (!started_ && code != key::Backspace && code != kBackspace127 && code != kToStart &&
      code != kToEnd && code != kClear && code != key::Enter && code != key::Esc && maxLength_ > 0) {
    // The first key the picture takes replaces the old text. A full text has
    // its cursor after the last position; the last picture position decides.
    const std::size_t at = p_ < maxLength_ ? p_ : maxLength_ - 1;
    // The test comes before the clearing, so a key the picture refuses leaves the old text alone.
    if (Accepts(picture_[at], static_cast<unsigned char>(code), text_)) {
      text_.clear();
      p_ = 0;
      v_ = 0;
      FillLiterals();
      started_ = true;
    }
  }
  if (code == key::Backspace || code == kBackspace127 || code == key::Enter || code == key::Esc) {
    if (!started_ && (code == key::Backspace || code == kBackspace127)) changed_ = true;
    started_ = true;
  }
  if (IsCommandCode(code)) {
    RunCommand(code);
  } else if (code != key::Enter && code != key::Esc && code >= 2) {
    Type(static_cast<unsigned char>(code));
  }
}

char PictureEditor::Run() {
  Begin();
  for (;;) {
    const Key key = ReadEditorKey();
    if (key.code == key::Esc && !key.extended && changed_) {
      Begin();
      continue;
    }
    if (EndsEdit(key)) {
      WriteColoredAt(x_, y_, AfterEditColour, Shown(text_), width_);
      callerText_ = text_;
      return static_cast<char>(ReportedKey(key.code));
    }
    Handle(key);
    KeepCursorVisible();
    Draw();
  }
}

std::string FixedText(double value, int width, int decimals) {
  if (decimals > 60) decimals = 60;
  // Room for the longest double: 309 digits, a sign, the point and 60 decimals make 371
  // characters. Padding beyond the buffer is cut by snprintf.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, value);
  return buffer;
}

void RemoveLeadingBlanks(std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  s.erase(0, first == std::string::npos ? s.size() : first);
}

}  // namespace

void EditPictureField(std::string& text, std::uint8_t maxLength, std::uint8_t width,
                      std::uint8_t x, std::uint8_t y, CharSet terminators, char& lastKey,
                      std::string_view picture, bool masked) {
  std::string pic = picture.empty() ? std::string(maxLength, 'X') : std::string(picture);
  // The editor indexes the picture by text position up to maxLength, so a different length is
  // reported before it starts.
  if (pic.size() != maxLength) {
    KitMisuse(NumToStr(maxLength) + "<->" + NumToStr(static_cast<std::int32_t>(pic.size())) +
              "\nDefinition-error 01: Picture-length <> String-length\nProgram aborted");
  }
  // The offset is added to y now and vertical centring is switched off below, so that it does not
  // count twice.
  if (VerticalCentring && y + VerticalOffset <= ScreenRows) {
    y = static_cast<std::uint8_t>(y + VerticalOffset);
  }
  SetScreenCentring(false, HorizontalCentring);
  platform::SetTextAttribute(EditColour);
  SetInsertCursor(true);

  PictureEditor editor(text, maxLength, width, x, y, terminators, std::move(pic), masked);
  lastKey = editor.Run();

  SetInsertCursor(false);
  if (!TerminalOutputMode) HideCursor();
  SetScreenCentring(true, HorizontalCentring);
}

namespace {

// The number text the number editors show: value with decimals places, no
// padding ("0." and zeros for 0 with decimals).
std::string NumberFieldText(double value, std::uint16_t decimals) {
  // The test also holds for negative zero, which would otherwise be printed with a minus sign.
  if (value == 0 && decimals > 0) return "0." + std::string(std::min<std::uint16_t>(decimals, 60), '0');
  return FixedText(value, 0, decimals);
}

}  // namespace

// Edits value as text and opens the field again until the result lies within the bounds. This
// holds for each ending key, Esc included.
void EditNumberField(double& value, std::uint16_t digits, std::uint16_t decimals,
                     std::uint16_t x, std::uint16_t y, const CharSet& terminators, double minimum,
                     double maximum, char& lastKey) {
  // 5 digits and 2 decimals need 8 characters with the point; a negative minimum adds one for the
  // sign and selects the '9' picture, which takes a minus, in place of '7'.
  int length = decimals > 0 ? digits + 1 + decimals : digits;
  if (minimum < 0) ++length;
  if (digits == 0) KitMisuse("Number of digits before the period must be greater than 1");
  // The picture holds at most 15 characters; a longer field is the picture
  // editor's length error.
  std::string picture(static_cast<std::size_t>(std::min(length, 15)), minimum < 0 ? '9' : '7');
  const std::uint8_t maxLength = static_cast<std::uint8_t>(std::min(length, 255));
  const std::uint8_t cx = static_cast<std::uint8_t>(x);
  const std::uint8_t cy = static_cast<std::uint8_t>(y);
  for (;;) {
    std::string text = FixedText(value, length, decimals);
    RemoveLeadingBlanks(text);
    EditPictureField(text, maxLength, maxLength, cx, cy, terminators, lastKey, picture);
    RemoveLeadingBlanks(text);
    // Turns "12." into "12.0", so that a digit follows the point when StrToReal reads it.
    if (!text.empty() && text.back() == '.') text += '0';
    value = text.empty() ? 0.0 : StrToReal(text);
    // NaN compares false both ways; it counts as outside the bounds.
    const bool inside = value >= minimum && value <= maximum;
    if (inside) break;
    // A value outside is replaced with the maximum, even one below the minimum: with bounds 1 to
    // 50, both 0 and 60 reopen the field showing 50.
    value = maximum;
    // Bounds the wrong way round would never let the field go.
    if (!(minimum <= maximum)) break;
  }
  std::string shown = NumberFieldText(value, decimals);
  WriteColoredAt(cx, cy, AfterEditColour, shown, maxLength);
}

void EditLongIntField(std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                      std::uint8_t x, std::uint8_t y, const CharSet& terminators, char& lastKey) {
  // As many digits as the maximum has, and room for a minimum that is wider
  // (-100 next to a maximum of 50), so every value in the bounds can be typed.
  const std::string maxText = NumToStr(maximum);
  // Widened first, since the absolute value of the lowest int32_t does not fit in 32 bits. Bounds
  // of -100 and 50 give 3 digits, and EditNumberField adds the place for the sign.
  const std::string minDigits = std::to_string(std::llabs(static_cast<long long>(minimum)));
  const std::size_t digits = std::max(maxText.size(), minDigits.size());
  double real = value;
  EditNumberField(real, static_cast<std::uint16_t>(digits), 0, x, y, terminators, minimum, maximum,
                  lastKey);
  // Halves go to the even neighbour (the default rounding mode).
  double rounded = std::nearbyint(real);
  // Written as a negated test so that NaN would end up at the minimum too; the cast below then
  // gets a value in range.
  if (!(rounded >= minimum)) rounded = minimum;
  if (rounded > maximum) rounded = maximum;
  value = static_cast<std::int32_t>(rounded);
  const std::string shown = NumToStr(value);
  WriteColoredAt(x, y, AfterEditColour, shown,
                 static_cast<std::uint8_t>(std::max(maxText.size(), shown.size())));
}

// Works on a 32-bit copy. The bounds are 16-bit values and the result is held between them, so the
// cast back loses nothing.
void EditWordField(std::uint16_t& value, std::uint16_t minimum, std::uint16_t maximum,
                   std::uint8_t x, std::uint8_t y, const CharSet& terminators, char& lastKey) {
  std::int32_t copy = value;
  EditLongIntField(copy, minimum, maximum, x, y, terminators, lastKey);
  value = static_cast<std::uint16_t>(copy);
}

}  // namespace veldra
