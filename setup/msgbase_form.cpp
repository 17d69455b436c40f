/*
 * Edits a message-base setting in a small window and also renders such a setting as one line of
 * text. EditMessageBase builds a MsgBaseForm from the caller's four values, and its Run loop lets
 * the user change the format, the location and, for Squish, the echo tag. Choosing another format
 * relabels the location row and puts a different field there. The caller's values are written only
 * by Store, when the loop ends. MessageBaseLine makes the text by stored type, and MessageBaseText
 * puts it on the screen.
 */
#include "setup/msgbase_form.h"

#include <vector>

#include "datafiles/fileecho_rec.h"
#include "datafiles/filearea_list.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/screen.h"

namespace veldra {

namespace {

using K = MsgBaseKind;

std::uint8_t Byte(K kind) { return static_cast<std::uint8_t>(kind); }

// The formats of the choice list, in their order; Netmail and None only when
// the caller offers them.
enum class Format : std::uint8_t { Hudson, Pkt, Msg, EzyCom, Squish, Jam, PCBoard, GoldBase, Internet, Netmail, None, WildCat };

// What the form needs to know about a format: its name in the choice list, the kind it is stored
// as, and the label and help of the location row.
struct FormatInfo {
  const char* choice;
  K kind;  // what is stored (None: Hudson, board 0)
  const char* label;
  const char* help;
};

// Info uses the Format value as an index here, so the rows must stay in the order of the enum. A
// new format needs its row at the same place in both.
const FormatInfo kFormats[] = {
    {"Hudson", K::Hudson, "Board", "Hudson message base board number"},
    {"Pkt", K::Pkt, "EchoTag", "Name of echomail area"},
    {"*.MSG", K::Msg, "Path", "Path where messages in this area should be stored"},
    {"EzyCom", K::EzyCom, "Board", "EzyCom message board number"},
    {"Squish", K::Squish, "Name", "Path and Squish message base name (no extension)"},
    {"JAM", K::Jam, "Name", "Path and JAM message base name (no extension)"},
    {"PCBoard", K::PCBoard, "Name", "Path and PCBoard 15.x message base name (no extension)"},
    {"GoldBase", K::GoldBase, "Board", "GoldBase board number"},
    {"Internet", K::Internet, "Addrs", "Internet address (of list server) to send message to"},
    {"Netmail", K::Netmail, "", ""},
    {"None", K::Hudson, "", ""},
    {"WildCat (not supported)", K::WildCat, "", ""},
};

const FormatInfo& Info(Format f) { return kFormats[static_cast<std::size_t>(f)]; }

// The BBS type (EzyCom 1.10) whose EzyCom and GoldBase boards go up to 1536.
constexpr std::uint8_t kEzyCom110 = 12;

// Squish, JAM and PCBoard names are paths: they keep their case and take "/".
const std::string kNamePicture(60, 'P');
// Columns a field takes on the screen; ShowFormat blanks the same width before it draws another
// field there.
constexpr std::uint8_t kFieldWidth = 60;

// The choice the stored type shows as. A kind the list does not offer, and
// any unknown value, shows as Hudson; a stored WildCat as what it is.
std::size_t InitialChoice(std::uint8_t type, const std::vector<Format>& choices) {
  // The result counts from 1, as the choice field does. A setting saved as "None" was stored as
  // Hudson with board 0, so it comes back as Hudson, while the kind Null selects "None" if that is
  // offered.
  Format wanted = Format::Hudson;
  switch (static_cast<K>(type)) {
    case K::Hudson: wanted = Format::Hudson; break;
    case K::Pkt: wanted = Format::Pkt; break;
    case K::Msg: wanted = Format::Msg; break;
    case K::EzyCom: wanted = Format::EzyCom; break;
    case K::Squish: wanted = Format::Squish; break;
    case K::Jam: wanted = Format::Jam; break;
    case K::PCBoard: wanted = Format::PCBoard; break;
    case K::GoldBase: wanted = Format::GoldBase; break;
    case K::WildCat: wanted = Format::WildCat; break;
    case K::Internet: wanted = Format::Internet; break;
    case K::Netmail: wanted = Format::Netmail; break;
    case K::Null: wanted = Format::None; break;
    default: break;
  }
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == wanted) return i + 1;
  // Hudson is the first entry in choices, so 1 selects it for a format that is not offered, such
  // as Netmail when the caller does not allow it.
  return 1;
}

bool IsNetmailFolder(const std::string& path) {
  // A trailing slash is taken off and put back, so that "/mail/net" and "/mail/net/" compare
  // equal. The comparison is by exact text, so upper and lower case differ.
  const std::string p = WithSlash(WithoutSlash(path));
  const std::string netmail = WithSlash(WithoutSlash(Setup.NetmailPath.str()));
  const std::string netmailOut = WithSlash(WithoutSlash(Setup.NetmailOutPath.str()));
  return (!netmail.empty() && p == netmail) || (!netmailOut.empty() && p == netmailOut);
}

std::uint8_t FileAreaBbsType();

// The window and its fields: every format edits its own field, except that
// Squish's name and Internet's address are one text, and EzyCom and GoldBase
// share their board.
class MsgBaseForm {
 public:
  // Each stored value is given to every field that could show it: the board to two, the tag to two
  // and the path to four. After a change of format the user therefore starts from the stored
  // value, while a path typed for JAM does not turn up under PCBoard.
  MsgBaseForm(std::uint8_t type, const std::string& tag, const std::string& path, std::uint16_t board,
              bool allowNetmail, bool allowNone, bool compact, std::uint8_t helpTopic)
      : compact_(compact) {
    // Must be filled before InitialChoice searches it. The nine formats up to Internet are fixed
    // and the rest depend on the caller, so a choice number is not simply the enum value plus one:
    // with "None" allowed but not Netmail, "None" is choice 10, though its enum value is 10 and
    // not 9.
    for (int f = 0; f <= static_cast<int>(Format::Internet); ++f) choices_.push_back(static_cast<Format>(f));
    if (allowNetmail) choices_.push_back(Format::Netmail);
    if (allowNone) choices_.push_back(Format::None);
    // Nothing posts to WildCat: a stored one is shown as it is, and kept.
    if (static_cast<K>(type) == K::WildCat) choices_.push_back(Format::WildCat);

    const std::uint8_t x1 = 4, y1 = 9, x2 = 76;
    // The compact window ends at row 12 and holds two rows, the full one ends at row 13 and holds
    // three.
    window_.Init(x1, y1, x2, static_cast<std::uint8_t>(compact ? y1 + 3 : y1 + 4), "Msg base");
    window_.SetHelpTopic(helpTopic);
    window_.AllowF9F10 = true;
    window_.AddItem(2, 1, "Format  ", "Message area format", 0);
    // The label and help stay empty here because ShowFormat fills them in for the chosen format.
    window_.AddItem(2, 2, "", "", 0);
    if (!compact) window_.AddItem(2, 3, "Echo tag", "", 0);
    // The fields are placed in screen coordinates, not relative to the window: with its corner at
    // (4, 9), the first field is at column 16, row 10.
    row1_ = static_cast<std::uint8_t>(y1 + 1);
    fieldX_ = static_cast<std::uint8_t>(x1 + 12);

    format_.Init(static_cast<std::uint8_t>(InitialChoice(type, choices_)), fieldX_, row1_);
    for (Format f : choices_) format_.AddChoice(Info(f).choice);
    const auto row2 = static_cast<std::uint8_t>(row1_ + 1), row3 = static_cast<std::uint8_t>(row1_ + 2);
    hudson_.Init(board, fieldX_, row2, 0, 200);
    // The limit is read once, when the form is built, and serves both EzyCom and GoldBase, as they
    // share the field.
    const std::int32_t boardMax = FileAreaBbsType() == kEzyCom110 ? 1536 : 1024;
    ezyGold_.Init(board, fieldX_, row2, 0, boardMax);
    pktTag_.Init(tag, fieldX_, row2, 40, std::string(40, 'L'));
    msgPath_.Init(path, fieldX_, row2);
    squishOrAddress_.Init(path, fieldX_, row2, 60, kNamePicture);
    squishTag_.Init(tag, fieldX_, row3, 40, std::string(40, 'L'));
    jamName_.Init(path, fieldX_, row2, 60, kNamePicture);
    pcbName_.Init(path, fieldX_, row2, 60, kNamePicture);
    for (StrOBJ* f : {&squishOrAddress_, &jamName_, &pcbName_}) f->DisplayWidth = kFieldWidth;
  }

