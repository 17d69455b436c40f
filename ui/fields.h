#pragma once
// Form field editors: small objects that hold one value and its screen
// position, show the value and let the user edit it. Editing goes through
// the picture-mask line editor, or a pick window for choices. Every field
// begins with the common EditObj part; a disabled field shows "n/a" and its
// edit does nothing.
//
// Values are shown in FieldColour. Each edit leaves the field drawn with its
// new value; the caller owns the objects.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"
#include "foundation/strings.h"

namespace veldra {

struct EditObj {
  bool Disabled = false;
  std::uint8_t x = 0, y = 0;
  char LastKey = 0;      // the key that ended the last edit
  CharSet Terminators{}; // keys that end an edit (the picture editor's set)

  // Not disabled; terminators Enter and Esc.
  void Init();
  // Init, and the field placed at column ax, row ay: the common start of
  // every field's own Init.
  void InitAt(std::uint8_t ax, std::uint8_t ay);
};

// A directory path of up to 60 characters. Editing keeps the case of what is
// typed, turns "\" into "/", offers to create a missing directory and ends
// the path with "/".
struct POBJ : EditObj {
  std::string Value;  // up to 60
  std::uint8_t DisplayWidth = 60;

  void Init(std::string_view value, std::uint8_t ax, std::uint8_t ay);
  void Edit();
  void Show();
};

struct StrOBJ : EditObj {
  bool SortedLetters = false;  // the value becomes its distinct characters, sorted
  std::string Value;           // up to 255
  std::uint8_t DisplayWidth = 0;
  std::uint8_t MaxLength = 0;
  std::string Picture;
  bool MustExist = false;  // warns when no file of that name can be read
  bool PathMode = false;   // a directory path (see POBJ)

  void Init(std::string_view value, std::uint8_t ax, std::uint8_t ay, std::uint8_t maxLength,
            std::string_view picture);
  void Edit();
  void Show();
};

struct ItOBJ : EditObj {
  std::uint8_t DisplayWidth = 0;
  std::int32_t Val = 0, Minimum = 0, Maximum = 0;

  void Init(std::int32_t value, std::uint8_t ax, std::uint8_t ay, std::int32_t minimum,
            std::int32_t maximum);
  void Edit();
  void Show();
  std::int32_t Value() const { return Val; }
};

struct RelOBJ : EditObj {
  std::uint8_t DisplayWidth = 0;
  double Val = 0, Minimum = 0, Maximum = 0;

  void Init(double value, std::uint8_t ax, std::uint8_t ay, double minimum, double maximum);
  void Edit();
  void Show();
  double Value() const { return Val; }
};

// A choice among up to 23 texts, picked in a window.
struct IcOBJ : EditObj {
  static constexpr std::size_t kMaxChoices = 23;
  std::vector<std::string> Choices;  // each up to 50
  std::uint8_t Count = 0;
  std::uint8_t Current = 1;  // counted from 1
  std::uint8_t Widest = 0;

  void Init(std::uint8_t current, std::uint8_t ax, std::uint8_t ay);
  void AddChoice(std::string_view text);  // ignored past the 23rd
  void Edit();
  void Show();
  std::uint8_t Value() const { return Current; }
  void Done();
};

struct BolOBJ : EditObj {
  bool Val = false;

  void Init(bool value, std::uint8_t ax, std::uint8_t ay);
  void Edit();  // flips the value
  void Show();
  bool Value() const { return Val; }
};

// A FidoNet address; parts left out of a typed address come from
// DefaultAddress (ui/boxes.h).
struct AOBJ : EditObj {
  netaddress Val{};

  void Init(const netaddress& value, std::uint8_t ax, std::uint8_t ay);
  void Edit();
  void Show();
};

// A zone:net pair.
struct AmOBJ : EditObj {
  zonenet Val{};

  void Init(const zonenet& value, std::uint8_t ax, std::uint8_t ay);
  void Edit();
  void Show();
};

// ---- For tests ----

// One-line input window; true unless left with Esc (value then unchanged).
bool InputBox(std::string_view title, std::string& value, std::uint8_t width,
              std::string_view picture);

}  // namespace veldra