  // The arguments keep their old values while the window is open; every way out of the loop leads
  // through Store.
  void Run(std::uint8_t& type, std::string& tag, std::string& path, std::uint16_t& board) {
    window_.Show();
    format_.Show();
    ShowFormat();
    std::uint8_t current = 1;
    for (;;) {
      window_.Run(current);
      // These three values end the dialogue; 1 to 3 are the rows of the window.
      if (current == 0 || current == 254 || current == 255) {
        // Only the *.MSG format is checked, and an empty path passes. After the message the cursor
        // is put on the location row, where the path can be changed; choosing another format also
        // lets the user leave.
        if (Chosen() == Format::Msg && !msgPath_.Value.empty() && IsNetmailFolder(msgPath_.Value)) {
          ShowOkBox({"This message base type must be an echomail area", "", "Netmail directories can not be entered"});
          current = 2;
          continue;
        }
        break;
      }
      if (current == 1) {
        const Format before = Chosen();
        format_.Edit();
        // Redrawn only on a real change, since the location row then needs another label and
        // field.
        if (Chosen() != before) ShowFormat();
      } else if (current == 2) {
        EditLocation();
      } else if (current == 3 && Chosen() == Format::Squish) {
        // The echo-tag row has a field for Squish alone; with another format Enter on it just
        // returns to the window.
        squishTag_.Edit();
      }
    }
    Store(type, tag, path, board);
    window_.Done();
  }

 private:
  Format Chosen() const {
    // The bounds check keeps a choice number of 0 or beyond the list from indexing choices_, and
    // falls back to Hudson.
    const std::size_t i = format_.Value();
    return i >= 1 && i <= choices_.size() ? choices_[i - 1] : Format::Hudson;
  }

  // The label, help and field of the location row, and the echo-tag row,
  // for the chosen format.
  void ShowFormat() {
    const Format f = Chosen();
    // A reference, so that the window itself holds the new label and help for the next time it
    // runs.
    ItemRecord& location = window_.Item(2);
    location.label = Info(f).label;
    location.HelpText = Info(f).help;
    // Padded to the widest label, so that going from "EchoTag" to "Board" leaves no "ag" behind.
    WriteColoredAt(location.x, location.y, window_.LabelCol, location.label, window_.WidestLabel);
    // Clears the previous field, which may have shown a much longer text than the new one.
    WriteColoredAt(fieldX_, location.y, window_.FrameCol, "", kFieldWidth);
    switch (f) {
      case Format::Hudson: hudson_.Show(); break;
      case Format::Pkt: pktTag_.Show(); break;
      case Format::Msg: msgPath_.Show(); break;
      case Format::EzyCom:
      case Format::GoldBase: ezyGold_.Show(); break;
      case Format::Squish:
      case Format::Internet: squishOrAddress_.Show(); break;
      case Format::Jam: jamName_.Show(); break;
      case Format::PCBoard: pcbName_.Show(); break;
      case Format::Netmail:
      case Format::None:
      case Format::WildCat: break;
    }
    // The compact window was built without a third item, so Item(3) must not be asked for.
    if (compact_) return;
    ItemRecord& echo = window_.Item(3);
    echo.HelpText = f == Format::Squish ? "Name of echomail area" : "";
    WriteColoredAt(fieldX_, echo.y, window_.FrameCol, "", kFieldWidth);
    if (f == Format::Squish) squishTag_.Show();
  }

  void EditLocation() {
    switch (Chosen()) {
      case Format::Hudson: hudson_.Edit(); break;
      case Format::Pkt: pktTag_.Edit(); break;
      case Format::Msg: msgPath_.Edit(); break;
      case Format::EzyCom:
      case Format::GoldBase: ezyGold_.Edit(); break;
      case Format::Squish:
        // Squish and Internet share this field but not its picture, so the picture has to be set
        // before each edit.
        squishOrAddress_.Picture = kNamePicture;
        squishOrAddress_.Edit();
        break;
      case Format::Internet:
        squishOrAddress_.Picture.clear();  // an address: any character
        squishOrAddress_.Edit();
        break;
      case Format::Jam: jamName_.Edit(); break;
      case Format::PCBoard: pcbName_.Edit(); break;
      case Format::Netmail:
      case Format::None:
      case Format::WildCat: break;
    }
  }

  void Store(std::uint8_t& type, std::string& tag, std::string& path, std::uint16_t& board) const {
    const Format f = Chosen();
    // "None" needs its own branch: its kind is Hudson, and the code below would store the board,
    // tag and path still held by the fields.
    if (f == Format::None) {
      type = Byte(K::Hudson);
      tag.clear();
      path.clear();
      board = 0;
      return;
    }
    type = Byte(Info(f).kind);
    // These are the values for formats without a case of their own below. Values the chosen format
    // does not show are stored as well: a JAM area takes its tag from pktTag_ and its board from
    // hudson_, so they are not lost by editing the name.
    tag = pktTag_.Value;
    path = msgPath_.Value;
    const bool ezyOrGold = f == Format::EzyCom || f == Format::GoldBase;
    board = static_cast<std::uint16_t>(ezyOrGold ? ezyGold_.Value() : hudson_.Value());
    if (f == Format::Squish) {
      path = squishOrAddress_.Value;
      // Squish has its own tag field. In the compact form that field cannot be edited and hands
      // back the tag it was given.
      tag = squishTag_.Value;
    } else if (f == Format::Internet) {
      path = squishOrAddress_.Value;
    } else if (f == Format::Jam) {
      path = jamName_.Value;
    } else if (f == Format::PCBoard) {
      path = pcbName_.Value;
    }
  }

  bool compact_;
  // The formats on offer; choice number n of format_ is choices_[n - 1].
  std::vector<Format> choices_;
  WindowBox window_;
  std::uint8_t row1_ = 0, fieldX_ = 0;
  IcOBJ format_;
  ItOBJ hudson_, ezyGold_;
  StrOBJ pktTag_, squishOrAddress_, squishTag_, jamName_, pcbName_;
  POBJ msgPath_;
};

// A path of Squish, JAM and PCBoard is cut so that the line keeps to width.
std::string FitPath(std::string_view path, int width) {
  // With a width of 40, a path of 32 characters stays whole and one of 33 is cut to its first 31.
  // The lower bound of 0 keeps a width under 9 from turning into a huge length.
  if (static_cast<int>(path.size()) <= width - 8) return std::string(path);
  return std::string(path.substr(0, static_cast<std::size_t>(std::max(width - 9, 0))));
}

std::string Prefixed(const char* prefix, std::string_view value) {
  // An empty value gives an empty line, without the format's name standing alone.
  return value.empty() ? std::string() : prefix + std::string(value);
}

std::string BoardText(const char* prefix, std::uint16_t board) {
  // Board 0 gives an empty line, which is how a stored "None" comes to show nothing.
  return board == 0 ? std::string() : prefix + NumToStr(board);
}

}  // namespace

void EditMessageBase(std::uint8_t& type, std::string& tag, std::string& path, std::uint16_t& board,
                     bool allowNetmail, bool allowNone, bool compact, std::uint8_t helpTopic) {
  MsgBaseForm form(type, tag, path, board, allowNetmail, allowNone, compact, helpTopic);
  form.Run(type, tag, path, board);
}

std::optional<std::string> MessageBaseLine(std::uint8_t type, std::string_view tag, std::string_view path,
                                           std::uint16_t board, std::uint8_t width) {
  switch (static_cast<K>(type)) {
    case K::Hudson: return BoardText("Hudson, ", board);
    case K::Pkt: return Prefixed("EchoTag, ", tag);
    case K::Msg: return Prefixed("*.MSG, ", path);
    case K::EzyCom: return BoardText("EzyCom, ", board);
    case K::Squish: return Prefixed("Squish, ", FitPath(path, width));
    case K::Jam: return Prefixed("JAM, ", FitPath(path, width));
    case K::PCBoard: return Prefixed("PCBoard, ", FitPath(path, width));
    case K::GoldBase: return BoardText("GoldBase, ", board);
    case K::Internet: return Prefixed("Internet, ", path);
    case K::Netmail: return std::string("Netmail folder");
    case K::WildCat: return std::string("WildCat (not supported)");
    case K::Null: return std::nullopt;
  }
  // Reached by a byte that matches none of the cases. The line names it as invalid, while the form
  // opens the same byte as Hudson.
  return std::string("Invalid message base");
}

void MessageBaseText(std::uint8_t type, std::string_view tag, std::string_view path, std::uint16_t board,
                     std::uint8_t x, std::uint8_t y, std::uint8_t colour, std::uint8_t width) {
  // No line leaves the screen untouched, whereas an empty line still overwrites the full width
  // with blanks.
  if (const auto line = MessageBaseLine(type, tag, path, board, width)) WriteColoredAt(x, y, colour, *line, width);
}

namespace {

// The BBS type byte of the FILEAREA.VDR header (0 when the list cannot be
// read). The list is read only for this when it is not open.
std::uint8_t FileAreaBbsType() {
  // An open list already has its header in memory, and it must stay open for whoever opened it.
  if (FileAreaListOpen) return FileAreaHdr.BBSType;
  // Cleared first so that a failed open yields type 0, which gives the form the lower board limit
  // of 1024.
  ZeroRecord(FileAreaHdr);
  const FileErrorType r = OpenFileAreaFile(false);
  const std::uint8_t type = FileAreaHdr.BBSType;
  if (r == FileErrorType::Ok) CloseFileAreaFile();
  return type;
}

}  // namespace

}  // namespace veldra
